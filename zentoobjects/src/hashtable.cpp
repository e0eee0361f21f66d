// The table sizes of CHashTable and the hashes of its key kinds.
#include "hashtable.h"
#include "casefold.h"

namespace
{
const int kPrimes[] = {31,        53,        97,        193,       389,       769,        1543,
                       3079,      6151,      12289,     24593,     49157,     98317,      196613,
                       393241,    786433,    1572869,   3145739,   6291469,   12582917,   25165843,
                       50331653,  100663319, 201326611, 402653189, 805306457, 1610612741};
}  // namespace

int GetHashTablePrime(int atLeast)
{
    for (int prime : kPrimes)
    {
        if (prime >= atLeast)
            return prime;
    }
    ZO_FAIL();
    return 2147483647;
}

int GetHashTableSlotLimit(int size)
{
    long long overflow = (static_cast<long long>(size) / 2 + 3) / 4 * 4;
    long long limit = size + overflow;
    return limit > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(limit);
}

unsigned HashString(const wchar_t* text)
{
    unsigned hash = 0;
    for (; *text; ++text)
        hash = hash * 33 + *text;
    return hash;
}

unsigned HashStringNoCase(const wchar_t* text)
{
    unsigned hash = 0;
    for (; *text; ++text)
        hash = hash * 33 + FoldCaseUpper(*text);
    return hash;
}

unsigned HashPath(const wchar_t* path)
{
    // Every spelling of a path hashes alike: the long-path prefix is no part of the name.
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\')
    {
        CUnicodeString plain(path);
        RemoveLongPathPrefix(plain);
        return HashPath(plain);
    }
    size_t end = wcslen(path);
    while (end > 0 && IsPathSeparator(path[end - 1]))
        --end;
    unsigned hash = 0;
    for (size_t i = 0; i < end; ++i)
    {
        wchar_t c = IsPathSeparator(path[i]) ? L'\\' : FoldCaseUpper(path[i]);
        hash = hash * 33 + c;
    }
    return hash;
}

bool EqualStringsNoCase(const CUnicodeString& left, const CUnicodeString& right)
{
    return EqualNoCase(left.GetString(), left.GetLength(), right.GetString(), right.GetLength());
}
