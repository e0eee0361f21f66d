// Marker codes of ISO/IEC 15444-1 known to the codec, and their names in messages.
#ifndef JP2CODEC_CODESTREAM_MARKERS_H
#define JP2CODEC_CODESTREAM_MARKERS_H

#include <cstdint>
#include <string>

namespace jp2codec {

class ComposedMessage;

namespace marker {
constexpr std::uint16_t SOC = 0xFF4F;
constexpr std::uint16_t SIZ = 0xFF51;
constexpr std::uint16_t COD = 0xFF52;
constexpr std::uint16_t COC = 0xFF53;
constexpr std::uint16_t TLM = 0xFF55;
constexpr std::uint16_t PLM = 0xFF57;
constexpr std::uint16_t PLT = 0xFF58;
constexpr std::uint16_t QCD = 0xFF5C;
constexpr std::uint16_t QCC = 0xFF5D;
constexpr std::uint16_t RGN = 0xFF5E;
constexpr std::uint16_t POC = 0xFF5F;
constexpr std::uint16_t PPM = 0xFF60;
constexpr std::uint16_t PPT = 0xFF61;
constexpr std::uint16_t CRG = 0xFF63;
constexpr std::uint16_t COM = 0xFF64;
constexpr std::uint16_t SOT = 0xFF90;
constexpr std::uint16_t SOP = 0xFF91;
constexpr std::uint16_t EPH = 0xFF92;
constexpr std::uint16_t SOD = 0xFF93;
constexpr std::uint16_t EOC = 0xFFD9;
}  // namespace marker

// The big-endian number in count (1 to 4) bytes of a segment.
inline std::uint32_t big_endian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Bytes of a tile-part's SOT segment (marker, Lsot, Isot, Psot, TPsot, TNsot), of
// its SOD marker, and of both: the shortest tile-part. Lsot counts the SOT segment
// without its marker.
constexpr int kSotBytes = 12;
constexpr int kSodBytes = 2;
constexpr int kSotSodBytes = kSotBytes + kSodBytes;
constexpr std::uint16_t kLsot = kSotBytes - 2;

// The fields of an SOT segment's body (Isot, Psot, TPsot, TNsot).
struct SotFields {
  int tile;
  std::int64_t length;
  int index;
  int announced;
};

inline SotFields sot_fields(const std::uint8_t* sot) {
  return {static_cast<int>(big_endian(sot, 2)), big_endian(sot + 2, 4), sot[6], sot[7]};
}

// The name of a known marker code, or null.
const char* marker_name(std::uint16_t code);
// True for the known codes that are followed by a segment.
bool marker_has_segment(std::uint16_t code);
// "the NAME marker" for a known code, otherwise "marker code 0x....".
std::string marker_description(std::uint16_t code);
// Appends marker_description(code).
void append_marker_name(std::uint16_t code, ComposedMessage& message);

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_MARKERS_H
