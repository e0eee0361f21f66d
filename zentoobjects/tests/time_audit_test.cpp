// CTime formatting as applications use it: zone names of each date (%Z is that of the
// date's own daylight saving or standard time), and patterns with text of their own that
// the code page of the runtime's locale cannot hold.
#include "timezo.h"
#include "errorcapture.h"
#include "filetestutils.h"
#include <gtest/gtest.h>
#include <clocale>
#include <ctime>
#include <string>

namespace
{
CTime UniversalTime(WORD year, WORD month, WORD day, WORD hour)
{
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    FILETIME fileTime;
    SystemTimeToFileTime(&time, &fileTime);
    return CTime(fileTime);
}

// Whether the zone keeps daylight saving at that moment: the system's local time of it
// lies further from UTC than the standard bias.
bool IsDaylightSaving(const CTime& time)
{
    FILETIME fileTime = time.ToFileTime();
    SYSTEMTIME universal;
    SYSTEMTIME local;
    FileTimeToSystemTime(&fileTime, &universal);
    SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
    FILETIME localFileTime;
    SystemTimeToFileTime(&local, &localFileTime);
    LONGLONG offsetMinutes = (CTime(localFileTime).GetValue() - time.GetValue()) / 600000000LL;
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    return offsetMinutes != -(zone.Bias + zone.StandardBias);
}

std::string Narrow(const CUnicodeString& text)
{
    return std::string(text.ToNarrow(CP_UTF8).GetString());
}

// Sets a runtime locale for the life of the object and puts the previous one back.
class CRuntimeLocale
{
public:
    explicit CRuntimeLocale(const char* name) : m_previous(setlocale(LC_ALL, nullptr))
    {
        m_set = setlocale(LC_ALL, name) != nullptr;
    }
    ~CRuntimeLocale() { setlocale(LC_ALL, m_previous.c_str()); }
    bool IsSet() const { return m_set; }

private:
    std::string m_previous;
    bool m_set;
};
}  // namespace

TEST(TimeFormatAudit, TheZoneNameIsThatOfTheDatesOwnSaving)
{
    // The oracle: the runtime's own two zone names, chosen by the system's rule for the date.
    _tzset();
    const CTime dates[] = {UniversalTime(2026, 1, 15, 12), UniversalTime(2026, 7, 15, 12)};
    for (const CTime& date : dates)
    {
        std::string expected = _tzname[IsDaylightSaving(date) ? 1 : 0];
        EXPECT_EQ(expected, Narrow(date.Format(L"%Z"))) << "at " << date.GetValue();
    }
}

TEST(TimeFormatAudit, TextOfThePatternOutsideTheLocalesCodePage)
{
    CErrorCapture capture(false);
    CRuntimeLocale japanese("Japanese_Japan.932");
    if (!japanese.IsSet())
        GTEST_SKIP() << "no Japanese runtime locale";
    const CTime date = UniversalTime(2026, 3, 14, 12);
    SYSTEMTIME local;
    {
        FILETIME fileTime = date.ToFileTime();
        SYSTEMTIME universal;
        FileTimeToSystemTime(&fileTime, &universal);
        SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
    }
    char expected[64];
    snprintf(expected, sizeof(expected), "%04u\xE5\xB9\xB4%02u\xE6\x9C\x88 \xE2\x80\x94 %02u", local.wYear, local.wMonth,
             local.wDay);
    // The year and month signs of the locale's own forms, and a dash that code page 932 lacks.
    EXPECT_EQ(std::string(expected), Narrow(date.Format(L"%Y\x5E74%m\x6708 \x2014 %d")));
    // A year the runtime cannot show takes the locale's long date form as text of the pattern.
    SYSTEMTIME early = {1700, 3, 0, 14, 12, 0, 0, 0};
    CUnicodeString text = FormatBrokenDownTime(early, L"%#x");
    EXPECT_NE(std::wstring::npos, std::wstring(text.GetString()).find(L"1700")) << Narrow(text);
    EXPECT_TRUE(capture.Shown().empty());
}

TEST(TimeFormatAudit, AConversionTheRuntimeDoesNotKnowIsAnInternalError)
{
    ExpectInternalError([] { CTime(0).Format(L"text %Q text"); }, L"time.cpp");
    ExpectInternalError([] { CTime(0).Format(L"text %"); }, L"time.cpp");
}
