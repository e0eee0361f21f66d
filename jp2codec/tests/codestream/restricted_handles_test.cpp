// What the tile handles report of a codestream read under input restrictions (first
// component and count, discarded levels, a layer limit, a region), against the
// reference grid equations computed here: the tiles that meet the region, each visible
// component's sampling and resolution count, and the region of its top resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "support/io_memory_streams.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// Ceiling of a / b for b > 0; for negative a, truncating -a / b toward zero and negating gives the
// ceiling, so cdiv(66, 3) = 22 and cdiv(-5, 2) = -2.
std::int64_t cdiv(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// Half-open rectangle [y0, y1) x [x0, x1), held in 64 bits so that origin + size cannot overflow
// int.
struct Box {
  std::int64_t y0, x0, y1, x1;
  // A meet of disjoint boxes leaves an end before its start, and that also counts as empty.
  bool empty() const { return y1 <= y0 || x1 <= x0; }
};

Box box_of(const CodecRect& r) {
  return Box{r.origin.y, r.origin.x, std::int64_t{r.origin.y} + r.size.y, std::int64_t{r.origin.x} + r.size.x};
}
// Negative extents are clamped to 0, so an empty meet becomes a zero-size rectangle at the box's
// start.
CodecRect rect_of(const Box& b) {
  return CodecRect(CodecPoint(static_cast<int>(b.y0), static_cast<int>(b.x0)),
                   CodecPoint(static_cast<int>(std::max<std::int64_t>(0, b.y1 - b.y0)),
                              static_cast<int>(std::max<std::int64_t>(0, b.x1 - b.x0))));
}
Box meet(const Box& a, const Box& b) {
  return Box{std::max(a.y0, b.y0), std::max(a.x0, b.x0), std::min(a.y1, b.y1), std::min(a.x1, b.x1)};
}
// Maps a box onto a grid sub-sampled by (fy, fx) by ceiling-dividing both ends, as the grid
// equations do; for example, rows [5, 66) by 3 give [2, 22).
Box scaled(const Box& b, std::int64_t fy, std::int64_t fx) {
  return Box{cdiv(b.y0, fy), cdiv(b.x0, fx), cdiv(b.y1, fy), cdiv(b.x1, fx)};
}

// Holds the arguments handed to restrict_input; the expectations below read a zero component count
// or layer limit as "no limit".
struct Restriction {
  int first_component, component_count, discard_levels, layer_limit;
  CodecRect region;
};

TEST(RestrictedHandles, EveryHandleOfARestrictedReadFollowsTheGridEquations) {
  testing::ScopedTestSinks sinks;
  // Canvas: image at (5, 3) of 61 x 70, tiles of 16 x 24 from (1, 2).
  const std::vector<CodecPoint> factors = {{1, 1}, {2, 3}, {3, 1}, {1, 2}};
  // These are the resolution levels per component, matching "levels=3" and the C1, C2 and C3
  // overrides in the texts.
  const std::vector<int> levels = {3, 2, 0, 4};
  Image image;
  for (std::size_t c = 0; c < factors.size(); ++c) {
    // A component spans ceil(end / s) - ceil(origin / s) samples; for component 1 that is cdiv(66,
    // 2) - cdiv(5, 2) = 30 rows and cdiv(73, 3) - cdiv(3, 3) = 24 columns.
    const int h = static_cast<int>(cdiv(5 + 61, factors[c].y) - cdiv(5, factors[c].y));
    const int w = static_cast<int>(cdiv(3 + 70, factors[c].x) - cdiv(3, factors[c].x));
    image.push_back(testing::make_image(w, h, 8, false, 1, 11 + static_cast<std::uint32_t>(c))[0]);
  }
  const std::vector<std::string> texts = {"reversible=yes", "colour_transform=no",
                                          "subsampling={1,1},{2,3},{3,1},{1,2}", "image_origin={5,3}",
                                          "tile_size={16,24}", "tile_origin={1,2}", "levels=3", "levels:C1=2",
                                          "levels:C2=0", "levels:C3=4", "layers:T2=1", "layers:T5=2",
                                          "use_precincts=yes", "precinct_size={8,8},{4,4}"};
  const Bytes bytes = testing::encode_image(image, texts, 3);
  const Box canvas{5, 3, 66, 73};
  // The first entry restricts nothing. The others reach past the canvas, ask for more components
  // than remain (3 + 5 > 4), discard more levels than every component has (5), or limit layers
  // below what some tiles carry.
  const std::vector<Restriction> restrictions = {
      {0, 0, 0, 0, CodecRect(CodecPoint(5, 3), CodecPoint(61, 70))},
      {1, 2, 1, 1, CodecRect(CodecPoint(20, 30), CodecPoint(17, 1))},
      {1, 0, 2, 2, CodecRect(CodecPoint(0, 0), CodecPoint(18, 27))},
      {3, 5, 5, 9, CodecRect(CodecPoint(65, 72), CodecPoint(1, 1))},
      {2, 1, 1, 0, CodecRect(CodecPoint(33, 26), CodecPoint(40, 100))},
  };
  for (std::size_t i = 0; i < restrictions.size(); ++i) {
    const Restriction& k = restrictions[i];
    SCOPED_TRACE("restriction " + std::to_string(i));
    // Each restriction is read twice, with and without keep_decoded_data, and both passes must
    // report the same geometry.
    for (const bool persistent : {false, true}) {
      SCOPED_TRACE(persistent ? "kept" : "one pass");
      testing::MemorySource source(bytes, 512, CodestreamSource::seekable);
      Codestream cs;
      cs.start_decoding(source);
      if (persistent) cs.keep_decoded_data();
      cs.restrict_input(k.first_component, k.component_count, k.discard_levels, k.layer_limit, &k.region);
      // The region clipped to the canvas; the third restriction's (0, 0)-(18, 27) becomes (5,
      // 3)-(18, 27).
      const Box wanted = meet(canvas, box_of(k.region));
      // The tiles that meet the region.
      const std::int64_t ty0 = (wanted.y0 - 1) / 16, tx0 = (wanted.x0 - 2) / 24;
      const std::int64_t ty1 = cdiv(wanted.y1 - 1, 16), tx1 = cdiv(wanted.x1 - 2, 24);
      const CodecRect range = cs.tile_range();
      EXPECT_EQ(range, rect_of(Box{ty0, tx0, ty1, tx1}));
      // A count of 0 takes every component from the first one on; otherwise the count is clipped
      // to those left, so {3, 5} shows min(5, 1) = 1.
      const int visible = k.component_count <= 0
                              ? 4 - k.first_component
                              : std::min(k.component_count, 4 - k.first_component);
      for (int t = 0; t < range.size.y * range.size.x; ++t) {
        const int row = range.origin.y + t / range.size.x;
        const int column = range.origin.x + t % range.size.x;
        // The canvas holds cdiv(73 - 2, 24) = 3 tiles across.
        const int number = row * 3 + column;
        SCOPED_TRACE("tile " + std::to_string(number));
        Tile tile = cs.acquire_tile(CodecPoint(row, column));
        ASSERT_EQ(tile.number(), number);
        // Tiles 2 and 5 carry the layer counts set by layers:T2 and layers:T5, and all other tiles
        // carry 3.
        const int tile_layers = number == 2 ? 1 : number == 5 ? 2 : 3;
        EXPECT_EQ(tile.layer_count(), k.layer_limit <= 0 ? tile_layers : std::min(tile_layers, k.layer_limit));
        ASSERT_EQ(tile.component_count(), visible);
        EXPECT_FALSE(tile.uses_colour_transform());
        const Box cell = meet(Box{1 + row * 16, 2 + column * 24, 1 + (row + 1) * 16, 2 + (column + 1) * 24}, canvas);
        const Box seen_part = meet(cell, wanted);
        for (int c = 0; c < visible; ++c) {
          const int ci = k.first_component + c;
          SCOPED_TRACE("component " + std::to_string(ci));
          TileComponent component = tile.component(c);
          // Levels left after discarding; component 3 with 5 discarded gives -1, so no resolution
          // remains, while component 1 with 2 discarded keeps only resolution 0.
          const int available = levels[ci] - k.discard_levels;
          ASSERT_EQ(component.resolution_count(), available < 0 ? 0 : available + 1);
          // Each discarded level doubles the reported sampling; with one level discarded,
          // component 1 reports (4, 6).
          const std::int64_t f = std::int64_t{1} << k.discard_levels;
          EXPECT_EQ(component.sampling(), CodecPoint(static_cast<int>(factors[ci].y * f),
                                                     static_cast<int>(factors[ci].x * f)));
          if (available < 0) continue;
          // The top resolution read: the visible part on the component's grid, halved
          // once per discarded level.
          const Box expected = scaled(scaled(seen_part, factors[ci].y, factors[ci].x), f, f);
          Resolution top = component.resolution();
          EXPECT_EQ(top.level_index(), available);
          EXPECT_EQ(top.region(), rect_of(expected));
          // region_of is indexed by the visible position c, not by ci, and covers the whole wanted
          // region rather than only this tile.
          EXPECT_EQ(cs.region_of(c), rect_of(scaled(scaled(wanted, factors[ci].y, factors[ci].x), f, f)));
          // Every resolution's region lies in its full region and holds the one above halved.
          for (Resolution res = top; res.exists(); res = res.next_lower()) {
            const int r = res.level_index();
            // g is measured from the component's coded levels, not from the levels left, so at r =
            // 0 with 4 levels g = 16.
            const std::int64_t g = std::int64_t{1} << (levels[ci] - r);
            const Box full = scaled(scaled(cell, factors[ci].y, factors[ci].x), g, g);
            const Box reported = box_of(res.region());
            const Box needed = scaled(scaled(seen_part, factors[ci].y, factors[ci].x), g, g);
            // The reported region may exceed the samples the region needs, but it must hold all of
            // them.
            if (!needed.empty()) {
              EXPECT_LE(reported.y0, needed.y0);
              EXPECT_LE(reported.x0, needed.x0);
              EXPECT_GE(reported.y1, needed.y1);
              EXPECT_GE(reported.x1, needed.x1);
            }
            // A non-empty reported region must still lie inside the full resolution of the tile.
            if (!reported.empty()) {
              EXPECT_GE(reported.y0, full.y0);
              EXPECT_GE(reported.x0, full.x0);
              EXPECT_LE(reported.y1, full.y1);
              EXPECT_LE(reported.x1, full.x1);
            }
          }
        }
        // Each tile is finished before the next one is acquired.
        tile.finish();
      }
      // Each pass builds its own source and codestream, so each pass disposes of its codestream.
      cs.dispose();
    }
  }
}

}  // namespace
}  // namespace jp2codec
