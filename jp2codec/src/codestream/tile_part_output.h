// A tile's side of tile-part generation: which packets are ready (their precinct
// complete and sized), their sizes, writing them from the precincts' stored passes
// at the layers' thresholds, and the tile-part header segments.
#ifndef JP2CODEC_CODESTREAM_TILE_PART_OUTPUT_H
#define JP2CODEC_CODESTREAM_TILE_PART_OUTPUT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "tier2/tile_part_writer.h"

namespace jp2codec {

class TileState;
struct PrecinctSlot;
struct PrecinctState;

class TilePartOutput : public TilePacketSource {
 public:
  explicit TilePartOutput(TileState& tile);

  bool packet_ready(const PacketPosition& position) override;
  std::int64_t packet_bytes(const PacketPosition& position) override;
  std::int64_t write_packet(const PacketPosition& position, ByteOutput& output) override;
  std::int64_t write_header(int index, ByteOutput* output) override;

  // The next tile-part (with TLM entries recorded and the Profile-0 tile order
  // checked); its length, 0 when none. The first one fixes the tile-part options
  // (TLM is prepared by then).
  std::int64_t write_tile_part(ByteOutput& output);
  bool is_done() const;
  // The precinct of the tile's next packet in progression order has all its
  // code-blocks, so the next tile-part can take it.
  bool next_precinct_complete();
  int tile_parts_written() const { return writer_ != nullptr ? writer_->tile_parts_written() : 0; }

  // What the tile's tile-parts add to its first tile-part header and its packets,
  // by the layer they are written with: SOT, SOD and header segments of every later
  // tile-part, PLT segment starts and one PLT byte per packet (longer lengths are
  // counted with the packets' sizes), and the empty tile-parts that fill the
  // codestream's TLM reservation (decided by then). Every packet is taken as ready;
  // nothing once a tile-part is out. Counted once.
  const std::vector<std::int64_t>& layout_bytes_by_layer();
  // The tile-parts the tile's division makes of its packets (0 once one is out).
  int tile_parts_needed() const;

 private:
  PrecinctSlot& slot_of(const PacketPosition& position) const;

  TileState& tile_;
  std::unique_ptr<TilePartWriter> writer_;
  std::vector<std::vector<std::uint8_t>> headers_;  // per tile-part index
  std::size_t tlm_recorded_ = 0;
  std::vector<std::int64_t> layout_bytes_;  // counted once, before any tile-part
  bool layout_counted_ = false;
  std::int64_t packet_bytes_written_ = 0;
  int first_layer_written_ = -1;
};

// The tile's tile-part output, made on first use.
TilePartOutput& part_output_of(TileState& tile);

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_TILE_PART_OUTPUT_H
