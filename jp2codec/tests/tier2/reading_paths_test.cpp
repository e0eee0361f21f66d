// One codestream read along every road a reader may take must give the same samples:
// sequential or seekable sources handing out 1 or 512 bytes a fetch, tiles acquired in
// raster, reversed or interleaved order, with and without kept data, and under the
// same input restrictions. The codestreams come from our own writing with every
// tile-part division, PLT and TLM on and off, and tiny tiles of sub-sampled
// components (some holding no sample of a component).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::ReadingPlan;
using testing::TileSamples;

constexpr std::uint32_t kSeekable = CodestreamSource::seekable;

struct Writing {
  const char* name;
  int width, height, components;
  std::vector<std::string> texts;
  int layers;
};

const std::vector<Writing>& writings() {
  static const std::vector<Writing> table = {
      {"layers by layer, PLT and TLM", 40, 30, 1,
       {"reversible=yes", "tile_size={16,16}", "levels=2", "progression=LRCP", "tile_part_division=L",
        "write_plt=yes", "tlm_entries=3", "use_precincts=yes", "precinct_size={8,8}", "block_size={4,4}"},
       3},
      {"by resolution and component, no PLT or TLM", 33, 21, 3,
       {"reversible=yes", "tile_size={8,8}", "tile_origin={3,5}", "image_origin={4,6}", "levels=2",
        "progression=CPRL", "tile_part_division=R|C"},
       2},
      {"by resolution with PLT, LRCP", 24, 24, 1,
       {"reversible=yes", "tile_size={8,16}", "levels=3", "tile_part_division=R", "write_plt=yes",
        "block_size={4,4}"},
       2},
      {"TLM padding, one tile-part each", 20, 20, 1,
       {"reversible=yes", "tile_size={7,9}", "levels=1", "tlm_entries=4"}, 1},
      {"1 x 1 tiles", 5, 4, 1, {"reversible=yes", "tile_size={1,1}", "levels=1", "tlm_entries=1"}, 1},
      {"sub-sampled 3 x 3 in 2 x 2 tiles", 14, 11, 2,
       {"reversible=yes", "subsampling={1,1},{3,3}", "tile_size={2,2}", "levels=1", "progression=PCRL",
        "write_plt=yes", "tlm_entries=1"},
       2},
      {"tiles with coding values of their own", 36, 28, 1,
       {"reversible=yes", "tile_size={12,12}", "levels=2", "levels:T1=3", "levels:T4=1", "progression:T2=PCRL",
        "block_size:T3={4,4}", "tile_part_division=R", "write_plt=yes"},
       2},
  };
  return table;
}

Bytes write(const Writing& w) {
  testing::Image image = testing::make_image(w.width, w.height, 8, false, w.components, 5);
  for (const std::string& text : w.texts) {
    if (text == "subsampling={1,1},{3,3}") {
      testing::Image sub = testing::make_image((w.width + 2) / 3, (w.height + 2) / 3, 8, false, 1, 9);
      image[1] = sub[0];
    }
  }
  return testing::encode_image(image, w.texts, w.layers);
}

std::vector<int> reversed(int count) {
  std::vector<int> order;
  for (int t = count - 1; t >= 0; --t) order.push_back(t);
  return order;
}

std::vector<int> interleaved(int count) {
  std::vector<int> order;
  for (int t = 0; t < count; t += 2) order.push_back(t);
  for (int t = 1; t < count; t += 2) order.push_back(t);
  return order;
}

TEST(ReadingPathsTest, EveryRoadThroughACodestreamGivesTheSameSamples) {
  testing::ScopedTestSinks sinks;
  for (const Writing& w : writings()) {
    SCOPED_TRACE(w.name);
    const Bytes bytes = write(w);
    struct Restriction {
      const char* name;
      int discard_levels, layer_limit;
      bool region;
      CodecRect rect;
    };
    const Restriction restrictions[] = {
        {"all", 0, 0, false, CodecRect()},
        {"one layer", 0, 1, false, CodecRect()},
        {"one level discarded", 1, 0, false, CodecRect()},
        {"a region", 0, 0, true, CodecRect(CodecPoint(5, 3), CodecPoint(9, 11))},
    };
    for (const Restriction& r : restrictions) {
      ReadingPlan reference;
      reference.discard_levels = r.discard_levels;
      reference.layer_limit = r.layer_limit;
      reference.restrict_region = r.region;
      reference.region = r.rect;
      SCOPED_TRACE(r.name);
      const TileSamples expected = testing::read_codestream(bytes, reference).samples;
      const int tiles = static_cast<int>(expected.size());  // those that meet the region
      for (const std::uint32_t flags : {std::uint32_t{0}, kSeekable}) {
        for (const int fetch : {1, 512}) {
          for (int order = 0; order < 3; ++order) {
            ReadingPlan plan = reference;
            plan.source_flags = flags;
            plan.bytes_per_fetch = fetch;
            plan.order = order == 0 ? std::vector<int>() : order == 1 ? reversed(tiles) : interleaved(tiles);
            SCOPED_TRACE(std::string(w.name) + ", " + r.name + ", flags " + std::to_string(flags) + ", fetch " +
                         std::to_string(fetch) + ", order " + std::to_string(order));
            EXPECT_EQ(testing::read_codestream(bytes, plan).samples, expected);
          }
        }
      }
    }
  }
}

// A codestream that keeps its data, read with each tile acquired twice in an order
// that jumps back and forth: every decode equals the one-pass read's, from
// sequential and seekable sources and with a resident limit of one tile.
TEST(ReadingPathsTest, TilesKeptAndDecodedAgainGiveTheSameSamples) {
  testing::ScopedTestSinks sinks;
  for (const Writing& w : writings()) {
    SCOPED_TRACE(w.name);
    const Bytes bytes = write(w);
    const TileSamples expected = testing::read_codestream(bytes, ReadingPlan()).samples;
    const int tiles = static_cast<int>(expected.size());
    std::vector<int> order = interleaved(tiles);
    const std::vector<int> back = reversed(tiles);
    order.insert(order.end(), back.begin(), back.end());
    for (const std::uint32_t flags : {std::uint32_t{0}, kSeekable}) {
      for (const int resident : {1, 64}) {
        SCOPED_TRACE("flags " + std::to_string(flags) + ", resident " + std::to_string(resident));
        testing::MemorySource source(bytes, 97, flags);
        Codestream codestream;
        codestream.start_decoding(source);
        codestream.keep_decoded_data();
        codestream.limit_resident_tiles(resident);
        const CodecRect range = codestream.tile_range();
        for (const int number : order) {
          Tile tile = codestream.acquire_tile(
              CodecPoint(range.origin.y + number / range.size.x, range.origin.x + number % range.size.x));
          EXPECT_EQ(testing::TileDecoder(tile).finish(), expected[static_cast<std::size_t>(number)])
              << "tile " << number;
        }
        codestream.dispose();
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
