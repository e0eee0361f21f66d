// RGN, POC and CRG segments, and the layout group's copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using testing::hex_of;
using testing::make_parameter_list;
using testing::VectorOutput;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<SizParameters> list_with(int tiles, int components,
                                         const std::vector<std::string>& texts) {
  auto list = make_parameter_list(tiles, components);
  EXPECT_TRUE(list->apply_text(("components=" + std::to_string(components)).c_str()));
  for (const std::string& text : texts) EXPECT_TRUE(list->apply_text(text.c_str())) << text;
  return list;
}

// The segments of one group's objects at a tile, each component's against the tile's
// object, without the rest of the header.
std::string group_hex(ParameterGroup* list, const char* group_name, int tile = -1) {
  ParameterGroup* group = list->lookup_group(group_name);
  ParameterGroup* tile_object = group->object_for(tile, -1, 0, true);
  VectorOutput out;
  for (int c = -1; c < group->component_count(); ++c) {
    ParameterGroup* object = group->object_for(tile, c, 0, true);
    if (object == nullptr || (c >= 0 && object->component_index() != c)) continue;
    for (ParameterGroup* each = object; each != nullptr; each = each->next_instance()) {
      each->write_segment(&out, c >= 0 ? tile_object : nullptr, 0);
    }
  }
  return hex_of(out.bytes());
}

TEST(RgnSegmentTest, ComponentShiftIsWrittenForThatComponentOnly) {
  auto list = list_with(0, 3, {"roi_shift:C1=5"});
  EXPECT_EQ(group_hex(list.get(), "RGN"), "ff5e0005010005");
}

TEST(RgnSegmentTest, ReadingAndErrors) {
  auto list = list_with(0, 3, {});
  const Bytes good = {0x02, 0x00, 0x09};
  ASSERT_TRUE(list->offer_segment(0xFF5E, 3, good.data(), -1, 0));
  int shift = 0;
  ASSERT_TRUE(
      list->lookup_group("RGN")->object_for(-1, 2, 0, true)->read_int("roi_shift", 0, 0, shift));
  EXPECT_EQ(shift, 9);
  const Bytes style1 = {0x00, 0x01, 0x09};
  EXPECT_THAT(error_text_of([&] { list->offer_segment(0xFF5E, 3, style1.data(), -1, 0); }),
              HasSubstr("style 1"));
  const Bytes long_one = {0x01, 0x00, 0x09, 0x00};
  EXPECT_THAT(error_text_of([&] { list->offer_segment(0xFF5E, 4, long_one.data(), -1, 0); }),
              HasSubstr("1 bytes left over"));
  auto big = list_with(0, 1, {"roi_shift:C0=256"});
  EXPECT_THAT(error_text_of([&] { group_hex(big.get(), "RGN"); }), HasSubstr("256"));
}

TEST(PocSegmentTest, RecordsAndTheComponentEnd256) {
  auto list = list_with(0, 256, {"progression_changes={0,0,1,33,256,RPCL},{1,1,2,5,3,LRCP}"});
  const std::string hex = group_hex(list.get(), "POC");
  EXPECT_EQ(hex,
            "ff5f0010"
            "00000001210002"
            "01010002050300");
  // Read back: the component end 0 of the 8-bit form is 256.
  auto back = list_with(0, 3, {});
  const Bytes body = {0x00, 0x00, 0x00, 0x01, 0x21, 0x00, 0x02,
                      0x01, 0x01, 0x00, 0x02, 0x05, 0x03, 0x00};
  ASSERT_TRUE(back->offer_segment(0xFF5F, 14, body.data(), -1, 0));
  testing::RecordingSink sink;
  back->lookup_group("POC")->print_object_text(&sink, false);
  EXPECT_EQ(sink.text(), "progression_changes={0,0,1,33,256,RPCL},{1,1,2,5,3,LRCP}\n");
}

// With fewer components an end past the last one is written as the component count,
// which selects the same components, rather than as the 0 that stands for 256.
TEST(PocSegmentTest, ComponentEndsPastTheLastComponentAreWrittenAsTheCount) {
  auto list = list_with(0, 3, {"progression_changes={0,0,1,33,256,RPCL},{0,1,2,5,200,LRCP},{1,5,2,5,9,CPRL}"});
  EXPECT_EQ(group_hex(list.get(), "POC"),
            "ff5f0017"
            "00000001210302"
            "00010002050300"
            "01050002050604");
}

TEST(PocSegmentTest, WideComponentFieldsBeyond256Components) {
  auto list = list_with(0, 300, {"progression_changes={0,0,1,33,300,CPRL}"});
  EXPECT_EQ(group_hex(list.get(), "POC"),
            "ff5f000b"
            "000000000121012c04");
}

TEST(PocSegmentTest, TileChangesEqualToTheMainOnesAreNotWritten) {
  auto list = list_with(2, 3,
                        {"progression_changes={0,0,1,33,3,RPCL},{0,0,2,33,3,LRCP}",
                         "progression_changes:T0={0,0,1,33,3,RPCL},{0,0,2,33,3,LRCP}",
                         "progression_changes:T1={0,0,1,33,3,RPCL},{0,0,3,33,3,LRCP}"});
  ParameterGroup* poc = list->lookup_group("POC");
  EXPECT_GT(poc->write_segment(nullptr, nullptr, 0), 0);
  EXPECT_EQ(poc->object_for(0, -1, 0, true)->write_segment(nullptr, poc, 0), 0);
  EXPECT_EQ(poc->object_for(1, -1, 0, true)->write_segment(nullptr, poc, 0), 18);
}

TEST(PocSegmentTest, RangeErrorsNameTheValues) {
  const char* bad[] = {
      "progression_changes={0,0,1,34,3,RPCL}", "progression_changes={2,0,1,2,3,RPCL}",
      "progression_changes={0,3,1,33,3,RPCL}", "progression_changes={0,0,65536,33,3,RPCL}",
      "progression_changes={0,0,1,33,257,RPCL}"};
  for (const char* text : bad) {
    auto list = list_with(0, 3, {text});
    EXPECT_THAT(error_text_of([&] { group_hex(list.get(), "POC"); }), HasSubstr("out of range"))
        << text;
  }
}

// Lpoc and Lcrg are 16-bit fields: a segment that would not fit is refused instead of
// being written with a wrapped length.
TEST(SegmentLengthTest, PocAndCrgSegmentsMustFitTheirLengthField) {
  auto changes = [](int records) {
    std::string text = "progression_changes=";
    for (int r = 0; r < records; ++r) text += r == 0 ? "{0,0,1,33,3,RPCL}" : ",{0,0,1,33,3,RPCL}";
    return text;
  };
  struct Case {
    const char* label;
    int components;
    std::vector<std::string> texts;
    const char* group;
    int size;  // the whole segment, or 0 when refused
  };
  const Case cases[] = {
      {"most POC records", 3, {changes(9361)}, "POC", 9361 * 7 + 4},
      {"one POC record too many", 3, {changes(9362)}, "POC", 0},
      {"most wide POC records", 300, {changes(7281)}, "POC", 7281 * 9 + 4},
      {"one wide POC record too many", 300, {changes(7282)}, "POC", 0},
      {"most CRG components", 16383, {"registration={0.5,0.25}"}, "CRG", 16383 * 4 + 4},
      {"one CRG component too many", 16384, {"registration={0.5,0.25}"}, "CRG", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto list = list_with(0, c.components, c.texts);
    ParameterGroup* group = list->lookup_group(c.group);
    VectorOutput out;
    int size = 0;
    const std::string error = error_text_of([&] { size = group->write_segment(&out, nullptr, 0); });
    if (c.size == 0) {
      EXPECT_THAT(error, HasSubstr(std::string(c.group) + " segment"));
      EXPECT_TRUE(out.bytes().empty());
      continue;
    }
    ASSERT_EQ(error, "");
    ASSERT_EQ(size, c.size);
    ASSERT_EQ(out.bytes().size(), static_cast<size_t>(c.size));
    EXPECT_EQ((out.bytes()[2] << 8) | out.bytes()[3], c.size - 2);  // the length field
  }
}

TEST(PocCopyTest, SkippedComponentsLowerTheRanges) {
  auto source = list_with(0, 3, {"progression_changes={0,0,4,33,1,RPCL},{0,1,4,33,3,LRCP}"});
  auto target = list_with(0, 2, {});
  target->lookup_group("POC")->copy_with_transform(source->lookup_group("POC"), 1, 0, false, false,
                                                   false);
  testing::RecordingSink sink;
  target->lookup_group("POC")->print_object_text(&sink, false);
  EXPECT_EQ(sink.text(), "progression_changes={0,0,0,33,1,RPCL},{0,0,4,33,2,LRCP}\n");
}

TEST(CrgSegmentTest, OffsetsInSixteenthsOfSixteenBits) {
  auto list = list_with(0, 2, {"registration={0.5,0.25},{0,0.9999999}"});
  EXPECT_EQ(group_hex(list.get(), "CRG"),
            "ff63000a"
            "40008000"
            "ffff0000");
  auto whole = list_with(0, 1, {"registration={1.0,0}"});
  EXPECT_THAT(error_text_of([&] { group_hex(whole.get(), "CRG"); }), HasSubstr("{1,0}"));
  auto back = list_with(0, 2, {});
  const Bytes body = {0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01};
  ASSERT_TRUE(back->offer_segment(0xFF63, 8, body.data(), -1, 0));
  testing::RecordingSink sink;
  back->lookup_group("CRG")->print_object_text(&sink, false);
  EXPECT_EQ(sink.text(), "registration={0.5,0.25},{1.5258789e-05,0}\n");
}

TEST(CrgCopyTest, FlipsForgetAndSkipsShift) {
  auto source = list_with(0, 3, {"registration={0.5,0.25},{0.125,0},{0,0.75}"});
  auto target = list_with(0, 2, {});
  target->lookup_group("CRG")->copy_with_transform(source->lookup_group("CRG"), 1, 0, true, true,
                                                   false);
  testing::RecordingSink sink;
  target->lookup_group("CRG")->print_object_text(&sink, false);
  EXPECT_EQ(sink.text(), "registration={0,0.125},{0.75,0}\n");
}

TEST(LayoutCopyTest, CopiesDivisionAndPltButNotTlm) {
  auto source = list_with(0, 1, {"tile_part_division=R|C", "write_plt=yes", "tlm_entries=8"});
  auto target = list_with(0, 1, {});
  ParameterGroup* layout = target->lookup_group(LayoutParameters::kGroupName);
  layout->copy_with_transform(source->lookup_group(LayoutParameters::kGroupName), 0, 0, false,
                              false, false);
  testing::RecordingSink sink;
  layout->print_object_text(&sink, false);
  EXPECT_EQ(sink.text(), "tile_part_division=R|C\nwrite_plt=yes\n");
  EXPECT_EQ(layout->write_segment(nullptr, nullptr, 0), 0);
  int component = 0;
  EXPECT_FALSE(layout->claims_marker(0xFF52, 0, nullptr, component));
}

}  // namespace
}  // namespace jp2codec
