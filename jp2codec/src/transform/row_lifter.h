// The numeric path of a wavelet stage applied to whole half lines: lifting one half
// from two neighbour lines (vertical) or from the other half of the same row
// (horizontal, with one mirrored sample at each end of the source half).
#ifndef JP2CODEC_TRANSFORM_ROW_LIFTER_H
#define JP2CODEC_TRANSFORM_ROW_LIFTER_H

#include "jp2codec/samples.h"
#include "transform/lifting_step.h"
#include "transform/processor_features.h"

namespace jp2codec {

enum class SamplePath { integers32, floats32, integers16, fixed16 };

SamplePath sample_path(bool reversible, bool use_16bit);

// One row of a stage split into its low-pass (even column) and high-pass (odd
// column) halves, with the absolute row index it holds.
struct HalfRow {
  SampleLine low;
  SampleLine high;
  int y = 0;
};

class RowLifter {
 public:
  RowLifter(SamplePath path, SampleUnit unit);

  SamplePath path() const { return path_; }
  bool is_16bit() const { return path_ == SamplePath::integers16 || path_ == SamplePath::fixed16; }
  bool is_reversible() const {
    return path_ == SamplePath::integers32 || path_ == SamplePath::integers16;
  }

  // target += (analysis) or -= (synthesis) lambda * (left + right), over both halves.
  void lift_rows(const LiftingStep& step, HalfRow& target, const HalfRow& left,
                 const HalfRow& right, LiftDirection direction) const;
  // One horizontal step on a row whose first column is first_column; both halves
  // must hold at least one sample.
  void lift_across(const LiftingStep& step, HalfRow& row, int first_column,
                   LiftDirection direction) const;
  // Multiplies every sample of both halves by 2 (double) or divides by 2 with an
  // arithmetic shift (halve); the reversible rule for lone odd samples.
  void double_samples(SampleLine& line) const;
  void halve_samples(SampleLine& line) const;
  void clear(SampleLine& line) const;

 private:
  void lift(const LiftingStep& step, SampleLine& target, int target_count,
            const SampleLine& left, int left_offset, const SampleLine& right,
            int right_offset, LiftDirection direction) const;
  void mirror_ends(SampleLine& line) const;

  SamplePath path_;
  bool use_mmx_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_ROW_LIFTER_H
