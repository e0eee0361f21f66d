// The reference from a resolution to one of its precincts: one 64-bit value.
// 0: never loaded; even: the PrecinctState in memory; odd 2a + 1: not in memory, a
// its first packet's address or (negative) the complement of its key; 3: released
// for good. The packet layer gives the slots their operations.
#ifndef JP2CODEC_CODESTREAM_PRECINCT_SLOT_H
#define JP2CODEC_CODESTREAM_PRECINCT_SLOT_H

#include <cstdint>

namespace jp2codec {

struct PrecinctState;

struct PrecinctSlot {
  static constexpr std::uint64_t kEmpty = 0;
  static constexpr std::uint64_t kGone = 3;

  std::uint64_t value = kEmpty;

  bool is_empty() const { return value == kEmpty; }
  bool holds_state() const { return value != kEmpty && (value & 1) == 0; }
  // The address of the precinct's first packet, met while the progression passes
  // over it: an empty (or odd) slot keeps it as 2a + 1 and true is returned (the
  // packets can be passed over and read later from there); a state in memory
  // becomes addressable with it, and may be passed over only when it has no block
  // to open (otherwise false is returned: it is read now).
  bool note_address(std::int64_t address);

  PrecinctState* state() const {
    return holds_state() ? reinterpret_cast<PrecinctState*>(static_cast<std::uintptr_t>(value))
                         : nullptr;
  }
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_PRECINCT_SLOT_H
