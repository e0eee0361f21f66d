// Reading roads that change under a codestream kept in memory or share what it holds:
// restrictions (components, discarded levels, layers, region) and orientation changed
// between reads of a codestream that keeps its data, also with a memory allowance of
// one byte and one resident tile; two codestreams sharing one pool read tile by tile
// in turn; every precinct's packets asked for before its tile is decoded. Each read
// gives what a fresh read with the same settings gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemorySource;
using testing::TileDecoder;
using Samples = std::vector<std::vector<std::int32_t>>;  // per component

constexpr std::uint32_t kSeekable = CodestreamSource::seekable;

// The first four fields are given to restrict_input in this order; the region is passed only when
// has_region is set.
struct Settings {
  int first_component, component_count, discard_levels, layer_limit;
  bool has_region;
  CodecRect region;
  bool transpose, vertical_flip, horizontal_flip;
};

// Sets the orientation first and then the restrictions, on whichever codestream the caller passes.
void apply(Codestream codestream, const Settings& s) {
  codestream.set_orientation(s.transpose, s.vertical_flip, s.horizontal_flip);
  codestream.restrict_input(s.first_component, s.component_count, s.discard_levels, s.layer_limit,
                            s.has_region ? &s.region : nullptr);
}

// Tiles are numbered row by row within the current tile range: with 3 columns, t = 5 is row 1,
// column 2 from the range origin.
Tile acquire(Codestream codestream, int t) {
  const CodecRect range = codestream.tile_range();
  return codestream.acquire_tile(CodecPoint(range.origin.y + t / range.size.x, range.origin.x + t % range.size.x));
}

// The range depends on the restrictions in force, so read_tiles asks for it again after each
// apply.
int tile_count(Codestream codestream) {
  const CodecRect range = codestream.tile_range();
  return range.size.y * range.size.x;
}

std::vector<Samples> read_tiles(Codestream codestream) {
  std::vector<Samples> samples;
  for (int t = 0; t < tile_count(codestream); ++t) samples.push_back(TileDecoder(acquire(codestream, t)).finish());
  return samples;
}

// The reference read: a new source and codestream for every call, so nothing is carried over from
// the reads it is compared with.
std::vector<Samples> fresh_read(const Bytes& bytes, std::uint32_t flags, const Settings& s) {
  MemorySource source(bytes, 512, flags);
  Codestream codestream;
  codestream.start_decoding(source);
  apply(codestream, s);
  std::vector<Samples> samples = read_tiles(codestream);
  codestream.dispose();
  return samples;
}

// Three components on grids of their own in 3 x 3 tiles, 3 layers.
Bytes written(const std::vector<std::string>& extra) {
  // Each component's size is 73 by 61 divided by its factors and rounded up: the {2,2} component
  // is 37 by 31.
  const std::vector<CodecPoint> factors = {{1, 1}, {2, 2}, {1, 2}};
  testing::Image image;
  for (const CodecPoint f : factors) {
    image.push_back(testing::make_image((73 + f.x - 1) / f.x, (61 + f.y - 1) / f.y, 8, false, 1, 3 + f.x)[0]);
  }
  std::vector<std::string> texts = {"reversible=yes", "colour_transform=no", "subsampling={1,1},{2,2},{1,2}",
                                    "tile_size={24,32}", "levels=3", "block_size={4,4}"};
  texts.insert(texts.end(), extra.begin(), extra.end());
  return testing::encode_image(image, texts, 3);
}

// Three layouts: RPCL with precincts; PCRL with precincts, PLT, TLM and tile-parts split by
// resolution; and LRCP with per-tile overrides of layers and levels for one tile.
const std::vector<std::vector<std::string>>& layouts() {
  static const std::vector<std::vector<std::string>> all = {
      {"use_precincts=yes", "precinct_size={8,8},{4,4}", "progression=RPCL"},
      {"use_precincts=yes", "precinct_size={8,8},{4,4}", "progression=PCRL", "write_plt=yes", "tlm_entries=1",
       "tile_part_division=R"},
      {"progression=LRCP", "layers:T1=1", "levels:T2=1"},
  };
  return all;
}

TEST(ChangingRestrictions, EachReadOfAKeptCodestreamEqualsAFreshReadWithItsSettings) {
  testing::ScopedTestSinks sinks;
  // Each step changes the components, levels, layers, region or orientation from the step before;
  // the last step lifts every restriction.
  const std::vector<Settings> steps = {
      {0, 0, 0, 1, true, CodecRect(CodecPoint(3, 4), CodecPoint(10, 12)), false, false, false},
      {1, 1, 1, 0, true, CodecRect(CodecPoint(40, 50), CodecPoint(21, 23)), false, false, false},
      {1, 2, 0, 2, false, CodecRect(), true, false, false},
      {0, 0, 2, 0, true, CodecRect(CodecPoint(20, 20), CodecPoint(30, 30)), true, true, true},
      {2, 1, 0, 0, false, CodecRect(), false, true, false},
      {0, 0, 0, 0, false, CodecRect(), false, false, true},
      {0, 0, 0, 0, false, CodecRect(), false, false, false},
  };
  for (std::size_t w = 0; w < layouts().size(); ++w) {
    const Bytes bytes = written(layouts()[w]);
    for (const std::uint32_t flags : {std::uint32_t{0}, kSeekable}) {
      for (const bool bounded : {false, true}) {
        SCOPED_TRACE("layout " + std::to_string(w) + ", flags " + std::to_string(flags) +
                     (bounded ? ", bounded memory" : ""));
        MemorySource source(bytes, 97, flags);
        Codestream codestream;
        codestream.start_decoding(source);
        codestream.keep_decoded_data();
        // An allowance of one byte and one resident tile, the tightest setting tried.
        if (bounded) {
          codestream.add_memory_allowance(1);
          codestream.limit_resident_tiles(1);
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
          SCOPED_TRACE("step " + std::to_string(i));
          EXPECT_EQ(testing::error_text_of([&] {
                      apply(codestream, steps[i]);
                      EXPECT_EQ(read_tiles(codestream), fresh_read(bytes, flags, steps[i]));
                    }),
                    "");
        }
        codestream.dispose();
      }
    }
  }
}

TEST(ChangingRestrictions, TwoCodestreamsSharingOnePoolReadInTurnAsEachAlone) {
  testing::ScopedTestSinks sinks;
  const Bytes first = written(layouts()[0]);
  const Bytes second = written(layouts()[2]);
  const Settings all{0, 0, 0, 0, false, CodecRect(), false, false, false};
  for (const bool keep : {false, true}) {
    for (const std::uint32_t flags : {std::uint32_t{0}, kSeekable}) {
      SCOPED_TRACE(std::string(keep ? "kept" : "one pass") + ", flags " + std::to_string(flags));
      const std::vector<Samples> expected_first = fresh_read(first, flags, all);
      const std::vector<Samples> expected_second = fresh_read(second, flags, all);
      MemorySource source_first(first, 61, flags);
      MemorySource source_second(second, 61, flags);
      Codestream a, b;
      a.start_decoding(source_first);
      b.start_decoding(source_second);
      // b uses a's pool, so the allowance given to a applies to both codestreams.
      b.use_shared_pool(a);
      if (keep) {
        a.keep_decoded_data();
        b.keep_decoded_data();
      }
      a.add_memory_allowance(100);
      const int tiles = tile_count(a);
      // With kept data, a second round reads tiles that were already decoded once.
      for (int round = 0; round < (keep ? 2 : 1); ++round) {
        for (int i = 0; i < tiles; ++i) {
          // For 9 tiles the order is 0, 5, 1, 6, 2, 7, 3, 8, 4, while b reads its tiles from last
          // to first.
          const int t = (i * 5) % tiles;  // 5 and 9 share no factor
          EXPECT_EQ(TileDecoder(acquire(a, t)).finish(), expected_first[t]) << "first, tile " << t;
          const int u = tiles - 1 - i;
          EXPECT_EQ(TileDecoder(acquire(b, u)).finish(), expected_second[u]) << "second, tile " << u;
        }
      }
      a.dispose();
      b.dispose();
    }
  }
}

// Asking each precinct for its packets (loading it) before the tile is decoded
// reads them all, once, and leaves the decode as it was.
TEST(ChangingRestrictions, PrecinctsAskedForTheirPacketsFirstDecodeAsAFreshRead) {
  testing::ScopedTestSinks sinks;
  const CodecRect region(CodecPoint(5, 7), CodecPoint(20, 19));
  for (std::size_t w = 0; w < layouts().size(); ++w) {
    const Bytes bytes = written(layouts()[w]);
    for (const bool keep : {false, true}) {
      for (const std::uint32_t flags : {std::uint32_t{0}, kSeekable}) {
        for (const Settings& s : {Settings{0, 0, 0, 0, false, CodecRect(), false, false, false},
                                  Settings{0, 0, 0, 2, true, region, false, true, false}}) {
          SCOPED_TRACE("layout " + std::to_string(w) + (keep ? ", kept" : "") + ", flags " + std::to_string(flags) +
                       ", layer limit " + std::to_string(s.layer_limit));
          const std::vector<Samples> expected = fresh_read(bytes, flags, s);
          MemorySource source(bytes, 97, flags);
          Codestream codestream;
          codestream.start_decoding(source);
          if (keep) codestream.keep_decoded_data();
          apply(codestream, s);
          for (int t = 0; t < tile_count(codestream); ++t) {
            Tile tile = acquire(codestream, t);
            for (int c = 0; c < tile.component_count(); ++c) {
              // Walks from the tile's highest resolution down until exists() is false.
              for (Resolution res = tile.component(c).resolution(); res.exists(); res = res.next_lower()) {
                const CodecRect range = res.precinct_range();
                for (int i = 0; i < range.size.y * range.size.x; ++i) {
                  const CodecPoint index(range.origin.y + i / range.size.x, range.origin.x + i % range.size.x);
                  // Asked first with true and then with false; both calls must give the same
                  // count, at least the layer count.
                  const int packets = res.precinct_packet_count(index, true);
                  EXPECT_GE(packets, tile.layer_count());
                  EXPECT_EQ(res.precinct_packet_count(index, false), packets);
                }
              }
            }
            EXPECT_EQ(TileDecoder(tile).finish(), expected[static_cast<std::size_t>(t)]) << "tile " << t;
          }
          codestream.dispose();
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
