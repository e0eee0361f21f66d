#include "transform/synthesis_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "messages/error_report.h"
#include "messages/internal_error.h"
#include "transform/stage_line.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {

namespace {

// The interleaved range [first, first + count) that a low range (even
// coordinates 2l) and a high range (odd coordinates 2h + 1) span together.
void working_range(int low_first, int low_count, int high_first, int high_count, int& first,
                   int& count) {
  if (low_count <= 0 && high_count <= 0) {
    first = 0;
    count = 0;
    return;
  }
  int begin = 0, end = 0;
  bool any = false;
  if (low_count > 0) {
    begin = 2 * low_first;
    end = 2 * (low_first + low_count - 1) + 1;
    any = true;
  }
  if (high_count > 0) {
    const int high_begin = 2 * high_first + 1;
    const int high_end = 2 * (high_first + high_count - 1) + 2;
    begin = any ? std::min(begin, high_begin) : high_begin;
    end = any ? std::max(end, high_end) : high_end;
  }
  first = begin;
  count = end - begin;
  // The two ranges must interleave without gaps.
  const bool low_fits = low_count <= 0 || ceil_half(begin) == low_first;
  const bool high_fits = high_count <= 0 || floor_half(begin) == high_first;
  if (!low_fits || !high_fits || ceil_half(end) - ceil_half(begin) != std::max(low_count, 0) ||
      floor_half(end) - floor_half(begin) != std::max(high_count, 0)) {
    JP2CODEC_INTERNAL_ERROR("the bands of a synthesis stage do not interleave");
  }
}

std::int16_t saturate16(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
}

}  // namespace

SynthesisStage::SynthesisStage(const WaveletLevel& level, const CodecRect& low_band,
                               const CodecRect& high_band, SampleArena& arena, bool use_16bit,
                               float normalisation, MagnitudeBounds& bounds)
    : level_(level),
      low_band_(low_band),
      high_band_(high_band),
      lifter_(sample_path(level.reversible, use_16bit), SampleUnit::synthesis),
      empty_(level.region.is_empty()) {
  working_range(low_band.origin.y, low_band.size.y, high_band.origin.y, high_band.size.y,
                working_.origin.y, working_.size.y);
  working_range(low_band.origin.x, low_band.size.x, high_band.origin.x, high_band.size.x,
                working_.origin.x, working_.size.x);
  WaveletKernel kernel(level.kernel_id, level.reversible);
  steps_ = lifting_steps_of(kernel);
  WaveletLevel worked = level;
  worked.region = working_;
  scaling_ = level_scaling(kernel, bounds, worked, steps_, normalisation, kSynthesisBoundLimit);
  next_input_row_ = working_.origin.y;
  next_output_row_ = level.region.origin.y;
  if (empty_) return;
  const CodecRect& r = level.region;
  if (r.origin.y < working_.origin.y || r.origin.x < working_.origin.x ||
      r.origin.y + r.size.y > working_.origin.y + working_.size.y ||
      r.origin.x + r.size.x > working_.origin.x + working_.size.x) {
    JP2CODEC_INTERNAL_ERROR("a synthesis stage's output lies outside its bands");
  }
  const int rows = VerticalLifting::rows_held_at_most(static_cast<int>(steps_.size())) + 2;
  pool_.reserve(arena, rows, low_band.size.x, high_band.size.x, level.reversible, use_16bit);
  if (working_.size.y > 1) {
    std::vector<LiftingStep> reversed(steps_.rbegin(), steps_.rend());
    vertical_ = std::make_unique<VerticalLifting>(
        lifter_, std::move(reversed), LiftDirection::synthesis,
        working_.origin.y + working_.size.y - 1,
        [this](HalfRow& row) { row_done(row); });
  }
}

SynthesisStage::~SynthesisStage() = default;

void SynthesisStage::attach_child(int band, std::unique_ptr<PullStage> child) {
  children_[band] = std::move(child);
}

void SynthesisStage::pull_half(int band, int band_row, const CodecRect& rows_of,
                               SampleLine& half) {
  if (half.width() <= 0) return;
  const bool inside = band_row >= rows_of.origin.y && band_row < rows_of.origin.y + rows_of.size.y;
  if (inside && children_[band] != nullptr) {
    children_[band]->pull_line(half, false);
  } else {
    lifter_.clear(half);
  }
}

void SynthesisStage::produce_row(int y) {
  HalfRow& row = pool_.acquire(y);
  const bool high_row = (y & 1) != 0;
  const CodecRect& rows_of = high_row ? high_band_ : low_band_;
  pull_half(high_row ? kBandLH : kBandLL, floor_half(y), rows_of, row.low);
  pull_half(high_row ? kBandHH : kBandHL, floor_half(y), rows_of, row.high);
  if (!level_.transposed) lift_across(row);
  if (vertical_ == nullptr) {
    if (lifter_.is_reversible() && high_row) {
      lifter_.halve_samples(row.low);
      lifter_.halve_samples(row.high);
    }
    row_done(row);
  } else {
    vertical_->feed(row);
  }
}

void SynthesisStage::lift_across(HalfRow& row) {
  const int x0 = working_.origin.x;
  if (working_.size.x > 1) {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      lifter_.lift_across(*step, row, x0, LiftDirection::synthesis);
    }
  } else if (lifter_.is_reversible() && (x0 & 1) != 0) {
    lifter_.halve_samples(row.high);
  }
}

void SynthesisStage::row_done(HalfRow& row) {
  if (level_.transposed) lift_across(row);
  ready_.push_back(&row);
}

namespace {

// The output columns [first, first + width) from the halves: even columns from the low
// half, odd ones from the high half, each half a plain run of its samples.
template <typename Sample, typename Scale>
void interleave_halves(const Sample* low, int low_first, const Sample* high, int high_first,
                       int first, int width, Sample* out, Scale scale) {
  const int even_start = first & 1;  // the first output index of an even column
  const int odd_start = 1 - even_start;
  if (even_start < width) {
    const Sample* from_low = low + (ceil_half(first + even_start) - low_first);
    for (int i = even_start, k = 0; i < width; i += 2, ++k) out[i] = scale(from_low[k]);
  }
  if (odd_start < width) {
    const Sample* from_high = high + (floor_half(first + odd_start) - high_first);
    for (int i = odd_start, k = 0; i < width; i += 2, ++k) out[i] = scale(from_high[k]);
  }
}

}  // namespace

void SynthesisStage::interleave(const HalfRow& row, SampleLine& line) const {
  const int first = level_.region.origin.x;
  const int width = level_.region.size.x;
  const int low_first = ceil_half(working_.origin.x);
  const int high_first = floor_half(working_.origin.x);
  const int shift = scaling_.shift;
  const auto same = [](auto v) { return v; };
  switch (lifter_.path()) {
    case SamplePath::integers32:
      interleave_halves(row.low.ints(), low_first, row.high.ints(), high_first, first, width,
                        line.ints(), same);
      break;
    case SamplePath::integers16:
      interleave_halves(row.low.fixed(), low_first, row.high.fixed(), high_first, first, width,
                        line.fixed(), same);
      break;
    case SamplePath::floats32: {
      // A power of two: multiplying by it rounds exactly as scaling the exponent does.
      const float factor = std::ldexp(1.0f, shift);
      if (shift > 0) {
        interleave_halves(row.low.floats(), low_first, row.high.floats(), high_first, first,
                          width, line.floats(), [factor](float v) { return v * factor; });
      } else {
        interleave_halves(row.low.floats(), low_first, row.high.floats(), high_first, first,
                          width, line.floats(), same);
      }
      break;
    }
    case SamplePath::fixed16: {
      // Past 16 bits every sample but 0 saturates alike; a shift of the whole int (a
      // normalisation of 2^32 asks for 33 bits) would be undefined.
      const std::int32_t factor = std::int32_t{1} << std::min(shift, 16);
      interleave_halves(row.low.fixed(), low_first, row.high.fixed(), high_first, first, width,
                        line.fixed(), [factor](std::int16_t v) {
                          return saturate16(std::int32_t{v} * factor);
                        });
      break;
    }
  }
}

void SynthesisStage::pull_line(SampleLine& line, bool) {
  check_tile_still_open(level_.tile_opening == nullptr || *level_.tile_opening);
  if (empty_) return;
  check_stage_line(line, level_.region.size.x, lifter_.is_16bit(), lifter_.is_reversible());
  if (next_output_row_ >= level_.region.origin.y + level_.region.size.y) {
    report_error("A wavelet stage was asked for more lines than its " + std::to_string(level_.region.size.y) +
                 " rows.");
  }
  // An error thrown below (a child's decoding, a sink) leaves rows half lifted and
  // held by no one: the stage gives no further line.
  if (interrupted_) report_error("A wavelet stage whose decoding ended in an error gives no more lines.");
  interrupted_ = true;
  if (!pool_.storage_taken()) pool_.take_storage();
  const int wanted = next_output_row_++;
  for (;;) {
    if (!ready_.empty()) {
      HalfRow* front = ready_.front();
      if (front->y == wanted) break;
      if (front->y < wanted) {
        ready_.pop_front();
        pool_.release(*front);
        continue;
      }
      JP2CODEC_INTERNAL_ERROR("a synthesis stage was asked for a row it has passed");
    }
    if (next_input_row_ >= working_.origin.y + working_.size.y) {
      JP2CODEC_INTERNAL_ERROR("a synthesis stage was asked for more rows than it has");
    }
    produce_row(next_input_row_++);
  }
  HalfRow* row = ready_.front();
  ready_.pop_front();
  interleave(*row, line);
  pool_.release(*row);
  interrupted_ = false;
}

std::unique_ptr<PullStage> build_synthesis_tree(const std::vector<WaveletLevel>& levels,
                                                SampleArena& arena, bool use_16bit,
                                                float normalisation,
                                                const BandPullFactory& make_band) {
  const int count = static_cast<int>(levels.size());
  if (count == 0) return make_band(0, kBandLL, CodecRect(), normalisation);
  std::unique_ptr<SynthesisStage> top;
  SynthesisStage* parent = nullptr;
  MagnitudeBounds bounds;
  for (int i = 0; i < count; ++i) {
    const int resolution = count - i;
    const float scale = parent == nullptr ? normalisation : parent->child_normalisation(kBandLL);
    const CodecRect& region = levels[i].region;
    auto stage = std::make_unique<SynthesisStage>(levels[i], levels[i].low_band, levels[i].high_band, arena,
                                                  use_16bit, scale, bounds);
    for (int band = kBandHL; band <= kBandHH; ++band) {
      stage->attach_child(band, make_band(resolution, band, band_region(region, band),
                                          stage->child_normalisation(band)));
    }
    SynthesisStage* raw = stage.get();
    if (parent == nullptr) {
      top = std::move(stage);
    } else {
      parent->attach_child(kBandLL, std::move(stage));
    }
    parent = raw;
  }
  parent->attach_child(kBandLL, make_band(0, kBandLL, band_region(levels.back().region, kBandLL),
                                          parent->child_normalisation(kBandLL)));
  return top;
}

}  // namespace jp2codec
