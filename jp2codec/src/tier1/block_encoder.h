// Tier-1 encoding of one code-block: the coding passes with the code-block style
// modes, termination, per-pass distortion estimates, rate-distortion slopes and
// the early stop below a slope floor.
#ifndef JP2CODEC_TIER1_BLOCK_ENCODER_H
#define JP2CODEC_TIER1_BLOCK_ENCODER_H

#include <cstdint>
#include <memory>

#include "tier1/code_block_record.h"

namespace jp2codec {

class MqEncoder;
struct MqContext;

// Most coding passes a block can have (31 bit-planes).
constexpr int32_t kMaxCodingPasses = 3 * 31 - 2;

// The pass encoders' contexts: the block coder's, then the uniform context that
// codes the position of a run's end (the same context for every block).
constexpr int kUniformContext = 18;
constexpr int kEncoderContexts = kUniformContext + 1;

class BlockEncoder {
 public:
  static std::unique_ptr<BlockEncoder> create();
  virtual ~BlockEncoder() noexcept(false) {}
  // Codes record.samples into data, pass_lengths, num_passes and pass_slopes: from
  // the passes' distortions when msb_weight > 0, else only the last pass a truncation
  // point, with the lowest slope. slope_floor > 1 allows the early stop.
  virtual void encode_block(CodeBlockRecord& record, bool reversible, double msb_weight,
                            uint16_t slope_floor) = 0;
};

// samples holds the block's rows rounded up to a multiple of four (the rows below
// the block readable, their values unused), cols samples each.
struct EncodePassArguments {
  MqEncoder* coder;
  MqContext* contexts;  // kEncoderContexts of them
  int t;
  bool causal;
  bool lossless;
  const int32_t* samples;
  uint32_t* words;
  int32_t cols;
  int32_t stripes;
  int32_t row_length;
  const uint8_t* significance;
};

// Each returns the sum of the distortion-table entries of the samples it coded.
int64_t encode_sp_pass(const EncodePassArguments& pass);
int64_t encode_sp_pass_raw(const EncodePassArguments& pass);
int64_t encode_mr_pass(const EncodePassArguments& pass);
int64_t encode_mr_pass_raw(const EncodePassArguments& pass);
int64_t encode_cu_pass(const EncodePassArguments& pass);

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_BLOCK_ENCODER_H
