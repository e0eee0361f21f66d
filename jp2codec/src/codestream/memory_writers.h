// ByteOutputs that keep their bytes in memory: one that collects them (tile-part
// headers are made once and both counted and written from the copy) and one that
// swallows them (packets skipped before the ones an application asked for).
#ifndef JP2CODEC_CODESTREAM_MEMORY_WRITERS_H
#define JP2CODEC_CODESTREAM_MEMORY_WRITERS_H

#include <cstdint>
#include <vector>

#include "jp2codec/byte_io.h"

namespace jp2codec {

class CollectingWriter : public ByteOutput {
 public:
  void drain_buffer() override {
    bytes_.insert(bytes_.end(), buffered_bytes(), buffered_bytes() + buffered_count());
    clear_buffer();
  }
  // Drains and hands the collected bytes over.
  std::vector<std::uint8_t> take() {
    drain_buffer();
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

class DiscardingWriter : public ByteOutput {
 public:
  void drain_buffer() override { clear_buffer(); }
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_MEMORY_WRITERS_H
