// The attribute text syntax: applying texts such as "block_size:T2C0={32,32}",
// printing objects back in the same form, and describing attributes.
#include <cstring>
#include <string>

#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "params/fixed_coding_values.h"
#include "params/parameter_attribute.h"
#include "params/params_report.h"

namespace jp2codec {

namespace {

// Parsing compares exactly 3 and 2 characters, the lengths of these words, so the words and those
// counts must change together.
const char kTrueWord[] = "yes";
const char kFalseWord[] = "no";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The tile and component a text addresses.
struct TextIndices {
  // Both start as the applying object's own indices; a text changes only the letters it names.
  int tile;
  int component;
};

// A decimal index (digits only, within 32 bits).
bool read_index(const char*& p, int& index) {
  std::int32_t value = 0;
  bool out_of_range = false;
  // A leading digit is required, so a sign before the index is refused.
  if (*p < '0' || *p > '9') return false;
  if (!parse_int32(p, value, out_of_range) || out_of_range) return false;
  index = value;
  return true;
}

// The index letters after ":" up to "="; false when anything else is there or a
// letter repeats.
bool read_indices(const char*& p, TextIndices& indices) {
  // With no ":" the indices stay as they are: "x=3" addresses the applying object itself.
  if (*p != ':') return true;
  ++p;
  bool tile_seen = false;
  bool component_seen = false;
  // Letters may come in either order ("C0T2" or "T2C0"), but "T2T3" fails on the repeated letter,
  // and so does any other character.
  while (*p != '=' && *p != '\0') {
    const char letter = *p++;
    if (letter == 'T' && !tile_seen) {
      tile_seen = true;
      if (!read_index(p, indices.tile)) return false;
    } else if (letter == 'C' && !component_seen) {
      component_seen = true;
      if (!read_index(p, indices.component)) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string field_text(const ParameterAttribute::Slot& slot, const PatternElement& element,
                       bool hex_numbers) {
  switch (element.kind) {
    case 'F':
      return float_text(slot.real);
    case 'B':
      return slot.integer != 0 ? kTrueWord : kFalseWord;
    case '(': {
      // An enumerated value that no choice names prints in decimal.
      const AttributeChoice* choice = element.choice_of_value(slot.integer);
      return choice != nullptr ? choice->name : decimal(slot.integer);
    }
    case '[': {
      std::string text;
      int covered = 0;
      // Greedy over the choices in order: a choice is taken when all its bits are in the value and
      // it adds at least one uncovered bit, and the loop stops once the value is covered. With
      // a=1, b=2, ab=3 in that order, 3 prints "a|b". Bits no choice names are left out.
      for (const AttributeChoice& choice : element.choices) {
        if (covered == slot.integer) break;
        if ((choice.value & slot.integer) != choice.value || (choice.value & ~covered) == 0) {
          continue;
        }
        if (!text.empty()) text += "|";
        text += choice.name;
        covered |= choice.value;
      }
      // Zero prints "0", which parse_records reads back as no bits.
      return text.empty() ? "0" : text;
    }
    default:
      // Plain integer fields print in hexadecimal when the caller asks for it.
      return hex_numbers ? hexadecimal(static_cast<std::uint32_t>(slot.integer))
                         : decimal(slot.integer);
  }
}

}  // namespace

// --- Applying --------------------------------------------------------------------

bool ParameterGroup::apply_text(const char* text) {
  if (text == nullptr) return false;
  const char* name_end = text;
  for (; *name_end != '\0' && *name_end != ':' && *name_end != '='; ++name_end) {
    // Only the name part is checked for blanks; blanks after the name are left to the value
    // parsers.
    if (is_blank(*name_end)) {
      report_parameter_error("The attribute text " + quoted(text) +
                             " has white space before its \"=\".");
    }
  }
  // One guard spans every group tried and is settled once at the end; it gets the text's
  // description only when checks() is true.
  ChangeGuard guard(this);
  bool applied = apply_text_here(text, name_end);
  // Only the list's head tries the other groups. Each group returns false for a name it lacks, so
  // the first group that knows the name takes the text.
  if (!applied && list_head_ == this) {
    for (ParameterGroup* group = next_group_; group != nullptr && !applied; group = group->next_group_) {
      applied = group->apply_text_here(text, name_end);
    }
  }
  guard.settle(guard.checks() ? "The attribute text " + quoted(text) : std::string());
  return applied;
}

bool ParameterGroup::apply_text_here(const char* text, const char* name_end) {
  const std::string name(text, name_end);
  ParameterAttribute* attribute = find_attribute(name.c_str());
  if (attribute == nullptr) return false;
  // A name with no indices and no "=" is an error, and the error lists the attribute's syntax and
  // description.
  if (*name_end == '\0') {
    StringSink description;
    describe_to(*attribute, &description, true);
    report_parameter_error("The attribute text " + quoted(text) + " gives no value for " +
                           quoted(attribute->name()) + "; it takes\n" + description.text());
  }
  TextIndices indices{tile_, component_};
  const char* p = name_end;
  // The indices must end exactly at "="; for example "x:T2 =1" fails here.
  if (!read_indices(p, indices) || *p != '=') {
    report_parameter_error("The attribute text " + quoted(text) +
                           " has malformed indices: only \":\" followed by T<tile> and "
                           "C<component> may come before \"=\".");
  }
  if (indices.tile != tile_ || indices.component != component_) {
    // A text for another tile or component is handed to that object, which repeats these checks as
    // its own.
    ParameterGroup* object = object_for(indices.tile, indices.component, 0, false);
    if (object == nullptr) {
      report_parameter_error("The attribute text " + quoted(text) +
                             " names a tile or component that does not exist for the " + name_ +
                             " parameters.");
    }
    return object->apply_text_here(text, name_end);
  }
  if (segment_mark_) {
    report_parameter_error("The attribute text " + quoted(text) +
                           " is aimed at parameters that were already read from or written "
                           "to a marker segment.");
  }
  // The component refusal also covers texts redirected here by a C index.
  if ((attribute->flags() & kNotPerComponent) != 0 && component_ >= 0) {
    report_parameter_error(std::string("The attribute ") + quoted(attribute->name()) +
                           " cannot be given for a single component: " + quoted(text) + ".");
  }
  // Once values are fixed, a text is parsed into a scratch copy only for comparison. Matching
  // values are accepted and nothing is stored; any difference is an error.
  if (values_fixed()) {
    ParameterAttribute offered = *attribute;
    offered.clear();
    parse_records(offered, text, p + 1);
    refuse_change_of_fixed(*attribute, offered, "The attribute text " + quoted(text));
    return true;
  }
  // An attribute already given by text on this object passes to the next instance. A second
  // "x=..." fills a further instance, and it is an error when no further instance can be had.
  if (attribute->records() > 0 && attribute->text_mark) {
    ParameterGroup* next = next_instance_ != nullptr ? next_instance_ : append_instance();
    if (next == nullptr) {
      report_parameter_error("The attribute text " + quoted(text) + " gives " +
                             quoted(attribute->name()) + " a second time for the same " +
                             "object.");
    }
    return next->apply_text_here(text, name_end);
  }
  // Parsed into a copy first: a malformed text leaves every object as it was, so the
  // caller can give the attribute again.
  ParameterAttribute parsed = *attribute;
  parsed.clear();
  parse_records(parsed, text, p + 1);
  // The old values are released and the change noted before the parsed copy replaces them. Marking
  // the copy as given by text and not derived makes explicit_only printing include it and sends a
  // second text to a further instance.
  forget_attribute(attribute->name());
  note_change(*attribute);
  *attribute = std::move(parsed);
  attribute->derived = false;
  attribute->text_mark = true;
  set_changed_marks(*attribute);
  lose_untouched();
  return true;
}

namespace {

// The values reads of records 0 .. records - 1 see, "unset" where they find none.
std::string read_values_text(const ParameterAttribute& attribute, int records) {
  std::string text;
  for (int record = 0; record < records; ++record) {
    if (record > 0) text += ",";
    if (attribute.field_count() > 1) text += "{";
    for (int field = 0; field < attribute.field_count(); ++field) {
      if (field > 0) text += ",";
      int at = record;
      // Reads past the last record use the last one when kRepeatLastRecord is set. One record "4"
      // read for 3 records gives "4,4,4"; without the flag it gives "4,unset,unset".
      if (at >= attribute.records() && (attribute.flags() & ParameterGroup::kRepeatLastRecord) != 0) {
        at = attribute.records() - 1;
      }
      // With no records at all, at is -1 here and every field reads "unset".
      const bool found = at >= 0 && at < attribute.records() && attribute.slot(at, field).set;
      text += found ? field_text(attribute.slot(at, field), attribute.element(field), false) : "unset";
    }
    if (attribute.field_count() > 1) text += "}";
  }
  return text;
}

}  // namespace

void ParameterGroup::refuse_change_of_fixed(const ParameterAttribute& now,
                                            const ParameterAttribute& offered,
                                            const std::string& how) {
  const bool per_component = (now.flags() & kSeveralRecords) != 0;
  // Attributes of several records are compared over fixed_records_ records, all others over one,
  // so only differences a read would see are refused.
  const int records = per_component ? fixed_records_ : 1;
  if (now.reads_alike(offered, records)) return;
  report_parameter_error(
      std::string("The ") + name_ + " value " + quoted(now.name()) +
      " cannot change once the codestream is created: its image, tiles and components are "
      "laid out from its SIZ values (those of the SizParameters given to start_encoding, "
      "where SIZ values are set). " +
      how + " would make it " + read_values_text(offered, records) +
      (per_component ? " for the " + decimal(records) + " components" : std::string()) +
      " where it is " + read_values_text(now, records) + ".");
}

void ParameterGroup::parse_records(ParameterAttribute& attribute, const char* text,
                                   const char* values) {
  const char* p = values;
  const std::string attribute_name = quoted(attribute.name());
  auto fail = [&](const std::string& what) {
    report_parameter_error("The attribute text " + quoted(text) + " for " + attribute_name + " " +
                           what);
  };
  // Records are separated by ",", and the text ends at its terminator after a complete record.
  // "{32,32}" for a two-field attribute is one record, and "4,5" for a one-field attribute is two.
  for (int record = 0;; ++record) {
    if (record > 0) {
      if (*p != ',') fail("needs \",\" between records.");
      ++p;
      if ((attribute.flags() & kSeveralRecords) == 0) fail("gives more than one record.");
    }
    const bool braced = *p == '{';
    if (braced) {
      ++p;
    } else if (attribute.field_count() > 1) {
      fail("needs \"{\" and \"}\" around each record of several fields.");
    }
    // Grows the attribute to hold this record; its slots are filled field by field below.
    attribute.ensure_records(record + 1);
    for (int field = 0; field < attribute.field_count(); ++field) {
      if (field > 0) {
        if (*p != ',') fail("needs \",\" between fields.");
        ++p;
      }
      const PatternElement& element = attribute.element(field);
      // Each field is parsed into a copy of its slot, and the copy is written back with set raised
      // only after the parse.
      ParameterAttribute::Slot parsed = attribute.slot(record, field);
      bool out_of_range = false;
      switch (element.kind) {
        case 'I':
          if (!parse_int32(p, parsed.integer, out_of_range)) fail("needs an integer.");
          if (out_of_range) fail("has an integer outside the 32-bit range.");
          break;
        case 'F':
          if (!parse_float32(p, parsed.real, out_of_range)) fail("needs a number.");
          if (out_of_range) fail("has a number outside the 32-bit float range.");
          break;
        case 'B':
          // This is a prefix match. "yesterday" reads as yes, and the leftover "terday" then fails
          // the separator check for the next record.
          if (std::strncmp(p, kTrueWord, 3) == 0) {
            parsed.integer = 1;
            p += 3;
          } else if (std::strncmp(p, kFalseWord, 2) == 0) {
            parsed.integer = 0;
            p += 2;
          } else {
            fail("needs \"yes\" or \"no\".");
          }
          break;
        default: {
          const bool flags = element.kind == '[';
          // The followers are the characters that may end a choice name: "|" joins flags, while an
          // enumeration takes one choice.
          const char* followers = flags ? ",|}" : ",}";
          parsed.integer = 0;
          for (;;) {
            // A lone "0" in a flags field stands for no bits, only when a follower or the end
            // comes after it. "0|a" gives just a's bits.
            if (flags && *p == '0' && (p[1] == '\0' || std::strchr(followers, p[1]))) {
              ++p;
            } else {
              const AttributeChoice* choice = element.choice_at(p, followers);
              if (choice == nullptr) {
                StringSink choices;
                list_choices(element, &choices);
                fail("has no valid choice at " + quoted(p) + ": expected " + choices.text() + ".");
              }
              // OR-ing combines "a|b" into one value; for an enumeration the loop runs once.
              parsed.integer |= choice->value;
              p += choice->name.size();
            }
            if (!flags || *p != '|') break;
            ++p;
          }
        }
      }
      ParameterAttribute::Slot& slot = attribute.slot(record, field);
      slot = parsed;
      slot.set = true;
    }
    if (braced) {
      if (*p != '}') fail("needs \"}\" at the end of a record.");
      ++p;
    }
    if (*p == '\0') break;
  }
}

bool ParameterGroup::apply_text_if_tile(const char* text, int tile) {
  if (text == nullptr) return false;
  int text_tile = -1;
  // Only the first T index after a ":" that comes before "=" counts. A text with no readable tile
  // index counts as tile -1, so "x:T2=1" applies only for tile 2 and "x=1" only for tile -1.
  const char* colon = std::strchr(text, ':');
  const char* equals = std::strchr(text, '=');
  if (colon != nullptr && (equals == nullptr || colon < equals)) {
    for (const char* p = colon + 1; *p != '\0' && *p != '='; ++p) {
      if (*p == 'T') {
        read_index(++p, text_tile);
        break;
      }
    }
  }
  return text_tile == tile && apply_text(text);
}

// Unlike apply_text, blanks or unknown names give null rather than an error. The search runs from
// the list head, and name is set whenever a group knows the attribute, even if object_for then
// finds no object.
ParameterGroup* ParameterGroup::object_named_by_text(const char* text, const char** name) {
  if (text == nullptr) return nullptr;
  const char* name_end = text;
  while (*name_end != '\0' && *name_end != ':' && *name_end != '=') {
    if (is_blank(*name_end)) return nullptr;
    ++name_end;
  }
  const std::string wanted(text, name_end);
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    ParameterAttribute* attribute = group->find_attribute(wanted.c_str());
    if (attribute == nullptr) continue;
    if (name != nullptr) *name = attribute->name();
    // Indices the text leaves out are this object's own, as for apply_text.
    TextIndices indices{tile_, component_};
    const char* p = name_end;
    if (*p == ':') {
      ++p;
      while (*p == 'T' || *p == 'C') {
        const char letter = *p++;
        int index = 0;
        // An index that fails to read stops the scan; the indices read before it are kept.
        if (!read_index(p, index)) break;
        (letter == 'T' ? indices.tile : indices.component) = index;
      }
    }
    return group->object_for(indices.tile, indices.component, 0, false);
  }
  return nullptr;
}

// --- Printing --------------------------------------------------------------------

void ParameterGroup::print_attribute(MessageSink* sink, const ParameterAttribute& attribute) {
  // Writes the attribute in the form apply_text reads, such as "block_size:T2C0={32,32}". An index
  // of -1 is left out, and an unset slot is an error.
  std::string line = attribute.name();
  if (tile_ >= 0 || component_ >= 0) {
    line += ":";
    if (tile_ >= 0) line += "T" + decimal(tile_);
    if (component_ >= 0) line += "C" + decimal(component_);
  }
  line += "=";
  const bool braces = attribute.field_count() > 1;
  for (int record = 0; record < attribute.records(); ++record) {
    if (record > 0) line += ",";
    if (braces) line += "{";
    for (int field = 0; field < attribute.field_count(); ++field) {
      const ParameterAttribute::Slot& slot = attribute.slot(record, field);
      if (!slot.set) {
        report_parameter_error(std::string("The attribute ") + quoted(attribute.name()) +
                               " has no value in field " + decimal(field) + " of record " +
                               decimal(record) + ".");
      }
      if (field > 0) line += ",";
      line += field_text(slot, attribute.element(field), sink->hex_numbers);
    }
    if (braces) line += "}";
  }
  line += "\n";
  sink->add_text(line.c_str());
}

void ParameterGroup::print_object_text(MessageSink* sink, bool explicit_only) {
  if (sink == nullptr) return;
  for (const auto& attribute : attributes_) {
    // Empty attributes are skipped, and explicit_only also skips derived ones.
    if (attribute->records() == 0 || (explicit_only && attribute->derived)) continue;
    print_attribute(sink, *attribute);
  }
}

void ParameterGroup::print_entry_objects(MessageSink* sink, int tile, int component,
                                         bool explicit_only) {
  ParameterGroup* object = entry(tile, component);
  if (object == nullptr) return;
  // When entry yields an object whose own indices differ from those asked for, explicit_only
  // prints nothing for that entry.
  if (explicit_only && (object->tile_ != tile || object->component_ != component)) return;
  // The entry's object is followed by each of its further instances.
  for (; object != nullptr; object = object->next_instance_) {
    object->print_object_text(sink, explicit_only);
  }
}

// Called on a further instance, prints that instance alone; on a tile-specific object,
// that tile's entries when it lies in the range; on a component-specific object, only
// that component's entries of every group.
void ParameterGroup::print_list_text(MessageSink* sink, int first_tile, int last_tile,
                                     bool explicit_only) {
  if (sink == nullptr) return;
  if (instance_ != 0) {
    print_object_text(sink, explicit_only);
    return;
  }
  if (tile_ >= 0) {
    if (tile_ < first_tile || tile_ > last_tile) return;
    // A tile-specific object narrows the range to its own tile.
    first_tile = last_tile = tile_;
  }
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    // Each group gets the range clamped to its own tiles: with 4 tiles, -5..100 becomes -1..3,
    // where -1 is the object for all tiles.
    const int first = first_tile < -1 ? -1 : first_tile;
    const int last = last_tile >= group->tile_count_ ? group->tile_count_ - 1 : last_tile;
    const int first_component = component_ >= 0 ? component_ : -1;
    const int last_component = component_ >= 0 ? component_ : group->component_count_ - 1;
    for (int t = first; t <= last; ++t) {
      // The c < component_count_ test stops a component-specific object from asking a group with
      // fewer components for one it does not have.
      for (int c = first_component; c <= last_component && c < group->component_count_; ++c) {
        group->print_entry_objects(sink, t, c, explicit_only);
      }
    }
  }
}

// --- Describing ------------------------------------------------------------------

void ParameterGroup::describe_to(const ParameterAttribute& attribute, MessageSink* sink,
                                 bool with_descriptions) const {
  std::string text = attribute.name();
  std::string letters;
  // Builds the syntax line, for example "block_size[:<TC>]={<int>,<int>},...". Flag choices are
  // listed in [] joined by "|", enumerations in () joined by ",", and ",..." marks attributes of
  // several records.
  if (tiles_allowed_) letters += "T";
  if (components_allowed_ && (attribute.flags() & kNotPerComponent) == 0) letters += "C";
  text += letters.empty() ? "=" : "[:<" + letters + ">]=";
  text += "{";
  for (int field = 0; field < attribute.field_count(); ++field) {
    if (field > 0) text += ",";
    const PatternElement& element = attribute.element(field);
    switch (element.kind) {
      case 'I':
        text += "<int>";
        break;
      case 'F':
        text += "<float>";
        break;
      case 'B':
        text += "<yes/no>";
        break;
      default: {
        const bool flags = element.kind == '[';
        text += flags ? "[" : "(";
        for (size_t i = 0; i < element.choices.size(); ++i) {
          if (i > 0) text += flags ? "|" : ",";
          text += element.choices[i].name;
        }
        text += flags ? "]" : ")";
      }
    }
  }
  text += "}";
  text += (attribute.flags() & kSeveralRecords) != 0 ? ",...\n" : "\n";
  if (with_descriptions) {
    text += "    ";
    text += attribute.description();
    text += "\n";
  }
  sink->add_text(text.c_str());
}

void ParameterGroup::describe_group(MessageSink* sink, bool with_descriptions) {
  if (sink == nullptr) return;
  for (const auto& attribute : attributes_) describe_to(*attribute, sink, with_descriptions);
}

void ParameterGroup::describe_attribute(const char* name, MessageSink* sink,
                                        bool with_descriptions) {
  // An unknown name is left to attribute_or_error; a null sink describes nothing.
  ParameterAttribute* attribute = attribute_or_error(name);
  if (sink != nullptr) describe_to(*attribute, sink, with_descriptions);
}

}  // namespace jp2codec
