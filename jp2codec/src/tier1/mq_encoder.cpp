#include "tier1/mq_encoder.h"

namespace jp2codec {

namespace {
constexpr uint32_t kCarry = 1u << 27;
constexpr uint32_t kMask27 = kCarry - 1;

}  // namespace

void MqEncoder::open_segment(uint8_t* buffer, int32_t start, bool use_mq) {
  buffer_ = buffer;
  start_ = start;
  use_mq_ = use_mq;
  saved_before_start_ = buffer[start - 1];
  b_ = 0;
  if (use_mq) {
    a_ = 0x8000;
    c_ = 0;
    ct_ = 12;
    write_position_ = start - 1;
  } else {
    ct_ = 8;
    write_position_ = start;
  }
  end_ = start;
  active_ = true;
  settled_ = false;
  previous_ = nullptr;
  next_ = nullptr;
}

void MqEncoder::continue_from(MqEncoder& previous) {
  *this = previous;
  previous_ = &previous;
  next_ = nullptr;
  previous.next_ = this;
  previous.active_ = false;
  settled_ = false;
}

void MqEncoder::emit_byte() {
  MqEncoderRegisters r = registers();
  r.emit_byte();
  set_registers(r);
}

void MqEncoder::encode_pair(int value) {
  MqEncoderRegisters r = registers();
  r.encode_pair(value);
  set_registers(r);
}

void MqEncoder::write_raw_bit(int bit) {
  MqEncoderRegisters r = registers();
  r.write_raw_bit(static_cast<uint32_t>(bit));
  set_registers(r);
}

void MqEncoder::flush_mq() {
  c_ <<= ct_;
  for (int n = 12 - ct_; n > 0; n -= ct_) {
    emit_byte();
    c_ <<= ct_;
  }
  emit_byte();
}

void MqEncoder::flush_raw(bool shortest) {
  if (shortest) {
    if (ct_ != 8) {
      buffer_[write_position_++] = static_cast<uint8_t>((b_ << ct_) | ((1u << ct_) - 1));
    }
    return;
  }
  if (ct_ == 0) {
    buffer_[write_position_++] = static_cast<uint8_t>(b_);
    ct_ = (b_ == 0xFF) ? 7 : 8;
    b_ = 0;
  }
  if (ct_ != 8) {
    for (int bit = 0; ct_ > 0; bit ^= 1) {
      b_ = (b_ << 1) | static_cast<uint32_t>(bit);
      --ct_;
    }
    buffer_[write_position_++] = static_cast<uint8_t>(b_);
    ct_ = 8;
  }
}

int32_t MqEncoder::close_segment(bool shortest) {
  const MqEncoder before_flush = *this;
  if (use_mq_) {
    flush_mq();
  } else {
    flush_raw(shortest);
  }
  const int32_t flushed_end = write_position_;
  buffer_[start_ - 1] = saved_before_start_;
  if (shortest) {
    a_ = before_flush.a_;
    c_ = before_flush.c_;
    ct_ = before_flush.ct_;
    b_ = before_flush.b_;
    write_position_ = before_flush.write_position_;
  }
  MqEncoder* first = this;
  while (first->previous_ != nullptr) first = first->previous_;
  for (MqEncoder* pass = first; pass != this; pass = pass->next_) {
    if (!pass->settled_) pass->settle_length(flushed_end);
  }
  active_ = false;
  if (shortest) {
    settle_length(flushed_end);
  } else {
    end_ = flushed_end;
    if (end_ > start_ && buffer_[end_ - 1] == 0xFF) --end_;
    settled_ = true;
  }
  // A prefix that decodes a later pass decodes the earlier ones too, so no pass
  // may end behind the pass that follows it.
  for (MqEncoder* pass = this; pass->previous_ != nullptr; pass = pass->previous_) {
    if (pass->previous_->end_ > pass->end_) pass->previous_->end_ = pass->end_;
  }
  return end_;
}

// Finds the shortest prefix for which a decoder, feeding 1-bits after its end, still
// lands inside this pass's final interval [C, C + A). g_lo and g_hi are the interval
// bounds in units of the byte at the read position (bytes after 0xFF, which carry
// 7 bits, counted at twice their value); the prefix may end at a position where
// the all-ones continuation (just below 256 units) lies between them.
void MqEncoder::settle_mq(int32_t written_end) {
  const uint8_t saved = buffer_[start_ - 1];
  buffer_[start_ - 1] = 0;
  uint64_t lo = static_cast<uint64_t>(c_) << ct_;
  uint64_t hi = static_cast<uint64_t>(c_ + a_) << ct_;
  int64_t g_lo = static_cast<int64_t>(b_) + static_cast<int64_t>(lo >> 27);
  int64_t g_hi = static_cast<int64_t>(b_) + static_cast<int64_t>(hi >> 27);
  lo &= kMask27;
  hi &= kMask27;
  int n = 8;
  int32_t position = write_position_;
  while ((g_lo > 255 || g_hi <= 255) && position < written_end) {
    const int64_t o = buffer_[position++];
    const int64_t scale = int64_t{1} << n;
    g_lo = (g_lo - o * (int64_t{1} << (8 - n))) * scale + static_cast<int64_t>(lo >> (27 - n));
    g_hi = (g_hi - o * (int64_t{1} << (8 - n))) * scale + static_cast<int64_t>(hi >> (27 - n));
    lo = (lo << n) & kMask27;
    hi = (hi << n) & kMask27;
    n = (o == 0xFF) ? 7 : 8;
  }
  buffer_[start_ - 1] = saved;
  end_ = position < start_ ? start_ : position;
}

void MqEncoder::trim_end() {
  if (end_ > start_ && buffer_[end_ - 1] == 0xFF) --end_;
  while (end_ - start_ >= 2 && buffer_[end_ - 2] == 0xFF && buffer_[end_ - 1] == 0x7F) {
    end_ -= 2;
  }
}

void MqEncoder::settle_length(int32_t written_end) {
  if (use_mq_) {
    settle_mq(written_end);
  } else {
    end_ = write_position_ + (ct_ != 8 ? 1 : 0);
  }
  trim_end();
  settled_ = true;
}

}  // namespace jp2codec
