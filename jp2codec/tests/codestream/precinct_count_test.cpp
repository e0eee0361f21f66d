// A tile's precinct and code-block counts come straight from SIZ and COD: a few
// dozen bytes can announce billions of precincts, or of code-blocks in a precinct.
// Acquiring such a tile gives an error message (never an exception out of the
// library or an allocation of gigabytes) unless the tile's data could hold that
// many packets; a tile up to the floor of 2^20 precincts is set up whatever its
// data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;

void put_u16(Bytes& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

void put_u32(Bytes& bytes, std::uint32_t value) {
  put_u16(bytes, value >> 16);
  put_u16(bytes, value & 0xFFFF);
}

enum class TilePart { none, sot_and_sod_only, to_the_end };

// COD and QCD of one precinct per sample: no wavelet levels, precincts of 1 x 1
// (64 x 64 blocks, 5-3 kernel, no quantisation, exponent 8).
const Bytes kPrecinctPerSample = {0xFF, 0x52, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04,
                                  0x00, 0x01, 0x00, 0xFF, 0x5C, 0x00, 0x04, 0x20, 0x40};
// COD and QCD of one wavelet level, the largest precincts and 4 x 4 code-blocks.
const Bytes kSmallestBlocks = {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                               0x00, 0x01, 0xFF, 0x5C, 0x00, 0x07, 0x20, 0x40, 0x48, 0x48, 0x50};

// One 8-bit component in a single tile of height x width with the given coding
// style, then one tile-part or none.
Bytes single_tile(std::uint32_t height, std::uint32_t width, const Bytes& coding_style, TilePart tile_part) {
  Bytes bytes = {0xFF, 0x4F, 0xFF, 0x51};
  put_u16(bytes, 41);
  put_u16(bytes, 0);  // Rsiz
  for (std::uint32_t value : {width, height, 0u, 0u, width, height, 0u, 0u}) put_u32(bytes, value);
  put_u16(bytes, 1);
  bytes.insert(bytes.end(), {7, 1, 1});
  bytes.insert(bytes.end(), coding_style.begin(), coding_style.end());
  if (tile_part != TilePart::none) {
    bytes.insert(bytes.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00});
    put_u32(bytes, tile_part == TilePart::to_the_end ? 0 : 14);
    bytes.insert(bytes.end(), {0x00, 0x01, 0xFF, 0x93});
  }
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  return bytes;
}

TEST(PrecinctCountTest, ATileWithMorePrecinctsThanItCanHoldIsAnError) {
  struct Case {
    const char* what;
    std::uint32_t height;
    std::uint32_t width;
    TilePart tile_part;
    const char* expected;  // null: the tile is set up
    const Bytes* coding_style = &kPrecinctPerSample;
    bool recovery = false;  // a tile without tile-parts is set up only after the warning that it lacks them
  };
  const Case cases[] = {
      {"65536 x 65536 with an empty tile-part", 65536, 65536, TilePart::sot_and_sod_only,
       "Tile 0 has 4294967296 precincts, more than the 1048576 that the tile's data can hold."},
      {"65536 x 65536 without a tile-part", 65536, 65536, TilePart::none,
       "Tile 0 has 4294967296 precincts, more than the 1048576 that the tile's data can hold.", &kPrecinctPerSample,
       true},
      {"65536 x 65536 with a tile-part to the end of the data", 65536, 65536, TilePart::to_the_end,
       "Tile 0 has 4294967296 precincts, more than the 67108864 allowed for one tile."},
      {"1024 x 1025 with an empty tile-part", 1024, 1025, TilePart::sot_and_sod_only,
       "Tile 0 has 1049600 precincts, more than the 1048576 that the tile's data can hold."},
      {"1024 x 1024 with an empty tile-part", 1024, 1024, TilePart::sot_and_sod_only, nullptr},
      {"65536 x 65536 in 4 x 4 code-blocks", 65536, 65536, TilePart::sot_and_sod_only,
       "tag-tree nodes for its code-blocks, more than the 4194304 allowed.", &kSmallestBlocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTestSinks sinks;
    testing::MemorySource source(single_tile(c.height, c.width, *c.coding_style, c.tile_part), 512,
                                 CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    if (c.recovery) codestream.use_recovery_mode(false);
    try {
      Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
      EXPECT_EQ(c.expected, nullptr) << "no error";
      EXPECT_EQ(tile.component(0).resolution().precinct_range().size, CodecPoint(1024, 1024));
      tile.finish();
    } catch (const testing::SinkError& error) {
      ASSERT_NE(c.expected, nullptr) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
    codestream.dispose();
  }
}

}  // namespace
}  // namespace jp2codec
