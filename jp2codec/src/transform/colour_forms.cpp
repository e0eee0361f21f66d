// Plain forms of the component transforms.
#include "transform/colour_forms.h"

#include <cstdint>

namespace jp2codec {

namespace {

// The ICT matrix written as scaled differences.
constexpr double kRedWeight = 0.299;
constexpr double kGreenWeight = 0.587;
constexpr double kBlueWeight = 0.114;
constexpr double kBlueDifferenceScale = 0.5 / (1.0 - kBlueWeight);
constexpr double kRedDifferenceScale = 0.5 / (1.0 - kRedWeight);
constexpr double kCrToRed = 1.402;
constexpr double kCbToGreen = 0.344136;
constexpr double kCrToGreen = 0.714136;
constexpr double kCbToBlue = 1.772;

// 14-bit fixed-point forms of the same constants.
constexpr std::int64_t kFixedRound = 8192;
constexpr int kFixedShift = 14;

template <typename Sample>
void rct_forward_wide(Sample* c0, Sample* c1, Sample* c2, int count) {
  for (int i = 0; i < count; ++i) {
    const std::int64_t r = c0[i], g = c1[i], b = c2[i];
    c0[i] = static_cast<Sample>((r + 2 * g + b) >> 2);
    c1[i] = static_cast<Sample>(b - g);
    c2[i] = static_cast<Sample>(r - g);
  }
}

template <typename Sample>
void rct_inverse_wide(Sample* c0, Sample* c1, Sample* c2, int count) {
  for (int i = 0; i < count; ++i) {
    const std::int64_t y = c0[i], db = c1[i], dr = c2[i];
    const std::int64_t g = y - ((db + dr) >> 2);
    c0[i] = static_cast<Sample>(dr + g);
    c1[i] = static_cast<Sample>(g);
    c2[i] = static_cast<Sample>(db + g);
  }
}

std::int16_t fixed_round(std::int64_t value) {
  return static_cast<std::int16_t>((value + kFixedRound) >> kFixedShift);
}

}  // namespace

void rct_forward(std::int32_t* c0, std::int32_t* c1, std::int32_t* c2, int count) {
  rct_forward_wide(c0, c1, c2, count);
}

void rct_inverse(std::int32_t* c0, std::int32_t* c1, std::int32_t* c2, int count) {
  rct_inverse_wide(c0, c1, c2, count);
}

void rct_forward(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count) {
  rct_forward_wide(c0, c1, c2, count);
}

void rct_inverse(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count) {
  rct_inverse_wide(c0, c1, c2, count);
}

void ict_forward(float* c0, float* c1, float* c2, int count) {
  for (int i = 0; i < count; ++i) {
    const double r = c0[i], g = c1[i], b = c2[i];
    const double y = kRedWeight * r + kGreenWeight * g + kBlueWeight * b;
    c0[i] = static_cast<float>(y);
    c1[i] = static_cast<float>((b - y) * kBlueDifferenceScale);
    c2[i] = static_cast<float>((r - y) * kRedDifferenceScale);
  }
}

void ict_inverse(float* c0, float* c1, float* c2, int count) {
  for (int i = 0; i < count; ++i) {
    const double y = c0[i], cb = c1[i], cr = c2[i];
    c0[i] = static_cast<float>(y + kCrToRed * cr);
    c1[i] = static_cast<float>(y - kCbToGreen * cb - kCrToGreen * cr);
    c2[i] = static_cast<float>(y + kCbToBlue * cb);
  }
}

void ict_forward(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count) {
  for (int i = 0; i < count; ++i) {
    const std::int64_t r = c0[i], g = c1[i], b = c2[i];
    const std::int64_t y = (4899 * r + 9617 * g + 1868 * b + kFixedRound) >> kFixedShift;
    c0[i] = static_cast<std::int16_t>(y);
    c1[i] = fixed_round(9246 * (b - y));
    c2[i] = fixed_round(11686 * (r - y));
  }
}

void ict_inverse(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count) {
  for (int i = 0; i < count; ++i) {
    const std::int64_t d = std::int64_t{c0[i]} * 16384, cb = c1[i], cr = c2[i];
    c0[i] = fixed_round(d + 22970 * cr);
    c1[i] = fixed_round(d - 5638 * cb - 11700 * cr);
    c2[i] = fixed_round(d + 29032 * cb);
  }
}

}  // namespace jp2codec
