// CRegistryKey: one open registry key with its mode, view and name for messages.
#include "registrykey.h"
#include "dlltools.h"
#include "errors.h"
#include "message.h"
#include "systemqueries.h"

namespace
{
// When set, this query replaces IsWow64Cached as the answer to whether the process runs under
// WOW64. GetRegistryViewFlags reads it once per call, and SetRegistryWow64Query swaps it
// atomically.
PFN_IS_WOW64 volatile g_wow64Query = nullptr;

struct SRootName
{
    HKEY root;
    const wchar_t* name;
};

// Names for messages. A handle not listed here, such as an opened subkey, gets an empty name from
// GetRootKeyName.
const SRootName kRootNames[] = {
    {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, L"HKEY_USERS"},
    {HKEY_PERFORMANCE_DATA, L"HKEY_PERFORMANCE_DATA"},
    {HKEY_PERFORMANCE_TEXT, L"HKEY_PERFORMANCE_TEXT"},
    {HKEY_PERFORMANCE_NLSTEXT, L"HKEY_PERFORMANCE_NLSTEXT"},
    {HKEY_CURRENT_CONFIG, L"HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, L"HKEY_DYN_DATA"},
};

// These results mean the value or key is absent. GetStringValue then returns its default instead
// of throwing.
bool IsMissingEntry(LONG result)
{
    return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND || result == ERROR_KEY_DELETED;
}

typedef LONG(WINAPI* PFN_REG_DELETE_KEY_EX)(HKEY, LPCWSTR, REGSAM, DWORD);
}  // namespace

// Linear search of kRootNames. An unknown handle yields an empty string.
CUnicodeString GetRootKeyName(HKEY root)
{
    for (const SRootName& entry : kRootNames)
    {
        if (entry.root == root)
            return CUnicodeString(entry.name);
    }
    return CUnicodeString();
}

// Returns the query it replaced, so a caller can put it back.
PFN_IS_WOW64 SetRegistryWow64Query(PFN_IS_WOW64 query)
{
    return reinterpret_cast<PFN_IS_WOW64>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_wow64Query), reinterpret_cast<void*>(query)));
}

// Not under WOW64, no view flag is added. Under WOW64, REGISTRY_VIEW_64 gives KEY_WOW64_64KEY, and
// any other view gives KEY_WOW64_32KEY, including an out-of-range one. The range check runs and
// reports in either case.
REGSAM GetRegistryViewFlags(int view, bool underWow64)
{
    bool known = ZO_CHECK(view >= REGISTRY_VIEW_DEFAULT && view <= REGISTRY_VIEW_64);
    if (!underWow64)
        return 0;
    return known && view == REGISTRY_VIEW_64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

REGSAM GetRegistryViewFlags(int view)
{
    // The hook is copied to a local, so a concurrent swap cannot change it between the test and
    // the call.
    PFN_IS_WOW64 query = g_wow64Query;
    return GetRegistryViewFlags(view, query ? query() : IsWow64Cached());
}

// --- opening and closing ---

bool CRegistryKey::Open(HKEY root, const wchar_t* subKey, int mode, int view)
{
    // Any failed precondition returns false with the object untouched. The key must be closed, so
    // reopening needs Close first.
    if (!ZO_CHECK(root != nullptr) || !ZO_CHECK(subKey != nullptr) ||
        !ZO_CHECK(m_mode == MODE_CLOSED && m_handle == nullptr) || !ZO_CHECK(mode == MODE_READ || mode == MODE_WRITE))
        return false;
    // Mode, view and name are set before the open is tried. A failed open therefore leaves a
    // non-closed key with a null handle, which the value methods check separately.
    m_mode = mode;
    m_view = view;
    m_name = GetRootKeyName(root);
    if (*subKey)
        m_name = m_name + L"\\" + subKey;
    // KEY_READ is always requested; write mode adds KEY_WRITE.
    REGSAM access = KEY_READ | GetRegistryViewFlags(view);
    HKEY key = nullptr;
    LONG result;
    // Read mode opens only an existing key. Write mode with a subkey name creates the key when it
    // is missing. Write mode with an empty name reopens the root itself for writing.
    if (mode == MODE_READ)
        result = RegOpenKeyExW(root, subKey, 0, access, &key);
    else if (*subKey)
        result = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access | KEY_WRITE, nullptr, &key,
                                 nullptr);
    else
        result = RegOpenKeyExW(root, L"", 0, access | KEY_WRITE, &key);
    if (result == ERROR_SUCCESS)
        m_handle = key;
    // Registry calls return their error instead of setting it. The result is stored as the last
    // error, ERROR_SUCCESS included.
    SetLastError(static_cast<DWORD>(result));
    return m_handle != nullptr;
}

bool CRegistryKey::OpenSubKey(const CRegistryKey& parent, const wchar_t* subKey, int view)
{
    if (!parent.CheckNotClosed() || !ZO_CHECK(subKey != nullptr))
        return false;
    // Open names the key from GetRootKeyName of the parent's handle, which is usually empty. Once
    // Open has passed its checks, m_mode is write even if the open failed, so the full name is
    // rebuilt from the parent's name.
    bool opened = Open(parent.m_handle, subKey, MODE_WRITE, view);
    if (m_mode == MODE_WRITE)
        m_name = parent.m_name + L"\\" + subKey;
    return opened;
}

// May be called on a closed key. The last error changes only when a handle was actually closed.
void CRegistryKey::Close()
{
    if (m_handle)
    {
        LONG result = RegCloseKey(m_handle);
        m_handle = nullptr;
        SetLastError(static_cast<DWORD>(result));
    }
    m_mode = MODE_CLOSED;
    m_name.Empty();
}

bool CRegistryKey::CheckNotClosed() const
{
    return ZO_CHECK(m_mode != MODE_CLOSED);
}

bool CRegistryKey::CheckWritable() const
{
    return ZO_CHECK(m_mode == MODE_WRITE);
}

// The thrown text is the key's full name, plus the item when one is given: key
// "HKEY_CURRENT_USER\A" with item "B" gives "HKEY_CURRENT_USER\A\B".
void CRegistryKey::RaiseCantWrite(const wchar_t* item) const
{
    CUnicodeString what = item ? m_name + L"\\" + item : m_name;
    ThrowMessage(ERR_CANT_WRITE_TO_REGISTRY.GetName(), what);
}

// --- values ---

CUnicodeString CRegistryKey::GetStringValue(const wchar_t* name, const wchar_t* defaultText) const
{
    // The default is returned for a missing value, a type other than REG_SZ or REG_EXPAND_SZ,
    // empty data, or an odd byte count.
    CUnicodeString fallback(defaultText ? defaultText : L"");
    if (!CheckNotClosed() || !m_handle)
        return fallback;
    // The room is counted in characters; the query receives room * 2 bytes.
    int room = 63;
    CUnicodeString buffer;
    for (;;)
    {
        wchar_t* chars = buffer.GetBuffer(room);
        DWORD type = REG_NONE;
        DWORD bytes = static_cast<DWORD>(room) * sizeof(wchar_t);
        LONG result = RegQueryValueExW(m_handle, name, nullptr, &type, reinterpret_cast<BYTE*>(chars), &bytes);
        if (IsMissingEntry(result))
            return fallback;
        // Other errors never fall back: ERROR_NOT_ENOUGH_MEMORY raises the memory error, and
        // everything else is thrown as that error code.
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
        {
            SetLastError(static_cast<DWORD>(result));
            if (result == ERROR_NOT_ENOUGH_MEMORY)
                GenerateMemoryError();
            ThrowLastError(static_cast<DWORD>(result));
            return fallback;
        }
        if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0 || bytes % sizeof(wchar_t) != 0)
            return fallback;
        // Example: the first pass offers 63 characters (126 bytes). A 200-byte value answers
        // ERROR_MORE_DATA with bytes 200, so needed is 100 and the room grows to 100. The next
        // pass succeeds with needed ≤ room and returns those 100 characters.
        int needed = static_cast<int>(bytes / sizeof(wchar_t));
        if (result == ERROR_SUCCESS && needed <= room)
            return CUnicodeString::FromBuffer(chars, needed);
        // The value grew between the queries when it reports no more than the room.
        room = needed > room ? needed : room * 2;
    }
}

// Returns the number of bytes copied, or 0 with value untouched. The type is not checked: data of
// 1 to 4 bytes overwrites only that many low bytes of value, and longer data fails with
// ERROR_MORE_DATA.
DWORD CRegistryKey::GetDwordValue(const wchar_t* name, DWORD& value) const
{
    if (!CheckNotClosed())
        return 0;
    if (!m_handle)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    DWORD read = 0;
    DWORD bytes = sizeof(read);
    LONG result = RegQueryValueExW(m_handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &bytes);
    SetLastError(static_cast<DWORD>(result));
    if (result != ERROR_SUCCESS)
        return 0;
    memcpy(&value, &read, bytes);
    return bytes;
}

// The byte count must cover the terminator. A failed write throws through RaiseCantWrite.
bool CRegistryKey::SetStringValue(const wchar_t* name, const wchar_t* text, DWORD bytes)
{
    if (!CheckWritable() || !ZO_CHECK(name != nullptr) || !ZO_CHECK(text != nullptr))
        return false;
    if (!m_handle)
    {
        RaiseCantWrite(nullptr);
        return false;
    }
    LONG result = RegSetValueExW(m_handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    if (result == ERROR_SUCCESS)
        return true;
    SetLastError(static_cast<DWORD>(result));
    RaiseCantWrite(name);
    return false;
}

bool CRegistryKey::SetStringValue(const wchar_t* name, const wchar_t* text)
{
    // Example: "abc" gives (3 + 1) * 2 = 8 bytes. Null text gives 0 and is refused by the check in
    // the other overload.
    DWORD bytes = text ? static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)) : 0;
    return SetStringValue(name, text, bytes);
}

bool CRegistryKey::DeleteValue(const wchar_t* name)
{
    if (!CheckWritable() || !ZO_CHECK(name != nullptr))
        return false;
    if (!m_handle)
    {
        RaiseCantWrite(nullptr);
        return false;
    }
    // A missing value is also treated as a failed write, not as success.
    LONG result = RegDeleteValueW(m_handle, name);
    if (result == ERROR_SUCCESS)
        return true;
    SetLastError(static_cast<DWORD>(result));
    RaiseCantWrite(name);
    return false;
}

// --- subkeys ---

bool CRegistryKey::DeleteKey(const wchar_t* subKey)
{
    // An empty name would stand for this key itself and take everything below it along.
    if (!CheckWritable() || !ZO_CHECK(subKey != nullptr && *subKey != 0))
        return false;
    if (!m_handle)
    {
        RaiseCantWrite(nullptr);
        return false;
    }
    // Children go first. A failure anywhere in the tree stops before this subkey is deleted.
    return DeleteSubKeyTree(subKey) && DeleteEmptySubKey(subKey);
}

// Removes the subkey's children depth first, leaving the subkey itself.
bool CRegistryKey::DeleteSubKeyTree(const wchar_t* subKey)
{
    // OpenSubKey opens in write mode, which creates a missing subkey. Deleting an absent key
    // therefore creates it first and then deletes it.
    CRegistryKey child;
    if (!child.OpenSubKey(*this, subKey, m_view))
    {
        RaiseCantWrite(subKey);
        return false;
    }
    CArray<CUnicodeString> names;
    // All names are read before any delete, so removing children does not shift the enumeration
    // indexes.
    child.EnumSubKeys(names);
    for (int i = 0; i < names.GetCount(); ++i)
    {
        if (!child.DeleteKey(names[i]))
            return false;
    }
    return true;
}

bool CRegistryKey::DeleteEmptySubKey(const wchar_t* subKey)
{
    // RegDeleteKeyExW is looked up at run time so the key's view reaches the delete. Without it,
    // RegDeleteKeyW deletes in the default view.
    CDll advapi;
    advapi.Load(L"advapi32.dll");
    PFN_REG_DELETE_KEY_EX deleteKeyEx = advapi.GetModule()
        ? reinterpret_cast<PFN_REG_DELETE_KEY_EX>(
              reinterpret_cast<void (*)()>(GetProcAddress(advapi.GetModule(), "RegDeleteKeyExW")))
        : nullptr;
    LONG result = deleteKeyEx ? deleteKeyEx(m_handle, subKey, GetRegistryViewFlags(m_view), 0)
                              : RegDeleteKeyW(m_handle, subKey);
    if (result == ERROR_SUCCESS)
        return true;
    SetLastError(static_cast<DWORD>(result));
    RaiseCantWrite(subKey);
    return false;
}

bool CRegistryKey::EnumSubKeys(CArray<CUnicodeString>& names) const
{
    // Emptied first, so a false return leaves the names gathered so far.
    names.DeleteAll();
    if (!CheckNotClosed())
        return false;
    if (!m_handle)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    CFastArray<wchar_t, 256> buffer;
    buffer.SetSize(256);
    for (DWORD index = 0;;)
    {
        // On input, length is the buffer size in characters including the terminator; on output,
        // it is the name length without it.
        DWORD length = static_cast<DWORD>(buffer.GetCount());
        LONG result = RegEnumKeyExW(m_handle, index, buffer.GetData(), &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_SUCCESS)
        {
            names.Add(CUnicodeString::FromBuffer(buffer.GetData(), static_cast<int>(length)));
            ++index;
        }
        else if (result == ERROR_MORE_DATA)
        {
            SRegistryKeyInfo info;
            if (!QueryInfo(info))
                return false;
            // maxSubKeyLength excludes the terminator, hence the +1. Example: a reported 300 sizes
            // the buffer to 301; a reported 100 grows it from 256 to 257. The index is not
            // advanced, so the same entry is queried again.
            int needed = static_cast<int>(info.maxSubKeyLength) + 1;
            // Always grow, so that a name longer than the key reports cannot stall the listing.
            buffer.SetSize(needed > buffer.GetCount() ? needed : buffer.GetCount() + 1);
            buffer.SetSize(buffer.GetCapacity());
        }
        else if (result == ERROR_NO_MORE_ITEMS)
        {
            return true;
        }
        else
        {
            SetLastError(static_cast<DWORD>(result));
            return false;
        }
    }
}

// The fields are filled directly by RegQueryInfoKeyW. The result is also stored as the last error.
bool CRegistryKey::QueryInfo(SRegistryKeyInfo& info) const
{
    if (!CheckNotClosed())
        return false;
    if (!m_handle)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    LONG result = RegQueryInfoKeyW(m_handle, nullptr, nullptr, nullptr, &info.subKeys, &info.maxSubKeyLength,
                                   &info.maxClassLength, &info.values, &info.maxValueNameLength,
                                   &info.maxValueDataBytes, nullptr, nullptr);
    SetLastError(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}
