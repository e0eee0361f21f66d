// The pass encoders: the decoder's scan and context modelling, driven by the
// sample bits, with the distortion each coded sample removes.
#include "tier1/block_encoder.h"
#include "tier1/context_tables.h"
#include "tier1/mq_encoder.h"
#include "tier1/pass_slopes.h"

namespace jp2codec {

namespace {

uint32_t magnitude_of(int32_t sample) { return static_cast<uint32_t>(sample) & 0x7FFFFFFFu; }
uint32_t sign_of(int32_t sample) { return static_cast<uint32_t>(sample) >> 31; }

// Magnitude bits from bit t - 5 (significance: 5 bits below t; refinement: 6 bits
// from t down), with zeros below bit 0.
uint32_t bits_below(uint32_t magnitude, int t, int count) {
  const uint64_t shifted = (static_cast<uint64_t>(magnitude) << 5) >> t;
  return static_cast<uint32_t>(shifted) & ((1u << count) - 1);
}

template <bool kRaw>
void put_bit(const EncodePassArguments& pass, uint32_t bit, MqContext& context) {
  if constexpr (kRaw) {
    pass.coder->write_raw_bit(static_cast<int>(bit));
  } else {
    pass.coder->encode_symbol(bit << 31, context);
  }
}

template <bool kRaw>
int64_t code_significant(const EncodePassArguments& pass, uint32_t* word, int32_t sample,
                         int row) {
  const uint32_t negative = sign_of(sample);
  if constexpr (kRaw) {
    pass.coder->write_raw_bit(static_cast<int>(negative));
  } else {
    const uint32_t entry = sign_table[sign_index(word, row)];
    pass.coder->encode_symbol((negative ^ (entry & 1)) << 31,
                              pass.contexts[kFirstSignContext + (entry >> 1)]);
  }
  mark_significant(word, row, negative, pass.row_length, pass.causal);
  return significance_distortion[pass.lossless][bits_below(magnitude_of(sample), pass.t, 5)];
}

template <bool kRaw>
int64_t significance_pass(const EncodePassArguments& pass) {
  int64_t distortion = 0;
  MqContext unused{};
  for (int32_t s = 0; s < pass.stripes; ++s) {
    uint32_t* word = pass.words + s * pass.row_length;
    const int32_t* column = pass.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      if (*word == 0) continue;
      for (int row = 0; row < 4; ++row) {
        const uint32_t w = *word;
        if (is_outside_or_significant(w, row)) continue;
        const uint32_t pattern = (w >> (3 * row)) & 0x1FF;
        if ((pattern & ~0x10u) == 0) continue;
        *word |= 1u << visited_bit(row);
        const int32_t sample = column[row * pass.cols];
        const uint32_t bit = (magnitude_of(sample) >> pass.t) & 1;
        MqContext& context = kRaw ? unused : pass.contexts[pass.significance[pattern]];
        put_bit<kRaw>(pass, bit, context);
        if (bit != 0) distortion += code_significant<kRaw>(pass, word, sample, row);
      }
    }
  }
  return distortion;
}

template <bool kRaw>
int64_t refinement_pass(const EncodePassArguments& pass) {
  const uint32_t refine_any = (1u << refine_bit(0)) | (1u << refine_bit(1)) |
                              (1u << refine_bit(2)) | (1u << refine_bit(3));
  const int t = pass.t;
  int64_t distortion = 0;
  for (int32_t s = 0; s < pass.stripes; ++s) {
    uint32_t* word = pass.words + s * pass.row_length;
    const int32_t* column = pass.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      const uint32_t w = *word;
      if ((w & refine_any) == 0) continue;
      for (int row = 0; row < 4; ++row) {
        if (((w >> refine_bit(row)) & 1) == 0) continue;
        const uint32_t magnitude = magnitude_of(column[row * pass.cols]);
        int label = 17;
        if ((static_cast<uint64_t>(magnitude) >> (t + 2)) == 0) {
          label = ((w >> (3 * row)) & 0x1EF) != 0 ? 16 : 15;
        }
        put_bit<kRaw>(pass, (magnitude >> t) & 1, pass.contexts[label]);
        distortion += refinement_distortion[pass.lossless][bits_below(magnitude, t, 6)];
      }
    }
  }
  return distortion;
}

int64_t cleanup_pass(const EncodePassArguments& pass) {
  const int t = pass.t;
  int64_t distortion = 0;
  for (int32_t s = 0; s < pass.stripes; ++s) {
    uint32_t* word = pass.words + s * pass.row_length;
    const int32_t* column = pass.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      int first_row = 0;
      if (*word == 0) {
        int run = 0;
        while (run < 4 && ((magnitude_of(column[run * pass.cols]) >> t) & 1) == 0) ++run;
        pass.coder->encode_symbol(run < 4 ? 0x80000000u : 0u, pass.contexts[kRunLengthContext]);
        if (run == 4) continue;
        pass.coder->encode_pair(run);
        distortion += code_significant<false>(pass, word, column[run * pass.cols], run);
        first_row = run + 1;
      }
      for (int row = first_row; row < 4; ++row) {
        const uint32_t w = *word;
        if (is_outside_or_significant(w, row) || ((w >> visited_bit(row)) & 1) != 0) continue;
        const uint32_t pattern = (w >> (3 * row)) & 0x1FF;
        const int32_t sample = column[row * pass.cols];
        const uint32_t bit = (magnitude_of(sample) >> t) & 1;
        pass.coder->encode_symbol(bit << 31, pass.contexts[pass.significance[pattern]]);
        if (bit != 0) distortion += code_significant<false>(pass, word, sample, row);
      }
      *word = finish_cleanup_column(*word);
    }
  }
  return distortion;
}

}  // namespace

int64_t encode_sp_pass(const EncodePassArguments& pass) { return significance_pass<false>(pass); }
int64_t encode_sp_pass_raw(const EncodePassArguments& pass) { return significance_pass<true>(pass); }
int64_t encode_mr_pass(const EncodePassArguments& pass) { return refinement_pass<false>(pass); }
int64_t encode_mr_pass_raw(const EncodePassArguments& pass) { return refinement_pass<true>(pass); }
int64_t encode_cu_pass(const EncodePassArguments& pass) { return cleanup_pass(pass); }

}  // namespace jp2codec
