// Tiles read their tile-parts and packets through the tile record: a codestream
// whose tiles' tile-parts alternate decodes the same whichever order the tiles are
// acquired in, from a seekable source (tile-parts found by address) and from one
// that is read strictly in codestream order (other tiles' tile-parts read on the
// way), and also when two open tiles are read in turns.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::file_bytes;
using testing::read_codestream;
using testing::ReadingPlan;
using testing::TileDecoder;
using testing::TileSamples;

// Tile-parts of tiles 0, 1, 2, 3, then 0, 1, 3, 2 (an empty one), 2: two layers.
const char kAlternatingTileParts[] = JP2CODEC_TEST_DATA "/conformance/codestreams/p0_10.j2k";
// Tiles one after the other, packet headers in PPM segments of the main header.
const char kPpmHeaders[] = JP2CODEC_TEST_DATA "/conformance/codestreams/p1_05.j2k";

constexpr std::uint32_t kSeekable = CodestreamSource::seekable;
constexpr std::uint32_t kUnseekable = 0;

TileSamples decode_in_order(const std::vector<int>& order, const char* path = kAlternatingTileParts,
                            std::uint32_t flags = kSeekable) {
  ReadingPlan plan;
  plan.source_flags = flags;
  plan.order = order;
  return read_codestream(file_bytes(path), plan).samples;
}

TEST(TilePartReadingTest, AlternatingTilePartsDecodeTheSameInAnyTileOrder) {
  testing::ScopedTestSinks sinks;
  const TileSamples forward = decode_in_order({0, 1, 2, 3});
  ASSERT_EQ(forward.size(), 4u);
  for (const auto& tile : forward) {
    ASSERT_EQ(tile.size(), 3u);
    EXPECT_FALSE(tile[0].empty());
  }
  const std::vector<int> orders[] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}};
  for (std::uint32_t flags : {kSeekable, kUnseekable}) {
    for (const std::vector<int>& order : orders) {
      SCOPED_TRACE("flags " + std::to_string(flags) + ", first tile " + std::to_string(order[0]));
      EXPECT_EQ(decode_in_order(order, kAlternatingTileParts, flags), forward);
    }
  }
}

TEST(TilePartReadingTest, TwoOpenTilesReadInTurnsKeepTheirPlaces) {
  testing::ScopedTestSinks sinks;
  const TileSamples forward = decode_in_order({0, 1, 2, 3});
  for (std::uint32_t flags : {kSeekable, kUnseekable}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    testing::MemorySource source(file_bytes(kAlternatingTileParts), 512, flags);
    Codestream codestream;
    codestream.start_decoding(source);
    const CodecPoint origin = codestream.tile_range().origin;
    TileDecoder first(codestream.acquire_tile(origin));
    TileDecoder second(codestream.acquire_tile(CodecPoint(origin.y, origin.x + 1)));
    while (first.pull_row() | second.pull_row()) {
    }
    EXPECT_EQ(first.finish(), forward[0]);
    EXPECT_EQ(second.finish(), forward[1]);
    codestream.dispose();
  }
}

// PPM hands packet headers out in codestream order: a tile acquired before the
// tiles ahead of it in the codestream has them read on the way.
TEST(TilePartReadingTest, PpmHeadersWithTilesReadOutOfOrderDecodeTheSame) {
  testing::ScopedTestSinks sinks;
  const TileSamples forward = decode_in_order({0, 1, 2}, kPpmHeaders);
  for (std::uint32_t flags : {kSeekable, kUnseekable}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    EXPECT_EQ(decode_in_order({2, 1, 0}, kPpmHeaders, flags), forward);
    // Restricted to tile 2 (of 15 x 15 tiles of 37 from (2, 8), image from (12, 17)):
    // the tile-parts of tiles 0 and 1 are passed over with their headers.
    ReadingPlan plan;
    plan.source_flags = flags;
    plan.restrict_region = true;
    plan.region = CodecRect(CodecPoint(12, 82), CodecPoint(27, 37));
    const TileSamples alone = read_codestream(file_bytes(kPpmHeaders), plan).samples;
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], forward[2]);
  }
}

// Tile 3's tile-parts are the 4th and the 7th: the second one claims TPsot 2.
TEST(TilePartReadingTest, ATileWhosePartsComeAsZeroThenTwoIsAnError) {
  testing::ScopedTestSinks sinks;
  testing::Bytes bytes = file_bytes(kAlternatingTileParts);
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(bytes);
  ASSERT_GT(places.size(), 6u);
  const std::size_t second_part_of_tile_3 = places[6].offset;
  ASSERT_EQ(bytes[second_part_of_tile_3 + 5], 3);   // Isot
  ASSERT_EQ(bytes[second_part_of_tile_3 + 10], 1);  // TPsot
  bytes[second_part_of_tile_3 + 10] = 2;
  for (std::uint32_t flags : {kSeekable, kUnseekable}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    ReadingPlan plan;
    plan.source_flags = flags;
    plan.order = {3};
    try {
      read_codestream(bytes, plan);
      ADD_FAILURE() << "no error";
    } catch (const testing::SinkError& error) {
      EXPECT_NE(std::string(error.what()).find("tile-parts of tile 3 are out of order: tile-part 2 comes "
                                               "where 1 was expected"),
                std::string::npos)
          << error.what();
    }
  }
}

// Tile-parts whose length claims more bytes than the data hold: the tile-parts
// after them cannot be found, or a tile-part's own data are cut short. Either is
// an error, or a warning in recovery mode, where what can be read is read; never a
// quiet read of empty tiles.
TEST(TilePartReadingTest, ATilePartRunningPastTheDataIsReported) {
  const char kThreeLayers[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plain.j2k";  // 4 tiles, 3 tile-parts each
  struct Case {
    const char* what;
    bool grow_first_psot;     // the first tile-part of tile 0 claims more than all the data
    std::size_t cut_to_part;  // the data end inside this tile-part (0: not cut)
    const char* expected;
  };
  const Case cases[] = {
      {"a first tile-part claiming more than the data", true, 0, "beyond the end of the data"},
      {"data cut inside tile 2", false, 7, "The data end inside a tile-part of tile 2"},
  };
  for (const Case& c : cases) {
    testing::Bytes bytes = file_bytes(kThreeLayers);
    const std::vector<testing::TilePartPlace> places = testing::tile_part_places(bytes);
    ASSERT_EQ(places.size(), 12u);
    if (c.grow_first_psot) {
      const std::uint32_t psot = static_cast<std::uint32_t>(bytes.size()) + 100;
      for (int i = 0; i < 4; ++i) bytes[places[0].offset + 6 + i] = static_cast<std::uint8_t>(psot >> (24 - 8 * i));
    }
    if (c.cut_to_part != 0) bytes.resize(places[c.cut_to_part].offset + 40);
    for (std::uint32_t flags : {kSeekable, kUnseekable}) {
      SCOPED_TRACE(std::string(c.what) + ", flags " + std::to_string(flags));
      testing::ScopedTestSinks sinks;
      ReadingPlan plan;
      plan.source_flags = flags;
      try {
        read_codestream(bytes, plan);
        ADD_FAILURE() << "no error";
      } catch (const testing::SinkError& error) {
        EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
      }
      plan.recovery = true;
      const TileSamples recovered = read_codestream(bytes, plan).samples;
      EXPECT_EQ(recovered.size(), 4u);
      EXPECT_NE(sinks.warnings().text().find(c.expected), std::string::npos) << sinks.warnings().text();
    }
  }
}

}  // namespace
}  // namespace jp2codec
