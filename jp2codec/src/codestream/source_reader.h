// The codec's reader over the application's CodestreamSource: tracks codestream
// positions, honours a read limit (with bytes that the packet reader counts apart
// past it), jumps on seekable sources and selects tile headers and precincts on
// scoped ones.
#ifndef JP2CODEC_CODESTREAM_SOURCE_READER_H
#define JP2CODEC_CODESTREAM_SOURCE_READER_H

#include <cstdint>

#include "codestream/byte_input.h"
#include "jp2codec/byte_io.h"

namespace jp2codec {

class SourceReader : public ByteInput {
 public:
  static constexpr std::int64_t no_limit = 0x3FFFFFFFFFFFFFFF;

  explicit SourceReader(CodestreamSource& source);

  std::int64_t skip(std::int64_t n) override { return skip_forward(n); }
  bool fill_buffer() override;

  // Lowers the read limit (a higher value, or any value on a scoped reader, is
  // ignored); bytes already buffered beyond it become unreadable.
  void set_limit(std::int64_t limit);
  std::int64_t limit() const { return limit_; }
  // Whether the reader stands exhausted at its read limit rather than at the end of
  // the source's data.
  bool stopped_by_limit() const { return stopped_by_limit_; }
  // One past the highest position read (0 when scoped).
  std::int64_t span_end();
  std::int64_t bytes_counted_apart() const { return scoped_ ? 0 : counted_apart_; }
  // Position of the next byte (0 when scoped).
  std::int64_t position() const;
  bool is_scoped() const { return scoped_; }

  // Bytes read from now on are counted apart and not charged to the limit.
  void start_counting_apart();
  // Books the bytes counted apart; the limit moves on by them. Returns the bytes
  // counted apart since start_counting_apart().
  std::int64_t stop_counting_apart();
  bool is_counting_apart() const { return counting_start_ != nullptr; }

  // Selects the header of a tile on a scoped source. False (reader exhausted) when
  // the source has no header for it; an error when the source is not scoped.
  bool scope_to_tile(int tile_index, int tile_count);
  // A negative position selects precinct ~position on a scoped source; otherwise
  // moves to that codestream position. Returns the distance moved (0 for precincts).
  std::int64_t move_to(std::int64_t position);
  // By a jump on a seekable source, otherwise by reading; returns the bytes skipped.
  std::int64_t skip_forward(std::int64_t n);

 private:
  int buffered_length() const { return static_cast<int>(fetched_end_ - buffer_start()); }
  void note_highest_position();
  void empty_buffer();
  // Fetches up to max_count bytes into the emptied buffer; false (exhausted) on none.
  bool fetch_into_buffer(std::int64_t max_count);
  // Makes bytes beyond limit + counted apart unreadable.
  void cut_to_limit();
  // Adds the bytes read since the counting start before the buffer is replaced.
  void fold_counting();
  std::int64_t effective_limit() const;

  CodestreamSource& source_;
  std::int64_t buffer_position_ = 0;
  std::int64_t limit_ = no_limit;
  std::int64_t highest_position_ = 0;
  std::int64_t counted_apart_ = 0;
  std::int64_t counted_at_start_ = 0;
  std::uint8_t* counting_start_ = nullptr;
  std::uint8_t* fetched_end_;  // end of the fetched bytes; the readable end may lie before it
  std::uint32_t feature_flags_;
  bool scoped_ = false;
  bool stopped_by_limit_ = false;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_SOURCE_READER_H
