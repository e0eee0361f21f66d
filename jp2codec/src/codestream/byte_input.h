// Buffered byte reader of the codec. Bytes are read from a 512-byte buffer with 6
// bytes of room in front of it, so that up to 6 bytes can be put back even after a
// refill. Inside packet data a marker watch notices marker codes (0xFF followed by a
// byte above 0x8F) and throws the ones that end the packet data.
#ifndef JP2CODEC_CODESTREAM_BYTE_INPUT_H
#define JP2CODEC_CODESTREAM_BYTE_INPUT_H

#include <cstdint>

namespace jp2codec {

class ByteInput {
 public:
  static constexpr int buffer_size = 512;
  static constexpr int put_back_room = 6;

  ByteInput() = default;
  virtual ~ByteInput() = default;
  ByteInput(const ByteInput&) = delete;
  ByteInput& operator=(const ByteInput&) = delete;

  // Passes over n bytes; returns how many were passed over.
  virtual std::int64_t skip(std::int64_t n) { return drop_bytes(n); }
  // Refills the buffer (the next byte then lies at buffer_start()); false, with the
  // reader exhausted, when no byte came.
  virtual bool fill_buffer() = 0;

  // False when exhausted. With the watch on, a marker code is handed to
  // on_marker_code() before the byte is returned; it may throw the code (an int).
  bool take_byte(std::uint8_t& byte) {
    if (exhausted_) return false;
    if (next_ == end_ && !refill()) return false;
    byte = *next_++;
    if (marker_watch_) watch_byte(byte);
    return true;
  }
  // Returns the count delivered: less than n only at the end of the data.
  int take_bytes(std::uint8_t* destination, int n);
  std::int64_t drop_bytes(std::int64_t n);
  // Puts one byte back in front of the next byte; the bytes put back are read again.
  void put_back(std::uint8_t byte);

  bool is_exhausted() const { return exhausted_; }
  void mark_exhausted() { exhausted_ = true; }
  void clear_exhausted() { exhausted_ = false; }
  bool marker_watch() const { return marker_watch_; }
  void set_marker_watch(bool on) { marker_watch_ = on; }
  bool last_byte_was_ff() const { return last_byte_ff_; }
  void clear_last_byte_ff() { last_byte_ff_ = false; }
  // Set by the packet reader: every marker code met under the watch is thrown.
  void set_throw_on_any_marker(bool on) { throw_on_any_marker_ = on; }
  // The last marker code met under the watch (0: none since it was cleared).
  int marker_code_met() const { return marker_code_met_; }
  void clear_marker_code_met() { marker_code_met_ = 0; }

 protected:
  std::uint8_t* buffer_start() { return buffer_ + put_back_room; }
  const std::uint8_t* buffer_start() const { return buffer_ + put_back_room; }
  std::uint8_t* next_byte() const { return next_; }
  std::uint8_t* buffer_end() const { return end_; }
  // The buffer now holds count bytes from buffer_start().
  void set_buffer(int count) {
    next_ = buffer_start();
    end_ = next_ + count;
  }
  void set_next_byte(std::uint8_t* next) { next_ = next; }
  void set_buffer_end(std::uint8_t* end) { end_ = end; }

  // 0xFF followed by code_byte (above 0x8F) met under the watch.
  void on_marker_code(std::uint8_t code_byte);

 private:
  bool refill() {
    if (fill_buffer() && next_ != end_) return true;
    exhausted_ = true;
    return false;
  }
  void watch_byte(std::uint8_t byte) {
    if (last_byte_ff_ && byte > 0x8F) on_marker_code(byte);
    last_byte_ff_ = byte == 0xFF;
  }

  std::uint8_t buffer_[put_back_room + buffer_size] = {};
  std::uint8_t* next_ = buffer_ + put_back_room;
  std::uint8_t* end_ = buffer_ + put_back_room;
  bool exhausted_ = false;
  bool marker_watch_ = false;
  bool last_byte_ff_ = false;
  bool throw_on_any_marker_ = false;
  int marker_code_met_ = 0;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_BYTE_INPUT_H
