/*
 * Buffers appended packet-header bytes in a linked chain of pool chunks and serves them through
 * ByteInput in refills of up to refill_size bytes. append writes into last_ from bytes_in_last_
 * onward and takes fresh chunks as needed. fill_buffer walks current_ and read_position_ along the
 * chain and copies into the base buffer. Appending after the reader ran dry clears exhaustion, so
 * reading resumes where it stopped.
 */
#include "codestream/packed_header_reader.h"

#include <algorithm>
#include <cstring>

#include "tier1/chunk_pool.h"

namespace jp2codec {

PackedHeaderReader::~PackedHeaderReader() {
  if (first_ != nullptr) pool_.give_back_chain(first_);
}

void PackedHeaderReader::append(const std::uint8_t* bytes, int n) {
  while (n > 0) {
    // A new chunk is taken when none is held yet or when the last one is full.
    if (last_ == nullptr || bytes_in_last_ == kChunkDataBytes) {
      DataChunk* chunk = pool_.take_chunk();
      chunk->next = nullptr;
      if (last_ == nullptr) {
        first_ = chunk;
      } else {
        last_->next = chunk;
      }
      last_ = chunk;
      bytes_in_last_ = 0;
    }
    const int run = std::min(n, kChunkDataBytes - bytes_in_last_);
    std::memcpy(last_->bytes + bytes_in_last_, bytes, static_cast<std::size_t>(run));
    bytes_in_last_ += run;
    bytes += run;
    n -= run;
  }
  clear_exhausted();
}

bool PackedHeaderReader::fill_buffer() {
  if (current_ == nullptr) {
    current_ = first_;
    read_position_ = 0;
  }
  int copied = 0;
  while (current_ != nullptr && copied < refill_size) {
    // Only the last chunk can be partly filled; every earlier one holds kChunkDataBytes.
    const int held = current_ == last_ ? bytes_in_last_ : kChunkDataBytes;
    if (read_position_ == held) {
      // At the end of the held bytes, current_ stays on the last chunk with read_position_ at its
      // end, so bytes appended later are read from there.
      if (current_ == last_ || current_->next == nullptr) break;
      current_ = current_->next;
      read_position_ = 0;
      continue;
    }
    const int run = std::min(held - read_position_, refill_size - copied);
    std::memcpy(buffer_start() + copied, current_->bytes + read_position_,
                static_cast<std::size_t>(run));
    read_position_ += run;
    copied += run;
  }
  set_buffer(copied);
  // Zero bytes copied means everything appended has been read; the reader stays exhausted until
  // append clears it.
  if (copied == 0) {
    mark_exhausted();
    return false;
  }
  return true;
}

}  // namespace jp2codec
