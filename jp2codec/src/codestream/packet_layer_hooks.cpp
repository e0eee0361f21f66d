// Where the tile and codestream records meet the packet layer: tile-part headers,
// the progression iterator and precinct storage. These minimal bodies keep the
// records usable on their own (no tile-part is read, no precinct is held); the
// packet layer replaces them with the real operations.
#include "codestream/codestream_state.h"
#include "codestream/tile_state.h"

namespace jp2codec {

bool TileState::read_first_tile_part_header() { return true; }

bool TileState::read_next_tile_part() { return false; }

void TileState::finish_reading() { all_tile_parts_read = true; }

void TileState::start_progression() {}

void TileState::drop_progression() { iterator = nullptr; }

void TileState::release_precincts() {
  for (TileComponentState& tc : components) {
    for (ResolutionState& res : tc.resolutions) {
      for (PrecinctSlot& slot : res.precincts) slot.value = PrecinctSlot::kEmpty;
    }
  }
}

void TileState::close_precincts() {}

void CodestreamState::create_precinct_storage() {}

void CodestreamState::destroy_precinct_storage() { precinct_pool = nullptr; }

}  // namespace jp2codec
