// MQ coder: tables, round trips in both terminations, settled pass lengths and raw
// segments. The oracle is the decoder itself run over each settled prefix, plus
// the Table C.2 facts checked directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tier1/mq_decoder.h"
#include "tier1/mq_encoder.h"
#include "tier1/mq_tables.h"

namespace jp2codec {
namespace {

constexpr int kContexts = 18;
constexpr int kGuard = 16;

struct Symbol {
  int context;
  int value;
};

// A segment made of several passes; each pass is a list of symbols (context -1 is
// a uniform pair, value 0-3).
using Pass = std::vector<Symbol>;

std::vector<Pass> random_passes(std::mt19937& rng, int passes, int max_symbols) {
  std::vector<Pass> result(passes);
  std::uniform_int_distribution<int> length(0, max_symbols);
  std::uniform_int_distribution<int> context(-1, kContexts - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> bias(kContexts);
  for (double& b : bias) b = unit(rng) < 0.5 ? unit(rng) * 0.1 : unit(rng);
  for (Pass& pass : result) {
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
      const int cx = context(rng);
      const int value = cx < 0 ? static_cast<int>(rng() & 3) : (unit(rng) < bias[cx] ? 1 : 0);
      pass.push_back({cx, value});
    }
  }
  return result;
}

struct Encoded {
  std::vector<uint8_t> storage;  // one byte in front of the segment
  std::vector<int32_t> pass_ends;
  int32_t segment_end;
  uint8_t* data() { return storage.data() + 1; }
};

Encoded encode(const std::vector<Pass>& passes, bool shortest) {
  Encoded out;
  out.storage.assign(1 + 64 + 4 * 1024 + kGuard, 0xA5);
  std::vector<MqEncoder> coders(passes.size());
  MqContext contexts[kContexts];
  reset_encoder_contexts(contexts);
  for (std::size_t p = 0; p < passes.size(); ++p) {
    if (p == 0) {
      coders[0].open_segment(out.data(), 0, true);
    } else {
      coders[p].continue_from(coders[p - 1]);
    }
    for (const Symbol& s : passes[p]) {
      if (s.context < 0) {
        coders[p].encode_pair(s.value);
      } else {
        coders[p].encode_symbol(static_cast<uint32_t>(s.value) << 31, contexts[s.context]);
      }
    }
  }
  out.segment_end = coders.back().close_segment(shortest);
  for (const MqEncoder& coder : coders) {
    EXPECT_TRUE(coder.settled());
    out.pass_ends.push_back(coder.end());
  }
  return out;
}

// Decodes passes 0..last from a prefix of the given length; true when every
// symbol matches.
bool decodes(std::vector<uint8_t> bytes, int32_t length, const std::vector<Pass>& passes,
             std::size_t last, bool check, bool* check_result) {
  bytes.resize(length + 2 + kGuard, 0x00);
  MqDecoder decoder;
  decoder.open_segment(bytes.data(), length, true);
  MqContext contexts[kContexts];
  reset_decoder_contexts(contexts);
  bool all_match = true;
  for (std::size_t p = 0; p <= last; ++p) {
    for (const Symbol& s : passes[p]) {
      const int got = s.context < 0 ? decoder.decode_pair() : decoder.decode_symbol(contexts[s.context]);
      all_match = all_match && got == s.value;
    }
  }
  const bool passed = decoder.close_segment(check);
  if (check_result != nullptr) *check_result = passed;
  return all_match;
}

TEST(MqTablesTest, TransitionsFollowTableC2) {
  // State 0 (Qe 0x5601, switch): an LPS with MPS 0 leads to state 1 with MPS 1.
  const MqTransition& entry = mq_decoder_transitions[0];
  EXPECT_EQ(entry.mps_word, (0x3401u << 8) | 0);
  EXPECT_EQ(entry.lps_word, (0x3401u << 8) | 1);
  EXPECT_EQ(entry.lps_next, &mq_decoder_transitions[2 * 1 + 1]);
  // State 5: no switch; NMPS 38, NLPS 33.
  const MqTransition& five = mq_encoder_transitions[2 * 5 + 1];
  EXPECT_EQ(five.mps_word, 0x0111u | 0x80000000u);
  EXPECT_EQ(five.lps_word, 0x0521u | 0x80000000u);
  // The uniform state never leaves itself.
  const MqTransition& uniform = mq_encoder_transitions[2 * kUniformState];
  EXPECT_EQ(uniform.mps_next, &uniform);
  EXPECT_EQ(uniform.lps_next, &uniform);
  int switching = 0;
  for (int s = 0; s < kMqStates; ++s) {
    const MqTransition& t = mq_decoder_transitions[2 * s];
    if ((t.lps_word & 1) == 1) ++switching;
  }
  EXPECT_EQ(switching, 3);  // states 0, 6 and 14
}

// The arithmetic-coder test sequence of ITU-T T.88 (JBIG2) H.2, whose MQ coder is
// the one of ISO/IEC 15444-1: 256 decisions in one context starting in state 0.
const uint8_t kT88Decisions[] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                                 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                                 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
const uint8_t kT88Coded[] = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                             0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                             0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};

int t88_decision(int i) { return (kT88Decisions[i / 8] >> (7 - i % 8)) & 1; }

TEST(MqCoderTest, DecodesTheStandardTestSequence) {
  // Both forms of the decision: with branches and with selects.
  for (bool selects : {false, true}) {
    std::vector<uint8_t> bytes(std::begin(kT88Coded), std::end(kT88Coded));
    bytes.resize(bytes.size() + 2);
    MqDecoder decoder;
    decoder.open_segment(bytes.data(), static_cast<int32_t>(sizeof kT88Coded), true);
    MqContext context = decoder_context(0, 0);
    for (int i = 0; i < 256; ++i) {
      const int symbol = selects ? decoder.decode_symbol_branchless(context) : decoder.decode_symbol(context);
      ASSERT_EQ(symbol, t88_decision(i)) << i << (selects ? " with selects" : " with branches");
    }
    decoder.close_segment(false);
  }
}

TEST(MqCoderTest, EncodesTheStandardTestSequenceUpToItsTermination) {
  std::vector<uint8_t> storage(64, 0);
  MqEncoder encoder;
  encoder.open_segment(storage.data() + 1, 0, true);
  MqContext context = encoder_context(0, 0);
  for (int i = 0; i < 256; ++i) encoder.encode_symbol(static_cast<uint32_t>(t88_decision(i)) << 31, context);
  const int32_t end = encoder.close_segment(false);
  // The bytes before the termination are fixed by the decisions; the flush differs.
  ASSERT_GE(end, 27);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(storage[1 + i], kT88Coded[i]) << i;
}

TEST(MqCoderTest, RandomRunsRoundTripInBothTerminations) {
  std::mt19937 rng(12345);
  for (int run = 0; run < 100000; ++run) {
    const auto passes = random_passes(rng, 1 + run % 4, run % 97 == 0 ? 400 : 12);
    for (bool shortest : {false, true}) {
      Encoded encoded = encode(passes, shortest);
      const int32_t end = encoded.pass_ends.back();
      ASSERT_GE(end, 0);
      if (end > 0) {
        ASSERT_NE(encoded.data()[end - 1], 0xFF) << "run " << run;
        if (end > 1 && shortest) {
          ASSERT_FALSE(encoded.data()[end - 2] == 0xFF && encoded.data()[end - 1] == 0x7F);
        }
      }
      std::vector<uint8_t> bytes(encoded.data(), encoded.data() + end);
      bool check = false;
      ASSERT_TRUE(decodes(bytes, end, passes, passes.size() - 1, !shortest, &check))
          << "run " << run << " shortest " << shortest;
      if (!shortest) ASSERT_TRUE(check) << "predictable termination, run " << run;
    }
  }
}

TEST(MqCoderTest, EverySettledPrefixDecodesItsOwnPasses) {
  std::mt19937 rng(777);
  for (int run = 0; run < 3000; ++run) {
    const auto passes = random_passes(rng, 2 + run % 9, 60);
    for (bool shortest : {false, true}) {
      Encoded encoded = encode(passes, shortest);
      std::vector<uint8_t> all(encoded.data(), encoded.data() + encoded.storage.size() - 1);
      for (std::size_t p = 0; p < passes.size(); ++p) {
        const int32_t end = encoded.pass_ends[p];
        ASSERT_LE(end, encoded.pass_ends.back());
        if (p > 0) ASSERT_GE(end, encoded.pass_ends[p - 1]);
        if (end > 0) ASSERT_NE(all[end - 1], 0xFF);
        std::vector<uint8_t> prefix(all.begin(), all.begin() + end);
        ASSERT_TRUE(decodes(prefix, end, passes, p, false, nullptr))
            << "run " << run << " pass " << p << " shortest " << shortest;
      }
    }
  }
}

TEST(MqCoderTest, PassClosedBeforeAnyByteHasLengthZeroAndKeepsTheByteInFront) {
  std::vector<uint8_t> storage(32, 0x3C);
  MqEncoder coder;
  coder.open_segment(storage.data() + 1, 0, true);
  EXPECT_EQ(coder.close_segment(true), 0);
  EXPECT_EQ(storage[0], 0x3C);
}

TEST(MqCoderTest, UniformPairTwoIsOneThenZero) {
  std::vector<uint8_t> storage(64, 0);
  MqEncoder coder;
  coder.open_segment(storage.data() + 1, 0, true);
  coder.encode_pair(2);
  const int32_t end = coder.close_segment(false);
  MqDecoder decoder;
  decoder.open_segment(storage.data() + 1, end, true);
  MqContext uniform = decoder_context(kUniformState, 0);
  EXPECT_EQ(decoder.decode_symbol(uniform), 1);
  EXPECT_EQ(decoder.decode_symbol(uniform), 0);
  decoder.close_segment(false);
}

TEST(MqDecoderTest, EmptySegmentFeedsOnesAndRestoresTheBytesBehind) {
  uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
  MqDecoder decoder;
  decoder.open_segment(bytes, 0, true);
  MqContext uniform = decoder_context(kUniformState, 0);
  for (int i = 0; i < 16; ++i) decoder.decode_symbol(uniform);
  EXPECT_GT(decoder.marker_count(), 0);
  decoder.close_segment(false);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
}

TEST(MqDecoderTest, MarkerInsideSegmentStopsConsumption) {
  // 0xFF 0x90 inside the segment: nothing from 0x90 on is consumed, so the bytes
  // behind it cannot change what is decoded.
  uint8_t first[8] = {0x00, 0xFF, 0x90, 0x00, 0x00, 0x00, 0, 0};
  uint8_t second[8] = {0x00, 0xFF, 0x90, 0xAB, 0xCD, 0xEF, 0, 0};
  std::vector<int> symbols[2];
  uint8_t* inputs[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    MqDecoder decoder;
    decoder.open_segment(inputs[k], 6, true);
    MqContext contexts[kContexts];
    reset_decoder_contexts(contexts);
    for (int i = 0; i < 200; ++i) symbols[k].push_back(decoder.decode_symbol(contexts[i % kContexts]));
    EXPECT_FALSE(decoder.close_segment(true));
  }
  EXPECT_EQ(symbols[0], symbols[1]);
}

TEST(MqDecoderTest, CorruptStuffingNeverOverflowsTheRegisters) {
  // 0xFF followed by 0x80-0x8F breaks the encoder's bit stuffing and lets the code
  // register outgrow the interval; decoding must go on without overflow (the
  // sanitizer build checks) and without reading past the segment.
  for (int variant = 0; variant < 16; ++variant) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; ++i) {
      bytes.push_back(0xFF);
      bytes.push_back(static_cast<uint8_t>(0x80 + variant));
    }
    const int32_t length = static_cast<int32_t>(bytes.size());
    bytes.resize(length + 2);
    for (bool fast : {false, true}) {
      MqDecoder decoder;
      decoder.open_segment(bytes.data(), length, true);
      MqContext contexts[kContexts];
      reset_decoder_contexts(contexts);
      for (int i = 0; i < 5000; ++i) {
        MqContext& context = contexts[i % kContexts];
        fast ? decoder.decode_symbol_branchless(context) : decoder.decode_symbol(context);
      }
      decoder.close_segment(true);
    }
  }
}

TEST(MqDecoderTest, TestFailsForSegmentNotReadToItsEnd) {
  std::mt19937 rng(5);
  std::vector<Pass> passes(1);
  for (int i = 0; i < 400; ++i) passes[0].push_back({i % kContexts, static_cast<int>(rng() & 1)});
  Encoded encoded = encode(passes, false);
  const int32_t end = encoded.pass_ends.back();
  ASSERT_GT(end, 8);
  std::vector<uint8_t> bytes(encoded.data(), encoded.data() + end);
  bytes.resize(end + 2);
  MqDecoder decoder;
  decoder.open_segment(bytes.data(), end, true);
  MqContext contexts[kContexts];
  reset_decoder_contexts(contexts);
  for (std::size_t i = 0; i < passes[0].size() / 4; ++i) {
    const Symbol& s = passes[0][i];
    if (s.context < 0) decoder.decode_pair(); else decoder.decode_symbol(contexts[s.context]);
  }
  EXPECT_FALSE(decoder.close_segment(true));
}

// The cleanup pass makes four run-length decisions at once when they are certain
// MPS decisions without renormalisation; that must equal four single decisions,
// and must be refused whenever one of them would differ.
TEST(MqCoderTest, FourDecisionSkipEqualsFourSingleDecisions) {
  std::mt19937 rng(11);
  int decoder_skips = 0;
  int encoder_skips = 0;
  for (int i = 0; i < 20000; ++i) {
    const int state = static_cast<int>(rng() % kMqStates);
    const int mps = (i % 8 == 0) ? 1 : 0;
    // Registers at the limits of the skip (A = one half + 4 Qe, C = 4 Qe, give or
    // take a little) as often as anywhere else.
    const uint32_t four_q = 4 * (mq_qe(state) << 8);
    const auto near = [&](uint32_t limit) { return limit - 0x200 + static_cast<uint32_t>(rng() % 0x400); };
    const uint32_t a = std::min<uint32_t>(
        (i % 3 == 0) ? near(0x800000 + four_q) : 0x800000 + static_cast<uint32_t>(rng() % 0x800000),
        0xFFFFFF);
    const uint32_t c = (i % 3 == 1) ? near(four_q) : static_cast<uint32_t>(rng() % a);
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    MqByteSource source{bytes, 0x12, 0};
    const MqDecoderRegisters start = MqDecoderRegisters::holding(a, c, 5, &source);
    MqContext skipped_context = decoder_context(state, mps);
    MqContext single_context = skipped_context;
    MqDecoderRegisters skipped = start;
    MqDecoderRegisters single = start;
    if (skipped.skip_zero_decisions(skipped_context, 4)) {
      ++decoder_skips;
      for (int k = 0; k < 4; ++k) ASSERT_EQ(single.decode(single_context), 0) << i;
      EXPECT_EQ(skipped.interval(), single.interval()) << i;
      EXPECT_EQ(skipped.code(), single.code()) << i;
      EXPECT_EQ(skipped.ct, single.ct) << i;
      EXPECT_EQ(single_context.word, skipped_context.word) << i;
    } else {
      EXPECT_EQ(skipped.interval(), start.interval()) << i;
      EXPECT_EQ(skipped.code(), start.code()) << i;
      bool certain = mps == 0;
      for (int k = 0; k < 4 && certain; ++k) {
        // Certain: the MPS, with A and C only reduced by Qe (no renormalisation).
        const uint32_t q = single_context.word & ~1u;
        const MqDecoderRegisters before = single;
        certain = single.decode(single_context) == 0 && single.interval() + q == before.interval() &&
                  single.code() + q == before.code();
      }
      EXPECT_FALSE(certain) << i;
    }

    uint8_t out[8] = {};
    const MqEncoderRegisters encoder_start{a >> 8, c & 0x7FFFFFF, 5, 0x12, out, 1};
    MqContext encoder_skipped_context = encoder_context(state, mps);
    MqContext encoder_single_context = encoder_skipped_context;
    MqEncoderRegisters encoder_skipped = encoder_start;
    MqEncoderRegisters encoder_single = encoder_start;
    if (encoder_skipped.skip_zero_decisions(encoder_skipped_context, 4)) {
      ++encoder_skips;
      for (int k = 0; k < 4; ++k) encoder_single.encode(0, encoder_single_context);
      EXPECT_EQ(encoder_skipped.a, encoder_single.a) << i;
      EXPECT_EQ(encoder_skipped.c, encoder_single.c) << i;
      EXPECT_EQ(encoder_skipped.position, encoder_single.position) << i;
      EXPECT_EQ(encoder_skipped_context.word, encoder_single_context.word) << i;
    } else {
      EXPECT_EQ(encoder_skipped.a, encoder_start.a) << i;
      EXPECT_EQ(encoder_skipped.c, encoder_start.c) << i;
    }
  }
  // Both outcomes were exercised on both sides.
  EXPECT_GT(decoder_skips, 100);
  EXPECT_LT(decoder_skips, 19000);
  EXPECT_GT(encoder_skips, 100);
  EXPECT_LT(encoder_skips, 19000);
}

// Raw segments: bits through write_raw_bit / read_raw_bit.
std::vector<uint8_t> encode_raw(const std::vector<int>& bits, bool shortest, int32_t* end) {
  std::vector<uint8_t> storage(1 + bits.size() / 4 + 32, 0x5A);
  MqEncoder coder;
  coder.open_segment(storage.data() + 1, 0, false);
  for (int bit : bits) coder.write_raw_bit(bit);
  *end = coder.close_segment(shortest);
  return std::vector<uint8_t>(storage.begin() + 1, storage.end());
}

TEST(MqRawTest, RandomBitsRoundTripAndPassTheTerminationTest) {
  std::mt19937 rng(99);
  for (int run = 0; run < 5000; ++run) {
    std::vector<int> bits(rng() % 300);
    const bool many_ones = run % 3 == 0;
    for (int& bit : bits) bit = many_ones ? (rng() % 16 != 0) : static_cast<int>(rng() & 1);
    for (bool shortest : {false, true}) {
      int32_t end = 0;
      std::vector<uint8_t> bytes = encode_raw(bits, shortest, &end);
      bytes.resize(end + 2);
      MqDecoder decoder;
      decoder.open_segment(bytes.data(), end, false);
      for (std::size_t i = 0; i < bits.size(); ++i) {
        ASSERT_EQ(decoder.read_raw_bit(), bits[i]) << "run " << run << " bit " << i;
      }
      const bool passed = decoder.close_segment(true);
      if (!shortest) ASSERT_TRUE(passed) << "run " << run;
    }
  }
}

TEST(MqRawTest, ByteAfterFfCarriesSevenBits) {
  uint8_t bytes[4] = {0xFF, 0x7F, 0, 0};
  MqDecoder decoder;
  decoder.open_segment(bytes, 2, false);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(decoder.read_raw_bit(), 1);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(decoder.read_raw_bit(), 1);
  EXPECT_TRUE(decoder.close_segment(true));
}

TEST(MqRawTest, TerminationTestOnPadding) {
  struct Case {
    std::vector<uint8_t> bytes;
    int bits_read;
    bool passes;
  };
  const Case cases[] = {
      {{0xA5}, 4, true},        // 1010 then padding 0101
      {{0xA7}, 4, false},       // padding 0111
      {{0xFF, 0x2A}, 8, true},  // 0xFF followed by a whole padding byte
      {{0xFF, 0x2B}, 8, false},
      {{0xA5, 0x00}, 4, false},  // a byte left unread
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    const int32_t length = static_cast<int32_t>(bytes.size());
    bytes.resize(length + 2);
    MqDecoder decoder;
    decoder.open_segment(bytes.data(), length, false);
    for (int i = 0; i < c.bits_read; ++i) decoder.read_raw_bit();
    EXPECT_EQ(decoder.close_segment(true), c.passes) << int(c.bytes.back());
  }
}

}  // namespace
}  // namespace jp2codec
