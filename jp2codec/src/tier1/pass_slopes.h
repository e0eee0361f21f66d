// Rate-distortion slopes of coding passes: the distortion tables of the block
// encoder, the 16-bit slope scale and the lower-convex-hull slopes of a block.
#ifndef JP2CODEC_TIER1_PASS_SLOPES_H
#define JP2CODEC_TIER1_PASS_SLOPES_H

#include <cstdint>

namespace jp2codec {

// Distortion scale S of the tables, equal to the slope offset O. A 4,096-sample
// block's table sum stays below 2^31.
constexpr double kDistortionScale = 65536.0;
// Slope scale: v = O + k * log2(min(lambda / 2^E, 1)), above U gives 0xFFFF.
constexpr double kSlopeUnitsPerDoubling = 1024.0;
constexpr double kLargestLambdaExponent = 40.0;
constexpr double kSlopeUpperLimit = 65535.0;
// Weight of the band's top bit-plane per msb_weight (c^2) and ratio r of the
// squared-error weights of adjacent bit-planes.
constexpr double kPlaneWeightScale = 1.0;
constexpr double kPlaneWeightRatio = 0.25;

// Tables indexed by the five (significance) or six (refinement) magnitude bits
// below and at the coded bit; [0] lossy, [1] lossless.
extern int32_t significance_distortion[2][32];
extern int32_t refinement_distortion[2][64];
void make_distortion_tables();

// 16-bit slope of a distortion-per-byte value (0 when it is not positive).
uint16_t slope_from_lambda(double lambda);
// Inverse of the slope scale, used for the early stop.
double lambda_from_slope(uint16_t slope);

// Slopes of the lower convex hull ending at each pass; non-zero slopes strictly
// decrease along the passes.
void derive_pass_slopes(const int32_t* lengths, const double* distortions, uint16_t* slopes,
                        int32_t count);

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_PASS_SLOPES_H
