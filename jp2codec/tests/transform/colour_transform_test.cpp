// Component transforms. Oracles: the RCT and ICT equations of ISO/IEC 15444-1
// Annex G, the 14-bit fixed-point formulas, and a scalar evaluation of the MMX
// formulas with 16-bit saturation written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "jp2codec/samples.h"
#include "support/io_sample_lines.h"
#include "support/messages_throwing_sink.h"
#include "transform/colour_forms.h"
#include "transform/processor_features.h"

namespace jp2codec {
namespace {

using testing::LineSet;
using testing::LineShape;
using testing::ScopedTestSinks;
using testing::SinkError;
using Samples = std::vector<std::int16_t>;

// Clamps to the signed 16-bit range, as a saturating MMX add or subtract does; the sum is exact in
// int64_t first.
std::int64_t saturate(std::int64_t v) { return std::clamp<std::int64_t>(v, -32768, 32767); }
// Saturates after every single operation, so the definitions below must group their steps exactly
// as the MMX code orders them.
std::int64_t add(std::int64_t a, std::int64_t b) { return saturate(a + b); }
std::int64_t sub(std::int64_t a, std::int64_t b) { return saturate(a - b); }
// High half of a 16 × 16-bit product. Only the biased sum saturates, not the product. For example,
// hi(100, 2, 32768) = (102 × 32768) >> 16 = 51.
std::int64_t hi(std::int64_t x, std::int64_t bias, std::int64_t factor) {
  return (add(x, bias) * factor) >> 16;
}

// Compares the three results as a whole, so a single ASSERT reports every component of a sample.
struct Triple {
  std::int64_t c0, c1, c2;
  bool operator==(const Triple& o) const { return c0 == o.c0 && c1 == o.c1 && c2 == o.c2; }
};

Triple mmx_ict_forward(std::int64_t r, std::int64_t g, std::int64_t b) {
  // Y comes from the scaled R and B terms, plus G whole, minus a scaled part of G; every partial
  // sum saturates.
  const std::int64_t y = sub(add(add(hi(r, 2, 19595), hi(b, 4, 7471)), g), hi(g, 1, 27066));
  const std::int64_t rd = sub(r, y), bd = sub(b, y);
  // Cb and Cr come from B − Y and R − Y, each reduced by its own high-half product.
  return {y, sub(bd, hi(bd, 1, 28551)), sub(rd, hi(rd, 2, 18791))};
}

Triple mmx_ict_inverse(std::int64_t y, std::int64_t cb, std::int64_t cr) {
  // R is built from Y + Cr, G from Y − Cr with two corrections, and B from Y + 2Cb with one; the
  // negative biases and factors are used exactly as written.
  return {add(add(y, cr), hi(cr, 1, 26345)),
          add(add(sub(y, cr), hi(cr, 2, 18734)), hi(cb, -2, -22553)),
          add(add(add(y, cb), cb), hi(cb, -2, -14942))};
}

Triple mmx_rct_forward(std::int64_t r, std::int64_t g, std::int64_t b) {
  // Example: R 255, G 0, B 0 gives (255 + 0 + 0 + 0) >> 2 = 63, then B − G = 0 and R − G = 255, in
  // component order.
  return {add(add(add(r, b), g), g) >> 2, sub(b, g), sub(r, g)};
}

Triple mmx_rct_inverse(std::int64_t y, std::int64_t db, std::int64_t dr) {
  // Example: inverting 63, 0, 255 gives G = 63 − ((0 + 255) >> 2) = 0, then R = 255 and B = 0.
  const std::int64_t g = sub(y, add(db, dr) >> 2);
  return {add(dr, g), g, add(db, g)};
}

Samples random_samples(std::mt19937& random, int count, int low, int high) {
  // Both bounds are inclusive, and values are narrowed to int16_t, so callers stay within
  // −32768..32767.
  std::uniform_int_distribution<int> value(low, high);
  Samples samples(static_cast<std::size_t>(count));
  for (auto& s : samples) s = static_cast<std::int16_t>(value(random));
  return samples;
}

TEST(ColourFormsTest, RctOnIntegersInvertsExactly) {
  std::int32_t r[] = {255}, g[] = {0}, b[] = {0};
  rct_forward(r, g, b, 1);
  EXPECT_EQ(r[0], 63);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(b[0], 255);
  std::mt19937 random(1);
  // At up to ±2^28, R + 2G + B stays within ±2^30 and fits in int32, so the round trip must be
  // exact.
  for (int range : {255, 1 << 16, 1 << 28}) {
    std::uniform_int_distribution<std::int32_t> value(-range, range);
    std::vector<std::int32_t> c0(500), c1(500), c2(500);
    for (std::size_t i = 0; i < c0.size(); ++i) {
      c0[i] = value(random);
      c1[i] = value(random);
      c2[i] = value(random);
    }
    const auto o0 = c0, o1 = c1, o2 = c2;
    rct_forward(c0.data(), c1.data(), c2.data(), 500);
    rct_inverse(c0.data(), c1.data(), c2.data(), 500);
    EXPECT_EQ(c0, o0);
    EXPECT_EQ(c1, o1);
    EXPECT_EQ(c2, o2);
  }
}

TEST(ColourFormsTest, FloatIctOfPureRed) {
  float c0[] = {255}, c1[] = {0}, c2[] = {0};
  ict_forward(c0, c1, c2, 1);
  // Y is 0.299 × 255 = 76.245, and Cr is half of R, 127.5.
  EXPECT_NEAR(c0[0], 76.245f, 1e-4);
  EXPECT_NEAR(c1[0], -43.0277f, 1e-4);
  EXPECT_NEAR(c2[0], 127.5f, 1e-4);
  ict_inverse(c0, c1, c2, 1);
  EXPECT_NEAR(c0[0], 255.0f, 1e-3);
  EXPECT_NEAR(c1[0], 0.0f, 1e-3);
  EXPECT_NEAR(c2[0], 0.0f, 1e-3);
}

TEST(ColourFormsTest, FixedPointIctOfGrey) {
  Samples c0{100, -512}, c1{100, -512}, c2{100, -512};
  ict_forward(c0.data(), c1.data(), c2.data(), 2);
  // Grey has no colour difference: Y equals the sample and both differences are exactly 0, for a
  // negative sample too.
  EXPECT_EQ(c0, (Samples{100, -512}));
  EXPECT_EQ(c1, (Samples{0, 0}));
  EXPECT_EQ(c2, (Samples{0, 0}));
  ict_inverse(c0.data(), c1.data(), c2.data(), 2);
  EXPECT_EQ(c0, (Samples{100, -512}));
  EXPECT_EQ(c1, (Samples{100, -512}));
  EXPECT_EQ(c2, (Samples{100, -512}));
}

TEST(ColourFormsTest, FixedPointIctFollowsTheFloatIct) {
  std::mt19937 random(4);
  // Twelve-bit signed inputs.
  const Samples r = random_samples(random, 300, -2048, 2047), g = random_samples(random, 300, -2048, 2047),
                b = random_samples(random, 300, -2048, 2047);
  Samples c0 = r, c1 = g, c2 = b;
  ict_forward(c0.data(), c1.data(), c2.data(), 300);
  std::vector<float> f0(r.begin(), r.end()), f1(g.begin(), g.end()), f2(b.begin(), b.end());
  ict_forward(f0.data(), f1.data(), f2.data(), 300);
  for (std::size_t i = 0; i < r.size(); ++i) {
    // Fixed-point luma stays within one unit of the float result, chroma within one and a half.
    EXPECT_LE(std::fabs(c0[i] - f0[i]), 1.0f);
    EXPECT_LE(std::fabs(c1[i] - f1[i]), 1.5f);
    EXPECT_LE(std::fabs(c2[i] - f2[i]), 1.5f);
  }
}

#if JP2CODEC_HAS_MMX_FORMS

// name becomes the suffix of the instantiated test; run is the MMX form, working in place on count
// samples; definition is the scalar model it must match bit for bit.
struct MmxCase {
  const char* name;
  void (*run)(std::int16_t*, std::int16_t*, std::int16_t*, int);
  Triple (*definition)(std::int64_t, std::int64_t, std::int64_t);
};

class ColourMmxTest : public ::testing::TestWithParam<MmxCase> {};

// Inputs up to the 16-bit limits, where saturation decides; 4 * 250 + 3 samples.
TEST_P(ColourMmxTest, EqualsItsScalarDefinitionBitForBit) {
  const MmxCase& c = GetParam();
  std::mt19937 random(8);
  // At 32767, sums of two inputs can leave the 16-bit range, so the saturating steps of each
  // definition come into play.
  for (int magnitude : {255, 4095, 32767}) {
    Samples c0 = random_samples(random, 1003, -magnitude, magnitude),
            c1 = random_samples(random, 1003, -magnitude, magnitude),
            c2 = random_samples(random, 1003, -magnitude, magnitude);
    std::vector<Triple> expected;
    // Expected values are taken before run overwrites the samples in place.
    for (std::size_t i = 0; i < c0.size(); ++i) expected.push_back(c.definition(c0[i], c1[i], c2[i]));
    c.run(c0.data(), c1.data(), c2.data(), 1003);
    for (std::size_t i = 0; i < c0.size(); ++i) {
      ASSERT_EQ((Triple{c0[i], c1[i], c2[i]}), expected[i]) << "magnitude " << magnitude << " sample " << i;
    }
  }
}

// Every remainder of four: the last group runs through a padded copy.
TEST_P(ColourMmxTest, EqualsItsScalarDefinitionAtEveryCount) {
  const MmxCase& c = GetParam();
  std::mt19937 random(9);
  // Counts 1 to 13 give each remainder of four (1, 2, 3, 0) at least three times.
  for (int count = 1; count <= 13; ++count) {
    Samples c0 = random_samples(random, count, -32767, 32767), c1 = random_samples(random, count, -32767, 32767),
            c2 = random_samples(random, count, -32767, 32767);
    std::vector<Triple> expected;
    for (std::size_t i = 0; i < c0.size(); ++i) expected.push_back(c.definition(c0[i], c1[i], c2[i]));
    c.run(c0.data(), c1.data(), c2.data(), count);
    for (std::size_t i = 0; i < c0.size(); ++i) {
      ASSERT_EQ((Triple{c0[i], c1[i], c2[i]}), expected[i]) << "count " << count << " sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ColourMmxTest,
    ::testing::Values(MmxCase{"rct_forward", rct_forward_mmx, mmx_rct_forward},
                      MmxCase{"rct_inverse", rct_inverse_mmx, mmx_rct_inverse},
                      MmxCase{"ict_forward", ict_forward_mmx, mmx_ict_forward},
                      MmxCase{"ict_inverse", ict_inverse_mmx, mmx_ict_inverse}),
    [](const ::testing::TestParamInfo<MmxCase>& info) { return std::string(info.param.name); });

// Components of up to 14 bits: R + 2G + B and the differences (one bit more) fit.
TEST(ColourMmxFormsTest, RctMmxEqualsPlainInsideTheComponentRange) {
  std::mt19937 random(2);
  // R + 2G + B lies within −32768..32764 and each difference within −16383..16383, so neither form
  // saturates or wraps.
  Samples m0 = random_samples(random, 999, -8192, 8191), m1 = random_samples(random, 999, -8192, 8191),
          m2 = random_samples(random, 999, -8192, 8191);
  Samples p0 = m0, p1 = m1, p2 = m2;
  rct_forward_mmx(m0.data(), m1.data(), m2.data(), 999);
  rct_forward(p0.data(), p1.data(), p2.data(), 999);
  EXPECT_EQ(m0, p0);
  EXPECT_EQ(m1, p1);
  EXPECT_EQ(m2, p2);
  rct_inverse_mmx(m0.data(), m1.data(), m2.data(), 999);
  rct_inverse(p0.data(), p1.data(), p2.data(), 999);
  EXPECT_EQ(m0, p0);
  EXPECT_EQ(m1, p1);
  EXPECT_EQ(m2, p2);
}

TEST(ColourMmxFormsTest, RctNearTheLimitsSaturatesInMmxAndWrapsInPlainCode) {
  // R − G = 32767 − (−32768) = 65535, which leaves the 16-bit range.
  Samples m0{32767}, m1{-32768}, m2{0};
  Samples p0 = m0, p1 = m1, p2 = m2;
  rct_forward_mmx(m0.data(), m1.data(), m2.data(), 1);
  // In plain code the same difference narrows to 65535 − 65536 = −1.
  rct_forward(p0.data(), p1.data(), p2.data(), 1);
  EXPECT_EQ(m2[0], 32767);                                   // R - G saturated
  EXPECT_EQ(p2[0], static_cast<std::int16_t>(32767 + 32768));  // wrapped
}

TEST(ColourMmxFormsTest, IctMmxStaysCloseToTheFloatIct) {
  std::mt19937 random(6);
  // Thirteen-bit signed inputs.
  const Samples r = random_samples(random, 400, -4096, 4095), g = random_samples(random, 400, -4096, 4095),
                b = random_samples(random, 400, -4096, 4095);
  Samples c0 = r, c1 = g, c2 = b;
  ict_forward_mmx(c0.data(), c1.data(), c2.data(), 400);
  std::vector<float> f0(r.begin(), r.end()), f1(g.begin(), g.end()), f2(b.begin(), b.end());
  ict_forward(f0.data(), f1.data(), f2.data(), 400);
  for (std::size_t i = 0; i < r.size(); ++i) {
    // The MMX forward ICT gets looser bounds than the plain fixed-point test above: luma within 2
    // and chroma within 2.5 of the float transform.
    ASSERT_LE(std::fabs(c0[i] - f0[i]), 2.0f) << i;
    ASSERT_LE(std::fabs(c1[i] - f1[i]), 2.5f) << i;
    ASSERT_LE(std::fabs(c2[i] - f2[i]), 2.5f) << i;
  }
  ict_inverse_mmx(c0.data(), c1.data(), c2.data(), 400);
  for (std::size_t i = 0; i < r.size(); ++i) {
    // After the MMX inverse, every sample must be within 4 of its original.
    ASSERT_LE(std::abs(c0[i] - r[i]), 4) << i;
    ASSERT_LE(std::abs(c1[i] - g[i]), 4) << i;
    ASSERT_LE(std::abs(c2[i] - b[i]), 4) << i;
  }
}

// Each MMX colour pass must hand the x87 registers back: long double arithmetic
// uses them and would see NaNs after a pass without EMMS. This bites in 32-bit
// builds; 64-bit compilers may carry the MMX forms in SSE registers.
TEST(ColourMmxFormsTest, FloatingPointWorksAfterEveryMmxPass) {
  using Form = void (*)(std::int16_t*, std::int16_t*, std::int16_t*, int);
  const Form forms[] = {rct_forward_mmx, rct_inverse_mmx, ict_forward_mmx, ict_inverse_mmx};
  for (Form form : forms) {
    Samples c0(16, 100), c1(16, -50), c2(16, 25);
    // volatile keeps the long double arithmetic from being folded at compile time, so it runs
    // after each MMX pass.
    volatile long double x = 1.5L;
    for (int round = 0; round < 4; ++round) {
      form(c0.data(), c1.data(), c2.data(), 16);
      x = x * 2.0L + 0.25L;
      EXPECT_FALSE(std::isnan(static_cast<double>(std::sqrt(static_cast<long double>(x)))));
    }
    // Four rounds of x × 2 + 0.25 from 1.5 give 3.25, 6.75, 13.75 and 27.75 = 1.5 × 16 + 0.25 ×
    // 15.
    EXPECT_EQ(static_cast<double>(x), 1.5 * 16 + 0.25 * 15);
  }
}

#endif  // JP2CODEC_HAS_MMX_FORMS

// The public functions: the form follows line 0, the count is clamped to the lines,
// and no sample beyond it changes, in either choice of MMX use.
class ComponentTransformTest : public ::testing::TestWithParam<bool> {
 protected:
  // Sets the colour MMX choice from the parameter and keeps the choice use_mmx returns; TearDown
  // puts it back so later tests start from it.
  void SetUp() override { previous_ = use_mmx(SampleUnit::colour, GetParam()); }
  void TearDown() override { use_mmx(SampleUnit::colour, previous_); }

 private:
  bool previous_ = false;
};

TEST_P(ComponentTransformTest, ReversibleIntegerLinesGetTheRct) {
  // Reversible int lines that are not 16-bit, so the RCT runs on int32 samples.
  LineSet lines({{3, true, false}, {3, true, false}, {3, true, false}});
  // Rows are components: sample 0 is pure red, sample 1 has only G, and sample 2 is grey 9.
  const std::int32_t rgb[3][3] = {{255, 0, 9}, {0, 0, 9}, {0, 255, 9}};
  for (int c = 0; c < 3; ++c) std::copy(rgb[c], rgb[c] + 3, lines[static_cast<std::size_t>(c)].ints());
  forward_component_transform(lines[0], lines[1], lines[2]);
  EXPECT_EQ(lines[0].ints()[0], 63);
  EXPECT_EQ(lines[2].ints()[0], 255);
  EXPECT_EQ(lines[0].ints()[2], 9);
  // With a count of −1, all three samples come back, as the loop checks.
  inverse_component_transform(lines[0], lines[1], lines[2], -1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::equal(rgb[c], rgb[c] + 3, lines[static_cast<std::size_t>(c)].ints())) << c;
  }
}

TEST_P(ComponentTransformTest, FloatLinesGetTheIct) {
  // Float lines that are not reversible take the ICT, with the same pure-red numbers as the direct
  // float test.
  LineSet lines({{1, false, false}, {1, false, false}, {1, false, false}});
  lines[0].floats()[0] = 255;
  lines[1].floats()[0] = 0;
  lines[2].floats()[0] = 0;
  forward_component_transform(lines[0], lines[1], lines[2]);
  EXPECT_NEAR(lines[0].floats()[0], 76.245f, 1e-4);
  EXPECT_NEAR(lines[1].floats()[0], -43.0277f, 1e-4);
  EXPECT_NEAR(lines[2].floats()[0], 127.5f, 1e-4);
}

TEST_P(ComponentTransformTest, SixteenBitRoundTripsAndLeavesTheMarginAlone) {
  for (bool reversible : {true, false}) {
    // Width 6 in 16-bit storage, first reversible (RCT), then not (ICT).
    LineSet lines({{6, reversible, true}, {6, reversible, true}, {6, reversible, true}});
    for (std::size_t c = 0; c < 3; ++c) {
      for (int i = 0; i < 6; ++i) lines[c].fixed()[i] = static_cast<std::int16_t>(100 + 10 * i);
    }
    forward_component_transform(lines[0], lines[1], lines[2]);
    // Each component holds the same value at each sample, so the difference comes out near 0.
    EXPECT_NEAR(lines[1].fixed()[5], 0, 1);  // grey has (almost) no colour difference
    inverse_component_transform(lines[0], lines[1], lines[2]);
    // The MMX ICT truncates in each product: a few units away after a round trip.
    const int tolerance = reversible ? 0 : (GetParam() ? 4 : 1);
    for (std::size_t c = 0; c < 3; ++c) {
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(lines[c].fixed()[i], 100 + 10 * i, tolerance);
      // Indices 6 and 7 lie past width 6 and must keep their 0xA5A5 pattern.
      EXPECT_EQ(static_cast<std::uint16_t>(lines[c].fixed()[6]), 0xA5A5) << "margin written";
      EXPECT_EQ(static_cast<std::uint16_t>(lines[c].fixed()[7]), 0xA5A5) << "margin written";
    }
  }
}

TEST_P(ComponentTransformTest, CountsBeyondTheNarrowestLineAreClamped) {
  LineSet lines({{8, true, true}, {5, true, true}, {8, true, true}});
  for (std::size_t c = 0; c < 3; ++c) {
    // All 16 indices are written, margins included, so any write past index 4 shows.
    for (int i = 0; i < 16; ++i) lines[c].fixed()[i] = 40;  // margins included
  }
  lines[0].fixed()[0] = 80;
  // The RCT is exact both ways for these values, so inverse then forward must give back 80 at
  // sample 0.
  inverse_component_transform(lines[0], lines[1], lines[2], 1000);
  forward_component_transform(lines[0], lines[1], lines[2]);
  for (std::size_t c = 0; c < 3; ++c) {
    for (int i = 5; i < 16; ++i) EXPECT_EQ(lines[c].fixed()[i], 40) << "line " << c << " sample " << i;
  }
  EXPECT_EQ(lines[0].fixed()[0], 80);  // transformed both ways
}

TEST_P(ComponentTransformTest, ACountLimitsTheInverse) {
  LineSet lines({{4, true, false}, {4, true, false}, {4, true, false}});
  for (std::size_t c = 0; c < 3; ++c) std::fill(lines[c].ints(), lines[c].ints() + 4, 8);
  inverse_component_transform(lines[0], lines[1], lines[2], 2);
  // With Y = Db = Dr = 8, G = 8 − (16 >> 2) = 4 and R = 8 + 4 = 12. Sample 2 lies past the count
  // of 2 and stays 8.
  EXPECT_EQ(lines[0].ints()[1], 8 + 8 - 4);
  EXPECT_EQ(lines[0].ints()[2], 8);
}

TEST_P(ComponentTransformTest, LinesOfDifferentKindsAreAnError) {
  ScopedTestSinks sinks;
  LineSet lines({{4, true, true}, {4, true, false}, {4, true, true}});
  EXPECT_THROW(forward_component_transform(lines[0], lines[1], lines[2]), SinkError);
}

// 16-bit integers and 16-bit fixed point are samples of other kinds too: the RCT of
// line 0's kind would treat fixed-point samples as integers (and the ICT the reverse),
// without a word.
TEST_P(ComponentTransformTest, SixteenBitLinesOfTheOtherKindAreAnError) {
  ScopedTestSinks sinks;
  for (const bool reversible : {true, false}) {
    for (int other = 1; other < 3; ++other) {
      SCOPED_TRACE(std::string(reversible ? "integers" : "fixed point") + ", line " + std::to_string(other));
      std::vector<LineShape> shapes(3, LineShape{4, reversible, true});
      shapes[static_cast<std::size_t>(other)].reversible = !reversible;
      LineSet lines(shapes);
      for (std::size_t c = 0; c < 3; ++c) std::fill(lines[c].fixed(), lines[c].fixed() + 4, std::int16_t{100});
      EXPECT_THROW(forward_component_transform(lines[0], lines[1], lines[2]), SinkError);
      EXPECT_THROW(inverse_component_transform(lines[0], lines[1], lines[2], -1), SinkError);
      // Both calls must fail before any sample changes, so every line still holds 100.
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(lines[c].fixed()[0], 100) << "line " << c << " changed";
    }
  }
}

// A line without storage would make the count 0: the colour samples would be pushed
// untransformed under a codestream that says they are transformed (before: nothing
// happened, without a message).
TEST_P(ComponentTransformTest, ALineWithoutStorageIsAnError) {
  ScopedTestSinks sinks;
  // Float lines: of the same kind as a line never reserved.
  LineSet lines({{4, false, false}, {4, false, false}, {4, false, false}});
  // A default-constructed line that never gets storage.
  SampleLine never_reserved;
  const std::function<void()> uses[] = {
      [&] { forward_component_transform(lines[0], never_reserved, lines[2]); },
      [&] { inverse_component_transform(never_reserved, lines[1], lines[2], -1); },
  };
  // Each call must raise a SinkError whose text names the missing storage; returning normally
  // counts as a failure.
  for (const auto& use : uses) {
    try {
      use();
      ADD_FAILURE() << "no error";
    } catch (const SinkError& error) {
      EXPECT_NE(std::string(error.what()).find("has no storage"), std::string::npos) << error.what();
    }
  }
}

// Every test of the fixture runs once with MMX off and once with it on, named plain and mmx.
INSTANTIATE_TEST_SUITE_P(MmxUse, ComponentTransformTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "mmx" : "plain");
                         });

}  // namespace
}  // namespace jp2codec
