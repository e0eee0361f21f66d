// Where the tile and codestream records meet the packet layer: the progression
// iterator of a tile and the precinct pool of a codestream. Tile-part reading
// through the tile record is not connected yet: a tile's first header counts as
// read and no further tile-part is looked for (SequentialPacketReader reads whole
// codestreams on its own).
#include "codestream/codestream_state.h"
#include "codestream/precinct_slot.h"
#include "codestream/tile_state.h"
#include "tier1/chunk_pool.h"
#include "tier2/precinct_pool.h"
#include "tier2/progression_iterator.h"
#include "tier2/progression_layout.h"

namespace jp2codec {

bool TileState::read_first_tile_part_header() { return true; }

bool TileState::read_next_tile_part() { return false; }

void TileState::finish_reading() { all_tile_parts_read = true; }

void TileState::start_progression() {
  drop_progression();
  iterator = new ProgressionIterator(progression_layout_of(*codestream, *this));
}

void TileState::drop_progression() {
  delete iterator;
  iterator = nullptr;
}

void TileState::release_precincts() {
  for (TileComponentState& tc : components) {
    for (ResolutionState& res : tc.resolutions) {
      for (PrecinctSlot& slot : res.precincts) {
        if (slot.holds_state() && codestream->precinct_pool != nullptr) {
          release_precinct(slot, *codestream->precinct_pool);
        }
        slot.value = PrecinctSlot::kEmpty;
      }
    }
  }
}

void TileState::close_precincts() {}

void CodestreamState::create_precinct_storage() {
  destroy_precinct_storage();
  if (pool != nullptr) precinct_pool = new PrecinctPool(*pool);
}

void CodestreamState::destroy_precinct_storage() {
  delete precinct_pool;
  precinct_pool = nullptr;
}

}  // namespace jp2codec
