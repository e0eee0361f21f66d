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

const INT64 kUnitsPerSecond = 10000000;
const INT64 kUnitsPerDay = 86400 * kUnitsPerSecond;
// The local offset is taken this far inside the file-time range, where every zone's
// local time is still a file time.
const INT64 kRangeMargin = 2 * kUnitsPerDay;

INT64 ValueOf(const FILETIME& fileTime)
{
    return static_cast<INT64>((static_cast<UINT64>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime);
}

FILETIME FileTimeOf(INT64 value)
{
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(static_cast<UINT64>(value) & 0xFFFFFFFF);
    fileTime.dwHighDateTime = static_cast<DWORD>(static_cast<UINT64>(value) >> 32);
    return fileTime;
}

// The fields of a file time moved by an offset, which may take it a little outside the
// file-time range (a local time at either end of it), by the proleptic Gregorian
// calendar that Windows uses. Days and the rest are summed apart: the sum itself may
// not fit 64 bits.
SYSTEMTIME BreakDown(INT64 value, INT64 offset)
{
    INT64 days = value / kUnitsPerDay + offset / kUnitsPerDay;
    INT64 rest = value % kUnitsPerDay + offset % kUnitsPerDay;
    days += rest / kUnitsPerDay;
    rest %= kUnitsPerDay;
    if (rest < 0)
    {
        rest += kUnitsPerDay;
        --days;
    }
    SYSTEMTIME time = {};
    time.wDayOfWeek = static_cast<WORD>(((days + 1) % 7 + 7) % 7);  // 1601-01-01 was a Monday
    // Days since 0000-03-01, counted in eras of 400 years.
    INT64 z = days + 584694;
    INT64 era = (z >= 0 ? z : z - 146096) / 146097;
    INT64 dayOfEra = z - era * 146097;
    INT64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    INT64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    INT64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    INT64 month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    time.wYear = static_cast<WORD>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    INT64 seconds = rest / kUnitsPerSecond;
    time.wHour = static_cast<WORD>(seconds / 3600);
    time.wMinute = static_cast<WORD>(seconds / 60 % 60);
    time.wSecond = static_cast<WORD>(seconds % 60);
    time.wMilliseconds = static_cast<WORD>(rest % kUnitsPerSecond / 10000);
    return time;
}

// The local time of a file time in the zone's rules for that date (its own daylight
// saving, not today's). At the ends of the range the local time is no file time: the
// offset of a moment just inside the range then applies.
bool ToLocalTime(INT64 value, SYSTEMTIME& local)
{
    INT64 maximum = 0x7FFFFFFFFFFFFFFFLL;
    INT64 probe = value < kRangeMargin ? kRangeMargin : value > maximum - kRangeMargin ? maximum - kRangeMargin : value;
    probe -= probe % 10000;  // whole milliseconds, as a SYSTEMTIME holds them
    FILETIME probeTime = FileTimeOf(probe);
    SYSTEMTIME universal;
    SYSTEMTIME probeLocal;
    FILETIME probeLocalTime;
    if (!ZO_CHECK_LAST_ERROR(FileTimeToSystemTime(&probeTime, &universal)) ||
        !ZO_CHECK_LAST_ERROR(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &probeLocal)) ||
        !ZO_CHECK_LAST_ERROR(SystemTimeToFileTime(&probeLocal, &probeLocalTime)))
        return false;
    local = BreakDown(value, ValueOf(probeLocalTime) - probe);
    return true;
}

// The runtime formats years 1900 to 9999 only. Other years are moved by whole cycles of
// 400 years into that span, where weekdays and leap days fall alike; %Y is written out,
// and the year inside %c and %x is put back.
const int kCalendarCycle = 400;
const int kFirstRuntimeYear = 1900;
const int kLastRuntimeYear = 9999;

int RuntimeYearFor(int year)
{
    if (year >= kFirstRuntimeYear && year <= kLastRuntimeYear)
        return year;
    int cycles = (year - kFirstRuntimeYear) / kCalendarCycle;
    if (year < kFirstRuntimeYear)
        cycles -= (kFirstRuntimeYear - year) % kCalendarCycle != 0 ? 1 : 0;
    return year - cycles * kCalendarCycle;
}

void AppendLiteral(CUnicodeString& pattern, const wchar_t* text)
{
    for (; *text; ++text)
    {
        if (*text == L'%')
            pattern.AppendChar(L'%');
        pattern.AppendChar(*text);
    }
}

// One conversion formatted alone with the moved year, its four digits replaced by the
// real year. Empty when the runtime refuses it.
CUnicodeString FormatWithRealYear(const wchar_t* conversion, const struct tm& fields, int realYear)
{
    wchar_t buffer[256];
    size_t count = wcsftime(buffer, sizeof(buffer) / sizeof(buffer[0]), conversion, &fields);
    CUnicodeString text = CUnicodeString::FromBuffer(buffer, static_cast<int>(count < 256 ? count : 0));
    wchar_t moved[8];
    _snwprintf(moved, 8, L"%04d", fields.tm_year + 1900);
    moved[7] = 0;
    int at = text.Find(moved);
    if (at >= 0)
        text.Replace(at, 4, CUnicodeString::FromInt(realYear));
    return text;
}

// The pattern for fields whose year was moved: the conversions that show the whole year
// become literal text.
CUnicodeString PatternForMovedYear(const wchar_t* pattern, const struct tm& fields, int realYear)
{
    CUnicodeString result;
    for (const wchar_t* p = pattern; *p; ++p)
    {
        if (*p != L'%' || p[1] == 0)
        {
            result.AppendChar(*p);
            continue;
        }
        const wchar_t* start = p;
        bool alternate = p[1] == L'#';
        wchar_t kind = alternate ? p[2] : p[1];
        p += alternate ? 2 : 1;
        if (kind == 0)
        {
            result.Append(start, static_cast<int>(p - start));
            break;
        }
        if (kind == L'Y')
        {
            AppendLiteral(result, CUnicodeString::FromInt(realYear));
        }
        else if (kind == L'c' || kind == L'x')
        {
            wchar_t conversion[4] = {L'%', alternate ? L'#' : kind, alternate ? kind : L'\0', L'\0'};
            AppendLiteral(result, FormatWithRealYear(conversion, fields, realYear));
        }
        else
        {
            result.Append(start, static_cast<int>(p - start) + 1);
        }
    }
    return result;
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
    SetChecked(ValueOf(fileTime));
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
    return FileTimeOf(m_value);
}

CUnicodeString CTime::Format(const wchar_t* pattern) const
{
    if (!ZO_CHECK(pattern != nullptr) || *pattern == 0)
        return CUnicodeString();
    SYSTEMTIME local;
    if (!ToLocalTime(m_value, local))
        return CUnicodeString();
    return FormatBrokenDownTime(local, pattern);
}

CUnicodeString FormatSystemTime(const FILETIME& fileTime, const wchar_t* pattern)
{
    if (!ZO_CHECK(pattern != nullptr) || *pattern == 0)
        return CUnicodeString();
    SYSTEMTIME time;
    if (!ZO_CHECK_LAST_ERROR(FileTimeToSystemTime(&fileTime, &time)))
        return CUnicodeString();
    return FormatBrokenDownTime(time, pattern);
}

CUnicodeString FormatBrokenDownTime(const SYSTEMTIME& time, const wchar_t* pattern)
{
    if (!ZO_CHECK(pattern != nullptr) || *pattern == 0)
        return CUnicodeString();
    struct tm fields = ToBrokenDownTime(time);
    CUnicodeString movedPattern;
    int runtimeYear = RuntimeYearFor(time.wYear);
    if (runtimeYear != time.wYear)
    {
        fields.tm_year = runtimeYear - 1900;
        movedPattern = PatternForMovedYear(pattern, fields, time.wYear);
        pattern = movedPattern;
        if (*pattern == 0)
            return CUnicodeString();
    }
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
