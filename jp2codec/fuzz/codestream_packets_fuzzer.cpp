// libFuzzer target: arbitrary bytes as a codestream read tile-part by tile-part and
// packet by packet (main header, tile-part headers, packed headers, packet headers
// and bodies). The input's length picks the mode: normal, strict or recovery.
// Errors come back through a throwing error sink; anything else that stops the run
// (a crash, an address or undefined-behaviour report, a hang) is a finding.
// A long run by hand:
//   jp2codec_codestream_packets_fuzzer -max_total_time=600 -max_len=200000 \
//     CORPUS jp2codec/tests/data/conformance/codestreams
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/messages.h"
#include "support/packets/sequential_packet_reader.h"

namespace {

class ThrowingErrorSink : public jp2codec::MessageSink {
 public:
  void flush_text(bool end_of_message) override {
    if (end_of_message) throw std::runtime_error("codestream error");
  }
};

// A seekable source over the input that hands out odd-sized pieces.
class InputSource : public jp2codec::CodestreamSource {
 public:
  InputSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t feature_flags() override { return seekable; }
  int fetch(std::uint8_t* buffer, int max_count) override {
    std::size_t count = position_ < size_ ? size_ - position_ : 0;
    if (count > static_cast<std::size_t>(max_count)) count = static_cast<std::size_t>(max_count);
    if (count > 301) count = 301;
    for (std::size_t i = 0; i < count; ++i) buffer[i] = data_[position_ + i];
    position_ += count;
    return static_cast<int>(count);
  }
  bool jump_to(std::int64_t position) override {
    if (position < 0) return false;
    position_ = static_cast<std::size_t>(position);
    return true;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

uint64_t field(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Keeps the run inside memory limits: images of at most 2^24 samples and 1024 tiles.
bool modest_image(const uint8_t* data, std::size_t size) {
  if (size < 42 || field(data, 2) != 0xFF4F || field(data + 2, 2) != 0xFF51) return size < 42;
  const uint8_t* siz = data + 6;  // after the length field
  const uint64_t width = field(siz + 2, 4) - std::min(field(siz + 2, 4), field(siz + 10, 4));
  const uint64_t height = field(siz + 6, 4) - std::min(field(siz + 6, 4), field(siz + 14, 4));
  const uint64_t tile_width = field(siz + 18, 4);
  const uint64_t tile_height = field(siz + 22, 4);
  const uint64_t components = field(siz + 34, 2);
  if (width * height * components > (uint64_t{1} << 24) || tile_width == 0 || tile_height == 0) return false;
  const uint64_t tiles = ((width + tile_width - 1) / tile_width + 1) * ((height + tile_height - 1) / tile_height + 1);
  return tiles <= 1024;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
  static ThrowingErrorSink errors;
  static jp2codec::MessageSink warnings;
  if (!modest_image(input, size)) return 0;
  jp2codec::install_error_sink(&errors);
  jp2codec::install_warning_sink(&warnings);
  // A copy of exactly the input's size, so that the address checks see any read beyond it.
  const std::vector<uint8_t> data(input, input + size);
  const jp2codec::PacketReadMode modes[] = {jp2codec::PacketReadMode::normal,
                                            jp2codec::PacketReadMode::strict,
                                            jp2codec::PacketReadMode::recovery};
  InputSource source(data.data(), data.size());
  try {
    jp2codec::SequentialPacketReader reader(source, modes[size % 3]);
    reader.read_all();
  } catch (const std::runtime_error&) {
    // The codestream was refused with an error.
  }
  return 0;
}
