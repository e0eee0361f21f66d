// The test kit itself, so that the installer's later suites can rely on it: the stand-in
// programs behave as their behaviour files say, the engine update stand-in carries its
// version, the fixture packages install under Wine's Windows Installer with the effects
// they are made for, and the signed copies verify while tampered ones do not.
#include "scenariokit.h"
#include <gmock/gmock.h>
#include <msi.h>
#include <softpub.h>
#include <wintrust.h>

using ::testing::HasSubstr;

namespace
{
// Wraps a path in double quotes so a path with spaces stays one argument on the command line;
// quotes inside the path are not escaped.
std::wstring Quoted(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

// Runs a command line and returns its full exit code (0xDEADBEEF when it cannot start).
DWORD RunAndWait(std::wstring commandLine, DWORD timeoutMs = 120000)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // The command line is taken by value, so a writable buffer can be handed over without touching
    // the caller's string.
    if (!CreateTestProcess(nullptr, &commandLine[0], FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xDEADBEEF;
    // A process that outlives the timeout, or a failed wait, is killed with 0xDEAD, so the test
    // gets a code instead of hanging.
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xDEAD);
    DWORD code = 0xDEADBEEF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::wstring SystemMsiexec()
{
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\msiexec.exe";
}

std::wstring ReadRegistryString(HKEY root, const wchar_t* subKey, const wchar_t* name)
{
    wchar_t value[1024] = {};
    // One character is held back so the buffer always ends in a zero; a missing value or one that
    // is not REG_SZ both give an empty string.
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(root, subKey, name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
        return L"";
    return value;
}

// Returns WinVerifyTrust's result: 0 for a valid signature, otherwise an HRESULT such as
// TRUST_E_NOSIGNATURE. There is no UI and no revocation check, so no network is needed.
LONG VerifySignature(const std::wstring& path)
{
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The close call releases the state the verify call kept; its result is ignored.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

class KitTest : public ::testing::Test
{
protected:
    // Each test gets its own scenario folder, and Path() builds names inside it.
    CScenario scenario;
};

TEST_F(KitTest, MsiexecStandInRecordsExitsWritesRegistryAndLog)
{
    std::string record = ToUtf8(scenario.Path(L"msiexec-calls.txt"));
    scenario.AddStandIn(L"msiexec.exe", "Record=" + record + "\r\nExitCode=1603\r\nWriteLog=1\r\n"
                                        "Registry1=HKLM\\SOFTWARE\\Velmora\\KitTest|INSTALLDIR|C:\\Velmora\\|\r\n");
    std::wstring line = Quoted(scenario.Path(L"msiexec.exe")) + L" /i \"C:\\pkg dir\\p.msi\" /qn /Liwe " +
                        Quoted(scenario.Path(L"msi log.txt"));
    EXPECT_EQ(1603u, RunAndWait(line));
    // The record must equal the command line exactly as started plus CR LF, so the quoting is
    // checked as well.
    EXPECT_EQ(ToUtf8(line) + "\r\n", scenario.ReadFile(L"msiexec-calls.txt"));
    EXPECT_THAT(scenario.ReadFile(L"msi log.txt"), HasSubstr("logging started"));
    EXPECT_EQ(L"C:\\Velmora\\", ReadRegistryString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora\\KitTest", L"INSTALLDIR"));
    // Removes the key so reruns and other suites start without it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora\\KitTest");
}

TEST_F(KitTest, StandInWithoutBehaviourEndsWithZeroAndOtherCodesInFull)
{
    scenario.AddStandIn(L"prereq.exe", "ExitCode=3010\r\n");
    EXPECT_EQ(3010u, RunAndWait(Quoted(scenario.Path(L"prereq.exe")) + L" /quiet"));
    scenario.AddStandIn(L"upgrade.exe", "ExitCode=-1\r\n");
    EXPECT_EQ(0xFFFFFFFFu, RunAndWait(Quoted(scenario.Path(L"upgrade.exe"))));
    CopyFileW((TestProgramFolder() + L"standin.exe").c_str(), scenario.Path(L"app.exe").c_str(), FALSE);
    EXPECT_EQ(0u, RunAndWait(Quoted(scenario.Path(L"app.exe"))));
}

TEST_F(KitTest, EngineUpdateStandInCarriesItsFileVersion)
{
    std::wstring path = TestProgramFolder() + L"instmsiw.exe";
    DWORD handle = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(path.c_str(), &handle));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    // MAKELONG takes the low word first, so MAKELONG(1, 3) expects major 3 and minor 1, and the
    // next line expects build 4000 and revision 2435.
    EXPECT_EQ(MAKELONG(1, 3), fixed->dwFileVersionMS);
    EXPECT_EQ(MAKELONG(2435, 4000), fixed->dwFileVersionLS);
}

TEST_F(KitTest, InstallerLocationPointsWhereTheTestSays)
{
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer";
    CInstallerTestLock lock;  // no other suite changes the value meanwhile
    std::wstring before = ReadRegistryString(HKEY_LOCAL_MACHINE, key, L"InstallerLocation");
    {
        // The scope points InstallerLocation at the folder; leaving the block must restore the
        // earlier value, which the last check compares.
        CInstallerLocationScope location(scenario.Folder());
        EXPECT_EQ(scenario.Folder(), ReadRegistryString(HKEY_LOCAL_MACHINE, key, L"InstallerLocation"));
    }
    EXPECT_EQ(before, ReadRegistryString(HKEY_LOCAL_MACHINE, key, L"InstallerLocation"));
}

// Each fixture installs with the system's msiexec and shows what it is made for; every
// product is removed again.
struct SFixtureCase
{
    // File name of the package, resolved through Fixture().
    const wchar_t* package;
    // Product code used to query the install state and to remove the product.
    const wchar_t* productCode;
    // Extra properties appended to the msiexec command line; empty adds nothing.
    const wchar_t* properties;
};

class FixturePackageTest : public ::testing::TestWithParam<SFixtureCase>
{
protected:
    // Held for the whole test, TearDown included, so install and removal do not overlap another
    // suite's.
    CInstallerTestLock installer;  // no other suite's msiexec meanwhile

    void Install()
    {
        const SFixtureCase& c = GetParam();
        ASSERT_EQ(0u, RunAndWait(Quoted(SystemMsiexec()) + L" /i " + Quoted(Fixture(c.package)) + L" /qn " +
                                 c.properties));
        ASSERT_EQ(INSTALLSTATE_DEFAULT, MsiQueryProductStateW(c.productCode));
    }
    void TearDown() override
    {
        // Removal runs by product code whatever the test did, and the product must then be unknown
        // to the installer.
        const SFixtureCase& c = GetParam();
        RunAndWait(Quoted(SystemMsiexec()) + L" /x " + c.productCode + L" /qn");
        EXPECT_EQ(INSTALLSTATE_UNKNOWN, MsiQueryProductStateW(c.productCode));
    }

    std::wstring ProductInfo(const wchar_t* property)
    {
        wchar_t value[1024] = {};
        DWORD length = 1024;
        if (MsiGetProductInfoW(GetParam().productCode, property, value, &length) != ERROR_SUCCESS)
            return L"<none>";
        return value;
    }
};

TEST_P(FixturePackageTest, InstallsWithItsEffect)
{
    Install();
    const std::wstring package = GetParam().package;
    wchar_t user[256] = {}, organisation[256] = {}, serial[256] = {};
    DWORD userLength = 256, organisationLength = 256, serialLength = 256;
    USERINFOSTATE userInfo = MsiGetUserInfoW(GetParam().productCode, user, &userLength, organisation,
                                             &organisationLength, serial, &serialLength);
    // USERINFOSTATE_PRESENT needs a registered product ID, which only these two packages supply.
    if (package == L"pidkey.msi" || package == L"registry.msi")  // registry.msi sets PIDKEY itself
        EXPECT_EQ(USERINFOSTATE_PRESENT, userInfo);
    else
        EXPECT_EQ(USERINFOSTATE_ABSENT, userInfo);
    if (package == L"installlocation.msi")
        EXPECT_THAT(ToUtf8(ProductInfo(INSTALLPROPERTY_INSTALLLOCATION)), HasSubstr("Velmora Test Install Location"));
    if (package == L"registry.msi")
    {
        HKEY key = nullptr;
        // The package writes into the 32-bit registry view, so it is read there.
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora\\Setup", 0,
                                               KEY_READ | KEY_WOW64_32KEY, &key));
        wchar_t value[512] = {};
        // Room is kept for a terminating zero, because RegQueryValueExW does not add one.
        DWORD bytes = sizeof(value) - sizeof(wchar_t);
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"INSTALLDIR", nullptr, nullptr,
                                                  reinterpret_cast<BYTE*>(value), &bytes));
        RegCloseKey(key);
        EXPECT_THAT(ToUtf8(value), HasSubstr("Velmora Test Registry"));
    }
}

// Every case's product code must match the one built into its package for the state queries and
// the removal to work.
const SFixtureCase kFixtures[] = {
    {L"plain.msi", L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A001}", L""},
    {L"pidkey.msi", L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A002}", L"PIDKEY=1234567"},
    {L"installlocation.msi", L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A003}", L""},
    {L"registry.msi", L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A004}", L""},
};
INSTANTIATE_TEST_SUITE_P(Packages, FixturePackageTest, ::testing::ValuesIn(kFixtures));

TEST_F(KitTest, SignedCopiesVerifyAndTamperedOnesDoNot)
{
    // The signed fixture verifies; the test build of setup.exe carries no signature at all.
    EXPECT_EQ(0, VerifySignature(Fixture(L"signed\\setup.exe")));
    EXPECT_EQ(static_cast<LONG>(TRUST_E_NOSIGNATURE), VerifySignature(TestProgramFolder() + L"setup.exe"));
    std::string bytes = CScratchFolder::ReadFile(Fixture(L"signed\\setup.exe").c_str());
    // Guarantees that offset 2048 lies inside the file.
    ASSERT_GT(bytes.size(), 4096u);
    bytes[2048] ^= 0x55;  // inside the code, covered by the signature
    scenario.WriteFile(L"tampered.exe", bytes);
    // The signature is still present, but the flipped byte changes the file's hash, so
    // WinVerifyTrust reports a bad digest.
    EXPECT_EQ(static_cast<LONG>(TRUST_E_BAD_DIGEST), VerifySignature(scenario.Path(L"tampered.exe")));
}
}  // namespace
