#include "transform/magnitude_bounds.h"

#include <algorithm>

namespace jp2codec {

const MagnitudeBounds::Bounds& MagnitudeBounds::of(WaveletKernel& kernel, int levels) {
  levels = std::clamp(levels, 0, kLevelCounts - 1);
  std::unique_ptr<Bounds>& slot =
      table_[kernel.kernel_id() == WaveletKernel::kernel_5_3 ? 1 : 0][kernel.is_reversible() ? 1 : 0]
            [levels];
  if (slot == nullptr) {
    auto bounds = std::make_unique<Bounds>();
    const float* table = kernel.step_magnitude_bounds(levels, bounds->low, bounds->high);
    if (table != nullptr) bounds->steps.assign(table, table + 2 * kernel.step_count());
    slot = std::move(bounds);
  }
  return *slot;
}

}  // namespace jp2codec
