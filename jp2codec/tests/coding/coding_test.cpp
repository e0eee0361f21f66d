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
#include "coding/memory_band.h"
#include "support/sample_line_values.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::ArenaBlock;
using testing::BandSetup;
using testing::MemoryBand;
using testing::read_sample;
using testing::RectangleMask;
using testing::ScopedTestSinks;
using testing::SinkError;
using testing::StoredCode;
using testing::write_sample;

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

// The quantiser's edges against an index worked out in 64-bit integers: truncation
// towards zero, no sign on a zero index (-0 and small negatives), and the largest
// magnitude for anything at or beyond 2^31 - 1.
TEST(SampleWordsTest, IrreversibleWordsTruncateAndSaturate) {
  struct Case {
    float value;
    float factor;
  };
  const Case cases[] = {{-0.0f, 1.0f},        {-0.4f, 1.0f},         {0.999f, 1.0f},
                        {-2.75f, 4.0f},       {1.0f, 2147483520.0f}, {-1.0f, 2147483647.0f},
                        {3.0f, 1e10f},        {-1e30f, 1e10f},       {12345.678f, 1024.0f}};
  for (const Case& c : cases) {
    const double scaled = std::fabs(static_cast<double>(c.value) * c.factor);
    const std::int64_t index =
        scaled >= 2147483647.0 ? 2147483647 : static_cast<std::int64_t>(std::trunc(scaled));
    const std::uint32_t want =
        (c.value < 0 && index != 0 ? kSignBit : 0u) | static_cast<std::uint32_t>(index);
    EXPECT_EQ(irreversible_word(c.value, c.factor), want) << c.value << " x " << c.factor;
  }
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

// Empty blocks after coded ones, runs of empty blocks, and a short first block row in
// every block column: the lines an empty block leaves must read as zeros however the
// blocks above it went (the decoder clears a column's lines only when needed).
TEST(SubbandCodingTest, EmptyBlocksAmongCodedOnesComeBackAsZeros) {
  const BandSetup setup{CodecRect({2, 3}, {30, 21}), CodecPoint(4, 8), 9};
  const Plane values = random_plane(setup.region, 100, 5, true);
  // Block rows (4 high, the first 2) coded or empty per block column.
  const char* pattern[] = {"x.x.", "xx..", "..x.", "...x", "x...", "....", ".x.x", "xxxx"};
  Plane plane = values;
  for (int r = 0; r < setup.region.size.y; ++r) {
    const int block_row = (setup.region.origin.y + r) / 4;
    for (int c = 0; c < setup.region.size.x; ++c) {
      const int block_column = (setup.region.origin.x + c) / 8;
      if (pattern[block_row][block_column] == '.') plane[r][c] = 0;
    }
  }
  for (bool use_16bit : {false, true}) {
    const CodedBand coded = code_and_decode(setup, plane, use_16bit);
    EXPECT_EQ(coded.decoded, plane) << (use_16bit ? "16-bit" : "32-bit");
  }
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

// K = 16 and s = 16 need 32 planes, one more than a block carries: a background
// sample's lowest plane would fall off the word. Odd background values are refused;
// even ones lose nothing and come back exactly from blocks coded with 31 planes.
TEST(SubbandCodingTest, AShiftBeyond31PlanesInAReversibleBandCodesOnlyWhatItKeeps) {
  ScopedTestSinks sinks;
  const BandSetup setup{CodecRect({0, 0}, {16, 16}), CodecPoint(8, 8), 16, 16};
  Plane plane = random_plane(setup.region, 1000, 4, true);
  RectangleMask odd_mask(setup.region, CodecRect({0, 0}, {4, 4}));
  EXPECT_THROW(code_and_decode(setup, plane, false, &odd_mask), SinkError);
  for (auto& row : plane) {
    for (double& v : row) v *= 2;
  }
  RectangleMask mask(setup.region, CodecRect({0, 0}, {4, 4}));
  const CodedBand coded = code_and_decode(setup, plane, false, &mask);
  EXPECT_EQ(coded.decoded, plane);
  EXPECT_EQ(sinks.warnings().completed_messages(), 0);
  EXPECT_EQ(coded.store.at({0, 0}).planes, 31);
  EXPECT_EQ(coded.store.at({1, 1}).planes, 31);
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
