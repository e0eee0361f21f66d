// What the wavelet stages know about one level of the decomposition: the region of
// the resolution it splits, its kernel, and the numeric path of its lines; and the
// rules both directions share (band regions, child scale factors, headroom shift).
#ifndef JP2CODEC_TRANSFORM_WAVELET_LEVEL_H
#define JP2CODEC_TRANSFORM_WAVELET_LEVEL_H

#include <memory>
#include <vector>

#include "jp2codec/geometry.h"
#include "transform/lifting_step.h"

namespace jp2codec {

class MagnitudeBounds;
class WaveletKernel;

enum BandIndex { kBandLL = 0, kBandHL = 1, kBandLH = 2, kBandHH = 3 };

struct WaveletLevel {
  CodecRect region;     // the resolution's region on its own grid
  int kernel_id = 1;    // WaveletKernel::kernel_9_7 or kernel_5_3
  bool reversible = true;
  int dwt_level = 1;    // decomposition level of its subbands (1 at the top)
  bool needs_roi_mask = false;  // a region-of-interest mask passes through it
  // The rows are the canvas's columns (a transposed codestream): the directions are
  // lifted in the other order, so that the reversible path keeps the standard's
  // order (analysis vertical then horizontal, synthesis horizontal then vertical,
  // on the canvas) and stays exact.
  bool transposed = false;
  // True while the tile's opening lasts (none: a level outside any codestream tile).
  std::shared_ptr<const bool> tile_opening;
  // Synthesis: the regions of its LL input (the next lower resolution) and of its
  // HH band, which span the rows and columns it works on. The halves of `region`
  // (band_region) for a whole resolution; a region read widens the lower levels by
  // the filters' reach.
  CodecRect low_band;
  CodecRect high_band;
};

// Floor and ceiling of value / 2 for any sign.
inline int floor_half(int value) { return value >> 1; }
inline int ceil_half(int value) { return -((-value) >> 1); }

// The region of band b (LL, HL, LH or HH) of a resolution region: low-pass
// directions take the even coordinates, high-pass ones the odd coordinates.
CodecRect band_region(const CodecRect& resolution, int band);

// Scale factors of the four children and the headroom shift of one level.
struct LevelScaling {
  float child_scale[4] = {1, 1, 1, 1};
  int shift = 0;
};

// Both directions use the same rule: reversible levels pass the normalisation on
// unchanged; irreversible ones divide it by the kernel's gain of every direction
// the level actually splits (a single row or column skips that direction), and
// halve everything while the magnitude bound exceeds bound_limit. The kernel's bounds
// come from the tree's table.
LevelScaling level_scaling(WaveletKernel& kernel, MagnitudeBounds& bounds, const WaveletLevel& level,
                           const std::vector<LiftingStep>& steps, float normalisation,
                           float bound_limit);

// The lifting step records of a kernel, in analysis order.
std::vector<LiftingStep> lifting_steps_of(const WaveletKernel& kernel);

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_WAVELET_LEVEL_H
