// Context tables of tier-1 block coding (ISO/IEC 15444-1 Tables D.1 and D.3) and
// the layout of the context words that both block coders share.
//
// One 32-bit context word per column of a stripe of four rows:
//   bits 3(k+1) .. 3(k+1)+2, k = -1..4: significance of row k in the left
//       neighbour column, this column and the right neighbour column;
//   bit 18: sign of row -1;  bit 31: sign of row 4;
//   bit 19 + 3r: refine (significant before this bit-plane), row r = 0..3;
//   bit 20 + 3r: visited in this bit-plane's significance pass;
//   bit 21 + 3r: sign of row r; with the row's significance clear it marks a row
//       outside the block.
#ifndef JP2CODEC_TIER1_CONTEXT_TABLES_H
#define JP2CODEC_TIER1_CONTEXT_TABLES_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tier1/bit_scan.h"
#include "tier1/mq_tables.h"

namespace jp2codec {

// Zero-coding labels by 9-bit neighbourhood, one table per column of Table D.1:
// [0] LL and LH bands, [1] HL band, [2] HH band.
extern uint8_t significance_tables[3][512];
// Selects the significance table by band orientation (0 LL, 1 HL, 2 LH, 3 HH).
extern const uint8_t* const significance_table_by_orientation[4];
// The same labels for the significance pass, which codes a row only when it is
// insignificant with a significant neighbour: kNotCandidate for the patterns where
// it is not (no neighbour significant, or its own bit, 4, set): the decoder's no-op
// context number, so that the label is the context to decide in.
extern uint8_t candidate_tables[3][512];
extern const uint8_t* const candidate_table_by_orientation[4];
constexpr uint8_t kNotCandidate = kNoOpContext;
// Sign coding by sign-table index, whose bits are a significance and a sign bit per
// neighbour: 0-1 above, 2-3 left, 4-5 right, 6-7 below; the four significance bits
// are those of the context word shifted right by 3r + 1. For the decoder: the sign
// context of Table D.3 as a byte offset into the block's context array, with the
// XOR bit in bit 7, so that the context a sign decision waits for is one addition
// away.
extern uint8_t sign_context_offsets[256];
constexpr uint32_t kSignFlipBit = 0x80;
// The same for the encoder: the decision for a positive sample, with the XOR bit
// in bit 31 (where a decision keeps its symbol) and the context number below; a
// negative sample flips bit 31.
extern uint32_t sign_decisions[256];

void make_context_tables();

constexpr uint32_t kOutsideAllRows = 0x49200000u;
// Outside marks of a last stripe that holds 1, 2 or 3 rows.
constexpr uint32_t kOutsideMarks[4] = {0, 0x49000000u, 0x48000000u, 0x40000000u};

constexpr uint32_t kVisitedBits = (1u << 20) | (1u << 23) | (1u << 26) | (1u << 29);
constexpr uint32_t kOwnSignificanceBits = (1u << 4) | (1u << 7) | (1u << 10) | (1u << 13);
constexpr int kSignificanceToRefineShift = 15;

// Geometry of the context-word array of a block.
struct ContextLayout {
  int32_t cols;
  int32_t stripes;
  int32_t row_length;   // cols + 3
  int32_t first_word;   // cols + 4
  int32_t total_words;  // (stripes + 2) * (cols + 3) + 1

  ContextLayout(int32_t rows, int32_t block_cols)
      : cols(block_cols),
        stripes((rows + 3) / 4),
        row_length(block_cols + 3),
        first_word(block_cols + 4),
        total_words((stripes + 2) * (block_cols + 3) + 1) {}
};

// Clears the words and sets the guard and partial-stripe outside marks.
void prepare_context_words(uint32_t* words, const ContextLayout& layout, int32_t rows);

// End of a cleanup column: visited flags cleared, refine flags from significance.
inline uint32_t finish_cleanup_column(uint32_t w) {
  return (w & ~kVisitedBits) | ((w & kOwnSignificanceBits) << kSignificanceToRefineShift);
}

// Whole-column forms of the tests above, used by the passes: a row r is named by
// bit 3r, so that the row's 9-bit neighbourhood is (w >> 3r) & 0x1FF and its own
// flags sit at 3r + 4 (significance), 3r + 19 (refine), 3r + 20 (visited) and
// 3r + 21 (sign or outside).
constexpr uint32_t kRowBits = 0x249u;  // bits 0, 3, 6, 9
constexpr int kRefineShift = 19;
constexpr int kVisitedShift = 20;
constexpr int kSignShift = 21;

// Flags of row r of a column's context word, for passes that write out the four
// rows with the row as a compile-time constant.
template <int kRow>
struct RowBits {
  static constexpr int kBit = 3 * kRow;
  static constexpr uint32_t kSignificant = 1u << (kBit + 4);
  static constexpr uint32_t kRefine = 1u << (kBit + kRefineShift);
  static constexpr uint32_t kVisited = 1u << (kBit + kVisitedShift);
  static constexpr uint32_t kSignOrOutside = 1u << (kBit + kSignShift);
  // The eight neighbours' significance in the row's 9-bit pattern.
  static constexpr uint32_t kNeighbours = 0x1EFu << kBit;
};

// Magnitude-refinement context from the sample's magnitude bits above t + 1
// (`above`, not zero for a later refinement) and its neighbours' significance: 17
// for a later refinement; for the first one 16 with a significant neighbour, else
// 15. Arithmetic, not branches: the outcome follows the data and would be
// mispredicted.
JP2_HOT_INLINE int refinement_label_of(uint32_t above, uint32_t neighbours) {
  const uint32_t later = static_cast<uint32_t>(above != 0);
  const uint32_t either = static_cast<uint32_t>((above | neighbours) != 0);
  return 15 + static_cast<int>(either + later);
}

// The same from the magnitude shifted right by t.
JP2_HOT_INLINE int refinement_label(uint32_t magnitude_from_t, uint32_t neighbours) {
  return refinement_label_of(magnitude_from_t >> 2, neighbours);
}

// Rows the significance pass codes: neither significant nor outside, with at least
// one significant neighbour.
inline uint32_t significance_candidates(uint32_t w) {
  const uint32_t s = w & 0x3FFFFu;
  const uint32_t any_in_row = s | (s >> 1) | (s >> 2);  // bit 3k: row k - 1 of the 3 columns
  const uint32_t around = any_in_row | (any_in_row >> 3) | (any_in_row >> 6);
  return around & ~((w >> 4) | (w >> kSignShift)) & kRowBits;
}

// True when the significance pass has nothing to code in the column: a cheaper
// test than the candidates themselves, which the passes make row by row anyway.
inline bool all_rows_significant_or_outside(uint32_t w) {
  return (((w >> 4) | (w >> kSignShift)) & kRowBits) == kRowBits;
}

// Rows the refinement pass codes.
inline uint32_t refine_rows(uint32_t w) { return (w >> kRefineShift) & kRowBits; }

// Rows the cleanup pass codes: neither significant, visited nor outside.
inline uint32_t cleanup_rows(uint32_t w) {
  return ~((w >> 4) | (w >> kVisitedShift) | (w >> kSignShift)) & kRowBits;
}

// Four words at once: when cleanup_rows is empty for all of words[0..3], stores
// finish_cleanup_column of each and returns true. Where four words cannot be
// handled at once (no SSE2), returns false and changes nothing.
inline bool finish_four_without_cleanup_rows(uint32_t* words) {
#if defined(__SSE2__)
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  const __m128i row_bits = _mm_set1_epi32(static_cast<int>(kRowBits));
  const __m128i settled = _mm_and_si128(
      _mm_or_si128(_mm_or_si128(_mm_srli_epi32(w, 4), _mm_srli_epi32(w, kVisitedShift)),
                   _mm_srli_epi32(w, kSignShift)),
      row_bits);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(settled, row_bits)) != 0xFFFF) return false;
  const __m128i refine = _mm_slli_epi32(_mm_and_si128(w, _mm_set1_epi32(static_cast<int>(kOwnSignificanceBits))),
                                        kSignificanceToRefineShift);
  const __m128i finished = _mm_or_si128(_mm_andnot_si128(_mm_set1_epi32(static_cast<int>(kVisitedBits)), w), refine);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), finished);
  return true;
#else
  (void)words;
  return false;
#endif
}

// Sign-table index of the row at `bit` of the column word w, with its neighbours'
// words.
JP2_HOT_INLINE uint32_t sign_index_at(uint32_t w, uint32_t left, uint32_t right, int bit) {
  const int below_sign = bit == 9 ? 31 : bit + 24;  // row 4 keeps its sign in bit 31
  const uint32_t side_signs = ((left >> (bit + kSignShift)) & 1) | (((right >> (bit + kSignShift)) & 1) << 2);
  return ((w >> (bit + 1)) & 0x55u) | (((w >> (bit + 18)) & 1) << 1) | (side_signs << 3) |
         (((w >> below_sign) & 1) << 7);
}

// The word `offset` words from word, computed from word where it is used: left to
// itself, the compiler steps a pointer of its own per column for each such word, in
// memory once registers run out.
JP2_HOT_INLINE uint32_t* word_beside(uint32_t* word, int32_t offset) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(word));
#endif
  return word + offset;
}

// Records in the neighbours' words that the row at `bit` became significant with
// the given sign: the words beside it, and for rows 0 and 3 those of the stripes
// above (unless causal) and below. The column's own word is the caller's.
JP2_HOT_INLINE void mark_neighbours_at(uint32_t* word, int bit, uint32_t negative, int32_t row_length,
                                       bool causal) {
  word[-1] |= 1u << (bit + 5);
  word[1] |= 1u << (bit + 3);
  if (bit == 0 && !causal) {
    uint32_t* above = word_beside(word, -row_length);
    above[0] |= (1u << 16) | (negative << 31);
    above[-1] |= 1u << 17;
    above[1] |= 1u << 15;
  } else if (bit == 9) {
    uint32_t* below = word_beside(word, row_length);
    below[0] |= (1u << 1) | (negative << 18);
    below[-1] |= 1u << 2;
    below[1] |= 1u << 0;
  }
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_CONTEXT_TABLES_H
