// CTime: the file-time count, the current time and formatting through wcsftime.
#include "frameworkseams.h"
#include "timezo.h"
#include <cerrno>
#include <ctime>
#include <cwchar>

namespace
{
// The room a conversion's text starts with; it grows when the runtime needs more.
const int kConversionRoom = 48;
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

struct tm ToBrokenDownTime(const SYSTEMTIME& time, bool daylightSaving)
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
    // Not -1: the runtime would take "unknown" for daylight saving (%Z).
    fields.tm_isdst = daylightSaving ? 1 : 0;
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

// Whether a local time lies this far (in file-time units) from UTC by daylight saving:
// further than the standard offset of the zone's rules for that year.
bool IsDaylightOffset(INT64 localMinusUniversal, WORD year)
{
    TIME_ZONE_INFORMATION zone;
    if (!GetTimeZoneInformationForYear(year, nullptr, &zone) && GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return false;
    INT64 standardOffset = -static_cast<INT64>(zone.Bias + zone.StandardBias) * 60 * kUnitsPerSecond;
    return localMinusUniversal != standardOffset;
}

// Whether a local time falls in the daylight saving of its own date. Times the system
// cannot convert (outside the file-time range) count as standard time.
bool IsDaylightSavingTime(const SYSTEMTIME& local)
{
    SYSTEMTIME universal;
    FILETIME localTime;
    FILETIME universalTime;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) || !SystemTimeToFileTime(&local, &localTime) ||
        !SystemTimeToFileTime(&universal, &universalTime))
        return false;
    return IsDaylightOffset(ValueOf(localTime) - ValueOf(universalTime), local.wYear);
}

// The local time of a file time in the zone's rules for that date (its own daylight
// saving, not today's). At the ends of the range the local time is no file time: the
// offset of a moment just inside the range then applies.
bool ToLocalTime(INT64 value, SYSTEMTIME& local, bool& daylightSaving)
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
    INT64 offset = ValueOf(probeLocalTime) - probe;
    local = BreakDown(value, offset);
    daylightSaving = IsDaylightOffset(offset, probeLocal.wYear);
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

enum EFormatOutcome
{
    FORMAT_DONE,
    FORMAT_TOO_SMALL,
    FORMAT_FAILED
};

// One attempt into room + 1 units. Some runtimes report a buffer that is too small by
// ERANGE and 0, others (Wine's msvcrt) by a count that fills the whole buffer without
// a NUL; both mean "grow". A count of -1 (a conversion the runtime cannot express) and
// 0 with another error are failures; 0 without one is an empty result (%p in a locale
// without day halves).
EFormatOutcome FormatInto(CUnicodeString& text, int room, const wchar_t* conversion, const struct tm& fields)
{
    wchar_t* buffer = text.GetBuffer(room);
    errno = 0;
    size_t count = wcsftime(buffer, static_cast<size_t>(room) + 1, conversion, &fields);
    if (count == static_cast<size_t>(-1) || (count == 0 && errno != 0 && errno != ERANGE))
        return FORMAT_FAILED;
    if (count > static_cast<size_t>(room) || (count == 0 && errno == ERANGE))
        return FORMAT_TOO_SMALL;
    buffer[count] = 0;
    text.ReleaseBuffer();
    return FORMAT_DONE;
}

// One conversion ("%c", "%#x", ...) formatted by the runtime, with room grown until the
// text fits. A conversion the runtime refuses is an internal error; the text is empty.
CUnicodeString FormatConversion(const wchar_t* conversion, const struct tm& fields)
{
    int room = kConversionRoom;
    CUnicodeString text;
    for (;;)
    {
        switch (FormatInto(text, room, conversion, fields))
        {
        case FORMAT_DONE:
            return text;
        case FORMAT_TOO_SMALL:
            if (!ZO_CHECK(room <= kMaxRoom))
                return CUnicodeString();
            room += room / 4;
            continue;
        case FORMAT_FAILED:
            ZO_FAIL();
            return CUnicodeString();
        }
    }
}

// A conversion of fields whose year was moved into the runtime's span: %Y is the real
// year, and the moved year inside %c and %x (and their # forms) is put back.
CUnicodeString FormatConversionWithRealYear(const wchar_t* conversion, wchar_t kind, const struct tm& fields,
                                            int realYear)
{
    if (kind == L'Y')
        return CUnicodeString::FromInt(realYear);
    CUnicodeString text = FormatConversion(conversion, fields);
    if (kind != L'c' && kind != L'x')
        return text;
    wchar_t moved[8];
    _snwprintf(moved, 8, L"%04d", fields.tm_year + 1900);
    moved[7] = 0;
    int at = text.Find(moved);
    if (at >= 0)
        text.Replace(at, 4, CUnicodeString::FromInt(realYear));
    return text;
}

// The runtime is given one conversion at a time; the pattern's own text is copied as it
// stands, so text outside the code page of the runtime's locale (which the runtime
// refuses in a pattern) comes through.
CUnicodeString FormatPattern(const wchar_t* pattern, const struct tm& fields, int realYear)
{
    bool yearMoved = realYear != fields.tm_year + 1900;
    CUnicodeString result;
    for (const wchar_t* p = pattern; *p;)
    {
        const wchar_t* text = p;
        while (*p && *p != L'%')
            ++p;
        result.Append(text, static_cast<int>(p - text));
        if (*p == 0)
            break;
        // "%", an optional "#", and the conversion's letter.
        const wchar_t* start = p++;
        bool alternate = *p == L'#';
        if (alternate)
            ++p;
        wchar_t kind = *p;
        if (kind != 0)
            ++p;
        CUnicodeString conversion = CUnicodeString::FromBuffer(start, static_cast<int>(p - start));
        result.Append(yearMoved ? FormatConversionWithRealYear(conversion, kind, fields, realYear)
                                : FormatConversion(conversion, fields));
    }
    return result;
}

CUnicodeString FormatLocalTime(const SYSTEMTIME& time, bool daylightSaving, const wchar_t* pattern)
{
    if (!ZO_CHECK(pattern != nullptr) || *pattern == 0)
        return CUnicodeString();
    struct tm fields = ToBrokenDownTime(time, daylightSaving);
    fields.tm_year = RuntimeYearFor(time.wYear) - 1900;
    return FormatPattern(pattern, fields, time.wYear);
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
    bool daylightSaving = false;
    if (!ToLocalTime(m_value, local, daylightSaving))
        return CUnicodeString();
    return FormatLocalTime(local, daylightSaving, pattern);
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
    return FormatLocalTime(time, IsDaylightSavingTime(time), pattern);
}
