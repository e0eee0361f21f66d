// The bit streams of packet headers: bits from the most significant down, and a
// byte that follows 0xFF carries only 7 bits (its top bit is 0).
#ifndef JP2CODEC_TIER2_HEADER_BITS_H
#define JP2CODEC_TIER2_HEADER_BITS_H

#include <cstdint>

namespace jp2codec {

class ByteInput;
class ByteOutput;

class HeaderBitReader {
 public:
  explicit HeaderBitReader(ByteInput& input) : input_(&input) {}

  // Throws the input (ByteInput*) when it has no more bytes; a marker met under the
  // input's watch is thrown by the input itself.
  int read_bit() {
    if (bits_left_ == 0) next_byte();
    --bits_left_;
    return (byte_ >> bits_left_) & 1;
  }
  std::uint32_t read_bits(int count);
  // Ends a header: a last byte of 0xFF is followed by a stuffing byte, taken here.
  void finish();
  ByteInput& input() const { return *input_; }

 private:
  void next_byte();

  ByteInput* input_;
  std::uint8_t byte_ = 0;
  int bits_left_ = 0;
};

class HeaderBitWriter {
 public:
  // output null: the bits are only counted.
  explicit HeaderBitWriter(ByteOutput* output) : output_(output) {}

  void write_bit(int bit) {
    if (bits_free_ == 0) emit_byte();
    --bits_free_;
    byte_ = static_cast<std::uint8_t>(byte_ | ((bit & 1) << bits_free_));
    started_ = true;
  }
  void write_bits(std::uint32_t value, int count) {
    while (count > 0) write_bit(static_cast<int>(value >> --count));
  }
  // Pads the last byte with 0 bits and adds 0x00 behind a final 0xFF.
  void finish();
  // Bytes produced so far (finished bytes only until finish()).
  std::int64_t bytes_produced() const { return bytes_; }

 private:
  void emit_byte();
  void put(std::uint8_t byte);

  ByteOutput* output_;
  std::uint8_t byte_ = 0;
  int bits_free_ = 8;
  bool started_ = false;
  std::int64_t bytes_ = 0;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_HEADER_BITS_H
