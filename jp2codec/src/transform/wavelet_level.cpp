#include "transform/wavelet_level.h"

#include <algorithm>

#include "transform/magnitude_bounds.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {

namespace {

// One direction's range [first, first + count) split into its low (even) or high
// (odd) coordinates on the next grid.
void split_range(int first, int count, bool high, int& band_first, int& band_count) {
  const int end = first + count;
  if (high) {
    band_first = floor_half(first);
    band_count = floor_half(end) - band_first;
  } else {
    band_first = ceil_half(first);
    band_count = ceil_half(end) - band_first;
  }
  if (band_count < 0) band_count = 0;
}

// The largest magnitude one direction's lifting can reach for inputs bounded by
// input_bound: every step's updated half, and the sum of two neighbours for steps
// that add them before multiplying.
float direction_bound(const std::vector<LiftingStep>& steps, const float* table,
                      float input_bound) {
  float bound = input_bound;
  float previous = input_bound;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const float updated = input_bound * table[2 * k + (steps[k].parity == 1 ? 1 : 0)];
    bound = std::max(bound, updated);
    if (!steps[k].split) bound = std::max(bound, 2 * previous);
    previous = updated;
  }
  return bound;
}

}  // namespace

CodecRect band_region(const CodecRect& resolution, int band) {
  CodecRect result;
  split_range(resolution.origin.y, resolution.size.y, band == kBandLH || band == kBandHH,
              result.origin.y, result.size.y);
  split_range(resolution.origin.x, resolution.size.x, band == kBandHL || band == kBandHH,
              result.origin.x, result.size.x);
  return result;
}

std::vector<LiftingStep> lifting_steps_of(const WaveletKernel& kernel) {
  std::vector<LiftingStep> steps;
  for (int k = 0; k < kernel.step_count(); ++k) steps.push_back(make_lifting_step(kernel, k));
  return steps;
}

LevelScaling level_scaling(WaveletKernel& kernel, MagnitudeBounds& bounds, const WaveletLevel& level,
                           const std::vector<LiftingStep>& steps, float normalisation,
                           float bound_limit) {
  LevelScaling scaling;
  std::fill(scaling.child_scale, scaling.child_scale + 4, normalisation);
  if (level.reversible) return scaling;

  const bool rows_split = level.region.size.y > 1;
  const bool columns_split = level.region.size.x > 1;
  const float low_gain = kernel.low_gain();
  const float high_gain = kernel.high_gain();
  if (rows_split) {
    scaling.child_scale[kBandLL] /= low_gain;
    scaling.child_scale[kBandHL] /= low_gain;
    scaling.child_scale[kBandLH] /= high_gain;
    scaling.child_scale[kBandHH] /= high_gain;
  }
  if (columns_split) {
    scaling.child_scale[kBandLL] /= low_gain;
    scaling.child_scale[kBandLH] /= low_gain;
    scaling.child_scale[kBandHL] /= high_gain;
    scaling.child_scale[kBandHH] /= high_gain;
  }

  const float input_bound = normalisation * bounds.of(kernel, level.dwt_level - 1).low;
  const MagnitudeBounds::Bounds& after = bounds.of(kernel, level.dwt_level);
  const float low_after = after.low;
  const float high_after = after.high;
  const float* table = after.table();
  float bound = normalisation;
  if (table != nullptr) {
    if (rows_split) bound = std::max(bound, direction_bound(steps, table, input_bound));
    if (columns_split) {
      const float horizontal_input =
          normalisation * std::max(high_after / high_gain, low_after / low_gain);
      bound = std::max(bound, direction_bound(steps, table, horizontal_input));
    }
  }
  while (bound > bound_limit) {
    ++scaling.shift;
    bound /= 2;
    for (float& scale : scaling.child_scale) scale /= 2;
  }
  return scaling;
}

}  // namespace jp2codec
