// MQ coder: tables, round trips in both terminations, settled pass lengths and raw
// segments. The oracle is the decoder itself run over each settled prefix, plus
// the Table C.2 facts checked directly; the look-ahead form of the decoder is held
// to the byte-at-a-time one register by register.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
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

// Decodes passes 0..last from a prefix of the given length, each pass in the
// plain or the look-ahead form; true when every symbol matches.
bool decodes(std::vector<uint8_t> bytes, int32_t length, const std::vector<Pass>& passes,
             std::size_t last, bool check, bool* check_result, bool lookahead = false) {
  bytes.resize(length + 2 + kGuard, 0x00);
  MqDecoder decoder;
  decoder.open_segment(bytes.data(), length, true);
  MqContext contexts[kContexts];
  reset_decoder_contexts(contexts);
  bool all_match = true;
  for (std::size_t p = 0; p <= last; ++p) {
    if (lookahead) {
      MqLookaheadRegisters registers = decoder.lookahead_registers();
      for (const Symbol& s : passes[p]) {
        const int got = s.context < 0 ? registers.decode_pair() : registers.decode(contexts[s.context]);
        all_match = all_match && got == s.value;
      }
      decoder.set_registers(registers);
      continue;
    }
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
  EXPECT_EQ(entry.next[0].word(), (0x3401u << 8) | 0);
  EXPECT_EQ(entry.next[1].word(), (0x3401u << 8) | 1);
  EXPECT_EQ(entry.next[1].entry(), 2u * 1 + 1);
  // State 5: no switch; NMPS 38, NLPS 33.
  const MqTransition& five = mq_encoder_transitions[2 * 5 + 1];
  EXPECT_EQ(five.next[0].word(), 0x0111u | 0x80000000u);
  EXPECT_EQ(five.next[0].entry(), 2u * 38 + 1);
  EXPECT_EQ(five.next[1].word(), 0x0521u | 0x80000000u);
  EXPECT_EQ(five.next[1].entry(), 2u * 33 + 1);
  // The uniform state never leaves itself.
  const MqTransition& uniform = mq_encoder_transitions[2 * kUniformState];
  EXPECT_EQ(uniform.next[0].entry(), 2u * kUniformState);
  EXPECT_EQ(uniform.next[1].entry(), 2u * kUniformState);
  int switching = 0;
  for (int s = 0; s < kMqStates; ++s) {
    const MqTransition& t = mq_decoder_transitions[2 * s];
    if ((t.next[1].word() & 1) == 1) ++switching;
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
  // Every form of the decision: with branches, with selects, on the look-ahead form.
  enum Form { branches, selects, lookahead };
  for (Form form : {branches, selects, lookahead}) {
    std::vector<uint8_t> bytes(std::begin(kT88Coded), std::end(kT88Coded));
    bytes.resize(bytes.size() + 2);
    MqDecoder decoder;
    decoder.open_segment(bytes.data(), static_cast<int32_t>(sizeof kT88Coded), true);
    MqLookaheadRegisters registers = decoder.lookahead_registers();
    MqContext context = decoder_context(0, 0);
    for (int i = 0; i < 256; ++i) {
      const int symbol = form == lookahead ? registers.decode(context)
                         : form == selects ? decoder.decode_symbol_branchless(context)
                                           : decoder.decode_symbol(context);
      ASSERT_EQ(symbol, t88_decision(i)) << i << " form " << form;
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

// The encoder's two forms of a decision, by selects and with the quick path tried
// first, must leave the same registers, contexts and bytes after every decision:
// on the T.88 sequence and on random runs over skewed and even contexts.
TEST(MqCoderTest, EncoderFormsCodeAlike) {
  std::mt19937 rng(2024);
  std::vector<std::vector<Symbol>> runs;
  runs.push_back({});
  for (int i = 0; i < 256; ++i) runs.back().push_back({0, t88_decision(i)});
  for (int run = 0; run < 300; ++run) {
    std::vector<Symbol> symbols;
    for (const Pass& pass : random_passes(rng, 3, 1500)) {
      for (const Symbol& s : pass) symbols.push_back({s.context < 0 ? 0 : s.context, s.value & 1});
    }
    runs.push_back(symbols);
  }
  // The quick-path form is the reference; the select forms are the one the
  // processor codes by (flags on x86-64) and the portable masks.
  enum Form { kQuick, kSelects, kMasks, kForms };
  for (std::size_t run = 0; run < runs.size(); ++run) {
    std::vector<std::vector<uint8_t>> out(kForms, std::vector<uint8_t>(2 + 8 * 1024, 0));
    MqEncoder opened;
    opened.open_segment(out[kQuick].data() + 1, 0, true);
    MqEncoderRegisters coders[kForms];
    MqContext contexts[kForms][kContexts];
    for (int form = 0; form < kForms; ++form) {
      coders[form] = opened.registers();
      coders[form].buffer = out[form].data() + 1;
      reset_encoder_contexts(contexts[form]);
    }
    for (std::size_t i = 0; i < runs[run].size(); ++i) {
      const Symbol& s = runs[run][i];
      const uint32_t symbol = static_cast<uint32_t>(s.value) << 31;
      coders[kQuick].encode_with_quick_path(symbol, contexts[kQuick][s.context]);
      coders[kSelects].encode_by_selects(symbol, contexts[kSelects][s.context]);
      contexts[kMasks][s.context] = coders[kMasks].encode_by_masks(symbol, contexts[kMasks][s.context]);
      const MqEncoderRegisters& quick = coders[kQuick];
      for (int form : {kSelects, kMasks}) {
        const MqEncoderRegisters& other = coders[form];
        const std::string where = "run " + std::to_string(run) + " decision " + std::to_string(i) +
                                  " form " + std::to_string(form);
        ASSERT_EQ(other.a, quick.a) << where;
        ASSERT_EQ(other.c, quick.c) << where;
        ASSERT_EQ(other.ct, quick.ct) << where;
        ASSERT_EQ(other.b, quick.b) << where;
        ASSERT_EQ(other.position, quick.position) << where;
        ASSERT_EQ(contexts[form][s.context].bits, contexts[kQuick][s.context].bits) << where;
      }
    }
    ASSERT_EQ(out[kSelects], out[kQuick]) << "run " << run;
    ASSERT_EQ(out[kMasks], out[kQuick]) << "run " << run;
  }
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
      for (bool lookahead : {false, true}) {
        bool check = false;
        ASSERT_TRUE(decodes(bytes, end, passes, passes.size() - 1, !shortest, &check, lookahead))
            << "run " << run << " shortest " << shortest << " look-ahead " << lookahead;
        if (!shortest) ASSERT_TRUE(check) << "predictable termination, run " << run;
      }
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
        for (bool lookahead : {false, true}) {
          ASSERT_TRUE(decodes(prefix, end, passes, p, false, nullptr, lookahead))
              << "run " << run << " pass " << p << " shortest " << shortest << " look-ahead " << lookahead;
        }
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
    for (int form = 0; form < 3; ++form) {
      MqDecoder decoder;
      decoder.open_segment(bytes.data(), length, true);
      MqLookaheadRegisters registers = decoder.lookahead_registers();
      MqContext contexts[kContexts];
      reset_decoder_contexts(contexts);
      for (int i = 0; i < 5000; ++i) {
        MqContext& context = contexts[i % kContexts];
        if (form == 2) {
          registers.decode(context);
        } else {
          form == 1 ? decoder.decode_symbol_branchless(context) : decoder.decode_symbol(context);
        }
      }
      if (form == 2) decoder.set_registers(registers);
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

// The look-ahead form against the byte-at-a-time decoder on one segment: the same
// decisions, and after every one the same registers once the look-ahead form is
// given back (A, C, CT, byte position, last byte, marker count), the same
// four-decision skips and the same termination test; now and then the look-ahead
// form alone decides in the no-op context. The look-ahead form goes back and forth
// to the plain registers every `round_trip_every` decisions. The bytes sit in an
// allocation of exactly length + 2, so the address checks of the sanitizer build
// see any read beyond what the segment may read.
void expect_forms_agree(const std::vector<uint8_t>& segment, int decisions, int round_trip_every,
                        const std::string& label) {
  const int32_t length = static_cast<int32_t>(segment.size());
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[length + 2]);
  std::copy(segment.begin(), segment.end(), bytes.get());
  bytes[length] = 0x5A;
  bytes[length + 1] = 0xA5;
  MqDecoder plain;
  MqDecoder ahead;
  plain.open_segment(bytes.get(), length, true);
  ahead.open_segment(bytes.get(), length, true);
  MqContext plain_contexts[kContexts];
  MqContext ahead_contexts[kContexts];
  reset_decoder_contexts(plain_contexts);
  reset_decoder_contexts(ahead_contexts);
  MqLookaheadRegisters registers = ahead.lookahead_registers();
  for (int i = 0; i < decisions; ++i) {
    const std::string where = label + ", decision " + std::to_string(i);
    if (i % 13 == 0) {
      MqDecoderRegisters r = plain.registers();
      const bool skipped = r.skip_zero_decisions(plain_contexts[kRunLengthContext], 4);
      plain.set_registers(r);
      ASSERT_EQ(registers.skip_zero_decisions(ahead_contexts[kRunLengthContext], 4), skipped) << where;
    }
    if (i % 5 == 2) {
      // A decision in the no-op context decodes 0 and changes nothing, whatever
      // carries, markers or top-ups are due: the plain decoder makes none.
      MqContext no_op = kNoOpDecoderContext;
      ASSERT_EQ(registers.decode(no_op), 0) << where << ", no-op context";
      ASSERT_EQ(no_op.bits, kNoOpDecoderContext.bits) << where << ", no-op context";
    }
    if (i % 11 == 10) {
      ASSERT_EQ(plain.decode_pair(), registers.decode_pair()) << where;
    } else {
      const int context = (i * 7) % kContexts;
      ASSERT_EQ(plain.decode_symbol(plain_contexts[context]), registers.decode(ahead_contexts[context]))
          << where;
      ASSERT_EQ(plain_contexts[context].bits, ahead_contexts[context].bits) << where;
    }
    MqDecoder given_back = ahead;
    given_back.set_registers(registers);
    const MqDecoderRegisters want = plain.registers();
    const MqDecoderRegisters got = given_back.registers();
    ASSERT_EQ(got.interval(), want.interval()) << where;
    ASSERT_EQ(got.code(), want.code()) << where;
    ASSERT_EQ(got.ct, want.ct) << where;
    ASSERT_EQ(got.source->position - bytes.get(), want.source->position - bytes.get()) << where;
    ASSERT_EQ(got.source->last_byte, want.source->last_byte) << where;
    ASSERT_EQ(got.source->marker_count, want.source->marker_count) << where;
    if ((i + 1) % round_trip_every == 0) {
      ahead.set_registers(registers);
      registers = ahead.lookahead_registers();
    }
  }
  ahead.set_registers(registers);
  const bool ahead_check = ahead.close_segment(true);
  EXPECT_EQ(plain.close_segment(true), ahead_check) << label;
  EXPECT_EQ(bytes[length], 0x5A) << label;
  EXPECT_EQ(bytes[length + 1], 0xA5) << label;
}

// Bytes after 0xFF with their top bit set carry into the 0xFF; the look-ahead form
// must add that carry exactly when the byte-at-a-time decoder reads the byte. In
// the first group adding it at read time changes a decision.
TEST(MqDecoderTest, LookaheadFormDecodesLikeTheBytewiseDecoder) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"carry, first decision", {0x0A, 0x41, 0xFF, 0x81}},
      {"carry, second decision", {0x60, 0x42, 0xFF, 0x84, 0x69}},
      {"carry, third decision", {0xB6, 0x43, 0xFF, 0x86}},
      {"carry, eleventh decision", {0x1F, 0x76, 0xFF, 0x8F}},
      {"carry after three bytes", {0x82, 0xE7, 0xD4, 0xFF, 0x8D, 0xDC, 0xE8, 0xC7}},
      {"carry after four bytes", {0xD6, 0xCC, 0x46, 0x95, 0xFF, 0x8D, 0x41, 0x64}},
      {"two carries close together", {0x3C, 0xFF, 0x80, 0xFF, 0x8F, 0x12, 0xFF, 0x85, 0x00}},
      {"first byte 0xFF", {0xFF, 0x7F, 0x12, 0x34, 0x56}},
      {"first byte 0xFF, then a carry", {0xFF, 0x85, 0x00, 0x11, 0x22}},
      {"marker at the start", {0xFF, 0x90, 0x12, 0x34}},
      {"empty segment", {}},
      {"one byte", {0x12}},
      {"one byte 0xFF", {0xFF}},
      {"two bytes", {0x12, 0x34}},
      {"three bytes", {0x12, 0x34, 0x56}},
      {"four bytes", {0x12, 0x34, 0x56, 0x78}},
      {"five bytes", {0x12, 0x34, 0x56, 0x78, 0x9A}},
      {"last byte 0xFF", {0x12, 0x34, 0x56, 0xFF}},
      {"last byte after 0xFF", {0x12, 0x34, 0xFF, 0x7F}},
      {"marker inside", {0x12, 0x34, 0xFF, 0x90, 0x56, 0x78, 0x9A, 0xBC}},
      {"0xFF 0xFF inside", {0x12, 0xFF, 0xFF, 0x00, 0x11}},
      {"0xFF in every third byte", {0x11, 0x22, 0xFF, 0x33, 0x44, 0xFF, 0x55, 0x66, 0xFF, 0x77}},
      // The look-ahead form reads five bytes at once from segments of six bytes on.
      {"six bytes", {0x9C, 0x3B, 0x5E, 0x71, 0x0D, 0xA2}},
      {"seven bytes, the last 0xFF", {0x9C, 0x3B, 0x5E, 0x71, 0x0D, 0xA2, 0xFF}},
      {"0xFF, then a carry, in the sixth and seventh bytes",
       {0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF, 0x8B, 0xCD, 0xEF, 0x10, 0x32}},
      {"0xFF, then a carry, in the ninth and tenth bytes",
       {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F, 0xFF, 0x81, 0x23, 0x45, 0x67}},
  };
  for (const Case& c : cases) {
    const int decisions = 64 + 16 * static_cast<int>(c.bytes.size());
    for (int every : {1, 7, decisions + 1}) {
      expect_forms_agree(c.bytes, decisions, every, std::string(c.what) + ", round trip every " +
                                                        std::to_string(every));
    }
  }
}

// The same on coded data from the encoder and on random bytes with many 0xFF and
// bytes after 0xFF with their top bit set.
TEST(MqDecoderTest, LookaheadFormDecodesLikeTheBytewiseDecoderOnManySegments) {
  std::mt19937 rng(4242);
  for (int run = 0; run < 400; ++run) {
    std::vector<uint8_t> bytes;
    if (run % 2 == 0) {
      Encoded encoded = encode(random_passes(rng, 1, 300), run % 4 == 0);
      bytes.assign(encoded.data(), encoded.data() + encoded.pass_ends.back());
    } else {
      bytes.resize(rng() % 40);
      for (uint8_t& b : bytes) {
        const uint32_t pick = rng() % 8;
        b = pick == 0 ? 0xFF : pick == 1 ? static_cast<uint8_t>(0x80 + rng() % 16) : static_cast<uint8_t>(rng());
      }
    }
    const int decisions = 300 + 12 * static_cast<int>(bytes.size());
    expect_forms_agree(bytes, decisions, run % 3 == 0 ? 5 : decisions + 1, "run " + std::to_string(run));
    if (::testing::Test::HasFatalFailure()) return;
  }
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
      EXPECT_EQ(single_context.word(), skipped_context.word()) << i;
    } else {
      EXPECT_EQ(skipped.interval(), start.interval()) << i;
      EXPECT_EQ(skipped.code(), start.code()) << i;
      bool certain = mps == 0;
      for (int k = 0; k < 4 && certain; ++k) {
        // Certain: the MPS, with A and C only reduced by Qe (no renormalisation).
        const uint32_t q = single_context.word() & ~1u;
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
      EXPECT_EQ(encoder_skipped_context.word(), encoder_single_context.word()) << i;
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
