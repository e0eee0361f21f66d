// Tile geometry against the reference grid equations: for a table of SIZ and COD
// settings every tile-component, resolution, subband, precinct and code-block
// rectangle that the handles report equals an independent computation written here
// from the standard's equations (tiles, tile-components, resolutions and subbands by
// their ceil divisions, precinct and code-block partitions by their exponents and the
// partition anchor), with the precincts' sample counts and shares,
// after orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "support/codestream_fixtures.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::WritingCodestream;

// --- The independent reference ---------------------------------------------------------

std::int64_t cdiv(std::int64_t a, std::int64_t b) {  // ceiling of a / b, b > 0
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}
std::int64_t fdiv(std::int64_t a, std::int64_t b) {  // floor of a / b, b > 0
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

struct Box {  // [y0, y1) x [x0, x1)
  std::int64_t y0, x0, y1, x1;
};

CodecRect rect_of(const Box& b) {
  return CodecRect(CodecPoint(static_cast<int>(b.y0), static_cast<int>(b.x0)),
                   CodecPoint(static_cast<int>(std::max<std::int64_t>(0, b.y1 - b.y0)),
                              static_cast<int>(std::max<std::int64_t>(0, b.x1 - b.x0))));
}

struct Image {
  std::int64_t ysiz, xsiz, yosiz, xosiz, ytsiz, xtsiz, ytosiz, xtosiz;
  std::vector<std::pair<int, int>> sampling;  // (y, x) per component
};

// B.3: the tile and tile-component rectangles.
Box tile_box(const Image& im, std::int64_t p_row, std::int64_t q_col) {
  return Box{std::max(im.ytosiz + p_row * im.ytsiz, im.yosiz),
             std::max(im.xtosiz + q_col * im.xtsiz, im.xosiz),
             std::min(im.ytosiz + (p_row + 1) * im.ytsiz, im.ysiz),
             std::min(im.xtosiz + (q_col + 1) * im.xtsiz, im.xsiz)};
}
Box component_box(const Box& t, int sy, int sx) {
  return Box{cdiv(t.y0, sy), cdiv(t.x0, sx), cdiv(t.y1, sy), cdiv(t.x1, sx)};
}
// B.5: resolution r of NL levels, and the subband at level nb with offsets (yob, xob).
Box resolution_box(const Box& tc, int nl, int r) {
  const std::int64_t f = std::int64_t{1} << (nl - r);
  return Box{cdiv(tc.y0, f), cdiv(tc.x0, f), cdiv(tc.y1, f), cdiv(tc.x1, f)};
}
Box subband_box(const Box& tc, int nb, int yob, int xob) {
  const std::int64_t f = std::int64_t{1} << nb;
  const std::int64_t h = nb == 0 ? 0 : std::int64_t{1} << (nb - 1);
  return Box{cdiv(tc.y0 - h * yob, f), cdiv(tc.x0 - h * xob, f), cdiv(tc.y1 - h * yob, f),
             cdiv(tc.x1 - h * xob, f)};
}
// B.6/B.7: the cells of size 2^e anchored at a meeting [a0, a1): first and count.
std::pair<int, int> cells(std::int64_t a0, std::int64_t a1, int e, std::int64_t a = 0) {
  const std::int64_t size = std::int64_t{1} << e;
  if (a1 <= a0) return {static_cast<int>(fdiv(a0 - a, size)), 0};
  const std::int64_t first = fdiv(a0 - a, size);
  return {static_cast<int>(first), static_cast<int>(cdiv(a1 - a, size) - first)};
}
CodecRect cell_range(const Box& b, int ey, int ex, CodecPoint anchor = CodecPoint()) {
  const auto y = cells(b.y0, b.y1, ey, anchor.y);
  const auto x = cells(b.x0, b.x1, ex, anchor.x);
  return CodecRect(CodecPoint(y.first, x.first), CodecPoint(y.second, x.second));
}

int log2_of(int v) {
  int e = 0;
  while ((1 << e) < v) ++e;
  return e;
}

// The orientation rule the handles document: transpose, then flips (1 - n - o).
struct View {
  bool t, v, h;
};
CodecRect seen(CodecRect r, const View& view) {
  if (view.t) {
    std::swap(r.origin.y, r.origin.x);
    std::swap(r.size.y, r.size.x);
  }
  if (view.h) r.origin.x = 1 - r.size.x - r.origin.x;
  if (view.v) r.origin.y = 1 - r.size.y - r.origin.y;
  return r;
}

// --- The table --------------------------------------------------------------------------

struct Case {
  const char* name;
  Image image;
  int levels;
  std::vector<std::pair<int, int>> precincts;  // exponents from the top resolution; empty: none
  int block_y, block_x;                        // exponents
  View view;
  // The partition anchor (each 0 or 1): precincts at anchor + k 2^PP on each
  // resolution; code-blocks at ceil((anchor - high-pass flag) / 2) in bands above r = 0.
  CodecPoint anchor = CodecPoint();
};

std::vector<std::string> siz_texts(const Image& im) {
  std::vector<std::string> texts = {
      "extent={" + std::to_string(im.ysiz) + "," + std::to_string(im.xsiz) + "}",
      "image_origin={" + std::to_string(im.yosiz) + "," + std::to_string(im.xosiz) + "}",
      "tile_size={" + std::to_string(im.ytsiz) + "," + std::to_string(im.xtsiz) + "}",
      "tile_origin={" + std::to_string(im.ytosiz) + "," + std::to_string(im.xtosiz) + "}",
      "components=" + std::to_string(im.sampling.size())};
  std::string sampling = "subsampling=";
  for (std::size_t c = 0; c < im.sampling.size(); ++c) {
    sampling += (c ? ",{" : "{") + std::to_string(im.sampling[c].first) + "," +
                std::to_string(im.sampling[c].second) + "}";
  }
  texts.push_back(sampling);
  return texts;
}

std::vector<std::string> cod_texts(const Case& k) {
  std::vector<std::string> texts = {
      std::string("partition_origin={") + (k.anchor.y ? "yes" : "no") + "," + (k.anchor.x ? "yes" : "no") + "}",
      "levels=" + std::to_string(k.levels),
      "block_size={" + std::to_string(1 << k.block_y) + "," + std::to_string(1 << k.block_x) + "}"};
  if (!k.precincts.empty()) {
    std::string p = "precinct_size=";
    for (std::size_t i = 0; i < k.precincts.size(); ++i) {
      p += (i ? ",{" : "{") + std::to_string(1 << k.precincts[i].first) + "," +
           std::to_string(1 << k.precincts[i].second) + "}";
    }
    texts.push_back(p);
  }
  return texts;
}

std::pair<int, int> precinct_exponents(const Case& k, int r) {
  if (k.precincts.empty()) return {15, 15};
  const std::size_t i = static_cast<std::size_t>(k.levels - r);
  return i < k.precincts.size() ? k.precincts[i] : k.precincts.back();
}

const Image kOddOrigins{61, 83, 3, 5, 16, 20, 1, 2, {{1, 1}, {2, 3}}};
const Image kSampled{100, 77, 7, 11, 32, 32, 0, 0, {{3, 2}, {1, 1}, {2, 2}}};
const Image kOneTile{37, 53, 0, 0, 64, 64, 0, 0, {{1, 1}}};
const Image kSmallTiles{45, 50, 9, 4, 8, 12, 5, 3, {{2, 1}, {3, 3}}};
// Tiles of one sample: most tile-components of the sub-sampled components are empty.
const Image kOneSampleTiles{9, 11, 2, 3, 1, 1, 2, 3, {{1, 1}, {2, 3}, {3, 2}}};
// Far out on the canvas, the last sample at 2^31 - 2.
const Image kFarOut{2147483647, 2147483646, 2147483601, 2147483590, 64, 32, 2147483580, 2147483570,
                    {{1, 1}, {2, 2}}};

// Sub-sampling factors up to 255, mixed per direction and per component.
const Image kSampledTo255{1100, 1300, 257, 3, 300, 512, 100, 0, {{255, 1}, {1, 255}, {255, 255}, {3, 17}}};
// Tiles of one sample far out on the canvas, one component on a coarse grid.
const Image kFarOneSampleTiles{2000000010, 2000000013, 2000000000, 2000000001, 1, 1, 2000000000, 2000000001,
                               {{1, 1}, {7, 255}}};

const Case kCases[] = {
    {"odd_origins_3_levels", kOddOrigins, 3, {}, 3, 4, {false, false, false}},
    {"sampled_5_levels_precincts", kSampled, 5, {{6, 6}, {5, 5}, {4, 4}, {3, 3}, {2, 2}, {2, 2}}, 2, 2,
     {false, false, false}},
    {"no_levels", kOneTile, 0, {}, 6, 6, {false, false, false}},
    {"blocks_clipped_by_precincts", kOneTile, 2, {{6, 6}, {6, 6}, {6, 6}}, 6, 6, {false, false, false}},
    {"small_tiles_1_level", kSmallTiles, 1, {{3, 4}, {2, 2}}, 2, 3, {false, false, false}},
    {"transposed", kOddOrigins, 3, {{4, 5}, {3, 4}}, 3, 4, {true, false, false}},
    {"vertical_flip", kSampled, 4, {{5, 4}}, 4, 3, {false, true, false}},
    {"horizontal_flip", kSmallTiles, 2, {}, 2, 2, {false, false, true}},
    {"both_flips_transposed", kOddOrigins, 2, {{5, 5}, {4, 4}, {3, 3}}, 2, 5, {true, true, true}},
    {"sampled_both_flips", kSampled, 3, {}, 5, 2, {false, true, true}},
    {"one_sample_tiles_3_levels", kOneSampleTiles, 3, {}, 2, 2, {false, false, false}},
    {"one_sample_tiles_transposed_flipped", kOneSampleTiles, 2, {{1, 1}, {1, 1}, {0, 0}}, 2, 2, {true, false, true}},
    {"far_out_precincts", kFarOut, 4, {{5, 4}, {4, 4}, {3, 3}}, 3, 2, {false, true, false}},
    {"far_out_transposed", kFarOut, 6, {}, 4, 4, {true, true, true}},
    {"sampling_to_255_largest_precincts", kSampledTo255, 2, {{15, 15}}, 6, 6, {false, false, false}},
    {"sampling_to_255_flipped", kSampledTo255, 4, {{15, 1}, {1, 15}, {2, 3}, {15, 15}, {0, 15}}, 2, 3,
     {true, true, false}},
    {"precincts_of_one_sample", kOddOrigins, 0, {{0, 0}}, 2, 2, {false, false, false}},
    {"precinct_exponents_0_and_15", kSampled, 3, {{15, 1}, {1, 15}, {15, 15}, {0, 15}}, 2, 2, {false, false, true}},
    {"far_one_sample_tiles", kFarOneSampleTiles, 3, {{1, 2}, {2, 1}}, 2, 2, {false, true, true}},
    {"anchored_partitions", kOddOrigins, 3, {{4, 5}, {3, 4}, {2, 2}}, 3, 2, {false, false, false}, {1, 1}},
    {"anchored_sampled_flipped", kSampled, 2, {{3, 3}, {2, 2}}, 2, 2, {true, true, false}, {1, 0}},
    {"anchored_one_sample_tiles", kOneSampleTiles, 2, {{1, 1}, {1, 1}, {0, 0}}, 2, 2, {false, false, true}, {0, 1}},
};

void PrintTo(const Case& k, std::ostream* out) { *out << k.name; }

class TileGeometryTest : public ::testing::TestWithParam<Case> {};

void expect_band(const Case& k, Subband band, const Box& box, int r, int b, int ebx, int eby) {
  SCOPED_TRACE("band " + std::to_string(b));
  const bool high_y = b == 2 || b == 3;
  const bool high_x = b == 1 || b == 3;
  CodecRect expected = seen(rect_of(box), k.view);
  // A flipped high-pass direction reports an origin one less.
  const bool seen_high_y = k.view.t ? high_x : high_y;
  const bool seen_high_x = k.view.t ? high_y : high_x;
  if (k.view.v && seen_high_y) expected.origin.y -= 1;
  if (k.view.h && seen_high_x) expected.origin.x -= 1;
  EXPECT_EQ(band.region(), expected);
  // B.7: code-block exponents clipped by the precinct (one less above r = 0).
  const auto p = precinct_exponents(k, r);
  const int cy = std::min(eby, r == 0 ? p.first : p.first - 1);
  const int cx = std::min(ebx, r == 0 ? p.second : p.second - 1);
  const CodecPoint anchor = r == 0 ? k.anchor
                                   : CodecPoint(static_cast<int>(cdiv(k.anchor.y - (high_y ? 1 : 0), 2)),
                                                static_cast<int>(cdiv(k.anchor.x - (high_x ? 1 : 0), 2)));
  EXPECT_EQ(band.block_range(), seen(cell_range(box, cy, cx, anchor), k.view));
  CodecPoint nominal, first;
  band.block_size(nominal, first);
  CodecPoint expected_nominal(1 << cy, 1 << cx);
  if (k.view.t) std::swap(expected_nominal.y, expected_nominal.x);
  EXPECT_EQ(nominal, expected_nominal);
  // The first block as seen is the canvas's last in a direction that is seen flipped
  // (canvas y is seen as x when transposed), clipped to the band.
  const CodecRect blocks = cell_range(box, cy, cx, anchor);
  const bool last_y = k.view.t ? k.view.h : k.view.v;
  const bool last_x = k.view.t ? k.view.v : k.view.h;
  const std::int64_t by = blocks.origin.y + (last_y ? std::max(0, blocks.size.y - 1) : 0);
  const std::int64_t bx = blocks.origin.x + (last_x ? std::max(0, blocks.size.x - 1) : 0);
  const Box block{std::max(box.y0, anchor.y + (by << cy)), std::max(box.x0, anchor.x + (bx << cx)),
                  std::min(box.y1, anchor.y + ((by + 1) << cy)), std::min(box.x1, anchor.x + ((bx + 1) << cx))};
  CodecPoint expected_first = rect_of(block).size;
  if (k.view.t) std::swap(expected_first.y, expected_first.x);
  EXPECT_EQ(first, expected_first);
}

// The precincts reported are those whose cells hold a sample of one of the
// resolution's subbands (each band sample u sits at 2u + offset in the resolution),
// found by visiting every sample; they lie inside the partition of the resolution.
void expect_precincts(CodecRect reported, const Box& rb, const Box& tc, const Case& k, int r,
                      std::pair<int, int> p) {
  const CodecRect full = cell_range(rb, p.first, p.second, k.anchor);
  std::int64_t y_lo = INT64_MAX, y_hi = INT64_MIN, x_lo = INT64_MAX, x_hi = INT64_MIN;
  const int nb = r == 0 ? k.levels : k.levels - r + 1;
  for (int b = r == 0 ? 0 : 1; b <= (r == 0 ? 0 : 3); ++b) {
    const int oy = b >= 2 ? 1 : 0;
    const int ox = b % 2;
    const Box band = subband_box(tc, nb, oy, ox);
    for (std::int64_t u = band.y0; u < band.y1; ++u) {
      for (std::int64_t v = band.x0; v < band.x1; ++v) {
        const std::int64_t y = r == 0 ? u : 2 * u + oy;
        const std::int64_t x = r == 0 ? v : 2 * v + ox;
        y_lo = std::min(y_lo, fdiv(y - k.anchor.y, std::int64_t{1} << p.first));
        y_hi = std::max(y_hi, fdiv(y - k.anchor.y, std::int64_t{1} << p.first));
        x_lo = std::min(x_lo, fdiv(x - k.anchor.x, std::int64_t{1} << p.second));
        x_hi = std::max(x_hi, fdiv(x - k.anchor.x, std::int64_t{1} << p.second));
      }
    }
  }
  if (y_lo > y_hi) {  // no band sample at all: no precinct is needed
    EXPECT_EQ(std::int64_t{reported.size.y} * reported.size.x, 0);
    return;
  }
  const CodecRect expected(CodecPoint(static_cast<int>(y_lo), static_cast<int>(x_lo)),
                           CodecPoint(static_cast<int>(y_hi - y_lo + 1), static_cast<int>(x_hi - x_lo + 1)));
  EXPECT_EQ(reported, seen(expected, k.view));
  EXPECT_GE(expected.origin.y, full.origin.y);
  EXPECT_GE(expected.origin.x, full.origin.x);
  EXPECT_LE(expected.origin.y + expected.size.y, full.origin.y + full.size.y);
  EXPECT_LE(expected.origin.x + expected.size.x, full.origin.x + full.size.x);
}

// The box of the resolution samples that its subbands hold (each band sample u at
// 2u + offset; at r = 0 the resolution itself): what nothing restricted needs there.
Box needed_box(const Box& rb, const Box& tc, int levels, int r) {
  if (r == 0) return rb;
  Box needed{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (int b = 1; b <= 3; ++b) {
    const int oy = b >= 2 ? 1 : 0;
    const int ox = b % 2;
    const Box band = subband_box(tc, levels - r + 1, oy, ox);
    if (band.y1 <= band.y0 || band.x1 <= band.x0) continue;
    needed = Box{std::min(needed.y0, 2 * band.y0 + oy), std::min(needed.x0, 2 * band.x0 + ox),
                 std::max(needed.y1, 2 * (band.y1 - 1) + oy + 1), std::max(needed.x1, 2 * (band.x1 - 1) + ox + 1)};
  }
  return needed;
}

// Per precinct as seen: its cell on the resolution (B.6) clipped to the resolution,
// the samples of that part less its low-pass share, and the share of that part that
// lies in the box of samples the resolution's bands hold.
void expect_precinct_samples(Resolution res, const Box& rb, const Box& needed, const View& view,
                             std::pair<int, int> p, CodecPoint anchor) {
  const CodecRect range = res.precinct_range();
  for (int i = 0; i < range.size.y; ++i) {
    for (int j = 0; j < range.size.x; ++j) {
      const CodecPoint index(range.origin.y + i, range.origin.x + j);
      CodecPoint canvas(view.v ? -index.y : index.y, view.h ? -index.x : index.x);
      if (view.t) std::swap(canvas.y, canvas.x);
      const std::int64_t ph = std::int64_t{1} << p.first, pw = std::int64_t{1} << p.second;
      const Box cell{std::max(rb.y0, anchor.y + canvas.y * ph), std::max(rb.x0, anchor.x + canvas.x * pw),
                     std::min(rb.y1, anchor.y + (canvas.y + 1) * ph), std::min(rb.x1, anchor.x + (canvas.x + 1) * pw)};
      SCOPED_TRACE("precinct (" + std::to_string(canvas.y) + ", " + std::to_string(canvas.x) + ")");
      const bool empty = cell.y1 <= cell.y0 || cell.x1 <= cell.x0;
      const std::int64_t all = empty ? 0 : (cell.y1 - cell.y0) * (cell.x1 - cell.x0);
      const std::int64_t low =
          empty ? 0 : (cdiv(cell.y1, 2) - cdiv(cell.y0, 2)) * (cdiv(cell.x1, 2) - cdiv(cell.x0, 2));
      EXPECT_EQ(res.precinct_highpass_samples(index), all - low);
      const std::int64_t ny = std::max<std::int64_t>(0, std::min(cell.y1, needed.y1) - std::max(cell.y0, needed.y0));
      const std::int64_t nx = std::max<std::int64_t>(0, std::min(cell.x1, needed.x1) - std::max(cell.x0, needed.x0));
      EXPECT_DOUBLE_EQ(res.precinct_roi_share(index),
                       empty ? 0.0 : static_cast<double>(ny * nx) / static_cast<double>(all));
    }
  }
}

TEST_P(TileGeometryTest, EveryRectangleFollowsTheReferenceGridEquations) {
  const Case& k = GetParam();
  testing::ScopedTestSinks sinks;
  WritingCodestream writing(siz_texts(k.image), cod_texts(k));
  Codestream& cs = writing.codestream;
  cs.set_orientation(k.view.t, k.view.v, k.view.h);
  const Image& im = k.image;
  const std::int64_t across = cdiv(im.xsiz - im.xtosiz, im.xtsiz);
  const std::int64_t down = cdiv(im.ysiz - im.ytosiz, im.ytsiz);
  const CodecRect range = cs.tile_range();
  EXPECT_EQ(range, seen(CodecRect(CodecPoint(0, 0), CodecPoint(static_cast<int>(down),
                                                                static_cast<int>(across))),
                        k.view));
  for (int i = 0; i < range.size.y; ++i) {
    for (int j = 0; j < range.size.x; ++j) {
      const CodecPoint index(range.origin.y + i, range.origin.x + j);
      // Back to the canvas: negate flipped directions, then swap.
      CodecPoint canvas(k.view.v ? -index.y : index.y, k.view.h ? -index.x : index.x);
      if (k.view.t) std::swap(canvas.y, canvas.x);
      SCOPED_TRACE("tile (" + std::to_string(canvas.y) + ", " + std::to_string(canvas.x) + ")");
      Tile tile = cs.acquire_tile(index);
      ASSERT_EQ(tile.number(), canvas.y * across + canvas.x);
      const Box t = tile_box(im, canvas.y, canvas.x);
      EXPECT_EQ(cs.tile_region(-1, index), seen(rect_of(t), k.view));
      ASSERT_EQ(tile.component_count(), static_cast<int>(im.sampling.size()));
      for (int c = 0; c < tile.component_count(); ++c) {
        SCOPED_TRACE("component " + std::to_string(c));
        const auto [sy, sx] = im.sampling[static_cast<std::size_t>(c)];
        const Box tc = component_box(t, sy, sx);
        EXPECT_EQ(cs.tile_region(c, index), seen(rect_of(tc), k.view));
        TileComponent component = tile.component(c);
        ASSERT_EQ(component.resolution_count(), k.levels + 1);
        for (int r = 0; r <= k.levels; ++r) {
          SCOPED_TRACE("resolution " + std::to_string(r));
          Resolution res = component.resolution(r);
          const Box rb = resolution_box(tc, k.levels, r);
          EXPECT_EQ(res.region(), seen(rect_of(rb), k.view));
          EXPECT_EQ(res.level_index(), r);
          EXPECT_EQ(res.dwt_level(), r == 0 ? k.levels : k.levels - r + 1);
          const auto p = precinct_exponents(k, r);
          expect_precincts(res.precinct_range(), rb, tc, k, r, p);
          expect_precinct_samples(res, rb, needed_box(rb, tc, k.levels, r), k.view, p, k.anchor);
          if (r == 0) {
            expect_band(k, res.band(0), subband_box(tc, k.levels, 0, 0), r, 0, k.block_x, k.block_y);
            continue;
          }
          const int nb = k.levels - r + 1;
          for (int b = 1; b <= 3; ++b) {
            const int seen_b = k.view.t && b != 3 ? 3 - b : b;
            Subband band = res.band(seen_b);
            EXPECT_EQ(band.orientation(), seen_b);
            expect_band(k, band, subband_box(tc, nb, b >= 2 ? 1 : 0, b % 2), r, b, k.block_x,
                        k.block_y);
          }
        }
      }
      tile.finish();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, TileGeometryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace jp2codec
