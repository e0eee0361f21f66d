/*
 * Decodes one subband as a pull stage. The first pull carves a table of band lines from the arena.
 * Each time the buffered lines run out, a whole row of code-blocks is taken from the band,
 * decoded, given back and written into that table as samples. Reversible bands turn words into
 * integers by their plane count; irreversible ones scale them by a dequantising factor, as floats
 * or 16-bit fixed point. Empty blocks clear their part of the lines, and a run of empty blocks in
 * one column clears only once.
 */
#include "coding/subband_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "coding/block_view.h"
#include "coding/sample_words.h"
#include "coding/subband_encoder.h"
#include "jp2codec/messages.h"
#include "messages/error_report.h"
#include "transform/stage_line.h"

namespace jp2codec {

namespace {

// Rounds a byte count up to a multiple of 8, e.g. 206 to 208, so the pieces carve_lines takes
// match what the constructor reserves.
std::size_t round8(std::size_t bytes) { return (bytes + 7) / 8 * 8; }

}  // namespace

SubbandDecoder::SubbandDecoder(std::unique_ptr<BandBlocks> band, SampleArena& arena,
                               bool use_16bit, float normalisation)
    : band_(std::move(band)),
      coder_(BlockDecoder::create()),
      arena_(arena),
      // Guard bits and exponents can leave a band no magnitude planes at all (K < 0):
      // its samples are all zero, as with K = 0.
      planes_(std::max(band_->magnitude_bits(), 0)),
      coded_planes_(band_->coded_bits()),
      reversible_(band_->is_reversible()),
      use_16bit_(use_16bit),
      region_(band_->region()),
      blocks_(band_->block_range()) {
  // A reversible band's words keep 31 magnitude bits, so more planes than that are refused.
  if (reversible_ && planes_ > 31) {
    report_composed_error([this](ErrorMessage& error) {
      error.add_text("a reversible band cannot have more magnitude bit-planes than 31: ");
      error.add_number(planes_);
    });
  }
  // Only irreversible bands dequantise by a factor; reversible ones convert by plane count alone,
  // and their factors stay zero.
  if (!reversible_) {
    const float step = band_->step_size() * normalisation;
    factor_ = dequantising_factor(step, planes_);
    fixed_factor_ = fixed_dequantising_factor(step, planes_);
  }
  band_->block_size(nominal_, first_);
  // An empty band reserves no lines; pull_line then returns at once and leaves the line it is
  // given untouched.
  if (region_.is_empty()) return;
  band_lines_left_ = region_.size.y;
  // The table holds the tallest block row, limited by the band height: with a first row of 20, a
  // nominal height of 64 and a 70-line band, it holds 64 lines.
  line_capacity_ = SubbandEncoder::block_row_lines(*band_);
  // Each line holds the samples plus 6 bytes at 16 bits or 12 bytes at 32 bits; a 100-sample
  // 16-bit line takes 206 bytes, rounded up to 208.
  const std::size_t per_line = use_16bit ? 2 * static_cast<std::size_t>(region_.size.x) + 6
                                         : 4 * static_cast<std::size_t>(region_.size.x) + 12;
  arena.reserve(round8(per_line) * line_capacity_);
}

SubbandDecoder::~SubbandDecoder() = default;

// Takes the pieces the constructor reserved, one per table line, and one ZeroedSpan per block
// column, with nothing yet marked zero.
void SubbandDecoder::carve_lines() {
  const std::size_t per_line = use_16bit_ ? 2 * static_cast<std::size_t>(region_.size.x) + 6
                                          : 4 * static_cast<std::size_t>(region_.size.x) + 12;
  for (int i = 0; i < line_capacity_; ++i) lines_.push_back(arena_.take_piece(round8(per_line)));
  zeroed_.assign(static_cast<std::size_t>(std::max(blocks_.size.x, 0)), ZeroedSpan());
  carved_ = true;
}

void SubbandDecoder::pull_line(SampleLine& line, bool) {
  check_tile_still_open(band_->tile_open());
  if (region_.is_empty()) return;
  // The line would come back as it went in, with nothing to tell it from a band row.
  if (next_line_ >= lines_buffered_ && band_lines_left_ <= 0) {
    report_error("A band decoder was asked for more lines than its " + std::to_string(region_.size.y) + " rows.");
  }
  check_stage_line(line, region_.size.x, use_16bit_, reversible_);
  if (!carved_) carve_lines();
  // A new block row is decoded only once every buffered line has been handed out; fill_block_row
  // restarts next_line_ at 0.
  if (next_line_ >= lines_buffered_) fill_block_row();
  const std::size_t sample_bytes = use_16bit_ ? 2 : 4;
  // Copies just the band width of 2- or 4-byte samples; the padding bytes of the piece stay
  // behind.
  std::memcpy(line.ints(), lines_[next_line_++], sample_bytes * region_.size.x);
}

void SubbandDecoder::fill_block_row() {
  // The first block row may be shorter than the nominal height, and the last is cut to the lines
  // left: 20, 64 and 70 lines give rows of 20 and 50.
  const int height = std::min(block_row_ == 0 ? first_.y : nominal_.y, band_lines_left_);
  int column = 0;
  for (int j = 0; j < blocks_.size.x; ++j) {
    TakenBlock block(*band_, CodecPoint(blocks_.origin.y + block_row_, blocks_.origin.x + j));
    CodeBlockRecord& record = block.record();
    coder_->decode_block(record);
    // When K' exceeds K, the region-of-interest shift left the background below the top K planes,
    // so it is raised back before the words become samples.
    if (planes_ < coded_planes_) restore_background(record);
    const int width = BlockView(record).seen_cols();
    // A block with no coding passes holds only zeros, so its part of the lines is cleared rather
    // than converted.
    if (record.num_passes <= 0) {
      clear_unless_zero(record, j, column);
    } else {
      write_block(record, column);
      // Written samples break this column's zero span, so its next empty block clears again.
      zeroed_[j].rows = 0;
    }
    column += width;
    block.give_back();
  }
  ++block_row_;
  band_lines_left_ -= height;
  // Only height lines of the table are valid now; lines past them keep older data and are not
  // handed out before the next fill.
  lines_buffered_ = height;
  next_line_ = 0;
}

// Background samples were coded below the region's planes: a non-zero magnitude
// with no bit in the top K planes goes back up by the shift.
void SubbandDecoder::restore_background(CodeBlockRecord& record) const {
  // A shift that takes every bit past the word (a corrupt ROI shift) leaves nothing.
  const int shift = std::min(coded_planes_ - planes_, 32);
  // These are the bits of the top K planes: for K = 5, bits 26 to 30. K of 31 or more takes the
  // whole mask, where 31 - K would be no valid shift.
  const std::uint32_t top_planes =
      planes_ >= 31 ? kMagnitudeMask : kMagnitudeMask & ~((1u << (31 - planes_)) - 1);
  auto* samples = reinterpret_cast<std::uint32_t*>(record.samples);
  // Blocks are stored in stripes of four rows, so rows are rounded up: 6 rows by 10 columns give
  // 80 words.
  const std::int32_t count = ((std::max(record.rows, 0) + 3) & ~3) * std::max(record.cols, 0);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t magnitude = samples[i] & kMagnitudeMask;
    if (magnitude != 0 && (magnitude & top_planes) == 0) {
      // Shifting in 64 bits keeps a shift of 32 defined, and the mask drops every bit pushed past
      // the 31 magnitude bits.
      const auto raised = static_cast<std::uint32_t>((std::uint64_t{magnitude} << shift) & kMagnitudeMask);
      samples[i] = (samples[i] & kSignBit) | raised;
    }
  }
}

void SubbandDecoder::clear_unless_zero(const CodeBlockRecord& record, int block_column,
                                       int line_column) {
  const BlockView view(record);
  ZeroedSpan& zeroed = zeroed_[block_column];
  // The lines are still zero only if this column's last clear covered the same columns and at
  // least as many rows.
  if (zeroed.column == line_column && zeroed.width == view.seen_cols() &&
      zeroed.rows >= view.seen_rows()) {
    return;
  }
  clear_block(record, line_column);
  zeroed = ZeroedSpan{line_column, view.seen_cols(), view.seen_rows()};
}

void SubbandDecoder::clear_block(const CodeBlockRecord& record, int line_column) {
  const BlockView view(record);
  const std::size_t sample_bytes = use_16bit_ ? 2 : 4;
  for (int r = 0; r < view.seen_rows(); ++r) {
    std::memset(lines_[r] + sample_bytes * line_column, 0, sample_bytes * view.seen_cols());
  }
}

namespace {

// Converts the words of every seen row of a block into the band lines from
// line_column on; a row of the block is a stride through its words.
template <typename Sample, typename Convert>
void convert_rows(const CodeBlockRecord& record, const std::vector<std::uint8_t*>& lines,
                  int line_column, Convert convert) {
  const BlockView view(record);
  const auto* samples = reinterpret_cast<const std::uint32_t*>(record.samples);
  const std::int32_t step = view.column_step();
  const int count = view.seen_cols();
  for (int r = 0; r < view.seen_rows(); ++r) {
    const std::uint32_t* words = samples + view.index(r, 0);
    Sample* out = reinterpret_cast<Sample*>(lines[r]) + line_column;
    // A view step other than 1 spreads a block row's words through memory; the contiguous case
    // gets its own loop.
    if (step == 1) {
      for (int c = 0; c < count; ++c) out[c] = convert(words[c]);
    } else {
      for (int c = 0; c < count; ++c) out[c] = convert(words[c * step]);
    }
  }
}

}  // namespace

// Chooses one of four conversions by sample size and reversibility; planes and factors are
// captured by value as locals, so the loops read no members.
void SubbandDecoder::write_block(const CodeBlockRecord& record, int line_column) {
  const int planes = planes_;
  if (use_16bit_ && reversible_) {
    convert_rows<std::int16_t>(record, lines_, line_column, [planes](std::uint32_t word) {
      return static_cast<std::int16_t>(reversible_sample(word, planes));
    });
  } else if (use_16bit_) {
    const std::int64_t factor = fixed_factor_;
    convert_rows<std::int16_t>(record, lines_, line_column,
                               [factor](std::uint32_t word) { return fixed_sample(word, factor); });
  } else if (reversible_) {
    convert_rows<std::int32_t>(record, lines_, line_column, [planes](std::uint32_t word) {
      return reversible_sample(word, planes);
    });
  } else {
    const float factor = factor_;
    convert_rows<float>(record, lines_, line_column, [factor](std::uint32_t word) {
      return irreversible_sample(word, factor);
    });
  }
}

std::unique_ptr<PullStage> make_subband_decoder(std::unique_ptr<BandBlocks> band,
                                                SampleArena& arena, bool use_16bit,
                                                float normalisation) {
  return std::make_unique<SubbandDecoder>(std::move(band), arena, use_16bit, normalisation);
}

}  // namespace jp2codec
