// QCD and QCC: the step-size encoding, segment bytes, derived exponents and steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

std::unique_ptr<SizParameters> finalized_list(const std::vector<std::string>& texts,
                                              int components = 3) {
  auto list = make_parameter_list(1, components);
  for (const char* text : {"extent={64,64}", "precision=8", "signed=no", "subsampling={1,1}"}) {
    EXPECT_TRUE(list->apply_text(text));
  }
  EXPECT_TRUE(list->apply_text(("components=" + std::to_string(components)).c_str()));
  for (const std::string& text : texts) EXPECT_TRUE(list->apply_text(text.c_str())) << text;
  list->finalize_list();
  return list;
}

std::string qcd_hex(ParameterGroup* list) {
  VectorOutput out;
  list->lookup_group("QCD")->write_segment(&out, nullptr, 0);
  return hex_of(out.bytes());
}

TEST(QuantiseStepSizeTest, EncodesExponentAndMantissa) {
  struct Case {
    float step;
    int exponent;
    int mantissa;
  };
  const Case cases[] = {{0.5f, 1, 0},
                        {0.75f, 1, 1024},
                        {1.0f, 0, 0},
                        {1.0f - 1.0f / 8192.0f, 0, 0},  // mantissa rounds up to 2048
                        {3.0f, 0, 2047},                // beyond every encodable step
                        {1.0f / 256.0f, 8, 0},
                        {1e-30f, 31, 0},
                        {std::numeric_limits<float>::infinity(), 0, 2047}};
  for (const Case& c : cases) {
    int exponent = -1;
    int mantissa = -1;
    QcdParameters::quantise_step_size(c.step, exponent, mantissa);
    EXPECT_EQ(exponent, c.exponent) << c.step;
    EXPECT_EQ(mantissa, c.mantissa) << c.step;
  }
  int exponent = 0;
  int mantissa = 0;
  EXPECT_THAT(error_text_of([&] { QcdParameters::quantise_step_size(0.0f, exponent, mantissa); }),
              HasSubstr("not greater than 0"));
}

TEST(QcdSegmentTest, ReversibleExponentsDerivedFromThePrecision) {
  auto list = finalized_list({"reversible=yes", "levels=5", "guard_bits=1"});
  EXPECT_EQ(
      qcd_hex(list.get()), "ff5c00132050" + [] {
        std::string bands;
        for (int level = 0; level < 5; ++level) bands += "585860";
        return bands;
      }());
  // Derived exponents, and the derived-steps choice made by default, are left out of
  // an explicit listing.
  testing::RecordingSink sink;
  list->lookup_group("QCD")->print_object_text(&sink, true);
  EXPECT_EQ(sink.text(), "guard_bits=1\n");
}

TEST(QcdSegmentTest, ComponentsOfAnotherPrecisionGetTheirOwnExponents) {
  auto list = make_parameter_list(1, 3);
  for (const char* text : {"extent={16,16}", "components=3", "precision=8,8,12", "signed=no",
                           "subsampling={1,1}", "reversible=yes", "levels=1"}) {
    ASSERT_TRUE(list->apply_text(text));
  }
  list->finalize_list();
  VectorOutput out;
  list->write_all_segments(&out, -1, 0);
  std::string qcc;
  for (const testing::Segment& segment : testing::segments_of_header(out.bytes())) {
    if (segment.code == 0xFF5D) qcc += hex_of(segment.body) + " ";
  }
  // Component 2: B = 12 + 1 = 13, so LL 14, HL and LH 15, HH 16 (exponent x 8).
  EXPECT_EQ(qcc,
            "0220707878"
            "80 ");
}

TEST(QcdSegmentTest, SmallPrecisionsAndFewComponentsShiftTheExponents) {
  // One 3-bit component: B = 3 + 1 (below 5) = 4, LL = 4 - 1 + 2.
  auto list = make_parameter_list(0, 1);
  for (const char* text : {"extent={8,8}", "components=1", "precision=3", "signed=no",
                           "subsampling={1,1}", "reversible=yes", "levels=0"}) {
    ASSERT_TRUE(list->apply_text(text));
  }
  list->finalize_list();
  EXPECT_EQ(qcd_hex(list.get()), "ff5c00042028");
}

TEST(QcdSegmentTest, IrreversibleStepsAreDerivedAndRepresentable) {
  auto list = finalized_list({"levels=3"});
  ParameterGroup* qcd = list->lookup_group("QCD");
  float base = 0.0f;
  ASSERT_TRUE(qcd->read_float("base_step", 0, 0, base));
  EXPECT_EQ(base, 1.0f / 256.0f);
  EXPECT_EQ(qcd->own_record_count("step_sizes"), 10);
  for (int i = 0; i < 10; ++i) {
    float step = 0.0f;
    ASSERT_TRUE(qcd->read_float("step_sizes", i, 0, step));
    int exponent = 0;
    int mantissa = 0;
    QcdParameters::quantise_step_size(step, exponent, mantissa);
    EXPECT_EQ(step, static_cast<float>((1.0 + mantissa / 2048.0) / std::ldexp(1.0, exponent))) << i;
  }
  float ll = 0.0f;
  float hh = 0.0f;
  ASSERT_TRUE(qcd->read_float("step_sizes", 0, 0, ll));
  ASSERT_TRUE(qcd->read_float("step_sizes", 9, 0, hh));
  EXPECT_LT(ll, hh);  // the LL band gains most energy, so it gets the finest step
  const std::string hex = qcd_hex(list.get());
  EXPECT_EQ(hex.substr(0, 10), "ff5c001722");  // 3 + 2 x 10 bytes; style 2, one guard bit
}

TEST(QcdSegmentTest, ScalarDerivedStyleKeepsOneStep) {
  auto list = make_parameter_list(0, 1);
  list->apply_text("components=1");
  const Bytes body = {0x21, 0x40, 0x00};
  ParameterGroup* qcd = list->lookup_group("QCD");
  ASSERT_TRUE(list->offer_segment(0xFF5C, 3, body.data(), -1, 0));
  bool derived = false;
  float step = 0.0f;
  ASSERT_TRUE(qcd->read_bool("derived_steps", 0, 0, derived));
  EXPECT_TRUE(derived);
  EXPECT_EQ(qcd->own_record_count("step_sizes"), 1);
  ASSERT_TRUE(qcd->read_float("step_sizes", 0, 0, step));
  EXPECT_EQ(step, 1.0f / 256.0f);
}

TEST(QcdSegmentTest, ErrorsOfWritingAndReading) {
  // Guard bits that Sqcd cannot hold are refused by finalize, before any tile is coded.
  EXPECT_THAT(error_text_of([&] { finalized_list({"reversible=yes", "guard_bits=8"}); }),
              HasSubstr("guard bits 8"));
  struct Case {
    const char* label;
    Bytes body;
    const char* expected;
  };
  const Case cases[] = {{"style 3", {0x23, 0x40, 0x00}, "style 3"},
                        {"odd remainder", {0x22, 0x40, 0x00, 0x40}, "1 bytes left over"},
                        {"no entries", {0x20}, "shorter"}};
  for (const Case& c : cases) {
    auto fresh = make_parameter_list(0, 3);
    EXPECT_THAT(error_text_of([&] {
                  fresh->offer_segment(0xFF5C, static_cast<int>(c.body.size()), c.body.data(), -1,
                                       0);
                }),
                HasSubstr(c.expected))
        << c.label;
  }
}

// The subband count comes from the coding style's levels; a coding style that was
// never finalized must not give an empty QCD or billions of entries.
TEST(QcdSegmentTest, LevelsOutsideTheCodingStyleRangeAreErrors) {
  for (const char* levels : {"levels=-3", "levels=33", "levels=1000000000"}) {
    SCOPED_TRACE(levels);
    auto written = make_parameter_list(0, 1);
    for (const char* text : {"components=1", "reversible=yes", "guard_bits=1", "exponents=9"}) {
      ASSERT_TRUE(written->apply_text(text));
    }
    ASSERT_TRUE(written->apply_text(levels));
    VectorOutput out;
    ParameterGroup* qcd = written->lookup_group("QCD");
    EXPECT_THAT(error_text_of([&] { qcd->write_segment(&out, nullptr, 0); }),
                HasSubstr("decomposition levels"));
    EXPECT_TRUE(out.bytes().empty());
    auto finalized = make_parameter_list(0, 1);
    for (const char* text : {"components=1", "precision=8", "reversible=yes", "kernel=legall53"}) {
      ASSERT_TRUE(finalized->apply_text(text));
    }
    ASSERT_TRUE(finalized->apply_text(levels));
    EXPECT_THAT(error_text_of([&] { finalized->lookup_group("QCD")->finalize(); }),
                HasSubstr("decomposition levels"));
  }
}

// Every tile-component's reversible exponents leave room for its own precision:
// LL at least B - G + 2 with B the precision (plus one for more than two components,
// plus one more below 5), whichever object the exponents come from.
TEST(QcdFinalizeTest, DerivedExponentsCoverThePrecisionOfEveryComponent) {
  struct Case {
    const char* precisions;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"precision=8,8,12", {}},
      {"precision=12,8,8", {}},
      {"precision=8,12,4", {}},
      {"precision=4,16,8", {"levels:T1=3"}},
      {"precision=8,12,12", {"guard_bits:C0=2"}},
      {"precision=8,12,12", {"guard_bits:T0=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precisions);
    auto list = make_parameter_list(2, 3);
    for (const char* text : {"extent={64,64}", "tile_size={32,64}", "components=3", "signed=no",
                             "subsampling={1,1}", "reversible=yes", "levels=2", "guard_bits=1"}) {
      ASSERT_TRUE(list->apply_text(text));
    }
    ASSERT_TRUE(list->apply_text(c.precisions));
    for (const std::string& text : c.texts) ASSERT_TRUE(list->apply_text(text.c_str())) << text;
    list->finalize_list();
    ParameterGroup* qcd = list->lookup_group("QCD");
    for (int tile = -1; tile < 2; ++tile) {
      for (int component = 0; component < 3; ++component) {
        SCOPED_TRACE(::testing::Message() << "tile " << tile << " component " << component);
        int precision = 0;
        ASSERT_TRUE(list->read_int("precision", component, 0, precision));
        ParameterGroup* applying = qcd->object_for(tile, component, 0, true);
        ASSERT_NE(applying, nullptr);
        int guard_bits = 0;
        int ll = 0;
        ASSERT_TRUE(applying->read_int("guard_bits", 0, 0, guard_bits));
        ASSERT_TRUE(applying->read_int("exponents", 0, 0, ll));
        const int bits = precision + 1 + (precision + 1 < 5 ? 1 : 0);
        EXPECT_GE(ll, bits - guard_bits + 2);
      }
    }
  }
}

// A tile or component with more levels than the coding style behind the quantisation
// it would inherit needs entries of its own: the inherited ones run out.
TEST(QcdFinalizeTest, PositionsWithMoreLevelsGetTheirOwnEntries) {
  struct Case {
    const char* label;
    std::vector<std::string> texts;
    int tile;                // the header to look at
    std::string segment;     // the quantisation segment expected there ("" for none)
  };
  const std::string exponents4 = "48505058505058505058505058";  // LL 9, then 10 10 11 x 4
  const Case cases[] = {
      {"tile with more levels", {"levels=2", "levels:T1=4"}, 1, "ff5c001020" + exponents4},
      {"tile-component with more levels", {"levels=2", "levels:T1C1=4"}, 1,
       "ff5d00110120" + exponents4},
      {"component with more levels", {"levels=2", "levels:C0=4"}, -1,
       "ff5d00110020" + exponents4},
      {"tile with fewer levels", {"levels=4", "levels:T1=2"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto list = make_parameter_list(2, 2);
    for (const char* text : {"extent={64,64}", "tile_size={32,64}", "components=2", "precision=8",
                             "signed=no", "subsampling={1,1}", "reversible=yes"}) {
      ASSERT_TRUE(list->apply_text(text));
    }
    for (const std::string& text : c.texts) ASSERT_TRUE(list->apply_text(text.c_str())) << text;
    list->finalize_list();
    VectorOutput main_header;
    list->write_all_segments(&main_header, -1, 0);
    VectorOutput out;
    list->write_all_segments(c.tile < 0 ? nullptr : &out, c.tile, 0);
    const Bytes& header = c.tile < 0 ? main_header.bytes() : out.bytes();
    std::string quantisation;
    for (const testing::Segment& segment : testing::segments_of_header(header)) {
      if (segment.code != 0xFF5C && segment.code != 0xFF5D) continue;
      if (c.tile < 0 && segment.code == 0xFF5C) continue;  // the main QCD itself
      Bytes bytes = {static_cast<std::uint8_t>(segment.code >> 8),
                     static_cast<std::uint8_t>(segment.code), 0,
                     static_cast<std::uint8_t>(segment.body.size() + 2)};
      bytes.insert(bytes.end(), segment.body.begin(), segment.body.end());
      quantisation += hex_of(bytes);
    }
    EXPECT_EQ(quantisation, c.segment);
  }
}

TEST(QcdFinalizeTest, SingleStepWithoutDerivedStyleIsReplacedWithAWarning) {
  std::string warnings;
  EXPECT_EQ(error_text_of(
                [&] {
                  finalized_list({"step_sizes=0.25", "derived_steps=no"});
                },
                warnings),
            "");
  EXPECT_THAT(warnings, HasSubstr("0.25"));
}

TEST(QcdCopyTest, TransposeSwapsHorizontalAndVerticalBands) {
  auto source = make_parameter_list(0, 1);
  ASSERT_TRUE(source->apply_text("exponents=1,2,3,4,5,6,7"));
  auto target = make_parameter_list(0, 1);
  target->lookup_group("QCD")->copy_with_transform(source->lookup_group("QCD"), 0, 0, true, false,
                                                   false);
  testing::RecordingSink sink;
  target->lookup_group("QCD")->print_object_text(&sink, false);
  EXPECT_EQ(sink.text(), "exponents=1,3,2,4,6,5,7\n");
}

}  // namespace
}  // namespace jp2codec
