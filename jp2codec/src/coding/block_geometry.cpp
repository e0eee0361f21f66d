/*
 * Maps a code-block index of a band to its rectangle on the band's grid and to the precinct cell
 * that holds it, and fills the block record with that rectangle, the part of it inside the band's
 * restricted region, and the band's coding facts.
 */
#include "coding/block_geometry.h"

#include <cstdint>

#include "codestream/tile_geometry.h"
#include "codestream/tile_state.h"
#include "tier1/code_block_record.h"

namespace jp2codec {

namespace {

int floor_shift(int value, int log2) { return value >> log2; }

}  // namespace

CodecRect block_rect(const SubbandState& band, CodecPoint block) {
  // Block b starts at block_anchor + b × block_size, computed in 64 bits; e.g. anchor 0, size 64
  // and index 3 give origin 192, and the clip to the band region trims the edge blocks.
  const CodecRect cell(
      CodecPoint(static_cast<int>(band.block_anchor.y + std::int64_t{block.y} * band.block_size.y),
                 static_cast<int>(band.block_anchor.x + std::int64_t{block.x} * band.block_size.x)),
      band.block_size);
  return intersect(cell, band.region);
}

CodecPoint precinct_of_block(const SubbandState& band, CodecPoint block) {
  return CodecPoint(floor_shift(block.y, band.blocks_per_precinct_log2.y),
                    floor_shift(block.x, band.blocks_per_precinct_log2.x));
}

void describe_block(const SubbandState& band, CodecPoint block, CodeBlockRecord& record) {
  const CodecRect rect = block_rect(band, block);
  const CodecRect wanted = intersect(rect, band.restricted_region);
  record.rows = rect.size.y;
  record.cols = rect.size.x;
  // A block outside the restricted region keeps its full size but has an empty wanted part.
  if (wanted.is_empty()) {
    record.region_offset = CodecPoint(0, 0);
    record.region_size = CodecPoint(0, 0);
  } else {
    record.region_offset =
        CodecPoint(wanted.origin.y - rect.origin.y, wanted.origin.x - rect.origin.x);
    record.region_size = wanted.size;
  }
  record.modes = band.resolution->component->block_modes;
  record.orientation = band.band;
  record.magnitude_bits = band.coded_bits;
  record.missing_msbs = 0;
  record.num_passes = 0;
}

}  // namespace jp2codec
