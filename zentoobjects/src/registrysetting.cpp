// Registry settings: the location of one setting and its typed, optionally cached value.
#include "registrysetting.h"
#include "alloc.h"
#include "errors.h"
#include "frameworksettings.h"
#include "paths.h"
#include "staticlocks.h"

namespace
{
// Indexed by root kind. Kinds repeat roots because the kinds below kFirstRootKindWithoutPath
// differ by the framework path that GetSettingKeyPath joins in front, not by their root.
const HKEY kRootKeys[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                          HKEY_CURRENT_USER,  HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
                          HKEY_USERS,         HKEY_CLASSES_ROOT,  HKEY_CURRENT_CONFIG};
const int kRootKindCount = sizeof(kRootKeys) / sizeof(kRootKeys[0]);
// Kinds below this one lie under the framework registry path of their number.
const int kFirstRootKindWithoutPath = SETTING_ROOT_LOCAL_MACHINE;
}  // namespace

// --- CRegistrySetting ---

CRegistrySetting::CRegistrySetting(const wchar_t* path, const wchar_t* valueName, int rootKind, int view)
    : m_rootKind(rootKind), m_path(path ? path : L""), m_valueName(valueName ? valueName : L""), m_view(view)
{
}

// Guards both GetRootKey and GetSettingKeyPath, so an out-of-range kind or view yields a null root
// or an empty path instead of an out-of-bounds read.
bool CRegistrySetting::CheckLocation() const
{
    return ZO_CHECK(m_rootKind >= 0 && m_rootKind < kRootKindCount) &&
           ZO_CHECK(m_view >= REGISTRY_VIEW_DEFAULT && m_view <= REGISTRY_VIEW_64);
}

HKEY CRegistrySetting::GetRootKey() const
{
    return CheckLocation() ? kRootKeys[m_rootKind] : nullptr;
}

// Kinds below kFirstRootKindWithoutPath get GetRegistryPath of their number joined before m_path.
// Any other kind uses m_path as given, relative to its root.
CUnicodeString CRegistrySetting::GetSettingKeyPath() const
{
    if (!CheckLocation())
        return CUnicodeString();
    if (m_rootKind < kFirstRootKindWithoutPath)
        return JoinRegistryPath(GetRegistryPath(m_rootKind), m_path);
    return m_path;
}

// Every failure ends in the default. An open that fails after its checks leaves a null handle, and
// an open refused by its checks leaves the key closed; GetStringValue returns defaultText in both
// cases.
CUnicodeString CRegistrySetting::ReadString() const
{
    CUnicodeString defaultText = GetDefaultAsString();
    HKEY root = GetRootKey();
    if (!root)
        return defaultText;
    CRegistryKey key;
    key.Open(root, GetSettingKeyPath(), CRegistryKey::MODE_READ, m_view);
    return key.GetStringValue(m_valueName, defaultText);
}

// Write mode creates the key when it is missing. A failed open leaves a null handle, so
// SetStringValue then throws through RaiseCantWrite rather than returning false quietly.
bool CRegistrySetting::WriteString(const wchar_t* text) const
{
    HKEY root = GetRootKey();
    if (!root || !ZO_CHECK(text != nullptr))
        return false;
    CRegistryKey key;
    key.Open(root, GetSettingKeyPath(), CRegistryKey::MODE_WRITE, m_view);
    return key.SetStringValue(m_valueName, text);
}

// --- CCachedSettingScope ---

CCachedSettingScope::CCachedSettingScope()
{
    // The lock is held for the scope's whole life. Allocations inside it go to the default memory
    // manager, and the destructor undoes both steps in reverse order.
    EnterCriticalSection(GetStaticLock(LOCK_CACHED_SETTINGS));
    m_savedManager = GetCurrentMemoryManager();
    SetCurrentMemoryManager(GetDefaultMemoryManager());
}

CCachedSettingScope::~CCachedSettingScope()
{
    SetCurrentMemoryManager(m_savedManager);
    LeaveCriticalSection(GetStaticLock(LOCK_CACHED_SETTINGS));
}

// --- the typed kinds ---

CRegistryStringSetting::CRegistryStringSetting(const wchar_t* path, const wchar_t* valueName,
                                               const wchar_t* defaultValue, int rootKind, int view)
    : CTypedRegistrySetting<CUnicodeString>(path, valueName, CUnicodeString(defaultValue ? defaultValue : L""),
                                            rootKind, view)
{
}

CCachedRegistryStringSetting::CCachedRegistryStringSetting(const wchar_t* path, const wchar_t* valueName,
                                                           const wchar_t* defaultValue, int rootKind, int view)
    : CCachedRegistrySetting<CUnicodeString>(path, valueName, CUnicodeString(defaultValue ? defaultValue : L""),
                                             rootKind, view)
{
}

CCachedRegistryBoolSetting::CCachedRegistryBoolSetting(const wchar_t* path, const wchar_t* valueName,
                                                       bool defaultValue, int rootKind, int view)
    : CCachedRegistrySetting<bool>(path, valueName, defaultValue, rootKind, view)
{
}

// value starts as the default, and text that does not parse as a bool also yields the default.
bool CCachedRegistryBoolSetting::Parse(const CUnicodeString& text) const
{
    bool value = GetDefault();
    return text.ParseBool(value) ? value : GetDefault();
}

CUnicodeString CCachedRegistryBoolSetting::Format(const bool& value) const
{
    return CUnicodeString::FromBool(value);
}

CRegistryIntSetting::CRegistryIntSetting(const wchar_t* path, const wchar_t* valueName, int defaultValue,
                                         int rootKind, int view)
    : CTypedRegistrySetting<int>(path, valueName, defaultValue, rootKind, view)
{
}

// value starts as the default, and text that does not parse as an int also yields the default.
int CRegistryIntSetting::Parse(const CUnicodeString& text) const
{
    int value = GetDefault();
    return text.ParseInt(value) ? value : GetDefault();
}

CUnicodeString CRegistryIntSetting::Format(const int& value) const
{
    return CUnicodeString::FromInt(value);
}
