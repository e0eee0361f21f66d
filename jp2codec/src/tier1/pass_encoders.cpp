// The pass encoders: the decoder's scan and context modelling, driven by the
// sample bits, with the distortion each coded sample removes. As in the decoders,
// the MQ registers and the current column's context word live in locals for the
// whole pass, and the four rows of a column are straight-line code with the row as
// a compile-time constant.
#include "tier1/block_encoder.h"
#include "tier1/context_tables.h"
#include "tier1/mq_encoder.h"
#include "tier1/pass_slopes.h"

namespace jp2codec {

namespace {

uint32_t magnitude_of(int32_t sample) { return static_cast<uint32_t>(sample) & 0x7FFFFFFFu; }

// Magnitude bits from bit t - 5 (significance: 5 bits below t; refinement: 6 bits
// from t down), with zeros below bit 0.
uint32_t bits_below(uint32_t magnitude, int t, int count) {
  const uint64_t shifted = (static_cast<uint64_t>(magnitude) << 5) >> t;
  return static_cast<uint32_t>(shifted) & ((1u << count) - 1);
}

struct EncodeView {
  MqContext* contexts;
  const uint8_t* significance;
  const int32_t* significance_gain;  // distortion table of this pass
  const int32_t* refinement_gain;
  int32_t cols;
  int32_t row_length;
  int t;
  bool causal;

  explicit EncodeView(const EncodePassArguments& pass)
      : contexts(pass.contexts),
        significance(pass.significance),
        significance_gain(significance_distortion[pass.lossless]),
        refinement_gain(refinement_distortion[pass.lossless]),
        cols(pass.cols),
        row_length(pass.row_length),
        t(pass.t),
        causal(pass.causal) {}
};

// Codes the sign of row kRow's sample, which has just become significant, and
// records it; returns the distortion it removes.
template <bool kRaw, int kRow>
JP2_HOT_INLINE int64_t code_significant(MqEncoderRegisters& mq, const EncodeView& pass,
                                        uint32_t& w, uint32_t* word, int32_t sample) {
  constexpr int bit = RowBits<kRow>::kBit;
  const uint32_t negative = static_cast<uint32_t>(sample) >> 31;
  if constexpr (kRaw) {
    mq.write_raw_bit(negative);
  } else {
    const uint32_t entry = sign_table[sign_index_at(w, word[-1], word[1], bit)];
    mq.encode((negative ^ (entry & 1)) << 31, pass.contexts[kFirstSignContext + (entry >> 1)]);
  }
  w = mark_significant_at(w, word, bit, negative, pass.row_length, pass.causal);
  return pass.significance_gain[bits_below(magnitude_of(sample), pass.t, 5)];
}

// The same for a row known only at run time (the run-length position).
JP2_HOT_INLINE int64_t code_significant_at(MqEncoderRegisters& mq, const EncodeView& pass,
                                           uint32_t& w, uint32_t* word, int32_t sample, int row) {
  switch (row) {
    case 0: return code_significant<false, 0>(mq, pass, w, word, sample);
    case 1: return code_significant<false, 1>(mq, pass, w, word, sample);
    case 2: return code_significant<false, 2>(mq, pass, w, word, sample);
    default: return code_significant<false, 3>(mq, pass, w, word, sample);
  }
}

// Codes row kRow's significance when it is insignificant, inside the block and has
// a significant neighbour; returns the distortion removed.
template <bool kRaw, int kRow>
JP2_HOT_INLINE int64_t significance_row(MqEncoderRegisters& mq, const EncodeView& pass,
                                        uint32_t& w, uint32_t* word, const int32_t* column) {
  using Row = RowBits<kRow>;
  if ((w & Row::kNeighbours) == 0 || (w & (Row::kSignificant | Row::kSignOrOutside)) != 0) return 0;
  w |= Row::kVisited;
  const int32_t sample = column[kRow * pass.cols];
  const uint32_t significant = (magnitude_of(sample) >> pass.t) & 1;
  if constexpr (kRaw) {
    mq.write_raw_bit(significant);
  } else {
    mq.encode(significant << 31, pass.contexts[pass.significance[(w >> Row::kBit) & 0x1FF]]);
  }
  if (significant == 0) return 0;
  return code_significant<kRaw, kRow>(mq, pass, w, word, sample);
}

template <bool kRaw>
int64_t significance_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    uint32_t* const end = word + pass.cols;
    const int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (; word != end; ++word, ++column) {
      uint32_t w = *word;
      if (w == 0) continue;
      if (all_rows_significant_or_outside(w)) continue;
      distortion += significance_row<kRaw, 0>(mq, pass, w, word, column);
      distortion += significance_row<kRaw, 1>(mq, pass, w, word, column);
      distortion += significance_row<kRaw, 2>(mq, pass, w, word, column);
      distortion += significance_row<kRaw, 3>(mq, pass, w, word, column);
      *word = w;
    }
  }
  arguments.coder->set_registers(mq);
  return distortion;
}

template <bool kRaw, int kRow>
JP2_HOT_INLINE int64_t refinement_row(MqEncoderRegisters& mq, const EncodeView& pass, uint32_t w,
                                      const int32_t* column) {
  using Row = RowBits<kRow>;
  if ((w & Row::kRefine) == 0) return 0;
  const int t = pass.t;
  const uint32_t magnitude = magnitude_of(column[kRow * pass.cols]);
  const uint32_t refined = (magnitude >> t) & 1;
  if constexpr (kRaw) {
    mq.write_raw_bit(refined);
  } else {
    const int label = refinement_label(magnitude >> t, w & Row::kNeighbours);
    mq.encode(refined << 31, pass.contexts[label]);
  }
  return pass.refinement_gain[bits_below(magnitude, t, 6)];
}

template <bool kRaw>
int64_t refinement_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    const uint32_t* word = arguments.words + s * pass.row_length;
    const uint32_t* const end = word + pass.cols;
    const int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (; word < end; ++word, ++column) {
      const uint32_t w = *word;
      if (refine_rows(w) == 0) {
        if (refine_rows(word[1]) == 0) {  // pairs of words are passed over together
          ++word;
          ++column;
        }
        continue;
      }
      distortion += refinement_row<kRaw, 0>(mq, pass, w, column);
      distortion += refinement_row<kRaw, 1>(mq, pass, w, column);
      distortion += refinement_row<kRaw, 2>(mq, pass, w, column);
      distortion += refinement_row<kRaw, 3>(mq, pass, w, column);
    }
  }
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

// Codes row kRow in the cleanup pass when it is neither significant, visited nor
// outside; returns the distortion removed.
template <int kRow>
JP2_HOT_INLINE int64_t cleanup_row(MqEncoderRegisters& mq, const EncodeView& pass, uint32_t& w,
                                   uint32_t* word, const int32_t* column) {
  using Row = RowBits<kRow>;
  if ((w & (Row::kSignificant | Row::kVisited | Row::kSignOrOutside)) != 0) return 0;
  const int32_t sample = column[kRow * pass.cols];
  const uint32_t significant = (magnitude_of(sample) >> pass.t) & 1;
  mq.encode(significant << 31, pass.contexts[pass.significance[(w >> Row::kBit) & 0x1FF]]);
  if (significant == 0) return 0;
  return code_significant<false, kRow>(mq, pass, w, word, sample);
}

int64_t cleanup_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  MqContext& run_context = pass.contexts[kRunLengthContext];
  const int t = pass.t;
  const uint32_t plane_bit = 1u << t;
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    uint32_t* const end = word + pass.cols;
    const int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (; word < end; ++word, ++column) {
      uint32_t w = *word;
      int first_row = 0;  // rows before it are done by run mode
      if (w == 0) {
        // Four zero words of zero samples whose run-length decisions are certain
        // MPS decisions are coded at once; the guard words are never zero.
        if (word[1] == 0 && word[2] == 0 && word[3] == 0 &&
            block_of_four_is_zero(column, pass.cols, plane_bit) &&
            mq.skip_zero_decisions(run_context, 4)) {
          word += 3;
          column += 3;
          continue;
        }
        int run = 0;
        while (run < 4 && (column[run * pass.cols] & static_cast<int32_t>(plane_bit)) == 0) ++run;
        mq.encode(run < 4 ? 0x80000000u : 0u, run_context);
        if (run == 4) continue;
        mq.encode_pair(run);
        distortion += code_significant_at(mq, pass, w, word, column[run * pass.cols], run);
        first_row = run + 1;
      }
      switch (first_row) {
        case 0: distortion += cleanup_row<0>(mq, pass, w, word, column); [[fallthrough]];
        case 1: distortion += cleanup_row<1>(mq, pass, w, word, column); [[fallthrough]];
        case 2: distortion += cleanup_row<2>(mq, pass, w, word, column); [[fallthrough]];
        case 3: distortion += cleanup_row<3>(mq, pass, w, word, column); break;
        default: break;
      }
      *word = finish_cleanup_column(w);
    }
  }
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
