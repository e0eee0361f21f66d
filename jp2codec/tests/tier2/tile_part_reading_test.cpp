// Tiles read their tile-parts and packets through the tile record: a codestream
// whose tiles' tile-parts alternate decodes the same whichever order the tiles are
// acquired in, from a seekable source (tile-parts found by address) and from one
// that is read strictly in codestream order (other tiles' tile-parts read on the
// way), and also when two open tiles are read in turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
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
      // The next tile-part's SOT, met inside the data it claims, tells first.
      {"a first tile-part claiming more than the data", true, 0, "inside the data of tile-part 0 of tile 0"},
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

// What a tile without any packet decodes to: every sample 0 (mid-grey before the
// level shift), in the shape of a tile's samples.
std::vector<std::vector<std::int32_t>> empty_tile(const std::vector<std::vector<std::int32_t>>& shape) {
  std::vector<std::vector<std::int32_t>> empty;
  for (const std::vector<std::int32_t>& component : shape) empty.emplace_back(component.size(), 0);
  return empty;
}

// The samples of every tile of an undamaged codestream, read in raster order.
TileSamples undamaged_samples(const testing::Bytes& bytes) {
  testing::ScopedTestSinks sinks;
  return read_codestream(bytes, ReadingPlan()).samples;
}

// Where each marker of the main header starts, after SOC and up to the first SOT
// (included), with its segment length (0 for SOT).
struct MainHeaderMarker {
  std::size_t offset;
  std::uint16_t code;
  std::size_t length;
};

std::vector<MainHeaderMarker> main_header_markers(const testing::Bytes& bytes) {
  std::vector<MainHeaderMarker> markers;
  for (std::size_t at = 2; at + 4 <= bytes.size();) {
    const std::uint16_t code = static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
    if (code == 0xFF90) {
      markers.push_back({at, code, 0});
      break;
    }
    const std::size_t length = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    markers.push_back({at, code, length});
    at += 2 + length;
  }
  return markers;
}

// Data that end where a marker starts (a main-header segment, the first tile-part,
// any later tile-part, with and without TLM) or inside the TLM segment are a cut
// codestream, as data that end inside a tile-part are: an error in normal and
// strict modes; in recovery mode one warning, after which the tiles before the cut
// decode as before (a main header cut before its quantisation leaves nothing to
// decode: an error follows). They were once read as a whole image with the missing
// tiles flat grey. An EOC put right after the cut inside a tile's tile-parts changes
// nothing: their TNsot promises the tile-parts after it (both peers refuse a main
// header ended by EOC as well). An EOC right before a tile's first tile-part ends a
// whole codestream whose later tiles no tile-part names: they are empty, as peers
// decode them. Without SIZ nothing is read in any mode; data that lack only EOC are
// a whole codestream.
TEST(TilePartReadingTest, DataCutShortAtAnyMarkerAreReportedInEveryMode) {
  const char kMainHeaderCut[] = "The data end in the main header, before any tile-part: the codestream is cut short.";
  struct Cut {
    std::string what;
    std::size_t size;
    std::string expected;  // empty: read as the whole codestream
    int first_tile_lacking;
    bool recovery_decodes;
    bool end_marker = false;  // an EOC follows the cut
  };
  const char* const files[] = {JP2CODEC_TEST_DATA "/tier2/rpcl_plain.j2k",
                               JP2CODEC_TEST_DATA "/tier2/rpcl_plt_tlm.j2k"};  // 4 tiles, 3 tile-parts each
  for (const char* file : files) {
    const testing::Bytes original = file_bytes(file);
    const TileSamples reference = undamaged_samples(original);
    std::vector<Cut> cuts;
    bool quantisation_read = false;
    for (const MainHeaderMarker& marker : main_header_markers(original)) {
      char code[8];
      std::snprintf(code, sizeof code, "%04X", marker.code);
      if (marker.code == 0xFF51) {
        cuts.push_back({"at SIZ", marker.offset, "The SIZ segment after SOC is missing or cannot be read.", 0, false});
        continue;
      }
      cuts.push_back({std::string("at marker ") + code, marker.offset, kMainHeaderCut, 0, quantisation_read});
      if (marker.code == 0xFF55) {
        cuts.push_back({"inside TLM", marker.offset + 2 + marker.length / 2, kMainHeaderCut, 0, true});
      }
      quantisation_read = quantisation_read || marker.code == 0xFF5C;
    }
    const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
    ASSERT_EQ(places.size(), 12u);
    for (std::size_t k = 1; k < places.size(); ++k) {
      cuts.push_back({"at tile-part " + std::to_string(k), places[k].offset,
                      "The data end before all tile-parts of tile " + std::to_string(places[k].tile) +
                          " have come: the codestream is cut short.",
                      places[k].tile, true});
    }
    // An EOC right where the data were cut ends them no more soundly: the tiles after
    // it are missing all the same.
    const std::size_t cuts_without_end_marker = cuts.size();
    for (std::size_t k = 0; k < cuts_without_end_marker; ++k) {
      const Cut& cut = cuts[k];
      if (cut.what == "at SIZ" || cut.what == "inside TLM") continue;
      const bool at_tile_part = cut.what.rfind("at tile-part", 0) == 0;
      const std::string first_lacking = std::to_string(at_tile_part ? cut.first_tile_lacking : 0);
      const bool tile_starts = at_tile_part && original[cut.size + 10] == 0;  // TPsot 0
      cuts.push_back({cut.what + ", then EOC", cut.size,
                      tile_starts ? std::string()
                                  : "The codestream ends with EOC before all tile-parts of tile " + first_lacking +
                                        " have come: the codestream is cut short.",
                      cut.first_tile_lacking, cut.recovery_decodes, true});
    }
    cuts.push_back({"at EOC", original.size() - 2, "", 4, true});
    for (const Cut& cut : cuts) {
      testing::Bytes bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut.size));
      if (cut.end_marker) bytes.insert(bytes.end(), {0xFF, 0xD9});
      for (std::uint32_t flags : {kSeekable, kUnseekable}) {
        for (const char* mode : {"normal", "strict", "recovery"}) {
          SCOPED_TRACE(std::string(file) + ", cut " + cut.what + ", flags " + std::to_string(flags) + ", " + mode);
          testing::ScopedTestSinks sinks;
          ReadingPlan plan;
          plan.source_flags = flags;
          plan.strict = mode[0] == 's';
          plan.recovery = mode[0] == 'r';
          const bool errs = !cut.expected.empty() && (!plan.recovery || !cut.recovery_decodes);
          try {
            const TileSamples samples = read_codestream(bytes, plan).samples;
            ASSERT_FALSE(errs) << "no error";
            ASSERT_EQ(samples.size(), 4u);
            for (int t = 0; t < cut.first_tile_lacking; ++t) EXPECT_EQ(samples[t], reference[t]) << "tile " << t;
            if (cut.end_marker && cut.expected.empty()) {
              for (std::size_t t = static_cast<std::size_t>(cut.first_tile_lacking); t < 4; ++t) {
                EXPECT_EQ(samples[t], empty_tile(reference[t])) << "tile " << t;
              }
            }
          } catch (const testing::SinkError& error) {
            ASSERT_TRUE(errs) << error.what();
            if (!plan.recovery) EXPECT_NE(std::string(error.what()).find(cut.expected), std::string::npos) << error.what();
          }
          const std::string warnings = sinks.warnings().text();
          const std::size_t warned = warnings.find("cut short");
          if (plan.recovery && cut.expected.find("cut short") != std::string::npos) {
            EXPECT_NE(warnings.find(cut.expected), std::string::npos) << warnings;
            EXPECT_EQ(warnings.find("cut short", warned + 1), std::string::npos) << "warned once: " << warnings;
          } else {
            EXPECT_EQ(warned, std::string::npos) << warnings;
          }
        }
      }
    }
  }
}

// Damage where a tile-part must start (at tile 1's first tile-part of
// rpcl_plain.j2k, met while walking from tile-part to tile-part) is an error in
// strict mode; in recovery mode a warning, tile 0 as it was and nothing after the
// damage read. A tile-part header without its SOD costs that tile-part only: the
// next is found by its length. A TNsot lowered to 1 in tile 0's first tile-part,
// while its packets go on into the tile-parts after it, was once read without a
// word, those tile-parts passed over: it is reported, and in recovery mode tile 0
// keeps its first tile-part.
TEST(TilePartReadingTest, DamageWhereATilePartStartsIsReportedInStrictAndRecoveryModes) {
  const char kThreeLayers[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plain.j2k";  // 4 tiles, 3 tile-parts each
  enum class Damage { com_marker, no_marker, short_psot, no_sod, tnsot_reached };
  struct Case {
    const char* what;
    Damage damage;
    const char* expected;  // in the error (strict) and the warning (recovery); null: none
    const char* dropped;   // what the recovery warning says is dropped
    const char* as_before;  // per tile: 1 when it decodes as from the undamaged codestream
  };
  const Case cases[] = {
      {"a COM segment where tile 1 starts", Damage::com_marker,
       "Where a tile-part must start, the codestream holds the COM marker instead of SOT.",
       "The rest of the codestream is dropped.", "1000"},
      {"no marker where tile 1 starts", Damage::no_marker,
       "Where a tile-part must start, the codestream holds no readable marker segment instead of SOT.",
       "The rest of the codestream is dropped.", "1000"},
      {"Psot 13 at tile 1's first tile-part", Damage::short_psot,
       "A tile-part of tile 1 claims a length of 13 bytes, too short for its SOT and SOD.",
       "The rest of the codestream is dropped.", "1000"},
      {"no SOD after tile 1's first SOT", Damage::no_sod,
       "The header of tile-part 0 of tile 1 cannot be read up to its SOD.", "The tile-part is dropped.", "1011"},
      {"TNsot 1 in tile 0's first tile-part", Damage::tnsot_reached,
       "The 1 tile-parts that tile 0 announces end before its packets do:", "a tile-part count or length is damaged.",
       "0111"},
  };
  const testing::Bytes original = file_bytes(kThreeLayers);
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 12u);
  ASSERT_EQ(places[3].tile, 1);
  const TileSamples reference = undamaged_samples(original);
  for (const Case& c : cases) {
    testing::Bytes bytes = original;
    const std::size_t tile_1 = places[3].offset;
    switch (c.damage) {
      case Damage::com_marker:
        bytes[tile_1 + 1] = 0x64;
        break;
      case Damage::no_marker:
        bytes[tile_1] = bytes[tile_1 + 1] = 0;
        break;
      case Damage::short_psot:
        bytes[tile_1 + 6] = bytes[tile_1 + 7] = bytes[tile_1 + 8] = 0;
        bytes[tile_1 + 9] = 13;
        break;
      case Damage::no_sod:
        bytes[tile_1 + 12] = bytes[tile_1 + 13] = 0;
        break;
      case Damage::tnsot_reached:
        bytes[places[0].offset + 11] = 1;
        bytes[places[1].offset + 11] = bytes[places[2].offset + 11] = 0;
        break;
    }
    for (const bool recovery : {false, true}) {
      for (std::uint32_t flags : {kSeekable, kUnseekable}) {
        SCOPED_TRACE(std::string(c.what) + (recovery ? ", recovery" : ", strict") + ", flags " +
                     std::to_string(flags));
        testing::ScopedTestSinks sinks;
        ReadingPlan plan;
        plan.source_flags = flags;
        plan.recovery = recovery;
        plan.strict = !recovery;
        TileSamples samples;
        try {
          samples = read_codestream(bytes, plan).samples;
          EXPECT_TRUE(recovery || c.expected == nullptr) << "no error";
        } catch (const testing::SinkError& error) {
          EXPECT_TRUE(!recovery && c.expected != nullptr) << error.what();
          if (c.expected != nullptr) EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos);
          continue;
        }
        const std::string warnings = sinks.warnings().text();
        if (c.expected != nullptr) {
          EXPECT_NE(warnings.find(std::string(c.expected) + " " + c.dropped), std::string::npos) << warnings;
        } else {
          EXPECT_EQ(warnings, "");
        }
        ASSERT_EQ(samples.size(), 4u);
        for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(samples[t] == reference[t], c.as_before[t] == '1') << t;
      }
    }
  }
}

// With TLM the tile-parts are found by their addresses: damage at one of them costs
// only that tile-part in recovery mode; the other tiles read as before.
TEST(TilePartReadingTest, DamageAtAnAddressFromTlmDropsOnlyThatTilePart) {
  const char kIndexed[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plt_tlm.j2k";  // 4 tiles, 3 tile-parts each
  const char kExpected[] = "Where a tile-part must start, the codestream holds the COM marker instead of SOT.";
  const testing::Bytes original = file_bytes(kIndexed);
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 12u);
  ASSERT_EQ(places[3].tile, 1);
  const TileSamples reference = undamaged_samples(original);
  testing::Bytes bytes = original;
  bytes[places[3].offset + 1] = 0x64;
  for (const bool recovery : {false, true}) {
    SCOPED_TRACE(recovery ? "recovery" : "strict");
    testing::ScopedTestSinks sinks;
    ReadingPlan plan;
    plan.recovery = recovery;
    plan.strict = !recovery;
    try {
      const TileSamples samples = read_codestream(bytes, plan).samples;
      ASSERT_TRUE(recovery) << "no error";
      const std::string warnings = sinks.warnings().text();
      EXPECT_NE(warnings.find(std::string(kExpected) + " The tile-part is dropped."), std::string::npos)
          << warnings;
      ASSERT_EQ(samples.size(), 4u);
      EXPECT_NE(samples[1], reference[1]);
      for (std::size_t t : {0u, 2u, 3u}) EXPECT_EQ(samples[t], reference[t]) << t;
    } catch (const testing::SinkError& error) {
      EXPECT_FALSE(recovery) << error.what();
      EXPECT_NE(std::string(error.what()).find(kExpected), std::string::npos) << error.what();
    }
  }
}

// A TLM that names only the first tile-parts (its last entries dropped): the
// tile-parts it does not name lie after those it names, and are found there as
// peers find them, in any tile order and mode; the tiles decode as from the whole
// TLM. They were once left out without a word, their tiles flat grey.
TEST(TilePartReadingTest, TilePartsThatTlmDoesNotNameAreFoundAfterThoseItNames) {
  const char kIndexed[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plt_tlm.j2k";  // 4 tiles, 3 tile-parts each
  const testing::Bytes original = file_bytes(kIndexed);
  const TileSamples reference = undamaged_samples(original);
  std::vector<MainHeaderMarker> markers = main_header_markers(original);
  const auto tlm = std::find_if(markers.begin(), markers.end(), [](const MainHeaderMarker& m) { return m.code == 0xFF55; });
  ASSERT_NE(tlm, markers.end());
  const std::uint8_t stlm = original[tlm->offset + 5];
  const std::size_t entry_size = ((stlm >> 4) & 3) + ((stlm & 0x40) != 0 ? 4 : 2);
  ASSERT_EQ((tlm->length - 4) / entry_size, 12u);
  for (std::size_t dropped : {1u, 5u, 11u}) {
    testing::Bytes bytes = original;
    const std::size_t length = tlm->length - dropped * entry_size;
    const std::size_t entries_end = tlm->offset + 2 + tlm->length;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(entries_end - dropped * entry_size),
                bytes.begin() + static_cast<std::ptrdiff_t>(entries_end));
    bytes[tlm->offset + 2] = static_cast<std::uint8_t>(length >> 8);
    bytes[tlm->offset + 3] = static_cast<std::uint8_t>(length);
    for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3}, std::vector<int>{3, 1, 0, 2}}) {
      for (const char* mode : {"normal", "strict", "recovery"}) {
        SCOPED_TRACE(std::to_string(dropped) + " entries dropped, tile " + std::to_string(order[0]) + " first, " +
                     mode);
        testing::ScopedTestSinks sinks;
        ReadingPlan plan;
        plan.order = order;
        plan.strict = mode[0] == 's';
        plan.recovery = mode[0] == 'r';
        EXPECT_EQ(read_codestream(bytes, plan).samples, reference);
        EXPECT_EQ(sinks.warnings().text(), "");
      }
    }
  }
}

// The Profile-0 checks made while tile-parts are read: the first tile-parts come
// in tile order, no PPT segment, and progression changes start at resolution 0 and
// component 0. Each is a warning, given once; the untouched codestreams give none.
// A tile's later tile-part that is empty (SOT and SOD alone, as a writer pads a TLM
// reservation with right after the tile) takes no place in the tile order.
TEST(TilePartReadingTest, ProfileZeroCodestreamsAreCheckedAsTheirTilePartsAreRead) {
  const char kProfileZeroTiles[] = JP2CODEC_TEST_DATA "/conformance/codestreams/p0_10.j2k";
  const char kProfileZeroPoc[] = JP2CODEC_TEST_DATA "/conformance/codestreams/p0_03.j2k";
  enum class Change {
    none,
    swap_first_tile_parts,
    insert_ppt,
    poc_from_resolution_1,
    empty_tile_part_after_tile_0,
    second_tile_part_after_tile_0
  };
  struct Case {
    const char* what;
    const char* path;
    Change change;
    const char* expected;  // null: no warning at all
  };
  const Case cases[] = {
      {"tile-parts as written", kProfileZeroTiles, Change::none, nullptr},
      {"progression changes as written", kProfileZeroPoc, Change::none, nullptr},
      {"tile 1's first tile-part before tile 0's", kProfileZeroTiles, Change::swap_first_tile_parts,
       "Under Profile-0 the first tile-parts must come in tile order, but tile 1 comes where tile 0 was due."},
      {"a PPT segment in tile 0's header", kProfileZeroTiles, Change::insert_ppt,
       "Profile-0 codestreams may not carry PPT segments."},
      {"a POC starting at resolution 1", kProfileZeroPoc, Change::poc_from_resolution_1,
       "Under Profile-0 the progression changes of tile 0 must start at resolution 0 and component 0."},
      {"an empty tile-part of tile 0 right after its first", kProfileZeroTiles, Change::empty_tile_part_after_tile_0,
       nullptr},
      {"tile 0's second tile-part right after its first", kProfileZeroTiles, Change::second_tile_part_after_tile_0,
       "Under Profile-0 the first tile-parts must come in tile order, but tile 0 comes where tile 1 was due."},
  };
  for (const Case& c : cases) {
    testing::Bytes bytes = file_bytes(c.path);
    const std::vector<testing::TilePartPlace> places = testing::tile_part_places(bytes);
    ASSERT_GE(places.size(), 2u);
    switch (c.change) {
      case Change::none:
        break;
      case Change::swap_first_tile_parts: {
        ASSERT_EQ(places[1].tile, 1);
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(places[0].offset);
        const auto second = bytes.begin() + static_cast<std::ptrdiff_t>(places[1].offset);
        const auto third = bytes.begin() + static_cast<std::ptrdiff_t>(places[2].offset);
        std::rotate(first, second, third);
        break;
      }
      case Change::insert_ppt: {
        // An empty PPT segment (Zppt 0): the tile-part grows by its 5 bytes.
        const std::size_t sot = places[0].offset;
        bytes[sot + 9] = static_cast<std::uint8_t>(bytes[sot + 9] + 5);
        const std::uint8_t ppt[] = {0xFF, 0x61, 0x00, 0x03, 0x00};
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(sot + 12), std::begin(ppt), std::end(ppt));
        break;
      }
      case Change::poc_from_resolution_1: {
        const std::uint8_t poc[] = {0xFF, 0x5F};
        const auto at = std::search(bytes.begin(), bytes.end(), std::begin(poc), std::end(poc));
        ASSERT_NE(at, bytes.end());
        ASSERT_EQ(at[4], 0);  // RSpoc of the first record
        at[4] = 1;
        break;
      }
      case Change::empty_tile_part_after_tile_0: {
        // Tile 0's second tile-part (TPsot 1 of TNsot 2) becomes its third.
        ASSERT_EQ(places[4].tile, 0);
        bytes[places[4].offset + 10] = 2;
        bytes[places[4].offset + 11] = 3;
        // SOT: tile 0, Psot 14, TPsot 1 of TNsot 3; then SOD.
        const std::uint8_t empty[] = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x0E, 0x01, 0x03, 0xFF, 0x93};
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(places[1].offset), std::begin(empty),
                     std::end(empty));
        break;
      }
      case Change::second_tile_part_after_tile_0: {
        ASSERT_EQ(places[4].tile, 0);
        const auto second = bytes.begin() + static_cast<std::ptrdiff_t>(places[1].offset);
        const auto moved = bytes.begin() + static_cast<std::ptrdiff_t>(places[4].offset);
        const auto after = bytes.begin() + static_cast<std::ptrdiff_t>(places[5].offset);
        std::rotate(second, moved, after);
        break;
      }
    }
    for (std::uint32_t flags : {kSeekable, kUnseekable}) {
      SCOPED_TRACE(std::string(c.what) + ", flags " + std::to_string(flags));
      testing::ScopedTestSinks sinks;
      ReadingPlan plan;
      plan.source_flags = flags;
      plan.recovery = true;
      try {
        read_codestream(bytes, plan);
      } catch (const testing::SinkError&) {
        // Decoding what the change broke may fail; the warning came first.
      }
      const std::string warnings = sinks.warnings().text();
      if (c.expected == nullptr) {
        EXPECT_EQ(warnings.find("Profile"), std::string::npos) << warnings;
        continue;
      }
      const std::size_t at = warnings.find(c.expected);
      EXPECT_NE(at, std::string::npos) << warnings;
      // Damage that breaks the reading may be reported as well.
      EXPECT_EQ(warnings.find("Profile", at + std::string(c.expected).size()), std::string::npos)
          << "more than one: " << warnings;
    }
  }
}

// Reads bytes in one mode; the text of the error, or empty when none was reported
// (samples and warnings are left in the out parameters).
std::string error_of_reading(const testing::Bytes& bytes, ReadingPlan plan, const char* mode,
                             TileSamples* samples = nullptr, std::string* warnings = nullptr) {
  testing::ScopedTestSinks sinks;
  plan.strict = mode[0] == 's';
  plan.recovery = mode[0] == 'r';
  std::string error;
  try {
    const TileSamples read = read_codestream(bytes, plan).samples;
    if (samples != nullptr) *samples = read;
  } catch (const testing::SinkError& thrown) {
    error = thrown.what();
  }
  if (warnings != nullptr) *warnings = sinks.warnings().text();
  return error;
}

// Data cut inside the bodies of the last packets of the last tile read (only the
// last data byte and EOC dropped, or cut in the middle of the last tile-part's
// data) were read without a word, the last code-blocks short of bytes. Wherever
// the data end inside a tile-part, whichever packet they end in, the tile-part's
// length tells: an error in normal and strict mode, a warning in recovery mode,
// where the tiles before decode as before.
TEST(TilePartReadingTest, DataCutInsideTheLastPacketsAreReportedInEveryMode) {
  struct Case {
    const char* file;
    const char* what;
    int cut_from_end;       // bytes dropped from the end; 0: half the last tile-part's data
    int tile;               // the tile whose tile-part is cut
  };
  const Case cases[] = {
      {"/tier2/lrcp_layers.j2k", "the last data byte and EOC", 3, 0},
      {"/tier2/lrcp_layers.j2k", "half the last tile-part", 0, 0},
      {"/tier2/rpcl_plain.j2k", "the last data byte and EOC", 3, 3},
      {"/tier2/rpcl_plain.j2k", "half the last tile-part", 0, 3},
      {"/conformance/codestreams/p1_06.j2k", "5 bytes: cut at 3351 of 3356 (PPT)", 5, 15},
      {"/conformance/codestreams/p1_06.j2k", "3 bytes: cut at 3353 of 3356 (PPT)", 3, 15},
  };
  for (const Case& c : cases) {
    const testing::Bytes original = file_bytes((std::string(JP2CODEC_TEST_DATA) + c.file).c_str());
    const TileSamples reference = undamaged_samples(original);
    const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
    ASSERT_FALSE(places.empty());
    std::size_t size = original.size() - static_cast<std::size_t>(c.cut_from_end);
    if (c.cut_from_end == 0) size = places.back().offset + (original.size() - places.back().offset) / 2;
    const testing::Bytes bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(size));
    const std::string expected = "The data end inside a tile-part of tile " + std::to_string(c.tile) + ": ";
    for (std::uint32_t flags : {kSeekable, kUnseekable}) {
      for (const char* mode : {"normal", "strict", "recovery"}) {
        SCOPED_TRACE(std::string(c.file) + ", cut " + c.what + ", flags " + std::to_string(flags) + ", " + mode);
        ReadingPlan plan;
        plan.source_flags = flags;
        TileSamples samples;
        std::string warnings;
        const std::string error = error_of_reading(bytes, plan, mode, &samples, &warnings);
        if (mode[0] != 'r') {
          EXPECT_NE(error.find(expected), std::string::npos) << "error: " << error;
          continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_NE(warnings.find(expected), std::string::npos) << warnings;
        ASSERT_EQ(samples.size(), reference.size());
        for (int t = 0; t < c.tile; ++t) EXPECT_EQ(samples[t], reference[t]) << "tile " << t;
        EXPECT_NE(samples[c.tile], reference[c.tile]);
      }
    }
  }
}

// Tile-part counts and lengths damaged so that the tile's reading ends early or runs
// on, where no marker is out of place: a Psot of 0 (the rest of the codestream) in a
// tile-part that other tile-parts follow, a TNsot lowered in the last tile's first
// tile-part, a last tile-part's Psot lowered, a Psot one byte long (the next SOT,
// met inside the claimed data, was then passed by a sequential source), and, with
// TLM, a Psot that differs from the TLM length. Each was read without a word, later tiles or packets passed over:
// an error in normal and strict mode; in recovery mode a warning, and what can be
// read is read (a tile-part that claimed the rest of the codestream ends at the SOT
// that follows it, and everything decodes as before).
TEST(TilePartReadingTest, DamagedTilePartCountsAndLengthsAreReported) {
  struct Case {
    const char* file;
    const char* what;
    std::size_t tile_part;  // in codestream order
    int psot_change;        // added to Psot; kZeroPsot sets it to 0
    int tnsot;              // -1: unchanged
    const char* expected;
    bool sequential;        // also read from a sequential source
    const char* as_before;  // per tile in recovery mode: 1 when it decodes as undamaged
  };
  constexpr int kZeroPsot = 1 << 30;
  const char kPlain[] = "/tier2/rpcl_plain.j2k";   // 4 tiles, 3 tile-parts each
  const char kIndexed[] = "/tier2/rpcl_plt_tlm.j2k";  // the same with PLT and TLM
  const Case cases[] = {
      {kPlain, "Psot 0 in tile 0's first tile-part", 0, kZeroPsot, -1,
       "tile-part 0 of tile 0, whose length 0 claims the rest of the codestream.", true, "1111"},
      {kPlain, "Psot 0 in tile 1's last tile-part", 5, kZeroPsot, -1,
       "tile-part 2 of tile 1, whose length 0 claims the rest of the codestream.", true, "1111"},
      {kIndexed, "Psot 0 in tile 2's first tile-part, with TLM", 6, kZeroPsot, -1,
       "tile-part 0 of tile 2, whose length 0 claims the rest of the codestream.", false, "1111"},
      {kPlain, "TNsot 1 in the last tile's first tile-part", 9, 0, 1,
       "The 1 tile-parts that tile 3 announces end before its packets do", true, "1110"},
      {kPlain, "the last tile-part's Psot 1 short", 11, -1, -1,
       "A packet of tile 3 runs 1 bytes past the end of its tile-part", true, "1111"},
      {kPlain, "the last tile-part's Psot 40 short", 11, -40, -1,
       "A packet of tile 3 runs 40 bytes past the end of its tile-part", true, "1111"},
      {kPlain, "Psot 1 long in tile 1's first tile-part", 3, 1, -1,
       "A tile-part starts at byte 2434, inside the data of tile-part 0 of tile 1", true, "1111"},
      {kIndexed, "Psot 1 short in tile 0's first tile-part, with TLM", 0, -1, -1, "but TLM gives it", false,
       "1111"},
  };
  for (const Case& c : cases) {
    const testing::Bytes original = file_bytes((std::string(JP2CODEC_TEST_DATA) + c.file).c_str());
    const TileSamples reference = undamaged_samples(original);
    const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
    ASSERT_EQ(places.size(), 12u);
    testing::Bytes bytes = original;
    const std::size_t sot = places[c.tile_part].offset;
    std::uint32_t psot = (std::uint32_t{bytes[sot + 6]} << 24) | (bytes[sot + 7] << 16) | (bytes[sot + 8] << 8) |
                         bytes[sot + 9];
    psot = c.psot_change == kZeroPsot ? 0 : psot + static_cast<std::uint32_t>(c.psot_change);
    for (int i = 0; i < 4; ++i) bytes[sot + 6 + i] = static_cast<std::uint8_t>(psot >> (24 - 8 * i));
    if (c.tnsot >= 0) bytes[sot + 11] = static_cast<std::uint8_t>(c.tnsot);
    for (const std::uint32_t flags : {kSeekable, kUnseekable}) {
      if (flags == kUnseekable && !c.sequential) continue;
      for (const char* mode : {"normal", "strict", "recovery"}) {
        SCOPED_TRACE(std::string(c.what) + ", flags " + std::to_string(flags) + ", " + mode);
        ReadingPlan plan;
        plan.source_flags = flags;
        TileSamples samples;
        std::string warnings;
        const std::string error = error_of_reading(bytes, plan, mode, &samples, &warnings);
        if (mode[0] != 'r') {
          EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error;
          continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_NE(warnings.find(c.expected), std::string::npos) << warnings;
        ASSERT_EQ(samples.size(), 4u);
        for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(samples[t] == reference[t], c.as_before[t] == '1') << t;
      }
    }
  }
}

// Every cut of a small peer codestream after its main header, from a seekable and
// from a sequential source, is reported in strict mode; only the data without EOC
// (or with half of it) read as the whole codestream.
TEST(TilePartReadingTest, EveryCutOfASmallPeerCodestreamIsReportedInStrictMode) {
  const testing::Bytes original = file_bytes(JP2CODEC_TEST_DATA "/tier2/small_layers.j2k");
  const TileSamples reference = undamaged_samples(original);
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 8u);
  for (std::size_t size = places[0].offset; size < original.size(); ++size) {
    const testing::Bytes bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(size));
    for (std::uint32_t flags : {kSeekable, kUnseekable}) {
      SCOPED_TRACE("cut at " + std::to_string(size) + " of " + std::to_string(original.size()) + ", flags " +
                   std::to_string(flags));
      ReadingPlan plan;
      plan.source_flags = flags;
      TileSamples samples;
      const std::string error = error_of_reading(bytes, plan, "strict", &samples);
      if (size + 2 >= original.size()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(samples, reference);
      } else {
        EXPECT_NE(error, "") << "read without a word";
      }
    }
  }
}

// A tile-part found at an address that TLM lists for tile 0 but naming another
// tile (Isot of tile 0's second tile-part set to 1), or a tile beyond the tiles
// (9): tile 0 lost its later tile-parts without a word when read from a seekable
// source. An error in normal and strict mode, as from a sequential source; in
// recovery mode a warning, tile 0 keeps its first tile-part and the other tiles
// decode as before.
TEST(TilePartReadingTest, ATilePartAtATlmAddressNamingAnotherTileIsReported) {
  const testing::Bytes original = file_bytes(JP2CODEC_TEST_DATA "/tier2/rpcl_plt_tlm.j2k");
  const TileSamples reference = undamaged_samples(original);
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 12u);
  ASSERT_EQ(places[1].tile, 0);
  const std::size_t second_of_tile_0 = places[1].offset;
  for (const int named : {9, 1}) {
    testing::Bytes bytes = original;
    bytes[second_of_tile_0 + 5] = static_cast<std::uint8_t>(named);
    const std::string expected = "The tile-part at byte " + std::to_string(second_of_tile_0) +
                                 ", listed for tile 0, names tile " + std::to_string(named) +
                                 (named == 9 ? ", beyond the last tile 3." : ".");
    for (const char* mode : {"normal", "strict", "recovery"}) {
      for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3}, std::vector<int>{3, 2, 1, 0}}) {
        SCOPED_TRACE("Isot " + std::to_string(named) + ", " + mode + ", tile " + std::to_string(order[0]) + " first");
        ReadingPlan plan;
        plan.order = order;
        TileSamples samples;
        std::string warnings;
        const std::string error = error_of_reading(bytes, plan, mode, &samples, &warnings);
        if (mode[0] != 'r') {
          EXPECT_NE(error.find(expected), std::string::npos) << "error: " << error;
          continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_NE(warnings.find(expected + " It and the tile's later tile-parts are dropped."), std::string::npos)
            << warnings;
        ASSERT_EQ(samples.size(), 4u);
        EXPECT_NE(samples[0], reference[0]);
        for (std::size_t t = 1; t < 4; ++t) EXPECT_EQ(samples[t], reference[t]) << "tile " << t;
      }
    }
    // From a sequential source the same damage was an error already.
    ReadingPlan sequential;
    sequential.source_flags = kUnseekable;
    EXPECT_NE(error_of_reading(bytes, sequential, "strict"), "");
  }
}

// A codestream that ends with EOC while some tiles have no tile-part at all (tiles
// 1 and 2 of rpcl_plain.j2k taken out, nothing else changed) is whole: those tiles
// are empty, the others decode as before, in every mode and tile order, without a
// word (opj_decompress decodes the present tiles the same and leaves the others
// blank). It was once refused as cut short. What is cut short stays reported: the
// same data without EOC, and a tile whose TNsot promises a tile-part that does not
// come.
TEST(TilePartReadingTest, TilesThatNoTilePartNamesAreEmpty) {
  const testing::Bytes original = file_bytes(JP2CODEC_TEST_DATA "/tier2/rpcl_plain.j2k");
  const TileSamples reference = undamaged_samples(original);
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 12u);
  const auto without_tile_parts = [&](const std::vector<std::size_t>& dropped, bool end_marker) {
    testing::Bytes bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(places[0].offset));
    for (std::size_t k = 0; k < places.size(); ++k) {
      if (std::find(dropped.begin(), dropped.end(), k) != dropped.end()) continue;
      const std::size_t end = k + 1 < places.size() ? places[k + 1].offset : original.size() - 2;
      bytes.insert(bytes.end(), original.begin() + static_cast<std::ptrdiff_t>(places[k].offset),
                   original.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (end_marker) bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
  };
  const testing::Bytes absent_tiles = without_tile_parts({3, 4, 5, 6, 7, 8}, true);
  for (std::uint32_t flags : {kSeekable, kUnseekable}) {
    for (const char* mode : {"normal", "strict", "recovery"}) {
      for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3}, std::vector<int>{2, 3, 1, 0}}) {
        SCOPED_TRACE(std::string(mode) + ", flags " + std::to_string(flags) + ", tile " + std::to_string(order[0]) +
                     " first");
        ReadingPlan plan;
        plan.source_flags = flags;
        plan.order = order;
        TileSamples samples;
        std::string warnings;
        EXPECT_EQ(error_of_reading(absent_tiles, plan, mode, &samples, &warnings), "");
        EXPECT_EQ(warnings, "");
        ASSERT_EQ(samples.size(), 4u);
        EXPECT_EQ(samples[0], reference[0]);
        EXPECT_EQ(samples[1], empty_tile(reference[1]));
        EXPECT_EQ(samples[2], empty_tile(reference[2]));
        EXPECT_EQ(samples[3], reference[3]);
      }
    }
  }
  struct Short {
    const char* what;
    testing::Bytes bytes;
    const char* expected;
  };
  const Short cut_short[] = {
      {"the same without EOC", without_tile_parts({3, 4, 5, 6, 7, 8}, false),
       "The data end before all tile-parts of tile 1 have come: the codestream is cut short."},
      {"tile 3's last tile-part taken out as well", without_tile_parts({3, 4, 5, 6, 7, 8, 11}, true),
       "The codestream ends with EOC before all tile-parts of tile 3 have come: the codestream is cut short."},
  };
  for (const Short& c : cut_short) {
    for (std::uint32_t flags : {kSeekable, kUnseekable}) {
      SCOPED_TRACE(std::string(c.what) + ", flags " + std::to_string(flags));
      ReadingPlan plan;
      plan.source_flags = flags;
      EXPECT_NE(error_of_reading(c.bytes, plan, "strict").find(c.expected), std::string::npos);
      std::string warnings;
      EXPECT_EQ(error_of_reading(c.bytes, plan, "recovery", nullptr, &warnings), "");
      EXPECT_NE(warnings.find(c.expected), std::string::npos) << warnings;
    }
  }
}

// Sets the Psot of the tile-part that starts at sot (0: it runs to the end).
void set_psot(testing::Bytes& bytes, std::size_t sot, std::uint32_t psot) {
  for (int i = 0; i < 4; ++i) bytes[sot + 6 + i] = static_cast<std::uint8_t>(psot >> (24 - 8 * i));
}

// From a sequential source, a tile acquired before the tiles ahead of it reads
// their tile-parts on the way; one whose Psot is 0 (it runs to the end) was passed
// over without a word: its tile lost it, and the tile being looked for stopped
// there. As the last tile-part of the codestream (tiles 1 and 2 absent, tile 3's
// last tile-part open-ended) it is valid and is read for its tile, in every mode
// and tile order. Where tile-parts follow it, it is damage as when its own tile
// reads it: an error in normal and strict mode; in recovery mode a warning, the
// tile-part ends at the SOT that follows and everything decodes as before.
TEST(TilePartReadingTest, AnOpenEndedTilePartOfAnotherTileIsReadOnTheWay) {
  const testing::Bytes original = file_bytes(JP2CODEC_TEST_DATA "/tier2/rpcl_plain.j2k");
  const TileSamples reference = undamaged_samples(original);
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 12u);
  // Tiles 1 and 2 taken out; tile 3's last tile-part runs to the end.
  testing::Bytes absent_tiles(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(places[3].offset));
  absent_tiles.insert(absent_tiles.end(), original.begin() + static_cast<std::ptrdiff_t>(places[9].offset),
                      original.end());
  set_psot(absent_tiles, absent_tiles.size() - (original.size() - places[11].offset), 0);
  const std::vector<int> orders[] = {{1, 0, 2, 3}, {2, 3, 1, 0}, {0, 1, 2, 3}};
  for (const std::vector<int>& order : orders) {
    for (const char* mode : {"normal", "strict", "recovery"}) {
      SCOPED_TRACE(std::string("valid, ") + mode + ", tile " + std::to_string(order[0]) + " first");
      ReadingPlan plan;
      plan.source_flags = kUnseekable;
      plan.order = order;
      TileSamples samples;
      std::string warnings;
      EXPECT_EQ(error_of_reading(absent_tiles, plan, mode, &samples, &warnings), "");
      EXPECT_EQ(warnings, "");
      ASSERT_EQ(samples.size(), 4u);
      EXPECT_EQ(samples[0], reference[0]);
      EXPECT_EQ(samples[1], empty_tile(reference[1]));
      EXPECT_EQ(samples[2], empty_tile(reference[2]));
      EXPECT_EQ(samples[3], reference[3]);
    }
  }
  struct Case {
    const char* what;
    std::size_t tile_part;  // in codestream order, its Psot set to 0
    int first_tile;         // acquired first
    const char* expected;
  };
  const Case cases[] = {
      {"tile 1's last tile-part, tile 3 first", 5, 3,
       "tile-part 2 of tile 1, whose length 0 claims the rest of the codestream."},
      {"tile 1's first tile-part, tile 2 first", 3, 2,
       "tile-part 0 of tile 1, whose length 0 claims the rest of the codestream."},
      {"tile 0's middle tile-part, tile 3 first", 1, 3,
       "tile-part 1 of tile 0, whose length 0 claims the rest of the codestream."},
  };
  for (const Case& c : cases) {
    testing::Bytes bytes = original;
    set_psot(bytes, places[c.tile_part].offset, 0);
    for (const char* mode : {"normal", "strict", "recovery"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode);
      ReadingPlan plan;
      plan.source_flags = kUnseekable;
      plan.order = {c.first_tile};
      for (int t = 0; t < 4; ++t) {
        if (t != c.first_tile) plan.order.push_back(t);
      }
      TileSamples samples;
      std::string warnings;
      const std::string error = error_of_reading(bytes, plan, mode, &samples, &warnings);
      if (mode[0] != 'r') {
        EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error;
        continue;
      }
      ASSERT_EQ(error, "");
      EXPECT_NE(warnings.find(c.expected), std::string::npos) << warnings;
      EXPECT_EQ(samples, reference);
    }
  }
}

// The bytes with n spare bytes (0x5A, no marker) put after the last packet of the
// tile-part that starts at places[k], its Psot (and its TLM length, if any) grown
// by n; with open_ended, the last tile-part's Psot becomes 0 instead.
testing::Bytes with_spare_bytes(const testing::Bytes& original, std::size_t k, int n, bool open_ended = false) {
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
  const std::size_t sot = places[k].offset;
  const std::size_t end = k + 1 < places.size() ? places[k + 1].offset : original.size() - 2;
  testing::Bytes bytes = original;
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(end), static_cast<std::size_t>(n), 0x5A);
  const std::uint32_t psot = (std::uint32_t{bytes[sot + 6]} << 24) | (bytes[sot + 7] << 16) |
                             (bytes[sot + 8] << 8) | bytes[sot + 9];
  set_psot(bytes, sot, open_ended ? 0 : psot + static_cast<std::uint32_t>(n));
  // TLM segments of the main header: the k-th length belongs to the k-th tile-part.
  std::size_t entry = 0;
  for (std::size_t at = 2; at + 4 <= places[0].offset;) {
    const std::size_t length = (bytes[at + 2] << 8) | bytes[at + 3];
    if (bytes[at + 1] == 0x55) {
      const int st = (bytes[at + 5] >> 4) & 3;
      const int sp = (bytes[at + 5] >> 6) & 1 ? 4 : 2;
      for (std::size_t e = at + 6; e + st + sp <= at + 2 + length; e += st + sp, ++entry) {
        if (entry != k) continue;
        std::uint32_t listed = 0;
        for (int i = 0; i < sp; ++i) listed = (listed << 8) | bytes[e + st + i];
        listed += static_cast<std::uint32_t>(n);
        for (int i = 0; i < sp; ++i) bytes[e + st + i] = static_cast<std::uint8_t>(listed >> (8 * (sp - 1 - i)));
      }
    }
    at += 2 + length;
  }
  return bytes;
}

// Bytes left in a tile-part after the packets it holds (what a damaged packet
// header whose lengths fall short leaves behind) were passed over without a word
// when they came after the tile's last packet, or, with packet headers packed in
// PPT or PPM segments, after the last packet of any tile-part. Whatever the source,
// index and packed headers, and also after a last tile-part that runs to the end
// (Psot 0): an error in normal and strict mode; in recovery mode a warning, and
// every tile decodes as before.
TEST(TilePartReadingTest, BytesLeftAfterTheLastPacketOfATilePartAreReported) {
  struct Case {
    const char* file;
    const char* what;
    std::size_t tile_part;  // in codestream order
    bool open_ended;
    bool sequential;  // also read from a sequential source
    bool as_before;   // recovery mode decodes as before (else the later packets are misread)
  };
  const Case cases[] = {
      {"/tier2/rpcl_plain.j2k", "the last tile-part", 11, false, true, true},
      {"/tier2/rpcl_plain.j2k", "tile 0's last tile-part", 2, false, true, true},
      {"/tier2/rpcl_plain.j2k", "the last tile-part, running to the end", 11, true, true, true},
      {"/tier2/rpcl_plt_tlm.j2k", "tile 1's last tile-part, with PLT and TLM", 5, false, false, true},
      {"/tier2/lrcp_layers.j2k", "the last of the tile-parts by layer", 2, false, true, true},
      {"/tier2/small_layers.j2k", "tile 2's first tile-part (its packets read on into them)", 4, false, true, false},
      {"/conformance/codestreams/p1_06.j2k", "tile 4's tile-part (PPT)", 4, false, true, true},
      {"/conformance/codestreams/p1_06.j2k", "the last tile-part (PPT)", 15, false, true, true},
      {"/conformance/codestreams/p1_05.j2k", "tile 1's tile-part (PPM)", 1, false, false, true},
  };
  for (const Case& c : cases) {
    const testing::Bytes original = file_bytes((std::string(JP2CODEC_TEST_DATA) + c.file).c_str());
    const TileSamples reference = undamaged_samples(original);
    for (int n : {1, 5}) {
      const testing::Bytes bytes = with_spare_bytes(original, c.tile_part, n, c.open_ended);
      for (const std::uint32_t flags : {kSeekable, kUnseekable}) {
        if (flags == kUnseekable && !c.sequential) continue;
        for (const char* mode : {"normal", "strict", "recovery"}) {
          SCOPED_TRACE(std::string(c.file) + ", " + c.what + ", " + std::to_string(n) + " bytes, flags " +
                       std::to_string(flags) + ", " + mode);
          ReadingPlan plan;
          plan.source_flags = flags;
          TileSamples samples;
          std::string warnings;
          const std::string error = error_of_reading(bytes, plan, mode, &samples, &warnings);
          const char expected[] = "a packet header is damaged, or the tile-part holds bytes that no packet claims.";
          if (mode[0] != 'r') {
            EXPECT_NE(error.find(expected), std::string::npos) << "error: " << error;
            continue;
          }
          ASSERT_EQ(error, "");
          EXPECT_NE(warnings.find(expected), std::string::npos) << warnings;
          if (c.as_before) EXPECT_EQ(samples, reference);
        }
      }
    }
  }
}

// Packed packet headers (PPT) left after the last packet of a tile (n bytes added
// to the end of the last PPT segment of p1_06.j2k's last tile-part, its Lppt and
// Psot grown to match) were passed over without a word: an error in normal and
// strict mode; in recovery mode a warning, and every tile decodes as before.
TEST(TilePartReadingTest, PackedHeadersLeftAfterATilesLastPacketAreReported) {
  const testing::Bytes original = file_bytes(JP2CODEC_TEST_DATA "/conformance/codestreams/p1_06.j2k");
  const TileSamples reference = undamaged_samples(original);
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 16u);
  const std::size_t sot = places.back().offset;
  std::size_t last_ppt = 0;
  for (std::size_t at = sot + 12; original[at + 1] != 0x93; at += 2 + ((original[at + 2] << 8) | original[at + 3])) {
    if (original[at + 1] == 0x61) last_ppt = at;
  }
  ASSERT_NE(last_ppt, 0u);
  for (int n : {1, 4}) {
    testing::Bytes bytes = original;
    const std::size_t length = (bytes[last_ppt + 2] << 8) | bytes[last_ppt + 3];
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(last_ppt + 2 + length), static_cast<std::size_t>(n), 0);
    bytes[last_ppt + 2] = static_cast<std::uint8_t>((length + n) >> 8);
    bytes[last_ppt + 3] = static_cast<std::uint8_t>(length + n);
    const std::uint32_t psot = (std::uint32_t{bytes[sot + 6]} << 24) | (bytes[sot + 7] << 16) |
                               (bytes[sot + 8] << 8) | bytes[sot + 9];
    set_psot(bytes, sot, psot + static_cast<std::uint32_t>(n));
    for (const std::uint32_t flags : {kSeekable, kUnseekable}) {
      for (const char* mode : {"normal", "strict", "recovery"}) {
        SCOPED_TRACE(std::to_string(n) + " bytes, flags " + std::to_string(flags) + ", " + mode);
        ReadingPlan plan;
        plan.source_flags = flags;
        TileSamples samples;
        std::string warnings;
        const std::string error = error_of_reading(bytes, plan, mode, &samples, &warnings);
        const char expected[] = "Packed packet headers of tile-part 0 of tile 15 are left after the tile's last packet";
        if (mode[0] != 'r') {
          EXPECT_NE(error.find(expected), std::string::npos) << "error: " << error;
          continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_NE(warnings.find(expected), std::string::npos) << warnings;
        EXPECT_EQ(samples, reference);
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
