// ParameterGroup: objects, linking, the references table, typed values with
// inheritance, and marks.
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "jp2codec/params.h"
#include "params/parameter_attribute.h"
#include "params/params_report.h"

namespace jp2codec {

namespace {

std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

// Largest references table we agree to allocate: beyond it the 64-bit entry count
// cannot be represented as an allocation on a 32-bit platform anyway.
constexpr std::int64_t kMaxTableEntries = std::int64_t{1} << 26;

}  // namespace

ParameterGroup::ParameterGroup(const char* name, bool tiles_allowed, bool components_allowed,
                               bool instances_allowed, bool segment_per_component)
    : name_(name),
      tiles_allowed_(tiles_allowed),
      components_allowed_(components_allowed),
      instances_allowed_(instances_allowed),
      segment_per_component_(segment_per_component),
      list_head_(this),
      owned_table_(new std::vector<ParameterGroup*>(1, this)),
      first_instance_(this) {
  table_ = owned_table_.get();
}

ParameterGroup::~ParameterGroup() {
  if (released_) {
    // Our owner has already taken us out of its tables and chains.
    delete_instances_after();
    return;
  }
  if (instance_ != 0) {
    unlink_from_instance_chain();
    return;
  }
  delete_instances_after();
  if (owned_table_ == nullptr) {
    // A tile, component or tile-component object: forget it in the shared table.
    for (ParameterGroup*& object : *table_) {
      if (object == this) object = nullptr;
    }
    return;
  }
  delete_table_objects();
  if (list_head_ == this) {
    ParameterGroup* group = next_group_;
    while (group != nullptr) {
      ParameterGroup* next = group->next_group_;
      group->list_head_ = group;
      group->next_group_ = nullptr;
      delete group;
      group = next;
    }
  } else {
    unlink_from_list();
  }
}

void ParameterGroup::delete_instances_after() {
  ParameterGroup* doomed = next_instance_;
  next_instance_ = nullptr;
  while (doomed != nullptr) {
    ParameterGroup* after = doomed->next_instance_;
    doomed->next_instance_ = nullptr;
    doomed->released_ = true;
    delete doomed;
    doomed = after;
  }
}

void ParameterGroup::delete_table_objects() {
  std::vector<ParameterGroup*>& table = *table_;
  for (size_t i = 0; i < table.size(); ++i) {
    ParameterGroup* object = table[i];
    if (object == nullptr || object == this) continue;
    for (size_t j = i; j < table.size(); ++j) {
      if (table[j] == object) table[j] = nullptr;
    }
    object->released_ = true;
    delete object;
  }
}

void ParameterGroup::unlink_from_list() {
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    if (group->next_group_ == this) {
      group->next_group_ = next_group_;
      break;
    }
  }
  next_group_ = nullptr;
}

void ParameterGroup::unlink_from_instance_chain() {
  for (ParameterGroup* object = first_instance_; object != nullptr;
       object = object->next_instance_) {
    if (object->next_instance_ == this) {
      object->next_instance_ = next_instance_;
      break;
    }
  }
  next_instance_ = nullptr;
}
