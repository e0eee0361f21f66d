// Tier-1 decoding of one code-block (ISO/IEC 15444-1 Annex D): the significance,
// refinement and cleanup passes over stripes of four rows, with the six code-block
// style modes and the damage checks of recovery and strict modes.
#ifndef JP2CODEC_TIER1_BLOCK_DECODER_H
#define JP2CODEC_TIER1_BLOCK_DECODER_H

#include <cstdint>
#include <memory>

#include "tier1/code_block_record.h"

namespace jp2codec {

class MqDecoder;
struct MqContext;

// Whether the pass decoders with conditional moves are used; on by default where
// probe_cmov_mmx finds the features (they measured faster), and changeable
// (tests force either form). Both forms decode identical samples.
extern bool fast_passes_enabled;
bool probe_cmov_mmx();

class BlockDecoder {
 public:
  static std::unique_ptr<BlockDecoder> create();
  virtual ~BlockDecoder() noexcept(false) {}
  // Decodes record.data into record.samples; on damage lowers record.num_passes
  // to the passes kept (strict mode reports an error instead).
  virtual void decode_block(CodeBlockRecord& record) = 0;
};

// Pass decoders: t is the bit-plane, words the context-word array at the first
// stripe's first column, contexts the block's followed by the no-op context
// (kDecoderContexts in all).
struct PassArguments {
  MqDecoder* decoder;
  MqContext* contexts;
  int t;
  bool causal;
  int32_t* samples;
  uint32_t* words;
  int32_t cols;
  int32_t stripes;
  int32_t row_length;
  bool short_last_stripe;  // the last stripe has fewer than four rows
  const uint8_t* significance;
  const uint8_t* candidates;  // the significance pass's labels (candidate_tables)
};

void decode_sp_pass(const PassArguments& pass);
void decode_sp_pass_fast(const PassArguments& pass);
void decode_sp_pass_raw(const PassArguments& pass);
void decode_mr_pass(const PassArguments& pass);
void decode_mr_pass_fast(const PassArguments& pass);
void decode_mr_pass_raw(const PassArguments& pass);
void decode_cu_pass(const PassArguments& pass);
void decode_cu_pass_fast(const PassArguments& pass);

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_BLOCK_DECODER_H
