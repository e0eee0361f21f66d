// The setup log: its place, banner, encodings, reset and appending.
#include "messagehandler.h"
#include "registrysetting.h"
#include "registrytestkit.h"
#include "setuptestkit.h"
#include <gmock/gmock.h>
#include <regex>
#include <vector>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{
const std::string kBannerLine(49, '=');
const char kBannerPattern[] = "={49}\r\nLOGGING started at (\\d\\d)-(\\d\\d)-(\\d{4}), (\\d\\d):(\\d\\d):(\\d\\d)\r\n\r\n";

std::string Utf16(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii)
    {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class MsiLogTest : public ::testing::Test
{
protected:
    void SetEnableMsiLog(bool on) { ASSERT_TRUE(EnableMsiLog.Set(on)); }
    ~MsiLogTest() override { EnableMsiLog.Set(true); }

    CThrowingScope throwing;
    CScratchRoot user{HKEY_CURRENT_USER};  // EnableMsiLog lives under HKCU
    CScratchTempFolder temp;
};

TEST_F(MsiLogTest, LivesInTheTemporaryFilesFolder)
{
    EXPECT_EQ(0, ComparePaths(temp.LogPath(), GetSetupLogPath()));
}

TEST_F(MsiLogTest, ResetStartsTheFileWithTheBannerInLocalTime)
{
    SYSTEMTIME before;
    GetLocalTime(&before);
    ResetSetupLog(false);
    std::string log = temp.ReadLog();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(log, parts, std::regex(kBannerPattern))) << log;
    EXPECT_EQ(before.wDay, std::stoi(parts[1]));
    EXPECT_EQ(before.wMonth, std::stoi(parts[2]));
    EXPECT_EQ(before.wYear, std::stoi(parts[3]));
    EXPECT_EQ(before.wHour, std::stoi(parts[4]) % 24);
}

TEST_F(MsiLogTest, ResetDeletesTheOldLog)
{
    temp.folder.Write(kSetupLogName, "old run\r\n");
    ResetSetupLog(false);
    EXPECT_THAT(temp.ReadLog(), StartsWith(kBannerLine + "\r\nLOGGING"));
    EXPECT_EQ(std::string::npos, temp.ReadLog().find("old run"));
}

TEST_F(MsiLogTest, UnicodeResetWritesOneByteOrderMarkThenUtf16)
{
    ResetSetupLog(true);
    GetSetupLog() << "[Setup] : " << L"x" << "\r\n";
    std::string log = temp.ReadLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("\xFF\xFE", log.substr(0, 2));
    EXPECT_EQ(std::string::npos, log.find("\xFF\xFE", 2));
    EXPECT_EQ(Utf16(kBannerLine + "\r\nLOGGING started at "), log.substr(2, 2 * 70));
    EXPECT_THAT(log, ::testing::EndsWith(Utf16("\r\n\r\n[Setup] : x\r\n")));
}

TEST_F(MsiLogTest, WithoutEnableMsiLogTheFirstLineCreatesAnAnsiFileWithoutBanner)
{
    SetEnableMsiLog(false);
    temp.folder.Write(kSetupLogName, "old run\r\n");
    ResetSetupLog(true);
    EXPECT_FALSE(temp.LogExists());
    CMsiLog log(false);
    log << "[Setup] : first" << "\r\n";
    EXPECT_EQ("[Setup] : first\r\n", temp.ReadLog());
}

TEST_F(MsiLogTest, ExistingFileKeepsItsEncoding)
{
    struct
    {
        const char* start;
        std::string appended;
    } cases[] = {
        {"\xEF\xBB\xBFutf-8 log\r\n", Utf16("line\r\n")},  // any byte-order mark: UTF-16 from here
        {"\xFF\xFE", Utf16("line\r\n")},
        {"ansi log\r\n", "line\r\n"},
    };
    for (const auto& c : cases)
    {
        temp.folder.Write(kSetupLogName, c.start);
        CMsiLog log(false);
        log << "line" << "\r\n";
        EXPECT_EQ(c.start + c.appended, temp.ReadLog()) << c.start;
    }
}

TEST_F(MsiLogTest, NumbersAndWideTextAreWrittenAsAnsiPieces)
{
    temp.folder.Write(kSetupLogName, "");
    CMsiLog log(false);
    log << 4294967295u << " " << -2 << " " << CUnicodeString(L"w") << L"ide";
    EXPECT_EQ("4294967295 -2 wide", temp.ReadLog());
}

TEST_F(MsiLogTest, AUtf16LogTakesWidePiecesAsTheyAre)
{
    temp.folder.Write(kSetupLogName, "\xFF\xFE");
    CMsiLog log(false);
    log << L"NAME=\u041f\u0440\u0438" << CUnicodeString(L"\u0432\u0435\u0442") << " " << 7u;
    log.Write(CUnicodeString(L"\u00e9\u4e2d"));
    std::wstring expected = L"\xFEFFNAME=\u041f\u0440\u0438\u0432\u0435\u0442 7\u00e9\u4e2d";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2), temp.ReadLog());
}

// Takes what is shown, for the life of the object.
class CShownTexts : public CMessageHandler
{
public:
    CShownTexts() : m_switcher(this, true, true) {}
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, UINT) override
    {
        texts.push_back(text);
        return IDOK;
    }
    std::vector<std::wstring> texts;

private:
    CMessageHandlerSwitcher m_switcher;
};

// Another program holds the log for a while: the pieces meanwhile are lost without
// stopping their writer, the first failure is shown (once), and the pieces after are
// written again. Write itself raises the failure.
TEST_F(MsiLogTest, APieceTheLogCannotTakeIsLostAndTheFirstFailureIsShownOnce)
{
    temp.folder.Write(kSetupLogName, "");
    CShownTexts shown;
    CMsiLog log(false);
    log << "one ";
    HANDLE held = CreateFileW(temp.LogPath(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    log << "lost " << L"lost " << CUnicodeString(L"lost ") << 1u << -1;
    EXPECT_TRUE(CatchFrameworkError([&] { log.Write(CString("raised")); }).thrown);
    EXPECT_TRUE(CatchFrameworkError([&] { log.Write(CUnicodeString(L"raised")); }).thrown);
    CloseHandle(held);
    log << "two";
    EXPECT_EQ("one two", temp.ReadLog());
    ASSERT_EQ(1u, shown.texts.size());
    EXPECT_THAT(Narrow(shown.texts[0].c_str()), HasSubstr(Narrow(temp.LogPath())));
}

// Pieces that two writers append at once, each "<name><number>\r\n".
const int kPiecesAtOnce = 1000;

DWORD WINAPI AppendLogLines(void* name)
{
    CMsiLog log(false);
    for (int i = 0; i < kPiecesAtOnce; ++i)
        log << (static_cast<const char*>(name) + std::to_string(i) + "\r\n").c_str();
    return 0;
}

DWORD WINAPI ShowTexts(void* name)
{
    CFileMessageHandler handler(GetSetupLogPath());
    std::string narrowName = static_cast<const char*>(name);
    std::wstring wideName(narrowName.begin(), narrowName.end());
    for (int i = 0; i < kPiecesAtOnce; ++i)
        handler.ShowMessage(nullptr, (wideName + std::to_wstring(i)).c_str(), L"", MB_OK);
    return 0;
}

// Runs both writers at once on the log that holds start, and checks that it then holds
// start and every piece of both, each once and whole.
void ExpectEveryPieceOfTwoWritersAtOnce(CScratchTempFolder& temp, const std::string& start,
                                        LPTHREAD_START_ROUTINE first, const char* firstName,
                                        LPTHREAD_START_ROUTINE second, const char* secondName)
{
    temp.folder.Write(kSetupLogName, start);
    HANDLE threads[2] = {CreateThread(nullptr, 0, first, const_cast<char*>(firstName), 0, nullptr),
                         CreateThread(nullptr, 0, second, const_cast<char*>(secondName), 0, nullptr)};
    ASSERT_TRUE(threads[0] && threads[1]);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    std::string log = temp.ReadLog();
    size_t written = start.size();
    for (const char* name : {firstName, secondName})
    {
        for (int i = 0; i < kPiecesAtOnce; ++i)
        {
            std::string piece = name + std::to_string(i) + "\r\n";
            written += piece.size();
            EXPECT_THAT(log, HasSubstr(piece));
        }
    }
    EXPECT_EQ(written, log.size());
}

// Two setups append at the same moment (one that runs, one that stops at the installer
// mutex), each through a log object of its own; a silent setup's shown texts go to the same
// log through the file message handler. Every piece of both writers stays whole.
TEST_F(MsiLogTest, TwoWritersAtOnceLoseNoPiece)
{
    ExpectEveryPieceOfTwoWritersAtOnce(temp, "", AppendLogLines, "first ", AppendLogLines, "second ");
}

TEST_F(MsiLogTest, ShownTextsAndLinesAtOnceLoseNoPiece)
{
    ExpectEveryPieceOfTwoWritersAtOnce(temp, "ANSI log\r\n", ShowTexts, "shown ", AppendLogLines, "line ");
}

TEST_F(MsiLogTest, FileIsClosedBetweenWrites)
{
    temp.folder.Write(kSetupLogName, "");
    GetSetupLog() << "one";
    HANDLE exclusive = CreateFileW(temp.LogPath(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, exclusive);
    CloseHandle(exclusive);
}
}  // namespace
