// Whether a Windows update is installed, asked through the list of installed updates.
#pragma once
#include "UnicodeString.h"

// The console command that lists installed updates and keeps the lines naming the update.
CUnicodeString BuildCheckKBCommand(const CUnicodeString& updateId);
// The update (for example "KB2919355") is installed: the query printed at least one line.
bool CheckKB(const CUnicodeString& updateId);
