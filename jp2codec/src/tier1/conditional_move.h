// Conditional moves for the MQ coders' select-made decisions. Written as masks,
// the selects cost the decision chain three or four operations each; a ternary
// the compiler may turn into a branch on an outcome nothing can predict. On
// x86 they are one cmov each, which only the assembler guarantees.
#ifndef JP2CODEC_TIER1_CONDITIONAL_MOVE_H
#define JP2CODEC_TIER1_CONDITIONAL_MOVE_H

#include <cstdint>

#include "tier1/bit_scan.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define JP2_CMOV_ASM 1
#else
#define JP2_CMOV_ASM 0
#endif
// Selects on 64-bit values taken straight from the flags that decide them, as the
// MQ coders' x86-64 decisions do in inline assembly.
#if JP2_CMOV_ASM && defined(__x86_64__)
#define JP2_CMOV64_ASM 1
#else
#define JP2_CMOV64_ASM 0
#endif

namespace jp2codec {

// The portable form of each move below: if_true when condition holds, by masks.
template <typename T>
JP2_HOT_INLINE T move_by_mask(bool condition, T if_true, T otherwise) {
  const T mask = T{0} - static_cast<T>(condition);
  return otherwise ^ ((otherwise ^ if_true) & mask);
}

// if_below when value < limit (unsigned), else otherwise: T is uint32_t or
// uint64_t (a 64-bit move where registers have 64 bits).
template <typename T>
JP2_HOT_INLINE T move_if_below(uint32_t value, uint32_t limit, T if_below, T otherwise) {
#if JP2_CMOV_ASM
  if constexpr (sizeof(T) <= sizeof(void*)) {
    __asm__("cmpl %[limit], %[value]\n\tcmovb %[if_below], %[result]"
            : [result] "+r"(otherwise)
            : [value] "r"(value), [limit] "ri"(limit), [if_below] "r"(if_below)
            : "cc");
    return otherwise;
  }
#endif
  return move_by_mask(value < limit, if_below, otherwise);
}

// if_set when flag is not zero, else otherwise: T is uint32_t or uint64_t (a
// 64-bit move where registers have 64 bits).
template <typename T>
JP2_HOT_INLINE T move_if_set(uint32_t flag, T if_set, T otherwise) {
#if JP2_CMOV_ASM
  if constexpr (sizeof(T) <= sizeof(void*)) {
    __asm__("test %[flag], %[flag]\n\tcmovnz %[if_set], %[result]"
            : [result] "+r"(otherwise)
            : [flag] "r"(flag), [if_set] "r"(if_set)
            : "cc");
    return otherwise;
  }
#endif
  return move_by_mask(flag != 0, if_set, otherwise);
}

// if_equal when x == y, else otherwise: T as for move_if_set.
template <typename T>
JP2_HOT_INLINE T move_if_equal(uint32_t x, uint32_t y, T if_equal, T otherwise) {
#if JP2_CMOV_ASM
  if constexpr (sizeof(T) <= sizeof(void*)) {
    __asm__("cmp %[x], %[y]\n\tcmove %[if_equal], %[result]"
            : [result] "+r"(otherwise)
            : [x] "r"(x), [y] "r"(y), [if_equal] "r"(if_equal)
            : "cc");
    return otherwise;
  }
#endif
  return move_by_mask(x == y, if_equal, otherwise);
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_CONDITIONAL_MOVE_H
