// The pass decoders. The plain and fast forms share one body and differ only in
// how a symbol is decided (the fast form on the MQ registers' look-ahead form), so
// their results are identical. Each pass works on a local copy of the MQ
// registers, written back at its end, and on a local copy of the current column's
// context word. The four rows of a column are written out one after the other with
// the row as a compile-time constant, so every shift and mask into the context
// word is a constant and no row is searched for.
#include "tier1/block_decoder.h"

#include <type_traits>

#include "tier1/context_tables.h"
#include "tier1/mq_decoder.h"

namespace jp2codec {

namespace {

enum class Decisions { plain, fast, raw };

// The fast form decides on the look-ahead registers where the processor has 64-bit
// registers, else with the select-based decision on the plain registers.
constexpr bool kLookaheadDecisions = sizeof(void*) >= 8;

template <Decisions kind>
using Registers = std::conditional_t<kind == Decisions::fast && kLookaheadDecisions,
                                     MqLookaheadRegisters, MqDecoderRegisters>;

template <Decisions kind>
Registers<kind> registers_of(MqDecoder& decoder) {
  if constexpr (std::is_same_v<Registers<kind>, MqLookaheadRegisters>) {
    return decoder.lookahead_registers();
  } else {
    return decoder.registers();
  }
}

template <Decisions kind>
JP2_HOT_INLINE int decide(Registers<kind>& mq, MqContext& context) {
  if constexpr (kind == Decisions::fast && !kLookaheadDecisions) return mq.decode_branchless(context);
  if constexpr (kind == Decisions::raw) return mq.read_raw_bit();
  return mq.decode(context);
}

// What every pass needs, read once from the arguments.
struct PassView {
  MqContext* contexts;
  const uint8_t* significance;
  int32_t cols;
  int32_t row_length;
  int t;
  bool causal;

  explicit PassView(const PassArguments& pass)
      : contexts(pass.contexts),
        significance(pass.significance),
        cols(pass.cols),
        row_length(pass.row_length),
        t(pass.t),
        causal(pass.causal) {}
};

// Makes row kRow significant in plane t with its sign decoded; w is the column's
// word, held by the caller and stored at the column's end.
template <Decisions kind, int kRow>
JP2_HOT_INLINE void become_significant(Registers<kind>& mq, const PassView& pass, uint32_t& w,
                                       uint32_t* word, int32_t* column) {
  constexpr int bit = RowBits<kRow>::kBit;
  uint32_t negative;
  if constexpr (kind == Decisions::raw) {
    negative = static_cast<uint32_t>(mq.read_raw_bit());
  } else {
    const uint32_t entry = sign_table[sign_index_at(w, word[-1], word[1], bit)];
    negative = static_cast<uint32_t>(decide<kind>(mq, pass.contexts[kFirstSignContext + (entry >> 1)])) ^
               (entry & 1);
  }
  column[kRow * pass.cols] = static_cast<int32_t>((negative << 31) | (3u << (pass.t - 1)));
  w = mark_significant_at(w, word, bit, negative, pass.row_length, pass.causal);
}

// The same for a row known only at run time (the run-length position).
template <Decisions kind>
JP2_HOT_INLINE void become_significant_at(Registers<kind>& mq, const PassView& pass, uint32_t& w,
                                          uint32_t* word, int32_t* column, int row) {
  switch (row) {
    case 0: become_significant<kind, 0>(mq, pass, w, word, column); break;
    case 1: become_significant<kind, 1>(mq, pass, w, word, column); break;
    case 2: become_significant<kind, 2>(mq, pass, w, word, column); break;
    default: become_significant<kind, 3>(mq, pass, w, word, column); break;
  }
}

// Codes row kRow's significance when it is insignificant, inside the block and has
// a significant neighbour.
template <Decisions kind, int kRow>
JP2_HOT_INLINE void significance_row(Registers<kind>& mq, const PassView& pass, uint32_t& w,
                                     uint32_t* word, int32_t* column) {
  using Row = RowBits<kRow>;
  if ((w & Row::kNeighbours) == 0 || (w & (Row::kSignificant | Row::kSignOrOutside)) != 0) return;
  w |= Row::kVisited;
  MqContext& context = pass.contexts[pass.significance[(w >> Row::kBit) & 0x1FF]];
  if (decide<kind>(mq, context) != 0) become_significant<kind, kRow>(mq, pass, w, word, column);
}

template <Decisions kind>
void significance_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  Registers<kind> mq = registers_of<kind>(*arguments.decoder);
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    uint32_t* const end = word + pass.cols;
    int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (; word != end; ++word, ++column) {
      uint32_t w = *word;
      if (w == 0) continue;
      if (all_rows_significant_or_outside(w)) continue;
      significance_row<kind, 0>(mq, pass, w, word, column);
      significance_row<kind, 1>(mq, pass, w, word, column);
      significance_row<kind, 2>(mq, pass, w, word, column);
      significance_row<kind, 3>(mq, pass, w, word, column);
      *word = w;
    }
  }
  arguments.decoder->set_registers(mq);
}

template <Decisions kind, int kRow>
JP2_HOT_INLINE void refinement_row(Registers<kind>& mq, const PassView& pass, uint32_t w,
                                   int32_t* column, uint32_t clear_bit, uint32_t set_half) {
  using Row = RowBits<kRow>;
  if ((w & Row::kRefine) == 0) return;
  int32_t* sample = column + kRow * pass.cols;
  const uint32_t value = static_cast<uint32_t>(*sample);
  const int label = refinement_label((value & 0x7FFFFFFFu) >> pass.t, w & Row::kNeighbours);
  const uint32_t kept = decide<kind>(mq, pass.contexts[label]) != 0 ? value : value & clear_bit;
  *sample = static_cast<int32_t>(kept | set_half);
}

template <Decisions kind>
void refinement_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  Registers<kind> mq = registers_of<kind>(*arguments.decoder);
  const uint32_t set_half = 1u << (pass.t - 1);
  const uint32_t clear_bit = ~(1u << pass.t);
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    const uint32_t* word = arguments.words + s * pass.row_length;
    const uint32_t* const end = word + pass.cols;
    int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (; word < end; ++word, ++column) {
      const uint32_t w = *word;
      if (refine_rows(w) == 0) {
        // Pairs of words without refinement are passed over together; the guard
        // words behind the stripe have no refine flags.
        if (refine_rows(word[1]) == 0) {
          ++word;
          ++column;
        }
        continue;
      }
      refinement_row<kind, 0>(mq, pass, w, column, clear_bit, set_half);
      refinement_row<kind, 1>(mq, pass, w, column, clear_bit, set_half);
      refinement_row<kind, 2>(mq, pass, w, column, clear_bit, set_half);
      refinement_row<kind, 3>(mq, pass, w, column, clear_bit, set_half);
    }
  }
  arguments.decoder->set_registers(mq);
}

// Codes row kRow in the cleanup pass when it is neither significant, visited nor
// outside.
template <Decisions kind, int kRow>
JP2_HOT_INLINE void cleanup_row(Registers<kind>& mq, const PassView& pass, uint32_t& w,
                                uint32_t* word, int32_t* column) {
  using Row = RowBits<kRow>;
  if ((w & (Row::kSignificant | Row::kVisited | Row::kSignOrOutside)) != 0) return;
  MqContext& context = pass.contexts[pass.significance[(w >> Row::kBit) & 0x1FF]];
  if (decide<kind>(mq, context) != 0) become_significant<kind, kRow>(mq, pass, w, word, column);
}

template <Decisions kind>
void cleanup_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  Registers<kind> mq = registers_of<kind>(*arguments.decoder);
  MqContext& run_context = pass.contexts[kRunLengthContext];
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    uint32_t* const end = word + pass.cols;
    int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (; word < end; ++word, ++column) {
      uint32_t w = *word;
      int first_row = 0;  // rows before it are done by run mode
      if (w == 0) {
        // Four zero words whose run-length decisions are certain MPS decisions are
        // passed over at once; the guard words behind the stripe are never zero.
        if (word[1] == 0 && word[2] == 0 && word[3] == 0 && mq.skip_zero_decisions(run_context, 4)) {
          word += 3;
          column += 3;
          continue;
        }
        if (decide<kind>(mq, run_context) == 0) continue;
        const int row = mq.decode_pair();
        become_significant_at<kind>(mq, pass, w, word, column, row);
        first_row = row + 1;
      }
      switch (first_row) {
        case 0: cleanup_row<kind, 0>(mq, pass, w, word, column); [[fallthrough]];
        case 1: cleanup_row<kind, 1>(mq, pass, w, word, column); [[fallthrough]];
        case 2: cleanup_row<kind, 2>(mq, pass, w, word, column); [[fallthrough]];
        case 3: cleanup_row<kind, 3>(mq, pass, w, word, column); break;
        default: break;
      }
      *word = finish_cleanup_column(w);
    }
  }
  arguments.decoder->set_registers(mq);
}

}  // namespace

void decode_sp_pass(const PassArguments& pass) { significance_pass<Decisions::plain>(pass); }
void decode_sp_pass_fast(const PassArguments& pass) { significance_pass<Decisions::fast>(pass); }
void decode_sp_pass_raw(const PassArguments& pass) { significance_pass<Decisions::raw>(pass); }
void decode_mr_pass(const PassArguments& pass) { refinement_pass<Decisions::plain>(pass); }
void decode_mr_pass_fast(const PassArguments& pass) { refinement_pass<Decisions::fast>(pass); }
void decode_mr_pass_raw(const PassArguments& pass) { refinement_pass<Decisions::raw>(pass); }
void decode_cu_pass(const PassArguments& pass) { cleanup_pass<Decisions::plain>(pass); }
void decode_cu_pass_fast(const PassArguments& pass) { cleanup_pass<Decisions::fast>(pass); }

}  // namespace jp2codec
