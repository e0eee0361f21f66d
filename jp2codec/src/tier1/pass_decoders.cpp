// The pass decoders. The plain and fast forms share one body and differ only in
// how a symbol's MPS/LPS outcome is chosen, so their results are identical.
#include "tier1/block_decoder.h"
#include "tier1/context_tables.h"
#include "tier1/mq_decoder.h"

namespace jp2codec {

namespace {

enum class Decisions { plain, fast, raw };

template <Decisions kind>
struct Decide {
  static int symbol(MqDecoder& decoder, MqContext& context) {
    if constexpr (kind == Decisions::fast) return decoder.decode_symbol_branchless(context);
    if constexpr (kind == Decisions::raw) return decoder.read_raw_bit();
    return decoder.decode_symbol(context);
  }
};

template <Decisions kind>
int decode_sign(MqDecoder& decoder, const PassArguments& pass, const uint32_t* word, int row) {
  if constexpr (kind == Decisions::raw) {
    return decoder.read_raw_bit();
  } else {
    const uint32_t entry = sign_table[sign_index(word, row)];
    MqContext& context = pass.contexts[kFirstSignContext + (entry >> 1)];
    return Decide<kind>::symbol(decoder, context) ^ static_cast<int>(entry & 1);
  }
}

// Makes row r significant in plane t with its sign decoded.
template <Decisions kind>
void become_significant(MqDecoder& decoder, const PassArguments& pass, uint32_t* word,
                        int32_t* sample, int row) {
  const uint32_t negative = static_cast<uint32_t>(decode_sign<kind>(decoder, pass, word, row));
  *sample = static_cast<int32_t>((negative << 31) | (3u << (pass.t - 1)));
  mark_significant(word, row, negative, pass.row_length, pass.causal);
}

// Each pass works on a local copy of the decoder, written back at its end, so that
// the registers need not be reloaded after every store into the sample and
// context-word arrays.
template <Decisions kind>
void significance_pass(const PassArguments& pass) {
  MqDecoder decoder = *pass.decoder;
  for (int32_t s = 0; s < pass.stripes; ++s) {
    uint32_t* word = pass.words + s * pass.row_length;
    int32_t* column = pass.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      if (*word == 0) continue;
      for (int row = 0; row < 4; ++row) {
        const uint32_t w = *word;
        if (is_outside_or_significant(w, row)) continue;
        const uint32_t pattern = (w >> (3 * row)) & 0x1FF;
        if ((pattern & ~0x10u) == 0) continue;
        *word |= 1u << visited_bit(row);
        MqContext& context = pass.contexts[pass.significance[pattern]];
        if (Decide<kind>::symbol(decoder, context) != 0) {
          become_significant<kind>(decoder, pass, word, column + row * pass.cols, row);
        }
      }
    }
  }
  *pass.decoder = decoder;
}

template <Decisions kind>
void refinement_pass(const PassArguments& pass) {
  MqDecoder decoder = *pass.decoder;
  const uint32_t refine_any = (1u << refine_bit(0)) | (1u << refine_bit(1)) |
                              (1u << refine_bit(2)) | (1u << refine_bit(3));
  const int t = pass.t;
  for (int32_t s = 0; s < pass.stripes; ++s) {
    uint32_t* word = pass.words + s * pass.row_length;
    int32_t* column = pass.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      const uint32_t w = *word;
      if ((w & refine_any) == 0) continue;
      for (int row = 0; row < 4; ++row) {
        if (((w >> refine_bit(row)) & 1) == 0) continue;
        int32_t* sample = column + row * pass.cols;
        const uint32_t magnitude = static_cast<uint32_t>(*sample) & 0x7FFFFFFFu;
        int label = 17;
        if ((magnitude >> t) <= 3) {
          const uint32_t neighbours = (w >> (3 * row)) & 0x1EF;
          label = neighbours != 0 ? 16 : 15;
        }
        const int bit = Decide<kind>::symbol(decoder, pass.contexts[label]);
        uint32_t value = static_cast<uint32_t>(*sample);
        if (bit == 0) value &= ~(1u << t);
        value |= 1u << (t - 1);
        *sample = static_cast<int32_t>(value);
      }
    }
  }
  *pass.decoder = decoder;
}

template <Decisions kind>
void cleanup_pass(const PassArguments& pass) {
  MqDecoder decoder = *pass.decoder;
  for (int32_t s = 0; s < pass.stripes; ++s) {
    uint32_t* word = pass.words + s * pass.row_length;
    int32_t* column = pass.samples + 4 * s * pass.cols;
    for (int32_t c = 0; c < pass.cols; ++c, ++word, ++column) {
      int first_row = 0;
      if (*word == 0) {
        if (Decide<kind>::symbol(decoder, pass.contexts[kRunLengthContext]) == 0) continue;
        first_row = decoder.decode_pair();
        become_significant<kind>(decoder, pass, word, column + first_row * pass.cols, first_row);
        ++first_row;
      }
      for (int row = first_row; row < 4; ++row) {
        const uint32_t w = *word;
        if (is_outside_or_significant(w, row) || ((w >> visited_bit(row)) & 1) != 0) continue;
        const uint32_t pattern = (w >> (3 * row)) & 0x1FF;
        MqContext& context = pass.contexts[pass.significance[pattern]];
        if (Decide<kind>::symbol(decoder, context) != 0) {
          become_significant<kind>(decoder, pass, word, column + row * pass.cols, row);
        }
      }
      *word = finish_cleanup_column(*word);
    }
  }
  *pass.decoder = decoder;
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
