// Packets of one precinct: framing (SOP, the empty-packet bit, EPH), headers of all
// its bands' blocks and their bodies, written, sized or read. The precinct side
// owns the bands and decides the layer; the tile side owns the packet count.
#ifndef JP2CODEC_TIER2_PACKET_CODER_H
#define JP2CODEC_TIER2_PACKET_CODER_H

#include <cstdint>

#include "tier2/tag_tree.h"

namespace jp2codec {

class ByteInput;
class ByteOutput;
class ChunkPool;
class HeaderBitReader;

// The bands of one precinct (one for the lowest resolution, else three).
struct PacketBands {
  static constexpr int kMaxBands = 4;
  TagTree bands[kMaxBands];
  int32_t count = 0;
};

struct PacketMarkers {
  bool sop = false;
  bool eph = false;
};

constexpr int64_t kSopSegmentBytes = 6;
constexpr int64_t kEphBytes = 2;
// The EPH marker was not where the header ended.
constexpr int kFaultMissingEph = 0x92;

// An empty packet is one zero byte, with its SOP segment and EPH marker when used.
int64_t empty_packet_bytes(PacketMarkers markers);

// Writing. Plans every block's passes of layer above threshold (the trees start
// afresh at layer 0, otherwise from the last commit) and returns the body bytes.
int64_t plan_packet(PacketBands& precinct, int32_t layer, uint16_t threshold);
// Writes the planned packet (output null: only sizes it) and returns its bytes.
// sequence is the SOP number. The block states advance; commit_packet keeps them.
int64_t write_packet(PacketBands& precinct, int32_t layer, bool empty, PacketMarkers markers,
                     uint16_t sequence, ByteOutput* output, int64_t* header_bytes = nullptr);
void commit_packet(PacketBands& precinct);
// Plans and sizes a packet, then undoes the header states.
int64_t measure_packet(PacketBands& precinct, int32_t layer, uint16_t threshold,
                       PacketMarkers markers, int64_t* header_bytes = nullptr);

// Reading (after any SOP segment). Returns the packet's body bytes; faults are
// thrown (kFault* numbers, marker codes, the exhausted input).
int64_t read_packet_header(PacketBands& precinct, int32_t layer, bool eph,
                           HeaderBitReader& reader, bool discard, ChunkPool& pool);
void read_packet_bodies(PacketBands& precinct, ByteInput& input, bool discard, ChunkPool& pool);

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_PACKET_CODER_H
