// Pieces of the per-block packet-header coding shared by the writer, the reader and
// their tests: the number of new passes and the split into code-word segments.
#ifndef JP2CODEC_TIER2_PACKET_HEADER_BITS_H
#define JP2CODEC_TIER2_PACKET_HEADER_BITS_H

#include <cstdint>

namespace jp2codec {

class HeaderBitReader;
class HeaderBitWriter;

// The most new passes one packet can announce for a block.
constexpr int32_t kMaxNewPasses = 164;
// Limits of the lengths a block's header announces in one packet.
constexpr int64_t kMaxSegmentLength = 0x7FFF;
constexpr int64_t kMaxBlockPacketBytes = 0xFFFF;

void write_pass_count(HeaderBitWriter& writer, int32_t passes);
int32_t read_pass_count(HeaderBitReader& reader);

// Passes in the segment that starts after passes_before passes, at most remaining.
int32_t segment_passes(int32_t block_modes, int32_t passes_before, int32_t remaining);

// What one packet gives a block of its passes from `first` on (at most `count`) at a
// layer's slope threshold: up to the last pass the threshold admits, before a pass it
// excludes, and no more than a packet can announce. next(slope, length) reads the next
// pass and gives false when there is none.
struct PacketPasses {
  int32_t end;    // the pass after the last one given
  int64_t bytes;  // their coded bytes
};
template <class NextPass>
PacketPasses passes_in_one_packet(int32_t first, int32_t count, uint32_t threshold, NextPass next) {
  PacketPasses given{first, 0};
  int64_t run = 0;
  for (int32_t pass = first; pass < count; ++pass) {
    uint32_t slope = 0;
    uint32_t length = 0;
    if (!next(slope, length)) break;
    if (slope != 0 && slope <= threshold) break;
    run += length;
    // A reader refuses more passes, and segments or totals beyond the length limits.
    if (pass + 1 - first > kMaxNewPasses || run > kMaxSegmentLength) break;
    if (slope != 0) given = {pass + 1, run};
  }
  return given;
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_PACKET_HEADER_BITS_H
