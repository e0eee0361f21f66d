// The case fold of case-insensitive keys and path comparisons: the system's invariant
// mapping, the same whatever runtime locale the process sets (the runtime's towupper and
// _wcsicmp change when the start sets the user's locale, so keys stored before the start
// would hash and compare differently after it).
#pragma once
#include <windows.h>

// The invariant upper case of a code unit (surrogates and NUL stay as they are).
wchar_t FoldCaseUpper(wchar_t c);
// The invariant lower case of FoldCaseUpper (c): the order of path comparisons, which
// sort as lower case (equality is always decided by FoldCaseUpper).
wchar_t FoldCaseLower(wchar_t c);
// Equal code unit for code unit under FoldCaseUpper, lengths included.
bool EqualNoCase(const wchar_t* left, int leftLength, const wchar_t* right, int rightLength);
