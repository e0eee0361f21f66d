// The benchmark's block set: an image through three levels of a reversible 5/3
// wavelet, each band cut into 64x64 code-blocks of sign-magnitude sample words.
#ifndef JP2CODEC_BENCH_BENCH_BLOCK_SET_H
#define JP2CODEC_BENCH_BENCH_BLOCK_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "tier1/code_block_record.h"

namespace jp2codec::bench {

struct BenchBlock {
  int32_t rows;
  int32_t cols;
  int32_t orientation;
  int32_t magnitude_bits;
  int32_t missing_msbs;
  std::vector<int32_t> words;  // rows rounded up to 4, times cols
};

struct BlockSet {
  std::string source;  // the image file, or "synthetic"
  std::vector<BenchBlock> blocks;
  int64_t coefficients = 0;
};

BlockSet make_block_set(const std::string& pgx_path);

// A block's coded passes as the encoder left them in its record: their lengths and
// slopes, and their bytes with two to spare.
struct CodedBlock {
  std::vector<int32_t> lengths;
  std::vector<uint16_t> slopes;
  std::vector<uint8_t> bytes;
};

// Loads a block's samples into record for encoding every pass they have.
void load_for_encoding(CodeBlockRecord& record, const BenchBlock& block, int32_t modes);
// The coded passes of an encoded record.
CodedBlock coded_form(const CodeBlockRecord& record);
// Loads a block's coded passes into record for decoding.
void load_for_decoding(CodeBlockRecord& record, const BenchBlock& block, int32_t modes, const CodedBlock& coded);

}  // namespace jp2codec::bench

#endif  // JP2CODEC_BENCH_BENCH_BLOCK_SET_H
