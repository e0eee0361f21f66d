// Reading a codestream that keeps its decoded data: a tile acquired again decodes to
// the same samples, and a tile read again after its restrictions were widened (more
// layers, fewer discarded levels, a larger region) decodes to what a fresh read with
// the wider restrictions gives. Both in every packet order that passes over a
// tile's precincts differently, from sources with and without seeking.
#include <gtest/gtest.h>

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
using testing::SinkError;
using testing::TileDecoder;

using Samples = std::vector<std::vector<std::int32_t>>;  // per component

constexpr int kTilesAcross = 2;
constexpr int kTileCount = 4;

// 2 x 2 tiles of 2 components, 3 layers, 2 levels; precincts of 2 x 2 blocks per band
// above the lowest resolution.
Bytes encode_tiled(const char* progression, const std::vector<std::string>& extra = {}) {
  const testing::Image image = testing::make_image(72, 60, 8, false, 2, 23);
  std::vector<std::string> texts = {"reversible=yes",        "tile_size={32,40}",
                                    "levels=2",              "use_precincts=yes",
                                    "precinct_size={32,32}", "block_size={8,8}",
                                    std::string("progression=") + progression};
  texts.insert(texts.end(), extra.begin(), extra.end());
  return testing::encode_image(image, texts, 3);
}

struct Restriction {
  int discard_levels = 0;
  int layer_limit = 0;  // 0: all
  const CodecRect* region = nullptr;
};

void restrict_to(Codestream codestream, const Restriction& restriction) {
  codestream.restrict_input(0, 0, restriction.discard_levels, restriction.layer_limit, restriction.region);
}

Samples decode_tile(Codestream codestream, int tile) {
  return TileDecoder(codestream.acquire_tile(CodecPoint(tile / kTilesAcross, tile % kTilesAcross))).finish();
}

// The tiles' samples from a codestream read once, without keeping its data.
std::vector<Samples> fresh_read(const Bytes& bytes, std::uint32_t flags, const Restriction& restriction,
                                const std::vector<int>& tiles) {
  MemorySource source(bytes, 512, flags);
  Codestream codestream;
  codestream.start_decoding(source);
  restrict_to(codestream, restriction);
  std::vector<Samples> samples;
  for (int tile : tiles) samples.push_back(decode_tile(codestream, tile));
  codestream.dispose();
  return samples;
}

// A codestream that keeps its decoded data, disposed of at the end of the scope.
class PersistentCodestream {
 public:
  PersistentCodestream(const Bytes& bytes, std::uint32_t flags) : source_(bytes, 512, flags) {
    codestream.start_decoding(source_);
    codestream.keep_decoded_data();
  }
  ~PersistentCodestream() { codestream.dispose(); }
  PersistentCodestream(const PersistentCodestream&) = delete;
  PersistentCodestream& operator=(const PersistentCodestream&) = delete;

  std::vector<Samples> read(const std::vector<int>& tiles) {
    std::vector<Samples> samples;
    for (int tile : tiles) samples.push_back(decode_tile(codestream, tile));
    return samples;
  }

  Codestream codestream;

 private:
  MemorySource source_;
};

struct SourceCase {
  const char* what;
  std::uint32_t flags;
  std::vector<std::string> texts;  // what the codestream carries to be found again
};

const SourceCase kSources[] = {
    {"sequential source", 0, {}},
    {"sequential source, a tile-part per resolution", 0, {"tile_part_division=R"}},
    {"seekable source", CodestreamSource::seekable, {}},
    {"seekable source with TLM and PLT", CodestreamSource::seekable, {"write_plt=yes", "tlm_entries=1"}},
};

const char* const kProgressions[] = {"RLCP", "LRCP", "RPCL"};

const std::vector<int> kAllTiles = {0, 1, 2, 3};

TEST(PersistentReadingTest, ATileDecodedAgainEqualsItsFirstDecode) {
  testing::ScopedTestSinks sinks;
  for (const char* progression : kProgressions) {
    for (const SourceCase& source : kSources) {
      const Bytes bytes = encode_tiled(progression, source.texts);
      for (int discard = 0; discard <= 1; ++discard) {
        SCOPED_TRACE(std::string(progression) + ", " + source.what + ", discard " + std::to_string(discard));
        Restriction restriction;
        restriction.discard_levels = discard;
        PersistentCodestream persistent(bytes, source.flags);
        restrict_to(persistent.codestream, restriction);
        const std::vector<Samples> first = persistent.read(kAllTiles);
        EXPECT_EQ(first, fresh_read(bytes, source.flags, restriction, kAllTiles));
        const std::vector<Samples> again = persistent.read({3, 1, 0, 2});
        EXPECT_EQ(again, (std::vector<Samples>{first[3], first[1], first[0], first[2]}));
        EXPECT_EQ(persistent.read({2}).front(), first[2]) << "a third time";
      }
    }
  }
}

TEST(PersistentReadingTest, WidenedRestrictionsReadWhatAFreshReadWithThemReads) {
  testing::ScopedTestSinks sinks;
  const CodecRect corner(CodecPoint(5, 9), CodecPoint(14, 17));  // inside tile 0
  const CodecRect across(CodecPoint(20, 30), CodecPoint(20, 20));  // meets all four tiles
  struct Widening {
    const char* what;
    Restriction narrow;
    Restriction wide;
    std::vector<int> narrow_tiles;
  };
  const Widening widenings[] = {
      {"one layer, then all", {0, 1, nullptr}, {}, kAllTiles},
      {"a level discarded, then none", {1, 0, nullptr}, {}, kAllTiles},
      {"a corner of one tile, then the image", {0, 0, &corner}, {}, {0}},
      {"a region across the tiles at half resolution with one layer, then two layers in full",
       {1, 1, &across}, {0, 2, nullptr}, kAllTiles},
  };
  for (const char* progression : kProgressions) {
    for (const SourceCase& source : kSources) {
      const Bytes bytes = encode_tiled(progression, source.texts);
      for (const Widening& widening : widenings) {
        SCOPED_TRACE(std::string(progression) + ", " + source.what + ", " + widening.what);
        PersistentCodestream persistent(bytes, source.flags);
        restrict_to(persistent.codestream, widening.narrow);
        EXPECT_EQ(persistent.read(widening.narrow_tiles),
                  fresh_read(bytes, source.flags, widening.narrow, widening.narrow_tiles));
        restrict_to(persistent.codestream, widening.wide);
        EXPECT_EQ(persistent.read({3, 0, 2, 1}), fresh_read(bytes, source.flags, widening.wide, {3, 0, 2, 1}));
      }
    }
  }
}

// The first block of band 1 of the top resolution of component 0 of tile 0.
struct OpenTile {
  explicit OpenTile(Codestream codestream) : tile(codestream.acquire_tile(CodecPoint(0, 0))) {
    band = tile.component(0).resolution().band(1);
    first_block = band.block_range().origin;
  }
  Tile tile;
  Subband band;
  CodecPoint first_block;
};

TEST(PersistentReadingTest, ABlockOpenedAgainAfterItsReturnIsAnError) {
  testing::ScopedTestSinks sinks;
  const Bytes bytes = encode_tiled("RPCL");
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping decoded data" : "reading once");
    MemorySource source(bytes, 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    if (keep) codestream.keep_decoded_data();
    OpenTile open(codestream);
    // The precinct holds further blocks that stay outstanding: only the reopened
    // block's own state tells that it was returned already.
    open.band.return_block(open.band.take_block(open.first_block));
    try {
      open.band.return_block(open.band.take_block(open.first_block));
      if (!keep) ADD_FAILURE() << "no error";
    } catch (const SinkError& error) {
      EXPECT_FALSE(keep) << error.what();
      EXPECT_NE(std::string(error.what()).find("no outstanding blocks"), std::string::npos) << error.what();
    }
    codestream.dispose();
  }
}

}  // namespace
}  // namespace jp2codec
