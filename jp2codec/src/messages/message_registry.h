// Process-wide registry of application texts for (lead text, id) messages.
#ifndef JP2CODEC_MESSAGES_MESSAGE_REGISTRY_H
#define JP2CODEC_MESSAGES_MESSAGE_REGISTRY_H

#include <cstdint>

#include "jp2codec/messages.h"

namespace jp2codec {

// One registered message; a record only ever changes by re-registration.
struct MessageRecord {
  const void* text;       // const char* or const char16_t*, as `wide` says
  const void* arguments;  // argument list of the same width, or null
  int32_t id;
  bool wide;
  MessageRecord* next;    // next record of the same lead text
};

// Entries come from blocks of 64, allocated on demand and freed at process exit.
class MessageRegistry {
 public:
  static MessageRegistry& instance();

  MessageRecord* add(const char* lead_text, int32_t id, const void* text,
                     const void* arguments, bool wide);
  // Exact, case-sensitive match of the lead text, then of the id; null if absent.
  const MessageRecord* find(const char* lead_text, int32_t id) const;

  ~MessageRegistry();

 private:
  struct LeadEntry {
    const char* lead_text;
    MessageRecord* first;
    LeadEntry* next;
  };
  union Entry {
    LeadEntry lead;
    MessageRecord record;
  };
  static constexpr int kEntriesPerBlock = 64;
  struct Block {
    Block* next;
    Entry entries[kEntriesPerBlock];
  };

  MessageRegistry() = default;
  Entry* take_entry();
  LeadEntry* find_lead(const char* lead_text) const;

  Block* blocks_ = nullptr;
  int used_in_block_ = kEntriesPerBlock;  // the first registration allocates
  LeadEntry* leads_ = nullptr;
};

}  // namespace jp2codec

#endif  // JP2CODEC_MESSAGES_MESSAGE_REGISTRY_H
