// Reading a codestream that keeps its decoded data: a tile acquired again decodes to
// the same samples; blocks opened again in any order, also outside the region read,
// read as a fresh read reads them; and a tile read again after its restrictions
// were widened (more layers, fewer discarded levels, a larger region) decodes to
// what a fresh read with the wider restrictions gives. Both in every packet order
// that passes over a tile's precincts differently, from sources with and without
// seeking. Block access refused or interrupted by an error leaves every block to
// be read. A codestream started again on a new source of the same size reads it as a
// fresh read does, whatever the first source's coding parameters were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier1/code_block_record.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemorySource;
using testing::SinkError;
using testing::TileDecoder;

using Samples = std::vector<std::vector<std::int32_t>>;  // per component

constexpr int kTilesAcross = 2;
constexpr std::uint8_t kSod[] = {0xFF, 0x93};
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
      EXPECT_NE(std::string(error.what()).find("it was returned already"), std::string::npos) << error.what();
    }
    codestream.dispose();
  }
}

// What the block coder gets for a block: its size and the coded passes read.
struct BlockData {
  int rows = 0;
  int cols = 0;
  int missing_msbs = 0;
  std::vector<std::int32_t> pass_lengths;
  Bytes bytes;
  bool operator==(const BlockData& other) const {
    return rows == other.rows && cols == other.cols && missing_msbs == other.missing_msbs &&
           pass_lengths == other.pass_lengths && bytes == other.bytes;
  }
};

BlockData block_data(const CodeBlockRecord& record) {
  BlockData data{record.rows, record.cols, record.missing_msbs, {}, {}};
  std::int64_t total = 0;
  for (int p = 0; p < record.num_passes; ++p) {
    data.pass_lengths.push_back(record.pass_lengths[p]);
    total += record.pass_lengths[p];
  }
  data.bytes.assign(record.data, record.data + total);
  return data;
}

// One block of a tile: its band and index as seen.
struct BlockPlace {
  int resolution;
  int band;
  CodecPoint index;
};

Subband band_of(Tile& tile, const BlockPlace& place) {
  return tile.component(0).resolution(place.resolution).band(place.band);
}

// Every block of component 0, band by band, resolution by resolution.
std::vector<BlockPlace> every_block(Tile& tile) {
  std::vector<BlockPlace> places;
  TileComponent component = tile.component(0);
  for (int r = 0; r < component.resolution_count(); ++r) {
    for (int b = r == 0 ? 0 : 1; b <= (r == 0 ? 0 : 3); ++b) {
      const CodecRect range = component.resolution(r).band(b).block_range();
      for (int y = 0; y < range.size.y; ++y) {
        for (int x = 0; x < range.size.x; ++x) {
          places.push_back({r, b, CodecPoint(range.origin.y + y, range.origin.x + x)});
        }
      }
    }
  }
  return places;
}

BlockData read_block(Tile& tile, const BlockPlace& place) {
  Subband band = band_of(tile, place);
  CodeBlockRecord* record = band.take_block(place.index);
  BlockData data = block_data(*record);
  band.return_block(record);
  return data;
}

// Each block of tile 0 (the whole image read) with its place, read once by a
// codestream that keeps nothing.
struct FreshBlocks {
  std::vector<BlockPlace> places;
  std::vector<BlockData> blocks;
};

FreshBlocks fresh_blocks(const Bytes& bytes, std::uint32_t flags) {
  MemorySource source(bytes, 512, flags);
  Codestream codestream;
  codestream.start_decoding(source);
  Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
  FreshBlocks fresh;
  fresh.places = every_block(tile);
  for (const BlockPlace& place : fresh.places) fresh.blocks.push_back(read_block(tile, place));
  codestream.dispose();
  return fresh;
}

// One 64 x 64 tile with one level; the top resolution's bands hold 4 x 4 blocks.
Bytes encode_one_tile(const std::vector<std::string>& extra) {
  const testing::Image image = testing::make_image(64, 64, 8, false, 1, 7);
  std::vector<std::string> texts = {"reversible=yes", "levels=1", "block_size={8,8}", "progression=RPCL"};
  texts.insert(texts.end(), extra.begin(), extra.end());
  return testing::encode_image(image, texts, 3);
}

// Kept data: blocks opened and returned in any order and any number of times each
// give what a fresh read of the whole image gives, and no block costs another its
// turn (one block reopened twice once made the precinct's 48th block refused).
// With a region read, the blocks outside it are opened too: a precinct without a
// block in the region is read when one of its blocks is opened (with PLT it was
// once passed over, and its first block opened came out empty).
TEST(PersistentReadingTest, BlocksOpenedAgainInAnyOrderReadAsAFreshRead) {
  testing::ScopedTestSinks sinks;
  struct Layout {
    const char* what;
    std::vector<std::string> texts;
  };
  const Layout layouts[] = {
      {"one precinct per resolution", {}},
      {"2 x 2 precincts at the top resolution", {"use_precincts=yes", "precinct_size={32,32}"}},
      {"4 x 4 precincts at the top resolution", {"use_precincts=yes", "precinct_size={16,16}"}},
  };
  const CodecRect corner(CodecPoint(0, 0), CodecPoint(4, 4));
  for (const Layout& layout : layouts) {
    for (const SourceCase& source : kSources) {
      std::vector<std::string> texts = layout.texts;
      texts.insert(texts.end(), source.texts.begin(), source.texts.end());
      const Bytes bytes = encode_one_tile(texts);
      const FreshBlocks fresh_read = fresh_blocks(bytes, source.flags);
      const std::vector<BlockData>& fresh = fresh_read.blocks;
      const std::vector<BlockPlace>& places = fresh_read.places;
      EXPECT_GT(std::count_if(fresh.begin(), fresh.end(), [](const BlockData& block) { return !block.bytes.empty(); }),
                static_cast<std::ptrdiff_t>(fresh.size() / 2));
      for (const CodecRect* region : {static_cast<const CodecRect*>(nullptr), &corner}) {
        SCOPED_TRACE(std::string(layout.what) + ", " + source.what + (region != nullptr ? ", a corner read" : ""));
        PersistentCodestream persistent(bytes, source.flags);
        persistent.codestream.restrict_input(0, 0, 0, 0, region);
        Tile tile = persistent.codestream.acquire_tile(CodecPoint(0, 0));
        std::vector<std::size_t> order;
        for (int twice = 0; twice < 3; ++twice) order.push_back(places.size() / 2);  // one block first, thrice
        for (std::size_t i = places.size(); i-- > 0;) {
          order.push_back(i);  // then every block twice in a row, backwards
          order.push_back(i);
        }
        for (std::size_t i = 0; i < places.size(); i += 2) order.push_back(i);  // every other one again
        for (std::size_t i : order) {
          EXPECT_EQ(read_block(tile, places[i]), fresh[i]) << "block " << i;
        }
        tile.finish();
      }
    }
  }
}

// A read that keeps nothing refuses a block it cannot open, naming the block's state;
// the refusal lends nothing.
TEST(PersistentReadingTest, ABlockThatCannotBeOpenedIsRefusedForWhatItIs) {
  testing::ScopedTestSinks sinks;
  const Bytes bytes = encode_one_tile({});
  const CodecRect corner(CodecPoint(0, 0), CodecPoint(16, 16));
  struct Refusal {
    const char* what;
    const CodecRect* region;
    int resolution;  // the band refused in: band 0 at resolution 0, else band 3
    // The block to refuse, given the band and its block range (as seen).
    CodecPoint (*refused)(Subband band, const CodecRect& range);
    const char* text;
  };
  const Refusal refusals[] = {
      {"a block opened again after its return", nullptr, 1,
       [](Subband band, const CodecRect& range) {
         band.return_block(band.take_block(range.origin));
         return range.origin;
       },
       "it was returned already"},
      // The lowest resolution's precinct holds the band's blocks alone: once they are
      // all back it is released for good.
      {"a block opened again after its precinct was done with", nullptr, 0,
       [](Subband band, const CodecRect& range) {
         for (int y = 0; y < range.size.y; ++y) {
           for (int x = 0; x < range.size.x; ++x) {
             band.return_block(band.take_block(CodecPoint(range.origin.y + y, range.origin.x + x)));
           }
         }
         return range.origin;
       },
       "it was returned already"},
      {"a block outside the region read", &corner, 1,
       [](Subband, const CodecRect& range) { return CodecPoint(range.origin.y + range.size.y, range.origin.x); },
       "outside the part of the image being read"},
      {"a block outside the band", nullptr, 1,
       [](Subband, const CodecRect& range) { return CodecPoint(range.origin.y, range.origin.x + range.size.x); },
       "lies outside its band"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    MemorySource source(bytes, 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.restrict_input(0, 0, 0, 0, refusal.region);
    Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
    Subband band = tile.component(0).resolution(refusal.resolution).band(refusal.resolution == 0 ? 0 : 3);
    const CodecRect range = band.block_range();
    const CodecPoint index = refusal.refused(band, range);
    try {
      band.take_block(index);
      ADD_FAILURE() << "no error";
    } catch (const SinkError& error) {
      EXPECT_NE(std::string(error.what()).find(refusal.text), std::string::npos) << error.what();
    }
    Subband top = tile.component(0).resolution(1).band(3);
    const CodecRect top_range = top.block_range();
    const CodecPoint last(top_range.origin.y + top_range.size.y - 1, top_range.origin.x + top_range.size.x - 1);
    EXPECT_NO_THROW(top.return_block(top.take_block(last)));
    codestream.dispose();
  }
}

// A tile's code-blocks open only while the tile is open: a subband kept from before
// Tile::finish is refused (once it lent blocks of the closed tile, whose precincts
// could be released under the open block when the tiles kept were limited), and
// the tile acquired again reads its blocks as before.
TEST(PersistentReadingTest, ABlockOfAClosedTileIsRefusedUntilTheTileIsAcquiredAgain) {
  testing::ScopedTestSinks sinks;
  for (const SourceCase& source : kSources) {
    SCOPED_TRACE(source.what);
    const Bytes bytes = encode_tiled("RPCL", source.texts);
    PersistentCodestream persistent(bytes, source.flags);
    const auto read_first = [](OpenTile& open) {
      CodeBlockRecord* record = open.band.take_block(open.first_block);
      const BlockData data = block_data(*record);
      open.band.return_block(record);
      return data;
    };
    OpenTile closed(persistent.codestream);
    const BlockData first = read_first(closed);
    closed.tile.finish();
    try {
      closed.band.take_block(closed.first_block);
      ADD_FAILURE() << "no error";
    } catch (const SinkError& error) {
      EXPECT_NE(std::string(error.what()).find("tile is closed"), std::string::npos) << error.what();
    }
    persistent.codestream.limit_resident_tiles(0);
    EXPECT_EQ(decode_tile(persistent.codestream, 1), fresh_read(bytes, source.flags, {}, {1}).front());
    OpenTile again(persistent.codestream);
    EXPECT_EQ(read_first(again), first);
    again.tile.finish();
  }
}

// An error thrown while a tile is acquired leaves no half-built tile behind: read
// from a sequential source, tile 3 is reached through the tile-parts of tiles 0 to
// 2, and damaged packets of tile 0 (strict mode) stop its first acquisition; the
// next one sets it up afresh and decodes it as a read of the undamaged codestream
// does (it once came back without components).
TEST(PersistentReadingTest, ATileWhoseAcquisitionFailedIsSetUpAfreshWhenAcquiredAgain) {
  testing::ScopedTestSinks sinks;
  const Bytes clean = encode_tiled("RPCL");
  Bytes damaged = clean;
  const std::size_t sod = static_cast<std::size_t>(
      std::search(damaged.begin(), damaged.end(), std::begin(kSod), std::end(kSod)) - damaged.begin());
  ASSERT_LT(sod + 200, damaged.size());
  for (std::size_t i = sod + 40; i < sod + 200; ++i) {
    if (damaged[i] != 0xFF && (damaged[i] ^ 0x33) != 0xFF) damaged[i] ^= 0x33;
  }
  const Samples expected = fresh_read(clean, 0, {}, {3}).front();
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping decoded data" : "reading once");
    MemorySource source(damaged, 512, 0);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.use_strict_mode();
    if (keep) codestream.keep_decoded_data();
    EXPECT_THROW(codestream.acquire_tile(CodecPoint(1, 1)), SinkError);
    Tile tile = codestream.acquire_tile(CodecPoint(1, 1));
    ASSERT_EQ(tile.component_count(), 2);
    EXPECT_EQ(TileDecoder(tile).finish(), expected);
    codestream.dispose();
  }
}

// A codestream starts again on a new source only with no tile open: with a block
// open the refusal leaves the block, its tile and the codestream as they were (a new
// image once destroyed the state under them); once the tile is finished the
// codestream starts again and reads the new image. An image of the same size read
// next takes nothing of the first one's coding parameters that its own headers lack
// (a tile's or a component's coding style, progression changes, the other
// reversibility once stayed and misread it).
TEST(PersistentReadingTest, ACodestreamStartsAgainOnlyWithNoTileOpen) {
  testing::ScopedTestSinks sinks;
  const Bytes plain = encode_one_tile({});
  const testing::Image smaller = testing::make_image(48, 40, 8, false, 1, 5);
  struct Restart {
    const char* what;
    Bytes first;
    Bytes next;
  };
  const Restart restarts[] = {
      {"the same image", plain, plain},
      {"another image", plain,
       testing::encode_image(smaller, {"reversible=yes", "levels=1", "block_size={8,8}"}, 1)},
      {"an image of the same size after one with a tile coding style",
       encode_one_tile({"block_size:T0={16,16}"}), plain},
      {"an image of the same size after one with a component coding style",
       encode_one_tile({"levels:C0=2"}), plain},
      {"an image of the same size after one with progression changes",
       encode_one_tile({"progression_changes={0,0,1,2,1,RLCP},{0,0,3,2,1,LRCP}"}), plain},
      {"an image of the same size after an irreversible one",
       encode_one_tile({"reversible:T0=no"}), plain},
  };
  for (const Restart& restart : restarts) {
    SCOPED_TRACE(restart.what);
    const std::vector<BlockData> fresh = fresh_blocks(restart.first, CodestreamSource::seekable).blocks;
    MemorySource source(restart.first, 512, CodestreamSource::seekable);
    MemorySource next(restart.next, 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.allow_reopen();
    Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
    const std::vector<BlockPlace> places = every_block(tile);
    Subband band = band_of(tile, places[0]);
    CodeBlockRecord* record = band.take_block(places[0].index);
    try {
      codestream.reopen_source(next);
      ADD_FAILURE() << "no error";
    } catch (const SinkError& error) {
      EXPECT_NE(std::string(error.what()).find("open"), std::string::npos) << error.what();
    }
    EXPECT_EQ(block_data(*record), fresh[0]);
    band.return_block(record);
    for (std::size_t i = 1; i < places.size(); ++i) {
      EXPECT_EQ(read_block(tile, places[i]), fresh[i]) << "block " << i;
    }
    tile.finish();
    codestream.reopen_source(next);
    EXPECT_EQ(TileDecoder(codestream.acquire_tile(CodecPoint(0, 0))).finish(),
              fresh_read(restart.next, CodestreamSource::seekable, {}, {0}).front());
    codestream.dispose();
  }
}

// Tiles kept from the first source wait for a new start; released to stay within the
// resident tiles and memory allowed, none of them lends its structure to a tile of the
// next source, whose main coding style may differ (such a tile once kept the other
// kernel and came out as the previous image's samples would).
TEST(PersistentReadingTest, AfterAStartAgainEveryTileIsBuiltForTheNewSource) {
  testing::ScopedTestSinks sinks;
  const testing::Image image = testing::make_image(72, 60, 8, false, 2, 23);
  const auto encode_with = [&](std::vector<std::string> texts) {
    texts.insert(texts.end(), {"tile_size={32,40}", "levels=2"});
    return testing::encode_image(image, texts, 2);
  };
  const Bytes reversible = encode_with({"reversible=yes", "block_size={8,8}"});
  const Bytes irreversible = encode_with({"reversible=no", "kernel=cdf97", "block_size={8,8}"});
  const Bytes other_blocks = encode_with({"reversible=yes", "block_size={16,16}"});
  struct Change {
    const char* what;
    const Bytes& first;
    const Bytes& next;
  };
  const Change changes[] = {
      {"5/3 after 9/7", irreversible, reversible},
      {"9/7 after 5/3", reversible, irreversible},
      {"other code-blocks", reversible, other_blocks},
  };
  const CodecRect across(CodecPoint(10, 20), CodecPoint(40, 40));  // meets all four tiles
  for (const Change& change : changes) {
    for (const CodecRect* region : {static_cast<const CodecRect*>(nullptr), &across}) {
      SCOPED_TRACE(std::string(change.what) + (region != nullptr ? ", a region read" : ""));
      const Restriction restriction{0, 0, region};
      MemorySource first(change.first, 512, CodestreamSource::seekable);
      MemorySource next(change.next, 512, CodestreamSource::seekable);
      Codestream codestream;
      codestream.start_decoding(first);
      codestream.allow_reopen();
      codestream.keep_decoded_data();
      restrict_to(codestream, restriction);
      for (int tile : kAllTiles) decode_tile(codestream, tile);
      codestream.reopen_source(next);
      for (int tile : kAllTiles) {
        EXPECT_EQ(decode_tile(codestream, tile),
                  fresh_read(change.next, CodestreamSource::seekable, restriction, {tile}).front())
            << "tile " << tile;
      }
      codestream.dispose();
    }
  }
}

// A record returned that is not lent is refused as the caller's mistake, not as an
// internal error of the codec.
void expect_refused_as_not_lent(Subband band, CodeBlockRecord* record) {
  try {
    band.return_block(record);
    ADD_FAILURE() << "no error";
  } catch (const SinkError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("is not lent"), std::string::npos) << text;
    EXPECT_EQ(text.find("internal error"), std::string::npos) << text;
  }
}

// Refused calls through the handles while reading change nothing, and the
// codestream's own calls work while a block is open: every block of the tile is
// read afterwards (kept data or not) as a fresh read reads it, and a codestream
// disposed of with a block still open frees its record (the sanitizer build's
// leak check sees any loss).
TEST(PersistentReadingTest, RefusedBlockAccessLeavesEveryBlockToBeRead) {
  testing::ScopedTestSinks sinks;
  const Bytes bytes = encode_one_tile({"use_precincts=yes", "precinct_size={32,32}"});
  const std::vector<BlockData> fresh = fresh_blocks(bytes, CodestreamSource::seekable).blocks;
  struct Misuse {
    const char* what;
    // Opens block `first` of `places` (and returns it unless `left_open`).
    void (*apply)(Codestream codestream, Tile& tile, const std::vector<BlockPlace>& places, BlockData& first);
    bool left_open;
  };
  const Misuse misuses[] = {
      {"a second block opened while one is open",
       [](Codestream, Tile& tile, const std::vector<BlockPlace>& places, BlockData& first) {
         Subband band = band_of(tile, places[0]);
         CodeBlockRecord* record = band.take_block(places[0].index);
         EXPECT_THROW(band_of(tile, places[1]).take_block(places[1].index), SinkError);
         first = block_data(*record);
         band.return_block(record);
       },
       false},
      {"a record returned twice",
       [](Codestream, Tile& tile, const std::vector<BlockPlace>& places, BlockData& first) {
         Subband band = band_of(tile, places[0]);
         CodeBlockRecord* record = band.take_block(places[0].index);
         first = block_data(*record);
         band.return_block(record);
         expect_refused_as_not_lent(band, record);
       },
       false},
      {"a record that was never lent returned",
       [](Codestream, Tile& tile, const std::vector<BlockPlace>& places, BlockData& first) {
         CodeBlockRecord stranger;
         expect_refused_as_not_lent(band_of(tile, places[0]), &stranger);
         first = read_block(tile, places[0]);
       },
       false},
      {"the tile finished while a block is open",
       [](Codestream, Tile& tile, const std::vector<BlockPlace>& places, BlockData& first) {
         Subband band = band_of(tile, places[0]);
         CodeBlockRecord* record = band.take_block(places[0].index);
         EXPECT_THROW(tile.finish(), SinkError);
         first = block_data(*record);
         band.return_block(record);
       },
       false},
      {"a precinct acquired from a codestream that reads",
       [](Codestream, Tile& tile, const std::vector<BlockPlace>& places, BlockData& first) {
         EXPECT_THROW(tile.component(0).resolution(1).acquire_precinct(CodecPoint(0, 0)), SinkError);
         first = read_block(tile, places[0]);
       },
       false},
      {"timing started and read while a block is open",
       [](Codestream codestream, Tile& tile, const std::vector<BlockPlace>& places, BlockData& first) {
         Subband band = band_of(tile, places[0]);
         CodeBlockRecord* record = band.take_block(places[0].index);
         codestream.start_timing(1);
         std::int64_t samples = -1;
         codestream.elapsed_seconds(samples, true);
         EXPECT_EQ(samples, 0);
         first = block_data(*record);
         band.return_block(record);
       },
       false},
      {"the codestream disposed of with a block open",
       [](Codestream, Tile& tile, const std::vector<BlockPlace>& places, BlockData& first) {
         first = block_data(*band_of(tile, places[0]).take_block(places[0].index));
       },
       true},
  };
  for (bool keep : {false, true}) {
    for (const Misuse& misuse : misuses) {
      SCOPED_TRACE(std::string(misuse.what) + (keep ? ", keeping decoded data" : ", reading once"));
      MemorySource source(bytes, 512, CodestreamSource::seekable);
      Codestream codestream;
      codestream.start_decoding(source);
      if (keep) codestream.keep_decoded_data();
      Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
      const std::vector<BlockPlace> places = every_block(tile);
      ASSERT_EQ(places.size(), fresh.size());
      BlockData first;
      misuse.apply(codestream, tile, places, first);
      EXPECT_EQ(first, fresh[0]);
      if (!misuse.left_open) {
        for (std::size_t i = keep ? 0 : 1; i < places.size(); ++i) {
          EXPECT_EQ(read_block(tile, places[i]), fresh[i]) << "block " << i;
        }
      }
      codestream.dispose();
    }
  }
}

// An error while a subband decoder has a block open (strict mode, damaged block
// data at the codestream's end) leaves no block open: the codestream opens
// blocks afterwards.
TEST(PersistentReadingTest, AnErrorWhileABlockIsDecodedLeavesNoBlockOpen) {
  testing::ScopedTestSinks sinks;
  Bytes bytes = encode_one_tile({"block_modes=segmentation|predictable"});
  for (std::size_t i = bytes.size() - 40; i < bytes.size() - 2; ++i) {
    if (bytes[i] != 0xFF && (bytes[i] ^ 0x5A) != 0xFF) bytes[i] ^= 0x5A;
  }
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping decoded data" : "reading once");
    MemorySource source(bytes, 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.use_strict_mode();
    if (keep) codestream.keep_decoded_data();
    Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
    try {
      TileDecoder(tile).finish();
      ADD_FAILURE() << "no error";
    } catch (const SinkError& error) {
      EXPECT_NE(std::string(error.what()).find("code-block are corrupt"), std::string::npos) << error.what();
    }
    const BlockPlace last = every_block(tile).back();
    EXPECT_NO_THROW(band_of(tile, last).return_block(band_of(tile, last).take_block(last.index)));
    codestream.dispose();
  }
}

}  // namespace
}  // namespace jp2codec
