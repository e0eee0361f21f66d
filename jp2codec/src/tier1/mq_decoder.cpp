#include "tier1/mq_decoder.h"

namespace jp2codec {

void MqDecoder::open_segment(uint8_t* buffer, int32_t length, bool use_mq) {
  start_ = buffer;
  length_ = length < 0 ? 0 : length;
  saved_[0] = buffer[length_];
  saved_[1] = buffer[length_ + 1];
  buffer[length_] = 0xFF;
  buffer[length_ + 1] = 0xFF;
  use_mq_ = use_mq;
  open_ = true;
  MqDecoderRegisters& r = live();
  source_ = MqByteSource{buffer, 0, 0};
  r.ct = 0;
  r.c = 0;
  r.room = 0;
  if (!use_mq) return;
  uint32_t c = 0;
  r.load_byte(c);
  c <<= r.ct;
  r.load_byte(c);
  c <<= 7;
  r.ct -= 7;
  r.hold(kDecoderHalf, c);
}

bool MqDecoder::close_segment(bool check) {
  MqDecoderRegisters& r = live();
  MqByteSource& s = source_;
  bool passed = true;
  uint8_t* end = start_ + length_;
  if (check) {
    if (use_mq_) {
      if (s.position <= end) {
        passed = false;
      } else {
        ++s.marker_count;
        if (r.ct == 0) {
          ++s.marker_count;
          r.ct = 8;
        }
        passed = (s.marker_count == 2 || s.marker_count == 3) && (r.code() >> (24 - r.ct)) == 0;
      }
    } else {
      uint32_t pattern = 0x55;
      uint32_t last = r.c;
      if (s.position < end && s.last_byte == 0xFF && r.ct == 0) {
        last = *s.position++;
        r.ct = 8;
        pattern = 0x2A;
      }
      const uint32_t mask = (1u << r.ct) - 1;
      passed = s.position == end && (last & mask) == ((pattern >> (8 - r.ct)) & mask);
    }
  }
  end[0] = saved_[0];
  end[1] = saved_[1];
  open_ = false;
  return passed;
}

MqLookaheadRegisters MqDecoder::lookahead_registers() {
  const MqDecoderRegisters& r = live();
  MqLookaheadRegisters l;
  l.c = static_cast<uint64_t>(r.code()) << 32;
  l.pending = 0;
  l.a = r.interval();
  l.floor = 0;  // no carry is pending
  l.set_lookahead_bits(r.ct);
  l.position = source_.position;
  l.last_byte = source_.last_byte;
  l.marker_count = source_.marker_count;
  l.quick_end = MqLookaheadRegisters::quick_end_of(start_, start_ + length_);
  return l;
}

// Gives back, newest first, every byte or marker run that lies wholly in the
// look-ahead: those the byte-at-a-time decoder has not read yet. Its CT is then
// what is left of the look-ahead (at most 7 bits: a byte that has reached C's high
// part is read), and carries still pending belong to bytes given back.
void MqDecoder::set_registers(MqLookaheadRegisters l) {
  const uint8_t* position = l.position;
  int32_t markers = l.marker_count;
  int32_t bits = l.lookahead_bits();
  for (;;) {
    // Marker runs, once begun, go on to the end, so the newest ones are runs.
    const int32_t size = markers > 0 ? 8 : bits_of_byte_before(position);
    if (bits < size) break;
    bits -= size;
    if (markers > 0) {
      --markers;
    } else {
      --position;
    }
  }
  uint32_t last = 0xFF;
  if (markers == 0) last = bits_of_byte_before(position) == 7 ? kNotAMarkerByte : position[-1];
  source_ = MqByteSource{position, last, markers};
  const uint32_t code = static_cast<uint32_t>(l.c >> 32) & (~0u << (8 - bits));
  registers_ = MqDecoderRegisters::holding(l.a, code, bits, &source_);
}

}  // namespace jp2codec
