// Test helpers of the block coders: sample blocks, encoding into a fresh record,
// copying a truncated prefix into a decoding record, and an independent model of
// which bit-planes the passes have coded for every sample.
#ifndef JP2CODEC_TESTS_TIER1_TIER1_BLOCKS_H
#define JP2CODEC_TESTS_TIER1_TIER1_BLOCKS_H

#include <cstdint>
#include <random>
#include <vector>

#include "tier1/code_block_record.h"

namespace jp2codec::testing {

struct BlockShape {
  int32_t rows;
  int32_t cols;
  int32_t orientation;
  int32_t modes;
  int32_t magnitude_bits;  // K
};

// Sign-magnitude sample words (K magnitude bits from bit 30 down) of a smooth
// image-like block with noise, plus the block's missing MSBs.
struct SampleBlock {
  std::vector<int32_t> words;  // rows rounded up to 4, times cols
  int32_t missing_msbs;
};
SampleBlock make_samples(const BlockShape& shape, std::mt19937& rng, double sparsity = 0.0);

// Encodes into `record` with every pass wanted; returns the encoded pass count.
int32_t encode_samples(CodeBlockRecord& record, const BlockShape& shape, const SampleBlock& block,
                       bool reversible, double msb_weight, uint16_t slope_floor = 0);

// Fills `target` for decoding the first `passes` passes of the encoded `source`,
// with exactly their bytes and the two spare bytes behind.
void load_truncated(CodeBlockRecord& target, const CodeBlockRecord& source,
                    const BlockShape& shape, int32_t passes);

// The sample words a decoder must produce after each number of passes 0..count,
// from a direct simulation of the pass scan (significance, neighbourhoods, the
// causal rule) over the original values.
std::vector<std::vector<int32_t>> expected_after_passes(const BlockShape& shape,
                                                        const SampleBlock& block,
                                                        int32_t count);

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_TIER1_TIER1_BLOCKS_H
