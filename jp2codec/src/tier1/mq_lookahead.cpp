#include "tier1/mq_lookahead.h"

namespace jp2codec {

void MqLookaheadRegisters::read_byte() {
  const MqByteIn in = read_coded_byte(position, last_byte, marker_count);
  // The byte's lowest new bit goes below the look-ahead's last; a carry above it.
  const int low = kLookaheadCapacity - lookahead_bits() - in.bits;
  c |= static_cast<uint64_t>(in.value & ((1u << in.bits) - 1)) << low;
  pending |= static_cast<uint64_t>(in.value >> in.bits) << (low + in.bits);
  margin += in.bits;
}

MqLookaheadRegisters MqLookaheadRegisters::topped_up_bytewise(MqLookaheadRegisters registers) {
  while (registers.lookahead_bits() <= kLookaheadCapacity - 8) registers.read_byte();
  return registers;
}

}  // namespace jp2codec
