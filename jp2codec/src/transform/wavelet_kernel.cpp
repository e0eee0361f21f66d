#include "transform/wavelet_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "jp2codec/messages.h"
#include "messages/error_report.h"

namespace jp2codec {

namespace {

// Lifting coefficients of the 9/7 kernel (alpha, beta, gamma, delta).
constexpr float kLifting97[4] = {-1.586134342f, -0.05298011854f, 0.8829110762f,
                                 0.4435068522f};
constexpr float kLifting53[2] = {-0.5f, 0.25f};
constexpr int kShifts53[2] = {1, 2};

// Room around the impulses: far more than 4 levels of 9/7 support.
constexpr int kImpulseLength = 64;
// Samples per position of the last level's period in the bound's signal: the impulse
// sits in the middle, and the 9/7 support after any level reaches less than half way
// to either end, so the sums (which only ever add zeros beyond the support) are the
// same as on any longer signal.
constexpr int kBoundSignalPerPeriod = 32;
constexpr double kNegligible = 1e-12;

double sum_of(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum;
}

double absolute_sum(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += std::fabs(v);
  return sum;
}

// Centred taps with every odd offset from the centre negated.
std::vector<double> alternate_signs(const std::vector<double>& taps) {
  std::vector<double> result(taps);
  const int half = static_cast<int>(taps.size() / 2);
  for (int n = -half; n <= half; ++n) {
    if ((n & 1) != 0) result[n + half] = -result[n + half];
  }
  return result;
}

std::vector<double> upsample_and_convolve(const std::vector<double>& basis,
                                          const std::vector<double>& low_taps) {
  std::vector<double> upsampled(2 * basis.size() - 1, 0.0);
  for (std::size_t i = 0; i < basis.size(); ++i) upsampled[2 * i] = basis[i];
  std::vector<double> result(upsampled.size() + low_taps.size() - 1, 0.0);
  for (std::size_t i = 0; i < upsampled.size(); ++i) {
    for (std::size_t j = 0; j < low_taps.size(); ++j) result[i + j] += upsampled[i] * low_taps[j];
  }
  return result;
}

[[noreturn]] void report_kernel_error(int kernel_id, bool reversible) {
  if (kernel_id == WaveletKernel::kernel_9_7 && reversible) {
    report_error("the 9/7 wavelet kernel cannot be used for reversible coding");
  }
  report_composed_error([kernel_id](ErrorMessage& error) {
    error.add_text("unknown wavelet kernel ");
    error.add_number(kernel_id);
  });
}

}  // namespace

WaveletKernel::WaveletKernel(int kernel_id, bool reversible)
    : kernel_id_(kernel_id), reversible_(reversible) {
  if (kernel_id == kernel_5_3) {
    step_count_ = 2;
    std::copy(kLifting53, kLifting53 + 2, coefficients_);
    if (reversible) std::copy(kShifts53, kShifts53 + 2, shifts_);
  } else if (kernel_id == kernel_9_7 && !reversible) {
    step_count_ = 4;
    std::copy(kLifting97, kLifting97 + 4, coefficients_);
  } else {
    report_kernel_error(kernel_id, reversible);
  }
  derive_taps();
}

int WaveletKernel::lifting_steps(float* coefficients, float& low_gain, float& high_gain) const {
  std::copy(coefficients_, coefficients_ + step_count_, coefficients);
  low_gain = low_gain_;
  high_gain = high_gain_;
  return step_count_;
}

// The synthesis basis function of one band: the inverse lifting steps run on a unit
// impulse at an even (low-pass) or odd (high-pass) position; returned centred on it.
std::vector<double> WaveletKernel::synthesis_response(bool high_pass) const {
  std::vector<double> x(kImpulseLength, 0.0);
  const int centre = kImpulseLength / 2 + (high_pass ? 1 : 0);
  x[centre] = 1.0;
  for (int step = step_count_ - 1; step >= 0; --step) {
    const int first_target = (step % 2 == 0) ? 1 : 0;  // even steps update odd samples
    const double lambda = coefficients_[step];
    for (int t = first_target; t < kImpulseLength; t += 2) {
      const double left = t > 0 ? x[t - 1] : 0.0;
      const double right = t + 1 < kImpulseLength ? x[t + 1] : 0.0;
      x[t] -= lambda * (left + right);
    }
  }
  int half = 0;
  for (int i = 0; i < kImpulseLength; ++i) {
    if (std::fabs(x[i]) > kNegligible) half = std::max(half, std::abs(i - centre));
  }
  return std::vector<double>(x.begin() + (centre - half), x.begin() + (centre + half + 1));
}

void WaveletKernel::derive_taps() {
  taps_[low_synthesis] = synthesis_response(false);
  taps_[high_synthesis] = synthesis_response(true);
  taps_[low_analysis] = alternate_signs(taps_[high_synthesis]);
  taps_[high_analysis] = alternate_signs(taps_[low_synthesis]);
  if (!reversible_) {
    const double low_gain = 1.0 / sum_of(taps_[low_analysis]);
    // The high-pass filter's response at the Nyquist frequency.
    const double high_gain = 1.0 / sum_of(alternate_signs(taps_[high_analysis]));
    for (double& t : taps_[low_analysis]) t *= low_gain;
    for (double& t : taps_[high_analysis]) t *= high_gain;
    for (double& t : taps_[low_synthesis]) t /= low_gain;
    for (double& t : taps_[high_synthesis]) t /= high_gain;
    low_gain_ = static_cast<float>(low_gain);
    high_gain_ = static_cast<float>(high_gain);
  }
  for (int type = 0; type < 4; ++type) {
    float_taps_[type].assign(taps_[type].begin(), taps_[type].end());
  }
}

const std::vector<double>& WaveletKernel::taps_of(int type) const {
  return taps_[std::clamp(type, 0, 3)];
}

const float* WaveletKernel::filter_taps(int type, int& half_length) const {
  const std::vector<float>& taps = float_taps_[std::clamp(type, 0, 3)];
  half_length = static_cast<int>(taps.size() / 2);
  return taps.data() + half_length;
}

double WaveletKernel::synthesis_energy(int type, int levels) const {
  const bool high_pass = type == high_synthesis;
  if (levels <= 0) return high_pass ? 0.0 : 1.0;
  std::vector<double> basis = taps_of(high_pass ? high_synthesis : low_synthesis);
  const int explicit_levels = std::min(levels, max_energy_levels);
  for (int level = 1; level < explicit_levels; ++level) {
    basis = upsample_and_convolve(basis, taps_[low_synthesis]);
  }
  double energy = 0;
  for (double b : basis) energy += b * b;
  for (int level = explicit_levels; level < levels; ++level) energy *= 2;
  return energy;
}

void WaveletKernel::analyse_level(const std::vector<double>& input, std::vector<double>& low,
                                  std::vector<double>& high,
                                  std::vector<double>* step_sums) const {
  const std::size_t half = input.size() / 2;
  low.assign(half, 0.0);
  high.assign(half, 0.0);
  for (std::size_t i = 0; i < half; ++i) {
    low[i] = input[2 * i];
    high[i] = input[2 * i + 1];
  }
  for (int step = 0; step < step_count_; ++step) {
    const double lambda = coefficients_[step];
    if (step % 2 == 0) {  // high sample 2i+1 from low samples 2i and 2i+2
      for (std::size_t i = 0; i < half; ++i) {
        high[i] += lambda * (low[i] + (i + 1 < half ? low[i + 1] : 0.0));
      }
    } else {  // low sample 2i from high samples 2i-1 and 2i+1
      for (std::size_t i = half; i-- > 0;) {
        low[i] += lambda * ((i > 0 ? high[i - 1] : 0.0) + high[i]);
      }
    }
    if (step_sums != nullptr) {
      (*step_sums)[2 * step] += absolute_sum(low);
      (*step_sums)[2 * step + 1] += absolute_sum(high);
    }
  }
}

// A worst-case bound sums the absolute response over every input position that maps
// to a distinct output phase: one unit impulse per position of the last level's period.
const float* WaveletKernel::step_magnitude_bounds(int levels, float& low_bound,
                                                  float& high_bound) {
  bounds_table_.clear();
  if (levels <= 0) {
    low_bound = 1.0f;
    high_bound = 0.0f;
    return nullptr;
  }
  const int simulated = std::min(levels, max_energy_levels);
  const int period = 1 << simulated;
  const int length = kBoundSignalPerPeriod * period;
  std::vector<double> step_sums(2 * step_count_, 0.0);
  double low_sum = 0, high_sum = 0;
  std::vector<double> signal, low, high;
  for (int phase = 0; phase < period; ++phase) {
    signal.assign(length, 0.0);
    signal[length / 2 + phase] = 1.0;
    for (int level = 1; level <= simulated; ++level) {
      analyse_level(signal, low, high, level == simulated ? &step_sums : nullptr);
      signal = low;
    }
    low_sum += absolute_sum(low) * low_gain_;
    high_sum += absolute_sum(high) * high_gain_;
  }
  bounds_table_.assign(step_sums.begin(), step_sums.end());
  low_bound = static_cast<float>(low_sum);
  high_bound = static_cast<float>(high_sum);
  return bounds_table_.data();
}

}  // namespace jp2codec
