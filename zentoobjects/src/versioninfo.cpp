// CVersionInfo: string values of the first translation of a file's version information.
#include "errors.h"
#include "versioninfo.h"
#include <cwchar>

void CVersionInfo::Read(const CUnicodeString& path)
{
    // Cleared first, so a failed or missing read leaves every GetString call returning an empty
    // string instead of values from an earlier file.
    m_loaded = false;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    // Zero means no version block can be read for this path, so m_loaded stays false.
    if (size == 0)
        return;
    m_data.SetSize(static_cast<int>(size));
    // Marked loaded only once the block is filled, so a reported failure reads as empty.
    if (!ZO_CHECK_LAST_ERROR(GetFileVersionInfoW(path, 0, size, m_data.GetData())))
        return;
    m_loaded = true;
}

CUnicodeString CVersionInfo::GetString(const wchar_t* key) const
{
    if (!m_loaded)
        return CUnicodeString();
    void* value = nullptr;
    UINT length = 0;
    // Each translation entry is a pair of WORDs, language then code page; fewer than two WORDs
    // leaves no entry to use.
    if (!VerQueryValueW(m_data.GetData(), L"\\VarFileInfo\\Translation", &value, &length) || length == 0 ||
        length < 2 * sizeof(WORD))
        return CUnicodeString();
    const WORD* translation = static_cast<const WORD*>(value);
    // Language goes in the high 16 bits and code page in the low: 0x0409 and 0x04B0 give
    // 0x040904B0, printed as eight hex digits.
    unsigned long block = static_cast<unsigned long>(translation[0]) << 16 | translation[1];

    wchar_t prefix[256];
    int written = _snwprintf(prefix, 256, L"\\StringFileInfo\\%08lx\\", block);
    if (!ZO_CHECK(written > 0 && written < 256))
        return CUnicodeString();
    CUnicodeString subBlock = CUnicodeString(prefix) + key;
    if (!VerQueryValueW(m_data.GetData(), subBlock, &value, &length) || length == 0)
        return CUnicodeString();
    // VerQueryValueW reports the length of a string value in characters, so it is passed on as the
    // count.
    return CUnicodeString::FromBuffer(static_cast<const wchar_t*>(value), static_cast<int>(length));
}
