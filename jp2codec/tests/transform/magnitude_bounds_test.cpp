// The tree's table of magnitude bounds: whatever order kernels and level counts are
// asked for in, each answer is the kernel's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transform/magnitude_bounds.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {
namespace {

TEST(MagnitudeBoundsTest, EveryKernelAndLevelCountGetsItsOwnBounds) {
  struct Kind {
    int kernel_id;
    bool reversible;
  };
  const Kind kinds[] = {{WaveletKernel::kernel_9_7, false},
                        {WaveletKernel::kernel_5_3, false},
                        {WaveletKernel::kernel_5_3, true}};
  MagnitudeBounds table;
  // Level counts out of order, repeated, negative and beyond the simulated ones.
  const int counts[] = {3, 1, 0, 7, -2, 4, 1, 2, 5};
  for (int levels : counts) {
    for (const Kind& kind : kinds) {
      WaveletKernel kernel(kind.kernel_id, kind.reversible);
      WaveletKernel fresh(kind.kernel_id, kind.reversible);
      float low = 0, high = 0;
      const float* steps = fresh.step_magnitude_bounds(levels, low, high);
      const MagnitudeBounds::Bounds& got = table.of(kernel, levels);
      const std::string label = "kernel " + std::to_string(kind.kernel_id) +
                                (kind.reversible ? " reversible" : "") + ", levels " +
                                std::to_string(levels);
      EXPECT_EQ(got.low, low) << label;
      EXPECT_EQ(got.high, high) << label;
      if (steps == nullptr) {
        EXPECT_EQ(got.table(), nullptr) << label;
        continue;
      }
      ASSERT_NE(got.table(), nullptr) << label;
      EXPECT_EQ(got.steps, std::vector<float>(steps, steps + 2 * fresh.step_count())) << label;
    }
  }
}

}  // namespace
}  // namespace jp2codec
