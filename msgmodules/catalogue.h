// The message-catalogue table and its four lookup functions. The same functions serve
// every catalogue module and the installer's own table; only the table differs.
#pragma once

#include <stdint.h>

#ifdef _WIN32
typedef wchar_t MessageChar;  // UTF-16 on Windows
#define MESSAGE_KEY(s) L##s
#define CATALOGUE_API extern "C"
#else
typedef char16_t MessageChar;  // native builds test the lookup with the same code units
#define MESSAGE_KEY(s) u##s
#define CATALOGUE_API extern "C"
#endif

enum : uint32_t {
  FirstMessageId = 4096,
  MessageSystemVersion = 200,
};

struct MessageNameEntry {
  uint32_t id;
  const MessageChar* key;
};

// Beside every table: its count and its first entry (the functions never read it).
struct MessageNameTableDescriptor {
  int32_t count;
  const MessageNameEntry* entries;
};

// Plain code-unit order: no locale, no case folding; a prefix sorts first.
int CompareMessageNames(const MessageChar* a, const MessageChar* b);

CATALOGUE_API const MessageChar* GetMessageName(int index);
CATALOGUE_API int GetMessageSystemVersion();
CATALOGUE_API uint32_t GetResourceID(const MessageChar* key);
CATALOGUE_API int NumberOfMessages();
