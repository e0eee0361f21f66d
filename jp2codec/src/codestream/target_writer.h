// The codec's writer over the application's CodestreamTarget.
#ifndef JP2CODEC_CODESTREAM_TARGET_WRITER_H
#define JP2CODEC_CODESTREAM_TARGET_WRITER_H

#include <cstdint>

#include "jp2codec/byte_io.h"

namespace jp2codec {

class TargetWriter : public ByteOutput {
 public:
  explicit TargetWriter(CodestreamTarget& target) : target_(target) {}
  // Hands what is still buffered to the target, unless the target has failed: a
  // failing target gets nothing more, and nothing it throws leaves the destructor.
  ~TargetWriter() override;

  void drain_buffer() override;
  CodestreamTarget& target() const { return target_; }
  // Bytes handed to the target so far (buffered bytes not included).
  std::int64_t bytes_stored() const { return bytes_stored_; }
  // Hands the buffered bytes on first, so that the patch cannot overtake them, then
  // asks the target to go back distance bytes from its end.
  bool begin_backpatch(std::int64_t distance);
  // Sends the target back to its end.
  void end_backpatch();
  // Bytes written but still held in the buffer.
  std::int64_t bytes_buffered() const { return buffered_count(); }
  // A store or backpatch of the target threw (a full disk): what it was given is
  // lost, so this writer's codestream cannot be completed on it.
  bool target_failed() const { return target_failed_; }
  // A call on the target made past this writer (a backpatch) threw.
  void note_target_failure() { target_failed_ = true; }

 private:
  CodestreamTarget& target_;
  std::int64_t bytes_stored_ = 0;
  bool target_failed_ = false;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_TARGET_WRITER_H
