// SIZ: the segment bytes, reading checks, the derivations of finalize, the shift of
// negative origins and copies under flips and transposition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/params.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using ::testing::ElementsAre;
using testing::error_text_of;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::make_parameter_list;
using testing::VectorOutput;
using Bytes = std::vector<std::uint8_t>;

// Builds a fresh SizParameters and applies the texts in the order given, without finalizing. A
// text that apply_text refuses fails the calling test and prints that text, but the object is
// still returned with whatever was applied.
std::unique_ptr<SizParameters> siz_from(const std::vector<std::string>& texts) {
  auto siz = std::make_unique<SizParameters>();
  for (const std::string& text : texts) EXPECT_TRUE(siz->apply_text(text.c_str())) << text;
  return siz;
}

// Returns the bytes that write_segment puts out for tile-part 0. Any error the write raises passes
// to the caller, so error_text_of can wrap a call of this helper.
Bytes written(ParameterGroup* group) {
  VectorOutput out;
  group->write_segment(&out, nullptr, 0);
  return out.bytes();
}

// Field 0 of a record is read as y and field 1 as x, so "extent={23,37}" comes back as {23,37},
// meaning height 23 and width 37. The && skips the x read once the y read fails, and any field not
// read stays 0.
std::vector<int> pair_of(ParameterGroup* siz, const char* name, int record = 0) {
  int y = 0;
  int x = 0;
  EXPECT_TRUE(siz->read_int(name, record, 0, y) && siz->read_int(name, record, 1, x)) << name;
  return {y, x};
}

// The SIZ OpenJPEG writes for a 37 x 23 image of three unsigned 8-bit components.
const Bytes kOpenJpegSiz = {0xFF, 0x51, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25,
                            0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x17,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                            0x07, 0x01, 0x01, 0x07, 0x01, 0x01, 0x07, 0x01, 0x01};

// Writing three unsigned 8-bit components over the 37 x 23 grid must give exactly the reference
// segment, byte for byte.
TEST(SizSegmentTest, WritesTheBytesOpenJpegWrites) {
  auto siz =
      siz_from({"extent={23,37}", "components=3", "precision=8", "signed=no", "subsampling={1,1}"});
  siz->finalize();
  // With no output, write_segment still returns the count it would write: 49, the size of the
  // whole table with its first four bytes included.
  EXPECT_EQ(siz->write_segment(nullptr, nullptr, 0), 49);
  EXPECT_EQ(written(siz.get()), kOpenJpegSiz);
  // Tile-part 1 gets a count of 0, so the segment goes out with the first tile-part of the main
  // header only.
  EXPECT_EQ(siz->write_segment(nullptr, nullptr, 1), 0);  // only tile-part 0
}

TEST(SizSegmentTest, ReadsBackWhatItWrites) {
  auto siz = std::make_unique<SizParameters>();
  // The marker code is passed on its own, so the body starts four bytes into the table and holds
  // the remaining 45 of its 49 bytes.
  ASSERT_TRUE(siz->read_segment(0xFF51, 45, kOpenJpegSiz.data() + 4, 0));
  EXPECT_EQ(pair_of(siz.get(), "extent"), (std::vector<int>{23, 37}));
  int profile = -1;
  ASSERT_TRUE(siz->read_int("profile", 0, 0, profile));
  EXPECT_EQ(profile, 2);  // Rsiz 0
  siz->finalize();
  // After a read and a finalize the segment is written again unchanged, which proves the round
  // trip loses no field.
  EXPECT_EQ(written(siz.get()), kOpenJpegSiz);
  // The same body under another marker code is refused with a false return, not read as SIZ.
  EXPECT_FALSE(siz->read_segment(0xFF52, 45, kOpenJpegSiz.data() + 4, 0));
}

// Each case corrupts one copy of the reference body and expects the error text to contain a given
// substring. The read's return value is ignored because each corruption must raise an error.
TEST(SizSegmentTest, ReadingChecksWhatWritingChecks) {
  struct Case {
    const char* label;
    // The replacement is applied before the resize, so a case can change a byte and shorten the
    // body in one step.
    int offset;  // byte of the body to replace (-1: none)
    std::uint8_t value;
    int length_change;
    const char* expected;
  };
  const Case cases[] = {
      {"Rsiz with the extension bit", 0, 0x80, 0, "Rsiz 32768"},
      {"Rsiz with the high-throughput bit", 0, 0x40, 0, "Rsiz 16384"},
      {"two bytes more than the components need", -1, 0, 2, "2 bytes left over"},
      {"one byte short", -1, 0, -1, "shorter"},
      {"no components", 35, 0, -9, "0 components"},
      {"precision 39", 36, 0x26, 0, "precision of 39"},
      {"sub-sampling 0", 37, 0, 0, "sub-sampling"},
      {"extent beyond 31 bits", 2, 0x80, 0, "31-bit"},
      {"image origin at the extent", 13, 0x25, 0, "inconsistent"},
      {"tile size 0", 21, 0x00, 0, "inconsistent"},
  };
  for (const Case& c : cases) {
    Bytes body(kOpenJpegSiz.begin() + 4, kOpenJpegSiz.end());
    if (c.offset >= 0) body[c.offset] = c.value;
    // A positive change appends zero bytes and a negative one cuts bytes off the end. For example,
    // "one byte short" leaves 44 of the 45 body bytes.
    body.resize(body.size() + c.length_change);
    auto siz = std::make_unique<SizParameters>();
    // error_text_of runs the lambda and returns the error text it caught; an empty string means
    // nothing was raised, as the later tests compare against "".
    EXPECT_THAT(error_text_of([&] {
                  siz->read_segment(0xFF51, static_cast<int>(body.size()), body.data(), 0);
                }),
                HasSubstr(c.expected))
        << c.label;
  }
}

// finalize lets precision 39 and a factor of 256 through, since it is called here unguarded, so
// the range checks only take effect when the segment is written.
TEST(SizSegmentTest, WritingRejectsPrecisionAndSubsamplingOutOfRange) {
  auto deep =
      siz_from({"extent={8,8}", "components=1", "precision=39", "signed=no", "subsampling={1,1}"});
  deep->finalize();
  EXPECT_THAT(error_text_of([&] { written(deep.get()); }), HasSubstr("39"));
  auto coarse = siz_from(
      {"extent={512,512}", "components=1", "precision=8", "signed=no", "subsampling={1,256}"});
  coarse->finalize();
  // The error quotes the factor pair as given, y first, so a maintainer can find the offending
  // attribute.
  EXPECT_THAT(error_text_of([&] { written(coarse.get()); }), HasSubstr("{1,256}"));
}

// start_encoding copies the application's SIZ without discarding levels: a factor
// beyond 255 is named as given, and only a copy that discards levels blames them.
TEST(SizCopyTest, FactorsBeyond255NameTheFactorAndOnlyThenTheDiscardedLevels) {
  // The sixth argument of copy_group_from is the count of discarded levels, as the expected
  // "Discarding 1 levels" message below shows. With 0, only the factor itself may be blamed.
  auto coarse = siz_from(
      {"extent={512,512}", "components=1", "precision=8", "signed=no", "subsampling={256,1}"});
  coarse->finalize();
  SizParameters copy;
  const std::string plain = error_text_of(
      [&] { copy.copy_group_from(coarse.get(), -1, -1, -1, 0, 0, false, false, false); });
  EXPECT_THAT(plain, HasSubstr("{256,1}"));
  EXPECT_THAT(plain, Not(HasSubstr("Discarding")));
  auto fine = siz_from(
      {"extent={512,512}", "components=1", "precision=8", "signed=no", "subsampling={200,1}"});
  fine->finalize();
  SizParameters reduced;
  // A factor of 200 alone is within 255, so the error here arises only because one level is
  // discarded, and the message says so.
  EXPECT_THAT(error_text_of([&] {
                reduced.copy_group_from(fine.get(), -1, -1, -1, 0, 1, false, false, false);
              }),
              HasSubstr("Discarding 1 levels makes the sub-sampling {200,1}"));
}

// Everything not given is derived. The component count comes from the three subsampling records,
// each component size is the extent divided by its factor (1000 / 2 = 500), and the tile size
// defaults to the whole extent, which makes one tile.
TEST(SizFinalizeTest, DerivesWhatIsLeftOut) {
  auto sizes = siz_from({"extent={1000,1000}", "subsampling={1,1},{2,2},{2,2}"});
  sizes->finalize();
  EXPECT_EQ(pair_of(sizes.get(), "component_size", 0), (std::vector<int>{1000, 1000}));
  EXPECT_EQ(pair_of(sizes.get(), "component_size", 2), (std::vector<int>{500, 500}));
  int components = 0;
  ASSERT_TRUE(sizes->read_int("components", 0, 0, components));
  EXPECT_EQ(components, 3);
  EXPECT_EQ(pair_of(sizes.get(), "tile_size"), (std::vector<int>{1000, 1000}));

  auto odd =
      siz_from({"extent={10,10}", "image_origin={1,1}", "subsampling={2,2}", "components=1"});
  odd->finalize();
  // Worked case: with origin 1, extent 10 and factor 2, the size is ceil(10/2) - ceil(1/2) = 5 - 1
  // = 4 per axis, not 10/2.
  EXPECT_EQ(pair_of(odd.get(), "component_size"), (std::vector<int>{4, 4}));

  auto from_sizes = siz_from({"component_size={1000,1000},{500,500}"});
  from_sizes->finalize();
  // With sizes only, the extent comes from the largest component and each factor from the ratio to
  // it: 1000 / 500 = 2.
  EXPECT_EQ(pair_of(from_sizes.get(), "extent"), (std::vector<int>{1000, 1000}));
  EXPECT_EQ(pair_of(from_sizes.get(), "subsampling", 1), (std::vector<int>{2, 2}));

  auto both = siz_from({"component_size={11,7},{6,4}", "subsampling={1,1},{2,2}"});
  both->finalize();
  // {6,4} under factor 2 agrees with an extent of {11,7}, since ceil(11/2) = 6 and ceil(7/2) = 4,
  // so the extent is taken from component 0 at factor 1.
  EXPECT_EQ(pair_of(both.get(), "extent"), (std::vector<int>{11, 7}));
}

// Sizes that a real geometry gives (extent, origin, factors of 1 to 255) are always
// accepted: given alone (extent and factors derived) or with the extent (factors
// derived), finalize finds a geometry that gives every component exactly its size.
// The extents one component allows are not one interval, and with an origin the
// size does not fall steadily as the factor grows, so neither search may stop early.
// Settings given after a finalize (by store, as texts give an attribute only once):
// the next finalize derives what it derived before again from them, and gives what a
// single finalize of the final settings gives.
TEST(SizFinalizeTest, ValuesDerivedBeforeAreDerivedAgainFromLaterSettings) {
  // later changes the object after its first finalize through store_int, because a text can set an
  // attribute only once. final_texts states the same end result as one set of texts for a single
  // finalize.
  struct Case {
    const char* label;
    std::vector<std::string> texts;
    std::function<void(ParameterGroup*)> later;
    std::vector<std::string> final_texts;
  };
  // Stores y into field 0 and x into field 1 of one record, the layout that pair_of reads back.
  auto store_pair = [](ParameterGroup* siz, const char* name, int record, int y, int x) {
    siz->store_int(name, record, 0, y);
    siz->store_int(name, record, 1, x);
  };
  const std::vector<Case> cases = {
      {"a larger extent",
       {"extent={64,64}", "components=1", "precision=8", "signed=no", "subsampling={1,1}"},
       [&](ParameterGroup* siz) { store_pair(siz, "extent", 0, 128, 96); },
       {"extent={128,96}", "components=1", "precision=8", "signed=no", "subsampling={1,1}"}},
      {"an image origin",
       {"extent={64,64}", "components=1", "precision=8", "signed=no", "subsampling={1,1}"},
       [&](ParameterGroup* siz) { store_pair(siz, "image_origin", 0, 8, 4); },
       {"extent={64,64}", "image_origin={8,4}", "components=1", "precision=8", "signed=no", "subsampling={1,1}"}},
      {"another component size",
       {"component_size={64,64},{32,32}", "precision=8", "signed=no"},
       [&](ParameterGroup* siz) { store_pair(siz, "component_size", 1, 16, 16); },
       {"component_size={64,64},{16,16}", "precision=8", "signed=no"}},
      {"a further component",
       {"extent={64,64}", "precision=8", "signed=no", "subsampling={1,1},{2,2}"},
       [&](ParameterGroup* siz) { store_pair(siz, "subsampling", 2, 4, 4); },
       {"extent={64,64}", "precision=8", "signed=no", "subsampling={1,1},{2,2},{4,4}"}},
  };
  // Prints the object as text through a RecordingSink, so that two objects can be compared
  // attribute by attribute as strings.
  auto listing = [](ParameterGroup* siz) {
    testing::RecordingSink sink;
    siz->print_object_text(&sink, false);
    return sink.text();
  };
  // For each case the object is finalized, changed, and then finalized again, which must raise
  // nothing. It must then match a single finalize of the final texts in both its listing and its
  // written bytes. For example, "a further component" must end with three components, not keep the
  // two derived the first time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto siz = siz_from(c.texts);
    siz->finalize();
    c.later(siz.get());
    ASSERT_EQ(error_text_of([&] { siz->finalize(); }), "");
    auto once = siz_from(c.final_texts);
    once->finalize();
    EXPECT_EQ(listing(siz.get()), listing(once.get()));
    EXPECT_EQ(written(siz.get()), written(once.get()));
  }
}

TEST(SizFinalizeTest, SizesThatARealGeometryGivesAreAlwaysAccepted) {
  // Number of samples a component covers: ceil(extent/factor) - ceil(origin/factor). For example,
  // extent 49, origin 15 and factor 8 give 7 - 2 = 5.
  auto size_at = [](int extent, int origin, int factor) {
    auto ceil = [](int a, int b) { return (a + b - 1) / b; };
    return ceil(extent, factor) - ceil(origin, factor);
  };
  struct Geometry {
    int extent, origin;
    std::vector<int> factors;
  };
  std::vector<Geometry> geometries = {{167, 0, {12, 15, 13}}, {49, 15, {8}}, {49, 15, {8, 7, 6}},
                                      {1000, 3, {255, 254, 1}}, {300, 200, {255}}};
  // Adds 5 origins x 13 extents (origin+1 to origin+88 in steps of 7) x 7 first factors (1 to 19
  // in steps of 3) to the fixed cases. Each uses the factors first, first+2 and 2*first+1, so the
  // largest is 39.
  for (int origin : {0, 1, 7, 15, 40}) {
    for (int extent = origin + 1; extent <= origin + 90; extent += 7) {
      for (int first = 1; first <= 19; first += 3) geometries.push_back({extent, origin, {first, first + 2, 2 * first + 1}});
    }
  }
  for (const Geometry& g : geometries) {
    std::string sizes = "component_size=";
    for (std::size_t c = 0; c < g.factors.size(); ++c) {
      const int height = size_at(g.extent, g.origin, g.factors[c]);
      // The x axis uses its own extent and origin (+5 and +2) so that both searches are exercised
      // with different numbers.
      const int width = size_at(g.extent + 5, g.origin + 2, g.factors[c]);
      // A geometry where any component gets no sample is skipped as a whole. For example, origin
      // 1, extent 8 and factor 7 give ceil(8/7) - ceil(1/7) = 2 - 1 = 1 row, but a factor of 9
      // would give 1 - 1 = 0.
      if (height < 1 || width < 1) sizes.clear();
      if (sizes.empty()) break;
      sizes += (c > 0 ? ",{" : "{") + std::to_string(height) + "," + std::to_string(width) + "}";
    }
    if (sizes.empty()) continue;
    const std::string origin =
        "image_origin={" + std::to_string(g.origin) + "," + std::to_string(g.origin + 2) + "}";
    const std::string extent =
        "extent={" + std::to_string(g.extent) + "," + std::to_string(g.extent + 5) + "}";
    // The origin is always given, and the extent is given only in the second pass, so both
    // searches (the extent, and the factors) are tried.
    for (const bool with_extent : {false, true}) {
      SCOPED_TRACE(origin + " " + sizes + (with_extent ? " " + extent : std::string()));
      auto siz = with_extent ? siz_from({origin, sizes, extent}) : siz_from({origin, sizes});
      ASSERT_EQ(error_text_of([&] { siz->finalize(); }), "");
      // The check uses the extent and factors that finalize settled on, which need not be the ones
      // that produced the sizes. It requires only that they reproduce every size exactly.
      const std::vector<int> grid = pair_of(siz.get(), "extent");
      for (std::size_t c = 0; c < g.factors.size(); ++c) {
        const std::vector<int> factor = pair_of(siz.get(), "subsampling", static_cast<int>(c));
        const std::vector<int> size = pair_of(siz.get(), "component_size", static_cast<int>(c));
        EXPECT_EQ(size_at(grid[0], g.origin, factor[0]), size[0]) << "component " << c;
        EXPECT_EQ(size_at(grid[1], g.origin + 2, factor[1]), size[1]) << "component " << c;
      }
    }
  }
}

// Where no geometry gives the sizes, the error says which search failed and why.
TEST(SizFinalizeTest, SizesNoGeometryGivesAreRefusedClearly) {
  // Height 1 needs an extent of at most 255 (factor 255), height 1000 at least 1000.
  auto apart = siz_from({"component_size={1,5},{1000,5}"});
  // The error must name the search that failed and quote the attribute as given, so the maintainer
  // sees which input was refused.
  const std::string error = error_text_of([&] { apart->finalize(); });
  EXPECT_THAT(error, HasSubstr("No extent of the reference grid gives every component its height"));
  EXPECT_THAT(error, HasSubstr("component_size={1,5},{1000,5}"));
  // Over 10 rows a component has 10, 5, 4, 3, 2 or 1 rows, never 7.
  auto seven = siz_from({"extent={10,10}", "component_size={7,5}"});
  EXPECT_THAT(error_text_of([&] { seven->finalize(); }),
              HasSubstr("No sub-sampling factor of 1 to 255 gives component 0 its height of 7 samples over the "
                        "reference grid from 0 to 10"));
}

TEST(SizFinalizeTest, InconsistentGeometryShowsTheAttributes) {
  // At factor 1 a width of 100 gives 100 samples, not 40, so the given values contradict each
  // other and the error must name component 0 and the attribute.
  auto siz = siz_from({"extent={100,100}", "component_size={100,40}", "subsampling={1,1}"});
  const std::string error = error_text_of([&] { siz->finalize(); });
  EXPECT_THAT(error, HasSubstr("component 0"));
  EXPECT_THAT(error, HasSubstr("component_size={100,40}"));
  auto empty = std::make_unique<SizParameters>();
  // With nothing set there is no component count to derive, and finalize must say so.
  EXPECT_THAT(error_text_of([&] { empty->finalize(); }), HasSubstr("components"));
  auto tiles = siz_from({"extent={100,100}", "subsampling={1,1}", "tile_origin={5,0}"});
  // The error quotes tile_origin as given, so the offending attribute can be found from the
  // message alone.
  EXPECT_THAT(error_text_of([&] { tiles->finalize(); }), HasSubstr("tile_origin={5,0}"));
}

TEST(SizWriteTest, NegativeTileOriginIsShiftedByTheCommonMultiple) {
  auto list = make_parameter_list(4, 1);
  for (const char* text : {"extent={100,100}", "image_origin={-5,-5}", "tile_origin={-5,-5}",
                           "tile_size={64,64}", "components=1", "precision=8", "signed=no",
                           "subsampling={1,1}", "levels=1", "precinct_size={256,128},{128,64}"}) {
    ASSERT_TRUE(list->apply_text(text)) << text;
  }
  list->finalize_list();
  const Bytes bytes = written(list.get());
  // Reads a big-endian 32-bit field at 6 + 4 * field, that is, past the 2-byte marker, the 2-byte
  // length and the 2-byte Rsiz.
  auto value_at = [&](int field) {  // the 32-bit fields after Rsiz
    const int at = 6 + 4 * field;
    return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
  };
  // Spans: {256,128} at k = 0 and {256,128} again at k = 1 ({128,64} x 2), with the
  // tile size 64: the common multiples are 256 (y) and 128 (x).
  EXPECT_EQ(value_at(0), 100 + 128);                                          // Xsiz
  // Only the written values are moved; every coordinate grows by the same multiple, 256 in y and
  // 128 in x. Because that multiple is whole, tile and precinct boundaries keep their place
  // relative to the samples.
  EXPECT_EQ(value_at(1), 100 + 256);                                          // Ysiz
  EXPECT_EQ(value_at(2), 123);                                                // XOsiz = -5 + 128
  EXPECT_EQ(value_at(3), 251);                                                // YOsiz = -5 + 256
  // The tile origin moves by the same amount as the image origin, so the first tile still starts 0
  // samples before the image.
  EXPECT_EQ(value_at(6), 123);                                                // XTOsiz
  EXPECT_EQ(value_at(7), 251);                                                // YTOsiz
  // The shift is made on write only: the stored tile_origin keeps its negative value.
  EXPECT_EQ(pair_of(list.get(), "tile_origin"), (std::vector<int>{-5, -5}));  // unchanged
}

// The shift needs the common multiple of tile size and precinct spans in 32 bits, and
// the tile count of a huge grid; neither may wrap around in 64-bit arithmetic.
TEST(SizWriteTest, NegativeTileOriginShiftRefusesWhatDoesNotFit) {
  struct Case {
    const char* label;
    std::vector<std::string> texts;
    const char* expected;
  };
  const Case cases[] = {
      // 5 * 17 * 257 * 65537 times 3 is 2^32 - 1; times 7 * 2^29 it passes 2^63.
      {"common multiple beyond 64 bits",
       {"extent={100,100}", "image_origin={0,0}", "tile_size={1431655765,1431655765}",
        "tile_origin={-1,-1}",
        "components=2", "subsampling={3,3},{7,7}", "levels=0", "precinct_size:C0={1,1}",
        "precinct_size:C1={536870912,536870912}"},
       "exceeds 32 bits"},
      // (2^32 - 2)^2 tiles: every tile of the grid is visited, beyond the one tile that
      // the coding style knows.
      {"tile count beyond 64 bits",
       {"extent={2147483647,2147483647}", "image_origin={-2147483647,-2147483647}",
        "tile_origin={-2147483647,-2147483647}", "tile_size={1,1}", "components=1",
        "subsampling={1,1}"},
       "tile 1, component 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Precision and sign are set by text here so that only the geometry in each case can make the
    // write fail.
    auto list = make_parameter_list(1, 2);
    for (const char* text : {"profile=2", "precision=8", "signed=no"}) {
      ASSERT_TRUE(list->apply_text(text));
    }
    for (const std::string& text : c.texts) ASSERT_TRUE(list->apply_text(text.c_str())) << text;
    // The main COD values and one COD object are finalized so that the shift sees the coding style
    // the case describes.
    list->lookup_group("COD")->finalize();
    list->lookup_group("COD")->object_for(-1, 0, 0, true)->finalize();
    // A span this large is no precinct size a finalize passes: stored, for the shift alone.
    list->lookup_group("COD")->object_for(-1, 1, 0, true)->store_bool("use_precincts", 0, 0, true);
    VectorOutput out;
    // The write must fail with the case's message, and the empty output shows the check runs
    // before any byte is put out.
    EXPECT_THAT(error_text_of([&] { list->write_segment(&out, nullptr, 0); }),
                HasSubstr(c.expected));
    EXPECT_TRUE(out.bytes().empty());
  }
}

TEST(SizCopyTest, FlipsAndTransposesTheGrid) {
  auto source = siz_from({"extent={10,20}", "components=2", "precision=8,12", "signed=no,yes",
                          "subsampling={1,2},{2,1}"});
  source->finalize();
  auto flipped = std::make_unique<SizParameters>();
  // A flip in x maps the grid [0,20) to [-19,1): the origin becomes -19 and the extent becomes 1,
  // the far edge.
  flipped->copy_with_transform(source.get(), 0, 0, false, false, true);
  EXPECT_EQ(pair_of(flipped.get(), "image_origin"), (std::vector<int>{0, -19}));
  EXPECT_EQ(pair_of(flipped.get(), "extent"), (std::vector<int>{10, 1}));
  EXPECT_EQ(pair_of(flipped.get(), "tile_size"), (std::vector<int>{10, 32}));  // widened
  // The widened tile, from -31 with width 32, ends at 1, the flipped extent, so one tile still
  // covers the whole image.
  EXPECT_EQ(pair_of(flipped.get(), "tile_origin"), (std::vector<int>{0, -31}));

  auto turned = std::make_unique<SizParameters>();
  // This call skips component 0, discards 2 levels and transposes. Component 1's factors {2,1}
  // become {1,2} when transposed and are then doubled per discarded level, giving {4,8}. Its
  // precision and sign, 12 and signed, carry over.
  turned->copy_with_transform(source.get(), 1, 2, true, false, false);
  EXPECT_EQ(pair_of(turned.get(), "extent"), (std::vector<int>{20, 10}));
  EXPECT_EQ(pair_of(turned.get(), "subsampling", 0), (std::vector<int>{4, 8}));
  int components = 0;
  int precision = 0;
  bool is_signed = false;
  ASSERT_TRUE(turned->read_int("components", 0, 0, components));
  ASSERT_TRUE(turned->read_int("precision", 0, 0, precision));
  ASSERT_TRUE(turned->read_bool("signed", 0, 0, is_signed));
  EXPECT_EQ(components, 1);
  EXPECT_EQ(precision, 12);
  EXPECT_TRUE(is_signed);

  auto too_coarse = std::make_unique<SizParameters>();
  EXPECT_THAT(error_text_of([&] {
                // Discarding 8 levels multiplies each factor by 256, so even a factor of 1 goes
                // past the 255 allowed.
                too_coarse->copy_with_transform(source.get(), 0, 8, false, false, false);
              }),
              HasSubstr("255"));
  auto too_many = std::make_unique<SizParameters>();
  EXPECT_THAT(error_text_of(
                  [&] { too_many->copy_with_transform(source.get(), 2, 0, false, false, false); }),
              HasSubstr("skip 2"));
}

}  // namespace
}  // namespace jp2codec
