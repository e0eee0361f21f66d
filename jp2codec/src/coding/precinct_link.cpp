// The precinct link on the packet layer: a block's precinct is loaded into its
// resolution's slot (when reading, after its tile has read the packets it needs),
// blocks are found in it and closed, and a precinct whose blocks were all closed
// is complete: parked, kept or released.
#include "coding/precinct_link.h"

#include <cstdint>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/precinct_slot.h"
#include "codestream/tile_state.h"
#include "messages/internal_error.h"
#include "tier1/code_block_record.h"
#include "tier1/stored_block.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"

namespace jp2codec {

namespace {

PrecinctPool& pool_of(const CodestreamState& codestream) {
  if (codestream.precinct_pool == nullptr) JP2CODEC_INTERNAL_ERROR("the codestream has no precinct storage");
  return *codestream.precinct_pool;
}

// The precinct of resolution cell `cell`, loaded; a parked one leaves the reuse
// list and counts the blocks of the current restrictions as outstanding.
PrecinctState* load_for_use(TileState& tile, ResolutionState& res, CodecPoint cell) {
  PrecinctState* state = load_precinct_of(res, cell);
  if (state->parked) {
    pool_of(*tile.codestream).unpark(state);
    state->refresh(tile.layers);
  }
  return state;
}

}  // namespace

PrecinctSlot& precinct_slot(ResolutionState& res, CodecPoint cell) {
  return res.precincts[static_cast<std::size_t>(static_cast<std::int64_t>(cell.y) * res.precinct_range.size.x +
                                                cell.x)];
}

PrecinctState* load_precinct_of(ResolutionState& res, CodecPoint cell) {
  const TileComponentState& tc = *res.component;
  const TileState& tile = *tc.tile;
  return load_precinct(precinct_slot(res, cell), res, cell.y, cell.x, pool_of(*tile.codestream), tile.layers,
                       tc.block_modes, tile.codestream->is_reading());
}

PrecinctState* load_precinct_for_block(SubbandState& band, CodecPoint precinct) {
  ResolutionState& res = *band.resolution;
  TileComponentState& tc = *res.component;
  TileState& tile = *tc.tile;
  const CodecPoint cell(precinct.y - res.precinct_range.origin.y, precinct.x - res.precinct_range.origin.x);
  if (cell.y < 0 || cell.x < 0 || cell.y >= res.precinct_range.size.y || cell.x >= res.precinct_range.size.x) {
    JP2CODEC_INTERNAL_ERROR("a code-block lies outside its resolution's precincts");
  }
  if (!tile.codestream->is_reading()) return open_precinct_for_writing(band, cell);
  // Read once, a precinct is released for good only after its blocks were all returned.
  if (!tile.codestream->persistent && precinct_slot(res, cell).value == PrecinctSlot::kGone) {
    report_codestream_error(kBlockReturnedAlready);
  }
  return load_for_use(tile, res, cell);
}

void read_packets_for_block(PrecinctState& precinct, StoredBlock& block) {
  // The precinct now has a block to open: it is read, never passed over or settled
  // under the open block.
  precinct.no_block_to_open = false;
  const bool counted_now = !block.outstanding;
  if (counted_now) {
    block.outstanding = 1;
    ++precinct.outstanding_blocks;
  }
  try {
    precinct.resolution->component->tile->read_precinct_packets(precinct, precinct.position);
  } catch (...) {
    // Not opened after all: the block is counted as it was.
    if (counted_now) {
      block.outstanding = 0;
      --precinct.outstanding_blocks;
    }
    throw;
  }
}

void settle_complete_precinct(PrecinctState& precinct, const CodestreamState& codestream, PrecinctPool& pool) {
  if (precinct.parked || precinct.slot == nullptr) return;
  // Kept data that could not be found again stay in memory.
  if (!precinct.addressable && codestream.persistent) return;
  const bool by_key = precinct.address < 0;
  if (precinct.addressable && !by_key && (precinct.packets.packets == 0 || precinct.has_all_packets())) {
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
  const PrecinctSlot& slot = precinct_slot(res, cell);
  if (slot.value == PrecinctSlot::kGone) return tile.layers;  // read in full and released
  const PrecinctState* state = slot.state();
  if (load) {
    PrecinctState* loaded = load_for_use(tile, res, cell);
    // Asked for, the precinct is read even without a block to open (outside the
    // region read): otherwise its PLT address would let its packets be passed over,
    // and the tile's rest with them, without one of them read for it.
    const bool no_block_to_open = loaded->no_block_to_open;
    loaded->no_block_to_open = false;
    tile.read_precinct_packets(*loaded, cell);
    // Released on the way: it was done with once it had all its packets.
    if (slot.state() != loaded) return tile.layers;
    loaded->no_block_to_open = no_block_to_open;
    const int packets = loaded->packets.packets;
    // Done with once it has all its packets, as one read on the way would be.
    if (no_block_to_open && loaded->has_all_packets() && !loaded->complete) complete_precinct(*loaded);
    return packets;
  }
  return state != nullptr ? state->packets.packets : 0;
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
  StoredBlock& block = *record.stored_block;
  if (!codestream.persistent) {
    // Read once: the block's data are done with, and the block cannot be opened again.
    block.release_chain(pool.chunks());
    block.stored_passes = kDiscardedBlock;
  }
  if (!block.outstanding) JP2CODEC_INTERNAL_ERROR("a code-block came back that its precinct did not count");
  block.outstanding = 0;
  if (precinct.outstanding_blocks <= 0) JP2CODEC_INTERNAL_ERROR("a precinct took back more blocks than it counted");
  if (--precinct.outstanding_blocks > 0 || !precinct.has_all_packets()) return;
  complete_precinct(precinct);
}

}  // namespace jp2codec
