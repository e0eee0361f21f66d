// Subband quantisation and the region-of-interest shift: the sample words of
// single values, and whole bands coded through the block coders and decoded back.
// Oracle: the scalar quantiser and the maximum-shift rule of ISO/IEC 15444-1
// Annexes E and H, applied per sample here; the band stands in for the codestream
// and keeps every coded block in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coding/band_blocks.h"
#include "coding/sample_words.h"
#include "coding/subband_decoder.h"
#include "coding/subband_encoder.h"
#include "jp2codec/roi_source.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::ScopedTestSinks;
using testing::SinkError;

// ---- single words ----------------------------------------------------------------

TEST(SampleWordsTest, ReversibleIntegersAlignTheirTopPlaneAtBit30) {
  const std::uint32_t word = reversible_word(-5, 8);
  EXPECT_EQ(word, kSignBit | (5u << 23));
  EXPECT_EQ(reversible_sample(word, 8), -5);
  EXPECT_EQ(reversible_word(0, 8), 0u);
  EXPECT_EQ(reversible_sample(reversible_word(255, 8), 8), 255);
  EXPECT_EQ(reversible_sample(reversible_word(-1, 31), 31), -1);
}

TEST(SampleWordsTest, AMidpointBitBelowTheLastPlaneTruncatesTowardsZero) {
  EXPECT_EQ(reversible_sample((5u << 23) | (1u << 22), 8), 5);
  EXPECT_EQ(reversible_sample(kSignBit | (5u << 23) | (1u << 22), 8), -5);
}

TEST(SampleWordsTest, IrreversibleWordsAreTheQuantisationIndexScaled) {
  const float step = 1.0f / 64;
  const float quantiser = quantising_factor(step, 10);
  // x / step = 9.6 -> index 9, with the fraction kept below the last plane.
  const std::uint32_t word = irreversible_word(-0.15f, quantiser);
  EXPECT_NE(word & kSignBit, 0u);
  EXPECT_EQ((word & kMagnitudeMask) >> 21, 9u);
  const float back = irreversible_sample((word & ~((1u << 21) - 1)) | (1u << 20),
                                         dequantising_factor(step, 10));
  EXPECT_NEAR(back, -9.5f * step, 1e-6);
  // The 16-bit forms agree with the float ones on 2^13-scaled values.
  const std::uint32_t fixed = fixed_word(static_cast<std::int16_t>(-0.15f * 8192),
                                         fixed_quantising_factor(step, 10));
  EXPECT_EQ(fixed >> 21, word >> 21);
  EXPECT_NEAR(fixed_sample(kSignBit | (9u << 21) | (1u << 20),
                           fixed_dequantising_factor(step, 10)),
              -9.5 * step * 8192, 1.0);
}

// ---- a band in memory --------------------------------------------------------------

struct StoredCode {
  int rows = 0, cols = 0, planes = 0, missing = 0, passes = 0;
  std::vector<std::int32_t> lengths;
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> words;  // what the encoder handed the block coder
};

struct BandSetup {
  CodecRect region;
  CodecPoint block;  // nominal block size, partition anchored at 0
  int planes = 8;
  int roi_shift = 0;
  bool reversible = true;
  float step = 0;
  bool transpose = false;
  float roi_weight = -1;
};

class MemoryBand : public BandBlocks {
 public:
  MemoryBand(const BandSetup& setup, std::map<std::pair<int, int>, StoredCode>* store)
      : setup_(setup), store_(store) {}

  int magnitude_bits() const override { return setup_.planes; }
  int coded_bits() const override { return setup_.planes + setup_.roi_shift; }
  bool is_reversible() const override { return setup_.reversible; }
  float step_size() const override { return setup_.reversible ? 0.0f : setup_.step; }
  double msb_distortion_weight() const override { return 1.0; }
  bool roi_weight(float& weight) const override {
    if (setup_.roi_weight < 0) return false;
    weight = setup_.roi_weight * setup_.roi_weight;
    return true;
  }
  CodecRect region() const override { return setup_.region; }
  CodecRect block_range() const override {
    const CodecRect& r = setup_.region;
    const int y0 = r.origin.y / setup_.block.y, x0 = r.origin.x / setup_.block.x;
    const int y1 = (r.origin.y + r.size.y + setup_.block.y - 1) / setup_.block.y;
    const int x1 = (r.origin.x + r.size.x + setup_.block.x - 1) / setup_.block.x;
    return CodecRect({y0, x0}, {y1 - y0, x1 - x0});
  }
  void block_size(CodecPoint& nominal, CodecPoint& first) const override {
    nominal = setup_.block;
    first = seen_size(block_range().origin);
  }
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
    if (code.rows == 0 && record.num_passes >= 0 && !decoding_) {
      code.rows = record.rows;
      code.cols = record.cols;
      code.planes = record.magnitude_bits;
      code.missing = record.missing_msbs;
      code.passes = record.num_passes;
      const auto* words = reinterpret_cast<const std::uint32_t*>(record.samples);
      code.words.assign(words, words + ((record.rows + 3) & ~3) * record.cols);
      int bytes = 0;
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
  CodecPoint seen_size(CodecPoint index) const {
    const CodecRect& r = setup_.region;
    const int y0 = std::max(index.y * setup_.block.y, r.origin.y);
    const int x0 = std::max(index.x * setup_.block.x, r.origin.x);
    const int y1 = std::min((index.y + 1) * setup_.block.y, r.origin.y + r.size.y);
    const int x1 = std::min((index.x + 1) * setup_.block.x, r.origin.x + r.size.x);
    return CodecPoint(y1 - y0, x1 - x0);
  }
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
  CodecPoint index_;
  int taken_ = 0;
  bool decoding_ = false;
};

// A mask that is non-zero inside one rectangle of the band.
class RectangleMask : public RoiSource {
 public:
  RectangleMask(const CodecRect& band, const CodecRect& inside) : band_(band), inside_(inside) {}
  void detach() override { ++detached; }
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

class ArenaBlock {
 public:
  void attach(SampleArena& arena) {
    block_.assign(arena.total_reserved() / 8 + 1, 0);
    arena.attach_block(block_.data());
  }

 private:
  std::vector<std::uint64_t> block_;
};

using Plane = std::vector<std::vector<double>>;

Plane random_plane(const CodecRect& region, int magnitude, unsigned seed, bool integers) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-magnitude, magnitude);
  Plane plane(region.size.y, std::vector<double>(region.size.x));
  for (auto& row : plane) {
    for (double& v : row) v = integers ? std::floor(value(random)) : value(random);
  }
  return plane;
}

double read_sample(const SampleLine& line, int i) {
  if (line.is_16bit()) return line.fixed()[i];
  return line.is_reversible() ? line.ints()[i] : line.floats()[i];
}

void write_sample(SampleLine& line, int i, double value) {
  if (line.is_16bit()) {
    line.fixed()[i] = static_cast<std::int16_t>(std::lround(value));
  } else if (line.is_reversible()) {
    line.ints()[i] = static_cast<std::int32_t>(std::lround(value));
  } else {
    line.floats()[i] = static_cast<float>(value);
  }
}

struct CodedBand {
  std::map<std::pair<int, int>, StoredCode> store;
  Plane decoded;
  int blocks_coded = 0;
};

CodedBand code_and_decode(const BandSetup& setup, const Plane& plane, bool use_16bit,
                          RoiSource* roi = nullptr) {
  CodedBand result;
  {
    SampleArena arena;
    auto band = std::make_unique<MemoryBand>(setup, &result.store);
    MemoryBand* raw = band.get();
    auto encoder = make_subband_encoder(std::move(band), arena, use_16bit, 1.0f, roi);
    SampleLine line;
    line.reserve(arena, setup.region.size.x, setup.reversible, use_16bit);
    ArenaBlock block;
    block.attach(arena);
    line.take_storage();
    for (const auto& row : plane) {
      for (int i = 0; i < line.width(); ++i) write_sample(line, i, row[i]);
      encoder->push_line(line, false);
    }
    result.blocks_coded = raw->taken();
  }
  SampleArena arena;
  auto band = std::make_unique<MemoryBand>(setup, &result.store);
  band->set_decoding();
  auto decoder = make_subband_decoder(std::move(band), arena, use_16bit, 1.0f);
  SampleLine line;
  line.reserve(arena, setup.region.size.x, setup.reversible, use_16bit);
  ArenaBlock block;
  block.attach(arena);
  line.take_storage();
  for (int r = 0; r < setup.region.size.y; ++r) {
    decoder->pull_line(line, false);
    std::vector<double> row(line.width());
    for (int i = 0; i < line.width(); ++i) row[i] = read_sample(line, i);
    result.decoded.push_back(row);
  }
  return result;
}

// ---- whole bands -------------------------------------------------------------------

TEST(SubbandCodingTest, ReversibleBandsComeBackExactly) {
  const BandSetup setups[] = {
      {CodecRect({3, 5}, {37, 21}), CodecPoint(8, 16), 9},
      {CodecRect({0, 0}, {1, 1}), CodecPoint(32, 32), 9},
      {CodecRect({0, 0}, {64, 3}), CodecPoint(16, 4), 12},
      {CodecRect({5, 0}, {6, 40}), CodecPoint(4, 8), 9, 0, true, 0, true},  // transposed
  };
  for (const BandSetup& setup : setups) {
    for (bool use_16bit : {false, true}) {
      SCOPED_TRACE(std::to_string(setup.region.size.y) + "x" + std::to_string(setup.region.size.x) +
                   (use_16bit ? " 16-bit" : " 32-bit"));
      const Plane plane = random_plane(setup.region, 1 << (setup.planes - 2), 3, true);
      const CodedBand coded = code_and_decode(setup, plane, use_16bit);
      const CodecRect range = MemoryBand(setup, nullptr).block_range();
      EXPECT_EQ(coded.blocks_coded, range.size.y * range.size.x);
      EXPECT_EQ(coded.decoded, plane);
    }
  }
}

TEST(SubbandCodingTest, IrreversibleBandsComeBackWithinOneStep) {
  BandSetup setup{CodecRect({1, 2}, {29, 35}), CodecPoint(16, 16), 10, 0, false, 1.0f / 128};
  const Plane plane = random_plane(setup.region, 4, 9, false);
  for (bool use_16bit : {false, true}) {
    Plane input = plane;
    for (auto& row : input) {
      // 16-bit lines: 2^13 units, an eighth of the range so as to stay in 16 bits.
      for (double& v : row) v = use_16bit ? std::round(v / 8 * 8192) : v;
    }
    const CodedBand coded = code_and_decode(setup, input, use_16bit);
    double worst = 0;
    for (std::size_t r = 0; r < input.size(); ++r) {
      for (std::size_t c = 0; c < input[r].size(); ++c) {
        worst = std::max(worst, std::fabs(coded.decoded[r][c] - input[r][c]));
      }
    }
    // Mid-point reconstruction: within half a step of every non-zero index and
    // one step of zero; 16-bit values are in 2^13 units of the nominal value.
    const double step_units = use_16bit ? setup.step * 8192 : setup.step;
    EXPECT_LE(worst, step_units + (use_16bit ? 1.0 : 1e-6)) << (use_16bit ? "16-bit" : "32-bit");
  }
}

TEST(SubbandCodingTest, AZeroBlockHasNoPassesAndAllItsPlanesMissing) {
  const BandSetup setup{CodecRect({0, 0}, {8, 8}), CodecPoint(8, 8), 9};
  const Plane zeros(8, std::vector<double>(8, 0.0));
  const CodedBand coded = code_and_decode(setup, zeros, false);
  const StoredCode& code = coded.store.at({0, 0});
  EXPECT_EQ(code.passes, 0);
  EXPECT_EQ(code.missing, 9);
  EXPECT_EQ(coded.decoded, zeros);
}

TEST(SubbandCodingTest, TransposedBlocksFillTheirLinesAcross) {
  // A 4 x 8 block in the codestream is 8 lines of 4 values as seen.
  const BandSetup setup{CodecRect({0, 0}, {8, 4}), CodecPoint(8, 4), 9, 0, true, 0, true};
  Plane plane(8, std::vector<double>(4));
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 4; ++c) plane[r][c] = r * 4 + c;
  }
  const CodedBand coded = code_and_decode(setup, plane, false);
  const StoredCode& code = coded.store.at({0, 0});
  EXPECT_EQ(code.rows, 4);
  EXPECT_EQ(code.cols, 8);
  // Seen (row r, column c) sits at codestream (c, r).
  EXPECT_EQ(reversible_sample(code.words[2 * 8 + 5], 9), plane[5][2]);
  EXPECT_EQ(coded.decoded, plane);
}

TEST(SubbandCodingTest, MaxShiftRegionComesBackExactlyWithBackgroundBelowTheRegion) {
  const int planes = 8, shift = 8;
  const BandSetup setup{CodecRect({0, 0}, {32, 32}), CodecPoint(16, 16), planes, shift};
  const Plane plane = random_plane(setup.region, 100, 21, true);
  // Block (0, 0) lies wholly inside, block (0, 1) partly, the lower ones outside.
  RectangleMask mask(setup.region, CodecRect({0, 0}, {16, 20}));
  const CodedBand coded = code_and_decode(setup, plane, false, &mask);
  EXPECT_EQ(coded.decoded, plane);
  EXPECT_EQ(coded.store.at({0, 0}).planes, planes);
  EXPECT_EQ(coded.store.at({0, 1}).planes, planes + shift);
  EXPECT_EQ(coded.store.at({1, 1}).planes, planes + shift);
  // Background words lie wholly below the region's planes.
  const StoredCode& outside = coded.store.at({1, 1});
  for (std::uint32_t word : outside.words) {
    EXPECT_EQ(word & kMagnitudeMask & ~((1u << (31 - planes)) - 1), 0u);
  }
  EXPECT_EQ(mask.detached, 1);
}

TEST(SubbandCodingTest, AShiftSmallerThanTheBandsPlanesIsAnError) {
  ScopedTestSinks sinks;
  const BandSetup setup{CodecRect({0, 0}, {4, 4}), CodecPoint(4, 4), 8, 3};
  const Plane plane = random_plane(setup.region, 100, 2, true);
  RectangleMask mask(setup.region, CodecRect({0, 0}, {2, 2}));
  EXPECT_THROW(code_and_decode(setup, plane, false, &mask), SinkError);
}

TEST(SubbandCodingTest, ASourceIsDetachedAtOnceWhenTheBandNeedsNoMask) {
  const BandSetup setup{CodecRect({0, 0}, {4, 4}), CodecPoint(4, 4), 8};
  RectangleMask mask(setup.region, CodecRect({0, 0}, {2, 2}));
  SampleArena arena;
  std::map<std::pair<int, int>, StoredCode> store;
  auto encoder = make_subband_encoder(std::make_unique<MemoryBand>(setup, &store), arena, false,
                                      1.0f, &mask);
  EXPECT_EQ(mask.detached, 1);
}

TEST(SubbandCodingTest, AReversibleBandWithMoreThan31PlanesIsAnError) {
  ScopedTestSinks sinks;
  const BandSetup setup{CodecRect({0, 0}, {4, 4}), CodecPoint(4, 4), 32};
  SampleArena arena;
  std::map<std::pair<int, int>, StoredCode> store;
  EXPECT_THROW(make_subband_encoder(std::make_unique<MemoryBand>(setup, &store), arena, false, 1.0f,
                                    nullptr),
               SinkError);
  EXPECT_THROW(
      make_subband_decoder(std::make_unique<MemoryBand>(setup, &store), arena, false, 1.0f),
      SinkError);
}

}  // namespace
}  // namespace jp2codec
