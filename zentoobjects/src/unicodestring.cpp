// CUnicodeString: the wide string, its bodies and the conversions from and to code pages.
#include "basicstring.inl"

template class CBasicString<wchar_t, CUnicodeString>;

void ReleaseStringBody(SStringBody* body)
{
    if (InterlockedDecrement(&body->refs) < 1)
        PrivateFree(body, body->granted);
}

namespace
{
const wchar_t kReplacementChar = 0xFFFD;

// MultiByteToWideChar into the result; false when the system cannot convert.
bool ConvertWhole(const char* chars, int byteCount, UINT codePage, DWORD flags, CUnicodeString& result)
{
    int units = MultiByteToWideChar(codePage, flags, chars, byteCount, nullptr, 0);
    if (units <= 0)
        return false;
    wchar_t* target = result.GetBuffer(units);
    int written = MultiByteToWideChar(codePage, flags, chars, byteCount, target, units);
    if (written <= 0)
    {
        result.Empty();
        return false;
    }
    target[written] = 0;
    result.ReleaseBuffer();  // the length stops at the first NUL
    return true;
}

bool IsDoubleByteCodePage(UINT codePage)
{
    CPINFO info;
    return GetCPInfo(codePage, &info) && info.MaxCharSize == 2;
}

// Damaged double-byte text, one character at a time: a lead byte whose pair is undefined
// (cut at the end, or followed by a line break) becomes U+FFFD alone, and the byte after
// it starts the next character, so the damage never takes a good character with it.
void ConvertCharByChar(const char* chars, int byteCount, UINT codePage, DWORD flags, CUnicodeString& result)
{
    result.Empty();
    for (int i = 0; i < byteCount;)
    {
        int size = i + 1 < byteCount && IsDBCSLeadByteEx(codePage, static_cast<BYTE>(chars[i])) ? 2 : 1;
        wchar_t units[2];
        int written = MultiByteToWideChar(codePage, flags, chars + i, size, units, 2);
        if (written <= 0)
        {
            written = 1;
            units[0] = kReplacementChar;
            size = 1;
        }
        if (units[0] == 0)
            return;  // the length stops at the first NUL
        result.Append(units, written);
        i += size;
    }
}

// Narrow to wide; false when the system cannot convert (a code page it does not have).
// Undefined sequences become replacement characters and the rest of the text is kept.
bool ConvertToWide(const char* chars, int byteCount, UINT codePage, CUnicodeString& result)
{
    if (byteCount <= 0)
    {
        result.Empty();
        return true;
    }
    DWORD flags = GetMultiByteToWideCharFlags(codePage);
    // The system's own replacement may swallow the byte after a cut double-byte
    // character: such text, found by a strict conversion, is taken apart by characters.
    if (!IsDoubleByteCodePage(codePage))
        return ConvertWhole(chars, byteCount, codePage, flags, result);
    if (ConvertWhole(chars, byteCount, codePage, flags | MB_ERR_INVALID_CHARS, result))
        return true;
    if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION)
        return false;
    ConvertCharByChar(chars, byteCount, codePage, flags | MB_ERR_INVALID_CHARS, result);
    return true;
}
}  // namespace

CUnicodeString::CUnicodeString(const char* text, UINT codePage)
{
    int byteCount = text ? static_cast<int>(strlen(text)) : 0;
    if (!ConvertToWide(text, byteCount, codePage, *this))
        ZO_FAIL_LAST_ERROR();
}

CUnicodeString::CUnicodeString(const char* chars, int byteCount, UINT codePage)
{
    if (!ConvertToWide(chars, byteCount, codePage, *this))
        ZO_FAIL_LAST_ERROR();
}

CString CUnicodeString::ToNarrow(UINT codePage) const
{
    return CString(GetString(), GetLength(), codePage);
}

CString CUnicodeString::ToNarrowString(const wchar_t* chars, int count, UINT codePage)
{
    return CString(chars, count, codePage);
}

CUnicodeString operator+(const CUnicodeString& left, const CUnicodeString& right)
{
    return CUnicodeString::Concat(left, left.GetLength(), right, right.GetLength());
}

CUnicodeString operator+(const wchar_t* left, const CUnicodeString& right)
{
    return CUnicodeString::Concat(left, stringdetail::Length(left), right, right.GetLength());
}

CUnicodeString operator+(const CUnicodeString& left, const wchar_t* right)
{
    return CUnicodeString::Concat(left, left.GetLength(), right, stringdetail::Length(right));
}

CUnicodeString operator+(wchar_t left, const CUnicodeString& right)
{
    return CUnicodeString::Concat(&left, 1, right, right.GetLength());
}

CUnicodeString operator+(const CUnicodeString& left, wchar_t right)
{
    return CUnicodeString::Concat(left, left.GetLength(), &right, 1);
}
