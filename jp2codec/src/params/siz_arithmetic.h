// 64-bit helpers for the reference-grid arithmetic of SIZ and the tile geometry.
#ifndef JP2CODEC_PARAMS_SIZ_ARITHMETIC_H
#define JP2CODEC_PARAMS_SIZ_ARITHMETIC_H

#include <cstdint>
#include <numeric>

namespace jp2codec {

// Exact ceiling of a / b for b > 0, also for negative a.
inline std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Least common multiple of two positive numbers (the product of their common prime
// factors and of what remains of each).
inline std::int64_t lcm_of(std::int64_t a, std::int64_t b) { return a / std::gcd(a, b) * b; }

// The size of [origin, extent) on a grid sub-sampled by factor.
inline std::int64_t size_at_factor(std::int64_t extent, std::int64_t origin, std::int64_t factor) {
  return ceil_div(extent, factor) - ceil_div(origin, factor);
}

inline bool fits_int32(std::int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace jp2codec

#endif  // JP2CODEC_PARAMS_SIZ_ARITHMETIC_H
