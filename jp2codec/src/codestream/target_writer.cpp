#include "codestream/target_writer.h"

namespace jp2codec {

TargetWriter::~TargetWriter() { drain_buffer(); }

void TargetWriter::drain_buffer() {
  const int count = buffered_count();
  if (count > 0) {
    target_.store(buffered_bytes(), count);
    bytes_stored_ += count;
  }
  clear_buffer();
}

bool TargetWriter::begin_backpatch(std::int64_t distance) {
  drain_buffer();
  return target_.begin_backpatch(distance);
}

}  // namespace jp2codec
