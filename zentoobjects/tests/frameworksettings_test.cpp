// The framework services beneath objects and messages: settings, the title, the debug trace.
#include "applicationtitle.h"
#include "debugoutput.h"
#include "debugtrace.h"
#include "frameworkseams.h"
#include "frameworksettings.h"
#include "messagehandler.h"
#include "objects_testkit.h"
#include <gtest/gtest.h>

// The scratch hive stands in for the machine settings key for the test's lifetime, so
// GetMachineSetting sees only what the test writes there; before any write the lookup comes back
// empty.
TEST(FrameworkSettings, MachineSettingsAreStringValuesElseEmpty)
{
    CScratchMachineHive hive;
    EXPECT_TRUE(GetMachineSetting(L"Temp").IsEmpty()) << "no key yet";
    hive.SetString(ZO_SETTINGS_KEY, L"Temp", L"C:\\scratch");
    EXPECT_EQ(L"C:\\scratch", ToStd(GetMachineSetting(L"Temp")));
    EXPECT_EQ(L"C:\\scratch", ToStd(GetMachineSetting(L"temp"))) << "value names ignore case";
    EXPECT_TRUE(GetMachineSetting(L"Missing").IsEmpty());

    // Raw registry calls store what SetString cannot: a DWORD value and a REG_SZ whose three
    // characters carry no terminating zero.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZO_SETTINGS_KEY, 0, KEY_SET_VALUE, &key));
    DWORD number = 1;
    RegSetValueExW(key, L"WriteMessageLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    const wchar_t unterminated[] = {L'y', L'e', L's'};
    RegSetValueExW(key, L"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), sizeof(unterminated));
    RegCloseKey(key);
    EXPECT_TRUE(GetMachineSetting(L"WriteMessageLog").IsEmpty()) << "a number is not a string";
    // Only string values are returned; the unterminated value still reads as exactly its three
    // characters.
    EXPECT_EQ(L"yes", ToStd(GetMachineSetting(L"Unterminated")));
}

TEST(FrameworkSettings, TitleFallsBackToZentoObjects)
{
    // Before any title is set, and again after an empty or a null title, the fallback text is
    // returned.
    EXPECT_EQ(L"Zento Objects", ToStd(GetApplicationTitle()));
    SetApplicationTitle(L"Setup");
    EXPECT_EQ(L"Setup", ToStd(GetApplicationTitle()));
    SetApplicationTitle(L"");
    EXPECT_EQ(L"Zento Objects", ToStd(GetApplicationTitle()));
    SetApplicationTitle(nullptr);
    EXPECT_EQ(L"Zento Objects", ToStd(GetApplicationTitle()));
}

TEST(DebugTrace, LongTextsArriveWholeUnlessTheTraceIsSwitchedOff)
{
    std::wstring longText(2000, L'x');
    {
        CDebugOutputCapture capture;
        // The text is formatted from three arguments, and the capture must hold all 2000
        // characters plus the newline.
        TraceFormat(L"%s|%d|%s\n", L"start", 42, longText.c_str());
        EXPECT_EQ("start|42|" + std::string(2000, 'x') + "\n", capture.Text());
    }
    // The debug flags are process-wide, so the saved value is restored at the end for the tests
    // that follow.
    DWORD saved = GetDebugFlags();
    SetDebugFlags(saved | DEBUG_FLAG_NO_DEBUG_TRACE);
    {
        CDebugOutputCapture capture;
        TraceFormat(L"%s\n", L"suppressed");
        // A console handler given an invalid handle writes through the trace, so the same flag
        // silences it too.
        CConsoleMessageHandler unknownOutput(INVALID_HANDLE_VALUE);
        unknownOutput.ShowMessage(nullptr, L"suppressed too", L"", MB_OK);
        EXPECT_EQ("", capture.Text());
    }
    SetDebugFlags(saved);
}

TEST(DebugTrace, ConsoleHandlerWithoutAnOutputWritesToTheTrace)
{
    CDebugOutputCapture capture;
    CConsoleMessageHandler unknownOutput(INVALID_HANDLE_VALUE);
    unknownOutput.ShowMessage(nullptr, L"a\nb", L"caption", MB_OK);
    // The newline inside the message and the one appended after it both arrive as "\r\n"; the
    // caption is not written.
    EXPECT_EQ("a\r\nb\r\n", capture.Text());
}
