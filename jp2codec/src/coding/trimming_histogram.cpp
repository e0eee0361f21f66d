/*
 * Keeps a histogram of coded bytes by pass slope, so the slope below which passes may be dropped
 * can be found from a budget of bytes per sample.
 */
#include "coding/trimming_histogram.h"

#include <algorithm>

namespace jp2codec {

TrimmingHistogram::TrimmingHistogram(double bytes_per_sample, std::int64_t total_samples)
    : TrimmingHistogram(bytes_per_sample, total_samples, false) {}

TrimmingHistogram::TrimmingHistogram(double bytes_per_sample, std::int64_t total_samples, bool carried_over)
    : bytes_per_sample_(bytes_per_sample),
      total_(total_samples),
      check_point_((total_samples + 7) >> 3),
      look_ahead_((total_samples >> 4) + 4096),
      carried_over_(carried_over) {}

bool TrimmingHistogram::add_block(std::int64_t samples, const std::int32_t* pass_lengths,
                                  const std::uint16_t* pass_slopes, int pass_count) {
  samples_ += samples;
  std::int64_t carried = 0;
  for (int p = 0; p < pass_count; ++p) {
    carried += pass_lengths[p];
    // A pass with slope 0 adds its bytes to the next pass that has a slope.
    if (pass_slopes[p] == 0) continue;
    // Sixteen slopes share a bin, so slope 165 falls in bin 10.
    const int bin = pass_slopes[p] >> 4;
    bins_[bin] += carried;
    carried = 0;
    lowest_bin_ = std::min(lowest_bin_, bin);
    highest_bin_ = std::max(highest_bin_, bin);
  }
  if (samples_ < check_point_) return false;
  check_point_ += (total_ + 7) >> 4;
  return true;
}

int TrimmingHistogram::first_bin_over(double budget) const {
  double sum = 0;
  for (int bin = highest_bin_; bin >= 0; --bin) {
    sum += static_cast<double>(bins_[bin]);
    if (sum > budget) return bin;
  }
  return -1;
}

std::uint16_t TrimmingHistogram::slope_floor(std::uint16_t minimum) const {
  const int bin = first_bin_over(static_cast<double>(samples_ + look_ahead_) * bytes_per_sample_);
  // The floor is the top slope of the bin below the one that overflows the budget, e.g. 159 for
  // bin 10; the budget includes look-ahead samples beyond those already added.
  const int floor = bin <= 0 ? 1 : 16 * bin - 1;
  return static_cast<std::uint16_t>(std::max<int>(floor, minimum));
}

std::uint16_t TrimmingHistogram::trim_threshold() const {
  const int bin = first_bin_over(static_cast<double>(total_) * bytes_per_sample_);
  return bin > 0 ? static_cast<std::uint16_t>(16 * bin - 1) : 0;
}

}  // namespace jp2codec
