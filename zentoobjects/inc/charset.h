// Sparse sets of UTF-16 code units, the framework's character classes, and the
// conversion flags of the code pages.
#pragma once
#include <windows.h>

class CUnicodeSet
{
public:
    constexpr CUnicodeSet() : m_pages() {}
    // Fills the set from a NUL-terminated list of members.
    explicit CUnicodeSet(const wchar_t* members);
    ~CUnicodeSet();
    CUnicodeSet(const CUnicodeSet&) = delete;
    CUnicodeSet& operator=(const CUnicodeSet&) = delete;

    void Add(wchar_t c);
    bool Contains(unsigned c) const
    {
        if (c > 0xFFFF)
            return false;
        const DWORD* page = m_pages[c >> 10];
        return page && (page[(c & 1023) >> 5] >> (c & 31) & 1) != 0;
    }

    static constexpr int kPageCount = 64;
    static constexpr int kPageBytes = 128;
    int CountPages() const;

private:
    DWORD* m_pages[kPageCount];
};

// The framework's character classes, built before the program's entry point.
const CUnicodeSet& GetStringWhitespaceSet();
const CUnicodeSet& GetPathWhitespaceSet();
const CUnicodeSet& GetDecimalDigitSet();
inline bool IsStringWhitespace(unsigned c) { return GetStringWhitespaceSet().Contains(c); }
inline bool IsPathWhitespace(unsigned c) { return GetPathWhitespaceSet().Contains(c); }
inline bool IsDecimalDigit(unsigned c) { return GetDecimalDigitSet().Contains(c); }

// Blocks of the shared page pool in use (for diagnostics).
size_t GetCharsetPoolBytesInUse();

// Flags of MultiByteToWideChar and WideCharToMultiByte for a code page.
DWORD GetMultiByteToWideCharFlags(UINT codePage);
DWORD GetWideCharToMultiByteFlags(UINT codePage);
