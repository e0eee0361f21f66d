#include "tier1/mq_decoder.h"

namespace jp2codec {

void MqDecoder::open_segment(uint8_t* buffer, int32_t length, bool use_mq) {
  start_ = buffer;
  position_ = buffer;
  length_ = length < 0 ? 0 : length;
  saved_[0] = buffer[length_];
  saved_[1] = buffer[length_ + 1];
  buffer[length_] = 0xFF;
  buffer[length_ + 1] = 0xFF;
  use_mq_ = use_mq;
  open_ = true;
  marker_count_ = 0;
  last_byte_ = 0;
  ct_ = 0;
  c_ = 0;
  if (!use_mq) return;
  load_byte();
  c_ <<= ct_;
  load_byte();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x800000;
}

int MqDecoder::decode_pair() {
  MqContext uniform = decoder_context(kUniformState, 0);
  const int high = decode_symbol(uniform);
  const int low = decode_symbol(uniform);
  return (high << 1) | low;
}

void MqDecoder::load_raw_byte() {
  if (last_byte_ == 0xFF) {
    const uint32_t b = *position_;
    if (b >= 0x90) {
      c_ = 0xFF;
      ct_ = 8;
      ++marker_count_;
    } else {
      ++position_;
      c_ = b;
      ct_ = 7;
      last_byte_ = kNotAMarkerByte;
    }
  } else {
    const uint32_t b = *position_++;
    c_ = b;
    ct_ = 8;
    last_byte_ = b;
  }
}

int MqDecoder::read_raw_bit() {
  if (ct_ == 0) load_raw_byte();
  --ct_;
  return static_cast<int>((c_ >> ct_) & 1);
}

bool MqDecoder::close_segment(bool check) {
  bool passed = true;
  uint8_t* end = start_ + length_;
  if (check) {
    if (use_mq_) {
      if (position_ <= end) {
        passed = false;
      } else {
        ++marker_count_;
        if (ct_ == 0) {
          ++marker_count_;
          ct_ = 8;
        }
        passed = (marker_count_ == 2 || marker_count_ == 3) && (c_ >> (24 - ct_)) == 0;
      }
    } else {
      uint32_t pattern = 0x55;
      uint32_t last = c_;
      if (position_ < end && last_byte_ == 0xFF && ct_ == 0) {
        last = *position_++;
        ct_ = 8;
        pattern = 0x2A;
      }
      const uint32_t mask = (1u << ct_) - 1;
      passed = position_ == end && (last & mask) == ((pattern >> (8 - ct_)) & mask);
    }
  }
  end[0] = saved_[0];
  end[1] = saved_[1];
  open_ = false;
  return passed;
}

}  // namespace jp2codec
