// The locale-independent case fold of keys, from the system's invariant case tables.
#include "casefold.h"

namespace
{
const int kUnits = 0x10000;

struct SFoldTables
{
    wchar_t upper[kUnits];
    wchar_t lower[kUnits];
};

// Maps the units first .. last (no surrogates) through LCMapStringW; a unit the system
// maps to more or fewer units keeps its own value.
void MapRange(DWORD flags, const wchar_t* from, wchar_t* to, int first, int last)
{
    int count = last - first + 1;
    if (LCMapStringW(LOCALE_INVARIANT, flags, from + first, count, to + first, count) == count)
        return;
    for (int c = first; c <= last; ++c)
    {
        wchar_t mapped = 0;
        to[c] = LCMapStringW(LOCALE_INVARIANT, flags, from + c, 1, &mapped, 1) == 1 ? mapped : from[c];
    }
}

void MapAll(DWORD flags, const wchar_t* from, wchar_t* to)
{
    for (int c = 0; c < kUnits; ++c)
        to[c] = from[c];
    MapRange(flags, from, to, 1, 0xD7FF);
    MapRange(flags, from, to, 0xE000, 0xFFFF);
}

const SFoldTables& FoldTables()
{
    static const SFoldTables* tables = []
    {
        static SFoldTables built;
        static wchar_t identity[kUnits];
        for (int c = 0; c < kUnits; ++c)
            identity[c] = static_cast<wchar_t>(c);
        MapAll(LCMAP_UPPERCASE, identity, built.upper);
        MapAll(LCMAP_LOWERCASE, built.upper, built.lower);
        return &built;
    }();
    return *tables;
}
}  // namespace

wchar_t FoldCaseUpper(wchar_t c) { return FoldTables().upper[c]; }

wchar_t FoldCaseLower(wchar_t c) { return FoldTables().lower[c]; }

bool EqualNoCase(const wchar_t* left, int leftLength, const wchar_t* right, int rightLength)
{
    if (leftLength != rightLength)
        return false;
    const SFoldTables& tables = FoldTables();
    for (int i = 0; i < leftLength; ++i)
    {
        if (tables.upper[static_cast<wchar_t>(left[i])] != tables.upper[static_cast<wchar_t>(right[i])])
            return false;
    }
    return true;
}
