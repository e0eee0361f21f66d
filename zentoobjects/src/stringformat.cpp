// The text utilities of CUnicodeString: numbers and booleans, printf-style formatting,
// message parameters, string resources and splitting; FormatHex and FormatAddressWithModule.
#include "UnicodeString.h"
#include "charset.h"
#include "frameworkseams.h"
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <set>

namespace
{
const wchar_t* const kTrueWords[] = {L"true", L"on", L"yes", L"1"};
const wchar_t* const kFalseWords[] = {L"false", L"off", L"no", L"0"};
// Missing parameter numbers listed by the parameter check before it ends the list with "...".
const int kMaxListedMissingParams = 100;

// Everything from position on is string whitespace.
bool OnlyWhitespaceFrom(const wchar_t* position)
{
    for (; *position; ++position)
        if (!IsStringWhitespace(*position))
            return false;
    return true;
}

// A run of ASCII digits as a base-10 int; false on overflow.
bool DigitsToNumber(const wchar_t* digits, int count, int& number)
{
    long long value = 0;
    for (int i = 0; i < count; ++i)
    {
        value = value * 10 + (digits[i] - L'0');
        if (value > 0x7FFFFFFF)
            return false;
    }
    number = static_cast<int>(value);
    return true;
}

int CountDigits(const wchar_t* text)
{
    int n = 0;
    while (IsDecimalDigit(text[n]))
        ++n;
    return n;
}

// Calls take(number) for each parameter reference %N of a template, in order; the
// text between references goes to literal(start, count).
template <class TLiteral, class TParam>
void ScanParams(const wchar_t* text, int length, TLiteral literal, TParam take)
{
    int position = 0;
    while (position < length)
    {
        const wchar_t* percent = wcschr(text + position, L'%');
        int at = percent ? static_cast<int>(percent - text) : length;
        if (at >= length - 1)
        {
            literal(position, length - position);
            return;
        }
        literal(position, at - position);
        int digits = CountDigits(text + at + 1);
        int number = 0;
        if (digits > 0 && DigitsToNumber(text + at + 1, digits, number))
            take(number);
        else
            literal(at, 1 + digits);
        position = at + 1 + digits;
    }
}
}  // namespace

// --- numbers and booleans ---

CUnicodeString CUnicodeString::FromInt(int value, int radix)
{
    CUnicodeString result;
    if (!ZO_CHECK(radix >= 2 && radix <= 36))
        return result;
    wchar_t* buffer = result.GetBuffer(40);
    if (radix == 10)
        _itow(value, buffer, 10);
    else
        _ultow(static_cast<unsigned>(value), buffer, radix);  // the two's-complement bits
    result.ReleaseBuffer();
    return result;
}

CUnicodeString CUnicodeString::FromUInt(unsigned value, int radix)
{
    CUnicodeString result;
    if (!ZO_CHECK(radix >= 2 && radix <= 36))
        return result;
    wchar_t* buffer = result.GetBuffer(40);
    _ultow(value, buffer, radix);
    result.ReleaseBuffer();
    return result;
}

CUnicodeString CUnicodeString::FromWord(unsigned value)
{
    return FromUInt(value & 0xFFFF, 10);
}

CUnicodeString CUnicodeString::FromBool(bool value)
{
    return CUnicodeString(value ? L"true" : L"false");
}

bool CUnicodeString::ParseInt(int& value) const
{
    const wchar_t* start = GetString() + CountWhitespace(0);
    wchar_t* end = nullptr;
    errno = 0;
    long number = wcstol(start, &end, 10);
    if (errno == ERANGE || end == start || !OnlyWhitespaceFrom(end))
        return false;
    value = static_cast<int>(number);
    return true;
}

bool CUnicodeString::ParseUInt(unsigned& value) const
{
    const wchar_t* start = GetString() + CountWhitespace(0);
    wchar_t* end = nullptr;
    errno = 0;
    unsigned long number = wcstoul(start, &end, 10);
    if (errno == ERANGE || end == start || !OnlyWhitespaceFrom(end))
        return false;
    value = static_cast<unsigned>(number);
    return true;
}

bool CUnicodeString::ParseBool(bool& value) const
{
    CUnicodeString word(*this);
    word.TrimRight();
    word.DeleteFirst(word.CountWhitespace(0));
    for (const wchar_t* text : kTrueWords)
    {
        if (_wcsicmp(word, text) == 0)
        {
            value = true;
            return true;
        }
    }
    for (const wchar_t* text : kFalseWords)
    {
        if (_wcsicmp(word, text) == 0)
        {
            value = false;
            return true;
        }
    }
    return false;
}

// --- printf-style formatting ---

void CUnicodeString::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CUnicodeString::FormatV(const wchar_t* format, va_list args)
{
    if (!ZO_CHECK(PrintFormatted(format, args)))  // a conversion the runtime cannot print
        Empty();
}

// --- message parameters ---

CUnicodeString CUnicodeString::SubstituteParams(const wchar_t* templateText, const CUnicodeString* params, int count)
{
    if (!templateText)
        return CUnicodeString();
    if (IsDebugFlagSet(DEBUG_FLAG_CHECK_MESSAGE_PARAMS_COUNT))
        CheckMessageParams(templateText, count);
    int length = static_cast<int>(wcslen(templateText));
    CUnicodeString result;
    if (length > 0)
        result.Reserve(length);
    ScanParams(
        templateText, length, [&](int start, int n) { result.Append(templateText + start, n); },
        [&](int number)
        {
            if (number < count)
                result += params[number];
        });
    return result;
}

CUnicodeString CUnicodeString::SubstituteParams(const CUnicodeString* params, int count) const
{
    return SubstituteParams(GetString(), params, count);
}

CUnicodeString CUnicodeString::SubstituteParams(const CUnicodeString& p0) const
{
    return SubstituteParams(&p0, 1);
}

CUnicodeString CUnicodeString::SubstituteParams(const CUnicodeString& p0, const CUnicodeString& p1) const
{
    const CUnicodeString params[] = {p0, p1};
    return SubstituteParams(params, 2);
}

CUnicodeString CUnicodeString::SubstituteParams(const CUnicodeString& p0, const CUnicodeString& p1,
                                                const CUnicodeString& p2) const
{
    const CUnicodeString params[] = {p0, p1, p2};
    return SubstituteParams(params, 3);
}

int CUnicodeString::GetMessageParamsProblems(const wchar_t* templateText, int expectedCount,
                                             CUnicodeString problems[2])
{
    if (!templateText)
        return 0;
    std::set<int> used;
    ScanParams(
        templateText, static_cast<int>(wcslen(templateText)), [](int, int) {}, [&](int number) { used.insert(number); });
    int found = 0;
    if (static_cast<int>(used.size()) != expectedCount)
        problems[found++].Format(L"Number of params in message \"%s\" is invalid: %d, expected %d.", templateText,
                                 static_cast<int>(used.size()), expectedCount);
    CUnicodeString missing;
    int highest = used.empty() ? -1 : *used.rbegin();
    int listed = 0;
    for (int number = 0; number < highest; ++number)
    {
        if (used.count(number))
            continue;
        if (!missing.IsEmpty())
            missing += L" ,";
        // A damaged text may name parameter 2000000000: the list stops, not the program.
        if (listed == kMaxListedMissingParams)
        {
            missing += L"...";
            break;
        }
        missing += FromInt(number);
        ++listed;
    }
    if (!missing.IsEmpty())
        problems[found++].Format(L"Some parameters in message \"%s\" are missing: %s.", templateText,
                                 missing.GetString());
    return found;
}

void CUnicodeString::CheckMessageParams(const wchar_t* templateText, int expectedCount)
{
    CUnicodeString problems[2];
    int count = GetMessageParamsProblems(templateText, expectedCount, problems);
    for (int i = 0; i < count; ++i)
        ShowMessage(problems[i], MB_OKCANCEL | MB_ICONEXCLAMATION);
}

// --- string resources ---

bool CUnicodeString::LoadString(HMODULE module, UINT id)
{
    if (!ZO_CHECK(module != nullptr))
        return false;
    int limit = 127;
    int count = 0;
    for (;;)
    {
        SetLastError(0);
        wchar_t* buffer = GetBuffer(limit);
        count = ::LoadStringW(module, id, buffer, limit);
        if (count < 0)
            count = 0;
        SetLength(count);
        if (count < limit - 1)
            break;
        limit *= 2;
    }
    if (count == 0)
    {
        DWORD error = GetLastError();
        Empty();
        return error == 0;
    }
    return true;
}

// --- splitting ---

void CUnicodeString::ForEachPiece(const wchar_t* separator, void (*take)(const CUnicodeString&, void*),
                                  void* target) const
{
    int k = separator ? static_cast<int>(wcslen(separator)) : 0;
    if (!ZO_CHECK(k >= 1))
        return;
    int length = GetLength();
    for (int a = 0; a <= length;)
    {
        int b = Find(separator, a);
        if (b < 0)
            b = length;
        if (a < b)
            take(Mid(a, b - a), target);
        a = b + k;
    }
}

// --- free functions ---

CUnicodeString FormatHex(unsigned value)
{
    return L"0x" + CUnicodeString::FromUInt(value, 16);
}

CUnicodeString FormatAddressWithModule(const void* address)
{
    CUnicodeString text;
    text.Format(L"0x%p", address);
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof(region)) == sizeof(region) && region.State == MEM_COMMIT)
    {
        wchar_t fileName[261];
        DWORD length = GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), fileName, 261);
        if (length > 0 && length < 261)
        {
            text += L" (";
            text.Append(fileName, static_cast<int>(length));
            text += L")";
        }
    }
    return text;
}
