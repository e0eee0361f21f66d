// CTime: the file-time count, the current time and formatting through wcsftime.
#include "frameworkseams.h"
#include "timezo.h"
#include <cerrno>
#include <ctime>
#include <cwchar>

namespace
{
// Patterns shorter than this start with kShortPatternRoom characters of room.
const int kShortPatternLength = 36;
const int kShortPatternRoom = 48;
const int kLongPatternExtraRoom = 12;
// No pattern needs more; a runtime that keeps asking for room is not followed further.
const int kMaxRoom = 1 << 20;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days before the month (1 to 12) in the year, for %j, %U and %W.
int DayOfYear(const SYSTEMTIME& time)
{
    static const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int month = time.wMonth >= 1 && time.wMonth <= 12 ? time.wMonth : 1;
    int day = kDaysBeforeMonth[month - 1] + time.wDay - 1;
    if (month > 2 && IsLeapYear(time.wYear))
        ++day;
    return day;
}

struct tm ToBrokenDownTime(const SYSTEMTIME& time)
{
    struct tm fields = {};
    fields.tm_year = time.wYear - 1900;
    fields.tm_mon = time.wMonth - 1;
    fields.tm_mday = time.wDay;
    fields.tm_hour = time.wHour;
    fields.tm_min = time.wMinute;
    fields.tm_sec = time.wSecond;
    fields.tm_wday = time.wDayOfWeek;
    fields.tm_yday = DayOfYear(time);
    fields.tm_isdst = -1;
    return fields;
}

enum EFormatOutcome
{
    FORMAT_DONE,
    FORMAT_TOO_SMALL,
    FORMAT_FAILED
};

// One attempt into room + 1 units. Some runtimes report a buffer that is too small by
// ERANGE and 0, others (Wine's msvcrt) by a count that fills the whole buffer without
// a NUL; both mean "grow".
EFormatOutcome FormatInto(CUnicodeString& text, int room, const wchar_t* pattern, const struct tm& fields)
{
    wchar_t* buffer = text.GetBuffer(room);
    errno = 0;
    size_t count = wcsftime(buffer, static_cast<size_t>(room) + 1, pattern, &fields);
    if (count > static_cast<size_t>(room) || (count == 0 && errno == ERANGE))
        return FORMAT_TOO_SMALL;
    if (count == 0)
        return FORMAT_FAILED;
    buffer[count] = 0;
    text.ReleaseBuffer();
    return FORMAT_DONE;
}
}  // namespace

CTime::CTime(INT64 value) : m_value(0) { SetChecked(value); }

CTime::CTime(const FILETIME& fileTime) : m_value(0)
{
    SetChecked(static_cast<INT64>((static_cast<UINT64>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime));
}

void CTime::SetChecked(INT64 value)
{
    if (!ZO_CHECK(value >= 0))
        return;
    m_value = value;
}

CTime CTime::Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return CTime(now);
}

FILETIME CTime::ToFileTime() const
{
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(static_cast<UINT64>(m_value) & 0xFFFFFFFF);
    fileTime.dwHighDateTime = static_cast<DWORD>(static_cast<UINT64>(m_value) >> 32);
    return fileTime;
}

CUnicodeString CTime::Format(const wchar_t* pattern) const
{
    if (!ZO_CHECK(pattern != nullptr) || *pattern == 0)
        return CUnicodeString();
    FILETIME universal = ToFileTime();
    FILETIME local;
    if (!ZO_CHECK_LAST_ERROR(FileTimeToLocalFileTime(&universal, &local)))
        return CUnicodeString();
    return FormatSystemTime(local, pattern);
}

CUnicodeString FormatSystemTime(const FILETIME& fileTime, const wchar_t* pattern)
{
    if (!ZO_CHECK(pattern != nullptr) || *pattern == 0)
        return CUnicodeString();
    SYSTEMTIME time;
    if (!ZO_CHECK_LAST_ERROR(FileTimeToSystemTime(&fileTime, &time)))
        return CUnicodeString();
    struct tm fields = ToBrokenDownTime(time);
    int length = static_cast<int>(wcslen(pattern));
    int room = length < kShortPatternLength ? kShortPatternRoom : length + kLongPatternExtraRoom;
    CUnicodeString text;
    for (;;)
    {
        switch (FormatInto(text, room, pattern, fields))
        {
        case FORMAT_DONE:
            return text;
        case FORMAT_TOO_SMALL:
            if (ZO_CHECK(room <= kMaxRoom))
            {
                room += room / 4;
                continue;
            }
            return CUnicodeString();
        case FORMAT_FAILED:
            ZO_FAIL();
            return CUnicodeString();
        }
    }
}
