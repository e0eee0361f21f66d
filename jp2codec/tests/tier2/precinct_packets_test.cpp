// How many packets of a precinct a reading codestream has read, and reading them on
// request: in progression order, or from the precinct's address when PLT gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/codestream_fixtures.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

// 2 x 2 tiles, RPCL, 3 layers, 3 x 3 precincts at the top resolution; the indexed
// one has PLT in every tile-part header and TLM.
const char kIndexed[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plt_tlm.j2k";
const char kPlain[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plain.j2k";
constexpr int kLayers = 3;

CodecPoint first_precinct(const Resolution& resolution) { return resolution.precinct_range().origin; }

CodecPoint last_precinct(const Resolution& resolution) {
  const CodecRect range = resolution.precinct_range();
  return CodecPoint(range.origin.y + range.size.y - 1, range.origin.x + range.size.x - 1);
}

// A tile of a fixture opened for reading from a seekable source, with its top
// resolution; recovery mode on request.
struct TopResolution {
  TopResolution(testing::Bytes bytes, CodecPoint tile_index, bool recovery = false)
      : reading(std::move(bytes), CodestreamSource::seekable) {
    if (recovery) reading.codestream.use_recovery_mode(false);
    tile = reading.codestream.acquire_tile(tile_index);
    top = tile.component(0).resolution(2);
  }
  ~TopResolution() { tile.finish(); }

  testing::ReadingCodestream reading;
  Tile tile;
  Resolution top;
};

// In RPCL the top resolution's precincts come last, in raster order: asking for the
// last one reads every packet before it, so the first one has all its packets too.
TEST(PrecinctPacketCountTest, ReadingInProgressionOrderCountsThePacketsPassedOnTheWay) {
  testing::ScopedTestSinks sinks;
  TopResolution read(testing::file_bytes(kPlain), CodecPoint(0, 0));
  EXPECT_EQ(read.top.precinct_packet_count(first_precinct(read.top), false), 0);
  EXPECT_EQ(read.top.precinct_packet_count(last_precinct(read.top), false), 0);
  EXPECT_EQ(read.top.precinct_packet_count(last_precinct(read.top), true), kLayers);
  EXPECT_EQ(read.top.precinct_packet_count(first_precinct(read.top), false), kLayers);
  EXPECT_EQ(read.tile.component(0).resolution(0).precinct_packet_count(CodecPoint(0, 0), false), kLayers);
}

// With PLT the precincts the progression meets before the wanted one are passed
// over by address, unread; asked for, each is read from its address.
TEST(PrecinctPacketCountTest, WithPltPrecinctsPassedOverAreReadFromTheirAddresses) {
  testing::ScopedTestSinks sinks;
  TopResolution read(testing::file_bytes(kIndexed), CodecPoint(0, 0));
  EXPECT_EQ(read.top.precinct_packet_count(last_precinct(read.top), true), kLayers);
  EXPECT_EQ(read.top.precinct_packet_count(first_precinct(read.top), false), 0);
  EXPECT_EQ(read.top.precinct_packet_count(first_precinct(read.top), true), kLayers);
}

// The fixtures' last 300 bytes hold the end of tile 3's top resolution: cut there,
// in recovery mode its precincts get what is left (the eighth two of its three
// layers, the ninth none), read in progression order or from their addresses, and
// the counts say so.
TEST(PrecinctPacketCountTest, DataCutShortGiveTheCountOfPacketsThatWereThere) {
  testing::ScopedTestSinks sinks;
  for (const char* file : {kPlain, kIndexed}) {
    SCOPED_TRACE(file);
    testing::Bytes bytes = testing::file_bytes(file);
    bytes.resize(bytes.size() - 300);
    TopResolution read(bytes, CodecPoint(1, 1), true);
    const CodecRect range = read.top.precinct_range();
    std::string counts;
    for (int i = range.size.y * range.size.x - 1; i >= 0; --i) {  // the last first
      const CodecPoint index(range.origin.y + i / range.size.x, range.origin.x + i % range.size.x);
      counts.insert(0, std::to_string(read.top.precinct_packet_count(index, true)));
    }
    EXPECT_EQ(counts, "333333320");
  }
}

// Asked for, every precinct is read, also one without a block to open (a corner
// precinct whose part of an odd-sized resolution is one even sample, which holds no
// subband sample): with PLT such a precinct was passed over by its address, and the
// rest of the tile with it, and came back with no packet read.
TEST(PrecinctPacketCountTest, EveryPrecinctAskedForIsReadAlsoOneWithoutBlocks) {
  testing::ScopedTestSinks sinks;
  const testing::Image image = testing::make_image(9, 7, 8, false, 1, 3);
  const int layers = 2;
  const testing::Bytes bytes = testing::encode_image(
      image, {"reversible=yes", "levels=2", "use_precincts=yes", "precinct_size={2,2}", "progression=RPCL",
              "write_plt=yes"},
      layers);
  for (const std::uint32_t flags : {0u, std::uint32_t{CodestreamSource::seekable}}) {
    for (const bool last_first : {false, true}) {
      SCOPED_TRACE(std::string(flags != 0 ? "seekable" : "in codestream order") +
                   (last_first ? ", the last precinct first" : ", in raster order"));
      testing::ReadingCodestream reading(bytes, flags);
      Tile tile = reading.codestream.acquire_tile(CodecPoint(0, 0));
      std::string counts;
      for (int r = 0; r <= 2; ++r) {
        Resolution resolution = tile.component(0).resolution(r);
        const CodecRect range = resolution.precinct_range();
        const int count = range.size.y * range.size.x;
        for (int k = 0; k < count; ++k) {
          const int i = last_first ? count - 1 - k : k;
          const CodecPoint index(range.origin.y + i / range.size.x, range.origin.x + i % range.size.x);
          counts += std::to_string(resolution.precinct_packet_count(index, true));
        }
        counts += " ";
      }
      EXPECT_EQ(counts, std::string(1 * 2, '2') + " " + std::string(2 * 3, '2') + " " + std::string(4 * 5, '2') + " ");
      testing::TileDecoder(tile).finish();
    }
  }
}

TEST(PrecinctPacketCountTest, AnIndexOutsideTheResolutionIsAnError) {
  testing::ScopedTestSinks sinks;
  TopResolution read(testing::file_bytes(kPlain), CodecPoint(0, 0));
  const CodecPoint beyond(last_precinct(read.top).y + 1, 0);
  EXPECT_NE(testing::error_text_of([&] { read.top.precinct_packet_count(beyond, true); }), "");
}

}  // namespace
}  // namespace jp2codec
