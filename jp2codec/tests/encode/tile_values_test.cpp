// Tiles with coding values of their own, written out in every way an application
// can: once at the end, after every tile (by targets or by size), and again after
// reopen_target. Each tile's own marker segments go in its first tile-part header
// however the tile-parts are cut and whenever they are written, so the image
// decodes back exactly by our strict reader and by both peer decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

const Image& three_components() {
  static const Image image = testing::make_image(96, 48, 8, false, 3, 66);
  return image;
}

const Image& grey() {
  static const Image image = testing::make_image(96, 48, 8, false, 1, 67);
  return image;
}

struct TileValuesCase {
  const char* name;
  const Image& image;
  std::vector<std::string> texts;
};

// Tile 1 differs from the main header in every marker segment a tile-part header can
// carry for it, with its packets in several tile-parts.
const std::vector<TileValuesCase>& tile_values_cases() {
  static const std::vector<TileValuesCase> cases = {
      {"levels, SOP and layers of tile 1, tile-parts by resolution", grey(),
       {"reversible=yes", "tile_size={48,48}", "levels=2", "levels:T1=3", "sop_markers:T1=yes", "layers:T1=2",
        "tile_part_division=R"}},
      {"component values of tile 1 (COC, QCC), tile-parts by component, PLT", three_components(),
       {"reversible=yes", "tile_size={48,48}", "colour_transform=no", "levels:T1C1=1", "levels:T1C2=4",
        "guard_bits:T1C2=3", "tile_part_division=C", "write_plt=yes"}},
      {"values of tile 1 beside component values of the main header", three_components(),
       {"reversible=yes", "tile_size={48,48}", "colour_transform=no", "levels:C1=1", "guard_bits:C2=1",
        "sop_markers:T1=yes", "levels:T1C0=3", "tile_part_division=R"}},
      {"progression changes of tile 1 over two tile-parts, TLM", grey(),
       {"reversible=yes", "tile_size={48,48}", "layers=2", "levels=2", "levels:T1=1", "eph_markers:T1=yes",
        "progression_changes:T1={0,0,1,1,1,LRCP}", "progression_changes:T1={0,0,2,2,1,RLCP}", "tlm_entries=3"}},
      {"a region shift of tile 1", three_components(),
       {"reversible=yes", "tile_size={48,48}", "colour_transform=no", "roi_shift:T1C2=12", "levels:T1=1",
        "tile_part_division=C"}},
      {"tile 1 by layer, tile 0 in one tile-part", grey(),
       {"reversible=yes", "tile_size={48,48}", "layers=3", "levels:T1=4", "progression:T1=LRCP",
        "tile_part_division:T1=L"}},
  };
  return cases;
}

// A way of writing the codestream out while its tiles are coded.
struct WritingWay {
  const char* name;
  bool after_each_tile;
  std::function<void(Codestream&)> write;
};

const std::vector<WritingWay>& writing_ways() {
  static const std::vector<WritingWay> ways = {
      {"at the end", false, [](Codestream& c) { c.write_out(nullptr, 3, nullptr, false, false, 0.0); }},
      {"after each tile", true, [](Codestream& c) { c.write_out(nullptr, 3, nullptr, false, false, 0.0); }},
      {"by size after each tile", true, [](Codestream& c) { c.write_out_by_size(0, nullptr, 0, false); }},
  };
  return ways;
}

void code_and_write(testing::ImageEncoder& encoder, const WritingWay& way) {
  for (int t = 0; t < encoder.tile_count(); ++t) {
    encoder.encode_tile(t);
    if (way.after_each_tile) way.write(encoder.codestream());
  }
  if (!way.after_each_tile) way.write(encoder.codestream());
}

void expect_exact_everywhere(const Bytes& bytes, const Image& image, const std::string& name) {
  ASSERT_GE(bytes.size(), 2u) << name;
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF) << name;
  EXPECT_EQ(bytes.back(), 0xD9) << name;
  Image ours;
  ASSERT_EQ(testing::error_text_of([&] { ours = testing::decode_image(bytes, 0, testing::DecodeMode::strict); }), "")
      << name;
  EXPECT_EQ(testing::largest_difference(ours, image), 0) << name;
  int n = 0;
  for (const testing::PeerDecoding& peer : testing::peer_decodings(
           bytes, ::testing::TempDir() + "tile_values_" + std::to_string(std::hash<std::string>()(name) % 100000) +
                      "_" + std::to_string(n++),
           static_cast<int>(image.size()))) {
    ASSERT_TRUE(peer.image.has_value()) << name << ", " << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << name << ", " << peer.peer;
  }
}

TEST(TileValues, EveryWayOfWritingOutPutsATilesOwnSegmentsInItsFirstTilePart) {
  for (const TileValuesCase& c : tile_values_cases()) {
    for (const WritingWay& way : writing_ways()) {
      const std::string name = std::string(c.name) + ", written " + way.name;
      SCOPED_TRACE(name);
      testing::ScopedTestSinks sinks;
      testing::ImageEncoder encoder(c.image, c.texts);
      code_and_write(encoder, way);
      expect_exact_everywhere(encoder.finish(), c.image, name);
    }
  }
}

// Written tile by tile, then again into a new target after reopen_target: the same
// codestream.
TEST(TileValues, AfterReopeningATilesOwnSegmentsAreWrittenAgain) {
  for (const TileValuesCase& c : tile_values_cases()) {
    const std::string name = std::string(c.name) + ", written again after each tile";
    SCOPED_TRACE(name);
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(c.image, c.texts);
    encoder.codestream().allow_reopen();
    code_and_write(encoder, writing_ways()[1]);
    const Bytes first = encoder.written();
    testing::PatchableTarget second;
    encoder.codestream().reopen_target(second);
    code_and_write(encoder, writing_ways()[1]);
    EXPECT_TRUE(second.data() == first) << name;
    expect_exact_everywhere(second.data(), c.image, name);
  }
}

// Fragments of whole tile rows, each written out after every tile into one target:
// the tile of the second fragment with values of its own keeps them.
TEST(TileValues, FragmentsWrittenAfterEachTileKeepATilesOwnSegments) {
  testing::ScopedTestSinks sinks;
  const std::vector<std::string> texts = {"reversible=yes", "tile_size={24,48}", "levels=2", "levels:T3=3",
                                          "sop_markers:T3=yes", "layers:T3=2", "tile_part_division=R",
                                          "tlm_entries=8"};
  testing::PatchableTarget target;
  int tiles_before = 0;
  std::int64_t bytes_before = 0;
  for (int row = 0; row < 2; ++row) {
    const CodecRect fragment(CodecPoint(24 * row, 0), CodecPoint(24, 96));
    testing::ImageEncoder encoder(grey(), texts, target, fragment, tiles_before, bytes_before);
    ASSERT_EQ(encoder.tile_count(), 2);
    code_and_write(encoder, writing_ways()[1]);
    tiles_before += encoder.tile_count();
    bytes_before += encoder.codestream().byte_count(true);
  }
  expect_exact_everywhere(target.data(), grey(), "fragments written after each tile");
}

// TLM reserved while tiles are still to be coded: the main header is written out
// with the first tile, so the entries per tile must cover the tile-parts that the
// values of the tiles not yet acquired ask for, whichever order the tiles come in.
struct ReservationCase {
  const char* name;
  const Image& image;
  std::vector<std::string> texts;
};

const std::vector<ReservationCase>& reservation_cases() {
  static const std::vector<ReservationCase> cases = {
      {"tile 1 with more levels and layers, by resolution, PLT", grey(),
       {"reversible=yes", "tile_size={48,48}", "levels=2", "levels:T1=3", "sop_markers:T1=yes", "layers=2",
        "layers:T1=3", "tile_part_division=R", "write_plt=yes", "tlm_entries=4"}},
      {"tile 1 in another order, by component", three_components(),
       {"reversible=yes", "tile_size={48,48}", "colour_transform=no", "levels=1", "progression=CPRL",
        "progression:T1=LRCP", "layers:T1=2", "tile_part_division=C", "tlm_entries=1"}},
      {"tile 1 with more layers, by layer", grey(),
       {"reversible=yes", "tile_size={48,48}", "layers=2", "layers:T1=5", "progression=LRCP",
        "tile_part_division=L", "write_plt=yes", "tlm_entries=2"}},
      {"tile 1 divided by its progression changes", grey(),
       {"reversible=yes", "tile_size={48,48}", "layers=2", "levels=2",
        "progression_changes:T1={0,0,1,3,1,LRCP}", "progression_changes:T1={0,0,2,3,1,LRCP}",
        "progression_changes:T1={0,0,2,3,1,LRCP}", "tlm_entries=1"}},
      {"tile 1 by layer with more entries than one TLM segment holds", grey(),
       {"reversible=yes", "tile_size={8,8}", "levels=1", "layers=1", "layers:T1=160", "progression=LRCP",
        "tile_part_division=L", "tlm_entries=1"}},
  };
  return cases;
}

void code_in_order_writing_after_each(testing::ImageEncoder& encoder, const std::vector<int>& order,
                                      const WritingWay& way) {
  for (int t : order) {
    encoder.encode_tile(t);
    way.write(encoder.codestream());
  }
}

TEST(TileValues, TlmWrittenAfterEachTileReservesWhatLaterTilesNeed) {
  for (const ReservationCase& c : reservation_cases()) {
    for (const WritingWay& way : {writing_ways()[1], writing_ways()[2]}) {
      for (bool backwards : {false, true}) {
        const std::string name = std::string(c.name) + ", written " + way.name + (backwards ? ", last tile first" : "");
        SCOPED_TRACE(name);
        testing::ScopedTestSinks sinks;
        testing::ImageEncoder encoder(c.image, c.texts);
        std::vector<int> order;
        for (int t = 0; t < encoder.tile_count(); ++t) order.push_back(t);
        if (backwards) std::reverse(order.begin(), order.end());
        const std::string error =
            testing::error_text_of([&] { code_in_order_writing_after_each(encoder, order, way); });
        EXPECT_EQ(error, "");
        if (!error.empty()) continue;
        expect_exact_everywhere(encoder.finish(), c.image, name);
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
