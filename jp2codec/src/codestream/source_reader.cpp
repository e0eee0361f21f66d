/*
 * Reads a codestream source through the ByteInput buffer while tracking an absolute byte position
 * (buffer_position_ plus the offset in the buffer) and an upper limit. The limit is kept by never
 * fetching past it and by cutting the buffer end at it. Between start_counting_apart and
 * stop_counting_apart, bytes may be read past the limit, and their count is added to the limit.
 * scope_to_tile and negative move_to targets switch the source to tile headers or precinct data,
 * where positions read as 0 and no limit applies.
 */
#include "codestream/source_reader.h"

#include <algorithm>
#include <string>

#include "jp2codec/messages.h"

namespace jp2codec {

SourceReader::SourceReader(CodestreamSource& source)
    : source_(source), fetched_end_(buffer_start()), feature_flags_(source.feature_flags()) {}

std::int64_t SourceReader::position() const {
  // Scoped data has no place in the codestream, so its position reads as 0.
  if (scoped_) return 0;
  return buffer_position_ + (next_byte() - buffer_start());
}

std::int64_t SourceReader::effective_limit() const {
  // Bytes counted apart push the limit back: a limit of 1000 with 40 bytes counted apart allows
  // reading up to 1040. The min keeps the sum at or below no_limit.
  return is_counting_apart() ? no_limit : std::min(no_limit, limit_ + counted_apart_);
}

void SourceReader::note_highest_position() {
  if (!scoped_) highest_position_ = std::max(highest_position_, position());
}

// The furthest position reached, the current one included, so the extent of what was read is still
// known after moving back.
std::int64_t SourceReader::span_end() {
  if (scoped_) return 0;
  note_highest_position();
  return highest_position_;
}

void SourceReader::fold_counting() {
  // Adds the bytes read since counting_start_. empty_buffer and move_to reset counting_start_
  // whenever the buffer changes, so no byte is counted twice.
  if (is_counting_apart()) counted_apart_ += next_byte() - counting_start_;
}

void SourceReader::empty_buffer() {
  set_buffer(0);
  fetched_end_ = buffer_start();
  if (is_counting_apart()) counting_start_ = buffer_start();
}

bool SourceReader::fetch_into_buffer(std::int64_t max_count) {
  empty_buffer();
  // With nothing left before the limit, nothing is fetched and the stop is recorded as caused by
  // the limit.
  if (max_count <= 0) {
    stopped_by_limit_ = true;
    mark_exhausted();
    return false;
  }
  const int wanted = static_cast<int>(std::min<std::int64_t>(max_count, buffer_size));
  // A source that claims more than it was asked for is held to what was asked.
  const int fetched = std::clamp(source_.fetch(buffer_start(), wanted), 0, wanted);
  set_buffer(fetched);
  fetched_end_ = buffer_start() + fetched;
  if (fetched == 0) {
    mark_exhausted();
    return false;
  }
  return true;
}

bool SourceReader::fill_buffer() {
  if (scoped_) return fetch_into_buffer(buffer_size);
  // Refetching would read past the limit; start_counting_apart can make these bytes readable
  // again.
  if (!is_counting_apart() && buffer_end() < fetched_end_) {
    // The limit cut this buffer: the bytes behind the cut are not to be read.
    stopped_by_limit_ = true;
    mark_exhausted();
    return false;
  }
  note_highest_position();
  fold_counting();
  // The absolute position moves past the whole buffer before the next fetch.
  buffer_position_ += buffered_length();
  if (is_counting_apart()) return fetch_into_buffer(buffer_size);
  // For example, with a limit of 1000 and buffer_position_ at 900, at most 100 bytes are fetched.
  return fetch_into_buffer(effective_limit() - buffer_position_);
}

// If the limit lies beyond the buffer, nothing changes. If it lies before the next byte, the
// buffer ends there and the stop is marked. If it lies inside the unread part, the end moves to
// the limit. For example, a buffer at position 900 holding 200 bytes, with a limit of 1000, ends
// at offset 100.
void SourceReader::cut_to_limit() {
  const std::int64_t readable = buffer_end() - buffer_start();
  const std::int64_t cut = effective_limit() - buffer_position_;
  if (cut >= readable) return;
  const std::int64_t next_offset = next_byte() - buffer_start();
  if (cut < next_offset) {
    set_buffer_end(next_byte());
    stopped_by_limit_ = true;
    mark_exhausted();
  } else {
    set_buffer_end(buffer_start() + cut);
  }
}

void SourceReader::set_limit(std::int64_t limit) {
  // The limit only shrinks: a larger value is ignored, a negative one becomes 0, and scoped
  // reading has no limit.
  if (scoped_ || limit >= limit_) return;
  limit_ = std::max<std::int64_t>(limit, 0);
  // While counting apart, the cut waits for stop_counting_apart, which applies it with the new
  // count.
  if (!is_counting_apart()) cut_to_limit();
}

void SourceReader::start_counting_apart() {
  if (scoped_ || is_counting_apart()) return;
  // counted_at_start_ lets stop_counting_apart return only this stretch's bytes, while
  // counted_apart_ keeps the total that extends the limit.
  counted_at_start_ = counted_apart_;
  counting_start_ = next_byte();
  set_buffer_end(fetched_end_);  // bytes beyond the limit become readable again
  if (stopped_by_limit_) {
    stopped_by_limit_ = false;
    clear_exhausted();
  }
}

std::int64_t SourceReader::stop_counting_apart() {
  if (!is_counting_apart()) return 0;
  fold_counting();
  counting_start_ = nullptr;
  cut_to_limit();
  return counted_apart_ - counted_at_start_;
}

// Counting apart ends, the buffer is dropped and the source is asked for the tile's header bytes.
// An error is reported only when the source lacks the scoped feature, and a failed selection
// leaves the reader scoped and exhausted.
bool SourceReader::scope_to_tile(int tile_index, int tile_count) {
  fold_counting();
  counting_start_ = nullptr;
  scoped_ = true;
  empty_buffer();
  clear_exhausted();
  if (source_.select_tile_header(tile_index, tile_count)) {
    fetch_into_buffer(buffer_size);
    return true;
  }
  if ((feature_flags_ & CodestreamSource::scoped) == 0) {
    ErrorMessage error(kCodecErrorLead);
    error.add_text("the codestream source cannot deliver tile headers on their own (tile ");
    error.add_number(tile_index);
    error.add_text(")");
  }
  mark_exhausted();
  return false;
}

std::int64_t SourceReader::move_to(std::int64_t position) {
  // A negative target is the complement of a precinct key: ~(-6) = 5 selects key 5, and reading is
  // scoped from then on.
  if (position < 0) {
    fold_counting();
    counting_start_ = nullptr;
    scoped_ = true;
    empty_buffer();
    clear_exhausted();
    if (!source_.select_precinct(~position)) {
      ErrorMessage error(kCodecErrorLead);
      error.add_text("the codestream source could not select the data of a precinct");
    }
    fetch_into_buffer(buffer_size);
    return 0;
  }
  const std::int64_t current = this->position();
  // When scoped, position() reads 0, so a move is never skipped there.
  if (position == current && !scoped_) return 0;
  note_highest_position();
  fold_counting();
  const std::int64_t limit = effective_limit();
  stopped_by_limit_ = false;
  clear_exhausted();
  // A target at or past the limit lands on the limit, exhausted, and the return counts only the
  // bytes up to it: from 900 to 1500 with a limit of 1000, it returns 100.
  if (position >= limit) {
    empty_buffer();
    buffer_position_ = limit;
    stopped_by_limit_ = true;
    mark_exhausted();
    return limit - current;
  }
  const std::int64_t offset = position - buffer_position_;
  // A target inside the current buffer, before its possibly cut end, is reached by moving the next
  // byte, without calling the source.
  if (!scoped_ && offset >= 0 && offset < buffer_end() - buffer_start()) {
    set_next_byte(buffer_start() + offset);
    if (is_counting_apart()) counting_start_ = next_byte();
    return position - current;
  }
  empty_buffer();
  buffer_position_ = position;
  if (!source_.jump_to(position)) {
    ErrorMessage error(kCodecErrorLead);
    error.add_text("the codestream source could not jump to byte position ");
    error.add_text(std::to_string(position).c_str());  // positions go beyond 32 bits
  }
  // The fetch is capped so the new buffer holds no bytes beyond the limit.
  fetch_into_buffer(limit - position);
  // The distance is signed, so a move backwards returns a negative value.
  return position - current;
}

std::int64_t SourceReader::skip_forward(std::int64_t n) {
  if (n <= 0) return 0;
  if (!scoped_ && (feature_flags_ & CodestreamSource::seekable) != 0) {
    // n may be as large as the caller likes: stop at the highest position instead of
    // overflowing into a negative (precinct-selecting) one.
    const std::int64_t from = position();
    // For example, from position 100 with n larger than no_limit - 100, the target is no_limit,
    // which move_to treats as at or past the limit.
    return move_to(from + std::min(n, std::max<std::int64_t>(no_limit - from, 0)));
  }
  // Scoped or non-seekable sources can only be read forward, so the bytes are consumed through
  // drop_bytes.
  return drop_bytes(n);
}

}  // namespace jp2codec
