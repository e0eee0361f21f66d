// Precincts of a codestream kept in memory: blocks taken and returned through the
// Precinct handle, and the precinct's packets sized and taken out layer by layer:
// skipped layers must leave exactly the tail of a full production.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/params.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"
#include "tier1/code_block_record.h"

namespace jp2codec {
namespace {

using testing::Bytes;

// An in-memory codestream of one grey tile (height x width, the texts applied).
class MemoryCodestream {
 public:
  MemoryCodestream(int height, int width, const std::vector<std::string>& texts) {
    SizParameters siz;
    siz.store_int("extent", 0, 0, height);
    siz.store_int("extent", 0, 1, width);
    siz.store_int("components", 0, 0, 1);
    siz.store_int("precision", 0, 0, 8);
    siz.store_bool("signed", 0, 0, false);
    siz.store_int("subsampling", 0, 0, 1);
    siz.store_int("subsampling", 0, 1, 1);
    siz.finalize();
    codestream_.start_in_memory(siz);
    ParameterGroup* root = codestream_.get_parameter_root();
    for (const std::string& text : texts) EXPECT_TRUE(root->apply_text(text.c_str())) << text;
    root->finalize_list();
    tile_ = codestream_.acquire_tile(CodecPoint(0, 0));
  }
  ~MemoryCodestream() { codestream_.dispose(); }
  Resolution resolution(int r) { return tile_.component(0).resolution(r); }

 private:
  Codestream codestream_;
  Tile tile_;
};

// Codes every block of the precinct with three passes, one per layer (slopes
// 0xFFFF, 0xFFFE, 0xFFFD meet the thresholds 0xFFFE - l of layers 0, 1 and 2).
void fill_blocks(Precinct& precinct) {
  for (int band = 0; band < 4; ++band) {
    CodecRect range;
    if (!precinct.block_range(band, range)) continue;
    for (int y = 0; y < range.size.y; ++y) {
      for (int x = 0; x < range.size.x; ++x) {
        CodeBlockRecord* record = precinct.take_block(band, CodecPoint(range.origin.y + y, range.origin.x + x));
        record->reserve_passes(3, false);
        record->reserve_data(12, false);
        const std::int32_t lengths[3] = {5, 4, 3};
        const std::uint16_t slopes[3] = {0xFFFF, 0xFFFE, 0xFFFD};
        for (int p = 0; p < 3; ++p) {
          record->pass_lengths[p] = lengths[p];
          record->pass_slopes[p] = slopes[p];
        }
        for (int i = 0; i < 12; ++i) record->data[i] = static_cast<std::uint8_t>(0x11 * (i % 7) + band);
        record->num_passes = 3;
        record->missing_msbs = 1;
        precinct.return_block(record);
      }
    }
  }
}

const std::vector<std::string> kThreeLayers = {"layers=3", "levels=1", "block_size={8,8}"};

TEST(PrecinctHandle, PacketsFromTheThirdLayerOnAreTheTailOfAllPackets) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Precinct precinct = memory.resolution(1).acquire_precinct(CodecPoint(0, 0));
  ASSERT_TRUE(precinct.exists());
  EXPECT_FALSE(precinct.all_blocks_closed());
  fill_blocks(precinct);
  EXPECT_TRUE(precinct.all_blocks_closed());

  int layers = 3;
  std::int64_t bytes = 0;
  testing::VectorOutput all;
  ASSERT_TRUE(precinct.produce_packets(0, 0, layers, bytes, all));
  EXPECT_EQ(layers, 3);
  EXPECT_EQ(bytes, static_cast<std::int64_t>(all.bytes().size()));

  int first_two = 2;
  std::int64_t first_two_bytes = 0;
  bool has_data = false;
  ASSERT_TRUE(precinct.size_layers(first_two, first_two_bytes, has_data));
  EXPECT_EQ(first_two, 2);
  EXPECT_TRUE(has_data);

  precinct.rewind();
  testing::VectorOutput tail;
  layers = 3;
  bytes = 0;
  ASSERT_TRUE(precinct.produce_packets(2, 0, layers, bytes, tail));
  EXPECT_EQ(layers, 3);
  const Bytes& whole = all.bytes();
  EXPECT_EQ(tail.bytes(), Bytes(whole.begin() + first_two_bytes, whole.end()));
  precinct.release();
  EXPECT_FALSE(precinct.exists());
}

// All of a precinct's packets, from layer 0.
Bytes all_packets(Precinct& precinct) {
  precinct.rewind();
  int layers = 3;
  std::int64_t bytes = 0;
  testing::VectorOutput output;
  EXPECT_TRUE(precinct.produce_packets(0, 0, layers, bytes, output));
  return output.bytes();
}

TEST(PrecinctHandle, APrecinctIsAcquiredAgainByItsPlace) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Resolution resolution = memory.resolution(1);
  Precinct precinct = resolution.acquire_precinct(CodecPoint(0, 0));
  const std::int64_t key = precinct.key();
  fill_blocks(precinct);
  const Bytes written = all_packets(precinct);
  ASSERT_FALSE(written.empty());

  // Acquired again while it is held: the same precinct with what was written.
  Precinct held = resolution.acquire_precinct(CodecPoint(0, 0));
  EXPECT_TRUE(held.all_blocks_closed());
  EXPECT_EQ(all_packets(held), written);

  // Released: acquired again by its key, empty, ready to be written again.
  precinct.release();
  Precinct again = resolution.acquire_precinct(CodecPoint(0, 0));
  ASSERT_TRUE(again.exists());
  EXPECT_EQ(again.key(), key);
  EXPECT_FALSE(again.all_blocks_closed());
  fill_blocks(again);
  EXPECT_EQ(all_packets(again), written);
  again.release();
}

TEST(PrecinctHandle, ByteTargetZeroWithLayerTargetOneSizesOneLayer) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Precinct precinct = memory.resolution(0).acquire_precinct(CodecPoint(0, 0));
  fill_blocks(precinct);
  int layers = 1;
  std::int64_t bytes = 0;
  bool has_data = false;
  ASSERT_TRUE(precinct.size_layers(layers, bytes, has_data));
  EXPECT_EQ(layers, 1);
  EXPECT_GT(bytes, 5);  // the header and the first pass of the block
  EXPECT_TRUE(has_data);
}

TEST(PrecinctHandle, SizingAndProducingRefuseWhileBlocksAreOut) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Precinct precinct = memory.resolution(0).acquire_precinct(CodecPoint(0, 0));
  int layers = 3;
  std::int64_t bytes = 0;
  bool has_data = false;
  EXPECT_FALSE(precinct.size_layers(layers, bytes, has_data));
  testing::VectorOutput output;
  EXPECT_FALSE(precinct.produce_packets(0, 0, layers, bytes, output));
  EXPECT_TRUE(output.bytes().empty());
}

TEST(PrecinctHandle, ABandWithoutBlocksInThePrecinctHasNoRange) {
  testing::ScopedTestSinks sinks;
  // One row: the vertically high-pass bands of level 1 hold no sample.
  MemoryCodestream memory(1, 16, kThreeLayers);
  Precinct precinct = memory.resolution(1).acquire_precinct(CodecPoint(0, 0));
  CodecRect range;
  EXPECT_TRUE(precinct.block_range(1, range));
  EXPECT_FALSE(precinct.block_range(2, range));
  EXPECT_FALSE(precinct.block_range(3, range));
  EXPECT_FALSE(precinct.block_range(0, range));  // the lowest resolution's band
}

TEST(PrecinctHandle, TakingABlockAgainAfterReturningItIsAnError) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, {"layers=1", "levels=0", "block_size={8,8}"});
  Precinct precinct = memory.resolution(0).acquire_precinct(CodecPoint(0, 0));
  CodeBlockRecord* record = precinct.take_block(0, CodecPoint(0, 0));
  record->num_passes = 0;
  EXPECT_EQ(precinct.return_block(record), 3);
  EXPECT_THROW(precinct.take_block(0, CodecPoint(0, 0)), testing::SinkError);
}

TEST(PrecinctHandle, KeysDifferBetweenPrecinctsAndResolutions) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(32, 32, {"layers=1", "levels=1", "use_precincts=yes", "precinct_size={16,16}"});
  std::vector<std::int64_t> keys;
  for (int r = 0; r < 2; ++r) {
    Resolution resolution = memory.resolution(r);
    const CodecRect range = resolution.precinct_range();
    for (int y = 0; y < range.size.y; ++y) {
      for (int x = 0; x < range.size.x; ++x) {
        const CodecPoint index(range.origin.y + y, range.origin.x + x);
        Precinct precinct = resolution.acquire_precinct(index);
        EXPECT_EQ(precinct.key(), resolution.precinct_key(index));
        keys.push_back(precinct.key());
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

}  // namespace
}  // namespace jp2codec
