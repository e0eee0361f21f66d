// The record behind incremental trimming: how many coded bytes each range of
// rate-distortion slopes holds so far, against a byte budget per image sample.
// It tells the block coder which passes can no longer fit (the slope floor) and
// the codestream which stored passes to drop (the trim threshold).
#ifndef JP2CODEC_CODING_TRIMMING_HISTOGRAM_H
#define JP2CODEC_CODING_TRIMMING_HISTOGRAM_H

#include <array>
#include <cstdint>

namespace jp2codec {

class TrimmingHistogram {
 public:
  static constexpr int kBins = 4096;  // bin = slope >> 4

  TrimmingHistogram(double bytes_per_sample, std::int64_t total_samples);

  // The same budget for the image compressed again: nothing counted yet.
  void restart() { *this = TrimmingHistogram(bytes_per_sample_, total_, true); }
  // The budget was carried over a restart and may be set anew.
  bool carried_over() const { return carried_over_; }

  // Counts one coded block: its samples, and each pass's bytes in the bin of its
  // slope (a pass without a slope adds its bytes to the next one that has one).
  // True when the samples counted have reached the next check point, which then
  // moves on by a sixteenth of the image (once: a block that passes several
  // check points leaves the next block to reach the following one).
  bool add_block(std::int64_t samples, const std::int32_t* pass_lengths,
                 const std::uint16_t* pass_slopes, int pass_count);

  // Passes with slopes at most this can never fit the budget for the samples
  // counted so far plus a look-ahead margin: 16 i - 1 for the first bin i whose
  // bytes, summed from the highest bin down, exceed it (1 when i <= 0); never
  // below slope_floor.
  std::uint16_t slope_floor(std::uint16_t minimum) const;
  // The same for the whole image's budget: stored passes with slopes at most the
  // result are dropped; 0 drops nothing.
  std::uint16_t trim_threshold() const;

  std::int64_t samples_counted() const { return samples_; }
  std::int64_t next_check_point() const { return check_point_; }
  std::int64_t bin_bytes(int bin) const { return bins_[bin]; }

 private:
  // The first bin, from the highest used down, at which the running sum of
  // bytes exceeds budget; -1 when all of them fit.
  int first_bin_over(double budget) const;
  TrimmingHistogram(double bytes_per_sample, std::int64_t total_samples, bool carried_over);

  double bytes_per_sample_;
  std::int64_t total_;
  std::int64_t check_point_;
  std::int64_t look_ahead_;
  std::int64_t samples_ = 0;
  std::array<std::int64_t, kBins> bins_{};
  int lowest_bin_ = kBins - 1;
  int highest_bin_ = 0;
  bool carried_over_ = false;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_TRIMMING_HISTOGRAM_H
