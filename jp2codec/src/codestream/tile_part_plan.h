// The tile-parts a tile will be written in, known before the tile is set up: TLM
// reserves its entries per tile in the main header, which is written out as soon as
// the first tile is ready, while other tiles may still wait to be acquired.
#ifndef JP2CODEC_CODESTREAM_TILE_PART_PLAN_H
#define JP2CODEC_CODESTREAM_TILE_PART_PLAN_H

#include <string>

namespace jp2codec {

class CodestreamState;

// The most tile-parts any tile of the table needs (0 without tiles): a set-up tile
// by its own layout (0 once one is written), any other by its coding values as they
// stand now (its division, progression changes, levels, precincts and layers).
int most_tile_parts_needed(CodestreamState& codestream);

// With TLM reserved for a whole codestream: the first tile not set up yet whose
// values as they stand need more tile-parts than reserved, told as "tile N would
// need M tile-parts, more than the K per tile that TLM reserves"; empty when every
// such tile fits (or TLM is not written).
std::string tile_beyond_reservation(CodestreamState& codestream);

// With TLM reserved for a fragment: the first tile of the whole image (the fragment's
// own by their layout once set up, every other by its values as they stand) that
// needs more tile-parts than reserved, told as tile_beyond_reservation tells it;
// empty when every tile fits.
std::string image_tile_beyond_reservation(CodestreamState& codestream);

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_TILE_PART_PLAN_H
