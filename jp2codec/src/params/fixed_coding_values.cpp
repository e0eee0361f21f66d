// The coding values of tiles set up for writing, and the guard that refuses a change
// of them when it is given.
#include "params/fixed_coding_values.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "params/params_report.h"

namespace jp2codec {

namespace {

// Written with the main header, whatever the tiles were coded with.
bool read_only_when_writing_headers(const char* name) { return std::strcmp(name, "tlm_entries") == 0; }

// Choices and every kind other than 'F' and 'B' are read as integers; only their text differs.
char read_kind(const PatternElement& element) {
  return element.kind == 'F' ? 'F' : element.kind == 'B' ? 'B' : 'I';
}

// Floats are written with float_text and flags as yes or no. A choice is written by its name, or
// as the bare number when no choice has that value.
std::string value_text(const PatternElement& element, std::int32_t integer, float real) {
  switch (element.kind) {
    case 'F':
      return float_text(real);
    case 'B':
      return integer != 0 ? "yes" : "no";
    case '(': {
      const AttributeChoice* choice = element.choice_of_value(integer);
      return choice != nullptr ? choice->name : decimal(integer);
    }
    default:
      return decimal(integer);
  }
}

// Fills in the tile for a report: tile 3 turns "levels:T?C2=5" into "levels:T3C2=5". For the main
// header (-1) the placeholder is removed, along with the colon when nothing follows it, so
// "levels:T?=5" becomes "levels=5".
std::string with_tile(std::string line, int tile) {
  const std::size_t at = line.find("T?");
  if (at == std::string::npos) return line;
  if (tile >= 0) return line.replace(at, 2, "T" + decimal(tile));
  line.erase(at, 2);
  if (line[at] == '=' || line[at] == ' ') line.erase(at - 1, 1);  // no index left after ":"
  return line;
}

}  // namespace

// --- Values of a tile ---------------------------------------------------------------

int ParameterGroup::records_read(ParameterAttribute& attribute, int tile, int component, int instance) {
  // At least one record is read, so an attribute with none still yields one unset record.
  int records = std::max(1, attribute.records());
  // Only first instances look further. Their count grows to the largest among the tile's object,
  // the component's object and the group's main object, so every record that a read of this tile
  // can reach is covered.
  if (instance == 0) {
    ParameterGroup* group = main_object();
    for (ParameterGroup* below : {group->existing_object_for(tile, -1),
                                  group->existing_object_for(-1, component), group}) {
      if (below != nullptr) records = std::max(records, below->attribute_or_error(attribute.name())->records());
    }
  }
  return records;
}

// Builds the line for one attribute as reads of tile see it, with T? where the tile goes, so that
// tiles read alike share the line. For example, a two-field attribute in component 1's second
// instance may give "name:T?C1 (instance 1)={1,yes},{2,no}".
std::string ParameterGroup::read_line(ParameterAttribute& attribute, int tile, int component,
                                      int instance) {
  std::string line = std::string(attribute.name()) + ":T?";
  if (component >= 0) line += "C" + decimal(component);
  if (instance > 0) line += " (instance " + decimal(instance) + ")";
  line += "=";
  // Reads may reach the records of the objects this one inherits from.
  const int records = records_read(attribute, tile, component, instance);
  std::vector<std::string> texts;
  std::string unset_record;
  for (int record = 0; record < records; ++record) {
    std::string text;
    for (int field = 0; field < attribute.field_count(); ++field) {
      if (field > 0) text += ",";
      const PatternElement& element = attribute.element(field);
      Value value;
      text += read_value(attribute.name(), record, field, read_kind(element), value, true, true, true)
                  ? value_text(element, value.integer, value.real)
                  : "unset";
      // Built during record 0 only, this is the text of a record with every field unset, such as
      // "unset,unset" for two fields.
      if (record == 0) unset_record += (field > 0 ? ",unset" : "unset");
    }
    texts.push_back(text);
  }
  // Records that only repeat what reads beyond the last one give anyway.
  const bool repeats = (attribute.flags() & kRepeatLastRecord) != 0;
  while (texts.size() > 1 && texts.back() == (repeats ? texts[texts.size() - 2] : unset_record)) texts.pop_back();
  for (std::size_t r = 0; r < texts.size(); ++r) {
    line += (r > 0 ? "," : "") + (attribute.field_count() > 1 ? "{" + texts[r] + "}" : texts[r]);
  }
  return line;
}

namespace {

// A field read as the numbers its text is made from: equal numbers give equal texts.
void append_field_key(const PatternElement& element, bool found, std::int32_t integer, float real,
                      std::vector<std::int64_t>& key) {
  // A found field adds two numbers (1, then the value) and a missing one adds a single 0, so a
  // wholly unset record takes exactly one slot per field.
  key.push_back(found ? 1 : 0);
  if (!found) return;
  if (element.kind == 'F') {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &real, sizeof bits);
    key.push_back(bits);
  } else {
    // Flags collapse to 0 or 1, since their text is only yes or no.
    key.push_back(element.kind == 'B' ? integer != 0 : integer);
  }
}

}  // namespace

// Appends one attribute's reads to key: a slot for the record count, then each record's fields.
// record_starts marks where each record begins, plus one entry past the end. Trailing records are
// then trimmed by the same rule that read_line uses, so the key and the line describe the same
// records.
void ParameterGroup::append_read_key(ParameterAttribute& attribute, int tile, int component, int instance,
                                     std::vector<std::int64_t>& key, std::vector<std::size_t>& record_starts) {
  const int records = records_read(attribute, tile, component, instance);
  const int fields = attribute.field_count();
  const std::size_t count_at = key.size();
  // This placeholder is filled at the end with the number of records kept, so the reads of
  // consecutive attributes cannot run into each other.
  key.push_back(0);
  record_starts.clear();
  for (int record = 0; record < records; ++record) {
    record_starts.push_back(key.size());
    for (int field = 0; field < fields; ++field) {
      const PatternElement& element = attribute.element(field);
      Value value;
      const bool found = read_value(attribute.name(), record, field, read_kind(element), value, true, true, true);
      append_field_key(element, found, value.integer, value.real, key);
    }
  }
  record_starts.push_back(key.size());
  // Records that only repeat what reads beyond the last one give anyway, as the lines
  // leave them off.
  const bool repeats = (attribute.flags() & kRepeatLastRecord) != 0;
  std::size_t kept = static_cast<std::size_t>(records);
  while (kept > 1) {
    const std::size_t last = record_starts[kept - 1], end = record_starts[kept];
    bool dropped;
    if (repeats) {
      const std::size_t before = record_starts[kept - 2];
      dropped = std::equal(key.begin() + static_cast<std::ptrdiff_t>(last), key.begin() + static_cast<std::ptrdiff_t>(end),
                           key.begin() + static_cast<std::ptrdiff_t>(before),
                           key.begin() + static_cast<std::ptrdiff_t>(last));
    } else {
      // A record is wholly unset only when it takes exactly one slot per field, all 0: two unset
      // fields give [0,0], while a 5 and an unset field give [1,5,0].
      dropped = end - last == static_cast<std::size_t>(fields) &&
                std::all_of(key.begin() + static_cast<std::ptrdiff_t>(last), key.begin() + static_cast<std::ptrdiff_t>(end),
                            [](std::int64_t v) { return v == 0; });
    }
    if (!dropped) break;
    --kept;
  }
  // Drops the slots of the trimmed records.
  key.resize(record_starts[kept]);
  key[count_at] = static_cast<std::int64_t>(kept);
}

// Per group, position (c = -1 first, then each component) and instance, every attribute adds the
// prefix {group, c, instance, attribute number} followed by its records. The walk must match
// coding_reads_of_tile's, because a key stands for the lines made by that walk.
std::vector<std::int64_t> ParameterGroup::coding_key_of_tile(int tile) {
  std::vector<std::int64_t> key;
  std::vector<std::size_t> record_starts;  // where each record's reads begin in `key`
  int group_number = 0;
  for (ParameterGroup* group = list_head_->next_group_; group != nullptr; group = group->next_group_, ++group_number) {
    if (tile >= group->tile_count_) continue;  // no values per tile (CRG)
    for (int c = -1; c < group->component_count_; ++c) {
      int instance = 0;
      for (ParameterGroup* each = group->object_for(tile, c, 0, true); each != nullptr;
           each = each->next_instance_, ++instance) {
        int attribute_number = 0;
        for (const auto& attribute : each->attributes_) {
          ++attribute_number;
          if (read_only_when_writing_headers(attribute->name())) continue;
          key.insert(key.end(), {group_number, c, instance, attribute_number});
          each->append_read_key(*attribute, tile, c, instance, key, record_starts);
        }
      }
    }
  }
  return key;
}

// The same walk as coding_key_of_tile, with one read_line per attribute, in the same order so that
// two sets of lines compare line by line.
std::vector<std::string> ParameterGroup::coding_reads_of_tile(int tile) {
  std::vector<std::string> lines;
  for (ParameterGroup* group = list_head_->next_group_; group != nullptr; group = group->next_group_) {
    if (tile >= group->tile_count_) continue;  // no values per tile (CRG)
    for (int c = -1; c < group->component_count_; ++c) {
      int instance = 0;
      for (ParameterGroup* each = group->object_for(tile, c, 0, true); each != nullptr;
           each = each->next_instance_, ++instance) {
        for (const auto& attribute : each->attributes_) {
          if (read_only_when_writing_headers(attribute->name())) continue;
          lines.push_back(each->read_line(*attribute, tile, c, instance));
        }
      }
    }
  }
  return lines;
}

// Fixes what tile reads now; -1 means the main header. The key is looked up first, and only an
// unseen key makes lines. Lines already known under another key reuse that entry, so tiles 0 and 1
// coded alike both point at entry 0 of values.
void ParameterGroup::fix_coding_values_of_tile(int tile, int tile_count) {
  if (tile < -1 || tile >= tile_count) return;
  if (fixed_coding_ == nullptr) fixed_coding_ = new FixedCodingValues;
  FixedCodingValues& fixed = *fixed_coding_;
  // New tiles start unfixed: -1 here and null in key_of_tile.
  if (static_cast<int>(fixed.of_tile.size()) < tile_count) fixed.of_tile.resize(tile_count, -1);
  if (static_cast<int>(fixed.key_of_tile.size()) < tile_count) fixed.key_of_tile.resize(tile_count, nullptr);
  // The lines are made only for values not met before: tiles coded alike cost a key.
  std::vector<std::int64_t> key = coding_key_of_tile(tile);
  auto known = fixed.entry_of_key.find(key);
  if (known == fixed.entry_of_key.end()) {
    std::vector<std::string> lines = coding_reads_of_tile(tile);
    auto found = fixed.index.find(lines);
    if (found == fixed.index.end()) {
      // values and the key pointers point at the maps' own keys, which stay valid because std::map
      // never moves its nodes on insertion.
      found = fixed.index.emplace(std::move(lines), static_cast<int>(fixed.values.size())).first;
      fixed.values.push_back(&found->first);
    }
    known = fixed.entry_of_key.emplace(std::move(key), found->second).first;
  }
  int& entry = tile < 0 ? fixed.of_main_header : fixed.of_tile[static_cast<std::size_t>(tile)];
  // Counted only the first time, so fixing a tile again adds nothing; the main header is counted
  // here too.
  if (entry < 0) ++fixed.fixed_tiles;
  entry = known->second;
  (tile < 0 ? fixed.key_of_main_header : fixed.key_of_tile[static_cast<std::size_t>(tile)]) = &known->first;
}

// Replaces any earlier promise. The callback returns the breach a change would make, or an empty
// string.
void ParameterGroup::promise_to_later_tiles(std::function<std::string()> check) {
  if (fixed_coding_ == nullptr) fixed_coding_ = new FixedCodingValues;
  fixed_coding_->promise_to_later_tiles = std::move(check);
}

// Once the record is gone, later guards and notes find nothing fixed and check nothing.
void ParameterGroup::release_fixed_coding_values() {
  delete fixed_coding_;
  fixed_coding_ = nullptr;
}

// Works only inside a guarded operation, on the list head's record, and saves a copy of the
// attribute as it is when noted. An attribute noted twice is saved twice; put_back restores in
// reverse order, so its oldest copy is applied last.
void ParameterGroup::note_change(ParameterAttribute& attribute) {
  FixedCodingValues* fixed = list_head_->fixed_coding_;
  if (fixed == nullptr || fixed->depth == 0) return;
  fixed->before.emplace_back(&attribute, attribute);
}

// Only the first loss is logged, so put_back can mark the object untouched again.
void ParameterGroup::lose_untouched() {
  if (!untouched_) return;
  untouched_ = false;
  FixedCodingValues* fixed = list_head_->fixed_coding_;
  if (fixed != nullptr && fixed->depth > 0) fixed->touched.push_back(this);
}

// --- The guard ----------------------------------------------------------------------

namespace {

// The first tile whose reads differ from what it was coded with, and the two lines.
struct Difference {
  bool found = false;
  int tile = -1;  // -1: the main header
  std::string was, becomes;
};

}  // namespace

// With nothing fixed and no promise, the guard stays inert and depth is not raised, so note_change
// logs nothing. Nested guards share the outermost guard's logs, which only it clears.
ParameterGroup::ChangeGuard::ChangeGuard(ParameterGroup* object) : head_(object->list_head_) {
  FixedCodingValues* fixed = head_->fixed_coding_;
  if (fixed == nullptr || !fixed->guards_anything()) return;
  fixed_ = fixed;
  outermost_ = fixed_->depth++ == 0;
  if (outermost_) {
    fixed_->before.clear();
    fixed_->appended.clear();
    fixed_->touched.clear();
  }
}

namespace {

// Scans the main header first, then each fixed tile. Keys are compared first; lines are made only
// when keys differ. For the first tile whose lines differ, it gives the first differing line, or
// "nothing" where one list ran out: was ["a:T?=1","b:T?=2"] and now ["a:T?=1","b:T?=3"] for tile 5
// give "b:T5=2" and "b:T5=3".
Difference first_difference(ParameterGroup* head, FixedCodingValues& fixed,
                            std::vector<std::int64_t> (ParameterGroup::*key)(int),
                            std::vector<std::string> (ParameterGroup::*reads)(int)) {
  Difference difference;
  for (int t = -1; t < static_cast<int>(fixed.of_tile.size()); ++t) {
    const int entry = t < 0 ? fixed.of_main_header : fixed.of_tile[static_cast<std::size_t>(t)];
    if (entry < 0) continue;
    // Equal keys read as equal lines; other keys may still (a flag of 1 and of 2 read "yes").
    if ((head->*key)(t) == *(t < 0 ? fixed.key_of_main_header : fixed.key_of_tile[static_cast<std::size_t>(t)])) {
      continue;
    }
    const std::vector<std::string>& was = *fixed.values[static_cast<std::size_t>(entry)];
    const std::vector<std::string> now = (head->*reads)(t);
    if (now == was) continue;
    difference.tile = t;
    difference.found = true;
    std::size_t i = 0;
    while (i < was.size() && i < now.size() && was[i] == now[i]) ++i;
    difference.was = i < was.size() ? with_tile(was[i], difference.tile) : "nothing";
    difference.becomes = i < now.size() ? with_tile(now[i], difference.tile) : "nothing";
    return difference;
  }
  return difference;
}

}  // namespace

// Attributes are restored with the latest change first, so an attribute saved twice ends with its
// oldest copy. Appended instances are unlinked, marked released and deleted, newest first.
void ParameterGroup::ChangeGuard::put_back() {
  for (auto it = fixed_->before.rbegin(); it != fixed_->before.rend(); ++it) *it->first = it->second;
  fixed_->before.clear();
  // A refused change leaves objects open to copies as they were.
  for (ParameterGroup* object : fixed_->touched) object->untouched_ = true;
  fixed_->touched.clear();
  for (auto it = fixed_->appended.rbegin(); it != fixed_->appended.rend(); ++it) {
    ParameterGroup* instance = *it;
    instance->unlink_from_instance_chain();
    instance->released_ = true;
    delete instance;
  }
  fixed_->appended.clear();
}

// Only the outermost guard of an active record checks, and only when it logged a change or an
// appended instance.
bool ParameterGroup::ChangeGuard::checks() const {
  return fixed_ != nullptr && outermost_ && changed_anything();
}

bool ParameterGroup::ChangeGuard::changed_anything() const {
  return !fixed_->before.empty() || !fixed_->appended.empty();
}

namespace {

[[noreturn]] void report_refused_change(const std::string& how, const Difference& difference) {
  const std::string change = difference.was + " would become " + difference.becomes;
  if (difference.tile < 0) {
    report_parameter_error(
        how + " would change the coding values that the main header, already written, gives the "
        "tiles without values of their own: " + change +
        ". Values of the main header can only be given again once it is written; give other values "
        "for single tiles not yet acquired. The values are left as they were.");
  }
  report_parameter_error(
      how + " would change the coding values of tile " + decimal(difference.tile) +
      ", which was already acquired and coded with them: " + change +
      ". The headers must describe how a tile's data were coded, so values that apply to a tile "
      "already acquired can only be given again; give other values before acquire_tile, or for "
      "tiles not yet acquired. The values are left as they were.");
}

std::string broken_promise(FixedCodingValues& fixed) {
  return fixed.promise_to_later_tiles != nullptr ? fixed.promise_to_later_tiles() : std::string();
}

[[noreturn]] void report_broken_promise(const std::string& how, const std::string& breach) {
  report_parameter_error(how + " would change the coding values of a tile not yet acquired beyond what the main "
                         "header, already written, has room for: " + breach +
                         ". Give values that fit, or ask for more with tlm_entries before the codestream is "
                         "written out. The values are left as they were.");
}

}  // namespace

// Marking the end as normal keeps the destructor from putting anything back. Tile differences are
// checked before the promise, and either refusal puts every value back before it is reported. An
// accepted change only clears the logs.
void ParameterGroup::ChangeGuard::settle(const std::string& how) {
  settled_ = true;
  if (!checks()) return;
  const Difference difference = first_difference(head_, *fixed_, &ParameterGroup::coding_key_of_tile, &ParameterGroup::coding_reads_of_tile);
  if (difference.found) {
    put_back();
    report_refused_change(how, difference);
  }
  const std::string breach = broken_promise(*fixed_);
  if (!breach.empty()) {
    put_back();
    report_broken_promise(how, breach);
  }
  fixed_->before.clear();
  fixed_->appended.clear();
  fixed_->touched.clear();
}

// For changes that no guard logs: outside any guarded operation, the same two checks run at once,
// and the caller's undo takes the place of put_back.
void ParameterGroup::ChangeGuard::check_objects_changed(ParameterGroup* head, const std::string& how,
                                                        const std::function<void()>& undo) {
  FixedCodingValues* fixed = head->fixed_coding_;
  // Inside a guarded operation, that operation's end checks it all.
  if (fixed == nullptr || !fixed->guards_anything() || fixed->depth > 0) return;
  const Difference difference =
      first_difference(head, *fixed, &ParameterGroup::coding_key_of_tile, &ParameterGroup::coding_reads_of_tile);
  if (difference.found) {
    undo();
    report_refused_change(how, difference);
  }
  const std::string breach = broken_promise(*fixed);
  if (breach.empty()) return;
  undo();
  report_broken_promise(how, breach);
}

// An outermost guard that logged changes but was never settled was left by an error. It puts
// values back only if the coded tiles now read differently, or if comparing them threw. Every
// guard lowers depth, and the outermost also clears the logs.
ParameterGroup::ChangeGuard::~ChangeGuard() {
  if (fixed_ == nullptr) return;
  if (outermost_ && !settled_ && changed_anything()) {
    // Left by an error: what reads of the coded tiles see must still be true.
    try {
      if (first_difference(head_, *fixed_, &ParameterGroup::coding_key_of_tile, &ParameterGroup::coding_reads_of_tile).found) put_back();
    } catch (...) {
      put_back();
    }
  }
  if (outermost_) {
    fixed_->before.clear();
    fixed_->appended.clear();
    fixed_->touched.clear();
  }
  --fixed_->depth;
}

// Logs the instance only inside a guarded operation, and returns whether it did.
bool ParameterGroup::ChangeGuard::note_appended(ParameterGroup* head, ParameterGroup* instance) {
  FixedCodingValues* fixed = head->fixed_coding_;
  if (fixed == nullptr || fixed->depth == 0) return false;
  fixed->appended.push_back(instance);
  return true;
}

// Objects the table gained beyond table_before are each cleared from every slot they hold, which
// may be several, before they are deleted, and then the table is set back. An empty table_before
// leaves the table alone. The object ends detached, with its own one-entry table.
void ParameterGroup::ChangeGuard::unlink(ParameterGroup* object, const std::vector<ParameterGroup*>& table_before) {
  if (!table_before.empty()) {
    std::vector<ParameterGroup*>& table = *object->table_;
    for (std::size_t i = 0; i < table.size(); ++i) {
      ParameterGroup* made = table[i];
      if (made == nullptr || made == object ||
          std::find(table_before.begin(), table_before.end(), made) != table_before.end()) {
        continue;
      }
      for (ParameterGroup*& entry : table) {
        if (entry == made) entry = nullptr;
      }
      made->released_ = true;
      delete made;
    }
    table = table_before;
  }
  object->tile_ = object->component_ = -1;
  object->instance_ = 0;
  object->tile_count_ = object->component_count_ = 0;
  object->list_head_ = object;
  object->next_instance_ = nullptr;
  object->first_instance_ = object;
  object->owned_table_.reset(new std::vector<ParameterGroup*>(1, object));
  object->table_ = object->owned_table_.get();
}

namespace {

// An object of tile -1 matters once any tile or the main header is fixed; a tile's object matters
// only when that tile is fixed.
bool reads_of_coded_tiles_reach(const FixedCodingValues& fixed, int tile) {
  if (tile < 0) return fixed.fixed_tiles > 0 || fixed.of_main_header >= 0;
  return tile < static_cast<int>(fixed.of_tile.size()) && fixed.of_tile[static_cast<std::size_t>(tile)] >= 0;
}

}  // namespace

// Hands nothing over for a released object, a list head, an unguarded list, or an object that no
// fixed read reaches. Otherwise another entry of the table makes a fresh instance and copies the
// attributes one by one. A null instance, a different attribute count or a throw makes it give up
// and return false.
bool ParameterGroup::ChangeGuard::hand_over_values(ParameterGroup* object) {
  ParameterGroup* head = object->list_head_;
  if (object->released_ || head == object || head->fixed_coding_ == nullptr ||
      !reads_of_coded_tiles_reach(*head->fixed_coding_, object->tile_)) {
    return false;
  }
  // The object is no longer of its kind here (its own destructor has run): another
  // object of its group, still whole, makes the stand-in.
  ParameterGroup* maker = nullptr;
  for (ParameterGroup* entry : *object->table_) {
    if (entry != nullptr && entry != object) {
      maker = entry;
      break;
    }
  }
  if (maker == nullptr) return false;
  ParameterGroup* stand_in = nullptr;
  try {
    stand_in = maker->make_instance();
    if (stand_in == nullptr || stand_in->attributes_.size() != object->attributes_.size()) {
      delete stand_in;
      return false;
    }
    for (std::size_t a = 0; a < object->attributes_.size(); ++a) *stand_in->attributes_[a] = *object->attributes_[a];
  } catch (...) {
    delete stand_in;
    return false;
  }
  stand_in->take_position_of(object, object->tile_, object->component_);
  stand_in->instance_ = object->instance_;
  stand_in->untouched_ = object->untouched_;
  stand_in->changed_ = object->changed_;
  stand_in->segment_mark_ = object->segment_mark_;
  // Its place in the instance chain.
  stand_in->first_instance_ = object->first_instance_ == object ? stand_in : object->first_instance_;
  stand_in->next_instance_ = object->next_instance_;
  object->next_instance_ = nullptr;
  for (ParameterGroup* each = stand_in->next_instance_; each != nullptr; each = each->next_instance_) {
    each->first_instance_ = stand_in->first_instance_;
  }
  for (ParameterGroup* each = stand_in->first_instance_; each != nullptr && each != stand_in;
       each = each->next_instance_) {
    if (each->next_instance_ == object) each->next_instance_ = stand_in;
  }
  // A main object's table and place in the list.
  if (object->owned_table_ != nullptr) {
    stand_in->owned_table_ = std::move(object->owned_table_);
    stand_in->table_ = stand_in->owned_table_.get();
    for (ParameterGroup* group = head; group != nullptr; group = group->next_group_) {
      if (group->next_group_ == object) group->next_group_ = stand_in;
    }
    stand_in->next_group_ = object->next_group_;
    object->next_group_ = nullptr;
  } else {
    stand_in->owned_table_.reset();
  }
  for (ParameterGroup*& entry : *stand_in->table_) {
    if (entry == object) entry = stand_in;
  }
  object->released_ = true;  // out of every table and chain now
  try {
    report_parameter_warning(std::string("A ") + object->name_ + " object" + object_position(object) +
                             " was deleted while tiles already coded read its values: the values stay in the "
                             "parameter list, so that the headers describe how those tiles were coded.");
  } catch (...) {
    // A destructor does not throw: the values are kept all the same.
  }
  return true;
}

}  // namespace jp2codec
