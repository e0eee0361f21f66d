// Reading the fields of one marker segment body. take_segment_bytes throws
// SegmentTooShort when fewer bytes remain than a field needs; each group's reader
// catches it and reports an error naming its marker.
#ifndef JP2CODEC_PARAMS_SEGMENT_BYTES_H
#define JP2CODEC_PARAMS_SEGMENT_BYTES_H

#include <cstdint>
#include <string>

namespace jp2codec {

struct SegmentTooShort {};

class SegmentBytes {
 public:
  SegmentBytes(const std::uint8_t* bytes, int length)
      : cursor_(bytes), end_(bytes + (length > 0 && bytes != nullptr ? length : 0)) {}

  // 1 to 4 bytes, big-endian.
  std::uint32_t take_segment_bytes(int count);
  int remaining() const { return static_cast<int>(end_ - cursor_); }

 private:
  const std::uint8_t* cursor_;
  const std::uint8_t* end_;
};

// Reports the error for a segment whose contents end before its fields do, or that
// has bytes left over after them.
[[noreturn]] void report_short_segment(const char* marker);
void check_no_bytes_left(const SegmentBytes& body, const char* marker);

}  // namespace jp2codec

#endif  // JP2CODEC_PARAMS_SEGMENT_BYTES_H
