#include "coding/subband_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "coding/block_view.h"
#include "coding/sample_words.h"
#include "jp2codec/messages.h"
#include "messages/error_report.h"
#include "transform/stage_line.h"

namespace jp2codec {

namespace {

constexpr std::int32_t kMinimumSampleWords = 4096;

std::size_t round8(std::size_t bytes) { return (bytes + 7) / 8 * 8; }

[[noreturn]] void report_band_error(const char* text, int number) {
  report_composed_error([&](ErrorMessage& error) {
    error.add_text(text);
    error.add_number(number);
  });
}


// A reversible band is lossless only when its samples fit its magnitude bit-planes
// (guard bits + exponent - 1); beyond them a word would lose its top bits unnoticed.
// 31 planes hold every 32-bit sample but -2^31.
template <typename Sample>
void check_reversible_fit(const Sample* v, int count, int planes) {
  if (planes >= 32) return;
  std::uint32_t magnitudes = 0;
  for (int i = 0; i < count; ++i) {
    const std::int32_t value = v[i];
    magnitudes |= value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  }
  if ((magnitudes >> std::max(planes, 0)) == 0) return;
  report_band_error(
      "the samples of a reversible band need more magnitude bit-planes than its exponent and "
      "guard bits give, so coding them would lose data; bit-planes given: ",
      planes);
}

// A background magnitude lowered by the region-of-interest shift; a shift past the
// word's 31 magnitude bits leaves nothing (the RGN shift may be up to 255).
std::uint32_t lowered_magnitude(std::uint32_t word, int shift) {
  return shift >= 31 ? 0u : (word & kMagnitudeMask) >> shift;
}

int leading_zero_planes(std::uint32_t magnitude) {
  magnitude &= kMagnitudeMask;
  return magnitude == 0 ? 31 : __builtin_clz(magnitude) - 1;
}

}  // namespace

int SubbandEncoder::block_row_lines(const BandBlocks& band) {
  CodecPoint nominal, first;
  band.block_size(nominal, first);
  const CodecRect region = band.region();
  return std::max(0, std::min(std::max(nominal.y, first.y), region.size.y));
}

SubbandEncoder::SubbandEncoder(std::unique_ptr<BandBlocks> band, SampleArena& arena,
                               bool use_16bit, float normalisation, RoiSource* roi)
    : band_(std::move(band)),
      coder_(BlockEncoder::create()),
      arena_(arena),
      planes_(band_->magnitude_bits()),
      coded_planes_(band_->coded_bits()),
      reversible_(band_->is_reversible()),
      use_16bit_(use_16bit),
      step_(band_->step_size() * normalisation),
      msb_weight_(band_->msb_distortion_weight()),
      region_(band_->region()),
      blocks_(band_->block_range()) {
  if (reversible_ && planes_ > 31) {
    report_band_error("a reversible band cannot have more magnitude bit-planes than 31: ",
                      planes_);
  }
  if (!reversible_) {
    quantiser_ = quantising_factor(step_, planes_);
    fixed_quantiser_ = fixed_quantising_factor(step_, planes_);
  }
  has_roi_weight_ = band_->roi_weight(roi_weight_);
  if (!has_roi_weight_) roi_weight_ = 1.0f;
  band_->block_size(nominal_, first_);
  if (roi != nullptr) {
    if (coded_planes_ != planes_ || has_roi_weight_) {
      roi_ = roi;
    } else {
      roi->detach();
    }
  }
  if (region_.is_empty()) return;
  band_lines_left_ = region_.size.y;
  row_height_ = std::min(first_.y, band_lines_left_);
  line_capacity_ = block_row_lines(*band_);
  const std::size_t sample_bytes = use_16bit ? 2 : 4;
  arena.reserve(round8(sample_bytes * region_.size.x) * line_capacity_);
  if (roi_ != nullptr) {
    arena.reserve(round8(2 * static_cast<std::size_t>((region_.size.x + 1) / 2)) * line_capacity_);
  }
}

SubbandEncoder::~SubbandEncoder() {
  if (roi_ != nullptr) roi_->detach();
}

void SubbandEncoder::carve_lines() {
  const std::size_t sample_bytes = use_16bit_ ? 2 : 4;
  for (int i = 0; i < line_capacity_; ++i) {
    lines_.push_back(arena_.take_piece(round8(sample_bytes * region_.size.x)));
  }
  if (roi_ != nullptr) {
    for (int i = 0; i < line_capacity_; ++i) {
      masks_.push_back(
          arena_.take_piece(round8(2 * static_cast<std::size_t>((region_.size.x + 1) / 2))));
    }
  }
  carved_ = true;
}

void SubbandEncoder::push_line(SampleLine& line, bool) {
  check_tile_still_open(band_->tile_open());
  if (region_.is_empty()) return;
  if (band_lines_left_ <= 0) {
    report_error("A band encoder was given more lines than its " + std::to_string(region_.size.y) + " rows.");
  }
  check_stage_line(line, region_.size.x, use_16bit_, reversible_);
  if (!carved_) carve_lines();
  const std::size_t sample_bytes = use_16bit_ ? 2 : 4;
  std::memcpy(lines_[lines_filled_], line.ints(), sample_bytes * region_.size.x);
  if (roi_ != nullptr) roi_->fetch_mask_line(masks_[lines_filled_], region_.size.x);
  ++lines_filled_;
  --band_lines_left_;
  if (lines_filled_ < row_height_) return;
  // The next block row starts before this one is coded: when coding ends in an error
  // the application goes on with, its lines do not run past the line table.
  const int row = block_row_;
  lines_filled_ = 0;
  ++block_row_;
  row_height_ = std::min(nominal_.y, band_lines_left_);
  code_block_row(row);
}

void SubbandEncoder::words_of_row(int line, int column, int count, std::uint32_t* words) const {
  // Locals, not members: the words could alias an int member and stop vectorising.
  const int planes = planes_;
  // A band without planes (K < 0) passes the check with zeros alone; its words are
  // aligned as with K = 0, where the shift stays within the word.
  const int word_planes = std::max(planes, 0);
  if (use_16bit_) {
    const std::int16_t* v = reinterpret_cast<const std::int16_t*>(lines_[line]) + column;
    if (reversible_) {
      check_reversible_fit(v, count, planes);
      for (int i = 0; i < count; ++i) words[i] = reversible_word(v[i], word_planes);
    } else {
      const std::int64_t quantiser = fixed_quantiser_;
      for (int i = 0; i < count; ++i) words[i] = fixed_word(v[i], quantiser);
    }
  } else if (reversible_) {
    const std::int32_t* v = reinterpret_cast<const std::int32_t*>(lines_[line]) + column;
    check_reversible_fit(v, count, planes);
    for (int i = 0; i < count; ++i) words[i] = reversible_word(v[i], word_planes);
  } else {
    const float* v = reinterpret_cast<const float*>(lines_[line]) + column;
    const float quantiser = quantiser_;
    for (int i = 0; i < count; ++i) words[i] = irreversible_word(v[i], quantiser);
  }
}

void SubbandEncoder::code_block_row(int row) {
  const std::uint16_t slope_floor = band_->trim_slope_floor();
  int column = 0;
  for (int j = 0; j < blocks_.size.x; ++j) {
    TakenBlock block(*band_, CodecPoint(blocks_.origin.y + row, blocks_.origin.x + j));
    const int width = BlockView(block.record()).seen_cols();
    code_block(block.record(), column, slope_floor);
    block.give_back();
    column += width;
  }
}

void SubbandEncoder::code_block(CodeBlockRecord& record, int line_column,
                                std::uint16_t slope_floor) {
  const int shift = coded_planes_ - planes_;
  if (shift > 0 && shift < planes_) {
    const std::string band = band_->describe();
    const int most = std::max(planes_, band_->most_magnitude_bits_beside());
    report_composed_error([&](ErrorMessage& error) {
      error.add_text("The region-of-interest shift (roi_shift) of ");
      error.add_number(shift);
      error.add_text((" is smaller than the magnitude bit-planes of " + band + ", which has ").c_str());
      error.add_number(planes_);
      error.add_text(": the background must be shifted past every plane of the region, so roi_shift must "
                     "be at least ");
      error.add_number(planes_);
      error.add_text(" for this band and at least ");
      error.add_number(most);
      error.add_text(" for every band of its tile-component.");
    });
  }
  clear_unseen_words(record);
  if (roi_ == nullptr && shift <= 0) {
    finish_block(record, copy_plain_words(record, line_column), false, false, false, shift,
                 slope_floor);
    return;
  }
  auto* samples = reinterpret_cast<std::uint32_t*>(record.samples);
  const std::uint32_t kept_bits =
      planes_ >= 31 || shift <= 0 ? kMagnitudeMask
                                  : kMagnitudeMask & ~((1u << (31 - std::max(planes_, 0))) - 1);
  const bool with_masks = roi_ != nullptr;
  // The background bits a shift takes below bit 0 of the word: a reversible band
  // would lose them, an irreversible one loses its background's lowest planes.
  const std::uint32_t vanishing_bits =
      shift <= 0 || planes_ + shift <= 31 ? 0u
      : shift >= 31                                       ? kMagnitudeMask
                                                          : (1u << shift) - 1;
  std::uint32_t vanished = 0;
  bool any_background = false, any_inside = false, any_mask = false;
  std::uint32_t combined = 0;
  const BlockView view(record);
  row_words_.resize(static_cast<std::size_t>(std::max(view.seen_cols(), 1)));
  for (int r = 0; r < view.seen_rows(); ++r) {
    words_of_row(r, line_column, view.seen_cols(), row_words_.data());
    for (int c = 0; c < view.seen_cols(); ++c) {
      std::uint32_t word = row_words_[c];
      combined |= word;
      if (with_masks) {
        const bool inside = masks_[r][line_column + c] != 0;
        any_mask = any_mask || inside;
        if (shift > 0) {
          word = (word & kSignBit) | (word & kept_bits);
          if (!inside) {
            vanished |= word & vanishing_bits;
            word = (word & kSignBit) | lowered_magnitude(word, shift);
            any_background = true;
          } else {
            any_inside = true;
          }
        }
      } else if (shift > 0) {
        word = (word & kSignBit) | (word & kept_bits);
      }
      samples[view.index(r, c)] = word;
    }
  }
  if (vanished != 0 && !reversible_) {
    warn_background_loss(shift);
  } else if (vanished != 0) {
    report_band_error(
        "the region-of-interest shift takes the background of a reversible band below the "
        "deepest of the 31 bit-planes a code-block carries, so coding it would lose data; "
        "bit-planes needed: ",
        planes_ + shift);
  }
  finish_block(record, combined, any_background, any_inside, any_mask, shift, slope_floor);
}

// Only the 31 magnitude bits of a word are coded: a shift that takes background bits
// below them drops those planes, and with a large shift the whole background.
void SubbandEncoder::warn_background_loss(int shift) {
  if (background_loss_reported_) return;
  background_loss_reported_ = true;
  const std::string band = band_->describe();
  WarningMessage warning(kCodecWarningLead);
  warning.add_text("The region-of-interest shift (roi_shift) of ");
  warning.add_number(shift);
  warning.add_text((" takes the background of " + band + ", which has ").c_str());
  warning.add_number(planes_);
  warning.add_text(" magnitude bit-planes, below the deepest of the 31 bit-planes a code-block carries: its ");
  warning.add_number(std::min(planes_ + shift - 31, planes_));
  warning.add_text(" lowest bit-planes are lost.");
}

// Clears the words the seen samples will not fill: the whole block when the seen area
// is part of it, else only the rows that round the block up to whole stripes.
void SubbandEncoder::clear_unseen_words(CodeBlockRecord& record) const {
  const std::int32_t rows = std::max(record.rows, 0);
  const std::int32_t cols = std::max(record.cols, 0);
  const std::int32_t words = ((rows + 3) & ~3) * cols;
  const std::int32_t wanted = std::max(kMinimumSampleWords, words);
  if (record.sample_capacity < wanted) record.reserve_samples(wanted);
  const bool covered = record.region_offset.y == 0 && record.region_offset.x == 0 &&
                       record.region_size.y == rows && record.region_size.x == cols;
  const std::int32_t first = covered ? rows * cols : 0;
  std::memset(record.samples + first, 0, sizeof(std::int32_t) * static_cast<std::size_t>(words - first));
}

// The common case, no region of interest: each seen row's words go straight into the
// block; returns the OR of all words.
std::uint32_t SubbandEncoder::copy_plain_words(CodeBlockRecord& record, int line_column) {
  auto* samples = reinterpret_cast<std::uint32_t*>(record.samples);
  const BlockView view(record);
  const std::int32_t step = view.column_step();
  const int count = view.seen_cols();
  row_words_.resize(static_cast<std::size_t>(std::max(count, 1)));
  std::uint32_t combined = 0;
  for (int r = 0; r < view.seen_rows(); ++r) {
    std::uint32_t* out = samples + view.index(r, 0);
    std::uint32_t* words = step == 1 ? out : row_words_.data();
    words_of_row(r, line_column, count, words);
    for (int c = 0; c < count; ++c) combined |= words[c];
    if (step != 1) {
      for (int c = 0; c < count; ++c) out[c * step] = words[c];
    }
  }
  return combined;
}

void SubbandEncoder::finish_block(CodeBlockRecord& record, std::uint32_t combined,
                                  bool any_background, bool any_inside, bool any_mask, int shift,
                                  std::uint16_t slope_floor) {
  const bool with_masks = roi_ != nullptr;
  int block_planes = any_background ? coded_planes_ : planes_;
  if (any_background && !any_inside) combined = lowered_magnitude(combined, shift);
  const bool touches = shift > 0 || !with_masks || any_mask;
  // Planes beyond the word's 31 hold nothing: a reversible band refuses to lose any
  // (code_block), an irreversible one is coded to its deepest planes.
  block_planes = std::min(block_planes, 31);
  int missing = leading_zero_planes(combined);
  int passes = 0;
  if (missing >= block_planes) {
    missing = block_planes;
  } else {
    passes = 3 * (block_planes - missing) - 2;
  }
  record.magnitude_bits = block_planes;
  record.missing_msbs = missing;
  record.num_passes = passes;
  const double weight = msb_weight_ * (touches && has_roi_weight_ ? roi_weight_ : 1.0);
  coder_->encode_block(record, reversible_, weight, slope_floor);
}

std::unique_ptr<PushStage> make_subband_encoder(std::unique_ptr<BandBlocks> band,
                                                SampleArena& arena, bool use_16bit,
                                                float normalisation, RoiSource* roi) {
  return std::make_unique<SubbandEncoder>(std::move(band), arena, use_16bit, normalisation, roi);
}

}  // namespace jp2codec
