// Precinct records: layout of the bands' blocks, slots, the pool's size classes,
// structure bytes and the release of parked precincts under a memory threshold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "codestream/codestream_state.h"
#include "codestream/precinct_slot.h"
#include "codestream/tile_state.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tier2_precincts.h"
#include "tier1/chunk_pool.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"

namespace jp2codec {
namespace {

// A resolution of three 32 x 32 bands with 8 x 8 blocks and 32 x 32 precincts
// (16 x 16 in the bands): 2 x 2 precincts of 2 x 2 blocks per band.
struct TestResolution {
  TestResolution() {
    res.index = 1;
    res.first_band = 1;
    res.last_band = 3;
    res.precinct_size = CodecPoint(32, 32);
    res.precinct_range = CodecRect(CodecPoint(0, 0), CodecPoint(2, 2));
    for (int b = 1; b <= 3; ++b) {
      res.bands[b].band = b;
      res.bands[b].region = CodecRect(CodecPoint(0, 0), CodecPoint(32, 32));
      res.bands[b].block_size = CodecPoint(8, 8);
      res.bands[b].block_range = CodecRect(CodecPoint(0, 0), CodecPoint(4, 4));
      res.bands[b].restricted_block_range = res.bands[b].block_range;
    }
    res.restricted_precinct_range = res.precinct_range;
    res.largest_tag_tree_nodes = static_cast<int>(precinct_node_count(res, CodecPoint(0, 0)));
    res.precincts.resize(4);
  }
  ResolutionState res;
};

TEST(PrecinctStateTest, BandsHoldTheBlocksInsideThePrecinct) {
  TestResolution t;
  ChunkPool chunks;
  PrecinctPool pool(chunks);
  EXPECT_EQ(t.res.largest_tag_tree_nodes, 3 * (4 + 1));
  PrecinctState* state = load_precinct(t.res.precincts[3], t.res, 1, 1, pool, 2, 4, true);
  ASSERT_EQ(state->band_count, 3);
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(state->bands[b].first_block, CodecPoint(2, 2));
    EXPECT_EQ(state->bands[b].blocks, CodecPoint(2, 2));
    EXPECT_EQ(state->trees.bands[b].nodes[0].block_modes, 4);
  }
  EXPECT_EQ(state->outstanding_blocks, 12);
  EXPECT_FALSE(state->no_block_to_open);
  EXPECT_EQ(t.res.precincts[3].state(), state);
  release_precinct(t.res.precincts[3], pool);
}

TEST(PrecinctStateTest, APrecinctWithoutBlocksHasNoBlockToOpen) {
  TestResolution t;
  for (int b = 1; b <= 3; ++b) t.res.bands[b].region = CodecRect(CodecPoint(0, 0), CodecPoint(16, 16));
  ChunkPool chunks;
  PrecinctPool pool(chunks);
  PrecinctState* state = load_precinct(t.res.precincts[1], t.res, 0, 1, pool, 1, 0, true);
  EXPECT_EQ(state->block_count(), 0);
  EXPECT_TRUE(state->no_block_to_open);
  release_precinct(t.res.precincts[1], pool);
}

// The resolution above inside a tile read once (decoded data not kept), restricted
// to the top-left 3 x 3 blocks of every band and so to precinct rows and columns
// 0 and 1 alike (each precinct meets the blocks), or to precinct (0, 0) alone.
struct RestrictedTile {
  RestrictedTile() : tile(codestream, 0, 0) {
    tile.first_component = 0;
    tile.visible_components = 1;
    component.tile = &tile;
    component.index = 0;
    component.available_levels = 1;
    t.res.component = &component;
    for (int b = 1; b <= 3; ++b) t.res.bands[b].restricted_block_range = CodecRect(CodecPoint(0, 0), CodecPoint(3, 3));
  }
  CodestreamState codestream;
  TileState tile;
  TileComponentState component;
  TestResolution t;
};

TEST(PrecinctStateTest, ReadingCountsOnlyTheBlocksOfTheRestrictionAndPassesTheOthersOver) {
  struct Case {
    CodecPoint precinct;
    int64_t outstanding;  // over the three bands
  };
  const Case cases[] = {{CodecPoint(0, 0), 12}, {CodecPoint(0, 1), 6}, {CodecPoint(1, 0), 6}, {CodecPoint(1, 1), 3}};
  for (bool persistent : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "precinct " << c.precinct.y << "," << c.precinct.x << " persistent "
                                        << persistent);
      RestrictedTile r;
      r.codestream.persistent = persistent;
      ChunkPool chunks;
      PrecinctPool pool(chunks);
      PrecinctSlot& slot = r.t.res.precincts[static_cast<std::size_t>(c.precinct.y * 2 + c.precinct.x)];
      PrecinctState* state = load_precinct(slot, r.t.res, c.precinct.y, c.precinct.x, pool, 1, 0, true);
      EXPECT_EQ(state->outstanding_blocks, c.outstanding);
      int64_t passed_over = 0;
      for (int b = 0; b < 3; ++b) {
        for (int64_t i = 0; i < state->trees.bands[b].leaf_count(); ++i) {
          if (state->trees.bands[b].nodes[i].stored_passes == 0xFF) ++passed_over;
        }
      }
      EXPECT_EQ(passed_over, persistent ? 0 : 12 - c.outstanding);
      release_precinct(slot, pool);
    }
  }
}

TEST(PrecinctStateTest, OnlyPrecinctsOfVisibleComponentsResolutionsAndRegionAreRelevant) {
  struct Case {
    const char* what;
    int first_visible_component;
    int available_levels;
    CodecRect restricted_precincts;
    CodecPoint precinct;
    bool relevant;
  };
  const CodecRect all(CodecPoint(0, 0), CodecPoint(2, 2));
  const CodecRect first(CodecPoint(0, 0), CodecPoint(1, 1));
  const Case cases[] = {
      {"inside", 0, 1, all, CodecPoint(1, 1), true},
      {"inside the one precinct left", 0, 1, first, CodecPoint(0, 0), true},
      {"outside the region", 0, 1, first, CodecPoint(1, 0), false},
      {"component not visible", 1, 1, all, CodecPoint(0, 0), false},
      {"resolution discarded", 0, 0, all, CodecPoint(0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestrictedTile r;
    r.tile.first_component = c.first_visible_component;
    r.component.available_levels = c.available_levels;
    r.t.res.restricted_precinct_range = c.restricted_precincts;
    ChunkPool chunks;
    PrecinctPool pool(chunks);
    PrecinctSlot& slot = r.t.res.precincts[static_cast<std::size_t>(c.precinct.y * 2 + c.precinct.x)];
    EXPECT_EQ(load_precinct(slot, r.t.res, c.precinct.y, c.precinct.x, pool, 1, 0, true)->relevant, c.relevant);
    release_precinct(slot, pool);
    r.codestream.persistent = true;  // restrictions may change: everything counts
    slot.value = PrecinctSlot::kEmpty;
    EXPECT_TRUE(load_precinct(slot, r.t.res, c.precinct.y, c.precinct.x, pool, 1, 0, true)->relevant);
    release_precinct(slot, pool);
  }
}

TEST(PrecinctSlotTest, ReleasingKeepsAnAddressOrMarksThePrecinctGone) {
  TestResolution t;
  ChunkPool chunks;
  PrecinctPool pool(chunks);
  PrecinctSlot& addressed = t.res.precincts[0];
  addressed.value = 2 * 1234 + 1;  // the first packet lies at 1234
  PrecinctState* state = load_precinct(addressed, t.res, 0, 0, pool, 1, 0, true);
  EXPECT_TRUE(state->addressable);
  EXPECT_EQ(state->address, 1234);
  release_precinct(addressed, pool);
  EXPECT_EQ(addressed.value, 2u * 1234 + 1);
  state = load_precinct(addressed, t.res, 0, 0, pool, 1, 0, true);
  EXPECT_EQ(state->address, 1234);
  release_precinct(addressed, pool);

  PrecinctSlot& keyed = t.res.precincts[1];  // a key is kept as its complement
  keyed.value = 2 * static_cast<uint64_t>(~int64_t{77}) + 1;
  EXPECT_EQ(load_precinct(keyed, t.res, 0, 1, pool, 1, 0, true)->address, ~int64_t{77});
  release_precinct(keyed, pool);
  EXPECT_EQ(keyed.value, 2 * static_cast<uint64_t>(~int64_t{77}) + 1);

  PrecinctSlot& plain = t.res.precincts[2];
  load_precinct(plain, t.res, 1, 0, pool, 1, 0, false);
  release_precinct(plain, pool);
  EXPECT_EQ(plain.value, PrecinctSlot::kGone);
  testing::ScopedTestSinks sinks;
  EXPECT_THROW(load_precinct(plain, t.res, 1, 0, pool, 1, 0, false), testing::SinkError);
}

TEST(PrecinctPoolTest, StructureBytesFollowRecordsAndThePeakOnlyRises) {
  TestResolution t;
  ChunkPool chunks;
  PrecinctPool pool(chunks);
  const int64_t record = PrecinctPool::record_bytes(t.res.largest_tag_tree_nodes);
  load_precinct(t.res.precincts[0], t.res, 0, 0, pool, 1, 0, false);
  load_precinct(t.res.precincts[1], t.res, 0, 1, pool, 1, 0, false);
  EXPECT_EQ(chunks.structure_bytes(), 2 * record);
  release_precinct(t.res.precincts[0], pool);
  EXPECT_EQ(chunks.structure_bytes(), record);
  EXPECT_EQ(chunks.peak_structure_bytes(), 2 * record);
  // The record comes back from the free list: nothing new is allocated.
  t.res.precincts[0].value = PrecinctSlot::kEmpty;
  load_precinct(t.res.precincts[0], t.res, 0, 0, pool, 1, 0, false);
  EXPECT_EQ(pool.bytes_allocated(), 2 * record);
  release_precinct(t.res.precincts[0], pool);
  release_precinct(t.res.precincts[1], pool);
  EXPECT_EQ(chunks.structure_bytes(), 0);
}

TEST(PrecinctPoolTest, ParkedPrecinctsAreReleasedOldestFirstAboveTheThreshold) {
  TestResolution t;
  ChunkPool chunks;
  PrecinctPool pool(chunks);
  const int64_t record = PrecinctPool::record_bytes(t.res.largest_tag_tree_nodes);
  chunks.set_memory_threshold(3 * record - 1);
  for (int p = 0; p < 3; ++p) {
    PrecinctState* state = load_precinct(t.res.precincts[p], t.res, p / 2, p % 2, pool, 1, 0, false);
    state->complete = true;
    pool.park(state);
  }
  EXPECT_EQ(pool.parked_count(), 3);
  load_precinct(t.res.precincts[3], t.res, 1, 1, pool, 1, 0, false);
  EXPECT_EQ(t.res.precincts[0].value, PrecinctSlot::kGone);  // the first parked went
  EXPECT_TRUE(t.res.precincts[1].holds_state());
  EXPECT_TRUE(t.res.precincts[2].holds_state());
  EXPECT_EQ(pool.parked_count(), 2);
  // Unparking takes a precinct out of the order; the next oldest goes next.
  pool.unpark(t.res.precincts[1].state());
  t.res.precincts[0].value = PrecinctSlot::kEmpty;
  load_precinct(t.res.precincts[0], t.res, 0, 0, pool, 1, 0, false);
  EXPECT_TRUE(t.res.precincts[1].holds_state());
  EXPECT_EQ(t.res.precincts[2].value, PrecinctSlot::kGone);
  for (PrecinctSlot& slot : t.res.precincts) release_precinct(slot, pool);
  EXPECT_EQ(chunks.structure_bytes(), 0);
}

// Gives every block of the precinct coded passes.
void fill_blocks(PrecinctState& state, ChunkPool& chunks) {
  int seed = 0;
  for (int b = 0; b < state.band_count; ++b) {
    const TagTree& tree = state.trees.bands[b];
    for (int64_t i = 0; i < tree.leaf_count(); ++i, ++seed) {
      testing::store_passes(testing::make_passes(6 + seed % 5, seed % 3, static_cast<uint32_t>(seed)),
                            tree.nodes[i], chunks);
    }
  }
  state.outstanding_blocks = 0;
}

TEST(PrecinctPacketsTest, MeasuredSizesEqualEmittedPacketsAndEmptyLayersCountTheirMarkers) {
  TestResolution t;
  ChunkPool chunks;
  PrecinctPool pool(chunks);
  PrecinctState* state = load_precinct(t.res.precincts[0], t.res, 0, 0, pool, 3, 0, false);
  fill_blocks(*state, chunks);
  const PacketMarkers markers{true, true};
  const uint16_t thresholds[] = {0xEC00, 0xE900, 0};
  testing::VectorOutput out;
  for (int layer = 0; layer < 3; ++layer) {
    int64_t header = 0;
    const int64_t measured = state->measure_packet(&header, layer, thresholds[layer], false, INT64_MAX, false, markers, chunks);
    EXPECT_EQ(state->measure_packet(nullptr, layer, thresholds[layer], false, INT64_MAX, false, markers, chunks), measured);
    if (layer == 0) {
      // Layers not sized yet count as empty packets, SOP and EPH included.
      EXPECT_EQ(state->layer_sizes[1], 1 + 6 + 2);
      EXPECT_EQ(state->layer_sizes[2], 1 + 6 + 2);
    }
    EXPECT_GE(header, 1 + 6 + 2);
    const std::size_t before = out.bytes().size();
    EXPECT_EQ(state->emit_packet(thresholds[layer], false, markers, static_cast<uint16_t>(layer), out), measured);
    EXPECT_EQ(static_cast<int64_t>(out.bytes().size() - before), measured);
  }
  release_precinct(t.res.precincts[0], pool);
}

TEST(PrecinctPacketsTest, TrimmingDropsPassesUntilThePacketFitsItsBudget) {
  TestResolution t;
  ChunkPool chunks;
  PrecinctPool pool(chunks);
  PrecinctState* state = load_precinct(t.res.precincts[0], t.res, 0, 0, pool, 1, 0, false);
  fill_blocks(*state, chunks);
  // A threshold just below the slope of the last block's third pass: trimming at
  // threshold + 1 can drop that pass and those after it.
  const testing::BlockPasses last = testing::make_passes(6 + 11 % 5, 11 % 3, 11);
  int pass = 2;
  while (last.lengths[pass] == 0) ++pass;
  const uint16_t threshold = static_cast<uint16_t>(last.slopes[pass] - 1);
  const int64_t full = state->measure_packet(nullptr, 0, threshold, false, INT64_MAX, false, {}, chunks);
  const int64_t budget = full - 1;
  // Without trim the size over the budget comes back as it is.
  EXPECT_EQ(state->measure_packet(nullptr, 0, threshold, false, budget, false, {}, chunks), full);
  const int64_t trimmed = state->measure_packet(nullptr, 0, threshold, true, budget, false, {}, chunks);
  EXPECT_LE(trimmed, budget);
  testing::VectorOutput out;
  EXPECT_EQ(state->emit_packet(threshold, false, {}, 0, out), trimmed);
  release_precinct(t.res.precincts[0], pool);
}

TEST(PrecinctPacketsTest, SizingWithBlocksStillOpenIsAnError) {
  TestResolution t;
  ChunkPool chunks;
  PrecinctPool pool(chunks);
  PrecinctState* state = load_precinct(t.res.precincts[0], t.res, 0, 0, pool, 1, 0, false);
  testing::ScopedTestSinks sinks;
  EXPECT_THROW(state->measure_packet(nullptr, 0, 0, false, INT64_MAX, false, {}, chunks), testing::SinkError);
  release_precinct(t.res.precincts[0], pool);
}

}  // namespace
}  // namespace jp2codec
