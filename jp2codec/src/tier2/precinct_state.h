// A precinct in memory: the blocks of its bands (up to four, one for the lowest
// resolution) laid out as tag trees, its packet counters and flags, and the links
// of the pool's reuse list. A record and its tag-tree nodes are one allocation of
// the resolution's size class (its largest node count).
#ifndef JP2CODEC_TIER2_PRECINCT_STATE_H
#define JP2CODEC_TIER2_PRECINCT_STATE_H

#include <cstdint>
#include <vector>

#include "jp2codec/geometry.h"
#include "tier2/packet_coder.h"
#include "tier2/packet_reader.h"

namespace jp2codec {

class ChunkPool;
class ResolutionState;
class SubbandState;
struct PrecinctSlot;

struct PrecinctBand {
  SubbandState* subband = nullptr;
  CodecPoint first_block;  // block index (row, column) inside the band
  CodecPoint blocks;       // block rows and columns inside the precinct
};

struct PrecinctState {
  ResolutionState* resolution = nullptr;
  PrecinctSlot* slot = nullptr;
  CodecPoint position;  // row and column inside the resolution's precinct range

  bool packets_known = false;
  bool addressable = false;
  bool no_block_to_open = false;
  bool parked = false;
  bool relevant = true;
  bool complete = false;

  int32_t layers = 0;
  int64_t packets_expected = 0;
  PrecinctPackets packets;  // packet count, end of reading and resynchronisation
  bool has_all_packets() const { return packets.finished || packets.packets >= layers; }
  int64_t outstanding_blocks = 0;
  int64_t address = 0;      // first packet's address, or the complement of its key

  PrecinctBand bands[PacketBands::kMaxBands];
  PacketBands trees;        // the bands' tag trees over the nodes below
  int32_t band_count = 0;

  PrecinctState* reuse_next = nullptr;
  PrecinctState* reuse_previous = nullptr;
  int64_t size_class = 0;   // tag-tree nodes the record has room for

  std::vector<int64_t> layer_sizes;  // per layer, while packets are sized
  // Writing: the slope threshold each committed layer was sized with, one per layer
  // that carries data; its packets are written with these (packets_known: sized).
  std::vector<uint16_t> layer_thresholds;
  // Packets taken out of a precinct kept in memory.
  struct Output {
    bool started = false;
    int32_t layers = 0;
    int64_t bytes = 0;
    bool has_data = false;
  } output;

  StoredBlock* nodes() { return reinterpret_cast<StoredBlock*>(this + 1); }

  // Lays the bands out for precinct (row, column) of the resolution: block ranges,
  // tag trees and block modes; every block counts as outstanding.
  void initialise(ResolutionState& owner, CodecPoint precinct, int32_t layer_count, int32_t block_modes,
                  bool reading);
  // Gives every block's chunks back; blocks are marked discarded, trees detached.
  void drop_data(ChunkPool& pool);
  // For a precinct used again (parked, or of a tile opened again with kept data):
  // the blocks that meet the restricted block ranges are outstanding.
  void refresh(int32_t layer_count);
  int64_t block_count() const;

  // Sizes the packet of layer for a slope threshold (header_bytes: its non-body
  // part). With trim, stored passes are dropped from the last block backwards until
  // the packet fits budget, and the result is kept (committed); with trim_first,
  // every block is first trimmed at the threshold. The size goes into layer_sizes.
  int64_t measure_packet(int64_t* header_bytes, int32_t layer, uint16_t threshold, bool trim,
                         int64_t budget, bool trim_first, PacketMarkers markers, ChunkPool& pool);
  // Writes the packet of the next layer (empty: an empty packet) and moves on.
  int64_t emit_packet(uint16_t threshold, bool empty, PacketMarkers markers, uint16_t sequence,
                      ByteOutput& output);
};

// Tag-tree nodes of precinct (row, column) of a resolution, over all its bands.
int64_t precinct_node_count(const ResolutionState& resolution, CodecPoint precinct);

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_PRECINCT_STATE_H
