// Test-only owner of sample lines: reserves them in an arena, obtains the block the
// way an application does and takes every line's storage.
#ifndef JP2CODEC_TESTS_SUPPORT_IO_SAMPLE_LINES_H
#define JP2CODEC_TESTS_SUPPORT_IO_SAMPLE_LINES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "jp2codec/samples.h"

namespace jp2codec::testing {

struct LineShape {
  int width;
  bool reversible;
  bool is_16bit;
};

class LineSet {
 public:
  // Lines in the given shapes; the storage's margins are filled with fill_byte so
  // that tests can see writes beyond a line's width.
  explicit LineSet(const std::vector<LineShape>& shapes, std::uint8_t fill_byte = 0xA5);

  SampleLine& operator[](std::size_t index) { return *lines_[index]; }
  SampleArena& arena() { return arena_; }

 private:
  SampleArena arena_;
  std::vector<std::unique_ptr<SampleLine>> lines_;
  std::vector<std::uint64_t> block_;  // 8-byte aligned
};

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_IO_SAMPLE_LINES_H
