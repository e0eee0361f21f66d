// setup.exe beside planted libraries and programs named like the system's (as in a
// downloads folder): it takes msi.dll, version.dll, wintrust.dll and msiexec.exe from the
// system folder only. Under Wine a native library in the program's folder is loaded only
// when the program's load order allows it, so each run here allows it, as Windows would.
// Wine's own user32.dll imports version.dll and calls it, so under Wine the planted
// version.dll is loaded into every program with a window before the program runs; what
// counts for it here is that setup's own code never calls it.
#include "scenariokit.h"
#include <gmock/gmock.h>
#include <memory>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const wchar_t* const kPlantedLibraries[] = {L"msi.dll", L"version.dll", L"wintrust.dll"};

// Wine's per-program load order: native libraries first, for the planted names.
class CNativeFirstScope
{
public:
    explicit CNativeFirstScope(const std::wstring& program)
    {
        std::wstring key = L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
        for (const wchar_t* library : kPlantedLibraries)
        {
            std::wstring name(library, wcslen(library) - 4);  // without ".dll"
            m_values.push_back(
                std::make_unique<CRegistryValueScope>(HKEY_CURRENT_USER, key.c_str(), name.c_str(), L"native,builtin"));
        }
    }

private:
    std::vector<std::unique_ptr<CRegistryValueScope>> m_values;
};

class LibraryLoadingTest : public ::testing::Test
{
protected:
    LibraryLoadingTest()
    {
        for (const wchar_t* library : kPlantedLibraries)
            CopyFileW((TestProgramFolder() + L"plant.dll").c_str(), scenario.Path(library).c_str(), FALSE);
    }
    bool Loaded(const wchar_t* library) const { return scenario.Exists((std::wstring(library) + L".loaded").c_str()); }
    // The modules that called the planted library's functions, one a line.
    std::wstring Callers(const wchar_t* library) const
    {
        std::string bytes = scenario.ReadFile((std::wstring(library) + L".called").c_str());
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }

    CScenario scenario;
};

// The planted library leaves its marks when a program imports version.dll the ordinary way.
TEST_F(LibraryLoadingTest, APlantedLibraryIsUsedByAnOrdinaryImport)
{
    ASSERT_TRUE(CopyFileW((TestProgramFolder() + L"versionuser.exe").c_str(), scenario.Path(L"versionuser.exe").c_str(),
                          FALSE));
    CNativeFirstScope nativeFirst(L"versionuser.exe");
    EXPECT_EQ(1u, RunProgramAndWait(L"\"" + scenario.Path(L"versionuser.exe") + L"\""));
    EXPECT_TRUE(Loaded(L"version.dll"));
    EXPECT_THAT(Callers(L"version.dll"), HasSubstr(L"\\versionuser.exe\r\n"));
}

// A signed run that reads the package (msi.dll), the engine installer's version
// (version.dll) and the signatures (wintrust.dll), beside planted copies of all three.
TEST_F(LibraryLoadingTest, SetupUsesTheSystemLibrariesNotThePlantedOnes)
{
    CInstallerLocationScope location(scenario.Folder());
    ASSERT_TRUE(CopyFileW(Fixture(L"signed\\setup.exe").c_str(), scenario.SetupPath().c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Fixture(L"signed\\plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE));
    CopyFileW((TestProgramFolder() + L"instmsiw.exe").c_str(), scenario.Path(L"instmsiw.exe").c_str(), FALSE);
    scenario.AddStandIn(L"msiexec.exe", "Record=" + ToUtf8(scenario.Path(L"msiexec-calls.txt")) + "\r\n");
    scenario.WriteSetupIni("[Startup]\r\nCheckFiles=1\r\n");
    CNativeFirstScope nativeFirst(L"setup.exe");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("[Setup] Check installed product: {5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A001}"));
    EXPECT_THAT(log, HasSubstr("[Setup] verify succes\r\n"));
    EXPECT_TRUE(scenario.Exists(L"msiexec-calls.txt"));
    EXPECT_FALSE(Loaded(L"msi.dll"));
    EXPECT_FALSE(Loaded(L"wintrust.dll"));
    EXPECT_THAT(Callers(L"version.dll"), Not(HasSubstr(L"\\setup.exe\r\n")));
}

// Without msiexec.exe in the Windows Installer location, msiexec is the system folder's,
// not one in the program's folder.
TEST_F(LibraryLoadingTest, MsiexecIsTheSystemFoldersWhenTheInstallerLocationHasNone)
{
    CreateDirectoryW(scenario.Path(L"empty").c_str(), nullptr);
    CInstallerLocationScope location(scenario.Path(L"empty"));
    ASSERT_TRUE(CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE));
    scenario.AddStandIn(L"msiexec.exe", "Record=" + ToUtf8(scenario.Path(L"msiexec-calls.txt")) + "\r\nExitCode=77\r\n");
    // An administrative image, which registers nothing that other tests' installs could meet.
    scenario.WriteSetupIni("[Startup]\r\nCmdLine=TARGETDIR=\"" + ToUtf8(scenario.Path(L"image")) + "\"\r\n");
    SSetupRun run = scenario.Run(L"/a /qn");
    EXPECT_NE(77u, run.exitCode);
    EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] msiCmdLine=\"" + ToUtf8(system) + "\\msiexec.exe\" /A \""));
}

// An Installer location that is empty or relative names no folder of its own: msiexec is
// still the system folder's, never a copy in the program's folder or the current folder.
TEST_F(LibraryLoadingTest, MsiexecIsTheSystemFoldersWhenTheInstallerLocationIsEmptyOrRelative)
{
    CScratchFolder current;
    std::string calls = ToUtf8(scenario.Path(L"msiexec-calls.txt"));
    for (const std::wstring& folder : {scenario.Folder(), std::wstring(current.Path().GetString())})
    {
        CreateDirectoryW((folder + L"\\bin").c_str(), nullptr);
        for (const wchar_t* name : {L"\\msiexec.exe", L"\\bin\\msiexec.exe"})
        {
            ASSERT_TRUE(CopyFileW((TestProgramFolder() + L"standin.exe").c_str(), (folder + name).c_str(), FALSE));
            CScratchFolder::WriteFile((folder + name + L".standin").c_str(),
                                      "[StandIn]\r\nRecord=" + calls + "\r\nExitCode=77\r\n");
        }
    }
    ASSERT_TRUE(CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE));
    // An administrative image, which registers nothing that other tests' installs could meet.
    scenario.WriteSetupIni("[Startup]\r\nCmdLine=TARGETDIR=\"" + ToUtf8(scenario.Path(L"image")) + "\"\r\n");
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    for (const wchar_t* location : {L"", L"bin"})
    {
        SCOPED_TRACE(ToUtf8(location));
        CInstallerLocationScope scope(location);
        SSetupRun run = scenario.Run(L"/a /qn", 120000, false, current.Path().GetString());
        EXPECT_NE(77u, run.exitCode);
        EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));
        EXPECT_THAT(scenario.ReadLog(),
                    HasSubstr("[Setup] msiCmdLine=\"" + ToUtf8(system) + "\\msiexec.exe\" /A \""));
    }
}
}  // namespace
