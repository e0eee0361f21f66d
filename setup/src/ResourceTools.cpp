// setup's own string tables.
#include "ResourceTools.h"

namespace
{
const UINT kStringsPerBlock = 16;

struct SLanguageSearch
{
    LANGID wanted;
    LANGID exact;
    LANGID samePrimary;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR parameter)
{
    SLanguageSearch& search = *reinterpret_cast<SLanguageSearch*>(parameter);
    if (language == search.wanted)
        search.exact = language;
    else if (!search.samePrimary && PRIMARYLANGID(language) == PRIMARYLANGID(search.wanted))
        search.samePrimary = language;
    return TRUE;
}

// The first block of setup's numbered texts; every table language has it.
LPCWSTR FirstStringBlock()
{
    return MAKEINTRESOURCEW(1);
}
}  // namespace

CUnicodeString LoadTableString(HMODULE module, UINT id, LANGID language)
{
    HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / kStringsPerBlock + 1),
                                     language);
    if (!resource)
        return CUnicodeString();
    HGLOBAL loaded = LoadResource(module, resource);
    const WORD* entry = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (!entry)
        return CUnicodeString();
    const WORD* end = entry + SizeofResource(module, resource) / sizeof(WORD);
    // A block holds 16 counted strings; skip to the one asked for.
    for (UINT index = 0; index < id % kStringsPerBlock; ++index)
    {
        if (entry >= end)
            return CUnicodeString();
        entry += 1 + *entry;
    }
    if (entry >= end || entry + 1 + *entry > end)
        return CUnicodeString();
    return CUnicodeString::FromBuffer(reinterpret_cast<const wchar_t*>(entry + 1), *entry);
}

bool HasStringTables(HMODULE module, LANGID language)
{
    return FindResourceExW(module, MAKEINTRESOURCEW(6), FirstStringBlock(), language) != nullptr;
}

LANGID ChooseResourceLanguage(HMODULE module, LANGID wanted)
{
    SLanguageSearch search = {wanted, 0, 0};
    EnumResourceLanguagesW(module, MAKEINTRESOURCEW(6), FirstStringBlock(), &CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&search));
    return search.exact ? search.exact : search.samePrimary;
}
