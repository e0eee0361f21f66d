#include "tier1/mq_lookahead.h"

namespace jp2codec {

void MqLookaheadRegisters::read_byte() {
  const int top = kLookaheadCapacity - 1 - bits;  // where the byte's top bit goes
  if (last_byte == 0xFF) {
    const uint32_t b = *position;
    if (b > 0x8F) {
      c |= uint64_t{0xFF} << (top - 7);
      bits += 8;
      ++marker_count;
    } else {
      ++position;
      c |= static_cast<uint64_t>(b & 0x7F) << (top - 6);
      pending |= static_cast<uint64_t>(b >> 7) << (top + 1);
      bits += 7;
      last_byte = kNotAMarkerByte;
    }
  } else {
    const uint32_t b = *position++;
    c |= static_cast<uint64_t>(b) << (top - 7);
    bits += 8;
    last_byte = b;
  }
}

MqLookaheadRegisters MqLookaheadRegisters::topped_up_bytewise(MqLookaheadRegisters registers) {
  while (registers.bits <= kLookaheadCapacity - 8) registers.read_byte();
  return registers;
}

}  // namespace jp2codec
