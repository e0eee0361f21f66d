// One lifting step of a wavelet stage and its numeric forms. A step updates every
// target sample by lambda times the sum of its two neighbours in the other half:
// analysis adds the quantity, synthesis subtracts the same quantity. The neighbours
// are given as two arrays, so one call serves the vertical direction (the rows
// above and below) and the horizontal one (source + i and source + i + 1).
#ifndef JP2CODEC_TRANSFORM_LIFTING_STEP_H
#define JP2CODEC_TRANSFORM_LIFTING_STEP_H

#include <cstdint>

namespace jp2codec {

class WaveletKernel;

enum class LiftDirection { analysis, synthesis };

struct LiftingStep {
  int parity = 0;             // 1: updates high-pass samples from low-pass ones
  float coefficient = 0;      // lambda
  int integer_coefficient = 0;  // reversible: floor(lambda * 2^shift + 0.5)
  int shift = 0;
  std::int32_t fixed_coefficient = 0;  // plain 16-bit: floor(lambda * 65536 + 0.5)
  // MMX 16-bit form: lambda = integer_part + h, -0.5 <= h < 0.5; h * 2^pre_scale
  // becomes the multiplier fraction = floor(h * 2^pre_scale * 65536 + 0.5) and the
  // rounding offset = floor(0.5 / (h * 2^pre_scale) + 0.5).
  int integer_part = 0;
  std::int16_t fraction = 0;
  std::int16_t offset = 0;
  int pre_scale = 0;
  bool split = false;  // left and right are multiplied apart (small h, pre-scaled)
};

// The record of step `step` of the kernel (its reversible flag picks the path).
LiftingStep make_lifting_step(const WaveletKernel& kernel, int step);

// 32-bit floats: target = lambda * (left + right) + target in single precision.
void lift_floats(const LiftingStep& step, float* target, const float* left, const float* right,
                 int count, LiftDirection direction);
// Reversible integers: target += (a * (left + right) + 2^(shift - 1)) >> shift.
void lift_reversible(const LiftingStep& step, std::int32_t* target, const std::int32_t* left,
                     const std::int32_t* right, int count, LiftDirection direction);
void lift_reversible(const LiftingStep& step, std::int16_t* target, const std::int16_t* left,
                     const std::int16_t* right, int count, LiftDirection direction);
// Plain 16-bit fixed point: target += (q * (left + right) + 32768) >> 16, computed
// wide enough that the product cannot overflow, stored in 16 bits.
void lift_fixed(const LiftingStep& step, std::int16_t* target, const std::int16_t* left,
                const std::int16_t* right, int count, LiftDirection direction);

// MMX forms, four samples at a time with saturating additions. Only samples below
// count are written. Available when JP2CODEC_HAS_MMX_FORMS is set.
void lift_reversible_mmx(const LiftingStep& step, std::int16_t* target, const std::int16_t* left,
                         const std::int16_t* right, int count, LiftDirection direction);
void lift_fixed_mmx(const LiftingStep& step, std::int16_t* target, const std::int16_t* left,
                    const std::int16_t* right, int count, LiftDirection direction);

// A 16-bit step in the form the step's path and the MMX choice select.
void lift_16bit(const LiftingStep& step, bool reversible, bool use_mmx, std::int16_t* target,
                const std::int16_t* left, const std::int16_t* right, int count,
                LiftDirection direction);

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_LIFTING_STEP_H
