// The pass decoders. The plain and fast forms share one body and differ only in
// how a symbol's MPS/LPS outcome is chosen, so their results are identical. Each
// pass works on a local copy of the MQ registers, written back at its end, and on
// a local copy of the current column's context word; rows are picked from the word
// with masks (bit 3r stands for row r) rather than tested one by one.
#include "tier1/block_decoder.h"
#include "tier1/context_tables.h"
#include "tier1/mq_decoder.h"

namespace jp2codec {

namespace {

enum class Decisions { plain, fast, raw };

template <Decisions kind>
JP2_HOT_INLINE int decide(MqDecoderRegisters& mq, MqContext& context) {
  if constexpr (kind == Decisions::fast) return mq.decode_branchless(context);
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

// Makes the row at `bit` (3 x row) significant in plane t with its sign decoded;
// w is the column's word, held by the caller and stored at the column's end.
template <Decisions kind>
JP2_HOT_INLINE void become_significant(MqDecoderRegisters& mq, const PassView& pass, uint32_t& w,
                                       uint32_t* word, int32_t* column, int bit) {
  uint32_t negative;
  if constexpr (kind == Decisions::raw) {
    negative = static_cast<uint32_t>(mq.read_raw_bit());
  } else {
    const uint32_t entry = sign_table[sign_index_at(w, word[-1], word[1], bit)];
    negative = static_cast<uint32_t>(decide<kind>(mq, pass.contexts[kFirstSignContext + (entry >> 1)])) ^
               (entry & 1);
  }
  column[(bit / 3) * pass.cols] = static_cast<int32_t>((negative << 31) | (3u << (pass.t - 1)));
  w = mark_significant_at(w, word, bit, negative, pass.row_length, pass.causal);
}

template <Decisions kind>
void significance_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  MqDecoderRegisters mq = arguments.decoder->registers();
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      uint32_t w = *word;
      if (w == 0) continue;
      uint32_t candidates = significance_candidates(w);
      if (candidates == 0) continue;
      do {
        const int bit = trailing_zeros(candidates);
        w |= 1u << (bit + kVisitedShift);
        MqContext& context = pass.contexts[pass.significance[(w >> bit) & 0x1FF]];
        if (decide<kind>(mq, context) != 0) {
          become_significant<kind>(mq, pass, w, word, column, bit);
          // The new significance makes the next row a candidate too.
          candidates = significance_candidates(w) & (~0u << (bit + 1));
        } else {
          candidates &= candidates - 1;
        }
      } while (candidates != 0);
      *word = w;
    }
  }
  arguments.decoder->set_registers(mq);
}

template <Decisions kind>
void refinement_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  MqDecoderRegisters mq = arguments.decoder->registers();
  const int t = pass.t;
  const uint32_t set_half = 1u << (t - 1);
  const uint32_t clear_bit = ~(1u << t);
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    const uint32_t* word = arguments.words + s * pass.row_length;
    int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      const uint32_t w = *word;
      uint32_t rows = refine_rows(w);
      if (rows == 0) {
        // Pairs of words without refinement are passed over together; the guard
        // words behind the stripe have no refine flags.
        if (refine_rows(word[1]) == 0) {
          ++c;
          ++word;
          ++column;
        }
        continue;
      }
      do {
        const int bit = trailing_zeros(rows);
        rows &= rows - 1;
        int32_t* sample = column + (bit / 3) * pass.cols;
        const uint32_t value = static_cast<uint32_t>(*sample);
        int label = 17;
        if (((value & 0x7FFFFFFFu) >> t) <= 3) label = ((w >> bit) & 0x1EF) != 0 ? 16 : 15;
        const uint32_t kept = decide<kind>(mq, pass.contexts[label]) != 0 ? value : value & clear_bit;
        *sample = static_cast<int32_t>(kept | set_half);
      } while (rows != 0);
    }
  }
  arguments.decoder->set_registers(mq);
}

template <Decisions kind>
void cleanup_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  MqDecoderRegisters mq = arguments.decoder->registers();
  MqContext& run_context = pass.contexts[kRunLengthContext];
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      uint32_t w = *word;
      uint32_t rows;
      if (w == 0) {
        // Four zero words whose run-length decisions are certain MPS decisions are
        // passed over at once; the guard words behind the stripe are never zero.
        if (word[1] == 0 && word[2] == 0 && word[3] == 0 && mq.skip_zero_decisions(run_context, 4)) {
          c += 3;
          word += 3;
          column += 3;
          continue;
        }
        if (decide<kind>(mq, run_context) == 0) continue;
        const int bit = 3 * mq.decode_pair();
        become_significant<kind>(mq, pass, w, word, column, bit);
        rows = cleanup_rows(w) & (~0u << (bit + 1));
      } else {
        rows = cleanup_rows(w);
      }
      while (rows != 0) {
        const int bit = trailing_zeros(rows);
        rows &= rows - 1;
        MqContext& context = pass.contexts[pass.significance[(w >> bit) & 0x1FF]];
        if (decide<kind>(mq, context) != 0) become_significant<kind>(mq, pass, w, word, column, bit);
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
