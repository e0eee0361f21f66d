/*
 * Owns the record's heap arrays and grows them on request. Each reserve_ method returns at once
 * when the capacity already suffices; otherwise it replaces the array with a zeroed one of exactly
 * count entries. Only the pass and data arrays can keep their old contents; samples and contexts
 * are always discarded.
 */
#include "tier1/code_block_record.h"

#include <algorithm>

namespace jp2codec {

CodeBlockRecord::~CodeBlockRecord() {
  delete[] pass_lengths;
  delete[] pass_slopes;
  // data points one byte past the start of its allocation, so that allocation is freed from data -
  // 1.
  if (data != nullptr) delete[] (data - 1);
  delete[] samples;
  delete[] contexts;
}

void CodeBlockRecord::reserve_passes(int32_t count, bool keep) {
  // With keep set, the old entries are copied to the front and the rest stay zero.
  if (pass_capacity >= count) return;
  int32_t* lengths = new int32_t[count]();
  uint16_t* slopes = new uint16_t[count]();
  if (keep && pass_capacity > 0) {
    std::copy(pass_lengths, pass_lengths + pass_capacity, lengths);
    std::copy(pass_slopes, pass_slopes + pass_capacity, slopes);
  }
  delete[] pass_lengths;
  delete[] pass_slopes;
  pass_lengths = lengths;
  pass_slopes = slopes;
  pass_capacity = count;
}

void CodeBlockRecord::reserve_data(int32_t count, bool keep) {
  if (data_capacity >= count) return;
  // One spare byte sits before data[0], and with keep it is copied along with the data.
  uint8_t* storage = new uint8_t[static_cast<std::size_t>(count) + 1]();
  if (keep && data != nullptr) std::copy(data - 1, data + data_capacity, storage);
  if (data != nullptr) delete[] (data - 1);
  data = storage + 1;
  data_capacity = count;
}

void CodeBlockRecord::reserve_samples(int32_t count) {
  if (sample_capacity >= count) return;
  delete[] samples;
  samples = new int32_t[count]();
  sample_capacity = count;
}

void CodeBlockRecord::reserve_contexts(int32_t count) {
  if (context_capacity >= count) return;
  delete[] contexts;
  contexts = new int32_t[count]();
  context_capacity = count;
}

}  // namespace jp2codec
