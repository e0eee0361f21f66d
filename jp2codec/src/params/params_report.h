// How the parameter groups report: every error and warning is one text handed to an
// ErrorMessage or WarningMessage with the codec's common lead text. Numbers are
// formatted and parsed here without the C locale, so texts read the same everywhere.
#ifndef JP2CODEC_PARAMS_PARAMS_REPORT_H
#define JP2CODEC_PARAMS_PARAMS_REPORT_H

#include <cstdint>
#include <string>

#include "jp2codec/messages.h"

namespace jp2codec {

// Ends the process (or throws through a throwing error sink); never returns.
[[noreturn]] void report_parameter_error(const std::string& text);
void report_parameter_warning(const std::string& text);

// Collects text into a string, e.g. an attribute listing to quote in a message.
class StringSink : public MessageSink {
 public:
  void add_text(const char* text) override {
    if (text != nullptr) text_ += text;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class ParameterGroup;

std::string quoted(const char* text);
// " of tile T of component C" for the indices an object has ("" for a main object).
std::string object_position(const ParameterGroup* object);

std::string decimal(std::int64_t value);
std::string hexadecimal(std::uint32_t value);
// Shortest text that reads back as the same 32-bit float.
std::string float_text(float value);

// Parse a number at `cursor` the way the attribute text syntax reads it (leading white
// space and a sign allowed). Return false when no digits are there; on success the
// cursor moves past the number. out_of_range is set when the value does not fit a
// 32-bit integer or a finite 32-bit float.
bool parse_int32(const char*& cursor, std::int32_t& value, bool& out_of_range);
bool parse_float32(const char*& cursor, float& value, bool& out_of_range);

}  // namespace jp2codec

#endif  // JP2CODEC_PARAMS_PARAMS_REPORT_H
