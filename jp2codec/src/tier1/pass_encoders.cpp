// The pass encoders: the decoder's scan and context modelling, driven by the
// sample bits, with the distortion each coded sample removes. As in the decoders,
// the MQ registers and the current column's context word live in locals for the
// whole pass, and rows are picked from the word with masks (bit 3r is row r).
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

// Codes the sign of the sample at `bit` (3 x row), which has just become
// significant, and records it; returns the distortion it removes.
template <bool kRaw>
JP2_HOT_INLINE int64_t code_significant(MqEncoderRegisters& mq, const EncodeView& pass,
                                        uint32_t& w, uint32_t* word, int32_t sample, int bit) {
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

template <bool kRaw>
int64_t significance_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    const int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      uint32_t w = *word;
      if (w == 0) continue;
      uint32_t candidates = significance_candidates(w);
      if (candidates == 0) continue;
      do {
        const int bit = trailing_zeros(candidates);
        w |= 1u << (bit + kVisitedShift);
        const int32_t sample = column[(bit / 3) * pass.cols];
        const uint32_t significant = (magnitude_of(sample) >> pass.t) & 1;
        if constexpr (kRaw) {
          mq.write_raw_bit(significant);
        } else {
          mq.encode(significant << 31, pass.contexts[pass.significance[(w >> bit) & 0x1FF]]);
        }
        if (significant != 0) {
          distortion += code_significant<kRaw>(mq, pass, w, word, sample, bit);
          // The new significance makes the next row a candidate too.
          candidates = significance_candidates(w) & (~0u << (bit + 1));
        } else {
          candidates &= candidates - 1;
        }
      } while (candidates != 0);
      *word = w;
    }
  }
  arguments.coder->set_registers(mq);
  return distortion;
}

template <bool kRaw>
int64_t refinement_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  const int t = pass.t;
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    const uint32_t* word = arguments.words + s * pass.row_length;
    const int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      const uint32_t w = *word;
      uint32_t rows = refine_rows(w);
      if (rows == 0) {
        if (refine_rows(word[1]) == 0) {  // pairs of words are passed over together
          ++c;
          ++word;
          ++column;
        }
        continue;
      }
      do {
        const int bit = trailing_zeros(rows);
        rows &= rows - 1;
        const uint32_t magnitude = magnitude_of(column[(bit / 3) * pass.cols]);
        const uint32_t refined = (magnitude >> t) & 1;
        if constexpr (kRaw) {
          mq.write_raw_bit(refined);
        } else {
          int label = 17;
          if ((static_cast<uint64_t>(magnitude) >> (t + 2)) == 0) {
            label = ((w >> bit) & 0x1EF) != 0 ? 16 : 15;
          }
          mq.encode(refined << 31, pass.contexts[label]);
        }
        distortion += pass.refinement_gain[bits_below(magnitude, t, 6)];
      } while (rows != 0);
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

int64_t cleanup_pass(const EncodePassArguments& arguments) {
  const EncodeView pass(arguments);
  MqEncoderRegisters mq = arguments.coder->registers();
  MqContext& run_context = pass.contexts[kRunLengthContext];
  const int t = pass.t;
  const uint32_t plane_bit = 1u << t;
  int64_t distortion = 0;
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    const int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      uint32_t w = *word;
      uint32_t rows;
      if (w == 0) {
        // Four zero words of zero samples whose run-length decisions are certain
        // MPS decisions are coded at once; the guard words are never zero.
        if (word[1] == 0 && word[2] == 0 && word[3] == 0 &&
            block_of_four_is_zero(column, pass.cols, plane_bit) &&
            mq.skip_zero_decisions(run_context, 4)) {
          c += 3;
          word += 3;
          column += 3;
          continue;
        }
        int run = 0;
        while (run < 4 && (column[run * pass.cols] & static_cast<int32_t>(plane_bit)) == 0) ++run;
        mq.encode(run < 4 ? 0x80000000u : 0u, run_context);
        if (run == 4) continue;
        mq.encode_pair(run);
        const int bit = 3 * run;
        distortion += code_significant<false>(mq, pass, w, word, column[run * pass.cols], bit);
        rows = cleanup_rows(w) & (~0u << (bit + 1));
      } else {
        rows = cleanup_rows(w);
      }
      while (rows != 0) {
        const int bit = trailing_zeros(rows);
        rows &= rows - 1;
        const int32_t sample = column[(bit / 3) * pass.cols];
        const uint32_t significant = (magnitude_of(sample) >> t) & 1;
        mq.encode(significant << 31, pass.contexts[pass.significance[(w >> bit) & 0x1FF]]);
        if (significant != 0) distortion += code_significant<false>(mq, pass, w, word, sample, bit);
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
