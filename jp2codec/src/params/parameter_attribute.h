// One typed, named attribute of one parameter object: its pattern of fields and its
// records of values.
#ifndef JP2CODEC_PARAMS_PARAMETER_ATTRIBUTE_H
#define JP2CODEC_PARAMS_PARAMETER_ATTRIBUTE_H

#include <cstdint>
#include <string>
#include <vector>

namespace jp2codec {

class MessageSink;

struct AttributeChoice {
  std::string name;
  int value = 0;
};

// One field of a pattern: 'I' integer, 'B' boolean, 'F' float, '(' enumeration,
// '[' flag set (the last two with their choices).
struct PatternElement {
  char kind = 'I';
  const char* text = nullptr;  // where the element starts in the pattern
  std::vector<AttributeChoice> choices;

  bool has_choices() const { return kind == '(' || kind == '['; }
  // The choice named exactly by the text at `cursor` (the name must be followed by
  // one of `followers` or the end); null when none is.
  const AttributeChoice* choice_at(const char* cursor, const char* followers) const;
  const AttributeChoice* choice_of_value(int value) const;
  bool accepts(int value) const;
};

class ParameterAttribute {
 public:
  struct Slot {
    std::int32_t integer = 0;
    float real = 0.0f;
    bool set = false;
  };

  // Throws the pattern text when the pattern is malformed (a defect of a group kind).
  ParameterAttribute(const char* name, const char* description, const char* pattern, int flags);

  bool has_name(const char* name) const;
  const char* name() const { return name_; }
  const char* description() const { return description_; }
  const char* pattern() const { return pattern_; }
  int flags() const { return flags_; }
  int field_count() const { return static_cast<int>(elements_.size()); }
  const PatternElement& element(int field) const { return elements_[field]; }

  int records() const { return records_; }
  Slot& slot(int record, int field) { return values_[record * field_count() + field]; }
  const Slot& slot(int record, int field) const { return values_[record * field_count() + field]; }
  // Makes n records usable (reporting an error for a single-record attribute);
  // returns true when the number of records in use grew.
  bool ensure_records(int n);
  // Unsets every value; returns true when one was set.
  bool clear();
  // True when both give the same values to records 0 .. records - 1 as reads see them
  // (the last record standing for later ones where the attribute repeats it).
  bool reads_alike(const ParameterAttribute& other, int records) const;

  bool derived = false;
  bool text_mark = false;
  // Changed since its object was last finalized: what finalize derives from it is stale.
  bool finalize_due = false;

 private:
  const char* name_;
  const char* description_;
  const char* pattern_;
  int flags_;
  std::vector<PatternElement> elements_;
  int records_ = 0;
  int allocated_ = 1;
  std::vector<Slot> values_;
};

// Reads one name=value choice of a pattern element; see the .cpp.
const char* scan_choice(const char* position, char delimiter, char name[80], int& value,
                        const char* pattern);
// Writes the choice names of an enumeration or flag-set element.
void list_choices(const PatternElement& element, MessageSink* sink);

}  // namespace jp2codec

#endif  // JP2CODEC_PARAMS_PARAMETER_ATTRIBUTE_H
