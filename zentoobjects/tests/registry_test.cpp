// Registry keys and registry settings, under scratch roots of the build's own Wine prefix.
#include "errorcapture.h"
#include "objects_testkit.h"
#include "registrykey.h"
#include "registrysetting.h"
#include "registrytestkit.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
const wchar_t kTestKey[] = L"Software\\Velmora\\RegistryTests";

// A key whose children must be volatile: creating an ordinary key below it fails, which
// makes every write of a setting that lives below it fail.
void MakeVolatileKey(HKEY root, const wchar_t* path)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void CreateKeyWithValue(HKEY root, const std::wstring& path, REGSAM view, const wchar_t* value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                                             nullptr));
    RegSetValueExW(key, L"View", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

bool ForcedWow64() { return true; }

// Makes the registry views behave as in a 32-bit process on 64-bit Windows.
class CForcedWow64
{
public:
    CForcedWow64() : m_saved(SetRegistryWow64Query(&ForcedWow64)) {}
    ~CForcedWow64() { SetRegistryWow64Query(m_saved); }

private:
    PFN_IS_WOW64 m_saved;
};
}  // namespace

// --- settings ---

TEST(RegistrySetting, InstallerSettingsDefaultWhenTheRegistryHasNoValue)
{
    CScratchRoot user(HKEY_CURRENT_USER);
    EXPECT_TRUE(EnableMsiLog.Get());
    EXPECT_EQ(L"true", ToStd(EnableMsiLog.GetDefaultAsString()));
    EXPECT_EQ(HKEY_CURRENT_USER, EnableMsiLog.GetRootKey());
    EXPECT_EQ(L"Software\\Velmora\\Debug", ToStd(EnableMsiLog.GetSettingKeyPath()));
    EXPECT_EQ(L"EnableMsiLog", ToStd(EnableMsiLog.GetValueName()));
    EXPECT_EQ(0, InterfaceLanguage.GetDefault());
    EXPECT_EQ(L"0", ToStd(InterfaceLanguage.GetDefaultAsString()));
    EXPECT_EQ(HKEY_CURRENT_USER, InterfaceLanguage.GetRootKey());
}

TEST(RegistrySetting, BoolTextsParseAsFrameworkWordsElseTheDefault)
{
    struct SCase
    {
        const wchar_t* text;
        bool defaultValue;
        bool expected;
    };
    const SCase cases[] = {
        {L"Yes", false, true},  {L" on ", false, true}, {L"TRUE", false, true}, {L"1", false, true},
        {L"no", true, false},   {L" Off", true, false}, {L"0", true, false},    {L"2", true, true},
        {L"2", false, false},   {L"yess", true, true},  {L"", false, false},
    };
    CScratchRoot user(HKEY_CURRENT_USER);
    for (const SCase& c : cases)
    {
        user.SetString(kTestKey, L"Flag", c.text);
        CCachedRegistryBoolSetting setting(kTestKey, L"Flag", c.defaultValue, SETTING_ROOT_CURRENT_USER);
        EXPECT_EQ(c.expected, setting.Get()) << "text '" << std::wstring(c.text) << "'";
    }
}

TEST(RegistrySetting, IntTextsParseAsDecimalWithBlanksElseTheDefault)
{
    struct SCase
    {
        const wchar_t* text;
        int expected;
    };
    const SCase cases[] = {
        {L" -5 ", -5}, {L"12x", 7}, {L"42", 42}, {L"", 7}, {L"0x10", 7}, {L"-2147483648", -2147483647 - 1},
        {L"2147483648", 7}, {L"1 2", 7},
    };
    CScratchRoot user(HKEY_CURRENT_USER);
    CRegistryIntSetting setting(kTestKey, L"Number", 7, SETTING_ROOT_CURRENT_USER);
    for (const SCase& c : cases)
    {
        user.SetString(kTestKey, L"Number", c.text);
        EXPECT_EQ(c.expected, setting.Get()) << "text '" << std::wstring(c.text) << "'";
    }
    EXPECT_TRUE(setting.Set(-12));
    EXPECT_EQ(L"-12", user.GetString(kTestKey, L"Number"));
}

TEST(RegistrySetting, CachedSettingReadsOnceAndChangesOnlyAfterAWriteSucceeded)
{
    CScratchRoot user(HKEY_CURRENT_USER);
    CErrorCapture capture(true);
    user.SetString(kTestKey, L"Cached", L"first");
    CCachedRegistryStringSetting setting(kTestKey, L"Cached", L"none", SETTING_ROOT_CURRENT_USER);
    EXPECT_EQ(L"first", ToStd(setting.Get()));
    user.SetString(kTestKey, L"Cached", L"changed outside");
    EXPECT_EQ(L"first", ToStd(setting.Get())) << "the cache is not refreshed";
    EXPECT_TRUE(setting.Set(L"second"));
    EXPECT_EQ(L"second", ToStd(setting.Get()));
    EXPECT_EQ(L"second", user.GetString(kTestKey, L"Cached"));

    // A setting whose key cannot be made keeps its cached value when a write is refused.
    MakeVolatileKey(HKEY_CURRENT_USER, L"Software\\Velmora\\Volatile");
    const wchar_t kRefusedPath[] = L"Software\\Velmora\\Volatile\\Settings";
    CCachedRegistryBoolSetting refused(kRefusedPath, L"Flag", false, SETTING_ROOT_CURRENT_USER);
    EXPECT_MESSAGE_EXCEPTION(refused.Set(true), L"ERR_CANT_WRITE_TO_REGISTRY",
                             L"HKEY_CURRENT_USER\\Software\\Velmora\\Volatile\\Settings");
    EXPECT_FALSE(refused.IsLoaded()) << "a refused first write loads nothing";
    EXPECT_FALSE(refused.Get());
    EXPECT_MESSAGE_EXCEPTION(refused.Set(true), L"ERR_CANT_WRITE_TO_REGISTRY",
                             L"HKEY_CURRENT_USER\\Software\\Velmora\\Volatile\\Settings");
    EXPECT_FALSE(refused.Get()) << "the refused value is not cached";

    // Where raising only reports, the refused write answers false and changes nothing.
    CErrorCapture reporting(false);
    EXPECT_FALSE(refused.Set(true));
    EXPECT_FALSE(refused.Get());
    EXPECT_EQ(1u, reporting.Shown().size());
}

TEST(RegistrySetting, UnknownRootKindOrViewIsAnInternalError)
{
    CErrorCapture capture(true);
    CRegistryStringSetting badRoot(L"Path", L"Value", L"default", 9);
    EXPECT_INTERNAL_ERROR(badRoot.GetRootKey(), "registrysetting.cpp");
    EXPECT_INTERNAL_ERROR(badRoot.GetSettingKeyPath(), "registrysetting.cpp");
    CRegistryStringSetting badView(L"Path", L"Value", L"default", SETTING_ROOT_CURRENT_USER, 3);
    EXPECT_INTERNAL_ERROR(badView.ReadString(), "registrysetting.cpp");
}

// --- keys: values ---

TEST(RegistryKey, StringValuesReadWholeOrGiveTheDefault)
{
    CScratchRoot user(HKEY_CURRENT_USER);
    std::wstring longText(1000, L'v');
    longText[0] = L'<';
    longText[999] = L'>';
    user.SetString(kTestKey, L"Long", longText.c_str());
    const wchar_t embedded[] = {L'a', L'b', 0, L'c', L'd', 0};
    user.SetValue(kTestKey, L"Embedded", REG_SZ, embedded, sizeof(embedded));
    const wchar_t unterminated[] = {L'x', L'y', L'z'};
    user.SetValue(kTestKey, L"Unterminated", REG_SZ, unterminated, sizeof(unterminated));
    const wchar_t expand[] = L"%WINDIR%\\x";
    user.SetValue(kTestKey, L"Expand", REG_EXPAND_SZ, expand, sizeof(expand));
    DWORD number = 5;
    user.SetValue(kTestKey, L"Number", REG_DWORD, &number, sizeof(number));
    const char odd[] = {'a', 0, 'b'};
    user.SetValue(kTestKey, L"Odd", REG_SZ, odd, sizeof(odd));
    user.SetValue(kTestKey, L"Empty", REG_SZ, L"", 0);

    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kTestKey, CRegistryKey::MODE_READ));
    EXPECT_EQ(longText, ToStd(key.GetStringValue(L"Long", L"default")));
    EXPECT_EQ(L"ab", ToStd(key.GetStringValue(L"Embedded", L"default")));
    EXPECT_EQ(L"xyz", ToStd(key.GetStringValue(L"Unterminated", L"default")));
    EXPECT_EQ(L"%WINDIR%\\x", ToStd(key.GetStringValue(L"Expand", L"default")));
    EXPECT_EQ(L"default", ToStd(key.GetStringValue(L"Number", L"default")));
    EXPECT_EQ(L"default", ToStd(key.GetStringValue(L"Odd", L"default")));
    EXPECT_EQ(L"default", ToStd(key.GetStringValue(L"Empty", L"default")));
    EXPECT_EQ(L"default", ToStd(key.GetStringValue(L"Missing", L"default")));

    DWORD read = 0;
    EXPECT_EQ(4u, key.GetDwordValue(L"Number", read));
    EXPECT_EQ(5u, read);
    EXPECT_EQ(0u, key.GetDwordValue(L"Long", read)) << "longer than 4 bytes";
    EXPECT_EQ(0u, key.GetDwordValue(L"Missing", read));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(RegistryKey, MissingKeyOpensNothingReadsDefaultsAndRefusesWrites)
{
    CScratchRoot user(HKEY_CURRENT_USER);
    CErrorCapture capture(true);
    CRegistryKey key;
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, L"Software\\Missing", CRegistryKey::MODE_READ));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(L"HKEY_CURRENT_USER\\Software\\Missing", ToStd(key.GetName()));
    EXPECT_EQ(L"fallback", ToStd(key.GetStringValue(L"Any", L"fallback")));
    DWORD value = 0;
    EXPECT_EQ(0u, key.GetDwordValue(L"Any", value));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    CArray<CUnicodeString> names;
    EXPECT_FALSE(key.EnumSubKeys(names));
    key.Close();

    // A write on a key that did not open names the key alone.
    MakeVolatileKey(HKEY_CURRENT_USER, L"Software\\VolatileParent");
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, L"Software\\VolatileParent\\Child", CRegistryKey::MODE_WRITE));
    EXPECT_MESSAGE_EXCEPTION(key.SetStringValue(L"Name", L"text"), L"ERR_CANT_WRITE_TO_REGISTRY",
                             L"HKEY_CURRENT_USER\\Software\\VolatileParent\\Child");
    EXPECT_MESSAGE_EXCEPTION(key.DeleteValue(L"Name"), L"ERR_CANT_WRITE_TO_REGISTRY",
                             L"HKEY_CURRENT_USER\\Software\\VolatileParent\\Child");
    EXPECT_MESSAGE_EXCEPTION(key.DeleteKey(L"Sub"), L"ERR_CANT_WRITE_TO_REGISTRY",
                             L"HKEY_CURRENT_USER\\Software\\VolatileParent\\Child");
}

TEST(RegistryKey, WritesAndDeletesValuesAndNamesRefusals)
{
    CScratchRoot user(HKEY_CURRENT_USER);
    CErrorCapture capture(true);
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kTestKey, CRegistryKey::MODE_WRITE));
    EXPECT_EQ(CRegistryKey::MODE_WRITE, key.GetMode());
    EXPECT_TRUE(key.SetStringValue(L"Text", L"written"));
    EXPECT_EQ(L"written", user.GetString(kTestKey, L"Text"));
    EXPECT_TRUE(key.DeleteValue(L"Text"));
    EXPECT_EQ(L"<missing>", user.GetString(kTestKey, L"Text"));
    EXPECT_MESSAGE_EXCEPTION(key.DeleteValue(L"Text"), L"ERR_CANT_WRITE_TO_REGISTRY",
                             L"HKEY_CURRENT_USER\\Software\\Velmora\\RegistryTests\\Text");
    key.Close();
    EXPECT_EQ(CRegistryKey::MODE_CLOSED, key.GetMode());
    EXPECT_TRUE(key.GetName().IsEmpty());

    // The root itself opened for writing is named by the root alone.
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"", CRegistryKey::MODE_WRITE));
    EXPECT_EQ(L"HKEY_CURRENT_USER", ToStd(key.GetName()));
    EXPECT_TRUE(key.SetStringValue(L"AtRoot", L"yes"));
    EXPECT_EQ(L"yes", user.GetString(L"", L"AtRoot"));
}

// Another program deletes the key while it is open: reads give their defaults, listings
// and writes fail through the error path, and the key still closes.
TEST(RegistryKey, AKeyDeletedWhileOpenReadsDefaultsAndRefusesWrites)
{
    CScratchRoot user(HKEY_CURRENT_USER);
    CErrorCapture capture(true);
    user.SetString(kTestKey, L"Text", L"before");
    user.SetString((std::wstring(kTestKey) + L"\\Child").c_str(), L"Text", L"child");
    CRegistryKey reader;
    CRegistryKey writer;
    ASSERT_TRUE(reader.Open(HKEY_CURRENT_USER, kTestKey, CRegistryKey::MODE_READ));
    ASSERT_TRUE(writer.Open(HKEY_CURRENT_USER, kTestKey, CRegistryKey::MODE_WRITE));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey));

    EXPECT_EQ(L"default", ToStd(reader.GetStringValue(L"Text", L"default")));
    DWORD value = 0;
    EXPECT_EQ(0u, reader.GetDwordValue(L"Text", value));
    CArray<CUnicodeString> names;
    EXPECT_FALSE(reader.EnumSubKeys(names));
    EXPECT_EQ(0, names.GetCount());
    EXPECT_MESSAGE_EXCEPTION(writer.SetStringValue(L"Text", L"after"), L"ERR_CANT_WRITE_TO_REGISTRY",
                             L"HKEY_CURRENT_USER\\Software\\Velmora\\RegistryTests\\Text");
    EXPECT_MESSAGE_EXCEPTION(writer.DeleteKey(L"Child"), L"ERR_CANT_WRITE_TO_REGISTRY",
                             L"HKEY_CURRENT_USER\\Software\\Velmora\\RegistryTests\\Child");
    reader.Close();
    writer.Close();
    EXPECT_EQ(L"<missing>", user.GetString(kTestKey, L"Text")) << "nothing was created again";
}

TEST(RegistryKey, MisuseIsAnInternalError)
{
    CScratchRoot user(HKEY_CURRENT_USER);
    CErrorCapture capture(true);
    CRegistryKey key;
    EXPECT_INTERNAL_ERROR(key.GetStringValue(L"Any", L""), "registrykey.cpp");
    EXPECT_INTERNAL_ERROR(key.Open(nullptr, L"x", CRegistryKey::MODE_READ), "registrykey.cpp");
    EXPECT_INTERNAL_ERROR(key.Open(HKEY_CURRENT_USER, L"x", 5), "registrykey.cpp");
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kTestKey, CRegistryKey::MODE_WRITE));
    EXPECT_INTERNAL_ERROR(key.Open(HKEY_CURRENT_USER, kTestKey, CRegistryKey::MODE_WRITE), "registrykey.cpp");
    EXPECT_INTERNAL_ERROR(key.DeleteKey(L""), "registrykey.cpp");
    key.Close();
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kTestKey, CRegistryKey::MODE_READ));
    EXPECT_INTERNAL_ERROR(key.SetStringValue(L"Text", L"x"), "registrykey.cpp");
    EXPECT_INTERNAL_ERROR(key.DeleteValue(L"Text"), "registrykey.cpp");
    EXPECT_INTERNAL_ERROR(GetRegistryViewFlags(3, true), "registrykey.cpp");
}

// --- keys: subkeys ---

TEST(RegistryKey, DeleteKeyRemovesTheWholeTreeAndListsInRegistryOrder)
{
    CScratchRoot user(HKEY_CURRENT_USER);
    CErrorCapture capture(true);
    const std::wstring tree = std::wstring(kTestKey) + L"\\Tree";
    for (const wchar_t* sub : {L"\\b\\deep\\deeper", L"\\a", L"\\c\\x", L"\\c\\y"})
        CreateKeyWithValue(HKEY_CURRENT_USER, tree + sub, 0, L"any");
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, tree.c_str(), CRegistryKey::MODE_READ));
    CArray<CUnicodeString> names;
    EXPECT_TRUE(key.EnumSubKeys(names));
    ASSERT_EQ(3, names.GetCount());
    EXPECT_EQ(L"a", ToStd(names[0]));
    EXPECT_EQ(L"b", ToStd(names[1]));
    EXPECT_EQ(L"c", ToStd(names[2]));
    SRegistryKeyInfo info = {};
    EXPECT_TRUE(key.QueryInfo(info));
    EXPECT_EQ(3u, info.subKeys);
    EXPECT_EQ(1u, info.maxSubKeyLength);
    EXPECT_EQ(0u, info.values);
    key.Close();

    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kTestKey, CRegistryKey::MODE_WRITE));
    EXPECT_TRUE(key.DeleteKey(L"Tree"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, tree, 0));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kTestKey, 0));
}

// The 64-bit test program is not under WOW64, so its default view is the 64-bit one;
// the 32-bit view is reached through the forced WOW64 answer, which adds KEY_WOW64_32KEY
// exactly as a 32-bit program on 64-bit Windows would. Wine's reg.exe checks both views
// from outside.
TEST(RegistryKey, DeleteKeyStaysInTheViewTheKeyWasOpenedIn)
{
    CErrorCapture capture(true);
    const std::wstring name = L"ZentoObjectsViews" + std::to_wstring(GetCurrentProcessId());
    const std::wstring tree = L"Software\\" + name;
    const std::wstring outside = L"HKLM\\" + tree + L"\\Branch\\Leaf";
    CreateKeyWithValue(HKEY_LOCAL_MACHINE, tree + L"\\Branch\\Leaf", KEY_WOW64_64KEY, L"64");
    CreateKeyWithValue(HKEY_LOCAL_MACHINE, tree + L"\\Branch\\Leaf", KEY_WOW64_32KEY, L"32");
    ASSERT_EQ(0u, RunReg(L"query " + outside + L" /reg:64"));
    ASSERT_EQ(0u, RunReg(L"query " + outside + L" /reg:32"));

    CRegistryKey software;
    ASSERT_TRUE(software.Open(HKEY_LOCAL_MACHINE, L"Software", CRegistryKey::MODE_WRITE, REGISTRY_VIEW_64));
    EXPECT_TRUE(software.DeleteKey(name.c_str()));
    software.Close();
    EXPECT_EQ(1u, RunReg(L"query " + outside + L" /reg:64")) << "the 64-bit tree is gone";
    EXPECT_EQ(0u, RunReg(L"query " + outside + L" /reg:32")) << "the 32-bit tree is untouched";

    CForcedWow64 wow64;
    CreateKeyWithValue(HKEY_LOCAL_MACHINE, tree + L"\\Branch\\Leaf", KEY_WOW64_64KEY, L"64");
    ASSERT_TRUE(software.Open(HKEY_LOCAL_MACHINE, L"Software", CRegistryKey::MODE_READ, REGISTRY_VIEW_32));
    CRegistryKey branch;
    ASSERT_TRUE(branch.Open(HKEY_LOCAL_MACHINE, (tree + L"\\Branch\\Leaf").c_str(), CRegistryKey::MODE_READ,
                            REGISTRY_VIEW_32));
    EXPECT_EQ(L"32", ToStd(branch.GetStringValue(L"View", L"")));
    branch.Close();
    software.Close();
    ASSERT_TRUE(software.Open(HKEY_LOCAL_MACHINE, L"Software", CRegistryKey::MODE_WRITE, REGISTRY_VIEW_32));
    EXPECT_TRUE(software.DeleteKey(name.c_str()));
    EXPECT_EQ(1u, RunReg(L"query " + outside + L" /reg:32")) << "the 32-bit tree is gone";
    EXPECT_EQ(0u, RunReg(L"query " + outside + L" /reg:64")) << "the 64-bit tree is untouched";
    software.Close();

    ASSERT_TRUE(software.Open(HKEY_LOCAL_MACHINE, L"Software", CRegistryKey::MODE_WRITE, REGISTRY_VIEW_64));
    EXPECT_TRUE(software.DeleteKey(name.c_str()));
    EXPECT_EQ(1u, RunReg(L"query HKLM\\" + tree + L" /reg:64"));
}

TEST(RegistryKey, ViewFlagsAreAddedOnlyUnderWow64)
{
    CErrorCapture capture(true);
    EXPECT_EQ(0u, GetRegistryViewFlags(REGISTRY_VIEW_DEFAULT, false));
    EXPECT_EQ(0u, GetRegistryViewFlags(REGISTRY_VIEW_32, false));
    EXPECT_EQ(0u, GetRegistryViewFlags(REGISTRY_VIEW_64, false));
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_32KEY), GetRegistryViewFlags(REGISTRY_VIEW_DEFAULT, true));
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_32KEY), GetRegistryViewFlags(REGISTRY_VIEW_32, true));
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_64KEY), GetRegistryViewFlags(REGISTRY_VIEW_64, true));
    // Under Wine (64-bit Windows) the 32-bit build of this program runs under WOW64.
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(sizeof(void*) == 4, wow64 != FALSE);
    EXPECT_EQ(wow64 ? static_cast<REGSAM>(KEY_WOW64_32KEY) : 0u, GetRegistryViewFlags(REGISTRY_VIEW_32));

    CErrorCapture reporting(false);
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_32KEY), GetRegistryViewFlags(7, true)) << "an unknown view counts as 32";
}

TEST(RegistryKey, RootNamesCoverThePredefinedKeysOnly)
{
    EXPECT_EQ(L"HKEY_LOCAL_MACHINE", ToStd(GetRootKeyName(HKEY_LOCAL_MACHINE)));
    EXPECT_EQ(L"HKEY_CURRENT_USER", ToStd(GetRootKeyName(HKEY_CURRENT_USER)));
    EXPECT_EQ(L"HKEY_CLASSES_ROOT", ToStd(GetRootKeyName(HKEY_CLASSES_ROOT)));
    EXPECT_EQ(L"HKEY_USERS", ToStd(GetRootKeyName(HKEY_USERS)));
    EXPECT_EQ(L"HKEY_CURRENT_CONFIG", ToStd(GetRootKeyName(HKEY_CURRENT_CONFIG)));
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &opened));
    EXPECT_TRUE(GetRootKeyName(opened).IsEmpty());
    RegCloseKey(opened);
}
