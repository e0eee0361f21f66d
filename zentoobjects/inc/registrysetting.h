// Registry settings: where one setting lives (a root kind, a key path, a value name, a
// view) and its typed value read and written as text, with a default for a missing or
// unreadable value. The cached kinds read the registry once per process.
#pragma once
#include "UnicodeString.h"
#include "registrykey.h"
#include <windows.h>

class CMemoryManager;

// Root kinds: 0 to 3 lie under the framework registry path of the same number, 4 to 8
// under a root directly.
enum
{
    SETTING_ROOT_MACHINE_PATH_0 = 0,
    SETTING_ROOT_USER_PATH_1 = 1,
    SETTING_ROOT_MACHINE_PATH_2 = 2,
    SETTING_ROOT_USER_PATH_3 = 3,
    SETTING_ROOT_LOCAL_MACHINE = 4,
    SETTING_ROOT_CURRENT_USER = 5,
    SETTING_ROOT_USERS = 6,
    SETTING_ROOT_CLASSES_ROOT = 7,
    SETTING_ROOT_CURRENT_CONFIG = 8
};

class CRegistrySetting
{
public:
    virtual CUnicodeString GetDefaultAsString() const = 0;
    virtual ~CRegistrySetting() {}

    // The setting's text; the default's text when the key or value is missing.
    CUnicodeString ReadString() const;
    // Creates the key and its missing parents. True when written; a refusal raises
    // ERR_CANT_WRITE_TO_REGISTRY, and gives false where raising only reports.
    bool WriteString(const wchar_t* text) const;

    // Null (and an internal error) for an unknown root kind.
    HKEY GetRootKey() const;
    // Empty (and an internal error) for an unknown root kind.
    CUnicodeString GetSettingKeyPath() const;

    const CUnicodeString& GetPath() const { return m_path; }
    const CUnicodeString& GetValueName() const { return m_valueName; }
    int GetRootKind() const { return m_rootKind; }
    int GetView() const { return m_view; }

protected:
    CRegistrySetting(const wchar_t* path, const wchar_t* valueName, int rootKind, int view);
    CRegistrySetting(const CRegistrySetting&) = delete;
    CRegistrySetting& operator=(const CRegistrySetting&) = delete;

private:
    bool CheckLocation() const;

    int m_rootKind;
    CUnicodeString m_path;
    CUnicodeString m_valueName;
    int m_view;
};

// A setting of value type T read on every Get.
template <class T>
class CTypedRegistrySetting : public CRegistrySetting
{
public:
    CUnicodeString GetDefaultAsString() const override { return Format(m_default); }
    virtual T Get() const { return Parse(ReadString()); }
    // True when written.
    virtual bool Set(const T& value) { return WriteString(Format(value)); }
    virtual T Parse(const CUnicodeString& text) const = 0;
    virtual CUnicodeString Format(const T& value) const = 0;

    const T& GetDefault() const { return m_default; }

protected:
    CTypedRegistrySetting(const wchar_t* path, const wchar_t* valueName, const T& defaultValue, int rootKind,
                          int view)
        : CRegistrySetting(path, valueName, rootKind, view), m_default(defaultValue)
    {
    }

private:
    T m_default;
};

// Runs a cached setting's read or write under the cached-settings lock, on the default
// memory manager, so that the cached value never belongs to a thread's temporary manager.
class CCachedSettingScope
{
public:
    CCachedSettingScope();
    ~CCachedSettingScope();
    CCachedSettingScope(const CCachedSettingScope&) = delete;
    CCachedSettingScope& operator=(const CCachedSettingScope&) = delete;

private:
    CMemoryManager* m_savedManager;
};

// A setting read from the registry once, at its first Get or Set; later changes by other
// processes are not seen. Set changes the cached value only after the write succeeded.
template <class T>
class CCachedRegistrySetting : public CTypedRegistrySetting<T>
{
public:
    T Get() const override
    {
        CCachedSettingScope scope;
        if (!m_loaded)
        {
            m_cached = this->Parse(this->ReadString());
            m_loaded = true;
        }
        return m_cached;
    }

    bool Set(const T& value) override
    {
        CCachedSettingScope scope;
        if (!this->WriteString(this->Format(value)))
            return false;
        m_cached = value;
        m_loaded = true;
        return true;
    }

    bool IsLoaded() const { return m_loaded; }

protected:
    CCachedRegistrySetting(const wchar_t* path, const wchar_t* valueName, const T& defaultValue, int rootKind,
                           int view)
        : CTypedRegistrySetting<T>(path, valueName, defaultValue, rootKind, view), m_cached(defaultValue),
          m_loaded(false)
    {
    }

private:
    mutable T m_cached;
    mutable bool m_loaded;
};

class CRegistryStringSetting : public CTypedRegistrySetting<CUnicodeString>
{
public:
    CRegistryStringSetting(const wchar_t* path, const wchar_t* valueName, const wchar_t* defaultValue, int rootKind,
                           int view = REGISTRY_VIEW_DEFAULT);
    CUnicodeString Parse(const CUnicodeString& text) const override { return text; }
    CUnicodeString Format(const CUnicodeString& value) const override { return value; }
};

class CCachedRegistryStringSetting : public CCachedRegistrySetting<CUnicodeString>
{
public:
    CCachedRegistryStringSetting(const wchar_t* path, const wchar_t* valueName, const wchar_t* defaultValue,
                                 int rootKind, int view = REGISTRY_VIEW_DEFAULT);
    CUnicodeString Parse(const CUnicodeString& text) const override { return text; }
    CUnicodeString Format(const CUnicodeString& value) const override { return value; }
};

// The framework's boolean words ("true", "on", "yes", "1", "false", ...); others: the default.
class CCachedRegistryBoolSetting : public CCachedRegistrySetting<bool>
{
public:
    CCachedRegistryBoolSetting(const wchar_t* path, const wchar_t* valueName, bool defaultValue, int rootKind,
                               int view = REGISTRY_VIEW_DEFAULT);
    bool Parse(const CUnicodeString& text) const override;
    CUnicodeString Format(const bool& value) const override;
};

// A decimal integer with surrounding white space; anything else: the default.
class CRegistryIntSetting : public CTypedRegistrySetting<int>
{
public:
    CRegistryIntSetting(const wchar_t* path, const wchar_t* valueName, int defaultValue, int rootKind,
                        int view = REGISTRY_VIEW_DEFAULT);
    int Parse(const CUnicodeString& text) const override;
    CUnicodeString Format(const int& value) const override;
};

// The installer's settings: HKCU "Software\Velmora\Debug" EnableMsiLog (default true) and
// InterfaceLanguage under the user's framework registry path, subkey "Options" (default 0).
extern CCachedRegistryBoolSetting EnableMsiLog;
extern CRegistryIntSetting InterfaceLanguage;
