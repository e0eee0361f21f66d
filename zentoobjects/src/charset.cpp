// CUnicodeSet, its shared page pool, the character classes and the code-page flags.
#include "charset.h"
#include "alloc.h"
#include "frameworkseams.h"
#include "staticlocks.h"
#include "staticorder.h"
#include <cstring>

namespace
{
// All sets take their 128-byte pages from one pool under the character-set pool lock.
class CCharsetPagePool
{
public:
    CCharsetPagePool() : m_pool(CUnicodeSet::kPageBytes) { InitializeCriticalSection(&m_lock); }
    ~CCharsetPagePool() { DeleteCriticalSection(&m_lock); }

    DWORD* AllocZeroedPage()
    {
        void* page;
        {
            CLockGuard lock(&m_lock);  // a pool without a new page raises the memory error
            page = m_pool.Alloc();
        }
        memset(page, 0, CUnicodeSet::kPageBytes);
        return static_cast<DWORD*>(page);
    }
    void FreePage(DWORD* page)
    {
        CLockGuard lock(&m_lock);
        m_pool.Free(page);
    }
    size_t BytesInUse()
    {
        CLockGuard lock(&m_lock);
        return m_pool.GetBytesInUse();
    }

private:
    CRITICAL_SECTION m_lock;
    CFixedSizeAllocator m_pool;
};

CCharsetPagePool g_pagePool ZO_STATIC_ORDER(ZO_ORDER_CHARSET_POOL);

const wchar_t kStringWhitespace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x3000, 0};
const wchar_t kPathWhitespace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x3000, 0};

CUnicodeSet g_stringWhitespace ZO_STATIC_ORDER(ZO_ORDER_CHARSETS)(kStringWhitespace);
CUnicodeSet g_pathWhitespace ZO_STATIC_ORDER(ZO_ORDER_CHARSETS)(kPathWhitespace);
CUnicodeSet g_decimalDigits ZO_STATIC_ORDER(ZO_ORDER_CHARSETS)(L"0123456789");

bool IsFlaglessCodePage(UINT codePage)
{
    return codePage == 42 || (codePage >= 50220 && codePage <= 50222) || codePage == 50225 || codePage == 50227 ||
           codePage == 50229 || codePage == 52936 || codePage == 54936 || (codePage >= 57002 && codePage <= 57011) ||
           codePage == 65000 || codePage == 65001;
}

// The system's ANSI (0) and OEM (1) selectors stand for code pages that may themselves
// be flagless (UTF-8 or a multi-byte page), so the flags follow the page they select.
UINT ResolveCodePage(UINT codePage)
{
    if (codePage == CP_ACP)
        return GetACP();
    if (codePage == CP_OEMCP)
        return GetOEMCP();
    return codePage;
}
}  // namespace

CUnicodeSet::CUnicodeSet(const wchar_t* members) : m_pages()
{
    for (; *members; ++members)
        Add(*members);
}

CUnicodeSet::~CUnicodeSet()
{
    for (DWORD*& page : m_pages)
    {
        if (page)
            g_pagePool.FreePage(page);
        page = nullptr;
    }
}

void CUnicodeSet::Add(wchar_t c)
{
    DWORD*& page = m_pages[c >> 10];
    if (!page)
        page = g_pagePool.AllocZeroedPage();
    page[(c & 1023) >> 5] |= 1u << (c & 31);
}

int CUnicodeSet::CountPages() const
{
    int count = 0;
    for (DWORD* page : m_pages)
        count += page != nullptr;
    return count;
}

const CUnicodeSet& GetStringWhitespaceSet() { return g_stringWhitespace; }
const CUnicodeSet& GetPathWhitespaceSet() { return g_pathWhitespace; }
const CUnicodeSet& GetDecimalDigitSet() { return g_decimalDigits; }
size_t GetCharsetPoolBytesInUse() { return g_pagePool.BytesInUse(); }

DWORD GetMultiByteToWideCharFlags(UINT codePage)
{
    // MB_PRECOMPOSED alone. Never MB_USEGLYPHCHARS, which would turn the control
    // characters of OEM text (CR, LF, tab) into glyphs; never MB_ERR_INVALID_CHARS, which
    // would fail a whole text for one damaged sequence (a double-byte character cut at
    // the end): undefined sequences become the code page's replacement character.
    return IsFlaglessCodePage(ResolveCodePage(codePage)) ? 0 : MB_PRECOMPOSED;
}

DWORD GetWideCharToMultiByteFlags(UINT codePage)
{
    return IsFlaglessCodePage(ResolveCodePage(codePage)) ? 0 : WC_COMPOSITECHECK | WC_SEPCHARS;
}
