// Packet order: the iterator against a direct transcription of the progression
// loops of the standard (ISO/IEC 15444-1 B.12), which tests every canvas position
// of the tile with its modulo conditions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier2/progression_iterator.h"

namespace jp2codec {
namespace {

using Packet = std::tuple<int, int, int, int64_t>;  // layer, resolution, component, precinct

// Rounds a / b up for a positive b, also for negative a, where truncating -a / b rounds toward
// zero, which is upward: ceil_div(7, 2) = 4 and ceil_div(-7, 2) = -3.
int64_t ceil_div(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
// Rounds a / b down for a positive b; for negative a it rounds the magnitude up first:
// floor_div(-7, 2) = -((7 + 1) / 2) = -4, while floor_div(7, 2) = 3.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A component described the way the standard does: sub-sampling, levels and precinct
// exponents per resolution.
struct ComponentSpec {
  int sy = 1;
  int sx = 1;
  int levels = 0;
  // Needs at least levels + 1 entries, since bounds_of and precinct_at index it by resolution;
  // first is the vertical exponent, second the horizontal one.
  std::vector<std::pair<int, int>> precinct_log2;  // per resolution, lowest first
};

// order holds one of kLRCP to kCPRL; an empty changes list makes brute_force_order use a single
// record that spans the whole tile in that order.
struct TileSpec {
  int y0, x0, height, width;
  int layers;
  int order;
  std::vector<ComponentSpec> components;
  std::vector<ProgressionLayout::Change> changes;
};

struct ResolutionBounds {
  int64_t y0, x0, y1, x1;  // the resolution's rectangle
  // first_row and first_col are the indices of the precinct grid cells that hold the rectangle's
  // top-left corner; rows and cols count the cells it touches.
  int64_t first_row, first_col, rows, cols;
};

// Maps the tile's corners through the sub-sampling and then through 2^(levels - r), rounding up
// each time, and lays the precinct grid over the result: with x0 = 7, width 41, sx 1, levels 3, r
// 1 and pw 4, scale is 4, so x0 = 2, x1 = ceil(48 / 4) = 12, first_col = 0 and cols = 3.
ResolutionBounds bounds_of(const TileSpec& tile, const ComponentSpec& c, int r) {
  const int64_t scale = int64_t{1} << (c.levels - r);
  ResolutionBounds b;
  b.y0 = ceil_div(ceil_div(tile.y0, c.sy), scale);
  b.x0 = ceil_div(ceil_div(tile.x0, c.sx), scale);
  b.y1 = ceil_div(ceil_div(tile.y0 + tile.height, c.sy), scale);
  b.x1 = ceil_div(ceil_div(tile.x0 + tile.width, c.sx), scale);
  const int64_t ph = int64_t{1} << c.precinct_log2[r].first;
  const int64_t pw = int64_t{1} << c.precinct_log2[r].second;
  b.first_row = floor_div(b.y0, ph);
  b.first_col = floor_div(b.x0, pw);
  b.rows = b.y1 > b.y0 ? ceil_div(b.y1, ph) - b.first_row : 0;
  b.cols = b.x1 > b.x0 ? ceil_div(b.x1, pw) - b.first_col : 0;
  // An empty rectangle in either direction zeroes both counts, so rows * cols and the layout's
  // range size agree that the resolution has no precincts.
  if (b.rows == 0 || b.cols == 0) b.rows = b.cols = 0;
  return b;
}

// Builds the layout the iterator reads; CodecPoint takes (y, x), and each resolution's precinct
// range starts at the first grid cell and spans rows by cols.
ProgressionLayout layout_of(const TileSpec& tile) {
  ProgressionLayout layout;
  layout.tile = CodecRect(CodecPoint(tile.y0, tile.x0), CodecPoint(tile.height, tile.width));
  layout.layers = tile.layers;
  layout.order = tile.order;
  layout.changes = tile.changes;
  for (const ComponentSpec& c : tile.components) {
    ProgressionLayout::Component component;
    component.sampling = CodecPoint(c.sy, c.sx);
    for (int r = 0; r <= c.levels; ++r) {
      const ResolutionBounds b = bounds_of(tile, c, r);
      ProgressionLayout::Resolution resolution;
      resolution.precinct_log2 = CodecPoint(c.precinct_log2[r].first, c.precinct_log2[r].second);
      resolution.precinct_range = CodecRect(CodecPoint(static_cast<int>(b.first_row), static_cast<int>(b.first_col)),
                                            CodecPoint(static_cast<int>(b.rows), static_cast<int>(b.cols)));
      component.resolutions.push_back(resolution);
    }
    layout.components.push_back(component);
  }
  return layout;
}

// The standard's loops, one progression record at a time, each packet once.
std::vector<Packet> brute_force_order(const TileSpec& tile) {
  // Copied so that a default record can be added without touching the tile.
  std::vector<ProgressionLayout::Change> records = tile.changes;
  int max_resolutions = 0;
  for (const ComponentSpec& c : tile.components) max_resolutions = std::max(max_resolutions, c.levels + 1);
  const int component_count = static_cast<int>(tile.components.size());
  if (records.empty()) {
    // With no change records, one record covers all layers, every resolution of the component with
    // the most levels, and all components, in the tile's own order.
    records.push_back({0, 0, tile.layers, max_resolutions, component_count, tile.order});
  }
  // Each packet is emitted only the first time it is met, so a later record only adds the packets
  // that earlier records or earlier positions did not reach.
  std::set<Packet> emitted;
  std::vector<Packet> order;
  auto emit = [&](int l, int r, int c, int64_t k) {
    const Packet packet{l, r, c, k};
    if (emitted.insert(packet).second) order.push_back(packet);
  };
  for (const ProgressionLayout::Change& record : records) {
    // Ends are clamped to the real counts, so a record asking for 9 resolutions or components acts
    // like one that asks for all of them; layers always start at 0.
    const int le = std::min(record.layer_end, tile.layers);
    const int re = std::min(record.resolution_end, max_resolutions);
    const int ce = std::min(record.component_end, component_count);
    const int rs = record.first_resolution;
    const int cs = record.first_component;
    auto precincts = [&](int c, int r) {
      const ResolutionBounds b = bounds_of(tile, tile.components[c], r);
      return b.rows * b.cols;
    };
    // The precinct of (c, r) that starts at canvas position (y, x), or -1.
    auto precinct_at = [&](int c, int r, int64_t y, int64_t x) -> int64_t {
      const ComponentSpec& comp = tile.components[c];
      // A component with fewer levels than r, or an empty resolution, has no packet here.
      if (r > comp.levels || precincts(c, r) == 0) return -1;
      const ResolutionBounds b = bounds_of(tile, comp, r);
      const int n = comp.levels - r;
      const int ppy = comp.precinct_log2[r].first;
      const int ppx = comp.precinct_log2[r].second;
      const bool at_y = y % (int64_t{comp.sy} << (ppy + n)) == 0 ||
                        (y == tile.y0 && ((b.y0 << n) % (int64_t{1} << (ppy + n))) != 0);
      const bool at_x = x % (int64_t{comp.sx} << (ppx + n)) == 0 ||
                        (x == tile.x0 && ((b.x0 << n) % (int64_t{1} << (ppx + n))) != 0);
      if (!at_y || !at_x) return -1;
      const int64_t row = floor_div(ceil_div(y, int64_t{comp.sy} << n), int64_t{1} << ppy) - floor_div(b.y0, int64_t{1} << ppy);
      const int64_t col = floor_div(ceil_div(x, int64_t{comp.sx} << n), int64_t{1} << ppx) - floor_div(b.x0, int64_t{1} << ppx);
      // Raster index within the resolution, the same numbering that iterator_order builds from the
      // iterator's positions.
      return row * b.cols + col;
    };
    // Exclusive ends; the three position orders visit every canvas sample of the tile, so the
    // tests keep their tiles small.
    const int y1 = tile.y0 + tile.height;
    const int x1 = tile.x0 + tile.width;
    switch (record.order) {
      case kLRCP:
        for (int l = 0; l < le; ++l)
          for (int r = rs; r < re; ++r)
            for (int c = cs; c < ce; ++c)
              if (r <= tile.components[c].levels)
                for (int64_t k = 0; k < precincts(c, r); ++k) emit(l, r, c, k);
        break;
      case kRLCP:
        for (int r = rs; r < re; ++r)
          for (int l = 0; l < le; ++l)
            for (int c = cs; c < ce; ++c)
              if (r <= tile.components[c].levels)
                for (int64_t k = 0; k < precincts(c, r); ++k) emit(l, r, c, k);
        break;
      case kRPCL:
        for (int r = rs; r < re; ++r)
          for (int y = tile.y0; y < y1; ++y)
            for (int x = tile.x0; x < x1; ++x)
              for (int c = cs; c < ce; ++c) {
                const int64_t k = precinct_at(c, r, y, x);
                // Layers run innermost, so every layer of a precinct follows the previous one
                // directly in the position orders.
                if (k >= 0) for (int l = 0; l < le; ++l) emit(l, r, c, k);
              }
        break;
      case kPCRL:
        for (int y = tile.y0; y < y1; ++y)
          for (int x = tile.x0; x < x1; ++x)
            for (int c = cs; c < ce; ++c)
              for (int r = rs; r < re; ++r) {
                const int64_t k = precinct_at(c, r, y, x);
                if (k >= 0) for (int l = 0; l < le; ++l) emit(l, r, c, k);
              }
        break;
      case kCPRL:
        for (int c = cs; c < ce; ++c)
          for (int y = tile.y0; y < y1; ++y)
            for (int x = tile.x0; x < x1; ++x)
              for (int r = rs; r < re; ++r) {
                const int64_t k = precinct_at(c, r, y, x);
                if (k >= 0) for (int l = 0; l < le; ++l) emit(l, r, c, k);
              }
        break;
    }
  }
  return order;
}

// Runs the iterator until next_packet reports the end and turns each (y, x) precinct into the same
// raster index as precinct_at, using the column count of that resolution's range.
std::vector<Packet> iterator_order(const TileSpec& tile) {
  const ProgressionLayout layout = layout_of(tile);
  ProgressionIterator iterator(layout);
  std::vector<Packet> order;
  PacketPosition position;
  while (iterator.next_packet(position)) {
    const int64_t columns = layout.components[position.component].resolutions[position.resolution].precinct_range.size.x;
    order.emplace_back(position.layer, position.resolution, position.component,
                       position.precinct.y * columns + position.precinct.x);
    // A walk that never ends stops here and then fails the size comparison instead of hanging the
    // test.
    if (order.size() > 100000) break;  // a runaway walk
  }
  return order;
}

// Repeats the last exponent pair until there is one per resolution and drops any extras: levels 3
// with {{2, 2}, {3, 3}} becomes {2, 2}, {3, 3}, {3, 3}, {3, 3}; log2 must not be empty, because
// back() is used.
ComponentSpec component(int sy, int sx, int levels, std::vector<std::pair<int, int>> log2) {
  while (static_cast<int>(log2.size()) < levels + 1) log2.push_back(log2.back());
  log2.resize(static_cast<std::size_t>(levels + 1));
  return ComponentSpec{sy, sx, levels, log2};
}

// Prints up to seven packets, from three before around to three after it, for the failure message.
std::string describe(const std::vector<Packet>& packets, std::size_t around) {
  std::string text;
  for (std::size_t i = around > 3 ? around - 3 : 0; i < std::min(packets.size(), around + 4); ++i) {
    const auto& [l, r, c, k] = packets[i];
    text += "(" + std::to_string(l) + "," + std::to_string(r) + "," + std::to_string(c) + "," + std::to_string(k) + ") ";
  }
  return text;
}

// Finds the first index where the two orders differ; the second check passes only if one order is
// a prefix of the other, and the size check then requires them to be equal.
void expect_same_order(const TileSpec& tile) {
  const std::vector<Packet> expected = brute_force_order(tile);
  const std::vector<Packet> actual = iterator_order(tile);
  std::size_t first_difference = 0;
  while (first_difference < std::min(expected.size(), actual.size()) &&
         expected[first_difference] == actual[first_difference]) {
    ++first_difference;
  }
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_EQ(first_difference, std::min(expected.size(), actual.size()))
      << "expected " << describe(expected, first_difference) << "\n  actual " << describe(actual, first_difference);
}

TEST(ProgressionTest, EveryOrderMatchesTheStandardsLoops) {
  const std::vector<TileSpec> tiles = {
      // No precinct sizes: one precinct per resolution.
      {0, 0, 32, 32, 2, 0, {component(1, 1, 2, {{15, 15}})}},
      // Sub-sampled components with different levels, an odd tile origin.
      {13, 7, 50, 41, 3, 0,
       {component(1, 1, 3, {{2, 2}, {2, 3}, {3, 3}, {3, 2}}), component(2, 2, 2, {{1, 1}, {2, 2}, {3, 3}}),
        component(2, 1, 3, {{3, 3}, {1, 2}, {2, 1}, {2, 2}})}},
      // A tiny tile whose lower resolutions have no precincts at all.
      {5, 3, 3, 2, 2, 0, {component(1, 1, 3, {{1, 1}}), component(1, 2, 2, {{0, 0}, {1, 1}})}},
      // A tile far from the origin with wide precincts.
      {1000, 517, 19, 70, 1, 0, {component(4, 1, 4, {{2, 3}, {3, 4}, {4, 4}, {5, 5}, {6, 6}})}},
  };
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    // Relies on the order constants being consecutive from kLRCP to kCPRL.
    for (int order = kLRCP; order <= kCPRL; ++order) {
      SCOPED_TRACE(::testing::Message() << "tile " << t << " order " << order);
      TileSpec tile = tiles[t];
      tile.order = order;
      expect_same_order(tile);
    }
  }
}

TEST(ProgressionTest, ProgressionChangeTablesMatchTheStandardsLoops) {
  TileSpec tile{3, 5, 37, 29, 3, kLRCP,
                {component(1, 1, 3, {{2, 2}, {3, 3}}), component(2, 2, 2, {{2, 2}}), component(1, 2, 3, {{1, 1}, {2, 2}})},
                {}};
  const std::vector<std::vector<ProgressionLayout::Change>> tables = {
      {{0, 0, 1, 4, 3, kRPCL}, {0, 0, 3, 4, 3, kLRCP}},
      {{1, 0, 2, 3, 2, kPCRL}, {0, 1, 3, 9, 9, kCPRL}, {0, 0, 3, 4, 3, kRLCP}},  // clamped ends
      {{0, 2, 3, 4, 3, kCPRL}, {2, 0, 1, 4, 2, kLRCP}, {0, 0, 2, 2, 3, kRPCL}},  // stops short
      {{0, 0, 2, 2, 3, kCPRL}, {0, 0, 3, 4, 3, kPCRL}},
  };
  for (std::size_t t = 0; t < tables.size(); ++t) {
    SCOPED_TRACE(::testing::Message() << "table " << t);
    tile.changes = tables[t];
    expect_same_order(tile);
  }
}

TEST(ProgressionTest, RandomTilesMatchTheStandardsLoops) {
  // A fixed seed keeps the trials the same on every run.
  std::mt19937 random(2024);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int trial = 0; trial < 300; ++trial) {
    TileSpec tile{pick(0, 40), pick(0, 40), pick(1, 40), pick(1, 40), pick(1, 3), pick(0, 4), {}, {}};
    const bool position_order = tile.order >= kRPCL && tile.order <= kPCRL;
    const int components = pick(1, 3);
    for (int c = 0; c < components; ++c) {
      const int samplings[] = {1, 2, 4, 3};
      // For RPCL and PCRL the pick stops at index 2, so only the factors 1, 2 and 4 are used.
      const int sy = samplings[pick(0, position_order ? 2 : 3)];
      const int sx = samplings[pick(0, position_order ? 2 : 3)];
      const int levels = pick(0, 4);
      std::vector<std::pair<int, int>> log2;
      // Resolution 0 may have an exponent of 0; higher resolutions get at least 1.
      for (int r = 0; r <= levels; ++r) log2.emplace_back(pick(r == 0 ? 0 : 1, 5), pick(r == 0 ? 0 : 1, 5));
      tile.components.push_back(ComponentSpec{sy, sx, levels, log2});
    }
    if (pick(0, 2) == 0) {
      const int records = pick(1, 3);
      bool any_position_order = false;
      for (int i = 0; i < records; ++i) {
        const int order = pick(0, 4);
        tile.changes.push_back({pick(0, 2), pick(0, components - 1), pick(1, 4), pick(1, 6), pick(1, 4), order});
        any_position_order |= order == kRPCL || order == kPCRL;
      }
      if (any_position_order) {
        // When any record uses RPCL or PCRL, a vertical factor of 3 becomes 2 and a horizontal
        // factor of 3 becomes 1.
        for (ComponentSpec& c : tile.components) c.sy = c.sy == 3 ? 2 : c.sy, c.sx = c.sx == 3 ? 1 : c.sx;
      }
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    expect_same_order(tile);
  }
}

TEST(ProgressionTest, TwoLayersOfAPrecinctComeBackToBackInPositionOrders) {
  // Resolution 0 is 8 by 8 with 8 by 8 precincts, so it has one precinct, and resolution 1 is 16
  // by 16, so it has four; with 2 layers that gives 2 * (1 + 4) = 10 packets.
  const TileSpec tile{0, 0, 16, 16, 2, kRPCL, {component(1, 1, 1, {{3, 3}})}, {}};
  const std::vector<Packet> order = iterator_order(tile);
  ASSERT_EQ(order.size(), 2u * (1 + 4));
  // Checks the packets in pairs: layer 0 then layer 1 of the same precinct.
  for (std::size_t i = 0; i < order.size(); i += 2) {
    EXPECT_EQ(std::get<0>(order[i]), 0);
    EXPECT_EQ(std::get<0>(order[i + 1]), 1);
    EXPECT_EQ(std::get<3>(order[i]), std::get<3>(order[i + 1]));
  }
}

// Sub-sampling factors that are not powers of two put the precinct corners of the
// components on grids that do not divide each other (3 and 2: corners at 6 and 4,
// the smallest extent steps over 6); the orders still follow the standard's loops
// (before: RPCL and PCRL were refused).
TEST(ProgressionTest, PositionOrdersTakeAnySubSamplingFactor) {
  // Factors such as 3, 5, 6 and 7 put the precinct corners of the components on grids that are not
  // multiples of each other; each tile is run in RPCL, PCRL and CPRL.
  const std::vector<TileSpec> tiles = {
      {0, 0, 12, 12, 1, kRPCL, {component(3, 1, 1, {{15, 15}})}, {}},
      {0, 0, 40, 36, 2, kRPCL, {component(1, 1, 2, {{2, 2}}), component(3, 3, 1, {{1, 1}})}, {}},
      {7, 5, 45, 52, 2, kPCRL,
       {component(2, 2, 1, {{1, 1}}), component(3, 3, 1, {{1, 1}}), component(5, 7, 0, {{1, 0}})}, {}},
      {13, 11, 60, 50, 1, kRPCL,
       {component(6, 6, 2, {{1, 1}, {1, 1}, {2, 2}}), component(7, 5, 1, {{1, 2}}), component(1, 3, 2, {{2, 1}})}, {}},
  };
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    for (int order : {kRPCL, kPCRL, kCPRL}) {
      SCOPED_TRACE(::testing::Message() << "tile " << t << " order " << order);
      TileSpec tile = tiles[t];
      tile.order = order;
      testing::ScopedTestSinks sinks;
      expect_same_order(tile);
    }
  }
}

TEST(ProgressionTest, RandomTilesWithAnySubSamplingMatchTheStandardsLoops) {
  std::mt19937 random(58);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int trial = 0; trial < 300; ++trial) {
    // Orders are drawn only from kRPCL to kCPRL, and the sub-sampling factors can be anything from
    // 1 to 7.
    TileSpec tile{pick(0, 60), pick(0, 60), pick(1, 70), pick(1, 70), pick(1, 3), pick(kRPCL, kCPRL), {}, {}};
    const int components = pick(1, 4);
    for (int c = 0; c < components; ++c) {
      const int levels = pick(0, 3);
      std::vector<std::pair<int, int>> log2;
      for (int r = 0; r <= levels; ++r) log2.emplace_back(pick(r == 0 ? 0 : 1, 3), pick(r == 0 ? 0 : 1, 3));
      tile.components.push_back(ComponentSpec{pick(1, 7), pick(1, 7), levels, log2});
    }
    if (pick(0, 2) == 0) {
      for (int i = pick(1, 3); i > 0; --i) {
        // Change records may use any of the five orders, independently of the tile's own order.
        tile.changes.push_back({pick(0, 2), pick(0, components - 1), pick(1, 4), pick(1, 5), pick(1, 5), pick(0, 4)});
      }
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    expect_same_order(tile);
  }
}

TEST(ProgressionTest, RestoreWalksTheSamePacketsAgain) {
  const TileSpec tile{2, 2, 20, 20, 2, kPCRL, {component(1, 1, 2, {{2, 2}})}, {}};
  ProgressionIterator iterator(layout_of(tile));
  PacketPosition position;
  // Five packets are consumed before the save, so the restore has to return to a point partway
  // through the walk.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(iterator.next_packet(position));
  iterator.save();
  std::vector<Packet> first;
  std::vector<Packet> again;
  for (int i = 0; i < 7 && iterator.next_packet(position); ++i) {
    // y * 100 + x gives each precinct its own key, because this 20 by 20 tile has far fewer than
    // 100 precinct columns.
    first.emplace_back(position.layer, position.resolution, position.component, position.precinct.y * 100 + position.precinct.x);
  }
  iterator.restore();
  // A restore also resets the packet count to the value it had at the save.
  EXPECT_EQ(iterator.packets_done(), 5);
  for (int i = 0; i < 7 && iterator.next_packet(position); ++i) {
    again.emplace_back(position.layer, position.resolution, position.component, position.precinct.y * 100 + position.precinct.x);
  }
  EXPECT_EQ(first, again);
}

}  // namespace
}  // namespace jp2codec
