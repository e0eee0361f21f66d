// Whether a Windows update is installed, asked through the list of installed updates.
#pragma once
#include "UnicodeString.h"
#include "textstream.h"

// The console command that lists the installed updates: the system's wmic by its full path.
CUnicodeString BuildCheckKBCommand();
// The lines of the query's output that name the update (exact case, as "find" matched).
int CountLinesNaming(const CNarrowTextLines& lines, const CUnicodeString& updateId);
// The update (for example "KB2919355") is installed: a line of the query names it.
bool CheckKB(const CUnicodeString& updateId);
