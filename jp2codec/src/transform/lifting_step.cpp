#include "transform/lifting_step.h"

#include <cmath>
#include <cstdint>

#include "transform/processor_features.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {

namespace {

// Below this |h| the MMX form pre-scales h and multiplies the neighbours apart.
constexpr double kSplitBelow = 0.25;

int floor_to_int(double value) { return static_cast<int>(std::floor(value)); }

void fill_mmx_form(LiftingStep& step) {
  const double lambda = step.coefficient;
  step.integer_part = floor_to_int(lambda + 0.5);
  const double h = lambda - step.integer_part;
  if (step.integer_part == 0 && h != 0 && std::fabs(h) < kSplitBelow) {
    step.split = true;
    while (std::fabs(h) * (1 << (step.pre_scale + 1)) < 0.5) ++step.pre_scale;
  }
  const double scaled = h * (1 << step.pre_scale);
  step.fraction = static_cast<std::int16_t>(floor_to_int(scaled * 65536 + 0.5));
  step.offset = scaled == 0 ? 0 : static_cast<std::int16_t>(floor_to_int(0.5 / scaled + 0.5));
}

std::int16_t wrap16(std::int64_t value) { return static_cast<std::int16_t>(value); }
std::int32_t wrap32(std::int64_t value) { return static_cast<std::int32_t>(value); }

template <typename Sample>
void lift_reversible_plain(const LiftingStep& step, Sample* target, const Sample* left,
                           const Sample* right, int count, LiftDirection direction) {
  const std::int64_t rounding = step.shift > 0 ? std::int64_t{1} << (step.shift - 1) : 0;
  for (int i = 0; i < count; ++i) {
    const std::int64_t sum = std::int64_t{left[i]} + right[i];
    std::int64_t weighted;
    if (step.integer_coefficient == 1) {
      weighted = sum;
    } else if (step.integer_coefficient == -1) {
      weighted = -sum;
    } else {
      weighted = step.integer_coefficient * sum;
    }
    const std::int64_t quantity = (weighted + rounding) >> step.shift;
    const std::int64_t result =
        direction == LiftDirection::analysis ? target[i] + quantity : target[i] - quantity;
    target[i] = static_cast<Sample>(sizeof(Sample) == 2 ? wrap16(result) : wrap32(result));
  }
}

}  // namespace

LiftingStep make_lifting_step(const WaveletKernel& kernel, int step_index) {
  LiftingStep step;
  step.parity = step_index % 2 == 0 ? 1 : 0;
  step.coefficient = kernel.coefficient(step_index);
  if (kernel.is_reversible()) {
    step.shift = kernel.step_shift(step_index);
    step.integer_coefficient =
        floor_to_int(static_cast<double>(step.coefficient) * (1 << step.shift) + 0.5);
  }
  step.fixed_coefficient = floor_to_int(static_cast<double>(step.coefficient) * 65536 + 0.5);
  fill_mmx_form(step);
  return step;
}

void lift_floats(const LiftingStep& step, float* target, const float* left, const float* right,
                 int count, LiftDirection direction) {
  const float lambda = step.coefficient;
  if (direction == LiftDirection::analysis) {
    for (int i = 0; i < count; ++i) target[i] = lambda * (left[i] + right[i]) + target[i];
  } else {
    for (int i = 0; i < count; ++i) target[i] = target[i] - lambda * (left[i] + right[i]);
  }
}

void lift_reversible(const LiftingStep& step, std::int32_t* target, const std::int32_t* left,
                     const std::int32_t* right, int count, LiftDirection direction) {
  lift_reversible_plain(step, target, left, right, count, direction);
}

void lift_reversible(const LiftingStep& step, std::int16_t* target, const std::int16_t* left,
                     const std::int16_t* right, int count, LiftDirection direction) {
  lift_reversible_plain(step, target, left, right, count, direction);
}

void lift_fixed(const LiftingStep& step, std::int16_t* target, const std::int16_t* left,
                const std::int16_t* right, int count, LiftDirection direction) {
  const std::int64_t q = step.fixed_coefficient;
  for (int i = 0; i < count; ++i) {
    const std::int64_t quantity = (q * (std::int64_t{left[i]} + right[i]) + 32768) >> 16;
    target[i] = wrap16(direction == LiftDirection::analysis ? target[i] + quantity
                                                            : target[i] - quantity);
  }
}

void lift_16bit(const LiftingStep& step, bool reversible, bool use_mmx, std::int16_t* target,
                const std::int16_t* left, const std::int16_t* right, int count,
                LiftDirection direction) {
#if JP2CODEC_HAS_MMX_FORMS
  if (use_mmx) {
    if (reversible) {
      lift_reversible_mmx(step, target, left, right, count, direction);
    } else {
      lift_fixed_mmx(step, target, left, right, count, direction);
    }
    return;
  }
#else
  (void)use_mmx;
#endif
  if (reversible) {
    lift_reversible(step, target, left, right, count, direction);
  } else {
    lift_fixed(step, target, left, right, count, direction);
  }
}

}  // namespace jp2codec
