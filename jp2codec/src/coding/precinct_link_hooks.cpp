// The precinct link on the packet layer: a block's precinct is loaded into its
// resolution's slot and, when reading, the tile's packets are read in progression
// order (loading the precincts they belong to) until the precinct has all of its
// packets or the tile's data end. A precinct whose blocks were all closed is
// released for good.
#include <climits>
#include <cstdint>

#include "codestream/codestream_state.h"
#include "codestream/marker_segment.h"
#include "codestream/packed_header_reader.h"
#include "codestream/precinct_slot.h"
#include "codestream/source_reader.h"
#include "codestream/tile_state.h"
#include "coding/precinct_link.h"
#include "messages/internal_error.h"
#include "tier1/code_block_record.h"
#include "tier1/stored_block.h"
#include "tier2/packet_reader.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"
#include "tier2/progression_iterator.h"

namespace jp2codec {

namespace {

PrecinctPool& pool_of(const CodestreamState& codestream) {
  if (codestream.precinct_pool == nullptr) JP2CODEC_INTERNAL_ERROR("the codestream has no precinct storage");
  return *codestream.precinct_pool;
}

bool has_all_packets(const PrecinctState& precinct) {
  return precinct.packets.packets < 0 || precinct.packets.packets >= precinct.layers;
}

PrecinctState* load_slot(TileState& tile, TileComponentState& tc, ResolutionState& res, CodecPoint cell) {
  PrecinctSlot& slot = res.precincts[static_cast<std::size_t>(
      static_cast<std::int64_t>(cell.y) * res.precinct_range.size.x + cell.x)];
  return load_precinct(slot, res, cell.y, cell.x, pool_of(*tile.codestream), tile.layers, tc.block_modes,
                       tile.codestream->is_reading());
}

// True when the tile-part being read holds no further packet: with packed headers,
// when its headers are used up; otherwise when its data are.
bool tile_part_used_up(TileState& tile) {
  if (tile.packed_headers != nullptr) {
    std::uint8_t next = 0;
    if (!tile.packed_headers->take_byte(next)) return true;
    tile.packed_headers->put_back(next);
    return false;
  }
  return tile.tile_part_end != INT64_MAX && tile.codestream->source->position() >= tile.tile_part_end;
}

// Reads the tile's next packet into its precinct; false when the tile has no more.
bool read_next_packet(TileState& tile) {
  if (tile.all_tile_parts_read || tile.iterator == nullptr || tile.packet_reader == nullptr) return false;
  CodestreamState& codestream = *tile.codestream;
  if (codestream.tile_being_read != &tile) {
    // Another tile read in between: take up this tile's tile-part where it stopped.
    codestream.source->move_to(tile.read_position);
    codestream.tile_being_read = &tile;
  }
  while (tile_part_used_up(tile)) {
    if (!tile.read_next_tile_part()) {
      tile.finish_reading();
      return false;
    }
  }
  PacketPosition position;
  if (!tile.iterator->peek_packet(position)) {
    tile.finish_reading();
    return false;
  }
  TileComponentState& tc = tile.components[static_cast<std::size_t>(position.component)];
  ResolutionState& res = tc.resolutions[static_cast<std::size_t>(position.resolution)];
  PrecinctState* precinct = load_slot(tile, tc, res, position.precinct);
  // With packed headers a tile-part may end in packets without a codestream byte.
  tile.packet_reader->set_data_ended(tile.tile_part_end != INT64_MAX &&
                                     codestream.source->position() >= tile.tile_part_end);
  const PacketReader::Outcome outcome = tile.packet_reader->read_next(precinct->trees, precinct->packets, false);
  tile.packet_reader->set_data_ended(false);
  if (outcome == PacketReader::Outcome::read) {
    tile.iterator->next_packet(position);
    ++tile.packets_read;
    tile.read_position = codestream.source->position();
    precinct->packets_known = has_all_packets(*precinct);
    return true;
  }
  if (outcome == PacketReader::Outcome::tile_part_ended) {
    // The tile-part ended early: its successor's SOT is the marker at hand.
    codestream.marker->clone_from(tile.packet_reader->last_marker());
    tile.tile_part_end = codestream.source->position();
    if (tile.read_next_tile_part()) return true;
  }
  tile.finish_reading();
  return false;
}

}  // namespace

PrecinctState* open_precinct_for_block(SubbandState& band, CodecPoint precinct) {
  ResolutionState& res = *band.resolution;
  TileComponentState& tc = *res.component;
  TileState& tile = *tc.tile;
  const CodecPoint cell(precinct.y - res.precinct_range.origin.y, precinct.x - res.precinct_range.origin.x);
  if (cell.y < 0 || cell.x < 0 || cell.y >= res.precinct_range.size.y || cell.x >= res.precinct_range.size.x) {
    JP2CODEC_INTERNAL_ERROR("a code-block lies outside its resolution's precincts");
  }
  if (!tile.codestream->is_reading()) return open_precinct_for_writing(band, cell);
  PrecinctState* state = load_slot(tile, tc, res, cell);
  while (!has_all_packets(*state) && read_next_packet(tile)) {
  }
  return state;
}

StoredBlock* stored_block_of(PrecinctState& precinct, SubbandState& band, CodecPoint block) {
  for (int b = 0; b < precinct.band_count; ++b) {
    const PrecinctBand& owner = precinct.bands[b];
    if (owner.subband != &band) continue;
    const CodecPoint local(block.y - owner.first_block.y, block.x - owner.first_block.x);
    if (local.y < 0 || local.x < 0 || local.y >= owner.blocks.y || local.x >= owner.blocks.x) return nullptr;
    return &precinct.trees.bands[b].nodes[static_cast<std::int64_t>(local.y) * owner.blocks.x + local.x];
  }
  return nullptr;
}

int precinct_layers(const PrecinctState& precinct) {
  const TileState& tile = *precinct.resolution->component->tile;
  const int limit = tile.codestream->layer_limit;
  return precinct.layers < limit ? precinct.layers : limit;
}

void close_block_of_precinct(PrecinctState& precinct, SubbandState& band, CodeBlockRecord& record) {
  if (!band.codestream->is_reading()) {
    close_written_block(precinct, band, record);
    return;
  }
  PrecinctPool& pool = pool_of(*band.codestream);
  if (record.stored_block != nullptr) record.stored_block->release_chain(pool.chunks());
  if (--precinct.outstanding_blocks > 0 || !has_all_packets(precinct)) return;
  precinct.complete = true;
  if (precinct.slot != nullptr) release_precinct(*precinct.slot, pool);
}

}  // namespace jp2codec
