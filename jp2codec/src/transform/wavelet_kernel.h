// The 9/7 and 5/3 wavelet kernels as lifting steps, with the filter taps, gains,
// synthesis energies and magnitude bounds derived from them.
#ifndef JP2CODEC_TRANSFORM_WAVELET_KERNEL_H
#define JP2CODEC_TRANSFORM_WAVELET_KERNEL_H

#include <vector>

namespace jp2codec {

class WaveletKernel {
 public:
  static constexpr int kernel_9_7 = 0;
  static constexpr int kernel_5_3 = 1;
  static constexpr int max_steps = 4;
  // Energies are computed explicitly up to this many levels, doubled beyond.
  static constexpr int max_energy_levels = 4;

  enum TapType { low_analysis = 0, high_analysis = 1, low_synthesis = 2, high_synthesis = 3 };

  // An unknown id, or the 9/7 kernel asked for reversible, is an error.
  WaveletKernel(int kernel_id, bool reversible);

  int kernel_id() const { return kernel_id_; }
  bool is_reversible() const { return reversible_; }
  // Fills coefficients[0 .. step count - 1] and the normalisation gains; returns the
  // step count.
  int lifting_steps(float* coefficients, float& low_gain, float& high_gain) const;
  int step_count() const { return step_count_; }
  float coefficient(int step) const { return coefficients_[step]; }
  // Integer shift of a reversible step (0 on the irreversible path).
  int step_shift(int step) const { return shifts_[step]; }
  float low_gain() const { return low_gain_; }
  float high_gain() const { return high_gain_; }

  // Taps of a symmetric filter: the returned pointer addresses the centre tap, valid
  // from -half_length to +half_length.
  const float* filter_taps(int type, int& half_length) const;
  // Squared norm of the synthesis basis function of type low_synthesis or
  // high_synthesis after the given number of levels.
  double synthesis_energy(int type, int levels) const;
  // Worst-case magnitudes for inputs bounded by 1 after the given levels: returns a
  // table of two numbers per lifting step of the last level (the low half's and the
  // high half's bound after that step), or null for 0 levels; the final low and high
  // halves, scaled by their gains, give low_bound and high_bound. The table lives
  // until the next call or the kernel's end.
  const float* step_magnitude_bounds(int levels, float& low_bound, float& high_bound);

 private:
  void derive_taps();
  std::vector<double> synthesis_response(bool high_pass) const;
  const std::vector<double>& taps_of(int type) const;
  // One level of analysis lifting of input into its two polyphase halves; when
  // step_sums is given, adds each step's absolute half sums to it.
  void analyse_level(const std::vector<double>& input, std::vector<double>& low,
                     std::vector<double>& high, std::vector<double>* step_sums) const;

  int kernel_id_;
  bool reversible_;
  int step_count_ = 0;
  float coefficients_[max_steps] = {};
  int shifts_[max_steps] = {};
  float low_gain_ = 1.0f;
  float high_gain_ = 1.0f;
  std::vector<double> taps_[4];      // per TapType, centred, 2 * half + 1 values
  std::vector<float> float_taps_[4];
  std::vector<float> bounds_table_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_WAVELET_KERNEL_H
