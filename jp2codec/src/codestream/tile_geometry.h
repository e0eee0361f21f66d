// Rectangle arithmetic of tiles, resolutions, subbands, precincts and code-blocks on
// the reference grid. Coordinates are computed in 64 bits and stored in CodecRects.
#ifndef JP2CODEC_CODESTREAM_TILE_GEOMETRY_H
#define JP2CODEC_CODESTREAM_TILE_GEOMETRY_H

#include <cstdint>

#include "jp2codec/geometry.h"

namespace jp2codec {

std::int64_t ceil_div(std::int64_t numerator, std::int64_t divisor);
std::int64_t floor_div(std::int64_t numerator, std::int64_t divisor);

// [y0, y1) x [x0, x1) divided by the factors with ceiling at both edges.
CodecRect ceil_div_rect(const CodecRect& rect, CodecPoint factor);
// The common part; an empty result has size zero (never negative).
CodecRect intersect(const CodecRect& a, const CodecRect& b);
// rect widened by margin on every side and clipped to bounds; an empty rect stays empty.
CodecRect grown_region(const CodecRect& rect, int margin, const CodecRect& bounds);
bool rects_meet(const CodecRect& a, const CodecRect& b);
bool rect_holds(const CodecRect& rect, CodecPoint point);

// The child band of a rectangle: per direction ceil((o - v) / 2) .. ceil((o + n - v) / 2)
// with v the high-pass flag of that direction (no flags: the next lower resolution).
CodecRect band_region(const CodecRect& rect, bool vertical_high_pass, bool horizontal_high_pass);
// The cells of a partition (anchor, cell size) that meet rect: first index and count
// per direction; the count is 0 where rect is empty.
CodecRect partition_indices(CodecPoint anchor, CodecPoint cell_size, const CodecRect& rect);
// Errors: an anchor coordinate other than 0 or 1, a size that is not a power of two.
void check_partition(CodecPoint anchor, CodecPoint size);

bool is_power_of_two(std::int64_t value);
// factor x 2^levels, held at the largest int: canvas coordinates lie below 2^31, so
// that factor divides them as any larger one would (and multiplies the first sample
// of a grid past the canvas alike).
int scaled_by_levels(int factor, int levels);
// The base-2 logarithm of value rounded up (0 for value <= 1).
int log2_ceil(std::int64_t value);

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_TILE_GEOMETRY_H
