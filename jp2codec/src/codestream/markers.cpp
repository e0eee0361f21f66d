/*
 * Answers questions about marker codes from the one kMarkers table: every lookup scans it
 * linearly, so a code's name, whether a segment follows it and its message text all come from the
 * same entry. Unknown codes have no name, count as having no segment and are described by their
 * four hex digits.
 */
#include "codestream/markers.h"

#include "jp2codec/messages.h"

namespace jp2codec {

namespace {

// In the table, has_segment is false only for SOC, EPH, SOD and EOC.
struct MarkerEntry {
  std::uint16_t code;
  const char* name;
  bool has_segment;
};

constexpr MarkerEntry kMarkers[] = {
    {marker::SOC, "SOC", false}, {marker::SIZ, "SIZ", true}, {marker::COD, "COD", true},
    {marker::COC, "COC", true},  {marker::TLM, "TLM", true}, {marker::PLM, "PLM", true},
    {marker::PLT, "PLT", true},  {marker::QCD, "QCD", true}, {marker::QCC, "QCC", true},
    {marker::RGN, "RGN", true},  {marker::POC, "POC", true}, {marker::PPM, "PPM", true},
    {marker::PPT, "PPT", true},  {marker::CRG, "CRG", true}, {marker::COM, "COM", true},
    {marker::SOT, "SOT", true},  {marker::SOP, "SOP", true}, {marker::EPH, "EPH", false},
    {marker::SOD, "SOD", false}, {marker::EOC, "EOC", false},
};

// Linear search over the 20 entries; the first match wins.
const MarkerEntry* find_marker(std::uint16_t code) {
  for (const MarkerEntry& entry : kMarkers) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace

const char* marker_name(std::uint16_t code) {
  const MarkerEntry* entry = find_marker(code);
  return entry != nullptr ? entry->name : nullptr;
}

bool marker_has_segment(std::uint16_t code) {
  const MarkerEntry* entry = find_marker(code);
  return entry != nullptr && entry->has_segment;
}

std::string marker_description(std::uint16_t code) {
  if (const char* name = marker_name(code)) return std::string("the ") + name + " marker";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "marker code 0x";
  // Four nibbles from the top, with uppercase digits and leading zeros kept: for unknown code
  // 0xFF30 the shifts 12, 8, 4 and 0 give F, F, 3 and 0, so the text is "marker code 0xFF30".
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(code >> shift) & 0xF];
  return text;
}

void append_marker_name(std::uint16_t code, ComposedMessage& message) {
  // The temporary string lives until the end of the statement, so its c_str() pointer stays valid
  // during add_text.
  message.add_text(marker_description(code).c_str());
}

}  // namespace jp2codec
