// Sample lines and the arena that their storage is carved from.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "jp2codec/messages.h"
#include "jp2codec/samples.h"
#include "messages/internal_error.h"
#include "messages/error_report.h"

namespace jp2codec {

namespace {

// Bytes in front of a line's first sample (room for a mirrored sample and alignment).
constexpr int kFrontBytes = 8;
// Samples of margin behind a line's width (mirrored sample, four-sample loops).
constexpr int kBackMargin = 8;

// Widths and counts come from the codestream: a size that wrapped around would hand
// out pieces smaller than the lines written into them, so it is an error instead.
[[noreturn]] void report_size_overflow() {
  report_error("the sample lines are too large to be held in memory");
}

std::size_t checked_add(std::size_t a, std::size_t b) {
  if (b > SIZE_MAX - a) report_size_overflow();
  return a + b;
}

std::size_t checked_multiply(std::size_t a, std::size_t b) {
  if (a != 0 && b > SIZE_MAX / a) report_size_overflow();
  return a * b;
}

std::size_t round_up(std::size_t value, std::size_t multiple) {
  return checked_add(value, multiple - 1) / multiple * multiple;
}

std::size_t non_negative(int value) { return value > 0 ? static_cast<std::size_t>(value) : 0; }

}  // namespace

void SampleArena::reserve(std::size_t bytes) { reserved_ = checked_add(reserved_, bytes); }

void SampleArena::attach_block(void* block) {
  base_ = static_cast<std::uint8_t*>(block);
  handed_out_ = 0;
  attached_ = reserved_;
}

std::uint8_t* SampleArena::take_piece(std::size_t bytes) {
  if (base_ == nullptr) JP2CODEC_INTERNAL_ERROR("sample storage taken before a block was attached");
  if (bytes > reserved_ - handed_out_) {
    JP2CODEC_INTERNAL_ERROR("sample storage taken beyond what was reserved");
  }
  // Room reserved after the block was attached lies beyond the block.
  if (bytes > attached_ - handed_out_) {
    report_error("A sample line or stage takes room that was reserved after the arena's block was attached: "
                 "attach a block of the new total before using it.");
  }
  std::uint8_t* piece = base_ + handed_out_;
  handed_out_ += bytes;
  return piece;
}

void reserve_lines(SampleArena& arena, bool is_16bit, int width, int extension, int count) {
  const std::size_t sample_bytes = is_16bit ? 2 : 4;
  const std::size_t per_line =
      checked_add(round_up(checked_multiply(sample_bytes, non_negative(width)), 8),
                  round_up(checked_multiply(sample_bytes, non_negative(extension)), 8));
  arena.reserve(checked_multiply(non_negative(count), per_line));
}

std::int16_t* take_16bit_piece(SampleArena& arena, int left, int right) {
  const std::size_t front = round_up(non_negative(left), 4);
  const std::size_t samples = checked_add(front, round_up(non_negative(right), 4));
  std::uint8_t* piece = arena.take_piece(checked_multiply(samples, sizeof(std::int16_t)));
  return reinterpret_cast<std::int16_t*>(piece) + front;
}

std::int32_t* take_32bit_piece(SampleArena& arena, int left, int right) {
  const std::size_t front = round_up(non_negative(left), 2);
  const std::size_t samples = checked_add(front, round_up(non_negative(right), 2));
  std::uint8_t* piece = arena.take_piece(checked_multiply(samples, sizeof(std::int32_t)));
  return reinterpret_cast<std::int32_t*>(piece) + front;
}

std::size_t SampleLine::storage_bytes(int width, bool use_16bit) {
  // take_storage() counts the width and its margin in an int.
  if (width > INT_MAX - kBackMargin) report_size_overflow();
  const std::size_t samples = checked_add(non_negative(width), kBackMargin);
  if (use_16bit) {
    return checked_add(checked_multiply(round_up(samples, 4), sizeof(std::int16_t)), kFrontBytes);
  }
  return checked_add(checked_multiply(round_up(samples, 2), sizeof(std::int32_t)), kFrontBytes);
}

void SampleLine::reserve(SampleArena& arena, int width, bool reversible, bool use_16bit) {
  width_ = width > 0 ? width : 0;
  reversible_ = reversible;
  is_16bit_ = use_16bit;
  ready_ = false;
  pending_ = true;
  storage_ = &arena;
  arena.reserve(storage_bytes(width_, use_16bit));
}

void SampleLine::take_storage() {
  if (!pending_) return;
  auto& arena = *static_cast<SampleArena*>(storage_);
  const int samples = width_ + kBackMargin;
  if (is_16bit_) {
    storage_ = take_16bit_piece(arena, kFrontBytes / 2, samples);
  } else {
    storage_ = take_32bit_piece(arena, kFrontBytes / 4, samples);
  }
  pending_ = false;
  ready_ = true;
}

}  // namespace jp2codec
