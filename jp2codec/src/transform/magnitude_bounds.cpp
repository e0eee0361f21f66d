#include "transform/magnitude_bounds.h"

#include <algorithm>

namespace jp2codec {

namespace {

// The bounds of the three kernels the codec has (9/7 irreversible, 5/3 irreversible and
// reversible) for every level count.
class StandardBounds {
 public:
  StandardBounds() {
    add(WaveletKernel(WaveletKernel::kernel_9_7, false));
    add(WaveletKernel(WaveletKernel::kernel_5_3, false));
    add(WaveletKernel(WaveletKernel::kernel_5_3, true));
  }
  const MagnitudeBounds::Bounds& of(const WaveletKernel& kernel, int levels) const {
    return table_[index(kernel.kernel_id())][kernel.is_reversible() ? 1 : 0][levels];
  }

 private:
  static int index(int kernel_id) { return kernel_id == WaveletKernel::kernel_5_3 ? 1 : 0; }
  void add(WaveletKernel kernel) {
    for (int levels = 0; levels < MagnitudeBounds::kLevelCounts; ++levels) {
      MagnitudeBounds::Bounds& bounds = table_[index(kernel.kernel_id())][kernel.is_reversible() ? 1 : 0][levels];
      const float* table = kernel.step_magnitude_bounds(levels, bounds.low, bounds.high);
      if (table != nullptr) bounds.steps.assign(table, table + 2 * kernel.step_count());
    }
  }

  MagnitudeBounds::Bounds table_[2][2][MagnitudeBounds::kLevelCounts];
};

}  // namespace

const MagnitudeBounds::Bounds& MagnitudeBounds::of(const WaveletKernel& kernel, int levels) const {
  static const StandardBounds standard;
  return standard.of(kernel, std::clamp(levels, 0, kLevelCounts - 1));
}

}  // namespace jp2codec
