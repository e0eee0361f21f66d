// Coded block data changed at every byte and cut at every byte, in every
// combination of the code-block styles: the plain and fast pass decoders agree in
// every decoding mode, strict mode reports exactly the damage recovery mode finds,
// and what recovery keeps of a block whose segments are checked one pass at a time
// is what the undamaged passes decode to.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier1/block_decoder.h"
#include "tier1/tier1_blocks.h"

namespace jp2codec {
namespace {

using testing::BlockShape;
using testing::SampleBlock;

class FastPassSwitch {
 public:
  explicit FastPassSwitch(bool on) : saved_(fast_passes_enabled) { fast_passes_enabled = on; }
  ~FastPassSwitch() { fast_passes_enabled = saved_; }

 private:
  bool saved_;
};

enum class Mode { normal, strict, recovery };

struct Outcome {
  bool reported = false;  // strict: an error; recovery: passes dropped
  int32_t passes = 0;
  std::vector<int32_t> samples;

  bool operator==(const Outcome& other) const {
    return reported == other.reported && passes == other.passes && samples == other.samples;
  }
};

Outcome decode(const CodeBlockRecord& prepared, const BlockShape& shape, Mode mode, bool fast) {
  CodeBlockRecord record;
  record.rows = prepared.rows;
  record.cols = prepared.cols;
  record.orientation = prepared.orientation;
  record.modes = prepared.modes;
  record.magnitude_bits = prepared.magnitude_bits;
  record.missing_msbs = prepared.missing_msbs;
  record.num_passes = prepared.num_passes;
  record.reserve_passes(std::max(prepared.num_passes, 1), false);
  std::copy(prepared.pass_lengths, prepared.pass_lengths + prepared.num_passes, record.pass_lengths);
  record.reserve_data(prepared.data_capacity, false);
  std::copy(prepared.data, prepared.data + prepared.data_capacity, record.data);
  record.strict_mode = mode == Mode::strict ? 1 : 0;
  record.recovery_mode = mode == Mode::recovery ? 1 : 0;
  Outcome outcome;
  FastPassSwitch use(fast);
  try {
    BlockDecoder::create()->decode_block(record);
  } catch (const testing::SinkError&) {
    outcome.reported = true;
  }
  outcome.passes = record.num_passes;
  if (mode == Mode::recovery) outcome.reported = record.num_passes < prepared.num_passes;
  outcome.samples.assign(record.samples, record.samples + static_cast<std::size_t>(shape.rows) * shape.cols);
  return outcome;
}

// Decodes the prepared record in every mode with both pass decoders; returns the
// recovery outcome after checking that the forms agree and strict mode reports
// what recovery finds.
Outcome check_every_decoding(const CodeBlockRecord& prepared, const BlockShape& shape, const std::string& what) {
  Outcome kept[3];
  for (const Mode mode : {Mode::normal, Mode::strict, Mode::recovery}) {
    const Outcome plain = decode(prepared, shape, mode, false);
    const Outcome fast = decode(prepared, shape, mode, true);
    EXPECT_TRUE(plain == fast) << what << " mode " << static_cast<int>(mode);
    kept[static_cast<int>(mode)] = plain;
  }
  EXPECT_FALSE(kept[0].reported) << what;
  EXPECT_EQ(kept[0].passes, prepared.num_passes) << what;
  EXPECT_EQ(kept[1].reported, kept[2].reported) << what;
  return kept[2];
}

// Byte offset of each pass's first byte.
std::vector<int32_t> pass_offsets(const CodeBlockRecord& record, int32_t passes) {
  std::vector<int32_t> offsets(static_cast<std::size_t>(passes) + 1, 0);
  for (int32_t i = 0; i < passes; ++i) offsets[i + 1] = offsets[i] + record.pass_lengths[i];
  return offsets;
}

struct SweepShape {
  int32_t rows;
  int32_t cols;
  int32_t magnitude_bits;
};

class BlockDamageSweepTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(BlockDamageSweepTest, EveryChangedOrCutByteDecodesAlikeAndIsReportedAlike) {
  testing::ScopedTestSinks sinks;
  const int32_t modes = GetParam();
  const bool checked_per_pass = (modes & kModeTerminate) && (modes & kModePredictable);
  std::mt19937 rng(700 + modes);
  const SweepShape shapes[] = {{1, 1, 3}, {3, 3, 1}, {5, 7, 6}, {4, 24, 9}, {24, 4, 9}, {13, 6, 2}, {2, 3, 20}};
  const uint8_t changes[][2] = {{0xFF, 0}, {0x01, 0}, {0x80, 0}, {0, 0x00}, {0, 0xFF}, {0, 0x90}};
  for (const SweepShape& size : shapes) {
    const BlockShape shape{size.rows, size.cols, static_cast<int32_t>(rng() % 4), modes, size.magnitude_bits};
    const SampleBlock block = testing::make_samples(shape, rng, 0.2);
    CodeBlockRecord encoded;
    const int32_t passes = testing::encode_samples(encoded, shape, block, false, 1.0);
    const auto expected = testing::expected_after_passes(shape, block, passes);
    const std::vector<int32_t> offsets = pass_offsets(encoded, passes);
    CodeBlockRecord prepared;
    // Every byte changed.
    for (int32_t byte = 0; byte < offsets[passes]; ++byte) {
      const int32_t pass = static_cast<int32_t>(
          std::upper_bound(offsets.begin(), offsets.end(), byte) - offsets.begin() - 1);
      for (const auto& change : changes) {
        testing::load_truncated(prepared, encoded, shape, passes);
        uint8_t& target = prepared.data[byte];
        const uint8_t before = target;
        target = change[0] != 0 ? static_cast<uint8_t>(target ^ change[0]) : change[1];
        if (target == before) continue;
        const std::string what = std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + " modes " +
                                 std::to_string(modes) + " byte " + std::to_string(byte) + " of pass " +
                                 std::to_string(pass) + " set to " + std::to_string(target);
        const Outcome kept = check_every_decoding(prepared, shape, what);
        if (::testing::Test::HasFailure()) return;
        EXPECT_LE(kept.passes, passes) << what;
        // Damage the check of its own segment lets through can only show later.
        if (checked_per_pass && kept.reported && kept.passes <= pass) {
          EXPECT_EQ(kept.samples, std::vector<int32_t>(expected[kept.passes].begin(),
                                                       expected[kept.passes].begin() + kept.samples.size()))
              << what;
        }
      }
    }
    // Every pass cut short at every byte, with the passes behind it gone.
    for (int32_t pass = 0; pass < passes; ++pass) {
      for (int32_t length = 0; length < encoded.pass_lengths[pass]; ++length) {
        testing::load_truncated(prepared, encoded, shape, pass + 1);
        prepared.pass_lengths[pass] = length;
        const std::string what = std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + " modes " +
                                 std::to_string(modes) + " pass " + std::to_string(pass) + " cut to " +
                                 std::to_string(length);
        const Outcome kept = check_every_decoding(prepared, shape, what);
        if (::testing::Test::HasFailure()) return;
        if (checked_per_pass && kept.reported) {
          EXPECT_EQ(kept.passes, pass) << what;
          EXPECT_EQ(kept.samples, std::vector<int32_t>(expected[pass].begin(),
                                                       expected[pass].begin() + kept.samples.size()))
              << what;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllStyles, BlockDamageSweepTest, ::testing::Range(0, 64));

}  // namespace
}  // namespace jp2codec
