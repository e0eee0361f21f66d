// The progression iterator's view of a tile: its rectangle, layers, order and
// progression changes from the tile's parameters, and per component the precinct
// partition of every resolution.
#ifndef JP2CODEC_TIER2_PROGRESSION_LAYOUT_H
#define JP2CODEC_TIER2_PROGRESSION_LAYOUT_H

#include <vector>

#include "tier2/progression_iterator.h"

namespace jp2codec {

class CodestreamState;
class TileState;

ProgressionLayout progression_layout_of(CodestreamState& state, TileState& tile);
// The progression records that apply to the tile so far, instance after instance.
std::vector<ProgressionLayout::Change> progression_changes_of(CodestreamState& state, int tile);

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_PROGRESSION_LAYOUT_H
