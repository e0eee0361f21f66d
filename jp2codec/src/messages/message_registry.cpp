/*
 * Keeps registered texts as a list of lead entries, each heading its own list of records. Both
 * kinds of node come from shared blocks and are freed only with the registry. add registers or
 * replaces a record, find looks one up, and the two register functions pass the narrow or wide
 * form. Lookups are linear, newest first.
 */
#include "messages/message_registry.h"

#include <cstring>

namespace jp2codec {

namespace {
// Built while static objects are constructed, so it exists before any library code
// runs and is released when the process exits.
[[maybe_unused]] MessageRegistry& registry_at_load = MessageRegistry::instance();
}  // namespace

MessageRegistry& MessageRegistry::instance() {
  // A function-local static: built on the first call, which the load-time reference above makes
  // happen before library code runs.
  static MessageRegistry registry;
  return registry;
}

MessageRegistry::~MessageRegistry() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    delete blocks_;
    blocks_ = next;
  }
}

MessageRegistry::Entry* MessageRegistry::take_entry() {
  if (used_in_block_ == kEntriesPerBlock) {
    // New blocks go on the front of the chain; entries are never freed singly, only with their
    // block in the destructor.
    Block* block = new Block;
    block->next = blocks_;
    blocks_ = block;
    used_in_block_ = 0;
  }
  return &blocks_->entries[used_in_block_++];
}

MessageRegistry::LeadEntry* MessageRegistry::find_lead(const char* lead_text) const {
  for (LeadEntry* lead = leads_; lead != nullptr; lead = lead->next) {
    if (std::strcmp(lead->lead_text, lead_text) == 0) return lead;
  }
  return nullptr;
}

MessageRecord* MessageRegistry::add(const char* lead_text, int32_t id,
                                    const void* text, const void* arguments,
                                    bool wide) {
  // A null lead files under the empty lead, as find does, so registration and lookup agree.
  if (lead_text == nullptr) lead_text = "";
  LeadEntry* lead = find_lead(lead_text);
  if (lead == nullptr) {
    lead = &take_entry()->lead;
    *lead = LeadEntry{lead_text, nullptr, leads_};
    leads_ = lead;
  }
  for (MessageRecord* record = lead->first; record != nullptr; record = record->next) {
    // Registering an existing (lead, id) overwrites that record in place and returns it, so
    // earlier pointers to it see the new texts.
    if (record->id == id) {
      record->text = text;
      record->arguments = arguments;
      record->wide = wide;
      return record;
    }
  }
  MessageRecord* record = &take_entry()->record;
  *record = MessageRecord{text, arguments, id, wide, lead->first};
  lead->first = record;
  return record;
}

const MessageRecord* MessageRegistry::find(const char* lead_text, int32_t id) const {
  if (lead_text == nullptr) lead_text = "";
  const LeadEntry* lead = find_lead(lead_text);
  if (lead == nullptr) return nullptr;
  for (const MessageRecord* record = lead->first; record != nullptr;
       record = record->next) {
    if (record->id == id) return record;
  }
  return nullptr;
}

const MessageRecord* register_message_text(const char* lead_text, int32_t id,
                                           const char* text, const char* arguments) {
  return MessageRegistry::instance().add(lead_text, id, text, arguments, false);
}

const MessageRecord* register_wide_message_text(const char* lead_text, int32_t id,
                                                const char16_t* text,
                                                const char16_t* arguments) {
  return MessageRegistry::instance().add(lead_text, id, text, arguments, true);
}

}  // namespace jp2codec
