/*
 * Serves codestream bytes from memory and records what the reader and writer do. MemorySource
 * hands out bytes from its main vector, or from a per-tile or per-precinct vector once a scoped
 * selection switches current_, and counts fetches, request sizes and jumps. MemoryTarget and
 * VectorOutput append whatever they receive.
 */
#include "support/io_memory_streams.h"

#include <algorithm>
#include <cstring>

namespace jp2codec::testing {

int MemorySource::fetch(std::uint8_t* buffer, int max_count) {
  ++fetch_calls_;
  largest_request_ = std::max(largest_request_, max_count);
  // A position past the end counts as nothing available. For example, with 1000 bytes at position
  // 990, a 512-byte request limited to 64 per fetch gets 10.
  const std::size_t available = current_->size() - std::min(position_, current_->size());
  const int count = static_cast<int>(
      std::min<std::size_t>({available, static_cast<std::size_t>(max_count),
                             static_cast<std::size_t>(bytes_per_fetch_)}));
  if (count > 0) std::memcpy(buffer, current_->data() + position_, static_cast<std::size_t>(count));
  position_ += static_cast<std::size_t>(count);
  bytes_fetched_ += count;
  // The overstatement is added only when real bytes were copied, so the end of the data still
  // returns 0.
  return count + (count > 0 ? overstatement_ : 0);
}

bool MemorySource::jump_to(std::int64_t position) {
  // Every jump is recorded, refused ones included.
  jumps_.push_back(position);
  if ((flags_ & seekable) == 0) return false;
  if (refuse_past_end_ && position > static_cast<std::int64_t>(data_.size())) return false;
  current_ = &data_;
  // A jump always returns to the main data, even after a tile or precinct was selected.
  position_ = static_cast<std::size_t>(position);
  return true;
}

bool MemorySource::select_tile_header(int tile_index, int /*tile_count*/) {
  const auto found = tile_headers_.find(tile_index);
  if ((flags_ & scoped) == 0 || found == tile_headers_.end()) return false;
  current_ = &found->second;
  position_ = 0;
  return true;
}

bool MemorySource::select_precinct(std::int64_t precinct_key) {
  // Recorded before the checks, so a refused selection is still visible to tests.
  selected_precinct_ = precinct_key;
  const auto found = precincts_.find(precinct_key);
  if ((flags_ & scoped) == 0 || found == precincts_.end()) return false;
  current_ = &found->second;
  position_ = 0;
  return true;
}

bool MemoryTarget::store(const std::uint8_t* bytes, int count) {
  data_.insert(data_.end(), bytes, bytes + count);
  store_sizes_.push_back(count);
  return true;
}

void VectorOutput::drain_buffer() {
  ++drains_;
  data_.insert(data_.end(), buffered_bytes(), buffered_bytes() + buffered_count());
  clear_buffer();
}

const Bytes& VectorOutput::bytes() {
  drain_buffer();
  return data_;
}

Bytes read_all(ByteInput& input) {
  Bytes read;
  std::uint8_t byte;
  while (input.take_byte(byte)) read.push_back(byte);
  return read;
}

}  // namespace jp2codec::testing
