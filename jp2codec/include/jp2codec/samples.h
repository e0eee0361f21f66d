// Lines of image samples, the arena their storage is carved from, the line interfaces
// between the application and the wavelet stages, and the colour transforms.
#ifndef JP2CODEC_SAMPLES_H
#define JP2CODEC_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include "jp2codec/export.h"

namespace jp2codec {

// 16-bit lines on the irreversible path hold nominal sample values (the range
// -0.5 .. 0.5 times the normalisation) in units of 2^-13.
constexpr int kFixedPointBits = 13;

// Two-phase memory for all lines of a pipeline: stages and the application first
// reserve, then the application obtains one block of at least total_reserved()
// bytes (8-byte aligned) and attaches it; pieces are handed out in order on first
// use. The library never obtains or frees the block.
class JP2CODEC_API SampleArena {
 public:
  // A total beyond what a size can hold is an error.
  void reserve(std::size_t bytes);
  std::size_t total_reserved() const { return reserved_; }
  std::size_t bytes_handed_out() const { return handed_out_; }
  // Starts handing out pieces of block, which must hold total_reserved() bytes.
  void attach_block(void* block);
  // The next piece of bytes; an error when no block is attached or the piece would
  // reach beyond what was reserved when the block was attached.
  std::uint8_t* take_piece(std::size_t bytes);

 private:
  std::size_t reserved_ = 0;
  std::size_t handed_out_ = 0;
  std::uint8_t* base_ = nullptr;
  std::size_t attached_ = 0;  // the bytes the attached block holds
};

// Adds count lines of width samples plus extension samples to the arena's total.
JP2CODEC_API void reserve_lines(SampleArena& arena, bool is_16bit, int width, int extension, int count);
// Hands out room for left samples before and right samples from the returned first
// sample; left and right are rounded up to 4 (16-bit) or 2 (32-bit) samples.
JP2CODEC_API std::int16_t* take_16bit_piece(SampleArena& arena, int left, int right);
JP2CODEC_API std::int32_t* take_32bit_piece(SampleArena& arena, int left, int right);

// One line of samples: 32-bit integers (reversible), 32-bit floats (irreversible) or
// 16-bit fixed point. The storage holds 8 samples of margin behind the width and
// 8 bytes in front of the first sample, for mirrored samples and four-sample loops.
class JP2CODEC_API SampleLine {
 public:
  SampleLine() = default;

  // Reserves this line's storage in the arena; the storage is taken on first use.
  void reserve(SampleArena& arena, int width, bool reversible, bool use_16bit);
  // Takes the reserved piece from the arena when still pending.
  void take_storage();

  int width() const { return width_; }
  bool is_reversible() const { return reversible_; }
  bool is_16bit() const { return is_16bit_; }
  bool is_pending() const { return pending_; }
  bool is_ready() const { return ready_; }
  // The first sample; null until the storage is taken.
  std::int32_t* ints() const { return ready_ ? static_cast<std::int32_t*>(storage_) : nullptr; }
  float* floats() const { return ready_ ? static_cast<float*>(storage_) : nullptr; }
  std::int16_t* fixed() const { return ready_ ? static_cast<std::int16_t*>(storage_) : nullptr; }

  // Bytes a line of width samples takes from the arena.
  static std::size_t storage_bytes(int width, bool use_16bit);

 private:
  int width_ = 0;
  bool reversible_ = false;
  bool is_16bit_ = false;
  bool pending_ = false;
  bool ready_ = false;
  void* storage_ = nullptr;  // the arena while pending, then the first sample
};

// Receives lines one after another (analysis stages, subband encoders).
class JP2CODEC_API PushStage {
 public:
  virtual ~PushStage() = default;
  virtual void push_line(SampleLine& line, bool flag) = 0;
};

// Fills lines one after another (synthesis stages, subband decoders).
class JP2CODEC_API PullStage {
 public:
  virtual ~PullStage() = default;
  virtual void pull_line(SampleLine& line, bool flag) = 0;
};

// Multiple-component transforms on the lines of components 0, 1 and 2, in place:
// RCT on reversible lines, ICT on the others. All three lines must share line 0's
// representation; samples beyond the narrowest line are left alone.
JP2CODEC_API void forward_component_transform(SampleLine& line0, SampleLine& line1, SampleLine& line2);
// count < 0 means the width of line 0.
JP2CODEC_API void inverse_component_transform(SampleLine& line0, SampleLine& line1, SampleLine& line2,
                                 int count = -1);

}  // namespace jp2codec

#endif  // JP2CODEC_SAMPLES_H
