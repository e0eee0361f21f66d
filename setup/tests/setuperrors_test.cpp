// Setup texts and errors: where a numbered text comes from, how it is logged, the exit
// code it leaves and what it shows; setup.ini's typed reads; the application object.
#include "ResourceTools.h"
#include "setuptestkit.h"
#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace
{
// Members are built in declaration order, so framework failures throw and the setup log sits in
// the emptied scratch folder before any test makes its application object; they are torn down in
// reverse.
class SetupErrorsTest : public ::testing::Test
{
protected:
    // Writes setup.ini into the shared scratch folder and keeps its path for CIniFile; the file
    // goes when the fixture's scratch folder is cleaned.
    void WriteIni(const std::string& content) { iniPath = temp.folder.Write(L"setup.ini", content); }

    CThrowingScope throwing;
    CScratchTempFolder temp;
    CFileMessageHandler handler{L""};
    CUnicodeString iniPath;
};

// Only %s takes the parameter and %% becomes one %; every other sequence, and a lone % at the end,
// passes unchanged. "%%s" gives a literal "%s", so the pair is taken before its s can form %s.
TEST(FillSetupTextParameter, ReplacesOnlyPercentSAndDoublePercent)
{
    struct
    {
        const wchar_t* pattern;
        const wchar_t* expected;
    } cases[] = {
        {L"%s %n %x", L"Product %n %x"},
        {L"%s and %s", L"Product and Product"},
        {L"100%% done", L"100% done"},
        {L"%d %1 %0 %ls %S", L"%d %1 %0 %ls %S"},
        {L"ends with %", L"ends with %"},
        {L"no parameter", L"no parameter"},
        {L"%%s", L"%s"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, FillSetupTextParameter(c.pattern, L"Product").GetString()) << c.pattern;
}

TEST_F(SetupErrorsTest, TextComesFromSetupIniWithLineBreaksElseFromTheStringTables)
{
    // The C++ "\\n" puts a backslash and n into the file; the text read back has a real line break
    // in its place.
    WriteIni("[Errors]\r\n28=first\\nsecond\r\n");
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    CIniFile ini(iniPath);
    app.iniFile = &ini;
    // Number 28 is found in the [Errors] section of setup.ini, while 25 has no entry there and
    // falls back to the program's string table.
    EXPECT_STREQ(L"first\nsecond", GetSetupErrorText(28).GetString());
    EXPECT_STREQ(L"Another installation is in progress. Wait until it has finished and start setup again.",
                 GetSetupErrorText(25).GetString());
    // Cleared before the end of the test: locals are destroyed in reverse order, so ini goes
    // before app, and app must not keep pointing at it.
    app.iniFile = nullptr;
    // The logged text keeps its raw line break, and each error line ends with an empty line.
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] ERROR: first\nsecond\r\n\r\n"));
}

TEST_F(SetupErrorsTest, EveryRaisedNumberHasATextOfItsOwn)
{
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    // These are the numbers the error functions raise; 5 is left out on purpose and tested below
    // as the number without a text.
    for (int number : {3, 4, 6, 7, 8, 10, 11, 13, 15, 16, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                       34, 35})
        EXPECT_FALSE(GetSetupErrorText(number).IsEmpty()) << number;
}

TEST_F(SetupErrorsTest, ANumberWithoutTextIsAnInternalErrorAfterItsLogLine)
{
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    // Number 5 has a text neither in setup.ini (none is set here) nor in the tables: the error
    // line is still logged, with empty text, and then an internal error is thrown.
    SCaught caught = CatchFrameworkError([] { GetSetupErrorText(5); });
    EXPECT_TRUE(caught.internalError);
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] ERROR: \r\n\r\n"));
}

TEST_F(SetupErrorsTest, SetupErrorStoresItsNumberAndThrowsItsText)
{
    WriteIni("[Errors]\r\n6=Package missing.\r\n");
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    CIniFile ini(iniPath);
    app.iniFile = &ini;
    // A true condition raises nothing and leaves exitCode at 0; only the failing call sets it to
    // the error's number.
    CheckSetupError(true, 6);
    EXPECT_EQ(0, app.exitCode);
    SCaught caught = CatchFrameworkError([] { CheckSetupError(false, 6); });
    app.iniFile = nullptr;
    EXPECT_TRUE(caught.setupError);
    EXPECT_EQ(L"Package missing.", caught.text);
    EXPECT_EQ(6, app.exitCode);
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] ERROR: Package missing.\r\n\r\n"));
}

// A text from setup.ini is never a printf format: only %s takes the parameter.
TEST_F(SetupErrorsTest, ParameterFillsOnlyPercentSOfAnIniText)
{
    WriteIni("[Errors]\r\n21=%s %n %x\r\n");
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    CIniFile ini(iniPath);
    app.iniFile = &ini;
    // Example: pattern "%s %n %x" with "Velmora Reader" gives "Velmora Reader %n %x"; both the
    // pattern and the result are logged.
    SCaught caught = CatchFrameworkError([] { CheckSetupErrorParam(L"Velmora Reader", false, 21); });
    app.iniFile = nullptr;
    EXPECT_TRUE(caught.setupError);
    EXPECT_EQ(L"Velmora Reader %n %x", caught.text);
    EXPECT_EQ(21, app.exitCode);
    // The pattern and the filled text, each on an error line.
    EXPECT_THAT(temp.ReadLog(),
                HasSubstr("[Setup] ERROR: %s %n %x\r\n\r\n[Setup] ERROR: Velmora Reader %n %x\r\n\r\n"));
}

TEST_F(SetupErrorsTest, CommandLineErrorShowsTheCommandLineAnEmptyLineAndTheText)
{
    WriteIni("[Errors]\r\n3=%s %n %x\r\n");
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    CIniFile ini(iniPath);
    app.iniFile = &ini;
    SCaught caught = CatchFrameworkError([] { CheckSetupErrorWithCommandLine(false, 3); });
    app.iniFile = nullptr;
    // The shown text is the process command line, two line breaks, then the error text; no
    // parameter is given, so %s stays as it is.
    EXPECT_EQ(std::wstring(GetCommandLineW()) + L"\n\n%s %n %x", caught.text);
    EXPECT_EQ(3, app.exitCode);
}

TEST_F(SetupErrorsTest, PrerequisiteErrorLogsThePrerequisiteAndFillsTheText)
{
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    // Raises error 24: the table text receives the path at its %s, while the log line holds only
    // the path.
    SCaught caught = CatchFrameworkError([] { ReportPrerequisiteError(L"C:\\pre\\vc.exe", false, false, L""); });
    EXPECT_EQ(L"The required component C:\\pre\\vc.exe could not be installed.", caught.text);
    EXPECT_EQ(24, app.exitCode);
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] ERROR: C:\\pre\\vc.exe\r\n\r\n"));
}

TEST_F(SetupErrorsTest, SecondApplicationObjectIsAnInternalError)
{
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    // The constructor of a second object throws, and the first object stays the one GetSetupApp
    // returns.
    SCaught caught = CatchFrameworkError([this] { CSetupApp second(GetModuleHandleW(nullptr), &handler); });
    EXPECT_TRUE(caught.internalError);
    EXPECT_EQ(&app, GetSetupApp());
}

TEST_F(SetupErrorsTest, ApplicationObjectLogsItsDrive)
{
    {
        CSetupApp app(GetModuleHandleW(nullptr), &handler);
        // driveType is GetDriveTypeW of the program directory's drive, stored as int.
        EXPECT_EQ(static_cast<int>(GetDriveTypeW(GetDrive(GetProgramDirectory()))), app.driveType);
        EXPECT_EQ(0, app.exitCode);
        EXPECT_TRUE(app.languageDialogEnabled);
    }
    // Destroying the object unregisters it, so no application object outlives its scope.
    EXPECT_EQ(nullptr, GetSetupApp());
    std::string log = temp.ReadLog();
    std::string drive = Narrow(GetDrive(GetProgramDirectory()));
    EXPECT_THAT(log, HasSubstr("[Setup] Drive: " + drive + "\\\r\n[Setup] DrivePath: " +
                               Narrow(GetPath(GetProgramDirectory())) + "\r\n[Setup] Drive Type: "));
}

TEST(DriveTypeText, NamesEveryWindowsDriveType)
{
    EXPECT_STREQ(L"DRIVE_UNKNOWN - Unknown", GetDriveTypeText(0));
    EXPECT_STREQ(L"DRIVE_FIXED - FixedThe drive has fixed media; for example, a hard disk drive or flash drive.",
                 GetDriveTypeText(3));
    EXPECT_STREQ(L"DRIVE_CDROM - The drive is a CD-ROM drive.", GetDriveTypeText(5));
    EXPECT_STREQ(L"DRIVE_RAMDISK - The drive is a RAM disk.", GetDriveTypeText(6));
    // Types 0 to 6 have texts; 7 and negative values give null.
    EXPECT_EQ(nullptr, GetDriveTypeText(7));
    EXPECT_EQ(nullptr, GetDriveTypeText(-1));
}

TEST_F(SetupErrorsTest, IniBoolAndWordReadTheirWordsElseTheDefault)
{
    // The values test words, case and spaces, and the WORD range: 65535 fits, while 65536, -1 and
    // "12abc" are out of range or not wholly numeric.
    WriteIni("[Startup]\r\nYes=yes\r\nOff= OFF \r\nOne=1\r\nJunk=maybe\r\n"
             "W1=65535\r\nW2=65536\r\nW3=-1\r\nW4=12abc\r\nW5= 42 \r\n");
    CIniFile ini(iniPath);
    EXPECT_TRUE(GetIniBool(ini, L"Startup", L"Yes", false));
    EXPECT_FALSE(GetIniBool(ini, L"Startup", L"Off", true));
    // Section and key names match whatever their case.
    EXPECT_TRUE(GetIniBool(ini, L"startup", L"ONE", false));
    // A word that is neither a yes nor a no word leaves the default in place.
    EXPECT_TRUE(GetIniBool(ini, L"Startup", L"Junk", true));
    EXPECT_FALSE(GetIniBool(ini, L"Startup", L"Junk", false));
    EXPECT_TRUE(GetIniBool(ini, L"Startup", L"Missing", true));
    EXPECT_FALSE(GetIniBool(ini, L"Missing", L"Missing", false));
    EXPECT_EQ(65535, GetIniWord(ini, L"Startup", L"W1"));
    // Out of range, negative and part-numeric values read as 0, and so does a missing key; the
    // spaces around 42 are ignored.
    EXPECT_EQ(0, GetIniWord(ini, L"Startup", L"W2"));
    EXPECT_EQ(0, GetIniWord(ini, L"Startup", L"W3"));
    EXPECT_EQ(0, GetIniWord(ini, L"Startup", L"W4"));
    EXPECT_EQ(42, GetIniWord(ini, L"Startup", L"W5"));
    EXPECT_EQ(0, GetIniWord(ini, L"Startup", L"Missing"));
}
}  // namespace

namespace
{
// setup's string tables are English only (the test program carries the same tables).
TEST(SetupStringTables, LoadInExactlyTheLanguageAskedFor)
{
    HMODULE program = GetModuleHandleW(nullptr);
    EXPECT_STREQ(L"The command line is not valid.", LoadTableString(program, 3, 1033).GetString());
    // Lookup does not fall back across languages: 1049 has no table, so it gives an empty text.
    EXPECT_STREQ(L"", LoadTableString(program, 3, 1049).GetString());
    EXPECT_STREQ(L"", LoadTableString(program, 5, 1033).GetString());
    EXPECT_STREQ(L"English", LoadTableString(program, 1033, 1033).GetString());
    EXPECT_EQ(1033, ChooseResourceLanguage(program, 1033));
    // UK English resolves to 1033, the table of the same primary language; Russian has no match
    // and gives 0.
    EXPECT_EQ(1033, ChooseResourceLanguage(program, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK)));
    EXPECT_EQ(0, ChooseResourceLanguage(program, 1049));
}
}  // namespace
