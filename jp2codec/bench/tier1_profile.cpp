// Runs tier-1 decoding or encoding of the benchmark's block set a fixed number of
// times, without the benchmark framework, so that instruction counts (callgrind)
// and profiles cover tier-1 alone. Usage: jp2codec_tier1_profile decode|encode
// [modes] [repetitions] [fast: 0 or 1, the pass decoders' form]; prints the decoded samples' checksum or the coded bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_block_set.h"
#include "tier1/block_decoder.h"
#include "tier1/block_encoder.h"

namespace jp2codec::bench {
namespace {

// Runs tier-1 encoding or decoding of the block set a chosen number of times and folds the results
// into a 64-bit checksum, so outputs can be compared across runs. mix builds the checksum by
// xoring each value in and multiplying by a fixed odd constant. encode_set codes the whole set,
// decode_set decodes it from the coded form, and main parses the arguments and prints the counts
// and the checksum.
uint64_t mix(uint64_t checksum, uint32_t value) { return (checksum ^ value) * 0x100000001B3ull; }

// Each repetition recodes the whole set from scratch and keeps only the last repetition's blocks,
// so repetitions change the time but not the result.
std::vector<CodedBlock> encode_set(const BlockSet& set, int32_t modes, int repetitions) {
  std::unique_ptr<BlockEncoder> encoder = BlockEncoder::create();
  CodeBlockRecord record;
  std::vector<CodedBlock> coded;
  for (int r = 0; r < repetitions; ++r) {
    coded.clear();
    for (const BenchBlock& block : set.blocks) {
      load_for_encoding(record, block, modes);
      encoder->encode_block(record, true, 1.0, 0);
      coded.push_back(coded_form(record));
    }
  }
  return coded;
}

// The checksum restarts at every repetition, so any repetition count prints the same value as a
// single run.
uint64_t decode_set(const BlockSet& set, const std::vector<CodedBlock>& coded, int32_t modes,
                    int repetitions) {
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  CodeBlockRecord record;
  record.reserve_data(1 << 16, false);
  record.reserve_passes(128, false);
  uint64_t checksum = 0;
  for (int r = 0; r < repetitions; ++r) {
    checksum = 0;
    for (std::size_t b = 0; b < coded.size(); ++b) {
      const BenchBlock& block = set.blocks[b];
      load_for_decoding(record, block, modes, coded[b]);
      decoder->decode_block(record);
      // Only rows * cols samples are mixed, which leaves out the padding rows the record holds
      // after them.
      for (int32_t i = 0; i < block.rows * block.cols; ++i) {
        checksum = mix(checksum, static_cast<uint32_t>(record.samples[i]));
      }
    }
  }
  return checksum;
}

}  // namespace
}  // namespace jp2codec::bench

int main(int argc, char** argv) {
  using namespace jp2codec::bench;
  if (argc < 2 || (std::strcmp(argv[1], "decode") != 0 && std::strcmp(argv[1], "encode") != 0)) {
    std::fprintf(stderr, "usage: %s decode|encode [modes] [repetitions]\n", argv[0]);
    return 2;
  }
  // Missing arguments default to modes 0 and one repetition. A repetition count below 1, including
  // unparsable text, becomes 1.
  const int32_t modes = argc > 2 ? std::atoi(argv[2]) : 0;
  const int repetitions = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 1;
  // The fast flag is changed only when it is given; otherwise the library's default stands.
  if (argc > 4) jp2codec::fast_passes_enabled = std::atoi(argv[4]) != 0;
  const BlockSet set = make_block_set(JP2CODEC_BENCH_IMAGE);
  const bool decoding = std::strcmp(argv[1], "decode") == 0;
  // Decoding needs the set coded only once, while encoding repeats the coding repetitions times.
  const std::vector<CodedBlock> coded = encode_set(set, modes, decoding ? 1 : repetitions);
  if (decoding) {
    std::printf("%llu samples, checksum %016llx\n", static_cast<unsigned long long>(set.coefficients),
                static_cast<unsigned long long>(decode_set(set, coded, modes, repetitions)));
    return 0;
  }
  uint64_t checksum = 0;
  std::size_t bytes = 0;
  for (const CodedBlock& block : coded) {
    // The byte count includes the two spare zero bytes that coded_form adds to each block, and the
    // checksum mixes them in too.
    bytes += block.bytes.size();
    for (uint8_t b : block.bytes) checksum = mix(checksum, b);
    for (int32_t l : block.lengths) checksum = mix(checksum, static_cast<uint32_t>(l));
    for (uint16_t slope : block.slopes) checksum = mix(checksum, slope);
  }
  std::printf("%llu samples, %zu bytes, checksum %016llx\n",
              static_cast<unsigned long long>(set.coefficients), bytes,
              static_cast<unsigned long long>(checksum));
  return 0;
}
