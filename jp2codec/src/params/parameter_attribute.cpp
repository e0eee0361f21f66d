// Attribute patterns and value records.
#include "params/parameter_attribute.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "params/params_report.h"

namespace jp2codec {

namespace {

// This is one less than the 80-character name buffer, which leaves room for the terminating null.
constexpr int kMaxChoiceName = 79;

// The end of the text counts as a follower, so a choice name that ends the input still matches.
bool is_follower(char c, const char* followers) {
  return c == '\0' || std::strchr(followers, c) != nullptr;
}

// Parses one enumeration or flag-set element starting at its bracket; returns the
// position after the closing bracket.
const char* parse_choices(const char* position, PatternElement& element, const char* pattern) {
  // Enumerations '(' separate their choices with commas and flag sets '[' with bars.
  const char delimiter = element.kind == '(' ? ',' : '|';
  const char closing = element.kind == '(' ? ')' : ']';
  // Skips the opening bracket.
  ++position;
  for (;;) {
    char name[80];
    AttributeChoice choice;
    position = scan_choice(position, delimiter, name, choice.value, pattern);
    choice.name = name;
    element.choices.push_back(choice);
    // scan_choice leaves position on the delimiter or on either closing bracket. For
    // "[R=1|L=2|C=4]" the loop collects three choices and returns the position just after ']'.
    if (*position == closing) return position + 1;
    // This is reached by a closing bracket of the other kind, such as ')' inside a '[' element,
    // which throws the pattern text.
    if (*position != delimiter) throw pattern;
    ++position;
  }
}

}  // namespace

// Copies the name up to '=' into name, then parses a signed 32-bit value that must be followed by
// the delimiter or a closing bracket. It returns the position of that follower, which the caller
// then checks.
const char* scan_choice(const char* position, char delimiter, char name[80], int& value,
                        const char* pattern) {
  int length = 0;
  for (; *position != '='; ++position) {
    const char c = *position;
    // A name that meets the end, a separator or a bracket before any '=' has no value.
    if (c == '\0' || c == delimiter || c == ')' || c == ']') {
      report_parameter_error(std::string("The parameter pattern \"") + pattern +
                             "\" has a choice without \"=\" and a value.");
    }
    // The check comes before the write, so at most 79 characters are stored and index 79 stays
    // free for the null.
    if (length == kMaxChoiceName) {
      report_parameter_error(std::string("A choice name of the parameter pattern \"") + pattern +
                             "\" is longer than " + decimal(kMaxChoiceName) + " characters.");
    }
    name[length++] = c;
  }
  name[length] = '\0';
  // Steps past the '='.
  ++position;
  std::int32_t parsed = 0;
  bool out_of_range = false;
  const char* after = position;
  // parse_int32 advances after past the digits, so after then points at the character that must
  // follow the value.
  if (!parse_int32(after, parsed, out_of_range) || out_of_range ||
      !(*after == delimiter || *after == ')' || *after == ']')) {
    report_parameter_error(std::string("The choice \"") + name + "\" of the parameter pattern \"" +
                           pattern + "\" has no valid value.");
  }
  value = parsed;
  return after;
}

// With choices R, L and C in a flag set, the output is: any of [R, L or C] joined by "|", or 0.
void list_choices(const PatternElement& element, MessageSink* sink) {
  const bool flags = element.kind == '[';
  sink->add_text(flags ? "any of [" : "one of (");
  const size_t count = element.choices.size();
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) sink->add_text(i + 1 == count ? " or " : ", ");
    sink->add_text(element.choices[i].name.c_str());
  }
  sink->add_text(flags ? "] joined by \"|\", or 0" : ")");
}

// Choices are tried in pattern order and the first match wins. The follower test stops a name from
// matching only the start of a longer word; with followers "|", "R" does not match the text "RX".
const AttributeChoice* PatternElement::choice_at(const char* cursor, const char* followers) const {
  for (const AttributeChoice& choice : choices) {
    const size_t length = choice.name.size();
    if (std::strncmp(cursor, choice.name.c_str(), length) == 0 &&
        is_follower(cursor[length], followers)) {
      return &choice;
    }
  }
  return nullptr;
}

// Returns the first choice with that value, so a later duplicate value is never found.
const AttributeChoice* PatternElement::choice_of_value(int value) const {
  for (const AttributeChoice& choice : choices) {
    if (choice.value == value) return &choice;
  }
  return nullptr;
}

// Enumerations need an exact choice value. 'I' and 'B' fields accept any value here.
bool PatternElement::accepts(int value) const {
  if (kind == '(') return choice_of_value(value) != nullptr;
  if (kind != '[') return true;
  // A flag-set value must be exactly the union of the choices whose bits it holds.
  int covered = 0;
  for (const AttributeChoice& choice : choices) {
    // With R=1, L=2 and C=4, the value 5 covers 1|4 = 5 and is accepted. The value 8 covers
    // nothing and is refused. The value 0 leaves covered at 0 and is accepted.
    if (choice.value != 0 && (choice.value & value) == choice.value) covered |= choice.value;
  }
  return covered == value;
}

ParameterAttribute::ParameterAttribute(const char* name, const char* description,
                                       const char* pattern, int flags)
    : name_(name), description_(description), pattern_(pattern), flags_(flags) {
  // Each kind character opens one field. 'I', 'B' and 'F' take one character, and a bracketed
  // element runs through its closing bracket. "IB" gives two fields and "[R=1|L=2|C=4]" gives one.
  for (const char* p = pattern; *p != '\0';) {
    PatternElement element;
    element.kind = *p;
    element.text = p;
    switch (*p) {
      case 'I':
      case 'B':
      case 'F':
        ++p;
        break;
      case '(':
      case '[':
        p = parse_choices(p, element, pattern);
        break;
      default:
        // Any other character throws the pattern text.
        throw pattern;
    }
    elements_.push_back(std::move(element));
  }
  // An empty pattern throws as well.
  if (elements_.empty()) throw pattern;
  // One record's worth of slots is made up front, which matches allocated_ starting at 1.
  values_.resize(elements_.size());
}

bool ParameterAttribute::has_name(const char* name) const {
  // Pointers are compared first. A null name matches only when name_ is also null.
  return name == name_ || (name != nullptr && std::strcmp(name, name_) == 0);
}

// Capacity grows to n plus the current allocation. From allocated_ 1, asking for n = 3 makes room
// for 4 records.
bool ParameterAttribute::ensure_records(int n) {
  if (n <= records_) return false;
  if (n > allocated_) {
    // This is reached only when more records than are allocated are needed. Because allocated_
    // starts at 1, a single-record attribute can still fill record 0.
    if ((flags_ & ParameterGroup::kSeveralRecords) == 0) {
      report_parameter_error(std::string("The attribute \"") + name_ + "\" takes only one record.");
    }
    const std::int64_t capacity = std::int64_t{n} + allocated_;
    // The slot count is computed in 64 bits so the comparison itself cannot overflow int.
    if (capacity * field_count() > std::numeric_limits<int>::max()) {
      report_parameter_error(std::string("Too many records for the attribute \"") + name_ + "\".");
    }
    try {
      values_.resize(static_cast<size_t>(capacity) * field_count());
    } catch (const std::exception&) {  // bad_alloc, or length_error beyond max_size
      report_parameter_error(std::string("Out of memory for ") + decimal(n) +
                             " records of the attribute \"" + name_ + "\".");
    }
    allocated_ = static_cast<int>(capacity);
  }
  // New records start as copies of the last record's values, none of them set.
  if (records_ > 0) {
    // When no record is in use, the new slots keep their old contents, which clear has already
    // left unset.
    for (int r = records_; r < n; ++r) {
      for (int f = 0; f < field_count(); ++f) {
        slot(r, f) = slot(records_ - 1, f);
        slot(r, f).set = false;
      }
    }
  }
  records_ = n;
  return true;
}

// The allocation and the stored numbers stay in place; only the set flags and the record count
// drop.
bool ParameterAttribute::clear() {
  bool was_set = false;
  for (Slot& value : values_) {
    was_set = was_set || value.set;
    value.set = false;
  }
  records_ = 0;
  return was_set;
}

namespace {

// The slot a read of (record, field) finds, or null when it finds none.
const ParameterAttribute::Slot* slot_read(const ParameterAttribute& attribute, int record,
                                          int field) {
  // An attribute with no records yields nothing. A record past the end reads the last record only
  // when the attribute repeats it.
  if (attribute.records() == 0) return nullptr;
  if (record >= attribute.records()) {
    if ((attribute.flags() & ParameterGroup::kRepeatLastRecord) == 0) return nullptr;
    record = attribute.records() - 1;
  }
  const ParameterAttribute::Slot& slot = attribute.slot(record, field);
  return slot.set ? &slot : nullptr;
}

}  // namespace

// An unset slot on both sides counts as alike, while an unset slot on just one side is a
// difference. Reads go through slot_read, so repetition of the last record is taken into account.
bool ParameterAttribute::reads_alike(const ParameterAttribute& other, int records) const {
  for (int record = 0; record < records; ++record) {
    for (int field = 0; field < field_count(); ++field) {
      const Slot* mine = slot_read(*this, record, field);
      const Slot* theirs = slot_read(other, record, field);
      if (mine == nullptr || theirs == nullptr) {
        if (mine != theirs) return false;
        continue;
      }
      // 'B', '(' and '[' fields all keep their values in integer.
      const bool same = element(field).kind == 'F' ? mine->real == theirs->real
                                                   : mine->integer == theirs->integer;
      if (!same) return false;
    }
  }
  return true;
}

}  // namespace jp2codec
