// The pass encoders: the decoder's scan and context modelling, driven by the
// sample bits, with the distortion each coded sample removes. The model of a pass
// puts its decisions into a DecisionQueue without branching on which rows it
// codes or which become significant: every row is worked out, and the queue, the
// context words and the distortion keep the row's effects only when a 0/1 flag
// says so. Branches are left for whole columns (nothing to code, run mode). The
// four rows of a column are straight-line code with the row as a compile-time
// constant.
#include "tier1/block_encoder.h"
#include "tier1/context_tables.h"
#include "tier1/decision_queue.h"
#include "tier1/mq_encoder.h"
#include "tier1/pass_slopes.h"

namespace jp2codec {

namespace {

static_assert(kEncoderContexts - 1 <= static_cast<int>(kDecisionContext),
              "a decision holds every context number");

uint32_t magnitude_of(int32_t sample) { return static_cast<uint32_t>(sample) & 0x7FFFFFFFu; }

// Magnitude bits from bit t - 5 (significance: 5 bits below t; refinement: 6 bits
// from t down), with zeros below bit 0.
uint32_t bits_below(uint32_t magnitude, int t, int count) {
  const uint64_t shifted = (static_cast<uint64_t>(magnitude) << 5) >> t;
  return static_cast<uint32_t>(shifted) & ((1u << count) - 1);
}

// A table entry when keep is 1, else 0.
int64_t kept_gain(int32_t gain, uint32_t keep) {
  return static_cast<int64_t>(gain & -static_cast<int32_t>(keep));
}

struct EncodeView {
  const uint8_t* significance;
  const int32_t* significance_gain;  // distortion table of this pass
  const int32_t* refinement_gain;
  int32_t cols;
  int32_t row_length;
  int t;
  uint32_t marks_above;  // 1 unless the causal mode keeps stripes apart

  explicit EncodeView(const EncodePassArguments& pass)
      : significance(pass.significance),
        significance_gain(significance_distortion[pass.lossless]),
        refinement_gain(refinement_distortion[pass.lossless]),
        cols(pass.cols),
        row_length(pass.row_length),
        t(pass.t),
        marks_above(pass.causal ? 0u : 1u) {}

  uint32_t bit_of(int32_t sample) const { return (static_cast<uint32_t>(sample) >> t) & 1; }
};

// Records in the neighbours' words the rows of a column that became significant
// while it was coded: new_rows holds their significance bits (3r + 4) and w the
// column's word with their signs. Done once per column, as the model reads only
// the neighbours' sign bits, which these marks never touch.
JP2_HOT_INLINE void spread_significance(uint32_t* word, uint32_t new_rows, uint32_t w,
                                        const EncodeView& pass) {
  word[-1] |= new_rows << 1;
  word[1] |= new_rows >> 1;
  const uint32_t up = (new_rows >> 4) & pass.marks_above;
  uint32_t* above = word - pass.row_length;
  above[0] |= (up << 16) | ((up & (w >> kSignShift)) << 31);
  above[-1] |= up << 17;
  above[1] |= up << 15;
  const uint32_t down = (new_rows >> 13) & 1;
  uint32_t* below = word + pass.row_length;
  below[0] |= (down << 1) | ((down & (w >> (9 + kSignShift))) << 18);
  below[-1] |= down << 2;
  below[1] |= down;
}

// The sign bits of the rows of the columns on either side, placed where the sign
// index of row r wants them after a shift by 3r: left at 3r + 3, right at 3r + 5.
// Read once per column: coding the column changes no sign bit beside it.
JP2_HOT_INLINE uint32_t side_signs(const uint32_t* word) {
  return (((word[-1] >> kSignShift) & kRowBits) << 3) | (((word[1] >> kSignShift) & kRowBits) << 5);
}

// sign_index_at with the side signs gathered per column.
template <int kRow>
JP2_HOT_INLINE uint32_t sign_index_of(uint32_t w, uint32_t sides) {
  constexpr int bit = RowBits<kRow>::kBit;
  uint32_t signs_above_below;  // above at bit 1, below at bit 7
  if constexpr (kRow < 3) {
    signs_above_below = ((w >> (bit + 18)) & 0x41u) << 1;
  } else {
    signs_above_below = ((w >> (bit + 17)) & 2u) | ((w >> 24) & 0x80u);  // row 4's sign in bit 31
  }
  return ((w >> (bit + 1)) & 0x55u) | signs_above_below | ((sides >> bit) & 0x28u);
}

// Codes the sign of row kRow's sample when it has just become significant
// (`becomes` is 1) and records the significance; adds the distortion it removes.
template <bool kRaw, int kRow>
JP2_HOT_INLINE void code_new_significance(DecisionQueue& queue, const EncodeView& pass,
                                          uint32_t& w, uint32_t sides, int32_t sample,
                                          uint32_t becomes, int64_t& distortion) {
  const uint32_t negative = static_cast<uint32_t>(sample) >> 31;
  uint32_t decision = static_cast<uint32_t>(sample) & kDecisionSymbol;
  if constexpr (!kRaw) decision ^= sign_decisions[sign_index_of<kRow>(w, sides)];
  queue.put(decision, becomes);
  constexpr int bit = RowBits<kRow>::kBit;
  w |= (becomes << (bit + 4)) | ((becomes & negative) << (bit + kSignShift));
  distortion += kept_gain(pass.significance_gain[bits_below(magnitude_of(sample), pass.t, 5)], becomes);
}

// Codes row kRow's significance when it is insignificant, inside the block and has
// a significant neighbour.
template <bool kRaw, int kRow>
JP2_HOT_INLINE void significance_row(DecisionQueue& queue, const EncodeView& pass, uint32_t& w,
                                     uint32_t sides, const int32_t* column,
                                     int64_t& distortion) {
  using Row = RowBits<kRow>;
  const uint32_t coded = static_cast<uint32_t>((w & Row::kNeighbours) != 0) &
                         static_cast<uint32_t>((w & (Row::kSignificant | Row::kSignOrOutside)) == 0);
  const int32_t sample = column[kRow * pass.cols];
  const uint32_t bit = pass.bit_of(sample);
  queue.put((bit << 31) | pass.significance[(w >> Row::kBit) & 0x1FF], coded);
  w |= coded << (Row::kBit + kVisitedShift);
  code_new_significance<kRaw, kRow>(queue, pass, w, sides, sample, coded & bit, distortion);
}

// The first column from word on with a row for the significance pass, or end:
// a loop of its own, as most columns of a pass have none.
JP2_HOT_INLINE uint32_t* next_significance_column(uint32_t* word, uint32_t* end) {
  while (word != end && significance_candidates(*word) == 0) ++word;
  return word;
}

template <bool kRaw>
int64_t significance_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  DecisionQueue queue(mq, arguments.contexts, kRaw);
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* const first = arguments.words + s * pass.row_length;
    uint32_t* const end = first + pass.cols;
    const int32_t* const samples = arguments.samples + 4 * s * pass.cols;
    for (uint32_t* word = first; (word = next_significance_column(word, end)) != end; ++word) {
      const int32_t* const column = samples + (word - first);
      uint32_t w = *word;
      const uint32_t before = w;
      const uint32_t sides = side_signs(word);
      significance_row<kRaw, 0>(queue, pass, w, sides, column, distortion);
      significance_row<kRaw, 1>(queue, pass, w, sides, column, distortion);
      significance_row<kRaw, 2>(queue, pass, w, sides, column, distortion);
      significance_row<kRaw, 3>(queue, pass, w, sides, column, distortion);
      *word = w;
      spread_significance(word, w & ~before & kOwnSignificanceBits, w, pass);
      queue.make_room();
    }
  }
  queue.code_all();
  arguments.coder->set_registers(mq);
  return distortion;
}

template <bool kRaw, int kRow>
JP2_HOT_INLINE void refinement_row(DecisionQueue& queue, const EncodeView& pass, uint32_t w,
                                   const int32_t* column, int64_t& distortion) {
  using Row = RowBits<kRow>;
  const uint32_t coded = (w >> (Row::kBit + kRefineShift)) & 1;
  const uint32_t magnitude = magnitude_of(column[kRow * pass.cols]);
  const uint32_t from_t = magnitude >> pass.t;
  uint32_t decision = (from_t & 1) << 31;
  if constexpr (!kRaw) decision |= refinement_label(from_t, w & Row::kNeighbours);
  queue.put(decision, coded);
  distortion += kept_gain(pass.refinement_gain[bits_below(magnitude, pass.t, 6)], coded);
}

// The first column from word on with a row to refine, or end.
JP2_HOT_INLINE const uint32_t* next_refinement_column(const uint32_t* word, const uint32_t* end) {
  while (word != end && refine_rows(*word) == 0) ++word;
  return word;
}

template <bool kRaw>
int64_t refinement_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  DecisionQueue queue(mq, arguments.contexts, kRaw);
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    const uint32_t* const first = arguments.words + s * pass.row_length;
    const uint32_t* const end = first + pass.cols;
    const int32_t* const samples = arguments.samples + 4 * s * pass.cols;
    for (const uint32_t* word = first; (word = next_refinement_column(word, end)) != end; ++word) {
      const int32_t* const column = samples + (word - first);
      const uint32_t w = *word;
      refinement_row<kRaw, 0>(queue, pass, w, column, distortion);
      refinement_row<kRaw, 1>(queue, pass, w, column, distortion);
      refinement_row<kRaw, 2>(queue, pass, w, column, distortion);
      refinement_row<kRaw, 3>(queue, pass, w, column, distortion);
      queue.make_room();
    }
  }
  queue.code_all();
  arguments.coder->set_registers(mq);
  return distortion;
}

// The four rows' bit t of four columns, as one test.
JP2_HOT_INLINE bool block_of_four_is_zero(const int32_t* column, int32_t cols, uint32_t bit) {
  uint32_t any = 0;
  for (int row = 0; row < 4; ++row) {
    const int32_t* line = column + row * cols;
    any |= static_cast<uint32_t>(line[0] | line[1] | line[2] | line[3]);
  }
  return (any & bit) == 0;
}

// Bit r: row r's bit t.
JP2_HOT_INLINE uint32_t column_bits(const int32_t* column, const EncodeView& pass) {
  return pass.bit_of(column[0]) | (pass.bit_of(column[pass.cols]) << 1) |
         (pass.bit_of(column[2 * pass.cols]) << 2) | (pass.bit_of(column[3 * pass.cols]) << 3);
}

// Codes row kRow in the cleanup pass when it is neither significant, visited nor
// outside.
template <int kRow>
JP2_HOT_INLINE void cleanup_row(DecisionQueue& queue, const EncodeView& pass, uint32_t& w,
                                uint32_t sides, const int32_t* column,
                                int64_t& distortion) {
  using Row = RowBits<kRow>;
  if ((w & (Row::kSignificant | Row::kVisited | Row::kSignOrOutside)) != 0) return;
  const int32_t sample = column[kRow * pass.cols];
  const uint32_t bit = pass.bit_of(sample);
  queue.put((bit << 31) | pass.significance[(w >> Row::kBit) & 0x1FF], 1);
  if (bit == 0) return;
  code_new_significance<false, kRow>(queue, pass, w, sides, sample, bit, distortion);
}

// The sample that ends a run: its sign, for a row known only at run time.
JP2_HOT_INLINE void code_run_end(DecisionQueue& queue, const EncodeView& pass, uint32_t& w,
                                 uint32_t sides, const int32_t* column, int row,
                                 int64_t& distortion) {
  const int32_t sample = column[row * pass.cols];
  switch (row) {
    case 0: code_new_significance<false, 0>(queue, pass, w, sides, sample, 1, distortion); break;
    case 1: code_new_significance<false, 1>(queue, pass, w, sides, sample, 1, distortion); break;
    case 2: code_new_significance<false, 2>(queue, pass, w, sides, sample, 1, distortion); break;
    default: code_new_significance<false, 3>(queue, pass, w, sides, sample, 1, distortion); break;
  }
}

constexpr uint32_t kRunLengthDecision = kRunLengthContext;

// Finishes the columns from word on that are outside run mode with no row for the
// cleanup pass (most of them in the low bit-planes), in a loop of their own;
// returns the first other column, or end.
JP2_HOT_INLINE uint32_t* finish_columns_without_cleanup(uint32_t* word, uint32_t* end) {
  for (; word < end; ++word) {
    const uint32_t w = *word;
    if (w == 0 || cleanup_rows(w) != 0) break;
    *word = finish_cleanup_column(w);
  }
  return word;
}

int64_t cleanup_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  DecisionQueue queue(mq, arguments.contexts, false);
  const uint32_t plane_bit = 1u << pass.t;
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* const first = arguments.words + s * pass.row_length;
    uint32_t* const end = first + pass.cols;
    const int32_t* const samples = arguments.samples + 4 * s * pass.cols;
    for (uint32_t* word = first; (word = finish_columns_without_cleanup(word, end)) < end; ++word) {
      const int32_t* const column = samples + (word - first);
      queue.make_room();
      uint32_t w = *word;
      const uint32_t before = w;
      if (w == 0) {
        // Four zero words of zero samples: four run-length zeros at once; the
        // guard words are never zero.
        if (word[1] == 0 && word[2] == 0 && word[3] == 0 &&
            block_of_four_is_zero(column, pass.cols, plane_bit)) {
          for (int k = 0; k < 4; ++k) queue.put(kRunLengthDecision, 1);
          word += 3;
          continue;
        }
        const uint32_t bits = column_bits(column, pass);
        queue.put((bits != 0 ? kDecisionSymbol : 0u) | kRunLengthDecision, 1);
        if (bits == 0) continue;
        const int run = trailing_zeros(bits);
        queue.put((static_cast<uint32_t>(run >> 1) << 31) | kUniformContext, 1);
        queue.put((static_cast<uint32_t>(run & 1) << 31) | kUniformContext, 1);
        code_run_end(queue, pass, w, side_signs(word), column, run, distortion);
        // The rows the run passed over are done: visited keeps the scan below off them.
        w |= kVisitedBits & ((1u << (kVisitedShift + 3 * run)) - 1);
      }
      const uint32_t sides = side_signs(word);
      cleanup_row<0>(queue, pass, w, sides, column, distortion);
      cleanup_row<1>(queue, pass, w, sides, column, distortion);
      cleanup_row<2>(queue, pass, w, sides, column, distortion);
      cleanup_row<3>(queue, pass, w, sides, column, distortion);
      *word = finish_cleanup_column(w);
      const uint32_t new_rows = w & ~before & kOwnSignificanceBits;
      if (new_rows != 0) spread_significance(word, new_rows, w, pass);  // rare in this pass
    }
  }
  queue.code_all();
  arguments.coder->set_registers(mq);
  return distortion;
}

}  // namespace

int64_t encode_sp_pass(const EncodePassArguments& pass) { return significance_pass<false>(pass); }
int64_t encode_sp_pass_raw(const EncodePassArguments& pass) { return significance_pass<true>(pass); }
int64_t encode_mr_pass(const EncodePassArguments& pass) { return refinement_pass<false>(pass); }
int64_t encode_mr_pass_raw(const EncodePassArguments& pass) { return refinement_pass<true>(pass); }
int64_t encode_cu_pass(const EncodePassArguments& pass) { return cleanup_pass(pass); }

}  // namespace jp2codec
