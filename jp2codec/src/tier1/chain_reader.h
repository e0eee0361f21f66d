// Sequential reading of a StoredBlock's chunk chain.
#ifndef JP2CODEC_TIER1_CHAIN_READER_H
#define JP2CODEC_TIER1_CHAIN_READER_H

#include <algorithm>
#include <cstdint>

#include "tier1/chunk_pool.h"

namespace jp2codec {

// Reads a chain from its head up to a given end (the write cursor).
class ChainReader {
 public:
  ChainReader(DataChunk* head, const DataChunk* end_chunk, int end_offset)
      : chunk_(head), end_chunk_(end_chunk), end_offset_(end_offset) {}

  int32_t remaining_in_chunk() const {
    const int limit = chunk_ == end_chunk_ ? end_offset_ : kChunkDataBytes;
    return limit - offset_;
  }
  bool at_end() {
    step_if_full();
    return chunk_ == nullptr || (chunk_ == end_chunk_ && offset_ >= end_offset_);
  }
  // False when the chain ends first.
  bool read_byte(uint32_t* value) {
    if (at_end()) return false;
    *value = chunk_->bytes[offset_++];
    return true;
  }
  bool read_u16(uint32_t* value) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (!read_byte(&high) || !read_byte(&low)) return false;
    *value = (high << 8) | low;
    return true;
  }
  // Copies count bytes in runs of up to a chunk's rest; false when the chain ends.
  bool read_bytes(uint8_t* target, int32_t count) {
    while (count > 0) {
      if (at_end()) return false;
      const int32_t run = std::min(count, remaining_in_chunk());
      std::copy(chunk_->bytes + offset_, chunk_->bytes + offset_ + run, target);
      offset_ += run;
      target += run;
      count -= run;
    }
    return true;
  }
  bool skip(int32_t count) {
    while (count > 0) {
      if (at_end()) return false;
      const int32_t run = std::min(count, remaining_in_chunk());
      offset_ += run;
      count -= run;
    }
    return true;
  }
  DataChunk* chunk() { return chunk_; }
  int offset() const { return offset_; }

 private:
  void step_if_full() {
    if (chunk_ != nullptr && chunk_ != end_chunk_ && offset_ >= kChunkDataBytes) {
      chunk_ = chunk_->next;
      offset_ = 0;
    }
  }
  DataChunk* chunk_;
  const DataChunk* end_chunk_;
  int end_offset_;
  int offset_ = 0;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_CHAIN_READER_H
