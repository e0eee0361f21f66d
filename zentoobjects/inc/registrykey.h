// CRegistryKey: the owner of one open registry key. It remembers how the key was opened
// (for reading or writing, and in which WOW64 view) and the key's path for messages;
// it reads string and 32-bit values, writes string values, deletes values and whole key
// trees, and lists subkeys. Writes that the registry refuses raise
// ERR_CANT_WRITE_TO_REGISTRY naming the key (and the value or subkey).
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include <windows.h>

// Registry views.
enum
{
    REGISTRY_VIEW_DEFAULT = 0,  // the process's own view
    REGISTRY_VIEW_32 = 1,
    REGISTRY_VIEW_64 = 2
};

// The name of a predefined root ("HKEY_LOCAL_MACHINE", ...); empty for any other handle.
CUnicodeString GetRootKeyName(HKEY root);

// The access flags that select a view: none outside WOW64; under WOW64 KEY_WOW64_32KEY
// for views 0 and 1 and KEY_WOW64_64KEY for view 2. Another view is a consistency failure
// and counts as the 32-bit one.
REGSAM GetRegistryViewFlags(int view);
REGSAM GetRegistryViewFlags(int view, bool underWow64);

// Whether the process runs under WOW64, as the registry views see it; IsWow64Cached
// unless a test installs another answer (null: the default). Returns the previous one.
typedef bool (*PFN_IS_WOW64)();
PFN_IS_WOW64 SetRegistryWow64Query(PFN_IS_WOW64 query);

// The six counts of RegQueryInfoKeyW.
struct SRegistryKeyInfo
{
    DWORD subKeys;
    DWORD maxSubKeyLength;
    DWORD maxClassLength;
    DWORD values;
    DWORD maxValueNameLength;
    DWORD maxValueDataBytes;
};

class CRegistryKey
{
public:
    enum
    {
        MODE_READ = 0,
        MODE_WRITE = 1,
        MODE_CLOSED = 2
    };

    CRegistryKey() : m_handle(nullptr), m_mode(MODE_CLOSED), m_view(REGISTRY_VIEW_DEFAULT) {}
    ~CRegistryKey() { Close(); }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Reading opens an existing key; writing creates the key and its missing parents (an
    // empty subkey opens the root itself for writing). The Win32 result is left as the
    // thread's last error; on failure the key keeps its mode and name but has no handle.
    bool Open(HKEY root, const wchar_t* subKey, int mode, int view = REGISTRY_VIEW_DEFAULT);
    // Open for writing relative to an open parent; named parent's name, "\", the subkey.
    bool OpenSubKey(const CRegistryKey& parent, const wchar_t* subKey, int view);
    void Close();

    // The value's text; the default for a missing key or value, a value that is no
    // REG_SZ or REG_EXPAND_SZ (the latter stays unexpanded), or an empty or odd-sized one.
    // Other failures raise the Win32 error.
    CUnicodeString GetStringValue(const wchar_t* name, const wchar_t* defaultText) const;
    // At most 4 bytes of the value, whatever its type; the bytes read, 0 on failure.
    DWORD GetDwordValue(const wchar_t* name, DWORD& value) const;
    // A REG_SZ value of bytes bytes (the text with its NUL: (length + 1) * 2). True when
    // written; a refusal raises, and gives false where raising only reports.
    bool SetStringValue(const wchar_t* name, const wchar_t* text, DWORD bytes);
    bool SetStringValue(const wchar_t* name, const wchar_t* text);
    // A missing value is a refusal too.
    bool DeleteValue(const wchar_t* name);
    // Deletes the subkey and everything below it, in this key's view.
    bool DeleteKey(const wchar_t* subKey);
    // The names of the direct subkeys in registry order; true when the listing ended.
    bool EnumSubKeys(CArray<CUnicodeString>& names) const;
    // False with the Win32 code as the last error.
    bool QueryInfo(SRegistryKeyInfo& info) const;

    HKEY GetHandle() const { return m_handle; }
    int GetMode() const { return m_mode; }
    int GetView() const { return m_view; }
    const CUnicodeString& GetName() const { return m_name; }

private:
    bool CheckNotClosed() const;
    bool CheckWritable() const;
    // ERR_CANT_WRITE_TO_REGISTRY naming this key, or this key, "\" and the item.
    void RaiseCantWrite(const wchar_t* item) const;
    bool DeleteSubKeyTree(const wchar_t* subKey);
    bool DeleteEmptySubKey(const wchar_t* subKey);

    HKEY m_handle;
    int m_mode;
    int m_view;
    CUnicodeString m_name;
};
