/*
 * Splits each incoming line of one wavelet level into even and odd column halves, lifts them
 * horizontally and vertically, and pushes the four subbands to child stages. push_line
 * de-interleaves a line into a pooled HalfRow, then either emits it directly (single-row region)
 * or feeds VerticalLifting, which calls finish_and_emit once a row is fully lifted. Horizontal
 * lifting runs before the vertical feed when the level is transposed, otherwise at emit time.
 * build_analysis_tree chains one stage per level, each stage's LL child being the next level's
 * stage, with the last LL going to a band sink and ROI masks split alongside.
 */
#include "transform/analysis_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "transform/wavelet_kernel.h"
#include "messages/error_report.h"
#include "transform/stage_line.h"

namespace jp2codec {

namespace {

// Even columns go to the low half and odd ones to the high half, each half a plain
// run of its samples.
template <typename Sample, typename Convert>
void split_samples(const Sample* input, int width, int first_column, Sample* low, Sample* high,
                   Convert convert) {
  const int even_start = first_column & 1;  // the first input index of an even column
  // With first_column 3 and width 4 (columns 3 to 6), low takes indices 1 and 3 (columns 4 and 6)
  // and high takes indices 0 and 2.
  for (int i = even_start, k = 0; i < width; i += 2, ++k) low[k] = convert(input[i]);
  for (int i = 1 - even_start, k = 0; i < width; i += 2, ++k) high[k] = convert(input[i]);
}

}  // namespace

AnalysisStage::AnalysisStage(const WaveletLevel& level, SampleArena& arena, bool use_16bit,
                             float normalisation, MagnitudeBounds& bounds)
    : level_(level),
      lifter_(sample_path(level.reversible, use_16bit), SampleUnit::analysis),
      next_row_(level.region.origin.y),
      rows_left_(level.region.size.y > 0 ? level.region.size.y : 0),
      empty_(level.region.is_empty()) {
  // Steps and scaling are derived before the empty check, so an empty level still has them.
  WaveletKernel kernel(level.kernel_id, level.reversible);
  steps_ = lifting_steps_of(kernel);
  scaling_ = level_scaling(kernel, bounds, level, steps_, normalisation, kAnalysisBoundLimit);
  if (empty_) return;
  const CodecRect low = band_region(level.region, kBandLL);
  const CodecRect high = band_region(level.region, kBandHL);
  // The pool holds as many half rows as the vertical lifter can keep for this step count, plus
  // two, each sized to the LL and HL band widths.
  const int rows = VerticalLifting::rows_held_at_most(static_cast<int>(steps_.size())) + 2;
  pool_.reserve(arena, rows, low.size.x, high.size.x, level.reversible, use_16bit);
  // Only a region taller than one row gets a vertical lifter; it is told the last row index and
  // hands finished rows back to finish_and_emit. A one-row region leaves vertical_ null.
  if (level.region.size.y > 1) {
    vertical_ = std::make_unique<VerticalLifting>(
        lifter_, steps_, LiftDirection::analysis,
        level.region.origin.y + level.region.size.y - 1,
        [this](HalfRow& row) { finish_and_emit(row); });
  }
}

AnalysisStage::~AnalysisStage() = default;

void AnalysisStage::attach_child(int band, std::unique_ptr<PushStage> child) {
  children_[band] = std::move(child);
}

void AnalysisStage::attach_roi_splitter(std::unique_ptr<RoiMaskSplitter> splitter) {
  splitter_ = std::move(splitter);
}

void AnalysisStage::split_into(const SampleLine& line, HalfRow& row) const {
  const int width = level_.region.size.x;
  const int x0 = level_.region.origin.x;
  // Only the float and fixed16 paths apply the scaling shift; both integer paths copy samples
  // unchanged.
  const int shift = scaling_.shift;
  switch (lifter_.path()) {
    case SamplePath::integers32:
      split_samples(line.ints(), width, x0, row.low.ints(), row.high.ints(),
                    [](std::int32_t v) { return v; });
      break;
    case SamplePath::integers16:
      split_samples(line.fixed(), width, x0, row.low.fixed(), row.high.fixed(),
                    [](std::int16_t v) { return v; });
      break;
    case SamplePath::floats32: {
      // A shift of 2 gives a factor of 0.25.
      const float factor = std::ldexp(1.0f, -shift);
      split_samples(line.floats(), width, x0, row.low.floats(), row.high.floats(),
                    [factor](float v) { return v * factor; });
      break;
    }
    case SamplePath::fixed16: {
      // Past 17 bits every 16-bit sample rounds to 0 alike; a shift of the whole int
      // (a normalisation of 2^32 asks for 33 bits) would be undefined.
      const int bits = std::min(shift, 17);
      // Rounds to nearest: with bits 3, rounding is 4 and a sample of 13 becomes (13 + 4) >> 3 =
      // 2; with bits 0 samples pass unchanged.
      const int rounding = bits > 0 ? 1 << (bits - 1) : 0;
      split_samples(line.fixed(), width, x0, row.low.fixed(), row.high.fixed(),
                    [bits, rounding](std::int16_t v) {
                      return static_cast<std::int16_t>((v + rounding) >> bits);
                    });
      break;
    }
  }
}

void AnalysisStage::push_line(SampleLine& line, bool) {
  check_tile_still_open(level_.tile_opening == nullptr || *level_.tile_opening);
  // An empty level only keeps its row count in step and emits nothing.
  if (empty_) {
    ++next_row_;
    --rows_left_;
    return;
  }
  // A line beyond the last row would be dropped while the application believes it
  // coded (the synthesis side refuses the same mistake).
  if (rows_left_ <= 0) {
    report_error("A wavelet stage was given more lines than its " + std::to_string(level_.region.size.y) +
                 " rows.");
  }
  check_stage_line(line, level_.region.size.x, lifter_.is_16bit(), lifter_.is_reversible());
  // An error thrown below (a child's coding, a sink) leaves rows half lifted and
  // held by no one: the stage takes no further line.
  if (interrupted_) report_error("A wavelet stage whose coding ended in an error takes no more lines.");
  // Set before any work and cleared only at the end, so a throw anywhere between leaves it set and
  // the next call refuses.
  interrupted_ = true;
  // Arena storage is taken on the first non-empty line, not at construction.
  if (!pool_.storage_taken()) pool_.take_storage();
  HalfRow& row = pool_.acquire(next_row_);
  split_into(line, row);
  ++next_row_;
  --rows_left_;
  // A transposed level lifts horizontally before vertical lifting; otherwise finish_and_emit does
  // it.
  if (level_.transposed) lift_across(row);
  if (vertical_ == nullptr) {
    // A single row: the reversible rule for a lone sample at an odd position.
    if (lifter_.is_reversible() && (row.y & 1) != 0) {
      lifter_.double_samples(row.low);
      lifter_.double_samples(row.high);
    }
    finish_and_emit(row);
  } else {
    vertical_->feed(row);
  }
  interrupted_ = false;
}

void AnalysisStage::lift_across(HalfRow& row) {
  const int x0 = level_.region.origin.x;
  // A one-column row has nothing to lift across; in the reversible case a lone sample at an odd
  // column is doubled in the high half instead.
  if (level_.region.size.x > 1) {
    for (const LiftingStep& step : steps_) {
      lifter_.lift_across(step, row, x0, LiftDirection::analysis);
    }
  } else if (lifter_.is_reversible() && (x0 & 1) != 0) {
    lifter_.double_samples(row.high);
  }
}

void AnalysisStage::finish_and_emit(HalfRow& row) {
  if (!level_.transposed) lift_across(row);
  // Odd rows carry the vertical high pass and go to LH and HH; even rows go to LL and HL.
  // Zero-width halves and absent children are skipped, and the row always returns to the pool.
  const bool high_row = (row.y & 1) != 0;
  PushStage* low_child = children_[high_row ? kBandLH : kBandLL].get();
  PushStage* high_child = children_[high_row ? kBandHH : kBandHL].get();
  if (row.low.width() > 0 && low_child != nullptr) low_child->push_line(row.low, false);
  if (row.high.width() > 0 && high_child != nullptr) high_child->push_line(row.high, false);
  pool_.release(row);
}

std::unique_ptr<PushStage> build_analysis_tree(const std::vector<WaveletLevel>& levels,
                                               SampleArena& arena, bool use_16bit,
                                               float normalisation,
                                               const BandPushFactory& make_band,
                                               RoiSource* roi) {
  const int count = static_cast<int>(levels.size());
  // With no levels the whole image is one LL band at resolution 0 with an empty region.
  if (count == 0) return make_band(0, kBandLL, CodecRect(), normalisation, roi);
  std::unique_ptr<AnalysisStage> top;
  AnalysisStage* parent = nullptr;
  MagnitudeBounds bounds;
  for (int i = 0; i < count; ++i) {
    const WaveletLevel& level = levels[i];
    // levels[0] is the outermost level and gets the highest resolution; the final LL band is
    // resolution 0.
    const int resolution = count - i;
    // Each deeper level's normalisation comes from its parent's LL child.
    const float scale = parent == nullptr ? normalisation : parent->child_normalisation(kBandLL);
    auto stage = std::make_unique<AnalysisStage>(level, arena, use_16bit, scale, bounds);
    RoiSource* band_masks[4] = {nullptr, nullptr, nullptr, nullptr};
    // Once a level needs no ROI mask, the source is detached and no deeper level gets one.
    if (roi != nullptr && !level.needs_roi_mask) {
      roi->detach();
      roi = nullptr;
    }
    if (roi != nullptr) {
      auto splitter = make_roi_splitter(level.region, level.kernel_id, level.reversible, roi);
      for (int band = kBandLL; band <= kBandHH; ++band) {
        band_masks[band] = splitter->band_source(band);
      }
      stage->attach_roi_splitter(std::move(splitter));
    }
    // Only HL, LH and HH children are made here; LL is filled by the next level's stage or the
    // final band.
    for (int band = kBandHL; band <= kBandHH; ++band) {
      stage->attach_child(band, make_band(resolution, band, band_region(level.region, band),
                                          stage->child_normalisation(band), band_masks[band]));
    }
    roi = band_masks[kBandLL];
    // The raw pointer is kept because ownership moves into top or the parent.
    AnalysisStage* raw = stage.get();
    if (parent == nullptr) {
      top = std::move(stage);
    } else {
      parent->attach_child(kBandLL, std::move(stage));
    }
    parent = raw;
  }
  // The deepest stage's LL child is the last band, fed by the LL mask left over from the loop.
  parent->attach_child(kBandLL, make_band(0, kBandLL, band_region(levels.back().region, kBandLL),
                                          parent->child_normalisation(kBandLL), roi));
  return top;
}

}  // namespace jp2codec
