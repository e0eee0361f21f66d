/*
 * Connects a tile to the TilePartWriter that splits its packets into tile-parts. TilePartOutput is
 * the writer's packet source: it tells whether a packet's precinct is complete and sized, gives
 * packet sizes, writes packets from the precinct states and makes the tile-part headers, caching
 * each by index. write_tile_part creates the writer on first use with options from the tile's
 * division, PLT and TLM settings. It then passes the writer's new TLM entries to the codestream's
 * table and charges header bytes to a layer. layout_bytes_by_layer and tile_parts_needed walk a
 * copy of the tile's progression iterator to predict the split without writing, and the TileState
 * members at the end check that split, write tile-parts through part_output_of and unload finished
 * tiles.
 */
#include "codestream/tile_part_output.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "codestream/codestream_state.h"
#include "codestream/memory_writers.h"
#include "codestream/precinct_slot.h"
#include "codestream/target_writer.h"
#include "codestream/tile_state.h"
#include "jp2codec/params.h"
#include "messages/error_report.h"
#include "messages/internal_error.h"
#include "tier1/chunk_pool.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"

namespace jp2codec {

namespace {

TilePartWriter::Options writer_options(const TileState& tile) {
  TilePartWriter::Options options;
  options.division = (tile.divide_by_resolution ? kDivideByResolution : 0) |
                     (tile.divide_by_layer ? kDivideByLayer : 0) |
                     (tile.divide_by_component ? kDivideByComponent : 0);
  options.plt = tile.plt_wanted;
  const TileLengthTable& tlm = tile.codestream->tlm_table;
  // 0 when the codestream writes no TLM, so no padding tile-parts are asked for.
  options.tlm_reserved = tlm.is_used() ? tlm.entries_per_tile() : 0;
  return options;
}

}  // namespace

TilePartOutput::TilePartOutput(TileState& tile) : tile_(tile) {}

const std::vector<std::int64_t>& TilePartOutput::layout_bytes_by_layer() {
  if (layout_counted_) return layout_bytes_;
  layout_counted_ = true;
  // One slot at least, so the clamp below always has a last layer to use.
  layout_bytes_.assign(static_cast<std::size_t>(std::max(tile_.layers, 1)), 0);
  // Also cached as all zeros, since layout_counted_ is already set.
  if (tile_parts_written() > 0 || tile_.iterator == nullptr) return layout_bytes_;
  const TilePartWriter::Options options = writer_options(tile_);
  ProgressionIterator walk(*tile_.iterator);  // a copy: the tile's own stays where it is
  // With the highest limit the copy walks the packets of every progression instance.
  walk.allow_instances(INT32_MAX);
  PacketPosition first;
  PacketPosition position;
  int parts = 0;
  std::size_t part_layer = 0;
  while (walk.next_packet(position)) {
    const std::size_t layer = std::min(static_cast<std::size_t>(std::max(position.layer, 0)),
                                       layout_bytes_.size() - 1);
    // Progression records of instance i order packets from tile-part i on; tile-parts
    // before a later instance's first packet may hold none.
    if (parts == 0 || starts_tile_part(options.division, first, position) || walk.instance() >= parts) {
      // Instances with no packet of their own still get a tile-part each, and its SOT, SOD and
      // header bytes go to the layer of the packet that follows. Tile-part 0 is skipped because
      // its header is the tile's first.
      for (; parts < walk.instance(); ++parts) {
        if (parts > 0) layout_bytes_[layer] += kSotSodBytes + write_header(parts, nullptr);
      }
      if (parts > 0) layout_bytes_[layer] += kSotSodBytes + write_header(parts, nullptr);
      if (options.plt) layout_bytes_[layer] += kPltSegmentStart;
      first = position;
      part_layer = layer;
      ++parts;
    }
    // One PLT byte per packet, charged to the layer of the tile-part's first packet.
    if (options.plt) ++layout_bytes_[part_layer];
  }
  check_changes_cover_packets(walk, tile_.number);  // before anything is written
  // Padding tile-parts count with the last tile-part, as when they are written.
  if (options.tlm_reserved > parts) {
    // Each padding tile-part adds only SOT and SOD: with 4 reserved and 1 needed, that is 3 ×
    // kSotSodBytes. With no packets, parts stays 0 and the one tile-part still counts as needed.
    layout_bytes_[part_layer] += (options.tlm_reserved - std::max(parts, 1)) * kSotSodBytes;
  }
  return layout_bytes_;
}

int TilePartOutput::tile_parts_needed() const {
  if (tile_parts_written() > 0 || tile_.iterator == nullptr) return 0;
  ProgressionIterator walk(*tile_.iterator);
  walk.allow_instances(INT32_MAX);
  return count_tile_parts(walk, writer_options(tile_).division);
}

bool TilePartOutput::is_done() const {
  if (writer_ != nullptr) return writer_->is_done();
  // Before any tile-part, done only when the iterator has passed every expected packet; without an
  // iterator, never.
  return tile_.iterator != nullptr && tile_.iterator->packets_done() == tile_.iterator->packets_expected();
}

PrecinctSlot& TilePartOutput::slot_of(const PacketPosition& position) const {
  ResolutionState& res = tile_.components[static_cast<std::size_t>(position.component)]
                             .resolutions[static_cast<std::size_t>(position.resolution)];
  // Precinct slots are stored row by row: precinct (y 2, x 3) of a range 5 wide is slot 13,
  // computed in 64 bits before the cast.
  return res.precincts[static_cast<std::size_t>(std::int64_t{position.precinct.y} * res.precinct_range.size.x +
                                                position.precinct.x)];
}

bool TilePartOutput::packet_ready(const PacketPosition& position) {
  const PrecinctState* precinct = slot_of(position).state();
  return precinct != nullptr && precinct->complete && precinct->packets_known;
}

std::int64_t TilePartOutput::packet_bytes(const PacketPosition& position) {
  const PrecinctState& precinct = *slot_of(position).state();
  const PacketMarkers markers{tile_.sop, tile_.eph};
  // Layers past the precinct's thresholds are written empty, so their size is that of an empty
  // packet with the tile's SOP and EPH settings.
  if (static_cast<std::size_t>(position.layer) >= precinct.layer_thresholds.size()) {
    return empty_packet_bytes(markers);
  }
  return precinct.layer_sizes[static_cast<std::size_t>(position.layer)];
}

std::int64_t TilePartOutput::write_packet(const PacketPosition& position, ByteOutput& output) {
  PrecinctSlot& slot = slot_of(position);
  PrecinctState& precinct = *slot.state();
  CodestreamState& codestream = *tile_.codestream;
  // packets.packets counts the precinct's packets already written, so a packet must come at
  // exactly that layer.
  if (precinct.packets.packets != position.layer) {
    JP2CODEC_INTERNAL_ERROR("a precinct's packets are written out of layer order");
  }
  const bool empty = static_cast<std::size_t>(position.layer) >= precinct.layer_thresholds.size();
  const std::uint16_t threshold =
      empty ? std::uint16_t{0xFFFF} : precinct.layer_thresholds[static_cast<std::size_t>(position.layer)];
  const std::int64_t bytes =
      precinct.emit_packet(threshold, empty, PacketMarkers{tile_.sop, tile_.eph},
                           static_cast<std::uint16_t>(tile_.packets_done & 0xFFFF), output);
  ++tile_.packets_done;
  packet_bytes_written_ += bytes;
  if (first_layer_written_ < 0) first_layer_written_ = position.layer;
  codestream.count_layer_bytes(position.layer, bytes);
  // Once its packet for every layer is out, the precinct is returned to the pool.
  if (precinct.packets.packets >= tile_.layers) release_precinct(slot, *codestream.precinct_pool);
  return bytes;
}

std::int64_t TilePartOutput::write_header(int index, ByteOutput* output) {
  // Headers are made in index order, whichever is asked for first: the first one
  // carries the tile's own segments, and a later one is made knowing what it wrote.
  while (headers_.size() <= static_cast<std::size_t>(index)) {
    CollectingWriter collector;
    tile_.codestream->siz->write_all_segments(&collector, tile_.number, static_cast<int>(headers_.size()));
    headers_.push_back(collector.take());
  }
  const std::vector<std::uint8_t>& bytes = headers_[static_cast<std::size_t>(index)];
  // A null output only sizes the header, as layout_bytes_by_layer asks.
  if (output != nullptr) output->write_bytes(bytes.data(), bytes.size());
  return static_cast<std::int64_t>(bytes.size());
}

std::int64_t TilePartOutput::write_tile_part(ByteOutput& output) {
  packet_bytes_written_ = 0;
  // Per-tile-part counts, read back below to split the tile-part's bytes between packets and
  // overhead.
  first_layer_written_ = -1;
  if (writer_ == nullptr) {
    writer_ = std::make_unique<TilePartWriter>(tile_.number, *tile_.iterator, *this, writer_options(tile_));
  }
  const std::int64_t length = writer_->write_tile_part(output);
  // Nothing written: no TLM entry is recorded and no bytes are counted.
  if (length == 0) return 0;
  CodestreamState& codestream = *tile_.codestream;
  // Only the tile-part that carries packets takes a place in the Profile-0 tile
  // order: the empty ones that fill a TLM reservation follow it as part of its tile.
  codestream.check_profile0_tile_order(tile_.number);
  // The header bytes (and any padding tile-parts) count for the first layer written.
  const std::vector<TilePartWriter::TlmEntry>& entries = writer_->tlm_entries();
  std::int64_t all_lengths = 0;
  // Starts after the entries already passed on; one call may add several, the padding tile-parts
  // included.
  for (std::size_t e = tlm_recorded_; e < entries.size(); ++e) {
    all_lengths += entries[e].length;
    if (codestream.tlm_table.is_used()) codestream.tlm_table.record(entries[e].tile, entries[e].length);
  }
  tlm_recorded_ = entries.size();
  // What the entries hold beyond the packets (headers, SOT, SOD, padding) goes to the first layer
  // written, or to layer 0 when no packet was written.
  codestream.count_layer_bytes(std::max(first_layer_written_, 0), all_lengths - packet_bytes_written_);
  ++codestream.tile_parts;
  return length;
}

bool TilePartOutput::next_precinct_complete() {
  if (tile_.iterator == nullptr) return false;
  // Lets the iterator reach one instance past those written, so the peek sees the packet the next
  // tile-part would start with.
  tile_.iterator->allow_instances(tile_parts_written() + 1);
  PacketPosition position;
  if (!tile_.iterator->peek_packet(position)) return false;
  const PrecinctState* precinct = slot_of(position).state();
  return precinct != nullptr && precinct->complete;
}

TilePartOutput& part_output_of(TileState& tile) {
  if (tile.part_output == nullptr) tile.part_output = std::make_shared<TilePartOutput>(tile);
  return *tile.part_output;
}

// --- TileState's writing side --------------------------------------------------------

void TileState::check_tile_parts_can_be_written() const {
  const TileLengthTable& tlm = codestream->tlm_table;
  // Nothing to check without progression changes or TLM.
  if (iterator == nullptr || (!iterator->has_changes() && !tlm.is_used())) return;
  // One walk of the packets, as the tile-parts will take them.
  ProgressionIterator walk(*iterator);
  walk.allow_instances(INT32_MAX);
  const int parts = count_tile_parts(walk, writer_options(*this).division);
  check_changes_cover_packets(walk, number);
  // A tile needing more tile-parts than the reservation is reported at set-up, before any of it is
  // written.
  if (tlm.is_used() && parts > tlm.entries_per_tile()) {
    report_error("tile " + std::to_string(number) + " needs more tile-parts than the " +
                 std::to_string(tlm.entries_per_tile()) + " reserved in TLM");
  }
}

bool TileState::all_packets_written() const {
  // Without a part output, only a tile expecting no packets counts as done.
  return part_output != nullptr ? part_output->is_done() : packets_expected == 0;
}

bool TileState::write_tile_part() {
  if (!is_set_up || iterator == nullptr) return false;
  // false when there is no tile-part to write.
  if (part_output_of(*this).write_tile_part(*codestream->target) == 0) return false;
  // A closed tile is done with; one kept for a new start waits for it.
  if (finished && part_output->is_done() && !codestream->reopen_allowed) unload();
  return true;
}

}  // namespace jp2codec
