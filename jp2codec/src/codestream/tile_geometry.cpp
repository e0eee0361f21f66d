#include "codestream/tile_geometry.h"

#include <algorithm>
#include <string>

#include "codestream/codestream_report.h"

namespace jp2codec {

namespace {

int clamp_to_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// One direction of a partition: first cell and count of cells meeting [start, end).
void partition_direction(std::int64_t anchor, std::int64_t size, std::int64_t start,
                         std::int64_t end, int& first, int& count) {
  if (end <= start) {
    first = clamp_to_int(floor_div(start - anchor, size));
    count = 0;
    return;
  }
  const std::int64_t first_cell = floor_div(start - anchor, size);
  first = clamp_to_int(first_cell);
  count = clamp_to_int(ceil_div(end - anchor, size) - first_cell);
}

}  // namespace

std::int64_t ceil_div(std::int64_t numerator, std::int64_t divisor) {
  return -floor_div(-numerator, divisor);
}

std::int64_t floor_div(std::int64_t numerator, std::int64_t divisor) {
  const std::int64_t quotient = numerator / divisor;
  return (numerator % divisor != 0 && ((numerator < 0) != (divisor < 0))) ? quotient - 1
                                                                           : quotient;
}

CodecRect ceil_div_rect(const CodecRect& rect, CodecPoint factor) {
  const std::int64_t y0 = ceil_div(rect.origin.y, factor.y);
  const std::int64_t x0 = ceil_div(rect.origin.x, factor.x);
  const std::int64_t y1 = ceil_div(static_cast<std::int64_t>(rect.origin.y) + rect.size.y, factor.y);
  const std::int64_t x1 = ceil_div(static_cast<std::int64_t>(rect.origin.x) + rect.size.x, factor.x);
  return CodecRect(CodecPoint(clamp_to_int(y0), clamp_to_int(x0)),
                   CodecPoint(clamp_to_int(std::max<std::int64_t>(0, y1 - y0)),
                              clamp_to_int(std::max<std::int64_t>(0, x1 - x0))));
}

CodecRect intersect(const CodecRect& a, const CodecRect& b) {
  const std::int64_t y0 = std::max(a.origin.y, b.origin.y);
  const std::int64_t x0 = std::max(a.origin.x, b.origin.x);
  const std::int64_t y1 = std::min(static_cast<std::int64_t>(a.origin.y) + a.size.y,
                                   static_cast<std::int64_t>(b.origin.y) + b.size.y);
  const std::int64_t x1 = std::min(static_cast<std::int64_t>(a.origin.x) + a.size.x,
                                   static_cast<std::int64_t>(b.origin.x) + b.size.x);
  return CodecRect(CodecPoint(static_cast<int>(y0), static_cast<int>(x0)),
                   CodecPoint(clamp_to_int(std::max<std::int64_t>(0, y1 - y0)),
                              clamp_to_int(std::max<std::int64_t>(0, x1 - x0))));
}

CodecRect grown_region(const CodecRect& rect, int margin, const CodecRect& bounds) {
  if (rect.is_empty() || margin <= 0) return rect;
  const std::int64_t y0 = std::int64_t{rect.origin.y} - margin;
  const std::int64_t x0 = std::int64_t{rect.origin.x} - margin;
  const std::int64_t y1 = std::int64_t{rect.origin.y} + rect.size.y + margin;
  const std::int64_t x1 = std::int64_t{rect.origin.x} + rect.size.x + margin;
  const CodecRect widened(CodecPoint(clamp_to_int(y0), clamp_to_int(x0)),
                          CodecPoint(clamp_to_int(y1 - y0), clamp_to_int(x1 - x0)));
  return intersect(widened, bounds);
}

bool rects_meet(const CodecRect& a, const CodecRect& b) {
  return !a.is_empty() && !b.is_empty() && !intersect(a, b).is_empty();
}

bool rect_holds(const CodecRect& rect, CodecPoint point) {
  // In 64 bits: a far point minus the origin leaves the range of an int.
  return point.y >= rect.origin.y && std::int64_t{point.y} - rect.origin.y < rect.size.y &&
         point.x >= rect.origin.x && std::int64_t{point.x} - rect.origin.x < rect.size.x;
}

CodecRect band_region(const CodecRect& rect, bool vertical_high_pass, bool horizontal_high_pass) {
  const int v = vertical_high_pass ? 1 : 0;
  const int h = horizontal_high_pass ? 1 : 0;
  const std::int64_t y0 = ceil_div(static_cast<std::int64_t>(rect.origin.y) - v, 2);
  const std::int64_t x0 = ceil_div(static_cast<std::int64_t>(rect.origin.x) - h, 2);
  const std::int64_t y1 = ceil_div(static_cast<std::int64_t>(rect.origin.y) + rect.size.y - v, 2);
  const std::int64_t x1 = ceil_div(static_cast<std::int64_t>(rect.origin.x) + rect.size.x - h, 2);
  return CodecRect(CodecPoint(static_cast<int>(y0), static_cast<int>(x0)),
                   CodecPoint(static_cast<int>(std::max<std::int64_t>(0, y1 - y0)),
                              static_cast<int>(std::max<std::int64_t>(0, x1 - x0))));
}

CodecRect partition_indices(CodecPoint anchor, CodecPoint cell_size, const CodecRect& rect) {
  CodecRect range;
  partition_direction(anchor.y, cell_size.y, rect.origin.y,
                      static_cast<std::int64_t>(rect.origin.y) + rect.size.y, range.origin.y,
                      range.size.y);
  partition_direction(anchor.x, cell_size.x, rect.origin.x,
                      static_cast<std::int64_t>(rect.origin.x) + rect.size.x, range.origin.x,
                      range.size.x);
  return range;
}

void check_partition(CodecPoint anchor, CodecPoint size) {
  if (anchor.y < 0 || anchor.y > 1 || anchor.x < 0 || anchor.x > 1) {
    report_codestream_error("The partition anchor (" + std::to_string(anchor.y) + ", " +
                            std::to_string(anchor.x) + ") is not made of 0s and 1s.");
  }
  if (!is_power_of_two(size.y) || !is_power_of_two(size.x)) {
    report_codestream_error("The partition cell size " + std::to_string(size.y) + " x " +
                            std::to_string(size.x) + " is not made of powers of two.");
  }
}

int scaled_by_levels(int factor, int levels) {
  if (levels >= 31) return INT32_MAX;
  return clamp_to_int(std::int64_t{factor} << std::max(0, levels));
}

bool is_power_of_two(std::int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

int log2_ceil(std::int64_t value) {
  int exponent = 0;
  while ((std::int64_t{1} << exponent) < value && exponent < 62) ++exponent;
  return exponent;
}

}  // namespace jp2codec
