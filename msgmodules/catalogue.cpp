// The four catalogue functions, compiled once per module over that module's table
// (MESSAGE_TABLE_HEADER names the generated header). Leaf functions: no allocation,
// no lock, no call outside the module.
#include "catalogue.h"

#include MESSAGE_TABLE_HEADER

int CompareMessageNames(const MessageChar* a, const MessageChar* b) {
  while (*a == *b && *a != 0) {
    ++a;
    ++b;
  }
  return static_cast<int>(static_cast<uint16_t>(*a)) - static_cast<int>(static_cast<uint16_t>(*b));
}

CATALOGUE_API uint32_t GetResourceID(const MessageChar* key) {
  int lo = 0;
  int hi = MessageNameCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const MessageNameEntry& entry = MessageNameTable.entries[mid];
    const int d = CompareMessageNames(key, entry.key);
    if (d == 0) return entry.id;
    if (d < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return 0;
}

CATALOGUE_API int NumberOfMessages() { return MessageNameCount; }

CATALOGUE_API const MessageChar* GetMessageName(int index) { return MessageNameTable.entries[index].key; }

CATALOGUE_API int GetMessageSystemVersion() { return MessageSystemVersion; }
