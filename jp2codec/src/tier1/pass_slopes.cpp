/*
 * Builds the distortion tables the pass encoders index, once at load through a static object, and
 * converts between distortion per byte and the 16-bit slope scale. derive_pass_slopes takes, for
 * each pass, the smallest distortion per byte over the runs of passes ending there, then zeroes
 * slopes that some later slope matches or exceeds.
 */
#include "tier1/pass_slopes.h"

#include <algorithm>
#include <cmath>

namespace jp2codec {

int32_t significance_distortion[2][32];
int32_t refinement_distortion[2][64];

namespace {

// Rounds half up in units of kDistortionScale, e.g. 0.75 gives 49152.
int32_t scaled(double value) {
  return static_cast<int32_t>(std::floor(kDistortionScale * value + 0.5));
}

struct TablesAtLoad {
  TablesAtLoad() { make_distortion_tables(); }
} tables_at_load;

}  // namespace

void make_distortion_tables() {
  for (int i = 0; i < 32; ++i) {
    const double nu = 1.0 + i / 32.0;
    // Row 0 lossy: nu = 1, 1 - 0.25 = 0.75, so 49152.
    significance_distortion[0][i] = scaled(nu * nu - (nu - 1.5) * (nu - 1.5));
    significance_distortion[1][i] = scaled(nu * nu);
  }
  for (int i = 0; i < 64; ++i) {
    const double nu = i / 32.0;
    const double after = nu - std::floor(nu) - 0.5;
    // Row 32: nu = 1, after = -0.5, giving -0.25, so -16384.
    refinement_distortion[0][i] = scaled((nu - 1.0) * (nu - 1.0) - after * after);
    refinement_distortion[1][i] = scaled((nu - 1.0) * (nu - 1.0));
  }
}

uint16_t slope_from_lambda(double lambda) {
  if (!(lambda > 0.0)) return 0;
  // Example: lambda = 2^30 gives v = 65536 - 10 * 1024 = 55296.
  const double ratio = std::min(lambda / std::exp2(kLargestLambdaExponent), 1.0);
  const double v = kDistortionScale + kSlopeUnitsPerDoubling * std::log2(ratio);
  if (v > kSlopeUpperLimit) return 0xFFFF;
  // A positive lambda never maps to 0, which marks a pass with no slope.
  if (v < 2.0) return 2;
  return static_cast<uint16_t>(v);
}

double lambda_from_slope(uint16_t slope) {
  return std::exp2(kLargestLambdaExponent) *
         std::exp2((static_cast<double>(slope) - kDistortionScale) / kSlopeUnitsPerDoubling);
}

void derive_pass_slopes(const int32_t* lengths, const double* distortions, uint16_t* slopes,
                        int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    double distortion = 0.0;
    int64_t length = 0;
    double best = 0.0;
    bool found = false;
    // A run of passes stops growing once its summed distortion is not positive.
    for (int32_t m = i; m >= 0; --m) {
      distortion += distortions[m];
      length += lengths[m];
      if (distortion <= 0.0) break;
      if (length > 0) {
        const double lambda = distortion / static_cast<double>(length);
        if (!found || lambda < best) best = lambda;
        found = true;
      }
    }
    slopes[i] = found ? slope_from_lambda(best) : 0;
  }
  uint16_t largest_later = 0;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (slopes[i] <= largest_later) {
      slopes[i] = 0;
    } else {
      largest_later = slopes[i];
    }
  }
}

}  // namespace jp2codec
