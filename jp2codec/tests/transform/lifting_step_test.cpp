// The numeric forms of one lifting step. Oracles: the reversible 5/3 equations of
// ISO/IEC 15444-1 Annex F, a wide-integer evaluation of the plain 16-bit formula,
// a scalar evaluation of the MMX formulas with 16-bit saturation written here, and
// the exact real-valued update for the tolerance checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transform/lifting_step.h"
#include "transform/processor_features.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {
namespace {

using Samples = std::vector<std::int16_t>;

// Checks each numeric form of one lifting step against its own oracle: the step records a kernel
// yields, the 32-bit reversible form against hand-worked 5/3 values, analysis followed by
// synthesis, the plain 16-bit fixed-point form at extreme inputs, and the MMX forms sample by
// sample against mmx_definition. The helpers saturate, add and sub clamp every intermediate to the
// signed 16-bit range in 64-bit arithmetic, so mmx_definition reproduces packed saturating
// arithmetic exactly. Random inputs come from seeded std::mt19937 generators, so a failure
// repeats; the MMX tests are compiled only when JP2CODEC_HAS_MMX_FORMS is nonzero.
std::int64_t saturate(std::int64_t value) { return std::clamp<std::int64_t>(value, -32768, 32767); }
// Saturating sum as one packed 16-bit lane computes it: 30000 + 5000 gives 32767, neither 35000
// nor a wrapped negative.
std::int64_t add(std::int64_t a, std::int64_t b) { return saturate(a + b); }
std::int64_t sub(std::int64_t a, std::int64_t b) { return saturate(a - b); }
// Upper half of the signed 16 x 16-bit product: floor(a * b / 65536).
std::int64_t hi(std::int64_t a, std::int64_t b) { return (a * b) >> 16; }

// The MMX formulas, one sample at a time.
std::int16_t mmx_definition(const LiftingStep& step, bool reversible, std::int64_t target,
                            std::int64_t left, std::int64_t right, LiftDirection direction) {
  // Analysis adds q and synthesis subtracts the same q, so with left and right unchanged the
  // second undoes the first unless the target itself saturates.
  const bool analysis = direction == LiftDirection::analysis;
  // The neighbour sum saturates before any product or shift, as the packed form does: 20000 +
  // 20000 becomes 32767.
  const std::int64_t s = add(left, right);
  std::int64_t q;
  if (reversible) {
    // Half of the divisor 2^shift: 1 for shift 1 and 2 for shift 2, so the update step gives
    // floor((s + 2) / 4).
    const std::int64_t rounding = std::int64_t{1} << (step.shift - 1);
    // Coefficient 1 adds the rounding; any other coefficient negates by taking rounding - s, and
    // arithmetic >> floors. Predict step with s = 15, shift 1: (1 - 15) >> 1 = -7, so a target of
    // 10 becomes 3, as in the hand-worked test.
    q = (step.integer_coefficient == 1 ? add(s, rounding) : sub(rounding, s)) >> step.shift;
    return static_cast<std::int16_t>(analysis ? add(target, q) : sub(target, q));
  }
  // Irreversible paths: each product keeps the upper 16 bits of a 16 x 16-bit multiply through hi,
  // with the offset c folded into the multiplicand.
  const std::int64_t b = step.fraction, c = step.offset;
  // Integer part -2 is applied as two saturating subtractions of s rather than a multiply, then
  // the fractional product f is added; synthesis reverses every sign.
  if (step.integer_part == -2) {
    const std::int64_t f = hi(add(s, c), b);
    return static_cast<std::int16_t>(analysis ? add(sub(sub(target, s), s), f)
                                              : sub(add(add(target, s), s), f));
  }
  if (step.integer_part == 1) {
    const std::int64_t f = hi(add(s, c), b);
    return static_cast<std::int16_t>(analysis ? add(add(target, s), f) : sub(sub(target, s), f));
  }
  // Split form: left and right are multiplied separately and never summed first; subtracting hi(c
  // - right, b) brings in the right neighbour's product, the offset terms cancelling up to
  // rounding. The fraction is held scaled by 2^pre_scale, so the result is rounded back down:
  // pre_scale 3 adds 4 and shifts by 3.
  if (step.split) {
    const std::int64_t rounding = std::int64_t{1} << (step.pre_scale - 1);
    q = add(sub(hi(add(left, c), b), hi(sub(c, right), b)), rounding) >> step.pre_scale;
  } else {
    q = hi(add(s, c), b);
  }
  return static_cast<std::int16_t>(analysis ? add(target, q) : sub(target, q));
}

// Uniform samples in [-magnitude, magnitude]; each call continues the caller's generator, so a
// test's whole input sequence follows from its seed. Magnitude 32767 reaches the top of int16 but
// never -32768.
Samples random_samples(std::mt19937& random, int count, int magnitude) {
  std::uniform_int_distribution<int> value(-magnitude, magnitude);
  Samples samples(static_cast<std::size_t>(count));
  for (auto& s : samples) s = static_cast<std::int16_t>(value(random));
  return samples;
}

struct KernelPath {
  int kernel;
  bool reversible;
};

// The three paths the MMX tests sweep: irreversible 9/7, irreversible 5/3 and reversible 5/3.
const KernelPath kPaths[] = {{WaveletKernel::kernel_9_7, false},
                             {WaveletKernel::kernel_5_3, false},
                             {WaveletKernel::kernel_5_3, true}};

// For the four 9/7 steps: parity is 1 on even steps, the integer part matches the table, the fixed
// coefficient is the coefficient in units of 1/65536 rounded to nearest, and integer part plus
// de-scaled fraction lies within 1/65536 of the real coefficient.
TEST(LiftingStepTest, StepRecordsOfTheKernels) {
  const WaveletKernel nine_seven(WaveletKernel::kernel_9_7, false);
  const int integer_parts[] = {-2, 0, 1, 0};
  for (int k = 0; k < 4; ++k) {
    const LiftingStep step = make_lifting_step(nine_seven, k);
    EXPECT_EQ(step.parity, k % 2 == 0 ? 1 : 0);
    EXPECT_EQ(step.integer_part, integer_parts[k]) << "step " << k;
    EXPECT_EQ(step.fixed_coefficient,
              static_cast<int>(std::floor(nine_seven.coefficient(k) * 65536.0 + 0.5)));
    // The fraction is stored scaled by 2^pre_scale; dividing by both 65536 and that power recovers
    // the fractional part of the coefficient.
    const double h = (step.fraction / 65536.0) / (1 << step.pre_scale);
    EXPECT_NEAR(step.integer_part + h, nine_seven.coefficient(k), 1.0 / 65536);
  }
  // Step 1 uses the split form with pre_scale 3, so its fraction is held at eight times its value.
  EXPECT_TRUE(make_lifting_step(nine_seven, 1).split);  // beta is small: pre-scaled
  EXPECT_EQ(make_lifting_step(nine_seven, 1).pre_scale, 3);
  const WaveletKernel reversible(WaveletKernel::kernel_5_3, true);
  // Reversible 5/3: predict subtracts floor(sum / 2) through coefficient -1 and shift 1; update
  // adds floor((sum + 2) / 4) through coefficient 1 and shift 2.
  EXPECT_EQ(make_lifting_step(reversible, 0).integer_coefficient, -1);
  EXPECT_EQ(make_lifting_step(reversible, 0).shift, 1);
  EXPECT_EQ(make_lifting_step(reversible, 1).integer_coefficient, 1);
  EXPECT_EQ(make_lifting_step(reversible, 1).shift, 2);
}

TEST(LiftingStepTest, ReversibleFiveThreeFollowsTheStandardsEquations) {
  const WaveletKernel kernel(WaveletKernel::kernel_5_3, true);
  const LiftingStep predict = make_lifting_step(kernel, 0), update = make_lifting_step(kernel, 1);
  std::int32_t high[] = {10, -3}, left[] = {7, -7}, right[] = {8, -8};
  lift_reversible(predict, high, left, right, 2, LiftDirection::analysis);
  EXPECT_EQ(high[0], 10 - 7);               // floor((7 + 8) / 2) = 7
  EXPECT_EQ(high[1], -3 + 8);               // floor(-15 / 2) = -8
  std::int32_t low[] = {5, 5}, h1[] = {3, -3}, h2[] = {2, -4};
  lift_reversible(update, low, h1, h2, 2, LiftDirection::analysis);
  EXPECT_EQ(low[0], 5 + 1);                 // floor((3 + 2 + 2) / 4) = 1
  EXPECT_EQ(low[1], 5 - 2);                 // floor((-7 + 2) / 4) = -2
}

// Analysis then synthesis must return the exact input on both reversible steps, first in the
// 32-bit form with wide values, then in the 16-bit plain and MMX forms; 257 is not a multiple of
// four.
TEST(LiftingStepTest, SynthesisUndoesAnalysisExactlyOnTheReversiblePaths) {
  const WaveletKernel kernel(WaveletKernel::kernel_5_3, true);
  std::mt19937 random(5);
  for (int k = 0; k < 2; ++k) {
    const LiftingStep step = make_lifting_step(kernel, k);
    std::uniform_int_distribution<std::int32_t> wide(-(1 << 30), 1 << 30);
    std::vector<std::int32_t> target(257), left(257), right(257);
    for (std::size_t i = 0; i < target.size(); ++i) {
      target[i] = wide(random);
      left[i] = wide(random);
      right[i] = wide(random);
    }
    const auto original = target;
    lift_reversible(step, target.data(), left.data(), right.data(), 257, LiftDirection::analysis);
    lift_reversible(step, target.data(), left.data(), right.data(), 257, LiftDirection::synthesis);
    EXPECT_EQ(target, original);
    // Samples within ±8000 keep every sum and every result inside int16, so saturation cannot
    // break the round trip.
    for (bool use_mmx : {false, true}) {
      Samples t16 = random_samples(random, 257, 8000), l16 = random_samples(random, 257, 8000),
              r16 = random_samples(random, 257, 8000);
      const Samples before = t16;
      lift_16bit(step, true, use_mmx, t16.data(), l16.data(), r16.data(), 257, LiftDirection::analysis);
      lift_16bit(step, true, use_mmx, t16.data(), l16.data(), r16.data(), 257, LiftDirection::synthesis);
      EXPECT_EQ(t16, before) << "mmx " << use_mmx;
    }
  }
}

// Neighbour sums here reach 65534, -65536 and -1, beyond int16, and alpha's fixed coefficient
// exceeds 65536 in magnitude, so its product with 65534 exceeds 2^32; the expected values are
// computed in int64 and narrowed only at the end.
TEST(LiftingStepTest, PlainFixedPointProductsDoNotOverflow) {
  const WaveletKernel kernel(WaveletKernel::kernel_9_7, false);
  const LiftingStep alpha = make_lifting_step(kernel, 0);  // |q| > 65536
  Samples target{0, 100, -100}, left{32767, -32768, 32767}, right{32767, -32768, -32768};
  lift_fixed(alpha, target.data(), left.data(), right.data(), 3, LiftDirection::analysis);
  const std::int64_t q = alpha.fixed_coefficient;
  // Adding 32768 before >> 16 rounds the product to the nearest whole unit; the first target is 0,
  // so only that rounded product remains.
  const std::int64_t expected[] = {(q * 65534 + 32768) >> 16, 100 + ((q * -65536 + 32768) >> 16),
                                   -100 + ((q * -1 + 32768) >> 16)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(target[static_cast<std::size_t>(i)], static_cast<std::int16_t>(expected[i])) << i;
  }
}

#if JP2CODEC_HAS_MMX_FORMS

// Every step of every path, both directions, with inputs that reach saturation.
TEST(LiftingStepMmxTest, MmxFormsEqualTheirScalarDefinitionBitForBit) {
  std::mt19937 random(97);
  // For every path, step, magnitude and direction the MMX pass must equal mmx_definition on every
  // sample: magnitude 100 stays far from saturation, 8000 comes near it, and 32767 makes sums
  // saturate.
  for (const KernelPath& path : kPaths) {
    const WaveletKernel kernel(path.kernel, path.reversible);
    for (int k = 0; k < kernel.step_count(); ++k) {
      const LiftingStep step = make_lifting_step(kernel, k);
      for (int magnitude : {100, 8000, 32767}) {
        for (LiftDirection direction : {LiftDirection::analysis, LiftDirection::synthesis}) {
          const int count = 203;  // a tail of three samples
          Samples target = random_samples(random, count, magnitude);
          const Samples left = random_samples(random, count, magnitude);
          const Samples right = random_samples(random, count, magnitude);
          Samples expected(target.size());
          for (std::size_t i = 0; i < target.size(); ++i) {
            // Expected values are taken from the targets before lift_16bit overwrites them in
            // place.
            expected[i] = mmx_definition(step, path.reversible, target[i], left[i], right[i], direction);
          }
          lift_16bit(step, path.reversible, true, target.data(), left.data(), right.data(), count,
                     direction);
          EXPECT_EQ(target, expected) << "kernel " << path.kernel << " reversible "
                                      << path.reversible << " step " << k << " magnitude "
                                      << magnitude;
        }
      }
    }
  }
}

// Every remainder of four: the last group runs through a padded copy.
TEST(LiftingStepMmxTest, MmxFormsEqualTheirScalarDefinitionAtEveryCount) {
  std::mt19937 random(41);
  for (const KernelPath& path : kPaths) {
    const WaveletKernel kernel(path.kernel, path.reversible);
    for (int k = 0; k < kernel.step_count(); ++k) {
      const LiftingStep step = make_lifting_step(kernel, k);
      // Counts 1 to 13 cover every remainder modulo four, including counts below one full group,
      // with inputs up to full scale.
      for (int count = 1; count <= 13; ++count) {
        for (LiftDirection direction : {LiftDirection::analysis, LiftDirection::synthesis}) {
          Samples target = random_samples(random, count, 32767);
          const Samples left = random_samples(random, count, 32767);
          const Samples right = random_samples(random, count, 32767);
          Samples expected(target.size());
          for (std::size_t i = 0; i < target.size(); ++i) {
            expected[i] = mmx_definition(step, path.reversible, target[i], left[i], right[i], direction);
          }
          lift_16bit(step, path.reversible, true, target.data(), left.data(), right.data(), count, direction);
          EXPECT_EQ(target, expected) << "kernel " << path.kernel << " reversible " << path.reversible << " step "
                                      << k << " count " << count;
        }
      }
    }
  }
}

// Samples within ±16000 keep the sum within ±32000 and the result inside int16, so the saturating
// MMX form must equal the plain 16-bit form exactly on all 1001 samples.
TEST(LiftingStepMmxTest, ReversibleMmxEqualsPlainInsideTheSampleRange) {
  const WaveletKernel kernel(WaveletKernel::kernel_5_3, true);
  std::mt19937 random(3);
  for (int k = 0; k < 2; ++k) {
    const LiftingStep step = make_lifting_step(kernel, k);
    Samples mmx = random_samples(random, 1001, 16000);
    const Samples left = random_samples(random, 1001, 16000);
    const Samples right = random_samples(random, 1001, 16000);
    Samples plain = mmx;
    lift_16bit(step, true, true, mmx.data(), left.data(), right.data(), 1001, LiftDirection::analysis);
    lift_16bit(step, true, false, plain.data(), left.data(), right.data(), 1001, LiftDirection::analysis);
    EXPECT_EQ(mmx, plain);
  }
}

// The irreversible 16-bit forms are each held to the exact update within one unit
// (they need not agree with each other).
TEST(LiftingStepMmxTest, IrreversibleFormsStayWithinOneUnitOfTheExactUpdate) {
  // The exact update is before + coefficient * (left + right) in double; inputs within ±4000 keep
  // the sums well inside int16, so only rounding separates each form from it. ASSERT stops at the
  // first sample off by more than one.
  std::mt19937 random(11);
  for (int id : {WaveletKernel::kernel_9_7, WaveletKernel::kernel_5_3}) {
    const WaveletKernel kernel(id, false);
    for (int k = 0; k < kernel.step_count(); ++k) {
      const LiftingStep step = make_lifting_step(kernel, k);
      for (bool use_mmx : {false, true}) {
        Samples target = random_samples(random, 999, 4000);
        const Samples left = random_samples(random, 999, 4000);
        const Samples right = random_samples(random, 999, 4000);
        const Samples before = target;
        lift_16bit(step, false, use_mmx, target.data(), left.data(), right.data(), 999,
                   LiftDirection::analysis);
        for (std::size_t i = 0; i < target.size(); ++i) {
          const double exact = before[i] + static_cast<double>(kernel.coefficient(k)) * (left[i] + right[i]);
          ASSERT_LE(std::fabs(target[i] - exact), 1.0)
              << "kernel " << id << " step " << k << " mmx " << use_mmx << " sample " << i;
        }
      }
    }
  }
}

// For counts 0 to 9 on twelve-element buffers, every element from count onward must keep 1000, so
// a count of 0 writes nothing and a partial last group writes no sample past the count.
TEST(LiftingStepMmxTest, NothingAtOrBeyondTheCountIsWritten) {
  const WaveletKernel kernel(WaveletKernel::kernel_9_7, false);
  const LiftingStep step = make_lifting_step(kernel, 0);
  for (int count = 0; count <= 9; ++count) {
    Samples target(12, 1000), left(12, 50), right(12, 60);
    lift_16bit(step, false, true, target.data(), left.data(), right.data(), count, LiftDirection::analysis);
    for (int i = count; i < 12; ++i) EXPECT_EQ(target[static_cast<std::size_t>(i)], 1000) << count;
  }
}

// Floating-point code run after an MMX pass must see a clean x87 state: long double
// arithmetic uses the x87 registers that MMX shares.
TEST(LiftingStepMmxTest, FloatingPointWorksAfterAnMmxPass) {
  // Step 3 of 9/7 runs four MMX passes, each followed by long double arithmetic on the x87
  // registers.
  const WaveletKernel kernel(WaveletKernel::kernel_9_7, false);
  const LiftingStep step = make_lifting_step(kernel, 3);
  Samples target(64, 7), left(64, 3), right(64, -2);
  volatile long double x = 1.5L;
  for (int round = 0; round < 4; ++round) {
    lift_16bit(step, false, true, target.data(), left.data(), right.data(), 64, LiftDirection::analysis);
    x = x * 2.0L + 0.25L;
    const long double y = std::sqrt(static_cast<long double>(x));
    EXPECT_FALSE(std::isnan(static_cast<double>(y)));
  }
  // Four rounds of x * 2 + 0.25 from 1.5 give 1.5 * 16 + 0.25 * (8 + 4 + 2 + 1) = 27.75, exactly
  // representable, so exact equality is sound.
  EXPECT_EQ(static_cast<double>(x), 1.5 * 16 + 0.25 * 15);
  float f = 0.1f;
  for (int i = 0; i < 10; ++i) f += 0.1f;
  EXPECT_NEAR(f, 1.1f, 1e-6);
}

#endif  // JP2CODEC_HAS_MMX_FORMS

// Step 2 of 9/7, whose integer part is 1, in float: analysis gives 1 + coefficient * 7 for the
// first sample, and synthesis subtracts the same quantity, back to the input within 1e-6.
TEST(LiftingStepTest, FloatFormsAddAndSubtractTheSameQuantity) {
  const WaveletKernel kernel(WaveletKernel::kernel_9_7, false);
  const LiftingStep step = make_lifting_step(kernel, 2);
  std::vector<float> target{1.0f, -2.5f}, left{3.0f, 0.5f}, right{4.0f, 0.25f};
  lift_floats(step, target.data(), left.data(), right.data(), 2, LiftDirection::analysis);
  EXPECT_FLOAT_EQ(target[0], step.coefficient * 7.0f + 1.0f);
  lift_floats(step, target.data(), left.data(), right.data(), 2, LiftDirection::synthesis);
  EXPECT_NEAR(target[0], 1.0f, 1e-6);
  EXPECT_NEAR(target[1], -2.5f, 1e-6);
}

}  // namespace
}  // namespace jp2codec
