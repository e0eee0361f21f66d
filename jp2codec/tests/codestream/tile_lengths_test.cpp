// TLM as written (segment layout, placeholders, backpatching read back through the
// tile-part index) and PLT as read (per-precinct sums, when the index is used at all,
// and its errors).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codestream/codestream_state.h"
#include "codestream/marker_segment.h"
#include "codestream/markers.h"
#include "codestream/packet_length_index.h"
#include "codestream/source_reader.h"
#include "codestream/tile_length_index.h"
#include "codestream/tile_length_table.h"
#include "jp2codec/params.h"
#include "support/codestream_fixtures.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"
#include "tier1/chunk_pool.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::error_text_of;
using testing::MemorySource;
using testing::ScopedTestSinks;
using testing::segment;
using testing::VectorOutput;

// A target that keeps everything and can overwrite what it holds.
class PatchableTarget : public CodestreamTarget {
 public:
  bool store(const std::uint8_t* bytes, int count) override {
    for (int i = 0; i < count; ++i) {
      if (patch_at_ < data.size()) {
        data[patch_at_++] = bytes[i];
      } else {
        data.push_back(bytes[i]);
        patch_at_ = data.size();
      }
    }
    return true;
  }
  bool begin_backpatch(std::int64_t distance) override {
    distances.push_back(distance);
    patch_at_ = data.size() - static_cast<std::size_t>(distance);
    return true;
  }
  void end_backpatch() override { patch_at_ = data.size(); }

  Bytes data;
  std::vector<std::int64_t> distances;

 private:
  std::size_t patch_at_ = 0;
};

TEST(TileLengthTableTest, SegmentsHoldAtMost10921Entries) {
  TileLengthTable table;
  ASSERT_TRUE(table.prepare(64, 3));
  EXPECT_EQ(table.segment_entry_counts(), std::vector<int>({192}));
  VectorOutput out;
  table.write_placeholders(out);
  const Bytes& bytes = out.bytes();
  ASSERT_EQ(bytes.size(), 2u + 1156u);
  EXPECT_EQ(testing::hex_of(Bytes(bytes.begin(), bytes.begin() + 6)), "ff5504840060");

  ASSERT_TRUE(table.prepare(3641, 3));
  EXPECT_EQ(table.segment_entry_counts(), std::vector<int>({10921, 2}));
  EXPECT_EQ(table.total_bytes(), 6 + 6 * 10921 + 6 + 6 * 2);

  EXPECT_TRUE(table.prepare(10921, 255));  // 255 segments exactly
  EXPECT_FALSE(table.prepare(255 * 10921 + 1, 1));
  EXPECT_FALSE(table.is_used());
}

TEST(TileLengthTableTest, EntriesPerTileAreClamped) {
  TileLengthTable table;
  ASSERT_TRUE(table.prepare(2, -4));
  EXPECT_EQ(table.entries_per_tile(), 1);
  ASSERT_TRUE(table.prepare(2, 300));
  EXPECT_EQ(table.entries_per_tile(), 255);
}

TEST(TileLengthTableTest, LengthsBeyond32BitsAreErrors) {
  TileLengthTable table;
  ASSERT_TRUE(table.prepare(1, 1));
  EXPECT_NE(error_text_of([&] { table.record(0, std::int64_t{1} << 32); }), "");
}

// Writes "header", the placeholders, then tile-parts of the given lengths (filler
// bytes), and backpatches; the TLM read back must address every tile-part.
void write_and_patch(int tiles, int entries_per_tile, const std::vector<std::int64_t>& lengths,
                     PatchableTarget& target, std::int64_t& first_sot) {
  TileLengthTable table;
  ASSERT_TRUE(table.prepare(tiles, entries_per_tile));
  const Bytes header = {0xFF, 0x4F, 0xAA, 0xBB};
  target.store(header.data(), static_cast<int>(header.size()));
  {
    VectorOutput out;
    table.write_placeholders(out);
    target.store(out.bytes().data(), static_cast<int>(out.bytes().size()));
  }
  first_sot = static_cast<std::int64_t>(target.data.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const Bytes filler(static_cast<std::size_t>(lengths[i]), static_cast<std::uint8_t>(i));
    target.store(filler.data(), static_cast<int>(filler.size()));
    table.record(static_cast<int>(i) / entries_per_tile, lengths[i]);
  }
  table.backpatch(target, 0, 0);
}

TEST(TileLengthTableTest, BackpatchedEntriesReadBackAsAddresses) {
  ScopedTestSinks sinks;
  PatchableTarget target;
  std::int64_t first_sot = 0;
  const std::vector<std::int64_t> lengths = {20, 14, 300, 15, 16, 17};
  write_and_patch(3, 2, lengths, target, first_sot);
  // Read the TLM segment back from the written bytes.
  MemorySource source(Bytes(target.data.begin() + 4, target.data.end()));
  SourceReader reader(source);
  MarkerSegment marker(reader);
  ASSERT_TRUE(marker.fetch_next(false, false));
  ASSERT_EQ(marker.code(), marker::TLM);
  TileLengthIndex index;
  index.add_segment(marker);
  std::vector<TileTableEntry> table(3);
  index.build(first_sot, table);
  std::int64_t address = first_sot;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(table[i / 2].addresses[i % 2], address) << i;
    address += lengths[i];
  }
}

TEST(TileLengthTableTest, FragmentBackpatchGoesBackOverEarlierFragments) {
  // 2 tiles, 1 entry each; the second fragment writes tile 1 after 100 bytes of
  // earlier fragments: the distance reaches back to the second entry.
  TileLengthTable table;
  ASSERT_TRUE(table.prepare(2, 1));
  PatchableTarget target;
  const Bytes body(6 + 12 + 100 + 40, 0);
  target.store(body.data(), static_cast<int>(body.size()));
  table.record(1, 40);
  table.backpatch(target, 1, 100);
  ASSERT_EQ(target.distances.size(), 1u);
  EXPECT_EQ(target.distances[0], 6 + 40 + 100);
  EXPECT_EQ(testing::hex_of(Bytes(target.data.begin() + 12, target.data.begin() + 18)),
            "000100000028");
}

TEST(TileLengthIndexTest, NoTileNumbersCountTilesInOrder) {
  ScopedTestSinks sinks;
  MemorySource source(segment(marker::TLM, {0x00, 0x40, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 1, 44}));
  SourceReader reader(source);
  MarkerSegment marker(reader);
  ASSERT_TRUE(marker.fetch_next(false, false));
  TileLengthIndex index;
  index.add_segment(marker);
  std::vector<TileTableEntry> table(4);
  index.build(1000, table);
  EXPECT_EQ(table[0].addresses, std::vector<std::int64_t>({1000}));
  EXPECT_EQ(table[1].addresses, std::vector<std::int64_t>({1100}));
  EXPECT_EQ(table[2].addresses, std::vector<std::int64_t>({1300}));
  EXPECT_TRUE(table[3].addresses.empty());
  EXPECT_TRUE(table[3].list_closed);
}

// --- PLT ---------------------------------------------------------------------------

class PacketLengthIndexTest : public ::testing::Test {
 protected:
  PacketLengthIndexTest() : list_(testing::make_parameter_list(1, 1)) {
    index_.turn_on(pool_);
  }
  ~PacketLengthIndexTest() override { index_.release(); }

  ParameterGroup* cod(int layers, const char* progression) {
    ParameterGroup* group = list_->lookup_group("COD");
    group->apply_text(("layers=" + std::to_string(layers)).c_str());
    group->apply_text((std::string("progression=") + progression).c_str());
    return group;
  }
  void add_plt(const Bytes& body, ParameterGroup* cod_object) {
    MemorySource source(segment(marker::PLT, body));
    SourceReader reader(source);
    MarkerSegment marker(reader);
    ASSERT_TRUE(marker.fetch_next(false, false));
    index_.add_segment(marker, cod_object, nullptr);
  }

  std::unique_ptr<SizParameters> list_;
  ChunkPool pool_;
  PacketLengthIndex index_;
};

TEST_F(PacketLengthIndexTest, PositionFirstOrderSumsEachPrecinctsLayers) {
  ScopedTestSinks sinks;
  ParameterGroup* rpcl = cod(3, "RPCL");
  // Six packets: 10, 20, 200 (0x81 0x48), then 1, 2, 3.
  add_plt({0x00, 10, 20, 0x81, 0x48, 1, 2, 3}, rpcl);
  index_.configure(5000, 236, rpcl, nullptr, false, false);
  EXPECT_EQ(index_.next_length(), 5000);
  EXPECT_EQ(index_.next_length(), 5230);
  EXPECT_EQ(index_.next_length(), -1);
}

TEST_F(PacketLengthIndexTest, LayerFirstOrderIsReadButNotUsed) {
  ScopedTestSinks sinks;
  ParameterGroup* lrcp = cod(3, "LRCP");
  add_plt({0x00, 10, 20, 30}, lrcp);
  index_.configure(5000, 60, lrcp, nullptr, false, false);
  EXPECT_FALSE(index_.is_on());
  EXPECT_EQ(index_.next_length(), 0);
}

TEST_F(PacketLengthIndexTest, Errors) {
  ParameterGroup* one_layer = cod(1, "LRCP");
  EXPECT_NE(error_text_of([&] { add_plt({0x01, 10}, one_layer); }).find("Zplt 1"),
            std::string::npos);
}

TEST_F(PacketLengthIndexTest, LengthRunningPastTheSegmentIsAnError) {
  ParameterGroup* one_layer = cod(1, "LRCP");
  EXPECT_NE(error_text_of([&] { add_plt({0x00, 10, 0x81}, one_layer); }).find("past the end"),
            std::string::npos);
}

TEST_F(PacketLengthIndexTest, PrecinctLargerThanTheDataLeftIsAnError) {
  ParameterGroup* one_layer = cod(1, "LRCP");
  ScopedTestSinks sinks;
  add_plt({0x00, 10, 50}, one_layer);
  index_.configure(100, 30, one_layer, nullptr, false, false);
  EXPECT_EQ(index_.next_length(), 100);
  EXPECT_NE(error_text_of([&] { index_.next_length(); }).find("more than"), std::string::npos);
}

}  // namespace
}  // namespace jp2codec
