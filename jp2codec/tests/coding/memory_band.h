// Test-only stand-in for a codestream's subband: the code-block partition of a
// band region, one block record lent at a time, and every coded block kept in
// memory so that a decoder can read it back. Also a rectangular mask source.
#ifndef JP2CODEC_TESTS_CODING_MEMORY_BAND_H
#define JP2CODEC_TESTS_CODING_MEMORY_BAND_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "coding/band_blocks.h"
#include "jp2codec/roi_source.h"
#include "jp2codec/samples.h"
#include "support/sample_line_values.h"

namespace jp2codec::testing {


struct StoredCode {
  int rows = 0, cols = 0, planes = 0, missing = 0, passes = 0;
  std::vector<std::int32_t> lengths;
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> words;  // what the encoder handed the block coder
};

struct BandSetup {
  CodecRect region;
  // The partition is anchored at 0 in band coordinates, so block (i, j) nominally covers rows
  // i*block.y to (i+1)*block.y and is then clipped to region.
  CodecPoint block;  // nominal block size, partition anchored at 0
  int planes = 8;
  int roi_shift = 0;
  bool reversible = true;
  float step = 0;
  bool transpose = false;
  // A negative value means no ROI weight is reported; any other value is squared by roi_weight
  // before it is handed out.
  float roi_weight = -1;
};

// One CodeBlockRecord is reused for every block, so only one block can be out at a time:
// take_block fills it and return_block must get that same record back. When encoding, return_block
// stores the first finished code for each block index in the shared map. When decoding,
// set_decoding stops stores and take_block loads the saved code back into the record.
class MemoryBand : public BandBlocks {
 public:
  MemoryBand(const BandSetup& setup, std::map<std::pair<int, int>, StoredCode>* store)
      : setup_(setup), store_(store) {}

  int magnitude_bits() const override { return setup_.planes; }
  // With an ROI shift the block coder sees that many extra planes, and take_block hands it this
  // sum, not magnitude_bits.
  int coded_bits() const override { return setup_.planes + setup_.roi_shift; }
  bool is_reversible() const override { return setup_.reversible; }
  float step_size() const override { return setup_.reversible ? 0.0f : setup_.step; }
  double msb_distortion_weight() const override { return 1.0; }
  // Returns false when no weight was set; otherwise reports the square, so 0.5 gives 0.25.
  bool roi_weight(float& weight) const override {
    if (setup_.roi_weight < 0) return false;
    weight = setup_.roi_weight * setup_.roi_weight;
    return true;
  }
  CodecRect region() const override { return setup_.region; }
  // Block indices touching the region, rounded outward. For example, rows from origin 3 with size
  // 13 and blocks of 8 give y0 = 3/8 = 0 and y1 = (16+7)/8 = 2, so two block rows.
  CodecRect block_range() const override {
    const CodecRect& r = setup_.region;
    const int y0 = r.origin.y / setup_.block.y, x0 = r.origin.x / setup_.block.x;
    const int y1 = (r.origin.y + r.size.y + setup_.block.y - 1) / setup_.block.y;
    const int x1 = (r.origin.x + r.size.x + setup_.block.x - 1) / setup_.block.x;
    return CodecRect({y0, x0}, {y1 - y0, x1 - x0});
  }
  void block_size(CodecPoint& nominal, CodecPoint& first) const override {
    nominal = setup_.block;
    // The first block is the clipped top-left one. With origin 3 and blocks of 8 it has 8 - 3 = 5
    // rows.
    first = seen_size(block_range().origin);
  }
  // Resets the shared record to an empty block of the clipped size, swapping rows and columns when
  // transposed. It keeps the index for return_block, and loads stored code if there is any, so a
  // block never coded comes back with zero passes.
  CodeBlockRecord& take_block(CodecPoint index) override {
    const CodecPoint size = seen_size(index);
    const int rows = setup_.transpose ? size.x : size.y;
    const int cols = setup_.transpose ? size.y : size.x;
    record_.rows = rows;
    record_.cols = cols;
    record_.region_offset = CodecPoint(0, 0);
    record_.region_size = CodecPoint(rows, cols);
    record_.transpose = setup_.transpose ? 1 : 0;
    record_.modes = 0;
    record_.orientation = 0;
    record_.magnitude_bits = coded_bits();
    record_.missing_msbs = 0;
    record_.num_passes = 0;
    index_ = index;
    auto found = store_->find({index.y, index.x});
    if (found != store_->end()) load(found->second);
    ++taken_;
    return record_;
  }
  void return_block(CodeBlockRecord& record) override {
    EXPECT_EQ(&record, &record_);
    auto& code = (*store_)[{index_.y, index_.x}];
    // Only the first return for an index is kept: an entry with rows already set, a negative pass
    // count or a decoding band leaves the store as it is. operator[] still creates an empty entry
    // for every returned block.
    if (code.rows == 0 && record.num_passes >= 0 && !decoding_) {
      code.rows = record.rows;
      code.cols = record.cols;
      code.planes = record.magnitude_bits;
      code.missing = record.missing_msbs;
      code.passes = record.num_passes;
      const auto* words = reinterpret_cast<const std::uint32_t*>(record.samples);
      // Sample words are counted with rows rounded up to a multiple of 4. For example, 5 rows by 8
      // columns copies 8 * 8 = 64 words.
      code.words.assign(words, words + ((record.rows + 3) & ~3) * record.cols);
      int bytes = 0;
      // The passes' bytes lie back to back, so the data length is the sum of the pass lengths.
      for (int i = 0; i < record.num_passes; ++i) {
        code.lengths.push_back(record.pass_lengths[i]);
        bytes += record.pass_lengths[i];
      }
      code.data.assign(record.data, record.data + bytes);
    }
  }
  std::uint16_t trim_slope_floor() override { return 1; }

  void set_decoding() { decoding_ = true; }
  int taken() const { return taken_; }

 private:
  // Intersects block cell index with the region. With blocks of 8 and rows from 3 to 16, index 0
  // gives 8 - 3 = 5 rows and index 1 gives 16 - 8 = 8.
  CodecPoint seen_size(CodecPoint index) const {
    const CodecRect& r = setup_.region;
    const int y0 = std::max(index.y * setup_.block.y, r.origin.y);
    const int x0 = std::max(index.x * setup_.block.x, r.origin.x);
    const int y1 = std::min((index.y + 1) * setup_.block.y, r.origin.y + r.size.y);
    const int x1 = std::min((index.x + 1) * setup_.block.x, r.origin.x + r.size.x);
    return CodecPoint(y1 - y0, x1 - x0);
  }
  // Reserves room for at least one pass and for two bytes past the data, then copies lengths and
  // bytes. It grows the sample buffer to the padded rows-by-columns size only when the current
  // capacity is smaller.
  void load(const StoredCode& code) {
    record_.missing_msbs = code.missing;
    record_.num_passes = code.passes;
    record_.reserve_passes(std::max(code.passes, 1), false);
    std::copy(code.lengths.begin(), code.lengths.end(), record_.pass_lengths);
    record_.reserve_data(static_cast<std::int32_t>(code.data.size()) + 2, false);
    std::copy(code.data.begin(), code.data.end(), record_.data);
    const std::int32_t words = ((record_.rows + 3) & ~3) * record_.cols;
    if (record_.sample_capacity < std::max(words, 1)) record_.reserve_samples(std::max(words, 1));
  }

  BandSetup setup_;
  std::map<std::pair<int, int>, StoredCode>* store_;
  CodeBlockRecord record_;
  // Set by take_block and read by return_block to pick the store entry.
  CodecPoint index_;
  int taken_ = 0;
  bool decoding_ = false;
};

// A mask that is non-zero inside one rectangle of the band.
class RectangleMask : public RoiSource {
 public:
  RectangleMask(const CodecRect& band, const CodecRect& inside) : band_(band), inside_(inside) {}
  // Counted so tests can check that the band side detaches the mask exactly once.
  void detach() override { ++detached; }
  // Each call yields the next band row, starting at band_.origin.y, so rows must be fetched top to
  // bottom. A sample is 1 when it lies inside the half-open rectangle inside_.
  void fetch_mask_line(std::uint8_t* buffer, int width) override {
    EXPECT_EQ(width, band_.size.x);
    const int y = band_.origin.y + row_++;
    for (int i = 0; i < width; ++i) {
      const int x = band_.origin.x + i;
      buffer[i] = y >= inside_.origin.y && y < inside_.origin.y + inside_.size.y &&
                          x >= inside_.origin.x && x < inside_.origin.x + inside_.size.x
                      ? 1
                      : 0;
    }
  }
  int detached = 0;

 private:
  CodecRect band_, inside_;
  int row_ = 0;
};

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_CODING_MEMORY_BAND_H
