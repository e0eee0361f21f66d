// The precinct link on the packet layer: a block's precinct is loaded into its
// resolution's slot and, when reading, the tile's packets are read in progression
// order (loading the precincts they belong to) until the precinct has all of its
// packets or the tile's data end. A precinct whose blocks were all closed is
// released for good.
#include <climits>
#include <cstdint>
#include <string>

#include "codestream/codestream_report.h"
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
  return precinct.packets.finished || precinct.packets.packets >= precinct.layers;
}

PrecinctSlot& slot_of(ResolutionState& res, CodecPoint cell) {
  return res.precincts[static_cast<std::size_t>(static_cast<std::int64_t>(cell.y) * res.precinct_range.size.x +
                                                cell.x)];
}

PrecinctState* load_slot(TileState& tile, TileComponentState& tc, ResolutionState& res, CodecPoint cell) {
  return load_precinct(slot_of(res, cell), res, cell.y, cell.x, pool_of(*tile.codestream), tile.layers,
                       tc.block_modes, tile.codestream->is_reading());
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

// A packet that the reading does not need (its precinct lies outside what is read,
// or has all the layers asked for): with reading beyond a byte limit allowed, its
// bytes are counted apart instead of being charged to the limit.
bool packet_is_wanted(const PrecinctState& precinct) {
  return precinct.relevant && precinct.packets.packets < precinct_layers(precinct);
}

// Reads one packet of the precinct from where the source stands.
PacketReader::Outcome read_packet_of(TileState& tile, PrecinctState& precinct) {
  CodestreamState& codestream = *tile.codestream;
  SourceReader& source = *codestream.source;
  const bool apart = codestream.count_beyond_limit && !packet_is_wanted(precinct) && !source.is_counting_apart();
  if (apart) source.start_counting_apart();
  const PacketReader::Outcome outcome = tile.packet_reader->read_next(precinct.trees, precinct.packets, false);
  if (apart) source.stop_counting_apart();
  return outcome;
}

// The packets of a precinct passed over by the progression, read at the address
// that PLT gave it. The source goes back to where the tile's reading stands when
// the tile reads on.
void read_at_address(TileState& tile, PrecinctState& precinct) {
  CodestreamState& codestream = *tile.codestream;
  codestream.source->move_to(precinct.address);
  if (codestream.tile_being_read == &tile) codestream.tile_being_read = nullptr;
  precinct.packets.addressed = true;
  tile.packet_reader->set_data_ended(false);
  while (!has_all_packets(precinct) && read_packet_of(tile, precinct) == PacketReader::Outcome::read) {
  }
  precinct.packets.addressed = false;
  if (!has_all_packets(precinct)) precinct.packets.finished = true;  // what could be read is all there is
}

// A scoped source serves a precinct's packets, all its layers one after another,
// once the precinct is selected by its key (selected through the complement of the
// key, which the precinct keeps so that it can be read again after a release). A
// tile whose header the source could not deliver has no packets.
void read_through_precinct_scope(TileState& tile, PrecinctState& precinct, CodecPoint cell) {
  if (tile.header_unavailable || tile.packet_reader == nullptr || precinct.packets.packets != 0 ||
      precinct.packets.finished) {
    return;
  }
  if (!precinct.addressable) {
    precinct.addressable = true;
    precinct.address = ~precinct.resolution->precinct_key(cell);
  }
  read_at_address(tile, precinct);
}

// With PLT, the packets of a precinct that the progression meets before it has
// read any of them start at the index's next address. A precinct not loaded yet,
// or loaded without a block to open, is not read now: its address is noted and
// its packets are passed over (a loaded one is complete then, and parked or
// released, to be read from its address when needed). True when the precinct
// was passed over.
bool pass_over_by_address(TileState& tile, const PacketPosition& position, PrecinctSlot& slot) {
  if (!tile.plt_index.is_on() || position.layer != 0) return false;
  PrecinctState* state = slot.state();
  if (state != nullptr && (state->packets.packets != 0 || state->packets.finished)) return false;
  const std::int64_t address = tile.plt_index.next_length();
  if (address <= 0 || !slot.note_address(address)) return false;  // unknown, or read now
  PacketPosition next;
  for (int layer = 0; layer < tile.layers && tile.iterator->peek_packet(next); ++layer) {
    if (next.component != position.component || next.resolution != position.resolution ||
        next.precinct.y != position.precinct.y || next.precinct.x != position.precinct.x) {
      JP2CODEC_INTERNAL_ERROR("the packets of a precinct indexed by PLT are not contiguous");
    }
    tile.iterator->next_packet(next);
  }
  tile.packet_reader->skip_packets(tile.layers);
  CodestreamState& codestream = *tile.codestream;
  codestream.source->move_to(tile.plt_index.next_address());
  tile.read_position = codestream.source->position();
  if (state != nullptr && state->outstanding_blocks <= 0) complete_precinct(*state);
  return true;
}

// The data ended inside the tile-part being read: its length claims bytes that are
// not there (up to a read limit, the data may end by design).
void check_data_end(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  SourceReader& source = *codestream.source;
  if (tile.tile_part_end == INT64_MAX || !source.is_exhausted() || tile.tile_part_end > source.limit()) return;
  const std::int64_t missing = tile.tile_part_end - source.position();
  if (missing <= 0) return;
  const std::string text = "The data end inside a tile-part of tile " + std::to_string(tile.number) + ": " +
                           std::to_string(missing) + " of the bytes its length claims are missing.";
  if (!codestream.recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// Reads (or, with PLT, passes over) the tile's next packet in progression order;
// false when the tile has no more. With within_tile_part, a tile-part that is
// used up ends the reading instead of leading to the next one.
bool read_next_packet(TileState& tile, bool within_tile_part = false) {
  if (tile.all_tile_parts_read || tile.iterator == nullptr || tile.packet_reader == nullptr) return false;
  CodestreamState& codestream = *tile.codestream;
  if (codestream.tile_being_read != &tile && codestream.tlm_index != nullptr) {
    // Another tile read in between: take up this tile's tile-part where it stopped.
    // (Reading in codestream order never leaves a tile-part unfinished: there the
    // tile's next tile-part is looked for.)
    codestream.source->move_to(tile.read_position);
    codestream.tile_being_read = &tile;
  }
  while (tile_part_used_up(tile)) {
    if (within_tile_part || !tile.read_next_tile_part()) {
      if (!within_tile_part) tile.finish_reading();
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
  if (pass_over_by_address(tile, position, slot_of(res, position.precinct))) return true;
  PrecinctState* precinct = load_slot(tile, tc, res, position.precinct);
  // With packed headers a tile-part may end in packets without a codestream byte.
  tile.packet_reader->set_data_ended(tile.tile_part_end != INT64_MAX &&
                                     codestream.source->position() >= tile.tile_part_end);
  const PacketReader::Outcome outcome = read_packet_of(tile, *precinct);
  tile.packet_reader->set_data_ended(false);
  if (outcome == PacketReader::Outcome::read) {
    tile.iterator->next_packet(position);
    ++tile.packets_read;
    tile.read_position = codestream.source->position();
    precinct->packets_known = has_all_packets(*precinct);
    // Read only to get past it: done with as soon as it is complete.
    if (precinct->packets_known && precinct->no_block_to_open) complete_precinct(*precinct);
    return true;
  }
  if (outcome == PacketReader::Outcome::tile_part_ended) {
    // The tile-part ended early: its successor's SOT is the marker at hand.
    codestream.marker->clone_from(tile.packet_reader->last_marker());
    tile.tile_part_end = codestream.source->position();
    if (within_tile_part) return false;
    if (tile.read_next_tile_part()) return true;
  } else if (outcome == PacketReader::Outcome::input_ended) {
    check_data_end(tile);
  }
  tile.finish_reading();
  return false;
}

// The precinct of resolution cell `cell`, loaded; a parked one leaves the reuse
// list and counts the blocks of the current restrictions as outstanding.
PrecinctState* load_for_use(TileState& tile, TileComponentState& tc, ResolutionState& res, CodecPoint cell) {
  PrecinctState* state = load_slot(tile, tc, res, cell);
  if (state->parked) {
    pool_of(*tile.codestream).unpark(state);
    state->refresh(tile.layers);
  }
  return state;
}

// Reading: the loaded precinct of resolution cell `cell` gets its packets: through
// the scope of a scoped source, from its address when one is known and none is read
// yet, else by reading the tile's packets in progression order until the precinct
// has them all or the tile has no more. A precinct without a block to open may be
// done with (parked or released) by the time this returns.
void read_precinct(TileState& tile, PrecinctState& state, CodecPoint cell) {
  if (tile.codestream->scoped_input) {
    read_through_precinct_scope(tile, state, cell);
    return;
  }
  if (state.addressable && state.address > 0 && state.packets.packets == 0 && !state.packets.finished &&
      tile.packet_reader != nullptr) {
    read_at_address(tile, state);
  }
  while (!has_all_packets(state) && read_next_packet(tile)) {
  }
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
  PrecinctState* state = load_for_use(tile, tc, res, cell);
  if (state->outstanding_blocks <= 0) report_codestream_error(kNoOutstandingBlock);
  read_precinct(tile, *state, cell);
  return state;
}

void settle_complete_precinct(PrecinctState& precinct, const CodestreamState& codestream, PrecinctPool& pool) {
  if (precinct.parked || precinct.slot == nullptr) return;
  // Kept data that could not be found again stay in memory.
  if (!precinct.addressable && codestream.persistent) return;
  const bool by_key = precinct.address < 0;
  if (precinct.addressable && !by_key && (precinct.packets.packets == 0 || has_all_packets(precinct))) {
    pool.park(&precinct);
  } else {
    release_precinct(*precinct.slot, pool);
  }
}

void complete_precinct(PrecinctState& precinct) {
  precinct.complete = true;
  settle_complete_precinct(precinct, *precinct.resolution->codestream, pool_of(*precinct.resolution->codestream));
}

void TileState::complete_precincts() {
  for (TileComponentState& tc : components) {
    for (ResolutionState& res : tc.resolutions) {
      for (PrecinctSlot& slot : res.precincts) {
        PrecinctState* state = slot.state();
        // A precinct with blocks still to open waits for them.
        if (state != nullptr && !state->complete && state->outstanding_blocks <= 0) complete_precinct(*state);
      }
    }
  }
}

void TileState::refresh_precincts() {
  for (TileComponentState& tc : components) {
    for (ResolutionState& res : tc.resolutions) {
      for (PrecinctSlot& slot : res.precincts) {
        if (PrecinctState* state = slot.state()) state->refresh(layers);
      }
    }
  }
}

int precinct_packets_read(ResolutionState& res, CodecPoint cell, bool load) {
  TileComponentState& tc = *res.component;
  TileState& tile = *tc.tile;
  const PrecinctSlot& slot = slot_of(res, cell);
  if (slot.value == PrecinctSlot::kGone) return tile.layers;  // read in full and released
  const PrecinctState* state = slot.state();
  if (load) {
    PrecinctState* loaded = load_for_use(tile, tc, res, cell);
    read_precinct(tile, *loaded, cell);
    // Released on the way: it was done with once it had all its packets.
    return slot.state() == loaded ? loaded->packets.packets : tile.layers;
  }
  return state != nullptr ? state->packets.packets : 0;
}

void TileState::read_rest_of_tile_part() {
  while (!all_tile_parts_read && read_next_packet(*this, true)) {
  }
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
  CodestreamState& codestream = *band.codestream;
  if (!codestream.is_reading()) {
    close_written_block(precinct, band, record);
    return;
  }
  PrecinctPool& pool = pool_of(codestream);
  if (record.stored_block != nullptr && !codestream.persistent) {
    // Read once: the block's data are done with, and the block cannot be opened again.
    record.stored_block->release_chain(pool.chunks());
    record.stored_block->stored_passes = kDiscardedBlock;
  }
  if (--precinct.outstanding_blocks > 0 || !has_all_packets(precinct)) return;
  complete_precinct(precinct);
}

}  // namespace jp2codec
