// libFuzzer target: arbitrary bytes as one code-block for the tier-1 decoder.
// Layout of an input: rows-1, cols-1 (6 bits each), orientation, modes, K, Z,
// flags (bit 0 recovery, bit 1 strict, bit 2 fast passes), pass count, then one
// length byte per pass, then the coded bytes. Lengths may claim more than is
// there: the decoder must stay inside the record's data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "jp2codec/messages.h"
#include "tier1/block_decoder.h"
#include "tier1/code_block_record.h"

namespace {

using jp2codec::BlockDecoder;
using jp2codec::CodeBlockRecord;

// Errors of strict mode come back as exceptions instead of ending the run.
class ThrowingErrorSink : public jp2codec::MessageSink {
 public:
  void flush_text(bool end_of_message) override {
    if (end_of_message) throw std::runtime_error("code-block error");
  }
};

constexpr std::size_t kHeaderBytes = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
  static ThrowingErrorSink errors;
  static jp2codec::MessageSink warnings;
  static std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  static CodeBlockRecord record;
  if (size < kHeaderBytes) return 0;
  jp2codec::install_error_sink(&errors);
  jp2codec::install_warning_sink(&warnings);

  record.rows = 1 + (input[0] & 63);
  record.cols = 1 + (input[1] & 63);
  record.orientation = input[2] & 3;
  record.modes = input[3] & 63;
  record.magnitude_bits = input[4] & 31;
  record.missing_msbs = input[5] & 31;
  record.recovery_mode = input[6] & 1;
  record.strict_mode = (input[6] >> 1) & 1;
  record.damage_reported = 0;
  jp2codec::fast_passes_enabled = (input[6] & 4) != 0;
  int32_t passes = input[7];
  std::size_t position = kHeaderBytes;
  record.reserve_passes(passes + 1, false);
  for (int32_t i = 0; i < passes; ++i) {
    record.pass_lengths[i] = position < size ? input[position++] : 0;
  }
  record.num_passes = passes;
  // Exactly the bytes given plus the two spare ones: a fresh array each time, so
  // the address checks see any read beyond it.
  const int32_t bytes = static_cast<int32_t>(size - position);
  if (record.data != nullptr) delete[] (record.data - 1);
  record.data = nullptr;
  record.data_capacity = 0;
  record.reserve_data(bytes + 2, false);
  for (int32_t i = 0; i < bytes; ++i) record.data[i] = input[position + i];
  try {
    decoder->decode_block(record);
  } catch (const std::runtime_error&) {
    // Strict mode found damage and the error sink threw.
  }
  if (record.num_passes < 0 || record.num_passes > passes) __builtin_trap();
  return 0;
}
