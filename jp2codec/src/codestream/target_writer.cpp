#include "codestream/target_writer.h"

namespace jp2codec {

TargetWriter::~TargetWriter() {
  if (target_failed_) return;
  try {
    drain_buffer();
  } catch (...) {
    // Bytes are left only when an error cut generation short; the codestream is
    // incomplete either way, and a destructor cannot pass the failure on.
  }
}

void TargetWriter::drain_buffer() {
  const int count = buffered_count();
  clear_buffer();
  if (count == 0 || target_failed_) return;
  try {
    target_.store(buffered_bytes(), count);
  } catch (...) {
    target_failed_ = true;
    throw;
  }
  bytes_stored_ += count;
}

bool TargetWriter::begin_backpatch(std::int64_t distance) {
  drain_buffer();
  try {
    return target_.begin_backpatch(distance);
  } catch (...) {
    target_failed_ = true;
    throw;
  }
}

void TargetWriter::end_backpatch() {
  try {
    target_.end_backpatch();
  } catch (...) {
    target_failed_ = true;
    throw;
  }
}

}  // namespace jp2codec
