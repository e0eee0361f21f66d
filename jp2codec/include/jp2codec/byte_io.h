// Byte output of the codec and the two interfaces through which the application hands
// codestream bytes to the library and takes them back. All three live wholly in this
// header (the DLL exports nothing of them): a class derived from them in the library
// would otherwise have its type information exported with them.
#ifndef JP2CODEC_BYTE_IO_H
#define JP2CODEC_BYTE_IO_H

#include <cstddef>
#include <cstdint>

namespace jp2codec {

// Buffered byte writer. The codec writes marker segments and packets through it; the
// application derives from it to receive the packets of in-memory codestreams.
// drain_buffer() takes the buffered bytes (buffered_bytes(), buffered_count()); the
// buffer counts as empty after every drain.
class ByteOutput {
 public:
  static constexpr int buffer_size = 512;

  ByteOutput() : next_byte_(buffer_), end_(buffer_ + buffer_size) {}
  virtual ~ByteOutput() = default;
  ByteOutput(const ByteOutput&) = delete;
  ByteOutput& operator=(const ByteOutput&) = delete;

  // Hands the buffered bytes on. Called when the buffer is full and whenever the
  // owner wants the bytes delivered.
  virtual void drain_buffer() = 0;

  void write_byte(std::uint8_t byte) {
    if (next_byte_ == end_) {
      drain_buffer();
      clear_buffer();
    }
    *next_byte_++ = byte;
  }
  // Multi-byte values are written big-endian, one byte at a time.
  void write_u16(std::uint16_t value) {
    write_byte(static_cast<std::uint8_t>(value >> 8));
    write_byte(static_cast<std::uint8_t>(value));
  }
  void write_u32(std::uint32_t value) {
    write_u16(static_cast<std::uint16_t>(value >> 16));
    write_u16(static_cast<std::uint16_t>(value));
  }
  void write_bytes(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) write_byte(bytes[i]);
  }

 protected:
  const std::uint8_t* buffered_bytes() const { return buffer_; }
  int buffered_count() const { return static_cast<int>(next_byte_ - buffer_); }
  void clear_buffer() { next_byte_ = buffer_; }

 private:
  std::uint8_t buffer_[buffer_size];
  std::uint8_t* next_byte_;
  std::uint8_t* end_;
};

// Where a codestream being read comes from; implemented by the application.
class CodestreamSource {
 public:
  static constexpr std::uint32_t seekable = 2;  // jump_to() reaches any position
  static constexpr std::uint32_t scoped = 4;    // delivers one tile header or precinct at a time

  virtual ~CodestreamSource() = default;
  virtual std::uint32_t feature_flags() { return 0; }
  // Copies at most max_count bytes (never more than 512 are asked for) and returns
  // how many were delivered; 0 marks the end of the data or of the selected scope.
  virtual int fetch(std::uint8_t* buffer, int max_count) = 0;
  virtual bool jump_to(std::int64_t position) {
    (void)position;
    return false;
  }
  // Scoped sources only: before any selection, fetches deliver the codestream from SOC
  // on, of which only the main header is read. After true here, fetches deliver the
  // marker segments of the tile's headers (of all its tile-parts, SOT, SOD and PLT left
  // out; no PPT), then 0. After true from select_precinct, the packets of that
  // precinct (key: Resolution::precinct_key) in layer order, then 0.
  virtual bool select_tile_header(int tile_index, int tile_count) {
    (void)tile_index;
    (void)tile_count;
    return false;
  }
  virtual bool select_precinct(std::int64_t precinct_key) {
    (void)precinct_key;
    return false;
  }
};

// Where a codestream being written goes; implemented by the application.
class CodestreamTarget {
 public:
  virtual ~CodestreamTarget() = default;
  // Receives at most 512 bytes a call, in codestream order.
  virtual bool store(const std::uint8_t* bytes, int count) = 0;
  // True when the following stores overwrite earlier output starting distance bytes
  // before the end; false when the target cannot do that.
  virtual bool begin_backpatch(std::int64_t distance) {
    (void)distance;
    return false;
  }
  virtual void end_backpatch() {}
};

}  // namespace jp2codec

#endif  // JP2CODEC_BYTE_IO_H
