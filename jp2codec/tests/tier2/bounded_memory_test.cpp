// Memory of a codestream that keeps its decoded data while a large image is read
// region by region: closed tiles are released before the next tile-part is read,
// and precincts whose blocks were all returned are parked and released (to be read
// again from their PLT addresses) while the pool is over its threshold. The peak of
// the pool's structure bytes and chunks stays near the allowance, where without one
// it grows with the part of the image read so far; the samples are those of fresh
// reads either way.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemorySource;
using testing::TileDecoder;

using RegionSamples = std::vector<std::vector<std::int32_t>>;  // per tile met, of its one component

constexpr int kSide = 192;
constexpr int kWindow = 48;

// With the indexes, tiles and precincts can be found again after a release.
Bytes encode_large(const char* tile_size, bool indexes = true) {
  const testing::Image image = testing::make_image(kSide, kSide, 8, false, 1, 41);
  std::vector<std::string> texts = {"reversible=yes",        std::string("tile_size=") + tile_size,
                                    "levels=3",              "use_precincts=yes",
                                    "precinct_size={16,16}", "block_size={8,8}",
                                    "progression=RPCL"};
  if (indexes) texts.insert(texts.end(), {"write_plt=yes", "tlm_entries=1"});
  return testing::encode_image(image, texts, 2);
}

// The windows of kWindow x kWindow samples, row by row across the image.
std::vector<CodecRect> windows() {
  std::vector<CodecRect> all;
  for (int y = 0; y < kSide; y += kWindow) {
    for (int x = 0; x < kSide; x += kWindow) all.push_back(CodecRect(CodecPoint(y, x), CodecPoint(kWindow, kWindow)));
  }
  return all;
}

RegionSamples read_region(Codestream codestream, const CodecRect& region) {
  codestream.restrict_input(0, 0, 0, 0, &region);
  const CodecRect tiles = codestream.tile_range();
  RegionSamples samples;
  for (int ty = 0; ty < tiles.size.y; ++ty) {
    for (int tx = 0; tx < tiles.size.x; ++tx) {
      samples.push_back(TileDecoder(codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx)))
                            .finish()[0]);
    }
  }
  return samples;
}

struct Reading {
  std::vector<RegionSamples> regions;
  std::int64_t peak_memory = 0;  // structure bytes and chunk bytes at their peaks
};

// Reads every window in one codestream that keeps its data (allowance -1: a fresh
// codestream per window, without keeping data).
Reading read_windows(const Bytes& bytes, std::int32_t allowance) {
  Reading reading;
  MemorySource source(bytes, 512, CodestreamSource::seekable);
  Codestream codestream;
  if (allowance >= 0) {
    codestream.start_decoding(source);
    codestream.keep_decoded_data();
    codestream.add_memory_allowance(allowance);
  }
  for (const CodecRect& window : windows()) {
    if (allowance < 0) {
      MemorySource fresh(bytes, 512, CodestreamSource::seekable);
      Codestream once;
      once.start_decoding(fresh);
      reading.regions.push_back(read_region(once, window));
      once.dispose();
      continue;
    }
    reading.regions.push_back(read_region(codestream, window));
  }
  if (allowance >= 0) {
    reading.peak_memory = codestream.state_memory(true) + codestream.chunk_memory(true);
    codestream.dispose();
  }
  return reading;
}

TEST(BoundedMemoryTest, AnAllowanceBoundsAPersistentRegionByRegionRead) {
  testing::ScopedTestSinks sinks;
  constexpr std::int32_t kAllowance = 16 * 1024;
  for (const char* tile_size : {"{48,48}", "{192,192}"}) {
    SCOPED_TRACE(std::string("tiles of ") + tile_size);
    const Bytes bytes = encode_large(tile_size);
    const Reading fresh = read_windows(bytes, -1);
    const Reading unbounded = read_windows(bytes, INT_MAX);
    const Reading bounded = read_windows(bytes, kAllowance);
    EXPECT_EQ(unbounded.regions, fresh.regions);
    EXPECT_EQ(bounded.regions, fresh.regions);
    EXPECT_LT(bounded.peak_memory, unbounded.peak_memory / 3);
    EXPECT_LT(bounded.peak_memory, 2 * kAllowance) << "unbounded: " << unbounded.peak_memory;
  }
}

// The structure bytes in use once a region of the one tile is decoded, before the
// tile is closed, reading from a sequential source.
std::int64_t structure_bytes_before_closing(const Bytes& bytes, bool keep) {
  MemorySource source(bytes, 512, 0);
  Codestream codestream;
  codestream.start_decoding(source);
  if (keep) codestream.keep_decoded_data();
  const CodecRect middle(CodecPoint(80, 72), CodecPoint(24, 40));
  codestream.restrict_input(0, 0, 0, 0, &middle);
  TileDecoder decoder(codestream.acquire_tile(CodecPoint(0, 0)));
  while (decoder.pull_row()) {
  }
  const std::int64_t in_use = codestream.state_memory(false);
  decoder.finish();
  codestream.dispose();
  return in_use;
}

// Reading once, the precincts read only to get past them (outside the region) are
// released as soon as their packets are read; kept data keep them all.
TEST(BoundedMemoryTest, AOneTimeRegionReadKeepsOnlyThePrecinctsItOpens) {
  testing::ScopedTestSinks sinks;
  const Bytes bytes = encode_large("{192,192}", false);
  EXPECT_LT(structure_bytes_before_closing(bytes, false), structure_bytes_before_closing(bytes, true) / 3);
}

}  // namespace
}  // namespace jp2codec
