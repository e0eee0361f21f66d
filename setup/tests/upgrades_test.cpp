// Upgrade commands and post-install applications: the command expansion, the product
// language sources, the upgrade list, and the run list's permission values and command
// lines (through the process-start seam).
#include "PostInstallApps.h"
#include "RunCommand.h"
#include "Upgrades.h"
#include "setuptestkit.h"
#include <gmock/gmock.h>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// Only the program is quoted: an argument holding ".exe" and the bracketed names stay outside.
TEST(ExpandUpgradeCommand, QuotesTheProgramOnlyAndFillsEveryBracketedName)
{
    struct
    {
        const wchar_t* command;
        // Where the author's relative text begins. "C:\Setup\" is 9 characters and "C:\My Setup\"
        // is 12. In the quoted cases the author's opening quote sits exactly at this offset and is
        // dropped from the output.
        int relativeStart;
        // The expected result wraps only the program, from its first character, in quotes. The
        // arguments follow as written.
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Setup\\up\\patch.exe /p [INSTALLDIR]", 9, L"\"C:\\Setup\\up\\patch.exe\" /p C:\\Prod\\"},
        {L"C:\\Setup\\a.exe\\b.exe -l [ProductLanguage]", 9, L"\"C:\\Setup\\a.exe\\b.exe\" -l 1049"},
        {L"C:\\Setup\\run.bat [INSTALLDIR] [INSTALLDIR]", 9, L"\"C:\\Setup\\run.bat\" C:\\Prod\\ C:\\Prod\\"},
        {L"C:\\Setup\\x.EXE [installdir]", 9, L"\"C:\\Setup\\x.EXE\" [installdir]"},
        {L"C:\\Setup\\patch.exe /s HELPER=helper.exe", 9, L"\"C:\\Setup\\patch.exe\" /s HELPER=helper.exe"},
        {L"C:\\Setup\\Old Version\\patch.exe /s", 9, L"\"C:\\Setup\\Old Version\\patch.exe\" /s"},
        {L"C:\\My Setup\\run /s", 12, L"\"C:\\My Setup\\run\" /s"},
        {L"C:\\Setup\\patch.exe", 9, L"\"C:\\Setup\\patch.exe\""},
        {L"C:\\Setup\\..\\up\\patch.exe /s", 9, L"\"C:\\Setup\\..\\up\\patch.exe\" /s"},
        // A program written in quotes ends at its closing quote, whatever it holds.
        {L"C:\\Setup\\\"Old Version\\patch.exe\" /s", 9, L"\"C:\\Setup\\Old Version\\patch.exe\" /s"},
        {L"C:\\Setup\\\"kit.exe tools\\patch.exe\" /s H=h.exe", 9, L"\"C:\\Setup\\kit.exe tools\\patch.exe\" /s H=h.exe"},
        {L"C:\\Setup\\\"patch\" [INSTALLDIR]", 9, L"\"C:\\Setup\\patch\" C:\\Prod\\"},
        {L"C:\\Setup\\\"up\\patch.exe /s", 9, L"\"C:\\Setup\\up\\patch.exe /s\""},
        // A switch directly after ".exe" (or after the program's quotes) is an argument.
        {L"C:\\Setup\\patch.exe/s [INSTALLDIR]", 9, L"\"C:\\Setup\\patch.exe\" /s C:\\Prod\\"},
        {L"C:\\Setup\\\"patch.exe\"/s", 9, L"\"C:\\Setup\\patch.exe\" /s"},
        // In the author's quotes the folder's backslash is doubled before the closing quote.
        {L"C:\\Setup\\patch.exe /p \"[INSTALLDIR]\" /s", 9, L"\"C:\\Setup\\patch.exe\" /p \"C:\\Prod\\\\\" /s"},
        {L"C:\\Setup\\patch.exe \"/D=[INSTALLDIR]bin\\\"", 9, L"\"C:\\Setup\\patch.exe\" \"/D=C:\\Prod\\bin\\\\\""},
    };
    // The command is streamed on failure so that a broken case names itself in the output.
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, ExpandUpgradeCommand(c.command, L"C:\\Prod\\", L"1049", c.relativeStart).GetString())
            << c.command;
}

// A placeholder is filled as the author wrote the command: without quotes of its own, and in
// the author's quotes with the folder's trailing backslash kept from reading as a quote.
TEST(ExpandUpgradeCommand, APlaceholderIsFilledAsWritten)
{
    // The folder here holds a blank. So these cases show that an unquoted placeholder gets no
    // quotes of its own even where its blank will split arguments. In the author's quotes, the
    // trailing backslash becomes "\\" so it cannot escape the closing quote.
    struct
    {
        const wchar_t* command;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Setup\\up.exe /p [INSTALLDIR] /s", L"\"C:\\Setup\\up.exe\" /p C:\\Program Files\\Prod\\ /s"},
        {L"C:\\Setup\\up.exe /log=[INSTALLDIR]up.log", L"\"C:\\Setup\\up.exe\" /log=C:\\Program Files\\Prod\\up.log"},
        {L"C:\\Setup\\up.exe /S /D=[INSTALLDIR]", L"\"C:\\Setup\\up.exe\" /S /D=C:\\Program Files\\Prod\\"},
        {L"C:\\Setup\\up.exe /p \"[INSTALLDIR]\" /s", L"\"C:\\Setup\\up.exe\" /p \"C:\\Program Files\\Prod\\\\\" /s"},
        {L"C:\\Setup\\up.exe \"/dir=[INSTALLDIR]sub\"", L"\"C:\\Setup\\up.exe\" \"/dir=C:\\Program Files\\Prod\\sub\""},
    };
    // A prefix length of 9 fits "C:\Setup\" in every case.
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, ExpandUpgradeCommand(c.command, L"C:\\Program Files\\Prod\\", L"1049", 9).GetString())
            << c.command;
}

// Gives each test a scratch setup.ini, an HKEY_LOCAL_MACHINE scratch root and a CSetupApp for the
// functions under test.
class UpgradeTest : public ::testing::Test
{
protected:
    // Keeps the written file's path in iniPath, which each test then opens with CIniFile.
    void WriteIni(const std::string& content) { iniPath = temp.folder.Write(L"setup.ini", content); }

    CThrowingScope throwing;
    CScratchTempFolder temp;
    CScratchRoot machine{HKEY_LOCAL_MACHINE};
    // Declared before app because app is given its address. Members are constructed in declaration
    // order.
    CFileMessageHandler handler{L""};
    CSetupApp app{GetModuleHandleW(nullptr), &handler};
    CUnicodeString iniPath;
};

// [Upgrade3] is absent, so reading stops after two entries and [Upgrade4] is never read.
TEST_F(UpgradeTest, ListStopsAtTheFirstMissingNumber)
{
    WriteIni("[Upgrade1]\r\nPath=a.exe\r\nProductVersion=5.0.1\r\nProductCode={A}\r\nProductLanguageRegKey=K\r\n"
             "[Upgrade2]\r\nPath=b.exe\r\nProductVersion=5.0.2\r\nProductCode={B}\r\n"
             "[Upgrade4]\r\nPath=d.exe\r\nProductVersion=5.0.4\r\nProductCode={D}\r\n");
    CIniFile ini(iniPath);
    ReadUpgradeList(app, ini);
    // upgradeList is indexed first by field, then by entry from 0. So [UPGRADE_PATH][1] is
    // [Upgrade2].
    ASSERT_EQ(2, app.upgradeList[UPGRADE_PATH].GetCount());
    EXPECT_STREQ(L"b.exe", app.upgradeList[UPGRADE_PATH][1].GetString());
    EXPECT_STREQ(L"5.0.1", app.upgradeList[UPGRADE_PRODUCT_VERSION][0].GetString());
    EXPECT_STREQ(L"K", app.upgradeList[UPGRADE_LANGUAGE_REG_KEY][0].GetString());
    // A field the entry leaves out still gets a slot, holding the empty string.
    EXPECT_STREQ(L"", app.upgradeList[UPGRADE_LANGUAGE_REG_KEY][1].GetString());
}

// Entry 0 reads the registry, entry 1 reads an ini file in the product folder, and entry 2 names
// no source. A stored 1 yields 1049 and a stored 0 yields 1033.
TEST_F(UpgradeTest, ProductLanguageFromRegistryOrIniAsLangId)
{
    WriteIni("[Upgrade1]\r\nPath=a.exe\r\nProductVersion=1\r\nProductCode={A}\r\n"
             "ProductLanguageRegKey=SOFTWARE\\Prod\r\nProductLanguageRegValue=Lang\r\n"
             "[Upgrade2]\r\nPath=a.exe\r\nProductVersion=1\r\nProductCode={A}\r\n"
             "ProductLanguageIniFileName=prod.ini\r\nProductLanguageIniSection=UI\r\nProductLanguageIniKey=Lang\r\n"
             "[Upgrade3]\r\nPath=a.exe\r\nProductVersion=1\r\nProductCode={A}\r\n");
    CIniFile ini(iniPath);
    ReadUpgradeList(app, ini);
    CUnicodeString location = temp.folder.Path();
    // SOFTWARE\Prod does not exist yet, so the language is empty rather than an error.
    EXPECT_STREQ(L"", GetUpgradeProductLanguage(app, 0, location).GetString());  // key missing
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Prod", CRegistryKey::MODE_WRITE));
    key.SetStringValue(L"Lang", L"1");
    EXPECT_STREQ(L"1049", GetUpgradeProductLanguage(app, 0, location).GetString());
    key.SetStringValue(L"Lang", L"Russian");
    // A value that is not a number gives an empty language, not a failure.
    EXPECT_STREQ(L"", GetUpgradeProductLanguage(app, 0, location).GetString());
    temp.folder.Write(L"prod.ini", "[UI]\r\nLang=0\r\n");
    // prod.ini is looked up in location, the folder passed in, not in the folder of setup.ini.
    EXPECT_STREQ(L"1033", GetUpgradeProductLanguage(app, 1, location).GetString());
    EXPECT_STREQ(L"", GetUpgradeProductLanguage(app, 2, location).GetString());
}

TEST_F(UpgradeTest, AMissingProductIniIsSetupErrorFour)
{
    // The entry names an ini file that does not exist in the product folder.
    WriteIni("[Upgrade1]\r\nPath=a.exe\r\nProductVersion=1\r\nProductCode={A}\r\nProductLanguageIniFileName=no.ini\r\n");
    CIniFile ini(iniPath);
    ReadUpgradeList(app, ini);
    SCaught caught = CatchFrameworkError([&] { GetUpgradeProductLanguage(app, 0, temp.folder.Path()); });
    EXPECT_TRUE(caught.setupError);
    // The setup error sets exit code 4 on app as well as being thrown.
    EXPECT_EQ(4, app.exitCode);
}

// A product without an install folder has no ini file: the name alone is never looked for in
// the current folder (where setup was started, often a downloads folder).
TEST_F(UpgradeTest, WithoutAProductFolderTheIniIsNeverTakenFromTheCurrentFolder)
{
    // Only entry 0 exists, and it points at prod.ini. That file is written into the folder that
    // becomes the current directory.
    WriteIni("[Upgrade1]\r\nPath=a.exe\r\nProductVersion=1\r\nProductCode={A}\r\n"
             "ProductLanguageIniFileName=prod.ini\r\nProductLanguageIniSection=UI\r\nProductLanguageIniKey=Lang\r\n");
    CIniFile ini(iniPath);
    ReadUpgradeList(app, ini);
    temp.folder.Write(L"prod.ini", "[UI]\r\nLang=1\r\n");
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    // The current directory now holds prod.ini, so any lookup relative to it would succeed. It is
    // restored at the end of the test.
    ASSERT_TRUE(SetCurrentDirectoryW(temp.folder.Path()));
    // An empty product folder and a relative one must both fail. Neither may resolve against the
    // current directory.
    for (const wchar_t* location : {L"", L"sub"})
    {
        SCOPED_TRACE(location);
        // Reset on each pass so that the 4 checked below comes from this pass.
        app.exitCode = 0;
        CUnicodeString language;
        SCaught caught = CatchFrameworkError([&] { language = GetUpgradeProductLanguage(app, 0, location); });
        EXPECT_TRUE(caught.setupError);
        EXPECT_EQ(4, app.exitCode);
        // The assignment inside the lambda never runs, because the call throws first.
        EXPECT_STREQ(L"", language.GetString());
    }
    SetCurrentDirectoryW(previous);
}

// The registry value 70 is a number, but the test expects a plain throw rather than the setup
// error that a missing file gives.
TEST_F(UpgradeTest, ALanguageNumberOutsideTheTableIsAConsistencyFailure)
{
    WriteIni("[Upgrade1]\r\nPath=a.exe\r\nProductVersion=1\r\nProductCode={A}\r\n"
             "ProductLanguageRegKey=SOFTWARE\\Prod\r\nProductLanguageRegValue=Lang\r\n");
    CIniFile ini(iniPath);
    ReadUpgradeList(app, ini);
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Prod", CRegistryKey::MODE_WRITE));
    // Must be a string value, as in the test above.
    key.SetStringValue(L"Lang", L"70");
    SCaught caught = CatchFrameworkError([&] { GetUpgradeProductLanguage(app, 0, temp.folder.Path()); });
    EXPECT_TRUE(caught.thrown);
    EXPECT_FALSE(caught.setupError);
}

// The process-start seam: records the command lines, starts nothing.
std::vector<std::wstring> g_started;

// Has the CreateProcessW signature, so SetProcessStarter can put it in the real function's place.
BOOL WINAPI RecordStart(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                        LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION info)
{
    // Copied at once into a std::wstring, since the buffer belongs to the caller.
    g_started.push_back(commandLine);
    // A process that has ended at once: a duplicate of the current thread's pseudo-process
    // would never end, so hand out an event that is set.
    info->hProcess = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The thread handle is a real, already signalled object too. Anything done with either handle
    // therefore acts on a valid object.
    info->hThread = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Reports success, so the caller goes on as if a process had run.
    return TRUE;
}

class RunListTest : public UpgradeTest
{
protected:
    // The previous starter is kept so the destructor can restore it for later tests. g_started is
    // global, so it is cleared here.
    RunListTest() : saved(SetProcessStarter(RecordStart)) { g_started.clear(); }
    ~RunListTest() override { SetProcessStarter(saved); }
    void SetRun(const wchar_t* name, const wchar_t* value)
    {
        CRegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora\\Setup\\Run", CRegistryKey::MODE_WRITE));
        key.SetStringValue(name, value);
    }
    PFN_CREATE_PROCESS saved;
};

// Entry 1 is marked "yes" before the list is read. The list stops at the missing number 3, so
// entry 4 is not read.
TEST_F(RunListTest, ReadingTheListClearsEarlierPermissions)
{
    SetRun(L"1", L"yes");
    WriteIni("[Run]\r\n1=app.exe -a\r\n2=other.exe\r\n4=gap.exe\r\n");
    CIniFile ini(iniPath);
    getListApp(app, ini);
    ASSERT_EQ(2, app.runList.GetCount());
    EXPECT_STREQ(L"app.exe -a", app.runList[0].GetString());
    CRegistryKey key;
    // Opening for reading fails because reading the list deleted the whole Run key.
    EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora\\Setup\\Run", CRegistryKey::MODE_READ));
}

// The permissions are written after getListApp, which would otherwise delete them. Only the exact
// "yes" starts an entry, so entry 2 with "Yes" is only logged.
TEST_F(RunListTest, OnlyEntriesWithYesStartWithDirAndKeyText)
{
    WriteIni("[Run]\r\n1=app.exe -a\r\n2=other.exe\r\n3=third.exe\r\n4=My Viewer.exe /open=help.exe\r\n"
             "5=\"My Tools.exe kit\\view.exe\" /s\r\n");
    CIniFile ini(iniPath);
    getListApp(app, ini);
    CUnicodeString dir = AddTrailingSeparator(temp.folder.Path());
    SetRun(L"Dir", dir);
    SetRun(L"1", L"yes");
    // Key text is appended exactly as stored: " -k" gives "-a -k", while "-z" follows the closing
    // quote with no blank.
    SetRun(L"Key1", L" -k");
    SetRun(L"2", L"Yes");
    SetRun(L"3", L"yes");
    SetRun(L"Key3", L"-z");
    SetRun(L"4", L"yes");
    SetRun(L"5", L"yes");
    RunPostInstallApps(app);
    std::wstring d = dir.GetString();
    // The program is quoted up to its first ".exe", blanks and all, and "help.exe" stays an
    // argument. A program written in quotes is kept whole even though it holds ".exe" and a blank.
    EXPECT_THAT(g_started, ElementsAre(L"\"" + d + L"app.exe\" -a -k", L"\"" + d + L"third.exe\"-z",
                                       L"\"" + d + L"My Viewer.exe\" /open=help.exe",
                                       L"\"" + d + L"My Tools.exe kit\\view.exe\" /s"));
    std::string log = temp.ReadLog();
    // Entry 2 is logged as asked about but never reaches g_started.
    EXPECT_THAT(log, HasSubstr("[Setup] Run?=other.exe\r\n\r\n"));
    EXPECT_THAT(log, HasSubstr("[Setup] RunExitCode="));
}

// A missing folder, and a relative one (which would name a folder of the current folder,
// where setup was started), start nothing.
TEST_F(RunListTest, ADirThatIsNoFolderStartsNothingAndLogsNothing)
{
    // A single entry, so the only thing that could be started is app.exe.
    WriteIni("[Run]\r\n1=app.exe\r\n");
    CIniFile ini(iniPath);
    getListApp(app, ini);
    CreateDirectoryW(temp.folder.Path(L"apps"), nullptr);
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(temp.folder.Path()));
    // An absolute folder that does not exist, and two relative ones that would resolve against the
    // current directory, which is set just below.
    for (const CUnicodeString& dir : {temp.folder.Path(L"missing\\"), CUnicodeString(L"apps\\"),
                                      CUnicodeString(L".\\")})
    {
        // Both values are written again on each pass, so each pass starts with Dir and permission
        // 1 set.
        SetRun(L"Dir", dir);
        SetRun(L"1", L"yes");
        RunPostInstallApps(app);
    }
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(g_started.empty());
    // The log may not exist at all. If it does, it must hold no "Run?=" line.
    EXPECT_FALSE(temp.LogExists() && temp.ReadLog().find("Run?=") != std::string::npos);
}
}  // namespace
