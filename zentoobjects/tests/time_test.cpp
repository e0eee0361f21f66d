// CTime: the value rules and formatting in local time. The oracle for formatted texts is
// the system's own conversion (FileTimeToLocalFileTime, FileTimeToSystemTime) printed
// field by field, or the runtime's wcsftime given a buffer that is surely large enough.
#include "timezo.h"
#include "filetestutils.h"
#include <gtest/gtest.h>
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

SYSTEMTIME LocalFields(const CTime& time)
{
    FILETIME universal = time.ToFileTime();
    FILETIME local;
    FileTimeToLocalFileTime(&universal, &local);
    SYSTEMTIME fields;
    FileTimeToSystemTime(&local, &fields);
    return fields;
}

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
        SYSTEMTIME local = LocalFields(time);
        wchar_t expected[64];
        _snwprintf(expected, 63, L"%02u-%02u-%04u, %02u:%02u:%02u", local.wDay, local.wMonth, local.wYear,
                   local.wHour, local.wMinute, local.wSecond);
        expected[63] = 0;
        CUnicodeString text = time.Format(L"%d-%m-%Y, %H:%M:%S");
        EXPECT_EQ(Narrow(expected), Narrow(text));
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
