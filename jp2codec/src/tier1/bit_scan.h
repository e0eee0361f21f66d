// Bit counting for the tier-1 coders: compiler built-ins where they exist, with
// plain loops elsewhere, forced inlining of the coders' hot operations and the
// likely-branch hints.
#ifndef JP2CODEC_TIER1_BIT_SCAN_H
#define JP2CODEC_TIER1_BIT_SCAN_H

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define JP2_HOT_INLINE inline __attribute__((always_inline))
#define JP2_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define JP2_UNLIKELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#define JP2_NO_INLINE __attribute__((noinline))
#else
#define JP2_HOT_INLINE inline
#define JP2_LIKELY(condition) (condition)
#define JP2_UNLIKELY(condition) (condition)
#define JP2_NO_INLINE
#endif

namespace jp2codec {

// Leading zero bits of a non-zero value.
JP2_HOT_INLINE int leading_zeros(uint32_t value) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_clz(value);
#else
  int count = 0;
  while ((value & 0x80000000u) == 0) {
    value <<= 1;
    ++count;
  }
  return count;
#endif
}

// Trailing zero bits of a non-zero value.
JP2_HOT_INLINE int trailing_zeros(uint32_t value) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctz(value);
#else
  int count = 0;
  while ((value & 1u) == 0) {
    value >>= 1;
    ++count;
  }
  return count;
#endif
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_BIT_SCAN_H
