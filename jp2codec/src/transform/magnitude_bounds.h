// The kernels' worst-case magnitude bounds (WaveletKernel::step_magnitude_bounds) per
// level count: every level of a tree of stages asks for two level counts, and the
// simulation behind a bound costs more than the rest of a level's set-up, so the
// bounds of the standard kernels are worked out once for the process, on first use
// (a thread-safe static), and never change after.
#ifndef JP2CODEC_TRANSFORM_MAGNITUDE_BOUNDS_H
#define JP2CODEC_TRANSFORM_MAGNITUDE_BOUNDS_H

#include <vector>

#include "transform/wavelet_kernel.h"

namespace jp2codec {

class MagnitudeBounds {
 public:
  struct Bounds {
    float low = 1.0f;
    float high = 0.0f;
    std::vector<float> steps;  // two per lifting step; empty for 0 levels
    const float* table() const { return steps.empty() ? nullptr : steps.data(); }
  };

  // The bounds of the kernel after the given levels (any count; beyond the simulated
  // ones they no longer change).
  const Bounds& of(const WaveletKernel& kernel, int levels) const;

  static constexpr int kLevelCounts = WaveletKernel::max_energy_levels + 1;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_MAGNITUDE_BOUNDS_H
