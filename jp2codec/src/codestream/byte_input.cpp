#include "codestream/byte_input.h"

#include <algorithm>
#include <cstring>

#include "codestream/markers.h"
#include "messages/internal_error.h"

namespace jp2codec {

namespace {
constexpr int kSopLength = 4;
}  // namespace

int ByteInput::take_bytes(std::uint8_t* destination, int n) {
  int delivered = 0;
  if (marker_watch_) {
    while (delivered < n && take_byte(destination[delivered])) ++delivered;
    return delivered;
  }
  while (delivered < n && !exhausted_) {
    if (next_ == end_ && !refill()) break;
    const int run = std::min(n - delivered, static_cast<int>(end_ - next_));
    std::memcpy(destination + delivered, next_, static_cast<std::size_t>(run));
    next_ += run;
    delivered += run;
  }
  return delivered;
}

std::int64_t ByteInput::drop_bytes(std::int64_t n) {
  std::int64_t dropped = 0;
  if (marker_watch_) {
    std::uint8_t byte;
    while (dropped < n && take_byte(byte)) ++dropped;
    return dropped;
  }
  while (dropped < n && !exhausted_) {
    if (next_ == end_ && !refill()) break;
    const std::int64_t run = std::min<std::int64_t>(n - dropped, end_ - next_);
    next_ += run;
    dropped += run;
  }
  return dropped;
}

void ByteInput::put_back(std::uint8_t byte) {
  if (next_ == buffer_) JP2CODEC_INTERNAL_ERROR("more bytes put back than the reader has room for");
  *--next_ = byte;
}

void ByteInput::on_marker_code(std::uint8_t code_byte) {
  marker_watch_ = false;
  const int code = 0xFF00 | code_byte;
  marker_code_met_ = code;
  if (throw_on_any_marker_) {
    put_back(code_byte);
    put_back(0xFF);
    throw code;
  }
  if (code == marker::SOT || code == marker::SOP) {
    std::uint8_t length[2];
    int read = 0;
    while (read < 2 && take_byte(length[read])) ++read;
    const int expected = code == marker::SOT ? kLsot : kSopLength;
    if (read == 2 && ((length[0] << 8) | length[1]) == expected) {
      put_back(length[1]);
      put_back(length[0]);
      put_back(code_byte);
      put_back(0xFF);
      throw code;
    }
    while (read > 0) put_back(length[--read]);
    exhausted_ = false;  // the data go on; an end of data is met again when it is real
  }
  marker_watch_ = true;
}

}  // namespace jp2codec
