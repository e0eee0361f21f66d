// setup's command line: each token chosen by its first letter, values split off, and an
// unusable token making the record invalid.
#include "MsiCommandLine.h"
#include "setuptestkit.h"

namespace
{
// Each case gives the tail after the program path and the record it must parse into. An empty
// logPath stands for "no path given" and is checked against useDefaultLogPath below.
struct SCommandLineCase
{
    // Placed after a quoted program path that contains a space, so parsing must treat the quoted
    // first token as one token and skip it before these arguments.
    const wchar_t* arguments;  // after the program path
    bool valid;
    const wchar_t* action;
    const wchar_t* uiLevel;
    const wchar_t* properties;
    // Taken from the digits after Z: "/Z64" gives 64, while "/Zabc" leaves 0 and the record stays
    // valid.
    int platform;
    // Read after L with no separator, "=" or ":", and with or without a leading slash; "/L", "/Lx"
    // and "/lo" make the record invalid with the language left at 0.
    int language;
    bool logOn;
    const wchar_t* logPath;
};

class CommandLineTest : public ::testing::TestWithParam<SCommandLineCase>
{
protected:
    CThrowingScope throwing;
};

TEST_P(CommandLineTest, ParsesIntoTheRecord)
{
    // The parameter comes from kCases through the instantiation below, one test instance per
    // entry.
    const SCommandLineCase& c = GetParam();
    CMsiCommandLine record(CUnicodeString(L"\"C:\\setup dir\\setup.exe\" ") + c.arguments);
    EXPECT_EQ(c.valid, record.valid);
    EXPECT_STREQ(c.action, record.GetAction());
    EXPECT_STREQ(c.uiLevel, record.GetUILevel());
    EXPECT_STREQ(c.properties, record.GetProperties());
    EXPECT_EQ(c.platform, record.platform);
    EXPECT_EQ(c.language, record.language);
    EXPECT_EQ(c.logOn, record.logOn);
    EXPECT_STREQ(c.logPath, record.GetLogPath());
    // The default log path is expected exactly when the case names no path. For example, "/log"
    // gives logOn true with an empty path, so the default is used; "/log=msi.log" is refused and
    // also leaves the path empty.
    EXPECT_EQ(*c.logPath == 0, record.useDefaultLogPath);
}

// Traced from the entries: "/i /x" ends valid with X, while "/x /i" keeps X but is invalid.
// "/MODE=repair" maps to F, but "/MODE:repair" is invalid. A tail after /v keeps its leading
// space. A quoted "/qb" and an unknown "/k" are refused.
const SCommandLineCase kCases[] = {
    {L"", true, L"I", L"", L"", 0, 0, false, L""},
    {L"/qb", true, L"I", L"QB", L"", 0, 0, false, L""},
    {L"-QB!", true, L"I", L"QB!", L"", 0, 0, false, L""},
    {L"/qn+", true, L"I", L"QN+", L"", 0, 0, false, L""},
    {L"/x /i", false, L"X", L"", L"", 0, 0, false, L""},
    {L"/i /x", true, L"X", L"", L"", 0, 0, false, L""},
    {L"/fomus", true, L"FOMUS", L"", L"", 0, 0, false, L""},
    {L"/MODE=repair", true, L"F", L"", L"", 0, 0, false, L""},
    {L"/MODE:repair", false, L"I", L"", L"", 0, 0, false, L""},
    {L"/m=Uninstall", true, L"X", L"", L"", 0, 0, false, L""},
    {L"/L1033", true, L"I", L"", L"", 0, 1033, false, L""},
    {L"/L=1033", true, L"I", L"", L"", 0, 1033, false, L""},
    {L"L:1049", true, L"I", L"", L"", 0, 1049, false, L""},
    {L"/log", true, L"I", L"", L"", 0, 0, true, L""},
    {L"/log=C:\\logs\\msi.log", true, L"I", L"", L"", 0, 0, true, L"C:\\logs\\msi.log"},
    // A log path the user gave is used (a UNC path too, after ":" as after "="), or the
    // option is refused: a path that names no full path is never set aside for the default.
    {L"/log=\\\\server\\share\\msi.log", true, L"I", L"", L"", 0, 0, true, L"\\\\server\\share\\msi.log"},
    {L"/log:C:\\logs\\msi.log", true, L"I", L"", L"", 0, 0, true, L"C:\\logs\\msi.log"},
    {L"/LOG:\\\\server\\share\\msi.log", true, L"I", L"", L"", 0, 0, true, L"\\\\server\\share\\msi.log"},
    {L"/log=msi.log", false, L"I", L"", L"", 0, 0, true, L""},
    {L"/log:logs\\msi.log", false, L"I", L"", L"", 0, 0, true, L""},
    {L"/log=D:msi.log", false, L"I", L"", L"", 0, 0, true, L""},
    {L"/log=\\logs\\msi.log", false, L"I", L"", L"", 0, 0, true, L""},
    {L"/log=\"\"", false, L"I", L"", L"", 0, 0, true, L""},
    {L"/LOG=\"C:\\My Logs\\msi.log\"", true, L"I", L"", L"", 0, 0, true, L"C:\\My Logs\\msi.log"},
    {L"/L", false, L"I", L"", L"", 0, 0, false, L""},
    {L"/Lx", false, L"I", L"", L"", 0, 0, false, L""},
    {L"/lo", false, L"I", L"", L"", 0, 0, false, L""},
    {L"/q", true, L"I", L"Q", L"", 0, 0, false, L""},
    {L"/v A=1 B=2", true, L"I", L"", L" A=1 B=2", 0, 0, false, L""},
    {L"/vA=1", true, L"I", L"", L"A=1", 0, 0, false, L""},
    {L"/v", false, L"I", L"", L"", 0, 0, false, L""},
    {L"/qn /v P=\"a b\"", true, L"I", L"QN", L" P=\"a b\"", 0, 0, false, L""},
    // The properties split again into the same arguments: doubled quotes, empty values and
    // a literal "@" survive.
    {L"/v NOTE=\"say \"\"hi\"\" now\" E=\"\" N=n", true, L"I", L"", L" NOTE=\"say \"\"hi\"\" now\" E=\"\" N=n", 0, 0,
     false, L""},
    {L"/v \"A=x\"\"y\" @@at", true, L"I", L"", L" A=\"x\"\"y\" @@at", 0, 0, false, L""},
    {L"/Z64", true, L"I", L"", L"", 64, 0, false, L""},
    {L"/Zabc", true, L"I", L"", L"", 0, 0, false, L""},
    {L"/NoLoop -noloop /n", true, L"I", L"", L"", 0, 0, false, L""},
    {L"install", true, L"INSTALL", L"", L"", 0, 0, false, L""},
    {L"/", false, L"I", L"", L"", 0, 0, false, L""},
    {L"\"/qb\"", false, L"I", L"", L"", 0, 0, false, L""},
    {L"/k", false, L"I", L"", L"", 0, 0, false, L""},
};
// Every kCases entry becomes its own instance of ParsesIntoTheRecord, named under the prefix
// Tokens.
INSTANTIATE_TEST_SUITE_P(Tokens, CommandLineTest, ::testing::ValuesIn(kCases));

// Help is set by "/?", "/help" and "-h", and noLoop by "/NoLoop" or "/n". Both stay false for
// other lines, so one flag does not imply the other.
TEST(CommandLineFlags, HelpAndNoLoop)
{
    CThrowingScope throwing;
    EXPECT_TRUE(CMsiCommandLine(L"setup.exe /?").help);
    EXPECT_TRUE(CMsiCommandLine(L"setup.exe /help").help);
    EXPECT_TRUE(CMsiCommandLine(L"setup.exe -h").help);
    EXPECT_FALSE(CMsiCommandLine(L"setup.exe /qb").help);
    EXPECT_TRUE(CMsiCommandLine(L"setup.exe /NoLoop").noLoop);
    EXPECT_TRUE(CMsiCommandLine(L"setup.exe /n").noLoop);
    EXPECT_FALSE(CMsiCommandLine(L"setup.exe").noLoop);
}
}  // namespace

// Only setup's NoLoop option or a property named CONTINUE_AFTER_REBOOT continues the log of
// the run before; the words inside values do not.
TEST(CommandLineFlags, ContinuationRunsAreNamedByOptionOrPropertyNotByValues)
{
    CThrowingScope throwing;
    const struct
    {
        const wchar_t* tail;
        bool continuation;
    } cases[] = {
        {L"", false},
        {L"/NoLoop L:1049 /qb", true},
        {L"-noloop", true},
        {L"/qn /v continue_after_reboot=1", true},
        {L"/qn /v \"CONTINUE_AFTER_REBOOT=1\"", true},
        {L"/qn /v URL=http://localhost/NoLoop/", false},
        {L"/qn /v NOTE=\"after CONTINUE_AFTER_REBOOT=1\"", false},
        {L"/qn /v TARGETDIR=C:\\noloop", false},
        {L"/NoLoop @C:\\missing\\response.txt", true},
        {L"/qb @C:\\missing\\response.txt", false},
    };
    // The tail is passed alone, with no program path in front. The failure message prints it as
    // UTF-8 so the failing case can be read. The last two cases show that a response file that
    // cannot be found after "@" neither causes nor prevents a continuation.
    for (const auto& c : cases)
        EXPECT_EQ(c.continuation, IsContinuationRun(c.tail)) << CUnicodeString(c.tail).ToNarrow(CP_UTF8).GetString();
}
