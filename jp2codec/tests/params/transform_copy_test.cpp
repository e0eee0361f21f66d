// Copies of quantisation, region-of-interest, progression-change, registration and
// layout values between lists under skipped components, discarded levels and the
// eight orientations, in other orders of calls; texts given twice and instances
// appended then removed.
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
using testing::Segment;
using testing::segments_of_header;
using testing::VectorOutput;

std::unique_ptr<SizParameters> built_list(const std::vector<std::string>& texts) {
  auto siz = std::make_unique<SizParameters>();
  std::vector<std::string> all = {"extent={32,32}", "components=3", "precision=8", "tile_size={16,16}"};
  all.insert(all.end(), texts.begin(), texts.end());
  EXPECT_TRUE(testing::apply_texts_and_build(siz.get(), all).empty());
  return siz;
}

std::string object_text(ParameterGroup* object) {
  testing::RecordingSink sink;
  object->print_object_text(&sink, false);
  return sink.text();
}

std::vector<Segment> header_segments(ParameterGroup* list, int tile) {
  VectorOutput out;
  list->write_all_segments(&out, tile, 0);
  return segments_of_header(out.bytes());
}

// A copy reads source component c + skip_components and drops the deepest levels:
// negative counts name no component or level and are refused by every group, as the
// SIZ copy refuses them, instead of copying the main values into component 0, leaving
// the first registration record empty (so no CRG is written) or adding levels.
TEST(TransformCopyTest, NegativeSkipsAndDiscardsAreRefusedByEveryGroup) {
  struct Case {
    const char* group;
    int skip_components;
    int discard_levels;
    const char* error;
  };
  const Case cases[] = {
      {"RGN", -1, 0, "Cannot skip -1"},       {"QCD", -2, 0, "Cannot skip -2"},
      {"POC", -1, 0, "Cannot skip -1"},       {"COD", 0, -1, "Cannot discard -1"},
      {"QCD", 0, -1, "Cannot discard -1"},    {"CRG", -1, 0, "Cannot skip -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " " + std::to_string(c.skip_components) + " " +
                 std::to_string(c.discard_levels));
    auto source = built_list({"registration={0.5,0.25},{0,0.75},{0.125,0}", "roi_shift=3", "roi_shift:C1=5",
                              "guard_bits:C0=2", "levels=3", "progression_changes={0,0,1,33,2,RPCL}"});
    auto target = built_list({});
    ParameterGroup* to = target->lookup_group(c.group);
    const std::string before = object_text(to);
    EXPECT_THAT(error_text_of([&] {
                  to->copy_group_from(source->lookup_group(c.group), -1, -1, -1, c.skip_components,
                                      c.discard_levels, false, false, false);
                }),
                HasSubstr(c.error));
    EXPECT_THAT(error_text_of([&] {
                  target->copy_list_from(source.get(), c.skip_components, c.discard_levels, false, false, false);
                }),
                HasSubstr(c.error));
    EXPECT_EQ(object_text(to), before);
    EXPECT_EQ(to->existing_object_for(-1, 0), nullptr);
  }
}

// Dropped levels are the last ones in record order, so the first 3 x levels + 1
// records serve the target; a transpose swaps HL and LH of every level.
TEST(TransformCopyTest, QuantisationRecordsUnderDiscardedLevelsAndTranspose) {
  for (const bool transpose : {false, true}) {
    SCOPED_TRACE(transpose ? "transposed" : "upright");
    auto source = built_list({"reversible=yes", "levels=3", "exponents=11,12,13,14,15,16,17,18,19,20"});
    auto target = built_list({});
    target->copy_list_from(source.get(), 0, 1, transpose, false, false);
    target->finalize_list();
    target->finalize_list();  // again after the copy: the same values
    const std::vector<Segment> segments = header_segments(target.get(), -1);
    const Segment* qcd = nullptr;
    for (const Segment& segment : segments) {
      if (segment.code == 0xFF5C) qcd = &segment;
    }
    ASSERT_NE(qcd, nullptr);
    const std::vector<int> expected =
        transpose ? std::vector<int>{11, 13, 12, 14, 16, 15, 17} : std::vector<int>{11, 12, 13, 14, 15, 16, 17};
    ASSERT_EQ(qcd->body.size(), 1 + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(qcd->body[1 + i], expected[i] * 8) << i;
  }
}

// A copy of a finalized list finalized in its turn (before and after the copy, and
// again) writes the headers the source writes.
TEST(TransformCopyTest, ACopyFinalizedWritesTheSourcesHeaders) {
  const std::vector<std::string> texts = {
      "registration={0.5,0.25},{0,0.75},{0.125,0}", "roi_shift:C1=5", "guard_bits:C0=2", "levels=3",
      "progression_changes={0,0,1,33,2,RPCL}", "progression_changes:T1={0,1,2,33,3,LRCP}", "roi_shift:T2C0=7",
      "guard_bits:T3=4", "derived_steps:T3C2=yes", "write_plt:T1=yes", "tile_part_division=R"};
  auto source = built_list(texts);
  source->finalize_list();
  auto target = built_list({});
  target->finalize_list();
  target->copy_list_from(source.get(), 0, 0, false, false, false);
  target->finalize_list();
  target->finalize_list();
  for (int tile = -1; tile < 4; ++tile) {
    SCOPED_TRACE("tile " + std::to_string(tile));
    EXPECT_EQ(header_segments(target.get(), tile), header_segments(source.get(), tile));
    source->reset_marks();
    target->reset_marks();
  }
}

// One value given twice for one object is an error, in every group; POC and layout
// texts given again for one tile go to its next tile-part.
TEST(TransformCopyTest, TextsGivenTwice) {
  for (const char* text : {"guard_bits=2", "guard_bits:T1C2=2", "roi_shift:C1=3", "registration={0.5,0.5}",
                           "step_sizes=0.5", "roi_weight:T0=2"}) {
    SCOPED_TRACE(text);
    auto list = built_list({});
    ASSERT_TRUE(list->apply_text(text));
    EXPECT_NE(error_text_of([&] { list->apply_text(text); }), "");
  }
  auto list = built_list({});
  ASSERT_TRUE(list->apply_text("progression_changes:T1={0,0,1,33,2,RPCL}"));
  ASSERT_TRUE(list->apply_text("progression_changes:T1={0,0,2,33,3,LRCP}"));
  ParameterGroup* second = list->lookup_group("POC")->object_for(1, -1, 1, true);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(object_text(second), "progression_changes:T1={0,0,2,33,3,LRCP}\n");
}

// Instances appended then removed leave a chain that writes, finalizes, reads and
// copies without the removed one.
TEST(TransformCopyTest, InstancesAppendedThenRemoved) {
  auto list = built_list({"progression_changes:T1={0,0,1,33,2,RPCL}"});
  ParameterGroup* poc = list->lookup_group("POC");
  ParameterGroup* first = poc->object_for(1, -1, 0, true);
  ASSERT_NE(first, nullptr);
  ParameterGroup* added = first->append_instance();
  ASSERT_NE(added, nullptr);
  added->store_int("progression_changes", 0, 0, 0);
  delete added;
  EXPECT_EQ(first->next_instance(), nullptr);
  ParameterGroup* kept = first->append_instance();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->instance_index(), 1);
  delete kept;
  list->finalize_list();
  EXPECT_EQ(error_text_of([&] { header_segments(list.get(), 1); }), "");
  auto copy = built_list({});
  copy->copy_list_from(list.get(), 0, 0, false, false, false);
  ParameterGroup* copied = copy->lookup_group("POC")->object_for(1, -1, 0, true);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->next_instance(), nullptr);
  EXPECT_EQ(object_text(copied), "progression_changes:T1={0,0,1,33,2,RPCL}\n");
}

}  // namespace
}  // namespace jp2codec
