// A writer that stopped inside a character leaves part of it at the end of a file. Text
// appended straight after such a part would be read as the rest of that character, and
// some readers then take the appended characters with it: appenders complete it first.
#pragma once
#include <windows.h>

constexpr int kMaxUtf8Completion = 3;

// The bytes that complete a UTF-8 sequence cut at the end of the tail (the last bytes of
// a file; 3 are enough); 0 when the tail ends on a whole character or on bytes that no
// continuation could make whole. The completion forms a valid character.
int CompleteCutUtf8(const BYTE* tail, int count, BYTE completion[kMaxUtf8Completion]);
