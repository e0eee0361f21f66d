// The working record of one open code-block, lent by the codestream to whoever
// codes the block: the block coders of the coding stages, or an application that
// fills a codestream kept in memory through the Precinct handle. Its arrays only
// grow; the codestream owns it, the borrower only fills it.
//
// A block taken for writing comes with its size (rows, cols), where the application
// sees it (region_offset, region_size, the orientation bytes), modes, orientation
// and magnitude_bits. The borrower then fills in what was coded before returning it:
//   missing_msbs     zero most significant bit-planes of the block;
//   num_passes       coding passes, with reserve_passes(num_passes, ...) first;
//   pass_lengths     bytes of each pass (below 65,536); a code-word segment may carry
//                    its whole length on its first pass and 0 on the others;
//   pass_slopes      0 for a pass that is no truncation point; the packets of layer l
//                    of a precinct carry the passes up to the last one whose slope
//                    exceeds 0xFFFE - l, so slope 0xFFFF - l puts a pass in layer l;
//   data             the bytes of all passes in order, with reserve_data() first.
// The arrays belong to the record (and so to the library): they are grown only
// through the reserve operations, never replaced.
// A block taken for reading comes with the same fields filled from its packets
// (slope 0xFFFF - layer on the last pass each layer brought), ready to be copied.
#ifndef JP2CODEC_CODE_BLOCK_RECORD_H
#define JP2CODEC_CODE_BLOCK_RECORD_H

#include <cstdint>

#include "jp2codec/export.h"
#include "jp2codec/geometry.h"

namespace jp2codec {

class StoredBlock;
struct PrecinctState;

// Code-block style flags.
enum BlockModes : int32_t {
  kModeBypass = 1,
  kModeReset = 2,
  kModeTerminate = 4,
  kModeCausal = 8,
  kModePredictable = 16,
  kModeSegmentation = 32,
};

struct JP2CODEC_API CodeBlockRecord {
  CodeBlockRecord() = default;
  CodeBlockRecord(const CodeBlockRecord&) = delete;
  CodeBlockRecord& operator=(const CodeBlockRecord&) = delete;
  ~CodeBlockRecord();

  // Grows both pass arrays to count entries; keep copies the old entries.
  void reserve_passes(int32_t count, bool keep);
  // Grows data to count bytes, with one writable byte in front of it.
  void reserve_data(int32_t count, bool keep);
  // Grow the sample and context-word arrays; contents are not kept.
  void reserve_samples(int32_t count);
  void reserve_contexts(int32_t count);

  int32_t rows = 0;
  int32_t cols = 0;
  CodecPoint region_offset;
  CodecPoint region_size;
  uint8_t transpose = 0;
  uint8_t vflip = 0;
  uint8_t hflip = 0;
  int32_t modes = 0;
  int32_t orientation = 0;
  uint8_t recovery_mode = 0;
  uint8_t strict_mode = 0;
  int32_t magnitude_bits = 0;
  int32_t missing_msbs = 0;
  int32_t num_passes = 0;
  int32_t* pass_lengths = nullptr;
  uint16_t* pass_slopes = nullptr;
  uint8_t* data = nullptr;
  int32_t pass_capacity = 0;
  int32_t data_capacity = 0;
  int32_t* samples = nullptr;
  int32_t* contexts = nullptr;
  int32_t sample_capacity = 0;
  int32_t context_capacity = 0;
  uint8_t damage_reported = 0;
  uint8_t precision_reported = 0;
  // The codestream's own bookkeeping: timing, and the block the record is lent for.
  int32_t repeat_count = 0;
  uint64_t sample_count = 0;
  int64_t clock_start = 0;
  int64_t clock_total = 0;
  PrecinctState* owner_precinct = nullptr;
  StoredBlock* stored_block = nullptr;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODE_BLOCK_RECORD_H
