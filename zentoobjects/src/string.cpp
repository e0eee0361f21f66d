// CString: the narrow string in a code page and its conversion from wide text.
#include "basicstring.inl"
#include <cstdio>

template class CBasicString<char, CString>;

namespace
{
// Wide to narrow; false when the system cannot convert.
bool ConvertToNarrow(const wchar_t* chars, int count, UINT codePage, CString& result)
{
    if (count <= 0)
    {
        result.Empty();
        return true;
    }
    if (codePage == CP_ACP)
        codePage = GetACP();
    else if (codePage == CP_OEMCP)
        codePage = GetOEMCP();
    DWORD flags = GetWideCharToMultiByteFlags(codePage);
    int bytes = WideCharToMultiByte(codePage, flags, chars, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    char* target = result.GetBuffer(bytes);
    int written = WideCharToMultiByte(codePage, flags, chars, count, target, bytes, nullptr, nullptr);
    if (written <= 0)
    {
        result.Empty();
        return false;
    }
    target[written] = 0;
    result.ReleaseBuffer();
    return true;
}
}  // namespace

CString::CString(const wchar_t* text, UINT codePage)
{
    int count = text ? static_cast<int>(wcslen(text)) : 0;
    if (!ConvertToNarrow(text, count, codePage, *this))
        ZO_FAIL_LAST_ERROR();
}

CString::CString(const wchar_t* chars, int count, UINT codePage)
{
    if (!ConvertToNarrow(chars, count, codePage, *this))
        ZO_FAIL_LAST_ERROR();
}

CUnicodeString CString::ToUnicode(UINT codePage) const
{
    return CUnicodeString(GetString(), GetLength(), codePage);
}

CString CString::FromInt(int value)
{
    CString result;
    char* buffer = result.GetBuffer(40);
    _itoa(value, buffer, 10);
    result.ReleaseBuffer();
    return result;
}

CString CString::FromUInt(unsigned value)
{
    CString result;
    char* buffer = result.GetBuffer(40);
    _ultoa(value, buffer, 10);
    result.ReleaseBuffer();
    return result;
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args)
{
    if (!ZO_CHECK(PrintFormatted(format, args)))  // a conversion the runtime cannot print
        Empty();
}

CString operator+(const CString& left, const CString& right)
{
    return CString::Concat(left, left.GetLength(), right, right.GetLength());
}

CString operator+(const char* left, const CString& right)
{
    return CString::Concat(left, stringdetail::Length(left), right, right.GetLength());
}

CString operator+(const CString& left, const char* right)
{
    return CString::Concat(left, left.GetLength(), right, stringdetail::Length(right));
}
