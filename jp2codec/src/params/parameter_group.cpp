// ParameterGroup: objects, linking, the references table, typed values with
// inheritance, and marks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "jp2codec/params.h"
#include "params/fixed_coding_values.h"
#include "params/parameter_attribute.h"
#include "params/params_report.h"

namespace jp2codec {

namespace {

// Largest references table we agree to allocate: beyond it the 64-bit entry count
// cannot be represented as an allocation on a 32-bit platform anyway.
constexpr std::int64_t kMaxTableEntries = std::int64_t{1} << 26;

}  // namespace

// A new object starts alone: it heads its own list, is the only member of its instance chain, and
// owns a one-entry references table holding itself. This lets main_object answer even before
// attach_to_list.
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
  // table_ points at the owned table until take_position_of switches it to a group's shared table
  // and the caller resets owned_table_.
  table_ = owned_table_.get();
}

// Destruction takes one of four paths, depending on what the object is. A released object only
// deletes the instances after it. A later instance unlinks itself from its chain. A tile or
// component object clears its table entries. A main object deletes its table's objects and, when
// it heads the list, every other group in the list.
ParameterGroup::~ParameterGroup() {
  release_fixed_coding_values();
  ChangeGuard::hand_over_values(this);  // values that coded tiles read stay in the list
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
  // Objects placed by take_position_of have had owned_table_ reset, so only a main object reaches
  // delete_table_objects.
  if (owned_table_ == nullptr) {
    // A tile, component or tile-component object: forget it in the shared table.
    for (ParameterGroup*& object : *table_) {
      if (object == this) object = nullptr;
    }
    return;
  }
  delete_table_objects();
  // Each following group is made head of its own list and cut loose before deletion. Its
  // destructor then takes the main-object path without walking back into this list.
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
    // The main object of a later group leaves the list and does not delete the other groups.
    unlink_from_list();
  }
}

// Each instance is cut from the chain and marked released before deletion. Its destructor
// therefore finds no later instances and does not touch the table or the chain.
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

// One object can fill many entries; a tile object, for example, also covers the tile-component
// entries that inherit from it. Every later entry naming the object is cleared before the single
// delete, so it is not deleted twice. The released flag makes its destructor skip the table.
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

// Walks from the list head to this object's predecessor. A head has no predecessor, so it is not
// unlinked here.
void ParameterGroup::unlink_from_list() {
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    if (group->next_group_ == this) {
      group->next_group_ = next_group_;
      break;
    }
  }
  next_group_ = nullptr;
}

// Same walk along the instance chain, starting from first_instance_.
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

// Attributes keep their order of definition. find_attribute returns the first one whose name
// matches.
void ParameterGroup::define_attribute(const char* name, const char* description,
                                      const char* pattern, int flags) {
  attributes_.push_back(std::unique_ptr<ParameterAttribute>(
      new ParameterAttribute(name, description, pattern, flags)));
}

// --- Linking ---------------------------------------------------------------------

void ParameterGroup::attach_to_list(ParameterGroup* list, int tile, int component, int tile_count,
                                    int component_count) {
  // Counts of zero mean the group has no per-tile or per-component objects.
  if (tile_count < 0 || component_count < 0) {
    report_parameter_error(std::string("Negative tile or component count for the ") + name_ +
                           " parameters.");
  }
  if (tile_count > 0 && !tiles_allowed_) {
    report_parameter_error(std::string("The ") + name_ +
                           " parameters cannot be given per tile, yet a tile count of " +
                           decimal(tile_count) + " was given.");
  }
  if (component_count > 0 && !components_allowed_) {
    report_parameter_error(std::string("The ") + name_ +
                           " parameters cannot be given per component, yet a component "
                           "count of " +
                           decimal(component_count) + " was given.");
  }
  // -1 stands for all tiles or all components. With a tile_count of 4, tiles -1 through 3 are
  // valid.
  if (tile < -1 || tile >= tile_count || component < -1 || component >= component_count) {
    report_parameter_error(std::string("The ") + name_ + " object for tile " + decimal(tile) +
                           ", component " + decimal(component) +
                           " lies outside the tile and component counts.");
  }
  // Passing the object itself as the list makes it start a new list.
  if (list == this) list = nullptr;  // starting a list of its own
  ParameterGroup* group = list == nullptr ? nullptr : list->lookup_group(name_);
  // Refuses an object that is already the group of its name in the list, or one that already
  // shares the list's head without being that head.
  if (group == this || (list != nullptr && list_head_ == list->list_head_ && list_head_ != this)) {
    report_parameter_error(std::string("The ") + name_ +
                           " object is already linked into this "
                           "list.");
  }
  // The first object of a name becomes its group's main object and builds the table.
  if (group == nullptr) {
    if (tile != -1 || component != -1) {
      report_parameter_error(std::string("The ") + name_ +
                             " parameters need a main object before tile or component "
                             "objects.");
    }
    // For 3 tiles and 2 components there are 4 * 3 = 12 entries: one row for -1 plus one per tile,
    // and one column for -1 plus one per component.
    const std::int64_t entries = (std::int64_t{tile_count} + 1) * (component_count + 1);
    if (entries > kMaxTableEntries) {
      report_parameter_error(std::string("The ") + name_ + " parameters cannot hold " +
                             decimal(tile_count) + " tiles of " + decimal(component_count) +
                             " components.");
    }
    try {
      // Every entry starts out reading the main object.
      owned_table_->assign(static_cast<size_t>(entries), this);
    } catch (const std::bad_alloc&) {
      report_parameter_error(std::string("Out of memory for the ") + name_ + " parameter table.");
    }
    tile_ = component_ = -1;
    tile_count_ = tile_count;
    component_count_ = component_count;
    if (list == nullptr) {
      list_head_ = this;
    } else {
      list_head_ = list->list_head_;
      // The new group is appended at the end of the list.
      ParameterGroup* last = list_head_;
      while (last->next_group_ != nullptr) last = last->next_group_;
      last->next_group_ = this;
    }
    return;
  }
  if (group->tile_count_ != tile_count || group->component_count_ != component_count) {
    report_parameter_error(std::string("The ") + name_ +
                           " object has tile and component counts that differ from its "
                           "group's.");
  }
  // Check before changing anything, so that a refused object stays detached.
  ParameterGroup*& slot = group->entry(tile, component);
  // A pair is taken only when its entry holds an object placed at exactly this tile and component.
  // An entry that only inherits from the main object or a tile object still counts as free.
  const bool pair_taken =
      slot != nullptr && slot != this && slot->tile_ == tile && slot->component_ == component;
  if (pair_taken && !instances_allowed_) {
    report_parameter_error(std::string("A second ") + name_ + " object for tile " + decimal(tile) +
                           ", component " + decimal(component) + " is not allowed.");
  }
  // Tiles already coded must still read what they were coded with: kept to undo.
  const std::vector<ParameterGroup*> table_before =
      group->list_head_->fixed_coding_ == nullptr ? std::vector<ParameterGroup*>() : *group->table_;
  // From here on the object shares the group's table, and its own one-entry table is freed.
  take_position_of(group, tile, component);
  owned_table_.reset();
  ParameterGroup* last = nullptr;
  if (!pair_taken) {
    // Like an object made by object_for: the entries it covers now read it first.
    group->place_in_table(this);
  } else {
    // A second object for a taken pair joins the end of that pair's instance chain, with the next
    // instance number.
    last = slot;
    while (last->next_instance_ != nullptr) last = last->next_instance_;
    last->next_instance_ = this;
    first_instance_ = slot;
    instance_ = last->instance_ + 1;
  }
  // The callback undoes the link: it cuts the object from the chain and hands back the table as it
  // was before.
  ChangeGuard::check_objects_changed(list_head_, std::string("Linking a ") + name_ + " object" + object_position(this),
                                     [&] {
                                       if (last != nullptr) last->next_instance_ = nullptr;
                                       ChangeGuard::unlink(this, table_before);
                                     });
}

// Copies the counts, list and table of like, and starts a new chain with instance 0. Callers reset
// owned_table_ themselves; those that append then set first_instance_ and instance_.
void ParameterGroup::take_position_of(const ParameterGroup* like, int tile, int component) {
  tile_ = tile;
  component_ = component;
  instance_ = 0;
  tile_count_ = like->tile_count_;
  component_count_ = like->component_count_;
  list_head_ = like->list_head_;
  table_ = like->table_;
  first_instance_ = this;
}

// Returns null when the group takes no instances, or when this object covers all tiles or all
// components of a group that has them. With 2 tiles and no components, only tile objects take
// instances.
ParameterGroup* ParameterGroup::append_instance() {
  if (!instances_allowed_ || (component_ == -1 && component_count_ > 0) ||
      (tile_ == -1 && tile_count_ > 0)) {
    return nullptr;
  }
  ParameterGroup* last = this;
  while (last->next_instance_ != nullptr) last = last->next_instance_;
  ParameterGroup* added = make_instance();
  if (added == nullptr) return nullptr;
  added->take_position_of(this, tile_, component_);
  added->owned_table_.reset();
  added->first_instance_ = first_instance_;
  added->instance_ = last->instance_ + 1;
  last->next_instance_ = added;
  // When note_appended returns true, the new instance is returned without the change check.
  if (ChangeGuard::note_appended(list_head_, added)) return added;
  ChangeGuard::check_objects_changed(list_head_, std::string("Appending a ") + name_ + " instance" +
                                                     object_position(this),
                                     [&] {
                                       last->next_instance_ = nullptr;
                                       added->released_ = true;
                                       delete added;
                                     });
  return added;
}

// --- Lookup ----------------------------------------------------------------------

ParameterGroup* ParameterGroup::main_object() const { return (*table_)[0]; }

// A null name gives the list head. Pointers are compared before falling back to strcmp.
ParameterGroup* ParameterGroup::lookup_group(const char* name) {
  if (name == nullptr) return list_head_;
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    if (group->name_ == name || std::strcmp(group->name_, name) == 0) return group;
  }
  return nullptr;
}

// Returns the n-th group counted from the head. It gives null for a negative n or past the end of
// the list.
ParameterGroup* ParameterGroup::group_at(int n) {
  ParameterGroup* group = list_head_;
  for (; group != nullptr && n > 0; --n) group = group->next_group_;
  return n < 0 ? nullptr : group;
}

// Rows run over tiles starting at -1 and columns over components starting at -1. With a
// component_count of 2, tile 1 and component 0 give 2 * 3 + 1 = 7, and the main position (-1, -1)
// gives 0.
std::int64_t ParameterGroup::table_index(int tile, int component) const {
  return (std::int64_t{tile} + 1) * (component_count_ + 1) + (component + 1);
}

// Returns a reference, so callers can replace what the entry holds.
ParameterGroup*& ParameterGroup::entry(int tile, int component) {
  return (*table_)[static_cast<size_t>(table_index(tile, component))];
}

// The entry holds the object that applies to the position. When applicable_only is false and that
// object sits elsewhere, an object is created for exactly this position, but only for instance 0.
// The instance chain is then walked to the requested instance.
ParameterGroup* ParameterGroup::object_for(int tile, int component, int instance,
                                           bool applicable_only) {
  if (tile < -1 || component < -1 || instance < 0 || tile >= tile_count_ ||
      component >= component_count_) {
    return nullptr;
  }
  ParameterGroup* object = entry(tile, component);
  if (object == nullptr) return nullptr;
  if (!applicable_only && (object->tile_ != tile || object->component_ != component)) {
    if (instance != 0) return nullptr;
    object = create_object(tile, component);
    if (object == nullptr) return nullptr;
  }
  while (object != nullptr && object->instance_ != instance) object = object->next_instance_;
  return object;
}

// The new object comes from the main object's make_instance, shares the table and takes over the
// entries it covers.
ParameterGroup* ParameterGroup::create_object(int tile, int component) {
  ParameterGroup* main = main_object();
  ParameterGroup* object = main->make_instance();
  if (object == nullptr) return nullptr;
  object->take_position_of(main, tile, component);
  object->owned_table_.reset();
  place_in_table(object);
  return object;
}

// The object first fills its own entry. A tile-component object stops there.
void ParameterGroup::place_in_table(ParameterGroup* object) {
  ParameterGroup* main = main_object();
  const int tile = object->tile_;
  const int component = object->component_;
  entry(tile, component) = object;
  if (tile >= 0 && component >= 0) return;
  if (component == -1) {
    // A new tile object: entries of the tile that inherited from the main object now
    // inherit from it, and component objects get tile-component objects.
    for (int c = 0; c < component_count_; ++c) {
      // An entry still reading the main object now reads the tile object. An entry holding a
      // component object gets a tile-component object, so its reads can reach both the tile and
      // the component values.
      ParameterGroup*& slot = entry(tile, c);
      if (slot == main) {
        slot = object;
      } else if (slot != nullptr && slot->tile_ == -1 && slot->component_ == c) {
        create_object(tile, c);
      }
    }
  } else if (tile == -1) {
    // Same step for a new component object, across tiles. A tile that has its own tile object gets
    // a tile-component object; create_object for that pair stops after its own entry.
    for (int t = 0; t < tile_count_; ++t) {
      ParameterGroup*& slot = entry(t, component);
      if (slot == main) {
        slot = object;
      } else if (slot != nullptr && slot->tile_ == t && slot->component_ == -1) {
        create_object(t, component);
      }
    }
  }
}

// Returns only an object placed exactly at the position, never one that merely applies there, and
// never creates one.
ParameterGroup* ParameterGroup::existing_object_for(int tile, int component, int instance) {
  ParameterGroup* object = object_for(tile, component, instance, true);
  if (object == nullptr || object->tile_ != tile || object->component_ != component) {
    return nullptr;
  }
  return object;
}

// A tile has objects of its own when some entry in its row holds an object whose tile_ equals it.
// Groups without tiles are skipped, but a tile outside any other group's range is reported.
bool ParameterGroup::tile_has_no_own_objects(int tile) {
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    if (group->tile_count_ == 0) continue;
    if (tile < 0 || tile >= group->tile_count_) {
      report_parameter_error("Tile " + decimal(tile) + " lies outside the " +
                             decimal(group->tile_count_) + " tiles of the " + group->name_ +
                             " parameters.");
    }
    for (int c = -1; c < group->component_count_; ++c) {
      const ParameterGroup* object = group->entry(tile, c);
      if (object != nullptr && object->tile_ == tile) return false;
    }
  }
  return true;
}

ParameterGroup* ParameterGroup::siz_group() { return lookup_group("SIZ"); }

// Returns the object that applies to the position, without creating one.
ParameterGroup* ParameterGroup::sibling_for(const char* group_name, int tile, int component) {
  ParameterGroup* group = lookup_group(group_name);
  if (group == nullptr) return nullptr;
  return group->object_for(tile, component, 0, true);
}

// --- Values ----------------------------------------------------------------------

ParameterAttribute* ParameterGroup::find_attribute(const char* name) const {
  // The first definition with a matching name wins.
  for (const auto& attribute : attributes_) {
    if (attribute->has_name(name)) return attribute.get();
  }
  return nullptr;
}

ParameterAttribute* ParameterGroup::attribute_or_error(const char* name) const {
  ParameterAttribute* attribute = find_attribute(name);
  if (attribute == nullptr) {
    report_parameter_error(std::string("The ") + name_ + " parameters have no attribute " +
                           quoted(name == nullptr ? "" : name) + ".");
  }
  return attribute;
}

// The object's own records answer first; derived values count as own only with use_derived.
// Otherwise instance 0 inherits: a tile-component object asks its tile object and then the
// component entry, a tile object asks the main object, and a component object asks the main
// object.
bool ParameterGroup::read_value(const char* name, int record, int field, char kind, Value& value,
                                bool inherit, bool repeat_last, bool use_derived) {
  ParameterAttribute* attribute = attribute_or_error(name);
  if (field < 0 || field >= attribute->field_count()) {
    report_parameter_error(std::string("The attribute ") + quoted(name) + " has no field " +
                           decimal(field) + ".");
  }
  const char element = attribute->element(field).kind;
  // 'I' reads accept any non-float field, including booleans and choices; 'B' reads accept only
  // boolean fields, and 'F' reads only float fields.
  const bool suits = kind == 'F' ? element == 'F' : kind == 'B' ? element == 'B' : element != 'F';
  if (!suits) {
    report_parameter_error(std::string("The attribute ") + quoted(name) +
                           " is read as the wrong type.");
  }
  if (attribute->records() > 0 && (!attribute->derived || use_derived)) {
    // With 2 records that repeat, reading record 5 gives record 1.
    if (repeat_last && (attribute->flags() & kRepeatLastRecord) != 0 &&
        record >= attribute->records()) {
      record = attribute->records() - 1;
    }
    // Once the object has records, a missing record or an unset slot returns false without asking
    // other objects. Own records mask inheritance.
    if (record < 0 || record >= attribute->records()) return false;
    const ParameterAttribute::Slot& slot = attribute->slot(record, field);
    if (!slot.set) return false;
    value.integer = slot.integer;
    value.real = slot.real;
    return true;
  }
  // Later instances never inherit.
  if (!inherit || instance_ != 0) return false;
  if (tile_ >= 0 && component_ >= 0) {
    ParameterGroup* tile_object = entry(tile_, -1);
    // The tile object is asked with inherit false, since the component entry asked next leads on
    // to the main object. The tile_ test skips an entry that only holds the main object.
    if (tile_object != nullptr && tile_object != this && tile_object->tile_ == tile_ &&
        tile_object->read_value(name, record, field, kind, value, false, repeat_last,
                                use_derived)) {
      return true;
    }
  }
  if (tile_ >= 0) {
    // For a tile object this entry is the main object. For a tile-component object it is the
    // component object, or the main object when there is none.
    ParameterGroup* below = entry(-1, component_);
    return below != nullptr && below != this &&
           below->read_value(name, record, field, kind, value, true, repeat_last, use_derived);
  }
  if (component_ >= 0) {
    ParameterGroup* main = main_object();
    return main != nullptr && main != this &&
           main->read_value(name, record, field, kind, value, true, repeat_last, use_derived);
  }
  return false;
}

bool ParameterGroup::read_int(const char* name, int record, int field, int& value, bool inherit,
                              bool repeat_last, bool use_derived) {
  Value found;
  if (!read_value(name, record, field, 'I', found, inherit, repeat_last, use_derived)) {
    return false;
  }
  value = found.integer;
  return true;
}

bool ParameterGroup::read_bool(const char* name, int record, int field, bool& value, bool inherit,
                               bool repeat_last, bool use_derived) {
  Value found;
  if (!read_value(name, record, field, 'B', found, inherit, repeat_last, use_derived)) {
    return false;
  }
  // Any nonzero integer reads as true.
  value = found.integer != 0;
  return true;
}

bool ParameterGroup::read_float(const char* name, int record, int field, float& value, bool inherit,
                                bool repeat_last, bool use_derived) {
  Value found;
  if (!read_value(name, record, field, 'F', found, inherit, repeat_last, use_derived)) {
    return false;
  }
  value = found.real;
  return true;
}

void ParameterGroup::store_value(const char* name, int record, int field, char kind,
                                 const Value& value) {
  ParameterAttribute* attribute = attribute_or_error(name);
  if ((attribute->flags() & kNotPerComponent) != 0 && component_ >= 0) {
    report_parameter_error(std::string("The attribute ") + quoted(name) +
                           " cannot be given for a single component.");
  }
  if (field < 0 || field >= attribute->field_count()) {
    report_parameter_error(std::string("The attribute ") + quoted(name) + " has no field " +
                           decimal(field) + ".");
  }
  // INT_MAX is refused because record + 1 would overflow.
  if (record < 0 || record == std::numeric_limits<int>::max()) {
    report_parameter_error(std::string("The attribute ") + quoted(name) + " has no record " +
                           decimal(record) + ".");
  }
  const PatternElement& element = attribute->element(field);
  bool suits = true;
  // Float fields take only float values. 'B' fields take a boolean or the integers 0 and 1. The
  // other kinds take integers their element accepts.
  if (element.kind == 'F' || kind == 'F') {
    suits = element.kind == kind;
  } else if (element.kind == 'B') {
    suits = kind == 'B' || value.integer == 0 || value.integer == 1;
  } else {
    suits = kind == 'I' && element.accepts(value.integer);
  }
  if (!suits) {
    std::string text = std::string("The value given for the attribute ") + quoted(name);
    if (kind == 'I') text += " (" + decimal(value.integer) + ")";
    report_parameter_error(text + " does not suit its type or its choices.");
  }
  // When values are fixed, a copy carrying the new value is offered to refuse_change_of_fixed, and
  // the real attribute is left untouched.
  if (values_fixed()) {
    ParameterAttribute offered = *attribute;
    offered.ensure_records(record + 1);
    ParameterAttribute::Slot& slot = offered.slot(record, field);
    slot.integer = kind == 'F' ? 0 : value.integer;
    slot.real = kind == 'F' ? value.real : 0.0f;
    slot.set = true;
    refuse_change_of_fixed(*attribute, offered,
                           "Storing " + (kind == 'F' ? float_text(value.real) : decimal(value.integer)) +
                               " in record " + decimal(record) + ", field " + decimal(field));
    return;
  }
  ChangeGuard guard(this);
  // A value given outside a finalize is given, whatever a finalize derived there before
  // (even the same value): later finalizes keep it. A finalize marks what it derives
  // itself after storing it; a copy marks what its source had derived.
  const bool given = list_head_->finalizing_ == 0;
  // Writing beyond the records in use counts as a change.
  bool changes = record >= attribute->records();
  if (!changes) {
    const ParameterAttribute::Slot& now = attribute->slot(record, field);
    changes = !now.set || (kind == 'F' ? now.real != value.real : now.integer != value.integer);
  }
  // note_change runs before anything is modified. A given value over a derived one counts as a
  // change even when the numbers are equal.
  if (changes || (given && attribute->derived)) note_change(*attribute);
  if (given) attribute->derived = false;
  // New records are copies of the last record with every slot unset, so the comparison below sees
  // the copied numbers.
  const bool grew = attribute->ensure_records(record + 1);
  ParameterAttribute::Slot& slot = attribute->slot(record, field);
  const bool differs = kind == 'F' ? slot.real != value.real : slot.integer != value.integer;
  if (grew || !slot.set || differs) set_changed_marks(*attribute);
  slot.integer = kind == 'F' ? 0 : value.integer;
  slot.real = kind == 'F' ? value.real : 0.0f;
  slot.set = true;
  // What finalize stores was derived, not given: a later copy may still replace it.
  if (list_head_->finalizing_ == 0) lose_untouched();
  // The description text is built only when the guard performs its checks.
  guard.settle(guard.checks() ? "Storing " + (kind == 'F' ? float_text(value.real) : decimal(value.integer)) +
                                    " in record " + decimal(record) + ", field " + decimal(field) + " of " +
                                    quoted(name) + object_position(this)
                              : std::string());
}

void ParameterGroup::store_int(const char* name, int record, int field, int value) {
  Value stored;
  stored.integer = value;
  store_value(name, record, field, 'I', stored);
}

void ParameterGroup::store_bool(const char* name, int record, int field, bool value) {
  Value stored;
  stored.integer = value ? 1 : 0;
  store_value(name, record, field, 'B', stored);
}

// The negated comparison also refuses NaN, because every comparison with NaN is false.
void ParameterGroup::store_float(const char* name, int record, int field, double value) {
  // Below this magnitude a double rounds to a finite float (FLT_MAX plus half an ulp).
  const double float_limit = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
  if (!(std::fabs(value) < float_limit)) {
    report_parameter_error(std::string("The value given for the attribute ") + quoted(name) +
                           " is not a finite 32-bit float.");
  }
  Value stored;
  stored.real = static_cast<float>(value);
  store_value(name, record, field, 'F', stored);
}

// Marks the attribute as derived without touching its values; note_change runs only on the first
// marking.
void ParameterGroup::flag_derived(const char* name) {
  ParameterAttribute* attribute = attribute_or_error(name);
  if (!attribute->derived) note_change(*attribute);
  attribute->derived = true;
}

// Clears this object's own records only. Other instances and other objects keep theirs.
void ParameterGroup::forget_own_values(const char* name) {
  ParameterAttribute* attribute = attribute_or_error(name);
  if (attribute->records() > 0 || attribute->derived) note_change(*attribute);
  if (attribute->clear()) set_changed_marks(*attribute);
  attribute->derived = false;
}

// True only when the object has records of its own and they were derived.
bool ParameterGroup::holds_derived_values(const char* name) {
  const ParameterAttribute* attribute = attribute_or_error(name);
  return attribute->records() > 0 && attribute->derived;
}

int ParameterGroup::own_record_count(const char* name) {
  return attribute_or_error(name)->records();
}

// Marks climb to the first instance, the main object and the list head, and was_changed reads only
// the head. finalize_due is set only outside a finalize.
void ParameterGroup::set_changed_marks(ParameterAttribute& attribute) {
  if (list_head_->finalizing_ == 0) attribute.finalize_due = true;
  changed_ = true;
  first_instance_->changed_ = true;
  if (ParameterGroup* main = main_object()) main->changed_ = true;
  list_head_->changed_ = true;
}

// An attribute with a text mark keeps its values.
void ParameterGroup::forget_here(ParameterAttribute& attribute_here) {
  if (attribute_here.text_mark) return;
  if (attribute_here.records() > 0 || attribute_here.derived) note_change(attribute_here);
  if (attribute_here.clear()) set_changed_marks(attribute_here);
  attribute_here.derived = false;
}

void ParameterGroup::forget_attribute(const char* name) {
  ParameterAttribute& attribute = *attribute_or_error(name);
  // When values are fixed, an emptied copy is offered for refusal instead of clearing anything.
  if (values_fixed() && !attribute.text_mark) {
    ParameterAttribute offered = attribute;
    offered.clear();
    refuse_change_of_fixed(attribute, offered, "Forgetting it");
    return;
  }
  ChangeGuard guard(this);
  forget_values_everywhere(name);
  guard.settle(guard.checks() ? "Forgetting " + quoted(name) + object_position(this) : std::string());
}

void ParameterGroup::forget_values_everywhere(const char* name) {
  ParameterAttribute& attribute = *attribute_or_error(name);
  forget_here(attribute);
  // Instance 0 also clears every later instance at its position.
  if (instance_ == 0) {
    for (ParameterGroup* more = next_instance_; more != nullptr; more = more->next_instance_) {
      more->forget_here(*more->attribute_or_error(name));
    }
  }
  // Later instances, component objects and tile-component objects stop here. A tile object goes on
  // to its own row, and the main object goes on to every position.
  if (instance_ != 0 || component_ >= 0) return;
  // Tile objects pass it on to their tile-component objects, the main object to every
  // object of the group.
  for (int t = -1; t < tile_count_; ++t) {
    for (int c = -1; c < component_count_; ++c) {
      if (t == tile_ && c == component_) continue;
      if (tile_ >= 0 && t != tile_) continue;
      if (component_ >= 0 && c != component_) continue;
      ParameterGroup* object = entry(t, c);
      // Entries that only inherit are skipped, so each placed object is cleared once through its
      // own entry.
      if (object == nullptr || object == this || object->tile_ != t || object->component_ != c) {
        continue;
      }
      for (ParameterGroup* each = object; each != nullptr; each = each->next_instance_) {
        each->forget_here(*each->attribute_or_error(name));
      }
    }
  }
}

// --- Marks -----------------------------------------------------------------------

void ParameterGroup::reset_marks() {
  // Walks every entry of every group's table and each instance chain. An object filling several
  // entries is cleared more than once, with the same result.
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    std::vector<ParameterGroup*>& table = *group->table_;
    for (ParameterGroup* object : table) {
      for (ParameterGroup* each = object; each != nullptr; each = each->next_instance_) {
        each->changed_ = false;
        each->segment_mark_ = false;
      }
    }
  }
}

bool ParameterGroup::was_changed() const { return list_head_->changed_; }

// --- Default virtual operations ------------------------------------------------

int ParameterGroup::write_segment(ByteOutput* /*out*/, ParameterGroup* /*reference*/,
                                  int /*tile_part*/) {
  // Base groups write no segment.
  return 0;
}

bool ParameterGroup::claims_marker(int /*code*/, int /*length*/, const std::uint8_t* /*bytes*/,
                                   int& component) {
  // A marker that is not claimed leaves component at -1.
  component = -1;
  return false;
}

bool ParameterGroup::read_segment(int /*code*/, int /*length*/, const std::uint8_t* /*bytes*/,
                                  int /*tile_part*/) {
  return false;
}

void ParameterGroup::finalize() {}

// Only tile objects can warn. profile starts at 2, so a missing SIZ group or profile value gives
// no warning.
void ParameterGroup::warn_tile_segment_in_profile0() {
  if (tile_ < 0) return;
  ParameterGroup* siz = siz_group();
  int profile = 2;
  if (siz != nullptr && siz->read_int("profile", 0, 0, profile) && profile == 0) {
    report_parameter_warning(std::string("Profile-0 codestreams carry no tile-specific ") + name_ +
                             " segments, yet tile " + decimal(tile_) + " has one.");
  }
}

}  // namespace jp2codec
