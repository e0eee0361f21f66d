// Test-only access to a sample line's values whatever its form (32-bit integers,
// floats or 16-bit fixed point), as doubles, and the owner of an arena's block.
#ifndef JP2CODEC_TESTS_SUPPORT_SAMPLE_LINE_VALUES_H
#define JP2CODEC_TESTS_SUPPORT_SAMPLE_LINE_VALUES_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "jp2codec/samples.h"

namespace jp2codec::testing {

inline double read_sample(const SampleLine& line, int i) {
  if (line.is_16bit()) return line.fixed()[i];
  return line.is_reversible() ? line.ints()[i] : line.floats()[i];
}

// Integer forms take the value rounded to the nearest integer.
inline void write_sample(SampleLine& line, int i, double value) {
  if (line.is_16bit()) {
    line.fixed()[i] = static_cast<std::int16_t>(std::lround(value));
  } else if (line.is_reversible()) {
    line.ints()[i] = static_cast<std::int32_t>(std::lround(value));
  } else {
    line.floats()[i] = static_cast<float>(value);
  }
}

// Gives an arena the 8-byte aligned block it has reserved, and keeps it alive.
class ArenaBlock {
 public:
  void attach(SampleArena& arena) {
    block_.assign(arena.total_reserved() / 8 + 1, 0);
    arena.attach_block(block_.data());
  }

 private:
  std::vector<std::uint64_t> block_;
};

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_SAMPLE_LINE_VALUES_H
