// PPM and PPT collection: PackedHeaderStore orders segments by their index byte and
// hands each tile-part its share; PackedHeaderReader serves the bytes from chunks.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>

#include "codestream/marker_segment.h"
#include "codestream/markers.h"
#include "codestream/packed_header_reader.h"
#include "codestream/packed_header_store.h"
#include "codestream/source_reader.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"
#include "tier1/chunk_pool.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemorySource;
using testing::read_all;
using testing::ScopedTestSinks;
using testing::SinkError;

// A marker segment read from its codestream bytes: code, length field, body.
class SegmentMaker {
 public:
  explicit SegmentMaker(int bytes_per_fetch = 512) : bytes_per_fetch_(bytes_per_fetch) {}

  const MarkerSegment& make(std::uint16_t code, const Bytes& body) {
    Bytes bytes{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code),
                static_cast<std::uint8_t>((body.size() + 2) >> 8),
                static_cast<std::uint8_t>(body.size() + 2)};
    bytes.insert(bytes.end(), body.begin(), body.end());
    source_ = std::make_unique<MemorySource>(bytes, bytes_per_fetch_);
    reader_ = std::make_unique<SourceReader>(*source_);
    segment_ = std::make_unique<MarkerSegment>(*reader_);
    EXPECT_TRUE(segment_->fetch_next(false, false));
    return *segment_;
  }

 private:
  int bytes_per_fetch_;
  std::unique_ptr<MemorySource> source_;
  std::unique_ptr<SourceReader> reader_;
  std::unique_ptr<MarkerSegment> segment_;
};

TEST(PackedHeaderReaderTest, ServesAppendedBytesAcrossChunksAndRefills) {
  ChunkPool pool;
  Bytes data(1500);
  std::iota(data.begin(), data.end(), 0);
  {
    PackedHeaderReader reader(pool);
    reader.append(data.data(), 1000);
    Bytes first(1000);
    EXPECT_EQ(reader.take_bytes(first.data(), 1000), 1000);
    std::uint8_t byte;
    EXPECT_FALSE(reader.take_byte(byte));
    reader.append(data.data() + 1000, 500);  // the next tile-part's share
    Bytes all = first;
    const Bytes rest = read_all(reader);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, data);
    EXPECT_GT(pool.chunks_in_use(), 0);
  }
  EXPECT_EQ(pool.chunks_in_use(), 0);
}

TEST(PackedHeaderReaderTest, RefillsCopyAtMost506Bytes) {
  ChunkPool pool;
  PackedHeaderReader reader(pool);
  const Bytes data(600, 0xAB);
  reader.append(data.data(), 600);
  ASSERT_TRUE(reader.fill_buffer());
  Bytes block(600);
  EXPECT_EQ(reader.take_bytes(block.data(), 600), 600);
  EXPECT_EQ(block, data);
}

// Counts the refills, so that the size of each one shows.
class RefillCountingReader : public PackedHeaderReader {
 public:
  using PackedHeaderReader::PackedHeaderReader;
  bool fill_buffer() override {
    ++refills;
    return PackedHeaderReader::fill_buffer();
  }
  int refills = 0;
};

TEST(PackedHeaderReaderTest, EachRefillTakes506Bytes) {
  ChunkPool pool;
  RefillCountingReader reader(pool);
  Bytes data(1100);
  std::iota(data.begin(), data.end(), 0);
  reader.append(data.data(), 1100);
  Bytes block(506);
  ASSERT_EQ(reader.take_bytes(block.data(), 506), 506);
  EXPECT_EQ(reader.refills, 1);
  std::uint8_t byte;
  ASSERT_TRUE(reader.take_byte(byte));
  EXPECT_EQ(reader.refills, 2);
  EXPECT_EQ(byte, data[506]);
  // The room in front of the buffer still takes six bytes back after the refill.
  for (int i = 0; i < ByteInput::put_back_room; ++i) {
    reader.put_back(data[static_cast<std::size_t>(506 - i)]);
  }
  Bytes again(6);
  ASSERT_EQ(reader.take_bytes(again.data(), 6), 6);
  EXPECT_EQ(again, Bytes(data.begin() + 501, data.begin() + 507));
}

TEST(PackedHeaderStoreTest, PptSegmentsAreHandedOutInIndexOrder) {
  for (int per_fetch = 1; per_fetch <= ByteInput::buffer_size; ++per_fetch) {
    SCOPED_TRACE("bytes per fetch " + std::to_string(per_fetch));
    ChunkPool pool;
    SegmentMaker maker(per_fetch);
    PackedHeaderStore store;
    store.add_segment(maker.make(marker::PPT, {1, 0xB1, 0xB2}));
    store.add_segment(maker.make(marker::PPT, {0, 0xA1}));
    EXPECT_FALSE(store.is_ppm());
    PackedHeaderReader reader(pool);
    store.hand_out_next(reader);
    EXPECT_TRUE(store.is_empty());
    EXPECT_EQ(read_all(reader), (Bytes{0xA1, 0xB1, 0xB2}));
  }
}

TEST(PackedHeaderStoreTest, PpmSharesFollowNppmAcrossSegments) {
  ChunkPool pool;
  SegmentMaker maker;
  PackedHeaderStore store;
  // Tile-part 0: 3 bytes; tile-part 1: 4 bytes, 2 of them in the next segment.
  store.add_segment(maker.make(marker::PPM, {1, 0xC1, 0xC2}));
  store.add_segment(maker.make(marker::PPM, {0, 0, 0, 0, 3, 0xA1, 0xA2, 0xA3,
                                             0, 0, 0, 4, 0xB1, 0xB2}));
  EXPECT_TRUE(store.is_ppm());
  PackedHeaderReader first(pool), second(pool), third(pool);
  store.hand_out_next(first);
  store.hand_out_next(second);
  EXPECT_EQ(read_all(first), (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(read_all(second), (Bytes{0xB1, 0xB2, 0xC1, 0xC2}));
  EXPECT_TRUE(store.is_empty());
}

TEST(PackedHeaderStoreTest, SkipPassesOverOneTilePartsShare) {
  ChunkPool pool;
  SegmentMaker maker;
  PackedHeaderStore store;
  store.add_segment(maker.make(marker::PPM, {0, 0, 0, 0, 1, 0xA1, 0, 0, 0, 1, 0xB1}));
  store.skip_next();
  PackedHeaderReader reader(pool);
  store.hand_out_next(reader);
  EXPECT_EQ(read_all(reader), (Bytes{0xB1}));
}

struct StoreErrorCase {
  const char* name;
  std::vector<Bytes> ppm_bodies;
  int hand_outs;
  const char* expected_text;
};

class PackedHeaderStoreErrorTest : public ::testing::TestWithParam<StoreErrorCase> {};

TEST_P(PackedHeaderStoreErrorTest, ReportsTheFault) {
  const StoreErrorCase& c = GetParam();
  ScopedTestSinks sinks;
  ChunkPool pool;
  SegmentMaker maker;
  PackedHeaderStore store;
  try {
    for (const Bytes& body : c.ppm_bodies) store.add_segment(maker.make(marker::PPM, body));
    for (int i = 0; i < c.hand_outs; ++i) {
      PackedHeaderReader reader(pool);
      store.hand_out_next(reader);
    }
    FAIL() << "no error";
  } catch (const SinkError& error) {
    EXPECT_NE(std::string(error.what()).find(c.expected_text), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PackedHeaderStoreErrorTest,
    ::testing::Values(
        StoreErrorCase{"empty_segment", {{}}, 0, "no index byte"},
        StoreErrorCase{"same_index_twice", {{3, 0, 0, 0, 0}, {3, 0, 0, 0, 0}}, 0, "index 3"},
        StoreErrorCase{"nothing_left", {{0, 0, 0, 0, 1, 9}}, 2, "no packed packet headers left"},
        StoreErrorCase{"split_nppm", {{0, 0, 0}, {1, 0, 1, 9}}, 1, "split"},
        StoreErrorCase{"share_runs_out", {{0, 0, 0, 0, 5, 1, 2}}, 1, "end early"}),
    [](const ::testing::TestParamInfo<StoreErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jp2codec
