// Field reader for marker segment bodies.
#include "params/segment_bytes.h"

#include "params/params_report.h"

namespace jp2codec {

// A count outside 1 to 4 throws the same SegmentTooShort as running out of bytes. The bytes
// combine big-endian, so {0x12, 0x34} with count 2 gives 4660, and the cursor moves past them.
std::uint32_t SegmentBytes::take_segment_bytes(int count) {
  if (count < 1 || count > 4 || end_ - cursor_ < count) throw SegmentTooShort();
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | *cursor_++;
  return value;
}

void report_short_segment(const char* marker) {
  report_parameter_error(std::string("The ") + marker +
                         " marker segment is shorter than its contents.");
}

// Called after the last field has been taken, so any byte still unread means the length field
// exceeds the fields the segment defines.
void check_no_bytes_left(const SegmentBytes& body, const char* marker) {
  if (body.remaining() != 0) {
    report_parameter_error(std::string("The ") + marker + " marker segment has " +
                           decimal(body.remaining()) + " bytes left over after its contents.");
  }
}

}  // namespace jp2codec
