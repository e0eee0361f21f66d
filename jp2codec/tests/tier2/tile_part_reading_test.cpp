// Tiles read their tile-parts and packets through the tile record: a codestream
// whose tiles' tile-parts alternate decodes the same whichever order the tiles are
// acquired in, and also when two open tiles are read in turns.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

// Tile-parts of tiles 0, 1, 2, 3, then 0, 1, 3, 2 (an empty one), 2: two layers.
const char kAlternatingTileParts[] = JP2CODEC_TEST_DATA "/conformance/codestreams/p0_10.j2k";
// Tiles one after the other, packet headers in PPM segments of the main header.
const char kPpmHeaders[] = JP2CODEC_TEST_DATA "/conformance/codestreams/p1_05.j2k";

testing::Bytes file_bytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return testing::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The samples of one tile's components, decoded row by row; with partner, each
// row of the partner tile is pulled right after each row of this tile.
class TileDecoder {
 public:
  explicit TileDecoder(Tile tile) : tile_(tile) {
    for (int c = 0; c < tile.component_count(); ++c) {
      Resolution resolution = tile.component(c).resolution();
      regions_.push_back(resolution.region());
      stages_.push_back(make_synthesis_stage(resolution, arena_, false, 1.0f));
    }
    lines_.resize(stages_.size());
    for (std::size_t c = 0; c < lines_.size(); ++c) {
      lines_[c].reserve(arena_, regions_[c].size.x, true, false);
    }
    storage_.resize(arena_.total_reserved() / 8 + 1);
    arena_.attach_block(storage_.data());
    for (SampleLine& line : lines_) line.take_storage();
    samples_.resize(lines_.size());
  }

  bool pull_row() {
    bool any = false;
    for (std::size_t c = 0; c < lines_.size(); ++c) {
      if (row_ >= regions_[c].size.y) continue;
      stages_[c]->pull_line(lines_[c], false);
      for (int i = 0; i < regions_[c].size.x; ++i) samples_[c].push_back(lines_[c].ints()[i]);
      any = true;
    }
    ++row_;
    return any;
  }

  std::vector<std::vector<std::int32_t>> finish() {
    while (pull_row()) {
    }
    stages_.clear();
    tile_.finish();
    return samples_;
  }

 private:
  Tile tile_;
  SampleArena arena_;
  std::vector<CodecRect> regions_;
  std::vector<std::unique_ptr<PullStage>> stages_;
  std::vector<SampleLine> lines_;
  std::vector<std::uint64_t> storage_;
  std::vector<std::vector<std::int32_t>> samples_;
  int row_ = 0;
};

using TileSamples = std::vector<std::vector<std::vector<std::int32_t>>>;  // tile, component

TileSamples decode_in_order(const std::vector<int>& order, const char* path = kAlternatingTileParts) {
  testing::MemorySource source(file_bytes(path), 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  TileSamples result;
  try {
    const CodecRect tiles = codestream.tile_range();
    result.resize(static_cast<std::size_t>(tiles.size.y) * tiles.size.x);
    for (int number : order) {
      Tile tile = codestream.acquire_tile(
          CodecPoint(tiles.origin.y + number / tiles.size.x, tiles.origin.x + number % tiles.size.x));
      result[number] = TileDecoder(tile).finish();
    }
  } catch (...) {
    codestream.dispose();  // handles are plain values: an error leaves the state to us
    throw;
  }
  codestream.dispose();
  return result;
}

TEST(TilePartReadingTest, AlternatingTilePartsDecodeTheSameInAnyTileOrder) {
  testing::ScopedTestSinks sinks;
  const TileSamples forward = decode_in_order({0, 1, 2, 3});
  ASSERT_EQ(forward.size(), 4u);
  for (const auto& tile : forward) {
    ASSERT_EQ(tile.size(), 3u);
    EXPECT_FALSE(tile[0].empty());
  }
  EXPECT_EQ(decode_in_order({3, 2, 1, 0}), forward);
  EXPECT_EQ(decode_in_order({2, 0, 3, 1}), forward);
}

TEST(TilePartReadingTest, TwoOpenTilesReadInTurnsKeepTheirPlaces) {
  testing::ScopedTestSinks sinks;
  const TileSamples forward = decode_in_order({0, 1, 2, 3});
  testing::MemorySource source(file_bytes(kAlternatingTileParts), 512, CodestreamSource::seekable);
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

TEST(TilePartReadingTest, PpmHeadersWithTilesReadOutOfOrderAreAnError) {
  testing::ScopedTestSinks sinks;
  EXPECT_NO_THROW(decode_in_order({0, 1}, kPpmHeaders));
  try {
    decode_in_order({1}, kPpmHeaders);
    ADD_FAILURE() << "no error";
  } catch (const testing::SinkError& error) {
    EXPECT_NE(std::string(error.what()).find("PPM packet headers do not allow"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace jp2codec
