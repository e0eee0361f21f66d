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

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_PACKET_HEADER_BITS_H
