/*
 * Builds the progression iterator's view of one tile from the codestream state: rectangle, anchor,
 * layer count, the COD order (LRCP when the object is absent or its read fails), the POC records,
 * and per component its sampling and each resolution's precinct range and log2 precinct sizes. POC
 * records are gathered group by group and tagged with the group's position in the chain.
 */
#include "tier2/progression_layout.h"

#include <vector>

#include "codestream/codestream_state.h"
#include "codestream/tile_state.h"
#include "jp2codec/params.h"

namespace jp2codec {

namespace {

// Floors the logarithm: 64 gives 6, 48 gives 5, and any value of 1 or less gives 0.
int log2_of(int value) {
  int result = 0;
  while (value > 1) {
    value >>= 1;
    ++result;
  }
  return result;
}

// The progression records that apply to the tile, instance after instance.
std::vector<ProgressionLayout::Change> progression_changes(CodestreamState& state, int tile) {
  std::vector<ProgressionLayout::Change> changes;
  int instance = 0;
  // The instance counter advances with each group in the chain, so the first group's records carry
  // instance 0.
  for (ParameterGroup* poc = state.tile_object("POC", tile); poc != nullptr;
       poc = poc->next_instance(), ++instance) {
    for (int record = 0;; ++record) {
      ProgressionLayout::Change change;
      change.instance = instance;
      int* fields[] = {&change.first_resolution, &change.first_component, &change.layer_end,
                       &change.resolution_end,   &change.component_end,   &change.order};
      bool complete = true;
      // The six fields fill the Change in this array's order; the first record lacking any field
      // ends this group's records.
      for (int f = 0; f < 6 && complete; ++f) {
        complete = poc->read_int("progression_changes", record, f, *fields[f], true, false);
      }
      if (!complete) break;
      changes.push_back(change);
    }
  }
  return changes;
}

}  // namespace

std::vector<ProgressionLayout::Change> progression_changes_of(CodestreamState& state, int tile) {
  return progression_changes(state, tile);
}

ProgressionLayout progression_layout_of(CodestreamState& state, TileState& tile) {
  ProgressionLayout layout;
  layout.tile = tile.rect;
  layout.anchor = tile.anchor;
  layout.layers = tile.layers;
  ParameterGroup* cod = state.tile_object("COD", tile.number);
  if (cod == nullptr || !cod->read_int("progression", 0, 0, layout.order)) layout.order = kLRCP;
  layout.changes = progression_changes(state, tile.number);
  for (const TileComponentState& tc : tile.components) {
    ProgressionLayout::Component component;
    component.sampling = tc.sampling;
    for (const ResolutionState& res : tc.resolutions) {
      ProgressionLayout::Resolution resolution;
      resolution.precinct_log2 = CodecPoint(log2_of(res.precinct_size.y), log2_of(res.precinct_size.x));
      resolution.precinct_range = res.precinct_range;
      component.resolutions.push_back(resolution);
    }
    layout.components.push_back(component);
  }
  return layout;
}

}  // namespace jp2codec
