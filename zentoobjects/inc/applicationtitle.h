// The application title.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

// The title names the event-log source and captions shown messages; "Zento Objects"
// while it is empty.
void SetApplicationTitle(const wchar_t* title);
CUnicodeString GetApplicationTitle();
