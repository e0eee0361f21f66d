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

// Index of the highest set bit of a non-zero value. On x86 one bsr the compiler
// cannot see through: from clz it makes bsr then xor 31, so a renormalising shift
// of `k - top bit` cost two operations after the bsr instead of one subtraction
// from a constant loaded beforehand.
JP2_HOT_INLINE int highest_bit(uint32_t value) {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  int top;
  __asm__("bsrl %[value], %[top]" : [top] "=r"(top) : [value] "rm"(value) : "cc");
  return top;
#else
  return 31 - leading_zeros(value);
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
