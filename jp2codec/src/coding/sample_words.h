// Quantisation between band samples and the block coders' sample words: 32-bit
// sign and magnitude with the band's most significant magnitude plane at bit 30
// (a band with K planes holds magnitude m as m * 2^(31 - K)).
#ifndef JP2CODEC_CODING_SAMPLE_WORDS_H
#define JP2CODEC_CODING_SAMPLE_WORDS_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "jp2codec/samples.h"

namespace jp2codec {

constexpr std::uint32_t kSignBit = 0x80000000u;
constexpr std::uint32_t kMagnitudeMask = 0x7FFFFFFFu;

inline std::uint32_t sign_magnitude(bool negative, std::uint32_t magnitude) {
  return (negative ? kSignBit : 0u) | (magnitude & kMagnitudeMask);
}

// The word as a signed integer (m < 2^31, so it fits).
inline std::int32_t signed_word(std::uint32_t word) {
  const auto magnitude = static_cast<std::int32_t>(word & kMagnitudeMask);
  return (word & kSignBit) != 0 ? -magnitude : magnitude;
}

// Decoding. Reversible bands (K <= 31): the integer, truncated towards zero.
inline std::int32_t reversible_sample(std::uint32_t word, int planes) {
  const auto magnitude = static_cast<std::int32_t>((word & kMagnitudeMask) >> (31 - planes));
  return (word & kSignBit) != 0 ? -magnitude : magnitude;
}

// Irreversible bands: the factor d / 2^(31 - K) (d the step size times the
// normalisation) and its 16-bit integer form d * 2^13 * 2^32 / 2^(31 - K).
inline float dequantising_factor(float step, int planes) {
  return std::ldexp(step, planes - 31);
}
inline std::int64_t fixed_dequantising_factor(float step, int planes) {
  return std::llround(std::ldexp(static_cast<double>(step), kFixedPointBits + planes + 1));
}
inline float irreversible_sample(std::uint32_t word, float factor) {
  const float magnitude = static_cast<float>(word & kMagnitudeMask) * factor;
  return (word & kSignBit) != 0 ? -magnitude : magnitude;
}
inline std::int16_t fixed_sample(std::uint32_t word, std::int64_t factor) {
  const std::int64_t v = signed_word(word);
  return static_cast<std::int16_t>(((((v + 32768) >> 16) * factor) + 32768) >> 16);
}

// Encoding. Reversible: v * 2^(31 - K).
inline std::uint32_t reversible_word(std::int32_t value, int planes) {
  const std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  return sign_magnitude(value < 0, magnitude << (31 - planes));
}
// Irreversible: x * 2^(31 - K) / d truncated towards zero, and the 16-bit factor
// 2^(31 - K) / (d * 2^13).
inline float quantising_factor(float step, int planes) {
  return static_cast<float>(std::ldexp(1.0 / step, 31 - planes));
}
inline std::int64_t fixed_quantising_factor(float step, int planes) {
  return std::llround(std::ldexp(1.0 / step, 31 - planes - kFixedPointBits));
}
// The clamp comes before the conversion and the sign is picked with plain integer
// selects, so that loops over whole rows of samples vectorise.
inline std::uint32_t irreversible_word(float value, float factor) {
  const double scaled = std::min(std::fabs(static_cast<double>(value) * factor), 2147483647.0);
  const auto magnitude = static_cast<std::int32_t>(scaled);
  const std::int32_t sign = value < 0 ? static_cast<std::int32_t>(kSignBit) : 0;
  return static_cast<std::uint32_t>((magnitude != 0 ? sign : 0) |
                                    (magnitude & static_cast<std::int32_t>(kMagnitudeMask)));
}
inline std::uint32_t fixed_word(std::int16_t value, std::int64_t factor) {
  const std::int64_t magnitude = std::int64_t{value < 0 ? -value : value} * factor;
  return sign_magnitude(value < 0 && magnitude != 0,
                        magnitude > kMagnitudeMask ? kMagnitudeMask
                                                   : static_cast<std::uint32_t>(magnitude));
}

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_SAMPLE_WORDS_H
