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
// Narrow to wide; false when the system cannot convert.
bool ConvertToWide(const char* chars, int byteCount, UINT codePage, CUnicodeString& result)
{
    if (byteCount <= 0)
    {
        result.Empty();
        return true;
    }
    DWORD flags = GetMultiByteToWideCharFlags(codePage);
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
