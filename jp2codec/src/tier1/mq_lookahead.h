// The MQ decoder's registers in a look-ahead form for the fast pass decoders: C in
// a 64-bit register with up to 40 bits of coded data buffered below it, so bytes
// are read five at a time, and every decision made with selects: no branch on its
// outcome, one shift by the count of leading zeros of A.
//
// The look-ahead is topped up only once a shift has taken more bits than it held
// (at most 15 more: A is at least the smallest Qe), straight after that shift: C's
// high part then lacks its lowest bits for no more than the top-up, and no
// decision compares it in between. Topping up before a shift could need them would
// take 15 bits of room, and so a top-up every 24 bits instead of every 40; each is
// a branch mispredicted about every time.
//
// Layout of c: bits 63..40 are what MqDecoderRegisters::code() holds in its bits
// 31..8 (C's high part and the bits the code register can outgrow on corrupt
// data, which both forms keep alike); bits 39..40-bits are the look-ahead.
//
// A byte after 0xFF carries 7 bits, and its top bit is a carry into the 0xFF's
// lowest bit. The byte-at-a-time decoder adds that byte, carry included, only when
// the 0xFF has wholly entered C's high part and a further shift is due; decisions
// before that moment see C without the carry. Adding it at read time could make
// C's high part one too large, so such carries wait in `pending` (shifted with c)
// and are added as they pass bit 40, exactly when the byte-at-a-time decoder adds
// them. Conversions to and from MqDecoderRegisters (MqDecoder) are exact, so a
// segment can be decoded by either form, pass by pass.
#ifndef JP2CODEC_TIER1_MQ_LOOKAHEAD_H
#define JP2CODEC_TIER1_MQ_LOOKAHEAD_H

#include <cstdint>
#include <cstring>

#include "tier1/bit_scan.h"
#include "tier1/conditional_move.h"
#include "tier1/mq_tables.h"

namespace jp2codec {

constexpr int kLookaheadCapacity = 40;
constexpr int kCarryLine = 41;  // a pending carry at or above this bit is due
constexpr int32_t kEveryDecision = 64;  // more look-ahead bits than c ever holds
constexpr uint32_t kLookaheadHalf = 0x800000;  // one half, A scaled by 2^8

// A value a consumed byte after 0xFF is remembered as: never equal to 0xFF.
constexpr uint32_t kNotAMarkerByte = 0x100;

// The next coded byte as every MQ-segment reader takes it: `bits` new bits, the
// lowest of them at value's bit 0. A byte after 0xFF brings 7 (its top bit, at bit
// 7, is a carry into the 0xFF, or a stuffed 0 in raw segments); 0xFF followed by
// more than 0x8F is a marker, read as a run of eight 1-bits that never ends.
struct MqByteIn {
  uint32_t value;
  int32_t bits;
};

JP2_HOT_INLINE MqByteIn read_coded_byte(const uint8_t*& position, uint32_t& last_byte,
                                        int32_t& marker_count) {
  if (last_byte != 0xFF) {
    const uint32_t b = *position++;
    last_byte = b;
    return {b, 8};
  }
  const uint32_t b = *position;
  if (b > 0x8F) {
    ++marker_count;
    return {0xFF, 8};
  }
  ++position;
  last_byte = kNotAMarkerByte;
  return {b, 7};
}

struct MqLookaheadRegisters {
  uint64_t c;
  uint64_t pending;  // carries of bytes after 0xFF not yet added to c
  uint32_t a;        // A scaled by 2^8
  // Look-ahead bits in c less `floor`: a decision's only test is its sign. The
  // look-ahead bits are negative when a shift has run them out.
  int32_t margin;
  const uint8_t* position;
  uint32_t last_byte;  // as MqByteSource: kNotAMarkerByte after a byte that followed 0xFF
  int32_t marker_count;  // 8-bit runs of 1-bits fed at a marker or the segment's end
  const uint8_t* quick_end;  // five bytes at once while position < quick_end
  // Look-ahead bits below which a decision takes the catch-up way: none (0), or
  // every decision while a carry is pending. While none is, shifting `pending`
  // would change nothing, so only that way shifts it.
  int32_t floor;

  int32_t lookahead_bits() const { return margin + floor; }
  void set_lookahead_bits(int32_t bits) { margin = bits - floor; }

  // Below this, an 8-byte read at position stays inside the segment and the two
  // bytes behind it; the segment's start when the segment is shorter than that.
  static const uint8_t* quick_end_of(const uint8_t* start, const uint8_t* end) {
    return end - start > 5 ? end - 5 : start;
  }

  JP2_HOT_INLINE int decode(MqContext& context) {
#if JP2_CMOV64_ASM
    return decode_by_flags(context);
#else
    const MqContext held = context;
    const uint32_t word = held.word();
    uint32_t a_next;
    const uint32_t lps = split(word & ~1u, a_next);
    context = context_moved(mq_decoder_transitions, held, lps, static_cast<uint32_t>(a_next < kLookaheadHalf));
    shift_by(a_next);
    return static_cast<int>((word & 1u) ^ lps);
#endif
  }

#if JP2_CMOV64_ASM
  // decode with every select taken straight from the flags that decide it: the
  // sub-interval's, then the conditional exchange's, which also chooses the
  // context's successor, then the renormalisation's. In the portable form (split,
  // context_moved) the compiler turns the last two into 0/1 values and tests them
  // again: several more instructions in the chain from one decision to the next.
  JP2_HOT_INLINE int decode_by_flags(MqContext& context) {
    const MqContext held = context;
    const uint32_t word = held.word();
    const uint32_t q = word & ~1u;
    const MqTransition& entry = transition_of(mq_decoder_transitions, held);
    const uint32_t a_less = a - q;
    uint32_t a_next;
    uint32_t lps_mask = choose_sub_interval(q, a_less, a_next);  // all ones when lower
    // Conditional exchange (A - Qe < Qe) swaps the senses: lps_mask becomes all
    // ones for an LPS, and the successor for the outcome is chosen by the same flag.
    uint64_t successor = entry.next[0].bits;
    uint32_t exchanged;
    __asm__("cmp %[q], %[a_less]\n\t"
            "sbb %[exchanged], %[exchanged]\n\t"
            "xor %[exchanged], %[mask]\n\t"
            "cmovnz %[after_lps], %[successor]"
            : [mask] "+r"(lps_mask), [exchanged] "=&r"(exchanged), [successor] "+r"(successor)
            : [q] "r"(q), [a_less] "r"(a_less), [after_lps] "rm"(entry.next[1].bits)
            : "cc");
    // The context moves only when the decision renormalises.
    context.bits = move_if_below(a_next, kLookaheadHalf, successor, held.bits);
    shift_by(a_next);
    return static_cast<int>((word ^ lps_mask) & 1u);
  }
#endif

  // A decision in the uniform context (state 46, MPS 0), which never changes.
  JP2_HOT_INLINE int decode_uniform() {
    uint32_t a_next;
    const uint32_t lps = split(0x5601u << 8, a_next);
    shift_by(a_next);
    return static_cast<int>(lps);
  }

  // Splits the interval at Qe = q: sets a_next to the chosen sub-interval's size,
  // lowers C when it is the upper one, and returns 1 when an LPS was coded. In the
  // lower sub-interval (C < Qe) the MPS is coded when A - Qe < Qe (conditional
  // exchange); in the upper one the LPS is.
  JP2_HOT_INLINE uint32_t split(uint32_t q, uint32_t& a_next) {
    const uint32_t a_less = a - q;
    const uint32_t lower_mask = choose_sub_interval(q, a_less, a_next);
    return (lower_mask & 1u) ^ static_cast<uint32_t>(a_less < q);
  }

  // The sub-interval C lies in, for Qe = q and a_less = A - Qe: sets a_next to its
  // size and lowers C by Qe when it is the upper one; returns all ones when it is
  // the lower one (C < Qe), else 0. Conditional moves and a mask rather than
  // conditionals, which the compiler turns into unpredictable branches; on x86-64
  // they all come from the flags of one subtraction, which the compiler would
  // otherwise turn into a 0/1 value and test again.
  JP2_HOT_INLINE uint32_t choose_sub_interval(uint32_t q, uint32_t a_less, uint32_t& a_next) {
    const uint64_t q_high = static_cast<uint64_t>(q) << 32;
#if JP2_CMOV64_ASM
    uint64_t lowered = c;
    uint32_t lower_mask;
    a_next = a_less;
    __asm__("sub %[q_high], %[lowered]\n\t"
            "cmovae %[lowered], %[c]\n\t"
            "cmovb %[q], %[a_next]\n\t"
            "sbb %[mask], %[mask]"
            : [c] "+r"(c), [lowered] "+&r"(lowered), [a_next] "+&r"(a_next), [mask] "=&r"(lower_mask)
            : [q_high] "r"(q_high), [q] "r"(q)
            : "cc");
    return lower_mask;
#else
    const uint32_t lower = static_cast<uint32_t>(c < q_high);
    a_next = move_if_set(lower, q, a_less);
    c -= q_high & (static_cast<uint64_t>(lower) - 1);
    return 0u - lower;
#endif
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
    const uint32_t total = word * count;
    const uint64_t total_high = static_cast<uint64_t>(total) << 32;
    if (a - kLookaheadHalf < total || c < total_high) return false;
    a -= total;
    c -= total_high;
    return true;
  }

  // Renormalisation: A becomes a_value shifted up to at least one half, C and the
  // pending carries with it; then a run-out look-ahead is topped up (which fills in
  // the bits C's high part lacks) and due carries are added.
  JP2_HOT_INLINE void shift_by(uint32_t a_value) {
    const int shift = 23 - highest_bit(a_value);  // A's one half is bit 23
    a = a_value << shift;
    c <<= shift;
    margin -= shift;
    if (JP2_UNLIKELY(margin < 0)) catch_up(shift);
  }

  JP2_HOT_INLINE void catch_up(int shift) {
    pending <<= shift;
    if (lookahead_bits() < 0) top_up();
    // After the top-up: a byte after 0xFF read only now may be due at once.
    if ((pending >> kCarryLine) != 0) add_due_carries();
    set_floor();
  }

  void set_floor() {
    const int32_t bits = lookahead_bits();
    floor = pending != 0 ? kEveryDecision : 0;
    set_lookahead_bits(bits);
  }

  JP2_HOT_INLINE void add_due_carries() {
    const uint64_t waiting = (uint64_t{1} << kCarryLine) - 1;
    c += pending & ~waiting;
    pending &= waiting;
  }

  // Tops up a run-out look-ahead (lookahead_bits() < 0).
  JP2_HOT_INLINE void top_up() {
    if (last_byte != 0xFF && position < quick_end) {
      uint64_t word;
      std::memcpy(&word, position, sizeof word);
      word = big_endian(word);
      // When none of the first four bytes is 0xFF all five carry 8 bits; a fifth
      // 0xFF is read as itself and sends the next top-up the slow way. (A byte of
      // ~word is zero where word's is 0xFF.)
      const uint32_t inverted = ~static_cast<uint32_t>(word >> 32);
      if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
        c |= (word >> 24) << -lookahead_bits();
        margin += 40;
        last_byte = static_cast<uint32_t>(word >> 24) & 0xFF;
        position += 5;
        return;
      }
    }
    *this = topped_up_bytewise(*this);
  }

  // Byte by byte, as the byte-at-a-time decoder reads them (markers, bytes after
  // 0xFF, the segment's end), until at least 33 look-ahead bits are there. By
  // value, so that the caller's registers never have their address taken and can
  // stay in processor registers.
  static JP2_NO_INLINE MqLookaheadRegisters topped_up_bytewise(MqLookaheadRegisters registers);

  // Reads one byte (or one marker run of 1-bits) into the look-ahead.
  void read_byte();

  static uint64_t big_endian(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(word);
#else
    return word;
#endif
#else
    const auto* b = reinterpret_cast<const uint8_t*>(&word);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | b[i];
    return value;
#endif
  }
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_MQ_LOOKAHEAD_H
