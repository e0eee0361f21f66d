// CTime: the value rules and formatting in local time. The oracle for formatted texts is
// the system's own conversion (FileTimeToLocalFileTime, FileTimeToSystemTime) printed
// field by field, or the runtime's wcsftime given a buffer that is surely large enough.
#include "timezo.h"
#include "errorcapture.h"
#include "filetestutils.h"
#include <gtest/gtest.h>
#include <clocale>
#include <ctime>
#include <string>

namespace
{
// 2026-03-07 04:05:06 UTC as a file time.
CTime MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    FILETIME fileTime;
    SystemTimeToFileTime(&time, &fileTime);
    return CTime(fileTime);
}

// The local time in the zone's rules for that date (its own daylight saving).
SYSTEMTIME LocalFields(const CTime& time)
{
    FILETIME universalTime = time.ToFileTime();
    SYSTEMTIME universal;
    FileTimeToSystemTime(&universalTime, &universal);
    SYSTEMTIME fields;
    SystemTimeToTzSpecificLocalTime(nullptr, &universal, &fields);
    return fields;
}

std::string BannerText(const SYSTEMTIME& local)
{
    wchar_t text[64];
    _snwprintf(text, 63, L"%02u-%02u-%04u, %02u:%02u:%02u", local.wDay, local.wMonth, local.wYear, local.wHour,
               local.wMinute, local.wSecond);
    text[63] = 0;
    return Narrow(text);
}

FILETIME FileTimeOf(INT64 value)
{
    FILETIME fileTime = {static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
    return fileTime;
}

const INT64 kLastFileTime = 0x7FFFFFFFFFFFFFFFLL;  // 30828-09-14 02:48:05.4775807 UTC

std::wstring RuntimeFormat(const SYSTEMTIME& fields, const wchar_t* pattern)
{
    struct tm broken = {};
    broken.tm_year = fields.wYear - 1900;
    broken.tm_mon = fields.wMonth - 1;
    broken.tm_mday = fields.wDay;
    broken.tm_hour = fields.wHour;
    broken.tm_min = fields.wMinute;
    broken.tm_sec = fields.wSecond;
    broken.tm_wday = fields.wDayOfWeek;
    broken.tm_isdst = -1;
    static wchar_t buffer[1 << 16];
    size_t count = wcsftime(buffer, sizeof(buffer) / sizeof(buffer[0]), pattern, &broken);
    return std::wstring(buffer, count);
}
}  // namespace

TEST(Time, ValueRules)
{
    EXPECT_EQ(0, CTime().GetValue());
    EXPECT_EQ(0, CTime(0).GetValue());
    EXPECT_EQ(123456789012345LL, CTime(123456789012345LL).GetValue());
    EXPECT_LT(CTime(1), CTime(2));
    EXPECT_EQ(CTime(5), CTime(5));

    FILETIME high = {0x89ABCDEF, 0x01234567};
    CTime fromFileTime(high);
    EXPECT_EQ(0x0123456789ABCDEFLL, fromFileTime.GetValue());
    FILETIME back = fromFileTime.ToFileTime();
    EXPECT_EQ(high.dwLowDateTime, back.dwLowDateTime);
    EXPECT_EQ(high.dwHighDateTime, back.dwHighDateTime);
}

TEST(Time, NegativeValuesAreInternalErrors)
{
    ExpectInternalError([] { CTime time(-1); }, L"time.cpp");
    FILETIME beyond = {0, 0x80000000};
    ExpectInternalError([&] { CTime time(beyond); }, L"time.cpp");
}

TEST(Time, NowIsTheSystemTime)
{
    FILETIME before;
    GetSystemTimeAsFileTime(&before);
    CTime now = CTime::Now();
    FILETIME after;
    GetSystemTimeAsFileTime(&after);
    EXPECT_LE(CTime(before), now);
    EXPECT_LE(now, CTime(after));
}

TEST(TimeFormat, SetupLogBannerPattern)
{
    const CTime samples[] = {MakeTime(2026, 3, 7, 4, 5, 6), MakeTime(1999, 12, 31, 23, 59, 59),
                             MakeTime(2024, 2, 29, 12, 0, 0)};
    for (const CTime& time : samples)
    {
        CUnicodeString text = time.Format(L"%d-%m-%Y, %H:%M:%S");
        EXPECT_EQ(BannerText(LocalFields(time)), Narrow(text));
        EXPECT_EQ(20, text.GetLength());
    }
}

TEST(TimeFormat, LongResultsGrowTheRoomUntilComplete)
{
    CTime time = MakeTime(2026, 12, 14, 17, 50, 1);
    SYSTEMTIME local = LocalFields(time);
    std::wstring twenty;
    for (int i = 0; i < 20; ++i)
        twenty += L"%c";
    std::wstring longPattern = L"%A %B %d %Y -- a pattern that is longer than thirty-six characters %c";
    std::wstring hundreds;
    for (int i = 0; i < 300; ++i)
        hundreds += L"%c|";
    for (const std::wstring& pattern : {twenty, longPattern, hundreds})
    {
        std::wstring expected = RuntimeFormat(local, pattern.c_str());
        ASSERT_GT(expected.size(), 48u);
        CUnicodeString text = time.Format(pattern.c_str());
        EXPECT_EQ(static_cast<int>(expected.size()), text.GetLength());
        EXPECT_EQ(Narrow(expected.c_str()), Narrow(text));
    }
}

TEST(TimeFormat, ExactFitsAroundTheFirstRoom)
{
    // Results of 47, 48 and 49 characters: the last two fill the first buffer of 49 units.
    CTime time = MakeTime(2026, 1, 2, 3, 4, 5);
    for (int length = 47; length <= 49; ++length)
    {
        std::wstring pattern(static_cast<size_t>(length) - 2, L'x');
        pattern += L"%d";
        CUnicodeString text = time.Format(pattern.c_str());
        EXPECT_EQ(length, text.GetLength());
        EXPECT_EQ(Narrow(RuntimeFormat(LocalFields(time), pattern.c_str()).c_str()), Narrow(text));
    }
}

TEST(TimeFormat, DayOfYearIsTheRealOne)
{
    SYSTEMTIME december = {2026, 12, 1, 14, 12, 0, 0, 0};
    FILETIME fileTime;
    SystemTimeToFileTime(&december, &fileTime);
    EXPECT_EQ("348", Narrow(FormatSystemTime(fileTime, L"%j")));
    SYSTEMTIME leap = {2024, 3, 5, 1, 12, 0, 0, 0};
    SystemTimeToFileTime(&leap, &fileTime);
    EXPECT_EQ("061", Narrow(FormatSystemTime(fileTime, L"%j")));
}

TEST(TimeFormat, EmptyAndMissingPatterns)
{
    EXPECT_TRUE(CTime(0).Format(L"").IsEmpty());
    EXPECT_TRUE(CTime::Now().Format(L"").IsEmpty());
    ExpectInternalError([] { CTime::Now().Format(nullptr); }, L"time.cpp");
}

TEST(TimeFormat, EachDateTakesTheDaylightSavingOfItsOwnDay)
{
    // Summer and winter, the hours around the European and American changes, a leap day.
    const CTime samples[] = {MakeTime(2026, 1, 15, 12, 0, 0),  MakeTime(2026, 7, 15, 12, 0, 0),
                             MakeTime(2026, 3, 29, 0, 59, 59), MakeTime(2026, 3, 29, 1, 0, 0),
                             MakeTime(2026, 10, 25, 0, 59, 59), MakeTime(2026, 10, 25, 1, 0, 0),
                             MakeTime(2026, 3, 8, 6, 59, 59),  MakeTime(2026, 3, 8, 7, 0, 0),
                             MakeTime(2026, 11, 1, 5, 59, 59), MakeTime(2026, 11, 1, 6, 0, 0),
                             MakeTime(2024, 2, 29, 23, 30, 0), MakeTime(2024, 6, 30, 22, 30, 0)};
    for (const CTime& time : samples)
        EXPECT_EQ(BannerText(LocalFields(time)), Narrow(time.Format(L"%d-%m-%Y, %H:%M:%S")))
            << "at " << time.GetValue();
}

TEST(TimeFormat, TheEndsOfTheRangeFormatInEveryZone)
{
    // The local time of the first and last file times lies outside the file-time range
    // in zones west and east of UTC; it is still shown, without an internal error.
    struct SZoneCase
    {
        LONG bias;  // minutes west of UTC in winter
        const char* first;
        const char* last;
    };
    const SZoneCase zones[] = {
        {0, "01-01-1601, 00:00:00", "14-09-30828, 02:48:05"},
        {-60, "01-01-1601, 01:00:00", "14-09-30828, 04:48:05"},   // Berlin: summer time in September
        {300, "31-12-1600, 19:00:00", "13-09-30828, 22:48:05"},   // New York: summer time in September
        {-540, "01-01-1601, 09:00:00", "14-09-30828, 11:48:05"},  // Tokyo
    };
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    CErrorCapture reportMode(false);
    std::string first = Narrow(CTime(0).Format(L"%d-%m-%Y, %H:%M:%S"));
    std::string last = Narrow(CTime(kLastFileTime).Format(L"%d-%m-%Y, %H:%M:%S"));
    EXPECT_TRUE(reportMode.Shown().empty());
    for (const SZoneCase& known : zones)
    {
        if (known.bias != zone.Bias)
            continue;
        EXPECT_EQ(known.first, first);
        EXPECT_EQ(known.last, last);
    }
    EXPECT_EQ(20u, first.size());
    EXPECT_EQ(21u, last.size());
}

TEST(TimeFormat, YearsBeyondTheRuntimesSpan)
{
    // The runtime's wcsftime shows years 1900 to 9999 only; file times run from 1601 to
    // 30828, and a local time may reach 1600.
    struct SYearCase
    {
        SYSTEMTIME time;
        const wchar_t* pattern;
        const char* expected;
    };
    const SYearCase cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, L"%d-%m-%Y, %H:%M:%S %a %j", "01-01-1601, 00:00:00 Mon 001"},
        {{1600, 12, 0, 31, 19, 0, 0, 0}, L"%d-%m-%Y %H:%M %A %j %y", "31-12-1600 19:00 Sunday 366 00"},
        {{1899, 12, 0, 31, 23, 59, 59, 0}, L"%Y|%#Y|%%Y|%y", "1899|1899|%Y|99"},
        {{9999, 12, 5, 31, 23, 59, 59, 0}, L"%Y %a %j", "9999 Fri 365"},
        {{10000, 1, 6, 1, 0, 0, 0, 0}, L"%d-%m-%Y %a %j", "01-01-10000 Sat 001"},
        {{30828, 9, 4, 14, 2, 48, 5, 477}, L"%Y-%m-%d %H:%M:%S %A %y %j", "30828-09-14 02:48:05 Thursday 28 258"},
    };
    CErrorCapture reportMode(false);
    for (const SYearCase& row : cases)
        EXPECT_EQ(row.expected, Narrow(FormatBrokenDownTime(row.time, row.pattern))) << row.expected;
    EXPECT_EQ("01-01-1601, 00:00:00", Narrow(FormatSystemTime(FileTimeOf(0), L"%d-%m-%Y, %H:%M:%S")));
    EXPECT_EQ("14-09-30828, 02:48:05", Narrow(FormatSystemTime(FileTimeOf(kLastFileTime), L"%d-%m-%Y, %H:%M:%S")));
    EXPECT_TRUE(reportMode.Shown().empty());
}

TEST(TimeFormat, DatesOfOtherYearsKeepTheirYearInTheLocaleForms)
{
    // %c and %x follow the locale; for a year the runtime cannot show they read as those
    // of the same day 400 years later or earlier, with the real year.
    struct SLocaleCase
    {
        SYSTEMTIME time;
        SYSTEMTIME sameDayInSpan;
    };
    const SLocaleCase cases[] = {
        {{1601, 1, 1, 1, 13, 5, 0, 0}, {2001, 1, 1, 1, 13, 5, 0, 0}},
        {{30828, 9, 4, 14, 2, 48, 5, 0}, {2028, 9, 4, 14, 2, 48, 5, 0}},
    };
    CErrorCapture reportMode(false);
    // The "C" locale shows two-digit years in %x, the user's locale (as the framework
    // sets it at start-up) four digits.
    for (const char* locale : {"C", ""})
    {
        setlocale(LC_ALL, locale);
        for (const SLocaleCase& row : cases)
        {
            for (const wchar_t* pattern : {L"%x", L"%c", L"[%#x] 100%% %Y"})
            {
                std::string expected = Narrow(RuntimeFormat(row.sameDayInSpan, pattern).c_str());
                std::string spanYear = std::to_string(row.sameDayInSpan.wYear);
                std::string year = std::to_string(row.time.wYear);
                for (size_t at = expected.find(spanYear); at != std::string::npos;
                     at = expected.find(spanYear, at + year.size()))
                    expected.replace(at, spanYear.size(), year);
                EXPECT_EQ(expected, Narrow(FormatBrokenDownTime(row.time, pattern)))
                    << "locale '" << locale << "' " << Narrow(pattern);
            }
        }
    }
    setlocale(LC_ALL, "C");
    EXPECT_TRUE(reportMode.Shown().empty());
}
