#include "tier2/header_bits.h"

#include "codestream/byte_input.h"
#include "jp2codec/byte_io.h"

namespace jp2codec {

std::uint32_t HeaderBitReader::read_bits(int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 1) | static_cast<std::uint32_t>(read_bit());
  return value;
}

void HeaderBitReader::next_byte() {
  const bool after_ff = byte_ == 0xFF;
  if (!input_->take_byte(byte_)) throw input_;
  bits_left_ = after_ff ? 7 : 8;
}

void HeaderBitReader::finish() {
  if (byte_ == 0xFF) {
    next_byte();
  }
  bits_left_ = 0;
  byte_ = 0;
}

void HeaderBitWriter::put(std::uint8_t byte) {
  if (output_ != nullptr) output_->write_byte(byte);
  ++bytes_;
}

void HeaderBitWriter::emit_byte() {
  put(byte_);
  bits_free_ = byte_ == 0xFF ? 7 : 8;
  byte_ = 0;
}

void HeaderBitWriter::finish() {
  if (started_) {
    const bool final_ff = byte_ == 0xFF;
    put(byte_);
    if (final_ff) put(0x00);
  }
  byte_ = 0;
  bits_free_ = 8;
  started_ = false;
}

}  // namespace jp2codec
