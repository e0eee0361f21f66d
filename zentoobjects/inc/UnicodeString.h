// The framework's strings: CUnicodeString (UTF-16) and CString (8-bit text in a code
// page). Each is one pointer to a shared, reference-counted body that is copied on
// write; bodies come from the private allocators and every empty string shares one
// static empty body.
#pragma once
#include <windows.h>
#include <cstdarg>

// Body header; the characters and their terminating NUL follow it.
struct SStringBody
{
    volatile LONG refs;
    LONG length;   // in code units
    LONG granted;  // bytes the allocator granted for the whole body
};

// Drops one reference; the last one returns the body to PrivateFree with its granted size.
void ReleaseStringBody(SStringBody* body);

template <class TChar, class TString>
class CBasicString
{
public:
    typedef TChar CharType;

    CBasicString();
    CBasicString(const TChar* text);
    // Copies length + 1 units: chars[length] must be NUL.
    CBasicString(const TChar* chars, int length);
    CBasicString(const CBasicString& other);
    ~CBasicString() { ReleaseStringBody(m_body); }
    CBasicString& operator=(const CBasicString& other);
    CBasicString& operator=(const TChar* text);

    // At most count units, terminated; the length is counted to the first NUL.
    static TString FromBuffer(const TChar* chars, int count);

    int GetLength() const { return m_body->length; }
    bool IsEmpty() const { return m_body->length == 0; }
    const TChar* GetString() const { return Chars(); }
    operator const TChar*() const { return Chars(); }
    TChar operator[](int index) const { return Chars()[index]; }

    void Assign(const TChar* chars, int count);
    TChar* GetBuffer();
    TChar* GetBuffer(int room);
    void ReleaseBuffer();
    void Reallocate(int capacity);

    void Empty();
    void Truncate(int length);
    void DeleteFirst(int count);
    void RemoveAt(int index, int count);
    void Append(const TChar* chars, int count);
    void Append(const TChar* text);
    void AppendChar(TChar c);
    TString& operator+=(const CBasicString& other);
    TString& operator+=(const TChar* text);
    TString& operator+=(TChar c);
    void Insert(const TChar* chars, int count, int index);
    void Insert(int index, const CBasicString& text);
    void Replace(int index, int count, const TChar* chars, int newCount);
    void Replace(int index, int count, const CBasicString& text);

    TString Mid(int start, int count) const;
    TString Mid(int start) const;
    TString Left(int count) const;
    TString Right(int count) const;
    TString AfterLastColon() const;

    int Find(TChar c, int start = 0) const;
    int Find(const TChar* text, int start = 0) const;
    int FindNoCase(const TChar* text) const;
    int ReverseFind(const TChar* text, int end) const;
    int ReverseFind(const TChar* text) const { return ReverseFind(text, GetLength()); }
    int CommonPrefixLength(const TChar* text) const;
    int CountWhitespace(int start) const;

    void TrimRight();
    void MakeLower();
    void UnescapeNewLines();

    bool operator==(const CBasicString& other) const;
    bool operator==(const TChar* text) const;
    bool operator!=(const CBasicString& other) const { return !(*this == other); }
    bool operator!=(const TChar* text) const { return !(*this == text); }

    // Diagnostics of the body: its granted bytes and whether two strings share it.
    int GetGrantedBytes() const { return m_body->granted; }
    bool SharesBodyWith(const CBasicString& other) const { return m_body == other.m_body; }

    static TString Concat(const TChar* left, int leftLength, const TChar* right, int rightLength);

protected:
    explicit CBasicString(SStringBody* body) : m_body(body) {}
    TChar* Chars() const { return reinterpret_cast<TChar*>(m_body + 1); }
    // Makes the body writable with room for n characters (the growth rule).
    void Reserve(int room);
    void SetLength(int length);
    void ShareEmptyBody();
    static SStringBody* EmptyBody();
    static SStringBody* NewBody(int capacity);
    static TString Adopt(SStringBody* body);
    bool PointsIntoBody(const TChar* chars) const;
    // printf-style formatting into this string, the buffer grown until the text fits;
    // false for a conversion the runtime cannot print (the caller reports it).
    bool PrintFormatted(const TChar* format, va_list args);

    SStringBody* m_body;
};

class CString;

class CUnicodeString : public CBasicString<wchar_t, CUnicodeString>
{
public:
    using CBasicString::CBasicString;
    using CBasicString::operator=;
    CUnicodeString() = default;

    // Narrow text in a code page (0 ANSI, 1 OEM); a null text counts as empty.
    CUnicodeString(const char* text, UINT codePage);
    CUnicodeString(const char* chars, int byteCount, UINT codePage);
    CString ToNarrow(UINT codePage) const;
    static CString ToNarrowString(const wchar_t* chars, int count, UINT codePage);

    // Numbers and booleans.
    static CUnicodeString FromInt(int value, int radix = 10);
    static CUnicodeString FromUInt(unsigned value, int radix = 10);
    static CUnicodeString FromWord(unsigned value);
    static CUnicodeString FromBool(bool value);
    bool ParseInt(int& value) const;
    bool ParseUInt(unsigned& value) const;
    bool ParseBool(bool& value) const;

    // printf-style formatting of wide text into this string.
    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);

    // The template with %N replaced by params[N]; see CheckMessageParams.
    static CUnicodeString SubstituteParams(const wchar_t* templateText, const CUnicodeString* params, int count);
    CUnicodeString SubstituteParams(const CUnicodeString* params, int count) const;
    CUnicodeString SubstituteParams(const CUnicodeString& p0) const;
    CUnicodeString SubstituteParams(const CUnicodeString& p0, const CUnicodeString& p1) const;
    CUnicodeString SubstituteParams(const CUnicodeString& p0, const CUnicodeString& p1,
                                    const CUnicodeString& p2) const;
    // Shows the problems that GetMessageParamsProblems finds.
    static void CheckMessageParams(const wchar_t* templateText, int expectedCount);
    // The texts of a wrong parameter count and of missing numbers (0, 1 or 2 of them).
    static int GetMessageParamsProblems(const wchar_t* templateText, int expectedCount,
                                        CUnicodeString problems[2]);

    bool LoadString(HMODULE module, UINT id);

    // The pieces between separators, empty pieces dropped. TArray offers DeleteAll and
    // Add (the framework's CArray does).
    template <class TArray>
    void Split(const wchar_t* separator, TArray& pieces) const
    {
        pieces.DeleteAll();
        ForEachPiece(separator, [](const CUnicodeString& piece, void* target)
                     { static_cast<TArray*>(target)->Add(piece); }, &pieces);
    }
    void ForEachPiece(const wchar_t* separator, void (*take)(const CUnicodeString&, void*), void* target) const;

private:
    friend class CBasicString<wchar_t, CUnicodeString>;
    explicit CUnicodeString(SStringBody* body) : CBasicString(body) {}
};

class CString : public CBasicString<char, CString>
{
public:
    using CBasicString::CBasicString;
    using CBasicString::operator=;
    CString() = default;

    // Wide text into a code page (0 ANSI, 1 OEM); a null text counts as empty.
    CString(const wchar_t* text, UINT codePage);
    CString(const wchar_t* chars, int count, UINT codePage);
    CUnicodeString ToUnicode(UINT codePage) const;

    static CString FromInt(int value);
    static CString FromUInt(unsigned value);
    // printf-style formatting of narrow text under the runtime's current locale.
    void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);

private:
    friend class CBasicString<char, CString>;
    explicit CString(SStringBody* body) : CBasicString(body) {}
};

CUnicodeString operator+(const CUnicodeString& left, const CUnicodeString& right);
CUnicodeString operator+(const wchar_t* left, const CUnicodeString& right);
CUnicodeString operator+(const CUnicodeString& left, const wchar_t* right);
CUnicodeString operator+(wchar_t left, const CUnicodeString& right);
CUnicodeString operator+(const CUnicodeString& left, wchar_t right);
CString operator+(const CString& left, const CString& right);
CString operator+(const char* left, const CString& right);
CString operator+(const CString& left, const char* right);

// "0x" and the value in lower-case hexadecimal.
CUnicodeString FormatHex(unsigned value);
// "0x%p" of the address and, when a module holds it, " (" module file name ")".
CUnicodeString FormatAddressWithModule(const void* address);

extern template class CBasicString<wchar_t, CUnicodeString>;
extern template class CBasicString<char, CString>;
