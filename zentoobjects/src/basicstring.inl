// The body management shared by CUnicodeString and CString, instantiated once per
// character type by unicodestring.cpp and string.cpp.
#pragma once
#include "UnicodeString.h"
#include "alloc.h"
#include "charset.h"
#include "frameworkseams.h"
#include "privateallocators.h"
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <cctype>
#include <cstdio>
#include <climits>

namespace stringdetail
{
// Bytes of a body with room for capacity characters. A body whose size does not fit the
// 32-bit granted size is the memory error, as a failed allocation would be.
template <class TChar>
int BodyBytes(long long capacity)
{
    long long bytes =
        static_cast<long long>(sizeof(SStringBody)) + (capacity + 1) * static_cast<long long>(sizeof(TChar));
    if (capacity < 0 || bytes > INT_MAX)
        GenerateMemoryError();
    return static_cast<int>(bytes);
}
// The largest capacity whose body BodyBytes accepts.
template <class TChar>
constexpr int LargestCapacity()
{
    return static_cast<int>((INT_MAX - sizeof(SStringBody)) / sizeof(TChar)) - 1;
}
// A length grown by count units; a sum beyond a 32-bit length is the memory error.
inline int GrownLength(int length, int count)
{
    if (count > INT_MAX - length)
        GenerateMemoryError();
    return length + count;
}
inline int Length(const wchar_t* text) { return text ? static_cast<int>(wcslen(text)) : 0; }
inline int Length(const char* text) { return text ? static_cast<int>(strlen(text)) : 0; }
inline int LengthUpTo(const wchar_t* text, int count)
{
    int n = 0;
    while (n < count && text[n] != 0)
        ++n;
    return n;
}
inline int LengthUpTo(const char* text, int count)
{
    int n = 0;
    while (n < count && text[n] != 0)
        ++n;
    return n;
}
inline wchar_t ToLower(wchar_t c) { return static_cast<wchar_t>(towlower(c)); }
inline char ToLower(char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }
// The runtime's printf family: -1 from Print is truncation or an encoding error.
inline int Print(wchar_t* buffer, int room, const wchar_t* format, va_list args)
{
    return _vsnwprintf(buffer, room, format, args);
}
inline int Print(char* buffer, int room, const char* format, va_list args)
{
    return _vsnprintf(buffer, room, format, args);
}
inline int PrintedLength(const wchar_t* format, va_list args) { return _vscwprintf(format, args); }
inline int PrintedLength(const char* format, va_list args) { return _vscprintf(format, args); }
inline unsigned CodeUnit(wchar_t c) { return c; }
// Narrow text meets the whitespace set only with its ASCII units: the rest depends on the code page.
inline unsigned CodeUnit(char c) { return static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c) : 0xFFFF; }

template <class TChar>
struct SEmptyBody
{
    SStringBody header;
    TChar nul;
};
}  // namespace stringdetail

template <class TChar, class TString>
SStringBody* CBasicString<TChar, TString>::EmptyBody()
{
    // Constant data with one permanent reference: never changed and never freed.
    static stringdetail::SEmptyBody<TChar> s_empty = {{1, 0, 0}, 0};
    return &s_empty.header;
}

template <class TChar, class TString>
SStringBody* CBasicString<TChar, TString>::NewBody(int capacity)
{
    int granted = 0;
    int bytes = stringdetail::BodyBytes<TChar>(capacity);
    SStringBody* body = static_cast<SStringBody*>(PrivateAlloc(bytes, granted));
    body->refs = 1;
    body->length = 0;
    body->granted = granted;
    reinterpret_cast<TChar*>(body + 1)[0] = 0;
    return body;
}

template <class TChar, class TString>
TString CBasicString<TChar, TString>::Adopt(SStringBody* body)
{
    return TString(body);
}

template <class TChar, class TString>
CBasicString<TChar, TString>::CBasicString() : m_body(EmptyBody())
{
    InterlockedIncrement(&m_body->refs);
}

template <class TChar, class TString>
CBasicString<TChar, TString>::CBasicString(const TChar* text) : CBasicString(text, stringdetail::Length(text))
{
}

template <class TChar, class TString>
CBasicString<TChar, TString>::CBasicString(const TChar* chars, int length)
{
    if (length < 1)
    {
        m_body = EmptyBody();
        InterlockedIncrement(&m_body->refs);
        return;
    }
    m_body = NewBody(length);
    memcpy(Chars(), chars, (length + 1) * sizeof(TChar));
    SetLength(length);
}

template <class TChar, class TString>
CBasicString<TChar, TString>::CBasicString(const CBasicString& other) : m_body(other.m_body)
{
    if (!ZO_CHECK(m_body != nullptr))
        m_body = EmptyBody();
    InterlockedIncrement(&m_body->refs);
}

template <class TChar, class TString>
CBasicString<TChar, TString>& CBasicString<TChar, TString>::operator=(const CBasicString& other)
{
    SStringBody* body = other.m_body;
    if (!ZO_CHECK(body != nullptr))
        body = EmptyBody();
    InterlockedIncrement(&body->refs);  // first, so self-assignment is safe
    ReleaseStringBody(m_body);
    m_body = body;
    return *this;
}

template <class TChar, class TString>
CBasicString<TChar, TString>& CBasicString<TChar, TString>::operator=(const TChar* text)
{
    Assign(text, stringdetail::Length(text));
    return *this;
}

template <class TChar, class TString>
TString CBasicString<TChar, TString>::FromBuffer(const TChar* chars, int count)
{
    TString result;
    if (count > 0 && chars)
        result.Assign(chars, stringdetail::LengthUpTo(chars, count));
    return result;
}

template <class TChar, class TString>
bool CBasicString<TChar, TString>::PointsIntoBody(const TChar* chars) const
{
    const TChar* begin = Chars();
    return chars >= begin && chars <= begin + m_body->length;
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::SetLength(int length)
{
    m_body->length = length;
    Chars()[length] = 0;
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Assign(const TChar* chars, int count)
{
    if (count < 1)
    {
        ShareEmptyBody();
        return;
    }
    int needed = stringdetail::BodyBytes<TChar>(count);
    if (m_body->refs == 1 && m_body->granted >= needed)
    {
        memmove(Chars(), chars, count * sizeof(TChar));  // the text may lie inside this body
        SetLength(count);
        return;
    }
    SStringBody* old = m_body;
    m_body = NewBody(count);
    memcpy(Chars(), chars, count * sizeof(TChar));
    SetLength(count);
    ReleaseStringBody(old);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Reallocate(int capacity)
{
    if (capacity < m_body->length)
        capacity = m_body->length;
    SStringBody* old = m_body;
    SStringBody* body = NewBody(capacity);
    memcpy(body + 1, old + 1, (old->length + 1) * sizeof(TChar));
    body->length = old->length;
    m_body = body;
    ReleaseStringBody(old);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Reserve(int room)
{
    int needed = stringdetail::BodyBytes<TChar>(room);
    if (m_body->granted < needed)
    {
        if (needed <= 128)
        {
            Reallocate(room);
            return;
        }
        // At least a fifth more, but never past the largest body (the room itself may be).
        long long length = m_body->length;
        long long grown = length + length / 5;
        if (grown > stringdetail::LargestCapacity<TChar>())
            grown = stringdetail::LargestCapacity<TChar>();
        Reallocate(room > grown ? room : static_cast<int>(grown));
    }
    else if (m_body->refs != 1)
    {
        Reallocate(room);
    }
}

template <class TChar, class TString>
TChar* CBasicString<TChar, TString>::GetBuffer()
{
    Reserve(m_body->length);
    return Chars();
}

template <class TChar, class TString>
TChar* CBasicString<TChar, TString>::GetBuffer(int room)
{
    if (!ZO_CHECK(room >= 0))
        room = 0;
    Reserve(room);
    Chars()[room] = 0;
    return Chars();
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::ReleaseBuffer()
{
    if (m_body == EmptyBody())
        return;
    int length = stringdetail::Length(Chars());
    if (length == m_body->length)
        return;
    if (length == 0)
        Empty();
    else if (m_body->refs != 1)
        Assign(Chars(), length);  // a shared body is never changed: the cut text gets its own
    else
        m_body->length = length;
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::ShareEmptyBody()
{
    if (m_body == EmptyBody())
        return;
    SStringBody* old = m_body;
    m_body = EmptyBody();
    InterlockedIncrement(&m_body->refs);
    ReleaseStringBody(old);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Empty()
{
    if (m_body->length == 0 && m_body == EmptyBody())
        return;
    if (m_body->refs == 1)
        SetLength(0);
    else
        ShareEmptyBody();
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Truncate(int length)
{
    if (!ZO_CHECK(length >= 0 && length <= m_body->length))
        return;
    if (length == m_body->length)
        return;
    if (length == 0)
    {
        Empty();
        return;
    }
    Reserve(length);
    SetLength(length);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::RemoveAt(int index, int count)
{
    if (!ZO_CHECK(index >= 0 && count >= 0 && index <= m_body->length - count))
        return;
    if (count == 0)
        return;
    int length = m_body->length;
    if (count == length)
    {
        Empty();
        return;
    }
    Reserve(length);
    TChar* chars = Chars();
    memmove(chars + index, chars + index + count, (length - index - count) * sizeof(TChar));
    SetLength(length - count);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::DeleteFirst(int count)
{
    if (count <= 0)
        return;
    if (!ZO_CHECK(count <= m_body->length))
        return;
    RemoveAt(0, count);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Append(const TChar* chars, int count)
{
    if (count < 1)
        return;
    CBasicString keep;  // holds this body while chars point into it
    if (PointsIntoBody(chars))
        keep = *this;
    int length = m_body->length;
    int newLength = stringdetail::GrownLength(length, count);
    Reserve(newLength);
    memcpy(Chars() + length, chars, count * sizeof(TChar));
    SetLength(newLength);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Append(const TChar* text)
{
    Append(text, stringdetail::Length(text));
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::AppendChar(TChar c)
{
    int length = m_body->length;
    int newLength = stringdetail::GrownLength(length, 1);
    Reserve(newLength);
    Chars()[length] = c;
    SetLength(newLength);
}

template <class TChar, class TString>
TString& CBasicString<TChar, TString>::operator+=(const CBasicString& other)
{
    CBasicString keep(other);  // the argument may be this string
    Append(keep.Chars(), keep.GetLength());
    return static_cast<TString&>(*this);
}

template <class TChar, class TString>
TString& CBasicString<TChar, TString>::operator+=(const TChar* text)
{
    Append(text);
    return static_cast<TString&>(*this);
}

template <class TChar, class TString>
TString& CBasicString<TChar, TString>::operator+=(TChar c)
{
    AppendChar(c);
    return static_cast<TString&>(*this);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Insert(const TChar* chars, int count, int index)
{
    if (count <= 0)
        return;
    if (!ZO_CHECK(index >= 0 && index <= m_body->length))
        return;
    if (PointsIntoBody(chars))
    {
        CBasicString copy;  // the inserted run moves with the tail: copy it out first
        copy.Assign(chars, count);
        Insert(copy.Chars(), count, index);
        return;
    }
    int length = m_body->length;
    int newLength = stringdetail::GrownLength(length, count);
    Reserve(newLength);
    TChar* target = Chars();
    memmove(target + index + count, target + index, (length - index) * sizeof(TChar));
    memcpy(target + index, chars, count * sizeof(TChar));
    SetLength(newLength);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Insert(int index, const CBasicString& text)
{
    CBasicString keep(text);
    Insert(keep.Chars(), keep.GetLength(), index);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Replace(int index, int count, const TChar* chars, int newCount)
{
    int length = m_body->length;
    if (!ZO_CHECK(index >= 0 && count >= 0 && index <= length - count && newCount >= 0))
        return;
    if (newCount > 0 && PointsIntoBody(chars))
    {
        CBasicString copy;
        copy.Assign(chars, newCount);
        Replace(index, count, copy.Chars(), newCount);
        return;
    }
    int newLength = stringdetail::GrownLength(length - count, newCount);
    if (newLength == 0)
    {
        Empty();
        return;
    }
    Reserve(newLength > length ? newLength : length);
    TChar* target = Chars();
    memmove(target + index + newCount, target + index + count, (length - index - count) * sizeof(TChar));
    if (newCount > 0)
        memcpy(target + index, chars, newCount * sizeof(TChar));
    SetLength(newLength);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::Replace(int index, int count, const CBasicString& text)
{
    CBasicString keep(text);
    Replace(index, count, keep.Chars(), keep.GetLength());
}

template <class TChar, class TString>
TString CBasicString<TChar, TString>::Mid(int start, int count) const
{
    if (!ZO_CHECK(start >= 0 && count >= 0 && start <= m_body->length - count))
        return TString();
    if (count == 0)
        return TString();
    TString result;
    result.Assign(Chars() + start, count);
    return result;
}

template <class TChar, class TString>
TString CBasicString<TChar, TString>::Mid(int start) const
{
    return Mid(start, m_body->length - start);
}

template <class TChar, class TString>
TString CBasicString<TChar, TString>::Left(int count) const
{
    return Mid(0, count);
}

template <class TChar, class TString>
TString CBasicString<TChar, TString>::Right(int count) const
{
    return Mid(m_body->length - count, count);
}

template <class TChar, class TString>
TString CBasicString<TChar, TString>::AfterLastColon() const
{
    for (int i = m_body->length - 1; i >= 0; --i)
        if (Chars()[i] == ':')
            return Mid(i + 1);
    return static_cast<const TString&>(*this);
}

template <class TChar, class TString>
int CBasicString<TChar, TString>::Find(TChar c, int start) const
{
    const TChar* chars = Chars();
    if (start < 0 || start > m_body->length)
        return -1;
    for (int i = start; chars[i] != 0; ++i)
        if (chars[i] == c)
            return i;
    return -1;
}

template <class TChar, class TString>
int CBasicString<TChar, TString>::Find(const TChar* text, int start) const
{
    const TChar* chars = Chars();
    if (!text || start < 0 || start > m_body->length)
        return -1;
    int k = stringdetail::Length(text);
    for (int i = start;; ++i)
    {
        int j = 0;
        while (j < k && chars[i + j] == text[j])
            ++j;
        if (j == k)
            return i;
        if (chars[i] == 0)
            return -1;
    }
}

template <class TChar, class TString>
int CBasicString<TChar, TString>::FindNoCase(const TChar* text) const
{
    TString haystack(static_cast<const TString&>(*this));
    haystack.MakeLower();
    TString needle(text);
    needle.MakeLower();
    return haystack.Find(needle.GetString(), 0);
}

template <class TChar, class TString>
int CBasicString<TChar, TString>::ReverseFind(const TChar* text, int end) const
{
    if (!text)
        return -1;
    int k = stringdetail::Length(text);
    if (end > m_body->length)
        end = m_body->length;
    const TChar* chars = Chars();
    for (int i = end - k; i >= 0; --i)
        if (memcmp(chars + i, text, k * sizeof(TChar)) == 0)
            return i;
    return -1;
}

template <class TChar, class TString>
int CBasicString<TChar, TString>::CommonPrefixLength(const TChar* text) const
{
    const TChar* chars = Chars();
    int n = 0;
    if (!text)
        return 0;
    while (chars[n] != 0 && text[n] != 0 && chars[n] == text[n])
        ++n;
    return n;
}

template <class TChar, class TString>
int CBasicString<TChar, TString>::CountWhitespace(int start) const
{
    const TChar* chars = Chars();
    int n = 0;
    if (start < 0 || start > m_body->length)
        return 0;
    while (start + n < m_body->length && IsStringWhitespace(stringdetail::CodeUnit(chars[start + n])))
        ++n;
    return n;
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::TrimRight()
{
    const TChar* chars = Chars();
    int length = m_body->length;
    while (length > 0 && IsStringWhitespace(stringdetail::CodeUnit(chars[length - 1])))
        --length;
    if (length != m_body->length)
        Truncate(length);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::MakeLower()
{
    if (m_body->length == 0)
        return;
    TChar* chars = GetBuffer();
    for (int i = 0; i < m_body->length; ++i)
        chars[i] = stringdetail::ToLower(chars[i]);
}

template <class TChar, class TString>
void CBasicString<TChar, TString>::UnescapeNewLines()
{
    int at = Find('\\', 0);
    if (at < 0)
        return;
    TChar* chars = GetBuffer();
    int length = m_body->length;
    int out = at;
    for (int in = at; in < length; ++in)
    {
        if (chars[in] == '\\' && in + 1 < length && chars[in + 1] == 'n')
        {
            chars[out++] = '\n';
            ++in;
        }
        else
        {
            chars[out++] = chars[in];
        }
    }
    if (out == 0)
        Empty();
    else
        SetLength(out);
}

template <class TChar, class TString>
bool CBasicString<TChar, TString>::operator==(const CBasicString& other) const
{
    if (m_body == other.m_body)
        return true;
    if (m_body->length != other.m_body->length)
        return false;
    const TChar* a = Chars();
    const TChar* b = other.Chars();
    for (int i = 0; a[i] == b[i]; ++i)
        if (a[i] == 0)
            return true;
    return false;
}

template <class TChar, class TString>
bool CBasicString<TChar, TString>::operator==(const TChar* text) const
{
    const TChar* a = Chars();
    if (!text)
        return a[0] == 0;
    for (int i = 0; a[i] == text[i]; ++i)
        if (a[i] == 0)
            return true;
    return false;
}

template <class TChar, class TString>
TString CBasicString<TChar, TString>::Concat(const TChar* left, int leftLength, const TChar* right, int rightLength)
{
    int length = stringdetail::GrownLength(leftLength, rightLength);
    if (length == 0)
        return TString();
    SStringBody* body = NewBody(length);
    TChar* chars = reinterpret_cast<TChar*>(body + 1);
    memcpy(chars, left, leftLength * sizeof(TChar));
    memcpy(chars + leftLength, right, rightLength * sizeof(TChar));
    body->length = length;
    chars[length] = 0;
    return Adopt(body);
}

template <class TChar, class TString>
bool CBasicString<TChar, TString>::PrintFormatted(const TChar* format, va_list args)
{
    // The arguments may point into this string's own text: the old body stays alive and
    // unchanged while the text is printed into a new one.
    CBasicString keep(*this);
    int room = 256;
    for (;;)
    {
        va_list attempt;
        va_copy(attempt, args);
        TChar* buffer = GetBuffer(room);
        int written = stringdetail::Print(buffer, room, format, attempt);
        va_end(attempt);
        if (written >= 0 && written <= room)
        {
            if (written == 0)
                Empty();
            else
                SetLength(written);  // also terminates an exact fit, which the runtime leaves open
            return true;
        }
        // -1 is truncation or an encoding error: ask for the length to tell them apart.
        va_copy(attempt, args);
        int needed = stringdetail::PrintedLength(format, attempt);
        va_end(attempt);
        if (needed < 0)
            return false;
        long long doubled = 2LL * room;  // past INT_MAX the body size check raises the memory error
        room = needed > doubled ? needed : static_cast<int>(doubled < INT_MAX ? doubled : INT_MAX);
    }
}
