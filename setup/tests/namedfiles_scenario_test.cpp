// Files that setup.ini or the command line name, run through setup.exe in laid-out folders:
// package names with a folder part, the package search among look-alike names, response
// files named by setup.ini (and the files they name in turn) whatever the current folder
// holds, and msiexec log paths given on the command line. msiexec is a recording stand-in.
#include "branchscenariokit.h"
#include <gmock/gmock.h>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
class NamedFilesTest : public StandInMsiexecScenarioTest
{
protected:
    NamedFilesTest() { AddMsiexec(""); }

    // plain.msi at the given place below the scenario folder.
    void AddPackage(const wchar_t* relative) const
    {
        std::wstring path = scenario.Path(relative);
        CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(Fixture(L"plain.msi").c_str(), path.c_str(), FALSE)) << ToUtf8(relative);
    }
    // The recorded line of a /qn install of the package.
    std::string Line(const std::wstring& package) const
    {
        return "\"" + ToUtf8(scenario.Path(L"msiexec.exe")) + "\" /I \"" + ToUtf8(package) +
               "\" LAUNCH_FROM_SETUP=1  /QN";
    }
    void ForgetCalls() const { DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str()); }
    // The drive of the scenario folder, "C:".
    std::string Drive() const { return ToUtf8(scenario.Folder().substr(0, 2)); }
};

// plain.msi beside setup.exe is another package of the same name: a name with a folder
// part must not fall back to it.
TEST_F(NamedFilesTest, APackageNameWithAFolderPartNamesThatFile)
{
    AddPackage(L"sub\\plain.msi");
    AddPackage(L"other\\plain.msi");
    AddPackage(L"x86\\product.msi");
    AddPackage(L"x64\\product.msi");
    const std::string platforms = "[OSCondition]\r\nWin32=x86\\product.msi\r\nWin64=x64\\product.msi\r\n";
    struct
    {
        std::string settings;
        const wchar_t* arguments;
        const wchar_t* package;
    } cases[] = {
        {"PackageName=sub\\plain.msi\r\n", L"/qn", L"sub\\plain.msi"},
        {"PackageName=sub/plain.msi\r\n", L"/qn", L"sub\\plain.msi"},
        {"PackageFolder=sub\r\nPackageName=..\\other\\plain.msi\r\n", L"/qn", L"other\\plain.msi"},
        {"PackageName=" + ToUtf8(scenario.Path(L"other\\plain.msi")) + "\r\n", L"/qn", L"other\\plain.msi"},
        {"PackageFolder=sub\r\nPackageName=plain.msi\r\n", L"/qn", L"sub\\plain.msi"},
        {platforms, L"/qn /Z64", L"x64\\product.msi"},
        {platforms, L"/qn /Z32", L"x86\\product.msi"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.settings + ToUtf8(c.arguments));
        ForgetCalls();
        scenario.WriteSetupIni("[Startup]\r\n" + c.settings);
        SSetupRun run = scenario.Run(c.arguments);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(Line(scenario.Path(c.package)) + "\r\n", Recorded());
    }

    // The chosen platform's package is missing: the other platform's, in its own folder.
    ASSERT_TRUE(DeleteFileW(scenario.Path(L"x64\\product.msi").c_str()));
    ForgetCalls();
    scenario.WriteSetupIni("[Startup]\r\n" + platforms);
    SSetupRun fallback = scenario.Run(L"/qn /Z64");
    EXPECT_EQ(0u, fallback.exitCode) << fallback.output;
    EXPECT_EQ(Line(scenario.Path(L"x86\\product.msi")) + "\r\n", Recorded());
}

// "C:plain.msi" names a file in drive C:'s current folder, wherever setup was started: it
// is refused (error 6) even where that folder holds the package.
TEST_F(NamedFilesTest, APackageNameRelativeToADrivesCurrentFolderIsError6)
{
    for (const std::string& settings :
         {"[Startup]\r\nPackageName=" + Drive() + "plain.msi\r\n",
          "[OSCondition]\r\nWin32=" + Drive() + "plain.msi\r\nWin64=" + Drive() + "plain.msi\r\n"})
    {
        SCOPED_TRACE(settings);
        scenario.WriteSetupIni(settings);
        SSetupRun run = scenario.Run(L"/qn", 120000, false, scenario.Folder());
        EXPECT_EQ(6u, run.exitCode) << run.output;
        EXPECT_FALSE(MsiexecStarted());
    }
}

// Names whose extension only begins with ".msi" match "*.msi" through their short names
// ("PLAIN~1.MSI"); they are no packages. A name in capitals is one.
TEST_F(NamedFilesTest, OnlyNamesWithTheExtensionMsiArePackages)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    for (const wchar_t* lookAlike : {L"plain.msi_old", L"product.msix", L"notes.msitxt"})
    {
        SCOPED_TRACE(ToUtf8(lookAlike));
        ForgetCalls();
        scenario.WriteFile(lookAlike, "kept aside\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(Line(scenario.Path(L"plain.msi")) + "\r\n", Recorded());
    }
    AddPackage(L"OTHER.MSI");
    EXPECT_EQ(29u, scenario.Run(L"/qn").exitCode);
}

// CmdLine names a response file: setup's own, beside setup.exe, and the file it names in
// turn beside it; the current folder holds planted files of the same names.
TEST_F(NamedFilesTest, ResponseFilesThatSetupIniNamesComeFromSetupsFolder)
{
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"work").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"my files").c_str(), nullptr));
    scenario.WriteFile(L"props.txt", "AUTHOR=1 @more.txt\r\n");
    scenario.WriteFile(L"more.txt", "MORE=1\r\n");
    scenario.WriteFile(L"my files\\props.txt", "SPACED=1 @inner.txt\r\n");
    scenario.WriteFile(L"my files\\inner.txt", "INNER=1\r\n");
    scenario.WriteFile(L"work\\props.txt", "PLANTED=1 /a\r\n");
    scenario.WriteFile(L"work\\more.txt", "PLANTEDMORE=1\r\n");
    scenario.WriteFile(L"work\\inner.txt", "PLANTEDINNER=1\r\n");
    struct
    {
        const char* cmdLine;
        const char* properties;
    } cases[] = {
        {"@props.txt", " AUTHOR=1 MORE=1"},
        {"A=0 @\"my files\\props.txt\" B=2", " A=0 SPACED=1 INNER=1 B=2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cmdLine);
        ForgetCalls();
        scenario.WriteSetupIni(std::string("[Startup]\r\nCmdLine=") + c.cmdLine + "\r\n");
        SSetupRun run = scenario.Run(L"/qn", 120000, false, scenario.Path(L"work"));
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(Line(scenario.Path(L"plain.msi")) + c.properties + "\r\n", Recorded());
    }
    // Named relative to a drive's current folder, the file could be anyone's: refused.
    ForgetCalls();
    scenario.WriteSetupIni("[Startup]\r\nCmdLine=@" + Drive() + "props.txt\r\n");
    SSetupRun refused = scenario.Run(L"/qn", 120000, false, scenario.Path(L"work"));
    EXPECT_NE(0u, refused.exitCode);
    EXPECT_FALSE(MsiexecStarted());
}

// A log path given on the command line reaches msiexec as given, after "=" or ":", a UNC
// path included; one that is no full path is refused as an invalid command line.
TEST_F(NamedFilesTest, ALogPathFromTheCommandLineIsUsedOrRefused)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    std::wstring local = scenario.Path(L"logs\\msi.log");
    struct
    {
        std::wstring argument;
        std::wstring logPath;
    } used[] = {
        {L"/log=" + local, local},
        {L"/log:" + local, local},
        {L"/LOG:\\\\server\\share\\msi.log", L"\\\\server\\share\\msi.log"},
    };
    for (const auto& c : used)
    {
        SCOPED_TRACE(ToUtf8(c.argument));
        ForgetCalls();
        SSetupRun run = scenario.Run(L"/qn " + c.argument);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(Line(scenario.Path(L"plain.msi")) + " /Liwrmo!vepacu \"" + ToUtf8(c.logPath) + "\"\r\n", Recorded());
    }
    for (const wchar_t* argument : {L"/log=msi.log", L"/log:logs\\msi.log", L"/log=\\logs\\msi.log"})
    {
        SCOPED_TRACE(ToUtf8(argument));
        ForgetCalls();
        SSetupRun run = scenario.Run(std::wstring(L"/qn ") + argument);
        EXPECT_EQ(3u, run.exitCode) << run.output;
        EXPECT_FALSE(MsiexecStarted());
    }
}
}  // namespace
