// MMX forms of the 16-bit lifting steps: four samples at a time, every addition and
// subtraction saturating to -32768 .. 32767.
#include "transform/lifting_step.h"
#include "transform/mmx_support.h"

#if JP2CODEC_HAS_MMX_FORMS

namespace jp2codec {

namespace {

using mmx::hi;
using mmx::splat;

// The lifting step as a three-line form: line 0 the target, lines 1 and 2 the
// neighbours (left untouched).
struct ReversibleForm {
  const LiftingStep& step;
  bool analysis;

  JP2CODEC_MMX_TARGET void apply(__m64& target, __m64& left, __m64& right) const {
    const __m64 sum = _mm_adds_pi16(left, right);
    const __m64 rounding = splat(step.shift > 0 ? 1 << (step.shift - 1) : 0);
    const __m64 weighted = step.integer_coefficient == 1 ? _mm_adds_pi16(sum, rounding)
                                                         : _mm_subs_pi16(rounding, sum);
    const __m64 quantity = _mm_srai_pi16(weighted, step.shift);
    target = analysis ? _mm_adds_pi16(target, quantity) : _mm_subs_pi16(target, quantity);
  }
};

struct FixedForm {
  const LiftingStep& step;
  bool analysis;

  // The split form multiplies the neighbours apart, so that their sum never has to
  // fit in 16 bits, and undoes the pre-scale with rounding.
  JP2CODEC_MMX_TARGET __m64 fraction_part(__m64 left, __m64 right) const {
    const __m64 b = splat(step.fraction);
    const __m64 c = splat(step.offset);
    if (!step.split) return hi(_mm_adds_pi16(_mm_adds_pi16(left, right), c), b);
    const __m64 difference =
        _mm_subs_pi16(hi(_mm_adds_pi16(left, c), b), hi(_mm_subs_pi16(c, right), b));
    const __m64 rounding = splat(step.pre_scale > 0 ? 1 << (step.pre_scale - 1) : 0);
    return _mm_srai_pi16(_mm_adds_pi16(difference, rounding), step.pre_scale);
  }

  JP2CODEC_MMX_TARGET void apply(__m64& target, __m64& left, __m64& right) const {
    if (step.integer_part == 0) {
      const __m64 quantity = fraction_part(left, right);
      target = analysis ? _mm_adds_pi16(target, quantity) : _mm_subs_pi16(target, quantity);
      return;
    }
    const __m64 sum = _mm_adds_pi16(left, right);
    const __m64 fraction = hi(_mm_adds_pi16(sum, splat(step.offset)), splat(step.fraction));
    if (step.integer_part == -2) {  // lambda = -2 + h
      target = analysis
          ? _mm_adds_pi16(_mm_subs_pi16(_mm_subs_pi16(target, sum), sum), fraction)
          : _mm_subs_pi16(_mm_adds_pi16(_mm_adds_pi16(target, sum), sum), fraction);
    } else {  // lambda = 1 + h
      target = analysis ? _mm_adds_pi16(_mm_adds_pi16(target, sum), fraction)
                        : _mm_subs_pi16(_mm_subs_pi16(target, sum), fraction);
    }
  }
};

bool has_mmx_fixed_form(const LiftingStep& step) {
  return step.integer_part == -2 || step.integer_part == 0 || step.integer_part == 1;
}

}  // namespace

void lift_reversible_mmx(const LiftingStep& step, std::int16_t* target, const std::int16_t* left,
                         const std::int16_t* right, int count, LiftDirection direction) {
  if (step.integer_coefficient != 1 && step.integer_coefficient != -1) {
    lift_reversible(step, target, left, right, count, direction);
    return;
  }
  mmx::run_on_target(ReversibleForm{step, direction == LiftDirection::analysis}, target, left,
                     right, count);
}

void lift_fixed_mmx(const LiftingStep& step, std::int16_t* target, const std::int16_t* left,
                    const std::int16_t* right, int count, LiftDirection direction) {
  if (!has_mmx_fixed_form(step)) {
    lift_fixed(step, target, left, right, count, direction);
    return;
  }
  mmx::run_on_target(FixedForm{step, direction == LiftDirection::analysis}, target, left, right,
                     count);
}

}  // namespace jp2codec

#endif  // JP2CODEC_HAS_MMX_FORMS
