// WaveletKernel: the lifting description of the 9/7 and 5/3 kernels and what is
// derived from it. Expected values are those of ISO/IEC 15444-1 Annex F and of the
// normalised filters' energy gains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {
namespace {

using testing::ScopedTestSinks;
using testing::SinkError;

double tap_sum(const WaveletKernel& kernel, int type, bool alternate) {
  int half = 0;
  const float* taps = kernel.filter_taps(type, half);
  double sum = 0;
  for (int n = -half; n <= half; ++n) sum += (alternate && (n & 1) ? -1.0 : 1.0) * taps[n];
  return sum;
}

TEST(WaveletKernelTest, NineSevenGainsAndLiftingSteps) {
  const WaveletKernel kernel(WaveletKernel::kernel_9_7, false);
  float coefficients[WaveletKernel::max_steps];
  float low_gain = 0, high_gain = 0;
  ASSERT_EQ(kernel.lifting_steps(coefficients, low_gain, high_gain), 4);
  EXPECT_NEAR(coefficients[0], -1.586134, 1e-6);
  EXPECT_NEAR(coefficients[1], -0.052980, 1e-6);
  EXPECT_NEAR(coefficients[2], 0.882911, 1e-6);
  EXPECT_NEAR(coefficients[3], 0.443507, 1e-6);
  EXPECT_NEAR(low_gain, 0.812893, 1e-6);
  EXPECT_NEAR(high_gain, 0.615087, 1e-6);
}

TEST(WaveletKernelTest, FilterTapsHaveTheStandardLengthsAndUnitGains) {
  const WaveletKernel nine_seven(WaveletKernel::kernel_9_7, false);
  int half = 0;
  nine_seven.filter_taps(WaveletKernel::low_analysis, half);
  EXPECT_EQ(half, 4);
  nine_seven.filter_taps(WaveletKernel::high_analysis, half);
  EXPECT_EQ(half, 3);
  nine_seven.filter_taps(WaveletKernel::low_synthesis, half);
  EXPECT_EQ(half, 3);
  nine_seven.filter_taps(WaveletKernel::high_synthesis, half);
  EXPECT_EQ(half, 4);
  // Normalised: unit DC gain of the low-pass and unit Nyquist gain of the high-pass
  // analysis filter; the synthesis low-pass then passes DC with gain 2.
  EXPECT_NEAR(tap_sum(nine_seven, WaveletKernel::low_analysis, false), 1.0, 1e-6);
  EXPECT_NEAR(tap_sum(nine_seven, WaveletKernel::high_analysis, true), 1.0, 1e-6);
  EXPECT_NEAR(tap_sum(nine_seven, WaveletKernel::low_synthesis, false), 2.0, 1e-5);
  const float* synthesis = nine_seven.filter_taps(WaveletKernel::low_synthesis, half);
  EXPECT_NEAR(synthesis[0], 1.115087, 1e-5);
  EXPECT_NEAR(synthesis[1], 0.591272, 1e-5);
}

TEST(WaveletKernelTest, ReversibleFiveThreeKeepsUnitGainsAndIntegerShifts) {
  const WaveletKernel kernel(WaveletKernel::kernel_5_3, true);
  EXPECT_EQ(kernel.low_gain(), 1.0f);
  EXPECT_EQ(kernel.high_gain(), 1.0f);
  EXPECT_EQ(kernel.step_shift(0), 1);
  EXPECT_EQ(kernel.step_shift(1), 2);
  int half = 0;
  const float* low = kernel.filter_taps(WaveletKernel::low_analysis, half);
  ASSERT_EQ(half, 2);
  EXPECT_FLOAT_EQ(low[0], 0.75f);
  EXPECT_FLOAT_EQ(low[1], 0.25f);
  EXPECT_FLOAT_EQ(low[2], -0.125f);
}

struct EnergyCase {
  int kernel;
  int type;
  int levels;
  double energy;
};

TEST(WaveletKernelTest, SynthesisEnergies) {
  const EnergyCase cases[] = {
      {WaveletKernel::kernel_9_7, WaveletKernel::low_synthesis, 1, 1.96591},
      {WaveletKernel::kernel_9_7, WaveletKernel::high_synthesis, 1, 2.08087},
      {WaveletKernel::kernel_5_3, WaveletKernel::low_synthesis, 1, 1.5},
      {WaveletKernel::kernel_5_3, WaveletKernel::high_synthesis, 1, 2.875},
      {WaveletKernel::kernel_9_7, WaveletKernel::low_synthesis, 0, 1.0},
      {WaveletKernel::kernel_9_7, WaveletKernel::high_synthesis, 0, 0.0},
      // Two levels of 5/3 low-pass synthesis: the triangle (1 2 3 4 3 2 1) / 4.
      {WaveletKernel::kernel_5_3, WaveletKernel::low_synthesis, 2, 2.75},
  };
  for (const EnergyCase& c : cases) {
    const WaveletKernel kernel(c.kernel, false);
    EXPECT_NEAR(kernel.synthesis_energy(c.type, c.levels), c.energy, 1e-5)
        << "kernel " << c.kernel << ", type " << c.type << ", levels " << c.levels;
  }
}

TEST(WaveletKernelTest, EnergiesBeyondFourLevelsDoublePerLevel) {
  for (int id : {WaveletKernel::kernel_9_7, WaveletKernel::kernel_5_3}) {
    const WaveletKernel kernel(id, false);
    for (int type : {WaveletKernel::low_synthesis, WaveletKernel::high_synthesis}) {
      EXPECT_DOUBLE_EQ(kernel.synthesis_energy(type, 6), 4 * kernel.synthesis_energy(type, 4));
      EXPECT_GT(kernel.synthesis_energy(type, 4), kernel.synthesis_energy(type, 3));
    }
  }
}

TEST(WaveletKernelTest, StepBoundsForNoLevels) {
  WaveletKernel kernel(WaveletKernel::kernel_9_7, false);
  float low = 0, high = 7;
  EXPECT_EQ(kernel.step_magnitude_bounds(0, low, high), nullptr);
  EXPECT_EQ(low, 1.0f);
  EXPECT_EQ(high, 0.0f);
}

TEST(WaveletKernelTest, OneLevelBoundsAreTheAbsoluteTapSums) {
  for (int id : {WaveletKernel::kernel_9_7, WaveletKernel::kernel_5_3}) {
    WaveletKernel kernel(id, false);
    float low = 0, high = 0;
    const float* table = kernel.step_magnitude_bounds(1, low, high);
    ASSERT_NE(table, nullptr);
    double low_taps = 0, high_taps = 0;
    int half = 0;
    const float* taps = kernel.filter_taps(WaveletKernel::low_analysis, half);
    for (int n = -half; n <= half; ++n) low_taps += std::fabs(taps[n]);
    taps = kernel.filter_taps(WaveletKernel::high_analysis, half);
    for (int n = -half; n <= half; ++n) high_taps += std::fabs(taps[n]);
    EXPECT_NEAR(low, low_taps, 1e-5) << "kernel " << id;
    EXPECT_NEAR(high, high_taps, 1e-5) << "kernel " << id;
    // The last step's low-half entry is the low bound before normalisation.
    EXPECT_NEAR(table[2 * (kernel.step_count() - 1)] * kernel.low_gain(), low, 1e-5);
  }
}

// One level of an independent lifting analysis with zero extension: band is split
// into its even (low) and odd (high) samples, lifted by the kernel's steps.
void analyse_with_zero_extension(const WaveletKernel& kernel, const std::vector<double>& band,
                                 std::vector<double>& low, std::vector<double>& high) {
  const std::size_t half = band.size() / 2;
  low.assign(half, 0.0);
  high.assign(half, 0.0);
  for (std::size_t i = 0; i < half; ++i) {
    low[i] = band[2 * i];
    high[i] = band[2 * i + 1];
  }
  for (int step = 0; step < kernel.step_count(); ++step) {
    const double lambda = kernel.coefficient(step);
    if (step % 2 == 0) {
      for (std::size_t i = 0; i + 1 < half; ++i) high[i] += lambda * (low[i] + low[i + 1]);
    } else {
      for (std::size_t i = 1; i < half; ++i) low[i] += lambda * (high[i - 1] + high[i]);
    }
  }
}

// The bounds against the same worst case worked out independently on a long signal
// (4096 samples, zero-extended): the kernel's shorter simulation must lose none of
// the impulse responses' support.
TEST(WaveletKernelTest, BoundsMatchAnImpulseSimulationOnALongSignal) {
  for (int id : {WaveletKernel::kernel_9_7, WaveletKernel::kernel_5_3}) {
    WaveletKernel kernel(id, false);
    for (int levels = 1; levels <= 5; ++levels) {
      const int simulated = std::min(levels, WaveletKernel::max_energy_levels);
      double low_sum = 0, high_sum = 0;
      for (int phase = 0; phase < (1 << simulated); ++phase) {
        std::vector<double> band(4096, 0.0), low, high;
        band[2048 + phase] = 1.0;
        for (int level = 0; level < simulated; ++level) {
          analyse_with_zero_extension(kernel, band, low, high);
          band = low;
        }
        for (double v : low) low_sum += std::fabs(v) * kernel.low_gain();
        for (double v : high) high_sum += std::fabs(v) * kernel.high_gain();
      }
      float low_bound = 0, high_bound = 0;
      kernel.step_magnitude_bounds(levels, low_bound, high_bound);
      EXPECT_NEAR(low_bound, low_sum, 1e-6 * low_sum) << "kernel " << id << ", levels " << levels;
      EXPECT_NEAR(high_bound, high_sum, 1e-6 * high_sum) << "kernel " << id << ", levels " << levels;
    }
  }
}

// An independent multi-level 1-D analysis (lifting with zero extension, outputs
// taken far from the edges) over random inputs of magnitude 1: no low-pass output
// may exceed the bound.
TEST(WaveletKernelTest, BoundsHoldForWorstCaseInputsOverSeveralLevels) {
  for (int id : {WaveletKernel::kernel_9_7, WaveletKernel::kernel_5_3}) {
    WaveletKernel kernel(id, false);
    for (int levels = 1; levels <= 4; ++levels) {
      float low_bound = 0, high_bound = 0;
      kernel.step_magnitude_bounds(levels, low_bound, high_bound);
      std::mt19937 random(levels);
      std::vector<double> signal(1024);
      double largest_low = 0;
      for (int trial = 0; trial < 50; ++trial) {
        for (double& s : signal) s = (random() & 1) ? 1.0 : -1.0;
        std::vector<double> band = signal;
        for (int level = 0; level < levels; ++level) {
          std::vector<double> low, high;
          analyse_with_zero_extension(kernel, band, low, high);
          band = low;
        }
        for (std::size_t i = 64 / (1 << levels) + 8; i + 16 < band.size(); ++i) {
          largest_low = std::max(largest_low, std::fabs(band[i]) * kernel.low_gain());
        }
      }
      EXPECT_LE(largest_low, low_bound * 1.0001) << "kernel " << id << ", levels " << levels;
    }
  }
}

TEST(WaveletKernelTest, ReversibleNineSevenAndUnknownKernelsAreErrors) {
  ScopedTestSinks sinks;
  EXPECT_THROW(WaveletKernel(WaveletKernel::kernel_9_7, true), SinkError);
  try {
    WaveletKernel kernel(7, false);
    FAIL() << "no error";
  } catch (const SinkError& error) {
    EXPECT_NE(std::string(error.what()).find("7"), std::string::npos);
  }
}

}  // namespace
}  // namespace jp2codec
