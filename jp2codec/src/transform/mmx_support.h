// Shared helpers of the MMX forms: loads and stores of four 16-bit samples and a
// driver that runs a four-sample form over whole groups and then over the rest
// through a padded copy, so that nothing at or beyond count is written.
#ifndef JP2CODEC_TRANSFORM_MMX_SUPPORT_H
#define JP2CODEC_TRANSFORM_MMX_SUPPORT_H

#include "transform/processor_features.h"

#if JP2CODEC_HAS_MMX_FORMS

#include <mmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define JP2CODEC_MMX_TARGET __attribute__((target("mmx")))

namespace jp2codec::mmx {

JP2CODEC_MMX_TARGET inline __m64 load4(const std::int16_t* samples) {
  __m64 value;
  std::memcpy(&value, samples, sizeof value);
  return value;
}

JP2CODEC_MMX_TARGET inline void store4(std::int16_t* samples, __m64 value) {
  std::memcpy(samples, &value, sizeof value);
}

JP2CODEC_MMX_TARGET inline __m64 splat(int value) {
  return _mm_set1_pi16(static_cast<short>(value));
}

// The upper 16 bits of the signed 32-bit products: floor(a * b / 65536).
JP2CODEC_MMX_TARGET inline __m64 hi(__m64 a, __m64 b) { return _mm_mulhi_pi16(a, b); }

// Runs form.apply(sample0, sample1, sample2) over count samples, four at a time;
// line 0 is always written back, lines 1 and 2 only when kWriteAll is set.
template <bool kWriteAll, typename Form>
JP2CODEC_MMX_TARGET void run_form(const Form& form, std::int16_t* line0,
                                  const std::int16_t* line1, const std::int16_t* line2,
                                  int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m64 a = load4(line0 + i), b = load4(line1 + i), c = load4(line2 + i);
    form.apply(a, b, c);
    store4(line0 + i, a);
    if constexpr (kWriteAll) {
      store4(const_cast<std::int16_t*>(line1) + i, b);
      store4(const_cast<std::int16_t*>(line2) + i, c);
    }
  }
  const int rest = count - i;
  if (rest > 0) {
    const std::size_t bytes = static_cast<std::size_t>(rest) * sizeof(std::int16_t);
    std::int16_t a16[4] = {}, b16[4] = {}, c16[4] = {};
    std::memcpy(a16, line0 + i, bytes);
    std::memcpy(b16, line1 + i, bytes);
    std::memcpy(c16, line2 + i, bytes);
    __m64 a = load4(a16), b = load4(b16), c = load4(c16);
    form.apply(a, b, c);
    store4(a16, a);
    std::memcpy(line0 + i, a16, bytes);
    if constexpr (kWriteAll) {
      store4(b16, b);
      store4(c16, c);
      std::memcpy(const_cast<std::int16_t*>(line1) + i, b16, bytes);
      std::memcpy(const_cast<std::int16_t*>(line2) + i, c16, bytes);
    }
  }
  _mm_empty();  // hands the registers back to floating-point code
}

// Three lines transformed in place.
template <typename Form>
JP2CODEC_MMX_TARGET void run_in_place(const Form& form, std::int16_t* line0, std::int16_t* line1,
                                      std::int16_t* line2, int count) {
  run_form<true>(form, line0, line1, line2, count);
}

// A target line updated from two neighbour lines that are only read.
template <typename Form>
JP2CODEC_MMX_TARGET void run_on_target(const Form& form, std::int16_t* target,
                                       const std::int16_t* left, const std::int16_t* right,
                                       int count) {
  run_form<false>(form, target, left, right, count);
}

}  // namespace jp2codec::mmx

#endif  // JP2CODEC_HAS_MMX_FORMS

#endif  // JP2CODEC_TRANSFORM_MMX_SUPPORT_H
