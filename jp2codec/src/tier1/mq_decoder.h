// MQ decoder (ISO/IEC 15444-1 Annex C.3) with A and C scaled by 2^8, and the raw
// bit reader of the bypass mode. Reads one code-word segment from memory; the two
// bytes behind the segment are replaced by 0xFF 0xFF while it is open, so an
// exhausted segment feeds 1-bits and can never be read past. The look-ahead form
// of its registers (mq_lookahead.h) reads no further: its 4-byte reads end at the
// second of those two bytes.
#ifndef JP2CODEC_TIER1_MQ_DECODER_H
#define JP2CODEC_TIER1_MQ_DECODER_H

#include <cstdint>

#include "tier1/bit_scan.h"
#include "tier1/mq_lookahead.h"
#include "tier1/mq_tables.h"

namespace jp2codec {

constexpr uint32_t kDecoderHalf = 0x800000;

// Where the decoder's bytes come from: touched once per byte, so it stays in
// memory and leaves the processor registers to A, C and CT.
struct MqByteSource {
  const uint8_t* position;
  uint32_t last_byte;
  int32_t marker_count;
};

// The decoder's registers as a plain value. The pass decoders copy it into a local
// whose address never escapes, so that A, C and CT stay in processor registers
// while the passes store into the sample and context-word arrays.
//
// In MQ segments A and C are held in an offset form: `room` = min(A - one half, C),
// and the fields a and c hold A and C less room. A decision whose Qe is at most
// room is an MPS without renormalisation (C >= Qe and A - Qe >= one half), and
// lowers A, C and room alike, so it only lowers room: one subtraction and one
// test. Everything else goes the long way on the true A and C.
struct MqDecoderRegisters {
  // Unsigned, so that the registers of corrupt data wrap instead of overflowing;
  // valid data keep C below 2^24.
  uint32_t a;
  uint32_t c;  // in raw segments: the current byte
  int32_t ct;
  int32_t room;  // 0 .. 2^23 - 1 between MQ decisions; 0 in raw segments
  MqByteSource* source;

  // Registers holding the true A (at least one half) and C.
  static MqDecoderRegisters holding(uint32_t a, uint32_t c, int32_t ct, MqByteSource* source) {
    MqDecoderRegisters r{0, 0, ct, 0, source};
    r.hold(a, c);
    return r;
  }
  uint32_t interval() const { return a + static_cast<uint32_t>(room); }
  uint32_t code() const { return c + static_cast<uint32_t>(room); }

  JP2_HOT_INLINE void hold(uint32_t a_value, uint32_t c_value) {
    const uint32_t above_half = a_value - kDecoderHalf;
    const uint32_t r = c_value < above_half ? c_value : above_half;
    room = static_cast<int32_t>(r);
    a = a_value - r;
    c = c_value - r;
  }

  JP2_HOT_INLINE void load_byte(uint32_t& code_register) {
    MqByteSource& s = *source;
    const MqByteIn in = read_coded_byte(s.position, s.last_byte, s.marker_count);
    code_register += in.value << (8 - in.bits);
    ct = in.bits;
  }

  // The bit-at-a-time loop of Annex C done as one shift per byte boundary: A is
  // never 0 (it is at least Qe), so at most 15 bits are shifted; none when A is
  // already at least one half. Works on the true A and C.
  JP2_HOT_INLINE void renormalise(uint32_t& a_value, uint32_t& c_value) {
    int shift = leading_zeros(a_value) - 8;
    a_value <<= shift;
    while (ct < shift) {
      c_value <<= ct;
      shift -= ct;
      load_byte(c_value);
    }
    c_value <<= shift;
    ct -= shift;
  }

  JP2_HOT_INLINE int decode(MqContext& context) {
    const uint32_t word = context.word();
    room -= static_cast<int32_t>(word & ~1u);
    if (JP2_LIKELY(room >= 0)) return static_cast<int>(word & 1u);
    return decode_the_long_way(context, word);
  }

  // A decision that is an LPS or needs renormalisation; room already lowered by Qe.
  JP2_HOT_INLINE int decode_the_long_way(MqContext& context, uint32_t word) {
    const uint32_t q = word & ~1u;
    const int mps = static_cast<int>(word & 1u);
    uint32_t a_value = interval();  // A - Qe
    uint32_t c_value = code() + q;
    const MqTransition& entry = transition_of(mq_decoder_transitions, context);
    int symbol;
    if (c_value < q) {
      if (a_value < q) {
        symbol = mps;
        context = entry.next[0];
      } else {
        symbol = 1 - mps;
        context = entry.next[1];
      }
      a_value = q;
    } else {
      // A - Qe is below one half here, or the decision would have been quick.
      c_value -= q;
      if (a_value < q) {
        symbol = 1 - mps;
        context = entry.next[1];
      } else {
        symbol = mps;
        context = entry.next[0];
      }
    }
    renormalise(a_value, c_value);
    hold(a_value, c_value);
    return symbol;
  }

  // The same decision with the MPS/LPS choice of the long way made by selects
  // instead of branches: only the quick test and the renormalisation branch.
  JP2_HOT_INLINE int decode_branchless(MqContext& context) {
    const uint32_t word = context.word();
    const int32_t q = static_cast<int32_t>(word & ~1u);
    if (JP2_LIKELY(room >= q)) {
      room -= q;
      return static_cast<int>(word & 1u);
    }
    return decode_by_selects(context);
  }

  // A decision made the long way every time, on the true A and C held by the
  // caller: the outcome, the new interval and the context's next state come from
  // selects, so nothing branches on the outcome or on whether renormalisation is
  // needed; only the byte-in when CT runs out does. For runs of decisions whose
  // outcomes the branch predictor cannot guess.
  JP2_HOT_INLINE uint32_t decide_by_selects(uint32_t& a_value, uint32_t& c_value, MqContext& context) {
    const uint32_t word = context.word();
    const uint32_t q = word & ~1u;
    const uint32_t rest = a_value - q;
    // In the lower sub-interval the MPS is coded when A - Qe < Qe (conditional
    // exchange); in the upper one the LPS is.
    const uint32_t lower = static_cast<uint32_t>(c_value < q);
    const uint32_t lps = lower ^ static_cast<uint32_t>(rest < q);
    const uint32_t in_lower = 0u - lower;
    c_value -= q & ~in_lower;
    a_value = (q & in_lower) | (rest & ~in_lower);
    context = context_moved(mq_decoder_transitions, context, lps, static_cast<uint32_t>(a_value < kDecoderHalf));
    renormalise(a_value, c_value);
    return (word & 1u) ^ lps;
  }

  // One such decision on these registers, without trying the quick way.
  JP2_HOT_INLINE int decode_by_selects(MqContext& context) {
    uint32_t a_value = interval();
    uint32_t c_value = code();
    const uint32_t symbol = decide_by_selects(a_value, c_value, context);
    hold(a_value, c_value);
    return static_cast<int>(symbol);
  }

  // A decision in the uniform context (state 46, MPS 0), which never changes.
  JP2_HOT_INLINE int decode_uniform() {
    constexpr uint32_t q = 0x5601u << 8;
    room -= static_cast<int32_t>(q);
    if (room >= 0) return 0;
    uint32_t a_value = interval();  // A - Qe
    uint32_t c_value = code() + q;
    int symbol;
    if (c_value < q) {
      symbol = a_value < q ? 0 : 1;
      a_value = q;
    } else {
      c_value -= q;
      symbol = a_value < q ? 1 : 0;
    }
    renormalise(a_value, c_value);
    hold(a_value, c_value);
    return symbol;
  }

  JP2_HOT_INLINE int decode_pair() {
    const int high = decode_uniform();
    return (high << 1) | decode_uniform();
  }

  // True when `count` MPS decisions in `context` (MPS 0) leave it unchanged and need
  // no renormalisation; they are then made at once.
  JP2_HOT_INLINE bool skip_zero_decisions(const MqContext& context, uint32_t count) {
    const uint32_t word = context.word();
    if ((word & 1u) != 0) return false;
    const int32_t total = static_cast<int32_t>(word * count);
    if (room < total) return false;
    room -= total;
    return true;
  }

  // In raw segments the top bit of a byte after 0xFF is a stuffed 0, never read.
  void load_raw_byte() {
    MqByteSource& s = *source;
    const MqByteIn in = read_coded_byte(s.position, s.last_byte, s.marker_count);
    c = in.value;
    ct = in.bits;
  }

  JP2_HOT_INLINE int read_raw_bit() {
    if (ct == 0) load_raw_byte();
    --ct;
    return static_cast<int>((c >> ct) & 1);
  }
};

class MqDecoder {
 public:
  // buffer[length] and buffer[length + 1] must be writable.
  void open_segment(uint8_t* buffer, int32_t length, bool use_mq);
  // With check set: the predictable-termination test; always restores the two
  // bytes behind the segment.
  bool close_segment(bool check);

  int decode_symbol(MqContext& context) { return live().decode(context); }
  // Decodes with the MPS/LPS choice made by selects instead of branches.
  int decode_symbol_branchless(MqContext& context) { return live().decode_branchless(context); }
  int decode_pair() { return live().decode_pair(); }
  int read_raw_bit() { return live().read_raw_bit(); }

  bool is_open() const { return open_; }
  int32_t marker_count() const { return source_.marker_count; }

  // For the pass decoders, which work on a local copy of the registers.
  MqDecoderRegisters registers() { return live(); }
  void set_registers(const MqDecoderRegisters& registers) { registers_ = registers; }
  // The same registers in the look-ahead form (MQ segments only), and back: bytes
  // read ahead and not yet due are given back, so both forms go on alike. By
  // value, so that a pass's copy never has its address taken.
  MqLookaheadRegisters lookahead_registers();
  void set_registers(MqLookaheadRegisters registers);

 private:
  // Bits in the look-ahead form of the newest byte read before position: 7 after
  // 0xFF, else 8.
  int bits_of_byte_before(const uint8_t* position) const {
    return position - 2 >= start_ && position[-2] == 0xFF ? 7 : 8;
  }

  // The registers, reading from this decoder's own byte source (also after a copy).
  MqDecoderRegisters& live() {
    registers_.source = &source_;
    return registers_;
  }

  MqDecoderRegisters registers_{0, 0, 0, 0, nullptr};
  MqByteSource source_{nullptr, 0, 0};
  uint8_t* start_ = nullptr;
  int32_t length_ = 0;
  bool use_mq_ = true;
  bool open_ = false;
  uint8_t saved_[2] = {0, 0};
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_MQ_DECODER_H
