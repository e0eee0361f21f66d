// setup's own string tables: texts by number in one language, and the choice of the
// string-table language closest to a wanted one.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

// String id of the module's string tables in exactly that language (no fallback to
// another language); empty when the block or the string is missing.
CUnicodeString LoadTableString(HMODULE module, UINT id, LANGID language);
// Whether the module has string tables in that language.
bool HasStringTables(HMODULE module, LANGID language);
// The language itself when the module has string tables in it, else a table language with
// the same primary language, else 0.
LANGID ChooseResourceLanguage(HMODULE module, LANGID wanted);
