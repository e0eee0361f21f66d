/*
 * Each line first reserves its shape in the arena. One block of 64-bit words is then allocated,
 * one word per eight reserved units rounded up, and filled with fill_byte. The block is attached,
 * and every line takes its storage from it.
 */
#include "support/io_sample_lines.h"

#include <cstring>

namespace jp2codec::testing {

LineSet::LineSet(const std::vector<LineShape>& shapes, std::uint8_t fill_byte) {
  for (const LineShape& shape : shapes) {
    lines_.push_back(std::make_unique<SampleLine>());
    lines_.back()->reserve(arena_, shape.width, shape.reversible, shape.is_16bit);
  }
  block_.resize((arena_.total_reserved() + 7) / 8);
  std::memset(block_.data(), fill_byte, block_.size() * sizeof(std::uint64_t));
  arena_.attach_block(block_.data());
  for (auto& line : lines_) line->take_storage();
}

}  // namespace jp2codec::testing
