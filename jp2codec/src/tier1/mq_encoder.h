// MQ encoder (ISO/IEC 15444-1 Annex C.2) and the raw bit writer of the bypass mode.
// A block encoder keeps one coder per coding pass: a pass that continues a segment
// starts as a copy of the previous pass's coder, so each coder holds the registers
// at the end of its pass, from which settle_length finds the pass's shortest
// truncation length once later bytes have been written.
#ifndef JP2CODEC_TIER1_MQ_ENCODER_H
#define JP2CODEC_TIER1_MQ_ENCODER_H

#include <cstdint>

#include "tier1/bit_scan.h"
#include "tier1/conditional_move.h"
#include "tier1/mq_tables.h"

namespace jp2codec {

constexpr uint32_t kEncoderHalf = 0x8000;

// Whether decisions are coded by selects alone (encode_by_selects). Measured faster
// with 64-bit registers, where a context is one register; the 32-bit build keeps
// the quick path tried first.
constexpr bool kEncodeBySelects = sizeof(void*) >= 8;

// The encoder's registers as a plain value, which the pass encoders copy into a
// local whose address never escapes (see MqDecoderRegisters).
struct MqEncoderRegisters {
  uint32_t a;
  uint32_t c;
  int32_t ct;
  uint32_t b;
  uint8_t* buffer;
  int32_t position;

  JP2_HOT_INLINE void emit_byte() {
    if (b == 0xFF) {
      buffer[position++] = static_cast<uint8_t>(b);
      b = c >> 20;
      c &= 0xFFFFF;
      ct = 7;
      return;
    }
    b += (c >> 27) & 1;
    c &= ~(1u << 27);
    buffer[position++] = static_cast<uint8_t>(b);
    if (b == 0xFF) {
      b = c >> 20;
      c &= 0xFFFFF;
      ct = 7;
    } else {
      b = c >> 19;
      c &= 0x7FFFF;
      ct = 8;
    }
  }

  // The bit-at-a-time loop of Annex C done as one shift per byte boundary; none
  // when A is already at least one half.
  JP2_HOT_INLINE void renormalise() {
    int shift = 15 - highest_bit(a);  // A's one half is bit 15
    a <<= shift;
    while (shift >= ct) {
      c <<= ct;
      shift -= ct;
      emit_byte();
    }
    c <<= shift;
    ct -= shift;
  }

  // symbol in bit 31 (set = 1), in the form measured faster for the processor.
  JP2_HOT_INLINE void encode(uint32_t symbol, MqContext& context) {
    if constexpr (kEncodeBySelects) {
      encode_by_selects(symbol, context);
    } else {
      encode_with_quick_path(symbol, context);
    }
  }

  // The code-MPS and code-LPS steps as selects, every decision alike. With D = A - Qe,
  // an MPS leaves A the larger of D and Qe and an LPS the smaller (the conditional
  // exchange), and C gains Qe unless A becomes Qe. D < Qe is A < 2 Qe, which is
  // known one step sooner. The context moves when A falls below one half: after
  // every LPS, and after an MPS when D does (Qe is below one half), which is known
  // before A is. Only the byte-out branches.
  JP2_HOT_INLINE void encode_by_selects(uint32_t symbol, MqContext& context) {
    context = encode_in(symbol, context);
  }

  // encode_by_selects on a context held by value: returns the context after the
  // decision. On x86-64 the selects come straight from flags, elsewhere from masks.
  JP2_HOT_INLINE MqContext encode_in(uint32_t symbol, MqContext current) {
#if JP2_CMOV64_ASM
    return encode_by_flags(symbol, current);
#else
    return encode_by_masks(symbol, current);
#endif
  }

#if JP2_CMOV64_ASM
  // encode_in with every select taken straight from the flags that decide it (see
  // MqLookaheadRegisters::decode_by_flags).
  JP2_HOT_INLINE MqContext encode_by_flags(uint32_t symbol, MqContext current) {
    const uint32_t word = current.word();
    const uint32_t qe = word & 0x7FFF;
    const uint32_t d = a - qe;
    const MqTransition& entry = transition_of(mq_encoder_transitions, current);
    // A - Qe < Qe: the MPS takes the smaller sub-interval (conditional exchange).
    uint32_t smaller = qe;
    uint32_t larger = d;
    uint32_t exchanged_mask;
    __asm__("cmpl %[two_qe], %[a]\n\t"
            "cmovb %[d], %[smaller]\n\t"
            "cmovb %[qe], %[larger]\n\t"
            "sbb %[mask], %[mask]"
            : [smaller] "+&r"(smaller), [larger] "+&r"(larger), [mask] "=&r"(exchanged_mask)
            : [a] "r"(a), [two_qe] "r"(2 * qe), [d] "r"(d), [qe] "r"(qe)
            : "cc");
    // An LPS takes the smaller sub-interval and the LPS successor.
    uint32_t lps_mask = symbol ^ word;
    uint64_t successor = entry.next[0].bits;
    __asm__("sarl $31, %[lps]\n\t"
            "cmovnz %[smaller], %[larger]\n\t"
            "cmovnz %[after_lps], %[successor]"
            : [lps] "+r"(lps_mask), [larger] "+r"(larger), [successor] "+r"(successor)
            : [smaller] "r"(smaller), [after_lps] "rm"(entry.next[1].bits)
            : "cc");
    // C moves up by Qe when the coded symbol takes the upper sub-interval.
    c += qe & ~(exchanged_mask ^ lps_mask);
    a = larger;
    // Every LPS renormalises; an MPS does when A - Qe is below one half.
    uint64_t moved = move_if_below(d, kEncoderHalf, successor, current.bits);
    moved = move_if_set(lps_mask, successor, moved);
    MqContext next;
    next.bits = moved;
    renormalise();
    return next;
  }
#endif

  // The portable form of encode_in: conditional moves where the compiler has them,
  // else masks.
  JP2_HOT_INLINE MqContext encode_by_masks(uint32_t symbol, MqContext current) {
    const uint32_t word = current.word();
    const uint32_t qe = word & 0x7FFF;
    const uint32_t lps = (symbol ^ word) >> 31;
    const uint32_t d = a - qe;
    const uint32_t two_qe = 2 * qe;
    const uint32_t smaller = move_if_below(a, two_qe, d, qe);
    const uint32_t larger = move_if_below(a, two_qe, qe, d);
    const uint32_t d_below_qe = static_cast<uint32_t>(a < two_qe);
    c += qe & ((d_below_qe ^ lps) - 1);
    a = move_if_set(lps, smaller, larger);
    const MqContext moved = context_moved(mq_encoder_transitions, current, lps,
                                          lps | static_cast<uint32_t>(d < kEncoderHalf));
    renormalise();
    return moved;
  }

  // The same coding with the common case, an MPS that leaves A at least one half,
  // tried first by one test: A - one half - Qe is not negative and the symbol's bit
  // 31 equals the MPS bit (the MPS sits in bit 31 of the state word for this). Every
  // other decision renormalises, so the selects move its context.
  JP2_HOT_INLINE void encode_with_quick_path(uint32_t symbol, MqContext& context) {
    const uint32_t word = context.word();
    const uint32_t qe = word & 0x7FFF;
    if (JP2_LIKELY(static_cast<int32_t>((a - kEncoderHalf - qe) | (symbol ^ word)) >= 0)) {
      a -= qe;
      c += qe;
      return;
    }
    encode_by_selects(symbol, context);
  }

  // A decision in the uniform context (state 46, MPS 0), which never changes.
  JP2_HOT_INLINE void encode_uniform(uint32_t bit) {
    constexpr uint32_t qe = 0x5601;
    a -= qe;
    if (bit != 0) {
      if (a < qe) {
        c += qe;
      } else {
        a = qe;
      }
      renormalise();
    } else if (a < kEncoderHalf) {
      if (a < qe) {
        a = qe;
      } else {
        c += qe;
      }
      renormalise();
    } else {
      c += qe;
    }
  }

  JP2_HOT_INLINE void encode_pair(int value) {
    encode_uniform(static_cast<uint32_t>(value >> 1) & 1);
    encode_uniform(static_cast<uint32_t>(value) & 1);
  }

  // True when `count` MPS decisions in `context` (MPS 0) leave it unchanged and need
  // no renormalisation; they are then made at once.
  JP2_HOT_INLINE bool skip_zero_decisions(const MqContext& context, uint32_t count) {
    const uint32_t word = context.word();
    if ((word & 0x80000000u) != 0) return false;
    const uint32_t total = (word & 0x7FFF) * count;
    if (a < kEncoderHalf + total) return false;
    a -= total;
    c += total;
    return true;
  }

  JP2_HOT_INLINE void write_raw_bit(uint32_t bit) {
    if (ct == 0) {
      buffer[position++] = static_cast<uint8_t>(b);
      ct = (b == 0xFF) ? 7 : 8;
      b = 0;
    }
    b = (b << 1) | (bit & 1);
    --ct;
  }
};

class MqEncoder {
 public:
  // Positions are offsets into the buffer; rebase() follows a buffer that moved.
  // The byte before the segment start must be writable.
  void open_segment(uint8_t* buffer, int32_t start, bool use_mq);
  // Starts this pass as the continuation of the previous pass of its segment.
  void continue_from(MqEncoder& previous);
  void rebase(uint8_t* buffer) { buffer_ = buffer; }

  // symbol in bit 31 (set = 1).
  void encode_symbol(uint32_t symbol, MqContext& context) {
    MqEncoderRegisters r = registers();
    r.encode(symbol, context);
    set_registers(r);
  }
  void encode_pair(int value);
  void write_raw_bit(int bit);

  // Terminates the segment: full (predictable) termination unless shortest is set.
  // Settles every pass of the segment; returns the segment's end offset.
  int32_t close_segment(bool shortest);
  // Fixes this pass's end from the bytes already written behind it, reading no
  // further than written_end.
  void settle_length(int32_t written_end);

  bool active() const { return active_; }
  bool settled() const { return settled_; }
  bool uses_mq() const { return use_mq_; }
  int32_t segment_start() const { return start_; }
  // End of the pass: final when settled, else the bytes written so far.
  int32_t end() const { return settled_ ? end_ : write_position_; }
  int32_t write_position() const { return write_position_; }
  MqEncoder* previous() const { return previous_; }

  // For the pass encoders, which work on a local copy of the registers.
  MqEncoderRegisters registers() const { return {a_, c_, ct_, b_, buffer_, write_position_}; }
  void set_registers(const MqEncoderRegisters& r) {
    a_ = r.a;
    c_ = r.c;
    ct_ = r.ct;
    b_ = r.b;
    write_position_ = r.position;
  }

 private:
  void emit_byte();
  void flush_mq();
  void flush_raw(bool shortest);
  void settle_mq(int32_t written_end);
  void trim_end();

  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  int32_t ct_ = 12;
  uint32_t b_ = 0;
  uint8_t* buffer_ = nullptr;
  int32_t start_ = 0;
  int32_t write_position_ = 0;
  int32_t end_ = 0;
  uint8_t saved_before_start_ = 0;
  bool use_mq_ = true;
  bool active_ = false;
  bool settled_ = false;
  MqEncoder* previous_ = nullptr;
  MqEncoder* next_ = nullptr;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_MQ_ENCODER_H
