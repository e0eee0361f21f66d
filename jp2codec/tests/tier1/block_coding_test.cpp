// Tier-1 encoding and decoding: round trips at every truncation point against an
// independent model of the pass scan, slopes, early stop, and damage handling.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier1/block_decoder.h"
#include "tier1/block_encoder.h"
#include "tier1/pass_slopes.h"
#include "tier1/tier1_blocks.h"

namespace jp2codec {
namespace {

using testing::BlockShape;
using testing::SampleBlock;

std::vector<int32_t> decoded_samples(const CodeBlockRecord& record) {
  const std::size_t count = static_cast<std::size_t>((record.rows + 3) / 4 * 4) * record.cols;
  std::vector<int32_t> out(record.samples, record.samples + count);
  // Rows of the padding stripe are never decoded; compare only real rows.
  out.resize(static_cast<std::size_t>(record.rows) * record.cols);
  return out;
}

std::vector<int32_t> real_rows(std::vector<int32_t> words, const BlockShape& shape) {
  words.resize(static_cast<std::size_t>(shape.rows) * shape.cols);
  return words;
}

// Restores the fast-pass switch at the end of a test.
class FastPassSwitch {
 public:
  explicit FastPassSwitch(bool on) : saved_(fast_passes_enabled) { fast_passes_enabled = on; }
  ~FastPassSwitch() { fast_passes_enabled = saved_; }

 private:
  bool saved_;
};

struct Size {
  int32_t rows;
  int32_t cols;
};

// Encodes the block with every pass and decodes every prefix of its passes: each
// gives the samples the model of the pass scan expects; the non-zero slopes strictly
// decrease.
void check_every_truncation_point(const BlockShape& shape, const SampleBlock& block) {
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  CodeBlockRecord encoded;
  CodeBlockRecord decoding;
  const int32_t passes = testing::encode_samples(encoded, shape, block, shape.orientation == 0, 1.0);
  ASSERT_EQ(passes, std::max(3 * (shape.magnitude_bits - block.missing_msbs) - 2, 0));
  const auto expected = testing::expected_after_passes(shape, block, passes);
  for (int32_t n = 0; n <= passes; ++n) {
    testing::load_truncated(decoding, encoded, shape, n);
    decoder->decode_block(decoding);
    ASSERT_EQ(decoding.num_passes, n);
    ASSERT_EQ(decoded_samples(decoding), real_rows(expected[n], shape))
        << shape.rows << "x" << shape.cols << " orientation " << shape.orientation << " passes " << n
        << " of " << passes;
  }
  uint16_t previous = 0xFFFF;
  bool first = true;
  for (int32_t i = 0; i < passes; ++i) {
    const uint16_t slope = encoded.pass_slopes[i];
    if (slope == 0) continue;
    if (!first) ASSERT_LT(slope, previous) << "pass " << i;
    previous = slope;
    first = false;
  }
}

class BlockRoundTripTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(BlockRoundTripTest, EveryTruncationPointDecodesToItsCoefficients) {
  const int32_t modes = GetParam();
  const Size sizes[] = {{1, 1}, {5, 7}, {4, 1024}, {1024, 4}, {64, 64}};
  std::mt19937 rng(1000 + modes);
  for (const Size& size : sizes) {
    for (int32_t orientation = 0; orientation < 4; ++orientation) {
      const BlockShape shape{size.rows, size.cols, orientation, modes, 9 + orientation};
      check_every_truncation_point(shape, testing::make_samples(shape, rng, orientation * 0.2));
    }
  }
}

// The deepest blocks: 31 magnitude planes, the most a sample word holds, with no
// plane missing, so that 91 passes run from bit 30 down to bit 0. The last plane's
// passes make a reversible sample exact; without them every sample whose lowest bit
// is set comes back 1 off.
TEST_P(BlockRoundTripTest, ThirtyOnePlanesDecodeDownToTheLastPlane) {
  const int32_t modes = GetParam();
  const Size sizes[] = {{5, 7}, {32, 32}};
  std::mt19937 rng(2000 + modes);
  for (const Size& size : sizes) {
    for (int32_t orientation = 0; orientation < 4; ++orientation) {
      const BlockShape shape{size.rows, size.cols, orientation, modes, 31};
      SampleBlock block = testing::make_samples(shape, rng, orientation * 0.2);
      block.words[0] = static_cast<int32_t>(0xFFFFFFFFu);  // -(2^31 - 1): every plane set
      block.words[1] = 0x40000001;
      block.missing_msbs = 0;
      check_every_truncation_point(shape, block);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, BlockRoundTripTest,
                         ::testing::Values(0, 1, 2, 4, 8, 16, 32, 63));

TEST(BlockEncoderTest, SettledPassesNeverEndInFfOrFf7f) {
  std::mt19937 rng(4);
  CodeBlockRecord record;
  for (int32_t modes : {0, 1, 2, 8, 32}) {
    const BlockShape shape{32, 32, 1, modes, 12};
    const SampleBlock block = testing::make_samples(shape, rng);
    const int32_t passes = testing::encode_samples(record, shape, block, false, 1.0);
    int32_t end = 0;
    for (int32_t i = 0; i < passes; ++i) {
      end += record.pass_lengths[i];
      if (record.pass_lengths[i] == 0) continue;
      ASSERT_NE(record.data[end - 1], 0xFF) << "pass " << i;
      if (end >= 2) ASSERT_FALSE(record.data[end - 2] == 0xFF && record.data[end - 1] == 0x7F);
    }
  }
}

TEST(BlockEncoderTest, AllZeroBlockCodesOnePassWithSlopeZero) {
  CodeBlockRecord record;
  record.rows = 16;
  record.cols = 16;
  record.magnitude_bits = 8;
  record.missing_msbs = 0;
  record.num_passes = 1;
  record.reserve_samples(256);
  std::fill(record.samples, record.samples + 256, 0);
  BlockEncoder::create()->encode_block(record, false, 1.0, 0);
  ASSERT_EQ(record.num_passes, 1);
  EXPECT_EQ(record.pass_slopes[0], 0);
}

TEST(BlockEncoderTest, ReversibleBlockEndsWithATruncationPoint) {
  CodeBlockRecord record;
  record.rows = 4;
  record.cols = 4;
  record.magnitude_bits = 4;
  record.missing_msbs = 0;
  record.num_passes = 1;
  record.reserve_samples(16);
  std::fill(record.samples, record.samples + 16, 0);
  BlockEncoder::create()->encode_block(record, true, 1.0, 0);
  ASSERT_EQ(record.num_passes, 1);
  EXPECT_EQ(record.pass_slopes[0], 1);
}

TEST(BlockEncoderTest, EarlyStopLeavesSettledLengthsThatStillDecode) {
  std::mt19937 rng(8);
  CodeBlockRecord record;
  CodeBlockRecord decoding;
  const BlockShape shape{64, 64, 3, 0, 14};
  const SampleBlock block = testing::make_samples(shape, rng);
  const int32_t all = 3 * (shape.magnitude_bits - block.missing_msbs) - 2;
  const int32_t passes = testing::encode_samples(record, shape, block, false, 1.0, 0xF000);
  ASSERT_LT(passes, all);
  ASSERT_GE(passes, 3);
  const auto expected = testing::expected_after_passes(shape, block, passes);
  testing::load_truncated(decoding, record, shape, passes);
  BlockDecoder::create()->decode_block(decoding);
  EXPECT_EQ(decoded_samples(decoding), real_rows(expected[passes], shape));
}

TEST(BlockEncoderTest, NoEarlyStopForLowFloorsOrTheLlBand) {
  std::mt19937 rng(9);
  CodeBlockRecord record;
  for (const auto& [orientation, floor] : {std::pair<int, int>{0, 0xF000}, {3, 1}, {3, 0}}) {
    const BlockShape shape{64, 64, orientation, 0, 14};
    const SampleBlock block = testing::make_samples(shape, rng);
    const int32_t all = 3 * (shape.magnitude_bits - block.missing_msbs) - 2;
    EXPECT_EQ(testing::encode_samples(record, shape, block, false, 1.0, static_cast<uint16_t>(floor)), all);
  }
}

TEST(BlockEncoderTest, AcceptsAnySampleWordsAndPassCounts) {
  // Arbitrary words (bits above the first coded plane included), missing MSBs and
  // wanted passes beyond what the planes allow: the coder stays inside its arrays
  // and reports lengths that lie within data.
  std::mt19937 rng(21);
  std::unique_ptr<BlockEncoder> encoder = BlockEncoder::create();
  CodeBlockRecord record;
  for (int run = 0; run < 200; ++run) {
    record.rows = 1 + static_cast<int32_t>(rng() % 64);
    record.cols = 1 + static_cast<int32_t>(rng() % 64);
    record.orientation = static_cast<int32_t>(rng() % 4);
    record.modes = static_cast<int32_t>(rng() % 64);
    record.magnitude_bits = static_cast<int32_t>(rng() % 32);
    record.missing_msbs = static_cast<int32_t>(rng() % 40) - 4;
    record.num_passes = static_cast<int32_t>(rng() % 120) - 10;
    const int32_t words = (record.rows + 3) / 4 * 4 * record.cols;
    record.reserve_samples(words);
    for (int32_t i = 0; i < words; ++i) record.samples[i] = static_cast<int32_t>(rng());
    encoder->encode_block(record, run % 2 == 0, run % 3 == 0 ? 0.0 : 2.0,
                          static_cast<uint16_t>(rng()));
    ASSERT_GE(record.num_passes, 0);
    ASSERT_LE(record.num_passes, kMaxCodingPasses);
    int64_t total = 0;
    for (int32_t i = 0; i < record.num_passes; ++i) {
      ASSERT_GE(record.pass_lengths[i], 0);
      total += record.pass_lengths[i];
    }
    ASSERT_LE(total, record.data_capacity);
  }
}

TEST(PassSlopesTest, HullSlopesDecreaseAndZeroDistortionIsNoTruncationPoint) {
  const int32_t lengths[] = {10, 5, 0, 20, 8};
  const double distortions[] = {1e6, 0.0, 10.0, 1e6, 1e3};
  uint16_t slopes[5];
  derive_pass_slopes(lengths, distortions, slopes, 5);
  EXPECT_EQ(slopes[1], 0);  // no distortion gained
  // Pass 3 gains far more per byte than pass 2 and so hides it behind the hull.
  EXPECT_EQ(slopes[2], 0);
  EXPECT_GT(slopes[0], slopes[3]);
  EXPECT_GT(slopes[3], slopes[4]);
  EXPECT_GT(slopes[4], 0);
}

TEST(PassSlopesTest, SlopeScaleAndItsInverseAgree) {
  for (uint16_t slope : {100, 20000, 50000, 65000}) {
    EXPECT_NEAR(slope_from_lambda(lambda_from_slope(slope) * 1.0001), slope, 1);
  }
  EXPECT_EQ(slope_from_lambda(0), 0);
  EXPECT_EQ(slope_from_lambda(1e-300), 2);
  EXPECT_EQ(slope_from_lambda(1e300), 0xFFFF);
}

TEST(BlockDecoderTest, FastAndPlainPassDecodersAreBitIdentical) {
  std::mt19937 rng(31337);
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  CodeBlockRecord encoded;
  CodeBlockRecord plain;
  CodeBlockRecord fast;
  std::uniform_int_distribution<int> pick(0, 63);
  for (int run = 0; run < 300; ++run) {
    // Every fourth block is wide and low: the fast refinement pass works on groups
    // of columns, and these cross the groups' ends. A few are wider than it lists
    // in 16-bit offsets (three rows and a group past 21,824 columns).
    const bool wide = run % 4 == 1;
    const bool wider_than_listed = run % 100 == 5;
    const int32_t rows = 1 + static_cast<int32_t>(rng() % (wide ? 12 : 64));
    int32_t cols = wide ? 65 + static_cast<int32_t>(rng() % 300) : 1 + static_cast<int32_t>(rng() % 64);
    if (wider_than_listed) cols = 21825 + static_cast<int32_t>(rng() % 300);
    const BlockShape shape{rows, cols, static_cast<int32_t>(rng() % 4), pick(rng),
                           6 + static_cast<int32_t>(rng() % 10)};
    const SampleBlock block = testing::make_samples(shape, rng, (rng() % 4) * 0.25);
    const int32_t passes = testing::encode_samples(encoded, shape, block, false, 1.0);
    // Also random bytes in place of the coded data: both forms must agree on garbage.
    const bool garbage = run % 3 == 0;
    if (garbage) {
      int32_t total = 0;
      for (int32_t i = 0; i < passes; ++i) total += encoded.pass_lengths[i];
      for (int32_t i = 0; i < total; ++i) encoded.data[i] = static_cast<uint8_t>(rng());
    }
    const int32_t n = passes == 0 ? 0 : static_cast<int32_t>(rng() % (passes + 1));
    testing::load_truncated(plain, encoded, shape, n);
    testing::load_truncated(fast, encoded, shape, n);
    {
      FastPassSwitch use(false);
      decoder->decode_block(plain);
    }
    {
      FastPassSwitch use(true);
      decoder->decode_block(fast);
    }
    ASSERT_EQ(decoded_samples(plain), decoded_samples(fast)) << "run " << run;
  }
}

TEST(BlockDecoderTest, NothingToDecodeGivesZerosWithoutTouchingData) {
  CodeBlockRecord record;
  record.rows = 8;
  record.cols = 8;
  record.magnitude_bits = 5;
  record.missing_msbs = 5;  // K - Z = 0
  record.num_passes = 4;
  record.reserve_passes(4, false);
  record.reserve_samples(64);
  std::fill(record.samples, record.samples + 64, 77);
  BlockDecoder::create()->decode_block(record);  // data is null: never read
  for (int i = 0; i < 64; ++i) EXPECT_EQ(record.samples[i], 0);
}

TEST(BlockDecoderTest, PassLengthsBeyondTheDataAreNeverRead) {
  std::mt19937 rng(3);
  CodeBlockRecord record;
  const BlockShape shape{16, 16, 0, 0, 10};
  const SampleBlock block = testing::make_samples(shape, rng);
  const int32_t passes = testing::encode_samples(record, shape, block, false, 1.0);
  const auto expected = testing::expected_after_passes(shape, block, passes);
  // The passes before a malformed length are decoded and the record claims no more.
  struct Case {
    const char* what;
    int32_t bad_pass;
    int32_t bad_length;
  };
  for (const Case& c : {Case{"beyond the data", passes / 2, 1 << 30},
                        Case{"negative", passes / 3, -5},
                        Case{"just past the spare bytes", passes - 1, 0}}) {
    CodeBlockRecord decoding;
    testing::load_truncated(decoding, record, shape, passes);
    if (c.bad_length != 0) {
      decoding.pass_lengths[c.bad_pass] = c.bad_length;
    } else {
      decoding.pass_lengths[c.bad_pass] += 1;  // one byte more than data holds
    }
    BlockDecoder::create()->decode_block(decoding);
    EXPECT_EQ(decoding.num_passes, c.bad_pass) << c.what;
    EXPECT_EQ(decoded_samples(decoding), real_rows(expected[c.bad_pass], shape)) << c.what;
  }
  // More passes than the pass arrays hold: only those that have lengths.
  CodeBlockRecord decoding;
  testing::load_truncated(decoding, record, shape, passes);
  decoding.num_passes = decoding.pass_capacity + 5;
  BlockDecoder::create()->decode_block(decoding);
  EXPECT_EQ(decoding.num_passes, passes);
}

// Damage: a block coded with the given modes, then one byte of the segment that
// begins with pass `segment_pass` changed.
struct Damaged {
  CodeBlockRecord record;
  int32_t passes = 0;
};

void make_damaged(Damaged& damaged, int32_t modes, int32_t segment_pass, uint8_t flip,
                  int32_t byte = 0) {
  std::mt19937 rng(55);
  const BlockShape shape{32, 32, 2, modes, 12};
  const SampleBlock block = testing::make_samples(shape, rng);
  CodeBlockRecord encoded;
  damaged.passes = testing::encode_samples(encoded, shape, block, false, 1.0);
  testing::load_truncated(damaged.record, encoded, shape, damaged.passes);
  int32_t offset = 0;
  for (int32_t i = 0; i < segment_pass; ++i) offset += encoded.pass_lengths[i];
  if (byte < 0) byte += encoded.pass_lengths[segment_pass];  // counted from the end
  ASSERT_GE(byte, 0);
  ASSERT_GT(encoded.pass_lengths[segment_pass], byte);
  damaged.record.data[offset + byte] ^= flip;
}

TEST(BlockDamageTest, RecoveryDropsTheDamagedSegmentAndWarnsOncePerRecord) {
  testing::ScopedTestSinks sinks;
  Damaged damaged;
  // Terminate + predictable: every pass is its own checked segment; pass 2 is the
  // third segment.
  make_damaged(damaged, kModeTerminate | kModePredictable, 2, 0x24);
  damaged.record.recovery_mode = 1;
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  decoder->decode_block(damaged.record);
  EXPECT_EQ(damaged.record.num_passes, 2);
  EXPECT_EQ(sinks.warnings().completed_messages(), 1);
  // The same record with damaged data again: no second warning.
  damaged.record.num_passes = damaged.passes;
  decoder->decode_block(damaged.record);
  EXPECT_EQ(damaged.record.num_passes, 2);
  EXPECT_EQ(sinks.warnings().completed_messages(), 1);
}

TEST(BlockDamageTest, WrongPaddingOfARawSegmentIsFound) {
  testing::ScopedTestSinks sinks;
  Damaged damaged;
  // Bypass + terminate + predictable: pass 10 is a raw significance pass in a
  // segment of its own, padded 0, 1, 0, 1, ...; its last bit is flipped.
  make_damaged(damaged, kModeBypass | kModeTerminate | kModePredictable, 10, 0x01, -1);
  damaged.record.recovery_mode = 1;
  BlockDecoder::create()->decode_block(damaged.record);
  EXPECT_EQ(damaged.record.num_passes, 10);
  EXPECT_EQ(sinks.warnings().completed_messages(), 1);
}

TEST(BlockDamageTest, PredictableSegmentationKeepsThroughTheLastGoodCleanup) {
  testing::ScopedTestSinks sinks;
  Damaged damaged;
  // Predictable + segmentation in one long segment: the first byte of pass 12 is
  // changed, so the first wrong segmentation symbol follows some cleanup pass
  // i >= 12 and the passes kept, i - 2, end with the cleanup before it.
  make_damaged(damaged, kModePredictable | kModeSegmentation, 12, 0x10, 0);
  damaged.record.recovery_mode = 1;
  BlockDecoder::create()->decode_block(damaged.record);
  EXPECT_EQ(damaged.record.num_passes % 3, 1);  // ends with a cleanup pass
  EXPECT_GE(damaged.record.num_passes, 10);
  EXPECT_LT(damaged.record.num_passes, damaged.passes);
  EXPECT_EQ(sinks.warnings().completed_messages(), 1);
}

TEST(BlockDamageTest, StrictModeReportsAnError) {
  testing::ScopedTestSinks sinks;
  Damaged damaged;
  make_damaged(damaged, kModeTerminate | kModePredictable, 2, 0x24);
  damaged.record.strict_mode = 1;
  EXPECT_THROW(BlockDecoder::create()->decode_block(damaged.record), testing::SinkError);
  EXPECT_EQ(damaged.record.num_passes, 2);
}

TEST(BlockDamageTest, WithoutRecoveryOrStrictModeDamageGoesUnnoticed) {
  testing::ScopedTestSinks sinks;
  Damaged damaged;
  make_damaged(damaged, kModeTerminate | kModePredictable, 2, 0x24);
  BlockDecoder::create()->decode_block(damaged.record);
  EXPECT_EQ(damaged.record.num_passes, damaged.passes);
  EXPECT_EQ(sinks.warnings().completed_messages(), 0);
}

TEST(BlockDamageTest, WrongSegmentationSymbolKeepsThePassesThroughThePreviousCleanup) {
  testing::ScopedTestSinks sinks;
  Damaged damaged;
  // Terminate + segmentation: the cleanup pass with index 6 is its own segment and
  // ends with the segmentation symbols; its first byte is changed. The passes kept
  // end with the cleanup pass with index 3.
  make_damaged(damaged, kModeTerminate | kModeSegmentation, 6, 0x0F);
  damaged.record.recovery_mode = 1;
  BlockDecoder::create()->decode_block(damaged.record);
  EXPECT_EQ(damaged.record.num_passes, 4);
  EXPECT_EQ(sinks.warnings().completed_messages(), 1);
}

}  // namespace
}  // namespace jp2codec
