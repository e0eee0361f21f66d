// Reports of the parameter groups and locale-free number texts.
#include "params/params_report.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "jp2codec/params.h"
#include "messages/error_report.h"

namespace jp2codec {

// Passed on unchanged to report_error.
void report_parameter_error(const std::string& text) { report_error(text); }

void report_parameter_warning(const std::string& text) {
  // The warning is built on the codec's lead text, and the given text is added to it.
  WarningMessage message(kCodecWarningLead);
  message.add_text(text.c_str());
}

// The text is wrapped in double quotes as it is, without escaping.
std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

// Each part begins with a space so the result can follow a name directly. A main-level object
// gives an empty string.
std::string object_position(const ParameterGroup* object) {
  std::string text;
  if (object->tile_index() >= 0) text += " of tile " + decimal(object->tile_index());
  if (object->component_index() >= 0) {
    text += " of component " + decimal(object->component_index());
  }
  return text;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

std::string hexadecimal(std::uint32_t value) {
  char digits[16];
  // to_chars writes lowercase hex without padding, and 16 chars hold the 8 digits of any 32-bit
  // value. For example, 255 becomes 0xFF.
  auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  std::string text = "0x";
  for (char* p = digits; p != result.ptr; ++p) {
    text += (*p >= 'a' && *p <= 'f') ? static_cast<char>(*p - 'a' + 'A') : *p;
  }
  return text;
}

std::string float_text(float value) {
  char digits[64];
  // Gives the shortest text that reads back to the same float, independent of locale.
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

namespace {

const char* skip_blanks(const char* cursor) {
  while (*cursor == ' ' || *cursor == '\t' || *cursor == '\n' || *cursor == '\r' ||
         *cursor == '\f' || *cursor == '\v') {
    ++cursor;
  }
  return cursor;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Returns false, leaving cursor unchanged, when no digit follows the blanks and optional sign. On
// a value out of range it returns true with value unchanged and cursor past the digits.
bool parse_int32(const char*& cursor, std::int32_t& value, bool& out_of_range) {
  out_of_range = false;
  const char* p = skip_blanks(cursor);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!is_digit(*p)) return false;
  std::int64_t magnitude = 0;
  for (; is_digit(*p); ++p) {
    // Growth stops once the magnitude passes 2^32, so a long digit run cannot overflow 64 bits yet
    // still counts as out of range.
    if (magnitude <= (std::int64_t{1} << 32)) magnitude = magnitude * 10 + (*p - '0');
  }
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value < std::numeric_limits<std::int32_t>::min() ||
      signed_value > std::numeric_limits<std::int32_t>::max()) {
    out_of_range = true;
  } else {
    value = static_cast<std::int32_t>(signed_value);
  }
  cursor = p;
  return true;
}

bool parse_float32(const char*& cursor, float& value, bool& out_of_range) {
  out_of_range = false;
  const char* p = skip_blanks(cursor);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // from_chars reads the plain decimal and exponent forms in every locale; it takes no
  // leading '+', so the sign was taken above.
  if (!is_digit(*p) && !(*p == '.' && is_digit(p[1]))) return false;
  const char* end = p;
  while (*end != '\0') ++end;
  double parsed = 0.0;
  auto result = std::from_chars(p, end, parsed, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return false;
  // Below this magnitude a double rounds to a finite float (FLT_MAX plus half an ulp).
  const double float_limit = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
  if (result.ec == std::errc::result_out_of_range || !std::isfinite(parsed) ||
      std::fabs(parsed) >= float_limit) {
    out_of_range = true;
  } else {
    // The sign taken before from_chars is applied here. When the magnitude is out of range, value
    // keeps its old contents.
    value = static_cast<float>(negative ? -parsed : parsed);
  }
  cursor = result.ptr;
  return true;
}

}  // namespace jp2codec
