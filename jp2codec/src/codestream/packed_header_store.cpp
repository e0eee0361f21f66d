/*
 * Holds copies of PPM or PPT segment bodies, sorted by their first (index) byte, and hands out
 * packet-header bytes from them. For PPM, each call reads a 4-byte big-endian length and takes
 * that many bytes, possibly across several segments, consuming copies as it goes. For PPT, each
 * call takes everything held and empties the store. hand_out_next appends the bytes to a
 * PackedHeaderReader, while skip_next only counts them; both go through take_next.
 */
#include "codestream/packed_header_store.h"

#include <algorithm>

#include "codestream/marker_segment.h"
#include "codestream/markers.h"
#include "codestream/packed_header_reader.h"
#include "jp2codec/messages.h"

namespace jp2codec {

namespace {

// Bytes of the Nppm field that opens each tile-part's share of the PPM headers.
constexpr std::size_t kTilePartLengthBytes = 4;

// Composes the given text followed by the marker's description, for example "no index byte in the
// PPT marker".
void report_store_error(const char* what, std::uint16_t code) {
  ErrorMessage error(kCodecErrorLead);
  error.add_text(what);
  append_marker_name(code, error);
}

}  // namespace

void PackedHeaderStore::add_segment(const MarkerSegment& segment) {
  // The first body byte is the index, so a body of zero length has nothing to store.
  if (segment.length() <= 0) {
    report_store_error("no index byte in ", segment.code());
    return;
  }
  SegmentCopy copy{segment.code(),
                   std::vector<std::uint8_t>(segment.bytes(), segment.bytes() + segment.length()),
                   segment.bytes()[0]};
  // A duplicate index is reported and the new segment is dropped; the copy already held stays.
  for (const SegmentCopy& held : copies_) {
    if (held.index == copy.index) {
      ErrorMessage error(kCodecErrorLead);
      error.add_text("two segments with index ");
      error.add_number(copy.index);
      error.add_text(" of ");
      append_marker_name(copy.code, error);
      return;
    }
  }
  // The kind of store is taken from the segment added last.
  ppm_ = segment.code() == marker::PPM;
  // Inserting before the first higher index keeps copies_ ascending, so segments arriving with
  // indices 0, 2 and then 1 are read as 0, 1, 2.
  auto position = std::find_if(copies_.begin(), copies_.end(),
                               [&](const SegmentCopy& held) { return held.index > copy.index; });
  copies_.insert(position, std::move(copy));
}

void PackedHeaderStore::hand_out_next(PackedHeaderReader& reader) { take_next(&reader); }

std::int64_t PackedHeaderStore::skip_next() { return take_next(nullptr); }

// Only leading copies are dropped, because reading always proceeds from the front.
void PackedHeaderStore::drop_used_copies() {
  while (!copies_.empty() && copies_.front().remaining() == 0) copies_.pop_front();
}

std::int64_t PackedHeaderStore::take_next(PackedHeaderReader* reader) {
  if (ppm_) return take_tile_part_headers(reader);
  // For PPT, the whole store goes to one call: each copy's unread bytes are appended in index
  // order, then all copies are dropped.
  std::int64_t taken = 0;
  for (const SegmentCopy& copy : copies_) {
    if (reader != nullptr && copy.remaining() > 0) {
      reader->append(copy.bytes.data() + copy.read_position, static_cast<int>(copy.remaining()));
    }
    taken += static_cast<std::int64_t>(copy.remaining());
  }
  copies_.clear();
  return taken;
}

std::int64_t PackedHeaderStore::take_tile_part_headers(PackedHeaderReader* reader) {
  drop_used_copies();
  if (copies_.empty()) {
    report_store_error("no packed packet headers left for a tile-part in ", marker::PPM);
    return 0;
  }
  SegmentCopy& front = copies_.front();
  // The length field must lie within one segment; a front copy with 1 to 3 bytes left is reported
  // and left in place.
  if (front.remaining() < kTilePartLengthBytes) {
    report_store_error("a tile-part's header length is split across segments of ", marker::PPM);
    return 0;
  }
  std::uint32_t wanted = 0;
  // The length is big-endian: bytes 00 00 01 2C give 300.
  for (std::size_t i = 0; i < kTilePartLengthBytes; ++i) {
    wanted = (wanted << 8) | front.bytes[front.read_position++];
  }
  const std::int64_t taken = wanted;
  // The headers may run on into later segments: each pass takes what the front copy has, up to the
  // bytes still wanted.
  while (wanted > 0) {
    drop_used_copies();
    if (copies_.empty()) {
      report_store_error("the packed packet headers of a tile-part end early in ", marker::PPM);
      // Returns the bytes actually taken; for example, a length of 300 with only 120 bytes left in
      // the store returns 120.
      return taken - wanted;
    }
    SegmentCopy& copy = copies_.front();
    const std::size_t run = std::min<std::size_t>(wanted, copy.remaining());
    if (reader != nullptr) {
      reader->append(copy.bytes.data() + copy.read_position, static_cast<int>(run));
    }
    copy.read_position += run;
    wanted -= static_cast<std::uint32_t>(run);
  }
  // Dropping spent copies here lets is_empty report true once the last tile-part's headers have
  // been taken.
  drop_used_copies();
  return taken;
}

}  // namespace jp2codec
