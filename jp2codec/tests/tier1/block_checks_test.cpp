// Block coding around the passes: the segment schedule, the damage checks on
// undamaged data (no false alarms in strict mode), the segmentation symbol at the
// end of a cut segment, the rows of a partial stripe and the timing repetitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier1/block_decoder.h"
#include "tier1/block_encoder.h"
#include "tier1/pass_schedule.h"
#include "tier1/tier1_blocks.h"

namespace jp2codec {
namespace {

using testing::BlockShape;
using testing::SampleBlock;

TEST(PassScheduleTest, SegmentsFollowTheBypassAndTerminateRules) {
  constexpr int32_t kAll = 0x7FFFFFFF;
  struct Case {
    int32_t modes;
    int32_t first;
    int32_t span;
  };
  const Case cases[] = {
      {0, 0, kAll},  {0, 7, kAll},  {kModeReset | kModeCausal, 4, kAll},
      {kModeBypass, 0, 10},         {kModeBypass, 9, 1},
      {kModeBypass, 10, 2},         // significance and refinement: one raw segment
      {kModeBypass, 12, 1},         // cleanup: a one-pass MQ segment
      {kModeBypass, 13, 2},         {kModeTerminate, 0, 1},
      {kModeTerminate, 11, 1},      {kModeBypass | kModeTerminate, 3, 1},
      {kModeBypass | kModeTerminate, 10, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_span(c.first, c.modes), c.span)
        << "modes " << c.modes << " first pass " << c.first;
  }
  const PassKind kinds[] = {kCleanup, kSignificance, kRefinement, kCleanup, kSignificance};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(kind_of_pass(i), kinds[i]) << i;
}

// Decodes every truncation point of the encoded block in strict mode; with the
// error sink throwing, a false damage report fails the test.
void expect_every_prefix_passes_strict_checks(const BlockShape& shape, const SampleBlock& block,
                                              const CodeBlockRecord& encoded, int32_t passes) {
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  const auto expected = testing::expected_after_passes(shape, block, passes);
  CodeBlockRecord decoding;
  for (int32_t n = 0; n <= passes; ++n) {
    testing::load_truncated(decoding, encoded, shape, n);
    decoding.strict_mode = 1;
    ASSERT_NO_THROW(decoder->decode_block(decoding))
        << shape.rows << "x" << shape.cols << " modes " << shape.modes << " passes " << n;
    ASSERT_EQ(decoding.num_passes, n);
    std::vector<int32_t> samples(decoding.samples,
                                 decoding.samples + static_cast<std::size_t>(shape.rows) * shape.cols);
    std::vector<int32_t> wanted = expected[n];
    wanted.resize(samples.size());
    ASSERT_EQ(samples, wanted) << "modes " << shape.modes << " passes " << n;
  }
}

class UndamagedChecksTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(UndamagedChecksTest, StrictModeAcceptsEveryTruncationPointOfCleanData) {
  testing::ScopedTestSinks sinks;
  const int32_t modes = GetParam();
  std::mt19937 rng(300 + modes);
  struct Size {
    int32_t rows;
    int32_t cols;
  };
  for (const Size size : {Size{1, 1}, Size{5, 7}, Size{64, 64}, Size{8, 300}}) {
    for (int32_t orientation = 0; orientation < 4; ++orientation) {
      const BlockShape shape{size.rows, size.cols, orientation, modes, 10 + orientation};
      const SampleBlock block = testing::make_samples(shape, rng, orientation * 0.25);
      CodeBlockRecord encoded;
      const int32_t passes = testing::encode_samples(encoded, shape, block, orientation == 0, 1.0);
      expect_every_prefix_passes_strict_checks(shape, block, encoded, passes);
    }
  }
  EXPECT_EQ(sinks.warnings().completed_messages(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    CheckedModes, UndamagedChecksTest,
    ::testing::Values(kModePredictable, kModePredictable | kModeTerminate,
                      kModePredictable | kModeBypass,
                      kModePredictable | kModeBypass | kModeTerminate,
                      kModePredictable | kModeReset | kModeCausal, kModeSegmentation,
                      kModeSegmentation | kModePredictable, kModeSegmentation | kModeTerminate,
                      kModeSegmentation | kModeBypass | kModeTerminate, 63));

TEST(UndamagedChecksTest, EarlyStopInPredictableModeEndsWithACheckedSegment) {
  testing::ScopedTestSinks sinks;
  std::mt19937 rng(8);
  for (int32_t modes : {kModePredictable | kModeTerminate, 63}) {
    const BlockShape shape{64, 64, 3, modes, 14};
    const SampleBlock block = testing::make_samples(shape, rng);
    CodeBlockRecord encoded;
    const int32_t all = 3 * (shape.magnitude_bits - block.missing_msbs) - 2;
    const int32_t passes = testing::encode_samples(encoded, shape, block, false, 1.0, 0xF000);
    ASSERT_LT(passes, all) << "modes " << modes;
    expect_every_prefix_passes_strict_checks(shape, block, encoded, passes);
  }
}

// A layer that ends inside a segment cuts its last pass's codeword, and a peer may
// place that pass's end before the bytes its segmentation symbol needs. The same
// bytes are decoded twice: once where the block could have more passes (the segment
// was cut: the symbol is no damage, even in strict mode), once where these passes are
// all the block can have (the segment is complete: the wrong symbol is damage).
TEST(SegmentationSymbolTest, AWrongSymbolIsDamageOnlyWhereTheSegmentIsComplete) {
  testing::ScopedTestSinks sinks;
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  const int32_t mode_sets[] = {kModeSegmentation, kModeSegmentation | kModeReset,
                               kModeSegmentation | kModeReset | kModeCausal, kModeSegmentation | kModeBypass};
  for (const int32_t modes : mode_sets) {
    std::mt19937 rng(40 + modes);
    const BlockShape shape{32, 32, 0, modes, 12};
    const SampleBlock block = testing::make_samples(shape, rng);
    CodeBlockRecord encoded;
    const int32_t all = testing::encode_samples(encoded, shape, block, false, 1.0);
    bool symbol_cut = false;
    // passes = 3k + 1 ends with a cleanup pass; its end moves back by `cut` bytes.
    for (int32_t passes = 4; passes < std::min(all, 10) && !symbol_cut; passes += 3) {
      for (int32_t cut = 1; cut <= 3 && !symbol_cut; ++cut) {
        CodeBlockRecord complete;
        testing::load_truncated(complete, encoded, shape, passes);
        if (complete.pass_lengths[passes - 1] < cut) continue;
        complete.pass_lengths[passes - 1] -= cut;
        complete.magnitude_bits = complete.missing_msbs + (passes + 2) / 3;  // no more passes possible
        complete.recovery_mode = 1;
        decoder->decode_block(complete);
        if (complete.num_passes == passes) continue;  // the symbol survived this cut
        symbol_cut = true;

        CodeBlockRecord layer_end;
        testing::load_truncated(layer_end, encoded, shape, passes);
        layer_end.pass_lengths[passes - 1] -= cut;
        layer_end.strict_mode = 1;
        ASSERT_NO_THROW(decoder->decode_block(layer_end)) << "modes " << modes << " passes " << passes;
        EXPECT_EQ(layer_end.num_passes, passes) << "modes " << modes;
      }
    }
    EXPECT_TRUE(symbol_cut) << "no cut spoilt a symbol with modes " << modes;
  }
}

TEST(BlockDecoderTest, RowsBelowAPartialStripeStayZero) {
  // 5 rows: the second stripe holds one row; rows 5-7 of its sample words are
  // outside the block and must never be decoded into, whatever the data say.
  std::mt19937 rng(17);
  const BlockShape shape{5, 7, 3, 0, 12};
  const SampleBlock block = testing::make_samples(shape, rng);
  CodeBlockRecord encoded;
  const int32_t passes = testing::encode_samples(encoded, shape, block, false, 1.0);
  CodeBlockRecord decoding;
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  std::vector<uint8_t> random_bytes(600);
  for (int round = 0; round < 2; ++round) {
    testing::load_truncated(decoding, encoded, shape, passes);
    if (round == 1) {  // random data under the same lengths
      for (int32_t i = 0; i < decoding.data_capacity - 2; ++i) decoding.data[i] = static_cast<uint8_t>(rng());
    }
    decoder->decode_block(decoding);
    for (int32_t i = 5 * 7; i < 8 * 7; ++i) ASSERT_EQ(decoding.samples[i], 0) << "word " << i;
  }
}

TEST(BlockTimingTest, RepetitionsGiveTheSameResultsAndCountEachBlockOnce) {
  std::mt19937 rng(23);
  const BlockShape shape{64, 64, 1, kModeBypass | kModeSegmentation, 12};
  const SampleBlock block = testing::make_samples(shape, rng);

  CodeBlockRecord once;
  const int32_t passes = testing::encode_samples(once, shape, block, false, 1.0);
  CodeBlockRecord timed;
  timed.repeat_count = 3;
  ASSERT_EQ(testing::encode_samples(timed, shape, block, false, 1.0), passes);
  EXPECT_EQ(timed.sample_count, 64u * 64u);
  EXPECT_GT(timed.clock_total, 0);
  int32_t bytes = 0;
  for (int32_t i = 0; i < passes; ++i) {
    ASSERT_EQ(timed.pass_lengths[i], once.pass_lengths[i]) << i;
    ASSERT_EQ(timed.pass_slopes[i], once.pass_slopes[i]) << i;
    bytes += once.pass_lengths[i];
  }
  ASSERT_TRUE(std::equal(once.data, once.data + bytes, timed.data));

  CodeBlockRecord decoding;
  testing::load_truncated(decoding, once, shape, passes);
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  decoder->decode_block(decoding);
  const std::vector<int32_t> plain(decoding.samples, decoding.samples + 64 * 64);
  EXPECT_EQ(decoding.sample_count, 0u);
  EXPECT_EQ(decoding.clock_total, 0);

  decoding.repeat_count = 3;
  decoder->decode_block(decoding);
  decoder->decode_block(decoding);
  EXPECT_EQ(decoding.num_passes, passes);
  EXPECT_EQ(std::vector<int32_t>(decoding.samples, decoding.samples + 64 * 64), plain);
  EXPECT_EQ(decoding.sample_count, 2u * 64u * 64u);
  EXPECT_GT(decoding.clock_total, 0);
}

}  // namespace
}  // namespace jp2codec
