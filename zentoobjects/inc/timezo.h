// CTime: a point in time as the Windows file-time count (100-nanosecond units since
// 1601-01-01 00:00 UTC), never negative, with strftime-style formatting in local time.
// (The header carries the framework's "zo" suffix so that it never shadows <time.h>.)
#pragma once
#include "UnicodeString.h"
#include <windows.h>

class CTime
{
public:
    // 0 (1601-01-01): also the "no time" of file status records.
    CTime() : m_value(0) {}
    // A negative value is an internal error; the time is then 0.
    explicit CTime(INT64 value);
    explicit CTime(const FILETIME& fileTime);

    static CTime Now();
    static CTime NoTime() { return CTime(); }

    INT64 GetValue() const { return m_value; }
    FILETIME ToFileTime() const;
    bool IsNoTime() const { return m_value == 0; }

    // The local time formatted by a wcsftime pattern; empty for an empty pattern.
    CUnicodeString Format(const wchar_t* pattern) const;

    bool operator==(const CTime& other) const { return m_value == other.m_value; }
    bool operator!=(const CTime& other) const { return m_value != other.m_value; }
    bool operator<(const CTime& other) const { return m_value < other.m_value; }
    bool operator>(const CTime& other) const { return m_value > other.m_value; }
    bool operator<=(const CTime& other) const { return m_value <= other.m_value; }
    bool operator>=(const CTime& other) const { return m_value >= other.m_value; }

private:
    void SetChecked(INT64 value);
    INT64 m_value;
};

// A file time (already local) formatted by a wcsftime pattern under the runtime locale.
CUnicodeString FormatSystemTime(const FILETIME& fileTime, const wchar_t* pattern);
// The same for broken-down fields, any year from 1600 to 30828 included.
CUnicodeString FormatBrokenDownTime(const SYSTEMTIME& time, const wchar_t* pattern);
