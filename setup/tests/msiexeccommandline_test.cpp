// The msiexec command line: its pieces and their order, the property text (blanks around
// "=", aliases, quoting, "=Yes", environment references, text outside the ANSI code page),
// the transform piece, where " LAUNCH_FROM_SETUP=1 " goes, and the log option.
#include "MsiexecCommandLine.h"
#include "setuptestkit.h"
#include <gmock/gmock.h>

using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace
{
const wchar_t kMsiexec[] = L"C:\\Windows\\system32\\msiexec.exe";
const wchar_t kPackage[] = L"C:\\Setup Files\\prod.msi";
const std::wstring kHead = L"\"C:\\Windows\\system32\\msiexec.exe\" /I \"C:\\Setup Files\\prod.msi\"";

struct SAliases
{
    CArray<CUnicodeString> keys;
    CArray<CUnicodeString> values;
};

// The line as the run finishes it: built, then " LAUNCH_FROM_SETUP=1 " put in.
std::wstring Line(const wchar_t* properties, const wchar_t* uiLevel = L"QN", bool useArgsWithoutValue = false,
                  const SAliases& aliases = SAliases(), const wchar_t* action = L"I",
                  const wchar_t* transform = L"", const wchar_t* msiexec = kMsiexec,
                  const wchar_t* package = kPackage)
{
    CMsiexecCommandLine line = BuildMsiCommandLine(msiexec, action, package, transform, properties, uiLevel,
                                                   aliases.keys, aliases.values, useArgsWithoutValue);
    line.InsertLaunchFromSetup();
    return line.GetCommandLine().GetString();
}

TEST(MsiexecCommandLine, PiecesComeInOrderWithTheExactBlanks)
{
    EXPECT_EQ(kHead + L" LAUNCH_FROM_SETUP=1  /QN", Line(L""));
    // Full interface: the empty user-interface piece leaves one more blank.
    EXPECT_EQ(kHead + L" LAUNCH_FROM_SETUP=1  ", Line(L"", L""));
    EXPECT_EQ(kHead + L" LAUNCH_FROM_SETUP=1  /QN A=1", Line(L"A=1"));
    // A quoted package or option slash is kept as given.
    EXPECT_EQ(L"\"m.exe\" /X \"p.msi\" LAUNCH_FROM_SETUP=1  /qb",
              Line(L"", L"/qb", false, SAliases(), L"/X", L"", L"m.exe", L"\"p.msi\""));
}

TEST(MsiexecCommandLine, PropertiesAreComposedArgumentByArgument)
{
    SAliases aliases;
    aliases.keys.Add(L"INSTALLDIR");
    aliases.values.Add(L"TARGETDIR");
    SetEnvironmentVariableW(L"SETUP_TEST_FOLDER", L"C:\\EnvFolder");
    struct
    {
        const wchar_t* properties;
        bool useArgsWithoutValue;
        const wchar_t* expected;
    } cases[] = {
        {L"A = 1 B= two", false, L" A=1 B=two"},
        {L"  A=1\t ", false, L" A=1"},
        {L"INSTALLDIR=C:\\X", false, L" TARGETDIR=C:\\X"},
        {L"installdir=C:\\X OTHER=1", false, L" TARGETDIR=C:\\X OTHER=1"},
        {L"ADDLOCAL", true, L" ADDLOCAL=Yes"},
        {L"ADDLOCAL /norestart", true, L" ADDLOCAL=Yes /norestart"},
        {L"ADDLOCAL", false, L" ADDLOCAL"},
        {L"P=\"a b\"", false, L" P=\"a b\""},
        {L"P=\"a\tb\"", false, L" P=\"a\tb\""},
        {L"PATH=\"C:\\Program Files\\X\" Q=1", false, L" PATH=\"C:\\Program Files\\X\" Q=1"},
        {L"DIR=%SETUP_TEST_FOLDER%\\sub", false, L" DIR=C:\\EnvFolder\\sub"},
        // msiexec's own quoting: quotes inside a value doubled, an empty value quoted (else
        // msiexec takes the next argument for it), an argument with blanks kept whole.
        {L"NOTE=\"say \"\"hi\"\" now\" Q=1", false, L" NOTE=\"say \"\"hi\"\" now\" Q=1"},
        {L"E=\"\" N=n", false, L" E=\"\" N=n"},
        {L"/l*v \"C:\\My Logs\\x.log\"", false, L" /l*v \"C:\\My Logs\\x.log\""},
        {L"NAME=\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d=\u6587", false,
         L" NAME=\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d=\u6587"},
    };
    for (const auto& c : cases)
    {
        std::wstring expected = kHead + L" LAUNCH_FROM_SETUP=1  /QN" + c.expected;
        EXPECT_EQ(expected, Line(c.properties, L"QN", c.useArgsWithoutValue, aliases)) << c.properties;
    }
    SetEnvironmentVariableW(L"SETUP_TEST_FOLDER", nullptr);
}

TEST(MsiexecCommandLine, TransformIsAPropertyExceptForAdvertising)
{
    EXPECT_EQ(kHead + L" LAUNCH_FROM_SETUP=1  /QN TRANSFORMS=\"C:\\m\\1049.mst\"",
              Line(L"", L"QN", false, SAliases(), L"I", L"C:\\m\\1049.mst"));
    EXPECT_EQ(L"\"C:\\Windows\\system32\\msiexec.exe\" /JM \"C:\\Setup Files\\prod.msi\" LAUNCH_FROM_SETUP=1  /QN /t "
              L"\"C:\\m\\1049.mst\" A=1",
              Line(L"A=1", L"QN", false, SAliases(), L"JM", L"C:\\m\\1049.mst"));
}

// The marker follows the package's closing quote, whatever ".ms" comes earlier in the line
// (inside msiexec's own path); a package without the extension .msi or .msp gets none.
TEST(MsiexecCommandLine, LaunchFromSetupFollowsAnMsiOrMspPackageOnly)
{
    struct
    {
        const wchar_t* msiexec;
        const wchar_t* action;
        const wchar_t* package;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\a.msx\\msiexec.exe", L"I", L"C:\\p\\prod.msi",
         L"\"C:\\a.msx\\msiexec.exe\" /I \"C:\\p\\prod.msi\" LAUNCH_FROM_SETUP=1  /QN"},
        {L"m.exe", L"P", L"C:\\p\\fix.msp", L"\"m.exe\" /P \"C:\\p\\fix.msp\" LAUNCH_FROM_SETUP=1  /QN"},
        {L"m.exe", L"I", L"C:\\p\\package", L"\"m.exe\" /I \"C:\\p\\package\" /QN"},
        {L"C:\\a.msx\\msiexec.exe", L"I", L"C:\\p\\package.pkg",
         L"\"C:\\a.msx\\msiexec.exe\" /I \"C:\\p\\package.pkg\" /QN"},
        // ".ms" in a folder of the package path only: no package extension, no marker.
        {L"m.exe", L"I", L"C:\\dist.msdn\\product", L"\"m.exe\" /I \"C:\\dist.msdn\\product\" /QN"},
        // The extension in any letter case.
        {L"m.exe", L"I", L"C:\\p\\PROD.MSI", L"\"m.exe\" /I \"C:\\p\\PROD.MSI\" LAUNCH_FROM_SETUP=1  /QN"},
        {L"m.exe", L"P", L"C:\\p\\Fix.Msp", L"\"m.exe\" /P \"C:\\p\\Fix.Msp\" LAUNCH_FROM_SETUP=1  /QN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Line(L"", L"QN", false, SAliases(), c.action, L"", c.msiexec, c.package)) << c.package;
}

TEST(MsiexecCommandLine, EmptyMsiexecOrPackagePathIsAnInternalError)
{
    CThrowingScope throwing;
    SAliases none;
    EXPECT_TRUE(CatchFrameworkError([&] {
                    BuildMsiCommandLine(L"", L"I", kPackage, L"", L"", L"", none.keys, none.values, false);
                }).internalError);
    EXPECT_TRUE(CatchFrameworkError([&] {
                    BuildMsiCommandLine(kMsiexec, L"I", L"", L"", L"", L"", none.keys, none.values, false);
                }).internalError);
}

TEST(MsiexecCommandLineText, QuotingSlashesBlanksAndLookup)
{
    EXPECT_STREQ(L"", QuoteArgument(L"").GetString());
    EXPECT_STREQ(L"\"a b\"", QuoteArgument(L"a b").GetString());
    EXPECT_STREQ(L"\"a\"", QuoteArgument(L"\"a\"").GetString());
    EXPECT_STREQ(L"\"\"\"", QuoteArgument(L"\"").GetString());
    EXPECT_STREQ(L"", AddOptionSlash(L"").GetString());
    EXPECT_STREQ(L"/qn", AddOptionSlash(L"/qn").GetString());
    EXPECT_STREQ(L"/QN", AddOptionSlash(L"QN").GetString());
    EXPECT_STREQ(L"A=1 B=two C=", RemoveBlanksAroundEquals(L"A  =  1 B= two C =").GetString());
    CArray<CUnicodeString> keys;
    keys.Add(L"A");
    keys.Add(L"AB");
    EXPECT_EQ(1, FindStringIndex(keys, L"AB"));
    EXPECT_EQ(-1, FindStringIndex(keys, L"ab"));
    EXPECT_EQ(-1, FindStringIndex(keys, L""));
}

class MsiLogOptionTest : public ::testing::Test
{
protected:
    MsiLogOptionTest() : line(kMsiexec, L"I", kPackage, L"", L"", L"QN", none.keys, none.values, false)
    {
        wchar_t saved[MAX_PATH] = {};
        hadTmp = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH) > 0;
        savedTmp = saved;
        SetEnvironmentVariableW(L"TMP", folder.Path());
    }
    ~MsiLogOptionTest() override { SetEnvironmentVariableW(L"TMP", hadTmp ? savedTmp.c_str() : nullptr); }

    CScratchFolder folder;
    SAliases none;
    CMsiexecCommandLine line;
    bool hadTmp;
    std::wstring savedTmp;
};

TEST_F(MsiLogOptionTest, WithoutAPathTheLogIsTheProductTitleInTheTemporaryFolder)
{
    CUnicodeString logFile;
    EXPECT_TRUE(AddMsiLogOption(line, kDefaultMsiLogLetters, L"Velmora Viewer", logFile));
    std::wstring expectedLog = GetRealCasePath(folder.Path(L"Velmora Viewer.log")).GetString();
    EXPECT_EQ(expectedLog, logFile.GetString());
    EXPECT_THAT(std::wstring(line.GetCommandLine()), EndsWith(L" /QN /Liwrmo!vepacu \"" + expectedLog + L"\""));
}

TEST_F(MsiLogOptionTest, AGivenPathIsUsedAsItIs)
{
    CUnicodeString logFile = L"D:\\logs\\x.log";
    EXPECT_TRUE(AddMsiLogOption(line, L"v", L"Title", logFile));
    EXPECT_THAT(std::wstring(line.GetCommandLine()), EndsWith(L" /Lv \"D:\\logs\\x.log\""));
    EXPECT_STREQ(L"D:\\logs\\x.log", logFile.GetString());
}

TEST_F(MsiLogOptionTest, NoOptionWhenTheLineHasOneOrNoLettersOrNoTemporaryFolder)
{
    for (const wchar_t* properties : {L"/l* C:\\x.log", L"/Lv C:\\x.log"})
    {
        CMsiexecCommandLine withLog(kMsiexec, L"I", kPackage, L"", properties, L"QN", none.keys, none.values, false);
        CUnicodeString before = withLog.GetCommandLine();
        CUnicodeString logFile;
        EXPECT_FALSE(AddMsiLogOption(withLog, kDefaultMsiLogLetters, L"Title", logFile)) << properties;
        EXPECT_STREQ(before.GetString(), withLog.GetCommandLine().GetString());
        EXPECT_TRUE(logFile.IsEmpty());
    }
    CUnicodeString logFile;
    EXPECT_FALSE(AddMsiLogOption(line, L"", L"Title", logFile));
    SetEnvironmentVariableW(L"TMP", folder.Path(L"missing"));
    EXPECT_FALSE(AddMsiLogOption(line, kDefaultMsiLogLetters, L"Title", logFile));
    EXPECT_TRUE(logFile.IsEmpty());
}
}  // namespace
