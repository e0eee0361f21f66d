// Serves packet headers collected from PPM or PPT segments: the bytes are kept in a
// chain of DataChunks and read through the ByteInput interface.
#ifndef JP2CODEC_CODESTREAM_PACKED_HEADER_READER_H
#define JP2CODEC_CODESTREAM_PACKED_HEADER_READER_H

#include <cstdint>

#include "codestream/byte_input.h"

namespace jp2codec {

class ChunkPool;
struct DataChunk;

class PackedHeaderReader : public ByteInput {
 public:
  // Bytes copied into the buffer per refill.
  static constexpr int refill_size = 506;

  explicit PackedHeaderReader(ChunkPool& pool) : pool_(pool) {}
  // Gives every chunk back to the pool.
  ~PackedHeaderReader() override;

  // Adds bytes behind those already held; a reader that ran dry can read on.
  void append(const std::uint8_t* bytes, int n);
  bool fill_buffer() override;

 private:
  DataChunk* first_ = nullptr;
  DataChunk* current_ = nullptr;
  DataChunk* last_ = nullptr;
  int read_position_ = 0;  // inside current_
  int bytes_in_last_ = 0;
  ChunkPool& pool_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_PACKED_HEADER_READER_H
