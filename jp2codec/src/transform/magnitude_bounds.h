// The kernels' worst-case magnitude bounds (WaveletKernel::step_magnitude_bounds) per
// level count, worked out on first use and kept while one tile-component's tree of
// stages is built: every level asks for two level counts, and the simulation behind a
// bound costs more than the rest of a level's set-up. Each builder owns its own, on
// its own thread; it is never shared between codestreams.
#ifndef JP2CODEC_TRANSFORM_MAGNITUDE_BOUNDS_H
#define JP2CODEC_TRANSFORM_MAGNITUDE_BOUNDS_H

#include <memory>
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
  const Bounds& of(WaveletKernel& kernel, int levels);

 private:
  static constexpr int kLevelCounts = WaveletKernel::max_energy_levels + 1;
  // Per kernel id, reversibility and level count.
  std::unique_ptr<Bounds> table_[2][2][kLevelCounts];
};

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_MAGNITUDE_BOUNDS_H
