// Listings read back after finalize (derived values included), profile 0 in the SIZ
// segment and its tile segments, mirrored grids near the 32-bit limits, and COD values
// that follow each tile through copies under every flip and transpose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/params.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::error_text_of;
using ::testing::HasSubstr;
using testing::make_parameter_list;
using testing::RecordingSink;
using testing::VectorOutput;

// Splits text at each '\n' and drops the newlines. Text after the last newline is dropped, empty
// text gives no lines, and two newlines in a row give an empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Returns what print_list_text writes into a recording sink. With explicit_only set, only each
// object's own values are listed; without it, the full listing is given, inherited and derived
// values included.
std::string listing(ParameterGroup* list, bool explicit_only) {
  RecordingSink sink;
  list->print_list_text(&sink, -1, 1000, explicit_only);
  return sink.text();
}

// Each text must be accepted. EXPECT_TRUE lets the remaining texts still be applied after a
// rejection, and it names the rejected text.
std::unique_ptr<SizParameters> list_of(const std::vector<std::string>& texts, int tiles,
                                       int components) {
  auto list = make_parameter_list(tiles, components);
  for (const std::string& text : texts) EXPECT_TRUE(list->apply_text(text.c_str())) << text;
  return list;
}

// An extent of {40,60} in tiles of {20,30} gives 2 rows by 2 columns, the 4 tiles that list_of is
// given. The texts set values at main, tile (T), component (C) and tile-component (T1C2) level,
// and give tile 2 two progression_changes instances.
const std::vector<std::string> kFourTileTexts = {
    "extent={40,60}", "tile_size={20,30}", "components=3", "precision=8,8,12", "signed=no",
    "subsampling={1,1},{2,2}", "levels=3", "levels:T2=1", "reversible:C1=yes",
    "precinct_size:T1C2={64,32},{32,16}", "block_modes:T3=reset|predictable",
    "level_weights:T0=0.5,2.25", "band_weights:C0=1e-07,3.5", "component_weight:T1C1=0.125",
    "guard_bits:T1=3", "progression_changes:T2={0,0,1,3,3,RPCL}",
    "progression_changes:T2={1,1,2,4,3,CPRL}", "roi_shift:C2=4", "registration={0.5,0.25}"};

// Everything a full listing of a finalized list shows (derived values too, every
// tile and component entry, every instance) is given back by applying its lines.
TEST(ParamsListingTest, FinalizedFullListingAppliesBackToTheSameListing) {
  // Finalizing fills in derived values, so the full listing holds more than was applied.
  auto first = list_of(kFourTileTexts, 4, 3);
  first->finalize_list();
  const std::string full = listing(first.get(), false);
  // Checks that a tile-level value reaches the full listing before that listing is used as the
  // reference.
  ASSERT_THAT(full, HasSubstr("levels:T2=1\n"));
  // A fresh list of the same shape, which gets only the lines listed from the first.
  auto second = make_parameter_list(4, 3);
  // The full listing repeats inherited objects under every entry; only each object's
  // own lines (the explicit listing) are applied, once each.
  for (const std::string& line : lines_of(listing(first.get(), true))) {
    // ASSERT stops at the first rejected line, so later comparisons never run on a partly built
    // list.
    ASSERT_TRUE(second->apply_text(line.c_str())) << line;
  }
  // Before finalizing, the explicit listings must already match, so any later difference comes
  // from finalize_list.
  EXPECT_EQ(listing(second.get(), true), listing(first.get(), true));
  second->finalize_list();
  // The derived values, recomputed from the applied lines alone, must list exactly as in the first
  // list.
  EXPECT_EQ(listing(second.get(), false), full);
}

// Listed from a tile-component object, the listing keeps to that tile and component.
TEST(ParamsListingTest, ListingFromATileComponentObjectShowsOnlyItsEntries) {
  auto list = list_of(kFourTileTexts, 4, 3);
  // object_for(1, 2) is the object for tile 1, component 2.
  ParameterGroup* object = list->lookup_group("COD")->object_for(1, 2);
  ASSERT_NE(object, nullptr);
  RecordingSink sink;
  object->print_list_text(&sink, -1, 1000, true);
  for (const std::string& line : lines_of(sink.text())) {
    // An empty listing would pass this loop unnoticed, which is why the next check requires one
    // known line.
    EXPECT_THAT(line, HasSubstr(":T1C2=")) << line;
  }
  EXPECT_THAT(sink.text(), HasSubstr("precinct_size:T1C2={64,32},{32,16}\n"));
}

// --- Choices ---------------------------------------------------------------------

// A group kind of the application's own, for choice patterns the built-in kinds lack.
class ChoiceGroup : public ParameterGroup {
 public:
  explicit ChoiceGroup(const char* pattern) : ParameterGroup("CHOICE", false, false, false, false) {
    define_attribute("pick", "a choice", pattern, 0);
  }
  ParameterGroup* make_instance() override { return nullptr; }
  void copy_with_transform(ParameterGroup*, int, int, bool, bool, bool) override {}
};

TEST(AttributeChoiceTest, ChoiceNamesAreMatchedExactlyAndListedWhenWrong) {
  auto list = make_parameter_list(1, 1);
  // Each wrong text is paired with a piece of the error message, which lists the valid names.
  // Matching is exact: case differs in lrcp, CDF97 and Bypass, and trailing characters, an empty
  // value, a trailing '|', "00" and "bypassx" are refused.
  const struct {
    const char* text;
    const char* listed;
  } wrong[] = {{"progression=lrcp", "one of (LRCP, RLCP, RPCL, PCRL or CPRL)"},
               {"progression=LRCPX", "one of (LRCP"},
               {"progression=", "one of (LRCP"},
               {"kernel=CDF97", "one of (cdf97 or legall53)"},
               {"block_modes=Bypass", "any of [bypass, reset"},
               {"block_modes=bypass|", "any of [bypass"},
               {"block_modes=bypass|00", "any of [bypass"},
               {"block_modes=0|bypassx", "any of [bypass"}};
  for (const auto& c : wrong) {
    // error_text_of gives the text of the error the throwing sink raised, or "" when none was
    // raised.
    const std::string error = error_text_of([&] { list->apply_text(c.text); });
    EXPECT_THAT(error, HasSubstr(c.listed)) << c.text << ": " << error;
  }
  // "0" may stand among the flags. The value read back is 1, so bypass gives 1 and each 0 adds
  // nothing.
  ASSERT_TRUE(list->apply_text("block_modes=0|bypass|0"));
  int modes = -1;
  ASSERT_TRUE(list->lookup_group("COD")->read_int("block_modes", 0, 0, modes));
  EXPECT_EQ(modes, 1);
}

TEST(AttributeChoiceTest, PatternChoicesAreScannedWithTheirLimits) {
  const std::string name79(79, 'n');
  ChoiceGroup longest(("(" + name79 + "=-7,b=2147483647)").c_str());
  ASSERT_TRUE(longest.apply_text(("pick=" + name79).c_str()));
  int value = 0;
  ASSERT_TRUE(longest.read_int("pick", 0, 0, value));
  EXPECT_EQ(value, -7);
  RecordingSink sink;
  // The object's text gives the chosen name rather than its number, -7.
  longest.print_object_text(&sink, false);
  EXPECT_EQ(sink.text(), "pick=" + name79 + "\n");
  const struct {
    std::string pattern;
    const char* error;
  } bad[] = {{"(" + name79 + "n=1)", "79"},
             {"(a,b=2)", "without \"=\""},
             {"(a)", "without \"=\""},
             {"[a|b=2]", "without \"=\""},
             {"(a=x)", "no valid value"},
             {"(a=1x)", "no valid value"},
             {"(a=1", "no valid value"},
             {"(a=4294967296)", "no valid value"},
             {"[a=1,b=2]", "no valid value"}};
  for (const auto& c : bad) {
    // Constructing the group is enough to raise the error; nothing is applied.
    const std::string error = error_text_of([&] { ChoiceGroup group(c.pattern.c_str()); });
    EXPECT_THAT(error, HasSubstr(c.error)) << c.pattern << ": " << error;
  }
}

// --- Profile 0 -------------------------------------------------------------------

std::vector<std::uint8_t> written(ParameterGroup* object) {
  // Writes the object's own segment. The first 4 bytes are the marker and the length, so the
  // segment body starts at byte 4.
  VectorOutput out;
  object->write_segment(&out, nullptr, 0);
  return out.bytes();
}

TEST(SizProfileTest, ProfilesAreWrittenAsTheirRsizAndReadBack) {
  const struct {
    int profile;
    int rsiz;
  } cases[] = {{0, 1}, {1, 2}, {2, 0}};
  for (const auto& c : cases) {
    auto siz = std::make_unique<SizParameters>();
    for (const std::string& text : {std::string("extent={16,16}"), std::string("components=1"),
                                    std::string("precision=8"), std::string("signed=no"),
                                    std::string("subsampling={1,1}"),
                                    "profile=" + std::to_string(c.profile)}) {
      ASSERT_TRUE(siz->apply_text(text.c_str()));
    }
    siz->finalize();
    const std::vector<std::uint8_t> bytes = written(siz.get());
    ASSERT_GE(bytes.size(), 6u);
    // Rsiz is the first field of the body: a 16-bit big-endian value at bytes 4 and 5.
    EXPECT_EQ(bytes[4] * 256 + bytes[5], c.rsiz) << "profile " << c.profile;
    SizParameters read;
    // read_segment is given only the body, bytes.size() - 4 bytes after the marker and the length.
    ASSERT_TRUE(read.read_segment(0xFF51, static_cast<int>(bytes.size() - 4), bytes.data() + 4, 0));
    int profile = -1;
    ASSERT_TRUE(read.read_int("profile", 0, 0, profile));
    EXPECT_EQ(profile, c.profile);
    // Writing the read object again must give the same bytes, so the profile survives a round trip
    // both ways.
    EXPECT_EQ(written(&read), bytes);
  }
  // Profile 3 is accepted as text and refused only by finalize, with "profile 3" in the message.
  auto bad = std::make_unique<SizParameters>();
  for (const char* text : {"extent={16,16}", "subsampling={1,1}", "profile=3"}) {
    ASSERT_TRUE(bad->apply_text(text));
  }
  EXPECT_THAT(error_text_of([&] { bad->finalize(); }), HasSubstr("profile 3"));
}

TEST(SizProfileTest, TileSegmentsOfProfileZeroAreWrittenAndReadWithAWarning) {
  // Profile 0 must warn about a tile-level segment, while profile 2 must not. Both must still
  // write and read it without an error.
  for (int profile : {0, 2}) {
    auto list = list_of({"extent={32,32}", "tile_size={16,16}", "components=1", "precision=8",
                         "signed=no", "subsampling={1,1}", "profile=" + std::to_string(profile)},
                        4, 1);
    // The SIZ is finalized before the tile value is applied, then finalize_list completes the
    // list.
    list->finalize();
    ASSERT_TRUE(list->apply_text("levels:T2=1"));
    list->finalize_list();
    // object_for(2, -1) is the COD object of tile 2 for all components, which holds levels:T2=1.
    ParameterGroup* tile_cod = list->lookup_group("COD")->object_for(2, -1);
    std::string warnings;
    std::vector<std::uint8_t> bytes;
    // The second argument collects warnings. The error text must be empty, so a warning never
    // becomes an error here.
    EXPECT_EQ(error_text_of([&] { bytes = written(tile_cod); }, warnings), "");
    if (profile == 0) {
      EXPECT_THAT(warnings, HasSubstr("tile 2")) << warnings;
    } else {
      EXPECT_EQ(warnings, "");
    }
    ASSERT_GE(bytes.size(), 4u);
    // A separate list with the same texts reads the segment, so nothing written carries over
    // through shared objects.
    auto reader = list_of({"extent={32,32}", "tile_size={16,16}", "components=1", "precision=8",
                           "signed=no", "subsampling={1,1}", "profile=" + std::to_string(profile)},
                          4, 1);
    reader->finalize();
    std::string read_warnings;
    EXPECT_EQ(error_text_of(
                  [&] {
                    // The tile-2 COD body is offered with tile index 2 and tile-part 0.
                    EXPECT_TRUE(reader->offer_segment(0xFF52, static_cast<int>(bytes.size() - 4),
                                                      bytes.data() + 4, 2, 0));
                  },
                  read_warnings),
              "");
    if (profile == 0) {
      EXPECT_THAT(read_warnings, HasSubstr("tile 2")) << read_warnings;
    } else {
      EXPECT_EQ(read_warnings, "");
    }
    int levels = 0;
    // The tile's own value arrives even when profile 0 makes reading it warn.
    ASSERT_TRUE(reader->lookup_group("COD")->object_for(2, -1)->read_int("levels", 0, 0, levels));
    EXPECT_EQ(levels, 1);
  }
}

// --- Mirrored grids near the limits ----------------------------------------------

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// One dimension of a SIZ grid. tiles() counts the tiles from the tile origin to the extent,
// rounding up. For example, {100, -100, 7, -103} gives (100 + 103) / 7 = 29.
struct Line {
  std::int64_t extent, origin, tile_size, tile_origin;
  std::int64_t tiles() const { return ceil_div(extent - tile_origin, tile_size); }
};

// Reads extent, image_origin, tile_size and tile_origin at record 0 from one field. Field 1 is x
// and field 0 is y, matching the {y,x} pairs written in the limits test.
Line line_of(ParameterGroup* siz, int field) {
  int values[4] = {};
  const char* names[4] = {"extent", "image_origin", "tile_size", "tile_origin"};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(siz->read_int(names[i], 0, field, values[i])) << names[i];
  return {values[0], values[1], values[2], values[3]};
}

// A flip maps sample x to -x: the flipped line covers [1 - extent, 1 - origin), its
// tile boundaries are the mirrored ones, and it has as many tiles.
void expect_mirrored(const Line& from, const Line& to, const std::string& where) {
  EXPECT_EQ(to.origin, 1 - from.extent) << where;
  EXPECT_EQ(to.extent, 1 - from.origin) << where;
  // The first tile must start at or before the image origin and reach past it.
  EXPECT_LE(to.tile_origin, to.origin) << where;
  EXPECT_LT(to.origin, to.tile_origin + to.tile_size) << where;
  EXPECT_EQ(to.tiles(), from.tiles()) << where;
  if (from.tiles() > 1) {
    // Every boundary inside the image is the mirror of one of the source's.
    for (std::int64_t b = to.tile_origin + to.tile_size; b < to.extent; b += to.tile_size) {
      // A target boundary b lies between samples b - 1 and b. These mirror to samples 1 - b and
      // -b, so the source must have a boundary at 1 - b. For example, with source tiles from -103
      // in steps of 7, b = 97 mirrors to -96 = -103 + 7.
      EXPECT_EQ((1 - b - from.tile_origin) % from.tile_size, 0) << where << " boundary " << b;
    }
  }
}

TEST(SizCopyLimitsTest, FlippedGridsNearTheLimitsAreMirroredOrRefusedClearly) {
  // The lines sit at the int32 limits. Values are held as int64, so computing 1 - extent or 1 -
  // origin cannot overflow in the test itself.
  constexpr std::int64_t kMax = INT32_MAX;
  const struct {
    Line line;
    bool fits;
  } cases[] = {
      {{kMax, kMax - 100, 50, kMax - 120}, false},  // the mirrored tile origin falls below -2^31
      {{kMax, kMax - 100, 50, kMax - 100}, true},
      {{kMax, 0, 1 << 20, 0}, true},
      {{-5, -kMax + 1, 1 << 16, -kMax + 1}, true},
      {{-5, -kMax, 1 << 16, -kMax}, false},  // 1 - origin is 2^31
      {{100, -100, 7, -103}, true},
      {{1 << 30, 3, (1 << 30) - 3, 3}, true},  // one tile column, raised to 2^30
  };
  for (const auto& c : cases) {
    for (bool transpose : {false, true}) {
      auto source = std::make_unique<SizParameters>();
      // Transpose swaps the fields. Putting the line in field 0 when transposing means it is
      // always read from field 1 (x) after the copy.
      const int f = transpose ? 0 : 1;  // the field the line sits in, so that it is x after
      // The other field gets a plain 16-sample, single-tile line, so only the tested line can
      // reach a limit.
      const Line other{16, 0, 16, 0};
      const Line& y = f == 0 ? c.line : other;
      const Line& x = f == 0 ? other : c.line;
      // Formats a {y,x} pair as the texts take it.
      auto pair = [](std::int64_t a, std::int64_t b) {
        return "{" + std::to_string(a) + "," + std::to_string(b) + "}";
      };
      for (const std::string& text :
           {"extent=" + pair(y.extent, x.extent), "image_origin=" + pair(y.origin, x.origin),
            "tile_size=" + pair(y.tile_size, x.tile_size),
            "tile_origin=" + pair(y.tile_origin, x.tile_origin), std::string("components=1"),
            std::string("precision=8"), std::string("signed=no"), std::string("subsampling={1,1}")}) {
        ASSERT_TRUE(source->apply_text(text.c_str())) << text;
      }
      // The source grid itself must be valid. Only the copy may be refused.
      ASSERT_EQ(error_text_of([&] { source->finalize(); }), "");
      const std::string where = pair(c.line.extent, c.line.origin) + " tiles " +
                                pair(c.line.tile_size, c.line.tile_origin) +
                                (transpose ? " transposed" : "");
      auto target = std::make_unique<SizParameters>();
      const std::string error = error_text_of(
          [&] { target->copy_with_transform(source.get(), 0, 0, transpose, false, true); });
      if (!c.fits) {
        // A refused copy only needs to give some error text; nothing of the target is checked.
        EXPECT_NE(error, "") << where;
        continue;
      }
      ASSERT_EQ(error, "") << where;
      // The copy must produce a finalizable grid that mirrors the source line.
      expect_mirrored(c.line, line_of(target.get(), 1), where);
      EXPECT_EQ(error_text_of([&] { target->finalize(); }), "") << where;
      // Flipped back, the grid is the source's again (the tile origin may sit whole
      // tiles lower).
      auto back = std::make_unique<SizParameters>();
      // No transpose is needed going back, since the line already sits in x. A second horizontal
      // flip should restore the extent, origin and tile count.
      ASSERT_EQ(error_text_of(
                    [&] { back->copy_with_transform(target.get(), 0, 0, false, false, true); }),
                "")
          << where;
      const Line again = line_of(back.get(), 1);
      EXPECT_EQ(again.extent, c.line.extent) << where;
      EXPECT_EQ(again.origin, c.line.origin) << where;
      EXPECT_EQ(again.tiles(), c.line.tiles()) << where;
    }
  }
}

// --- COD copies ------------------------------------------------------------------

bool flag_of(ParameterGroup* object, int field) {
  bool value = false;
  // Reads one field of partition_origin at record 0. A failed read leaves false and fails the
  // test.
  EXPECT_TRUE(object->read_bool("partition_origin", 0, field, value));
  return value;
}

float weight_of(ParameterGroup* object, const char* name, int record) {
  float value = -1.0f;
  // A failed read returns -1, which matches none of the weights expected.
  EXPECT_TRUE(object->read_float(name, record, 0, value, false, false)) << name << " " << record;
  return value;
}

// A 3 x 2 tile grid (3 across); tile 1 holds its own partition origin and weights, and
// component 1 of tile 1 its own. In every flip and transpose they follow tile 1 to
// its place and are flipped or swapped as the grid is.
TEST(CodCopyTransformTest, PartitionOriginAndWeightsFollowTheirTileUnderEveryTransform) {
  // An extent of {20,30} in tiles of {10,10} gives 2 rows by 3 columns, so tile 1 is row 0, column
  // 1. Component 1 of tile 1 gets its own band and component weights. level_weights:C0 stays at
  // component level and must not move.
  const std::vector<std::string> texts = {
      "extent={20,30}", "tile_size={10,10}", "components=2", "precision=8", "signed=no",
      "subsampling={1,1}", "partition_origin={yes,no}", "partition_origin:T1={no,yes}",
      "level_weights:T1=0.5,0.25,2", "band_weights:T1C1=3,4,5,6", "component_weight:T1C1=0.75",
      "level_weights:C0=7"};
  // The three bits of mask run through all 8 combinations of transpose, vertical flip and
  // horizontal flip.
  for (int mask = 0; mask < 8; ++mask) {
    const bool transpose = (mask & 1) != 0, vertical = (mask & 2) != 0, horizontal = (mask & 4) != 0;
    const std::string where = "transpose " + std::to_string(transpose) + " vertical " +
                              std::to_string(vertical) + " horizontal " + std::to_string(horizontal);
    // A fresh source each round, so no round sees changes made by an earlier one.
    auto source = list_of(texts, 6, 2);
    source->finalize_list();
    auto target_siz = std::make_unique<SizParameters>();
    // The SIZ is copied first and finalized, so that build_parameter_list can create the other
    // groups with the transformed tile grid.
    target_siz->copy_with_transform(source.get(), 0, 0, transpose, vertical, horizontal);
    ASSERT_EQ(error_text_of([&] { target_siz->finalize(); }), "") << where;
    testing::build_parameter_list(target_siz.get());
    ASSERT_EQ(target_siz->lookup_group("COD")->tile_count(), 6) << where;
    // copy_list_from then moves each group's values onto that grid.
    target_siz->copy_list_from(source.get(), 0, 0, transpose, vertical, horizontal);
    // Tile 1 is row 0, column 1 of 3 across, 2 down.
    int row = 0, column = 1, across = 3, down = 2;
    // For example, with transpose and a horizontal flip, row 0 and column 1 become row 1 and
    // column 0 of 2 across and 3 down. The flip gives column 2 - 1 - 0 = 1, so the tile is 1 × 2 +
    // 1 = 3.
    if (transpose) std::swap(row, column), std::swap(across, down);
    if (vertical) row = down - 1 - row;
    if (horizontal) column = across - 1 - column;
    const int tile = row * across + column;
    ParameterGroup* cod = target_siz->lookup_group("COD");
    ParameterGroup* main_cod = cod->object_for(-1, -1);
    // Main {yes,no}; tile 1 {no,yes}: swapped by transpose, field 0 inverted by a
    // vertical flip, field 1 by a horizontal one.
    const bool main0 = transpose ? false : true, main1 = transpose ? true : false;
    // != acts as exclusive or: a flip inverts its field's flag and leaves the other.
    EXPECT_EQ(flag_of(main_cod, 0), main0 != vertical) << where;
    EXPECT_EQ(flag_of(main_cod, 1), main1 != horizontal) << where;
    // existing_object_for does not create an object, so null here means tile 1's values were lost.
    ParameterGroup* tile_cod = cod->existing_object_for(tile, -1);
    ASSERT_NE(tile_cod, nullptr) << where << " tile " << tile;
    // The object must belong to the tile itself, not be another level's object standing in for it.
    EXPECT_EQ(tile_cod->tile_index(), tile) << where;
    EXPECT_EQ(flag_of(tile_cod, 0), (transpose ? true : false) != vertical) << where;
    EXPECT_EQ(flag_of(tile_cod, 1), (transpose ? false : true) != horizontal) << where;
    // All three records of tile 1 must arrive, none dropped or added.
    EXPECT_EQ(tile_cod->own_record_count("level_weights"), 3) << where;
    EXPECT_EQ(weight_of(tile_cod, "level_weights", 0), 0.5f) << where;
    EXPECT_EQ(weight_of(tile_cod, "level_weights", 2), 2.0f) << where;
    ParameterGroup* tile_component = cod->existing_object_for(tile, 1);
    ASSERT_NE(tile_component, nullptr) << where;
    EXPECT_EQ(tile_component->own_record_count("band_weights"), 4) << where;
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(weight_of(tile_component, "band_weights", r), 3.0f + r) << where;
    }
    EXPECT_EQ(weight_of(tile_component, "component_weight", 0), 0.75f) << where;
    // The component-level weight stays on component 0 under every transform.
    EXPECT_EQ(weight_of(cod->existing_object_for(-1, 0), "level_weights", 0), 7.0f) << where;
    // No other tile took tile 1's values.
    for (int t = 0; t < 6; ++t) {
      if (t == tile) continue;
      ParameterGroup* other = cod->existing_object_for(t, -1);
      // Only objects that belong to tile t itself are checked. One whose tile_index differs is
      // another level's, holding no tile values.
      if (other != nullptr && other->tile_index() == t) {
        EXPECT_EQ(other->own_record_count("level_weights"), 0) << where << " tile " << t;
      }
    }
    // The copied list must still pass finalization.
    EXPECT_EQ(error_text_of([&] { target_siz->finalize_list(); }), "") << where;
  }
}

}  // namespace
}  // namespace jp2codec
