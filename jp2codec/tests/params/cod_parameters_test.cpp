// COD and COC: segment bytes, code-block and precinct checks, reading checks, the
// defaults of finalize and copies that discard levels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jp2codec/params.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::error_text_of;
using ::testing::HasSubstr;
using testing::hex_of;
using testing::make_parameter_list;
using testing::VectorOutput;
using Bytes = std::vector<std::uint8_t>;

// A finalized list over an image of three components of the given precisions.
std::unique_ptr<SizParameters> finalized_list(const std::vector<std::string>& texts, int tiles = 1,
                                              int components = 3,
                                              const char* precision = "precision=8") {
  auto list = make_parameter_list(tiles, components);
  for (const char* text : {"extent={23,37}", "signed=no", "subsampling={1,1}"}) {
    EXPECT_TRUE(list->apply_text(text));
  }
  EXPECT_TRUE(list->apply_text(("components=" + std::to_string(components)).c_str()));
  EXPECT_TRUE(list->apply_text(precision));
  for (const std::string& text : texts) EXPECT_TRUE(list->apply_text(text.c_str())) << text;
  list->finalize_list();
  return list;
}

std::string segment_hex(ParameterGroup* object, ParameterGroup* reference = nullptr) {
  VectorOutput out;
  const int size = object->write_segment(&out, reference, 0);
  EXPECT_EQ(size, static_cast<int>(out.bytes().size()));
  return hex_of(out.bytes());
}

TEST(CodSegmentTest, WritesTheCodingStyleBytes) {
  auto list = finalized_list({"sop_markers=yes", "eph_markers=yes", "progression=RPCL", "levels=2",
                              "block_size={16,16}", "reversible=yes",
                              "precinct_size={32,32},{16,16},{8,8}"});
  EXPECT_EQ(segment_hex(list->lookup_group("COD")),
            "ff52000f0702000101020202000133"
            "4455");
}

TEST(CodSegmentTest, CodeBlockSizesMustBePowersOfTwoOfLimitedArea) {
  struct Case {
    const char* size;
    const char* exponents;  // the two bytes written, or "" when rejected
  };
  const Case cases[] = {{"{64,64}", "0404"}, {"{32,128}", "0503"}, {"{4,1024}", "0800"},
                        {"{64,128}", ""},    {"{48,64}", ""},      {"{2,64}", ""},
                        {"{0,64}", ""}};
  for (const Case& c : cases) {
    if (*c.exponents == '\0') {
      // Refused by finalize, and by the writer when stored after it.
      EXPECT_THAT(error_text_of([&] { finalized_list({std::string("block_size=") + c.size}); }),
                  HasSubstr("code-block size")) << c.size;
      auto list = finalized_list({"levels=0"});
      ParameterGroup* cod = list->lookup_group("COD");
      ASSERT_TRUE(cod->apply_text((std::string("block_size:T0=") + c.size).c_str()));
      EXPECT_THAT(error_text_of([&] { segment_hex(cod->object_for(0, -1, 0, true)); }),
                  HasSubstr("code-block size")) << c.size;
      continue;
    }
    auto list = finalized_list({std::string("block_size=") + c.size, "levels=0"});
    EXPECT_EQ(segment_hex(list->lookup_group("COD")).substr(20, 4), c.exponents) << c.size;
  }
}

TEST(CodSegmentTest, PrecinctSizesUpTo32768) {
  const std::vector<std::string> texts = {"levels=1", "precinct_size={32768,32768},{65536,65536}"};
  EXPECT_THAT(error_text_of([&] { finalized_list(texts); }), HasSubstr("{65536,65536}"));
  auto list = finalized_list({"levels=1", "precinct_size={32768,32768}"});
  ParameterGroup* cod = list->lookup_group("COD");
  cod->store_int("precinct_size", 1, 0, 65536);
  cod->store_int("precinct_size", 1, 1, 65536);
  EXPECT_THAT(error_text_of([&] { segment_hex(cod); }), HasSubstr("{65536,65536}"));
}

TEST(CodSegmentTest, CocEqualToItsReferenceIsNotWritten) {
  auto list = finalized_list({"levels=3", "levels:T0=2", "levels:T0C2=2", "levels:T0C1=1"});
  ParameterGroup* cod = list->lookup_group("COD");
  ParameterGroup* tile = cod->object_for(0, -1, 0, true);
  EXPECT_EQ(cod->object_for(0, 2, 0, true)->write_segment(nullptr, tile, 0), 0);
  EXPECT_EQ(cod->object_for(0, 1, 0, true)->write_segment(nullptr, tile, 0), 11);
}

TEST(CodSegmentTest, ComponentNumbersTakeTwoBytesBeyond256Components) {
  auto list = make_parameter_list(0, 300);
  for (const char* text : {"extent={8,8}", "components=300", "precision=8", "signed=no",
                           "subsampling={1,1}", "levels:C299=1"}) {
    ASSERT_TRUE(list->apply_text(text)) << text;
  }
  list->finalize_list();
  ParameterGroup* coc = list->lookup_group("COD")->object_for(-1, 299, 0, true);
  EXPECT_EQ(segment_hex(coc),
            "ff53000a012b0001040400"
            "00");
  ParameterGroup* fresh = list->lookup_group("COD")->object_for(-1, 298);
  list->reset_marks();
  const Bytes body = {0x01, 0x2A, 0x00, 0x01, 0x04, 0x04, 0x00, 0x00};
  ASSERT_TRUE(list->offer_segment(0xFF53, static_cast<int>(body.size()), body.data(), -1, 0));
  int levels = 0;
  ASSERT_TRUE(fresh->read_int("levels", 0, 0, levels));
  EXPECT_EQ(levels, 1);
}

TEST(CodSegmentTest, IrreversibleFiveThreeIsWrittenAsTwoWithAWarning) {
  auto list = make_parameter_list(0, 1);
  list->apply_text("components=1");
  const Bytes body = {0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x04, 0x04, 0x00, 0x02};
  ParameterGroup* cod = list->lookup_group("COD");
  ASSERT_TRUE(cod->read_segment(0xFF52, static_cast<int>(body.size()), body.data(), 0));
  bool reversible = true;
  int kernel = -1;
  ASSERT_TRUE(cod->read_bool("reversible", 0, 0, reversible));
  ASSERT_TRUE(cod->read_int("kernel", 0, 0, kernel));
  EXPECT_FALSE(reversible);
  EXPECT_EQ(kernel, 1);
  std::string warnings;
  std::string written;
  EXPECT_EQ(error_text_of([&] { written = segment_hex(cod); }, warnings), "");
  EXPECT_EQ(written,
            "ff52000c000000010003040400"
            "02");
  EXPECT_THAT(warnings, HasSubstr("5/3"));
  EXPECT_THAT(error_text_of([&] { finalized_list({"reversible=yes", "kernel=cdf97"}); }),
              HasSubstr("9/7"));
  auto reversible_97 = finalized_list({"reversible=yes"});
  reversible_97->lookup_group("COD")->store_int("kernel", 0, 0, 0);
  EXPECT_THAT(error_text_of([&] { segment_hex(reversible_97->lookup_group("COD")); }),
              HasSubstr("9/7"));
}

TEST(CodSegmentTest, ReadingChecksWhatWritingChecks) {
  struct Case {
    const char* label;
    Bytes body;
    const char* expected;
  };
  const Case cases[] = {
      {"code-block exponent 11",
       {0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x09, 0x00, 0x00, 0x01},
       "exponents 11 and 2"},
      {"code-blocks of 2^13 samples",
       {0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x05, 0x00, 0x01},
       "exponents 6 and 7"},
      {"no layers", {0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01}, "0 quality"},
      {"33 levels", {0x00, 0x00, 0x00, 0x01, 0x00, 0x21, 0x04, 0x04, 0x00, 0x01}, "33"},
      {"unknown Scod bits",
       {0x20, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01},
       "unknown bits"},
      {"progression 5",
       {0x00, 0x05, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01},
       "\"progression\""},
      {"unknown block mode bit",
       {0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x40, 0x01},
       "\"block_modes\""},
      {"transformation 3",
       {0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x00, 0x03},
       "transformation 3"},
      {"a byte left over",
       {0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01, 0x00},
       "1 bytes left over"},
      {"precincts announced, missing",
       {0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x04, 0x04, 0x00, 0x01, 0x55},
       "shorter"},
  };
  for (const Case& c : cases) {
    auto list = make_parameter_list(0, 3);
    EXPECT_THAT(error_text_of([&] {
                  list->offer_segment(0xFF52, static_cast<int>(c.body.size()), c.body.data(), -1,
                                      0);
                }),
                HasSubstr(c.expected))
        << c.label;
  }
  auto list = make_parameter_list(0, 3);
  const Bytes coc = {0x01, 0x02, 0x05, 0x04, 0x04, 0x00, 0x01};
  EXPECT_THAT(error_text_of([&] { list->offer_segment(0xFF53, 7, coc.data(), -1, 0); }),
              HasSubstr("neither 0 nor 1"));
}

TEST(CodFinalizeTest, ColourTransformByDefaultOnlyForThreeMatchingComponents) {
  struct Case {
    int components;
    const char* precision;
    std::vector<std::string> texts;
    bool expected;
  };
  const Case cases[] = {{3, "precision=8", {}, true},
                        {3, "precision=8,8,10", {}, false},
                        {3, "precision=8", {"reversible:C1=yes"}, false},
                        {4, "precision=8", {}, false},
                        {2, "precision=8", {}, false},
                        {2, "precision=8", {"colour_transform=yes"}, false}};
  for (const Case& c : cases) {
    auto list = finalized_list(c.texts, 1, c.components, c.precision);
    bool transform = !c.expected;
    ASSERT_TRUE(list->lookup_group("COD")->read_bool("colour_transform", 0, 0, transform));
    EXPECT_EQ(transform, c.expected) << c.components << " " << c.precision;
  }
}

// Unless given, the colour transform is off in a tile whose components 0 to 2 differ
// in reversibility, though on by default in the main header; a tile whose components
// agree where the main ones differ keeps it off. A given one is kept even where the
// components differ: given for the tile, finalize refuses it; inherited from the main
// header, the tile set-up does.
TEST(CodFinalizeTest, ColourTransformByDefaultFollowsEachTilesComponents) {
  struct Case {
    std::vector<std::string> texts;
    bool main_expected;
    bool tile1_expected;
  };
  const Case cases[] = {
      {{"reversible:T1C2=yes"}, true, false},
      {{"reversible:T1C2=yes", "levels:T1=3"}, true, false},
      {{"reversible:T1=yes"}, true, true},
      {{"reversible=yes", "reversible:C2=no", "reversible:T1C2=yes"}, false, false},
      {{"reversible=yes", "reversible:C2=no"}, false, false},
      {{"reversible:T1C2=yes", "colour_transform=yes"}, true, true},
      {{"reversible:T1C2=yes", "colour_transform=no"}, false, false},
      {{"reversible=yes", "reversible:C2=no", "reversible:T1C2=yes", "colour_transform:T1=yes"},
       false, true},
  };
  // A given one where the components differ is refused by finalize.
  for (const char* given : {"colour_transform:T1=yes"}) {
    EXPECT_THAT(error_text_of([&] { finalized_list({"reversible:T1C2=yes", given}, 2); }),
                HasSubstr("agree in reversibility"))
        << given;
  }
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& text : c.texts) label += text + " ";
    SCOPED_TRACE(label);
    auto list = finalized_list(c.texts, 2);
    ParameterGroup* cod = list->lookup_group("COD");
    bool transform = !c.main_expected;
    ASSERT_TRUE(cod->read_bool("colour_transform", 0, 0, transform));
    EXPECT_EQ(transform, c.main_expected);
    transform = !c.tile1_expected;
    ASSERT_TRUE(cod->object_for(1, -1, 0, true)->read_bool("colour_transform", 0, 0, transform));
    EXPECT_EQ(transform, c.tile1_expected);
    ASSERT_TRUE(cod->object_for(0, -1, 0, true)->read_bool("colour_transform", 0, 0, transform));
    EXPECT_EQ(transform, c.main_expected) << "tile 0";
  }
}

TEST(CodFinalizeTest, DefaultsAndKernelFollowingReversibility) {
  auto list = finalized_list({"reversible:C1=yes", "precinct_size:C2={64,64}"});
  ParameterGroup* cod = list->lookup_group("COD");
  int value = -1;
  bool flag = true;
  ASSERT_TRUE(cod->read_int("levels", 0, 0, value));
  EXPECT_EQ(value, 5);
  ASSERT_TRUE(cod->read_int("kernel", 0, 0, value));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(cod->object_for(-1, 1, 0, true)->read_int("kernel", 0, 0, value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(cod->read_bool("use_precincts", 0, 0, flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(cod->object_for(-1, 2, 0, true)->read_bool("use_precincts", 0, 0, flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(cod->read_int("block_size", 0, 1, value));
  EXPECT_EQ(value, 64);
  EXPECT_THAT(error_text_of([&] { finalized_list({"levels=33"}); }), HasSubstr("33"));
  EXPECT_THAT(error_text_of([&] { finalized_list({"layers=16385"}); }), HasSubstr("16385"));
}

TEST(CodCopyTest, DiscardingLevelsDropsTheFirstPrecinctRecords) {
  auto source = finalized_list({"levels=5", "precinct_size={256,128},{128,64},{64,32},{32,16}",
                                "partition_origin={yes,no}", "block_size={16,64}"});
  auto target = make_parameter_list(1, 3);
  ParameterGroup* to = target->lookup_group("COD");
  to->copy_with_transform(source->lookup_group("COD"), 0, 2, true, false, true);
  int value = 0;
  bool flag = false;
  ASSERT_TRUE(to->read_int("levels", 0, 0, value));
  EXPECT_EQ(value, 3);
  ASSERT_TRUE(to->read_int("precinct_size", 0, 0, value));
  EXPECT_EQ(value, 32);  // the old record 2, transposed
  ASSERT_TRUE(to->read_int("precinct_size", 0, 1, value));
  EXPECT_EQ(value, 64);
  EXPECT_EQ(to->own_record_count("precinct_size"), 2);
  ASSERT_TRUE(to->read_int("block_size", 0, 0, value));
  EXPECT_EQ(value, 64);
  // Transposed: field 0 takes the old field 1 (no); the horizontal flip inverts field 1.
  ASSERT_TRUE(to->read_bool("partition_origin", 0, 0, flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(to->read_bool("partition_origin", 0, 1, flag));
  EXPECT_FALSE(flag);
  auto shallow = make_parameter_list(1, 3);
  EXPECT_THAT(error_text_of([&] {
                shallow->lookup_group("COD")->copy_with_transform(source->lookup_group("COD"), 0, 6,
                                                                  false, false, false);
              }),
              HasSubstr("discard 6"));
}

}  // namespace
}  // namespace jp2codec
