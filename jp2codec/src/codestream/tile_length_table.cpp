/*
 * Lays out and fills the TLM segments of a codestream. prepare fixes how many entries there are
 * and splits them into segments of at most kMaxEntriesPerSegment. write_placeholders puts those
 * segments, with zeroed entries, into the main header, and record keeps each tile-part's tile
 * number and length in the order written. backpatch asks the target to go back over everything
 * written since and overwrites the entries with the recorded ones. The calls must come in that
 * order, because backpatch finds its entries from the sizes prepare computed and the lengths
 * record summed.
 */
#include "codestream/tile_length_table.h"

#include <algorithm>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/markers.h"
#include "codestream/target_writer.h"
#include "jp2codec/byte_io.h"

namespace jp2codec {

namespace {

constexpr std::uint8_t kStlm = 0x60;  // 16-bit Ttlm, 32-bit Ptlm

void write_segment_header(ByteOutput& out, int entries, int index) {
  out.write_u16(marker::TLM);
  // Ltlm counts itself, Ztlm and Stlm but not the marker: 10921 entries give 6 × 10921 + 4 =
  // 65530, which still fits in 16 bits.
  out.write_u16(static_cast<std::uint16_t>(TileLengthTable::kEntryBytes * entries + 4));
  out.write_byte(static_cast<std::uint8_t>(index));
  out.write_byte(kStlm);
}

// A ByteOutput that hands everything to the target while it backpatches. Its owner
// drains it: a target that throws must not be called again from a destructor.
class PatchWriter : public ByteOutput {
 public:
  explicit PatchWriter(CodestreamTarget& target) : target_(target) {}
  void drain_buffer() override {
    if (buffered_count() > 0) target_.store(buffered_bytes(), buffered_count());
    clear_buffer();
  }

 private:
  CodestreamTarget& target_;
};

}  // namespace

bool TileLengthTable::prepare(int tile_count, int entries_per_tile) {
  clear();
  entries_per_tile = std::clamp(entries_per_tile, 1, 255);
  const std::int64_t total = static_cast<std::int64_t>(tile_count) * entries_per_tile;
  // Rounds up: 10921 entries take one segment, 10922 take two.
  const std::int64_t segments = (total + kMaxEntriesPerSegment - 1) / kMaxEntriesPerSegment;
  if (tile_count <= 0 || segments > kMaxSegments) return false;
  tile_count_ = tile_count;
  entries_per_tile_ = entries_per_tile;
  total_entries_ = total;
  total_bytes_ = segments * kSegmentHeaderBytes + total * kEntryBytes;
  entries_.reserve(static_cast<std::size_t>(total));
  return true;
}

std::vector<int> TileLengthTable::segment_entry_counts() const {
  std::vector<int> counts;
  for (std::int64_t left = total_entries_; left > 0; left -= kMaxEntriesPerSegment) {
    counts.push_back(static_cast<int>(std::min<std::int64_t>(left, kMaxEntriesPerSegment)));
  }
  return counts;
}

void TileLengthTable::record(int tile, std::int64_t length) {
  if (length < 0 || length > 0xFFFFFFFFLL) {
    report_codestream_error("A tile-part of tile " + std::to_string(tile) + " is " +
                            std::to_string(length) +
                            " bytes long, more than a TLM entry can hold.");
  }
  entries_.push_back(Entry{static_cast<std::uint16_t>(tile), static_cast<std::uint32_t>(length)});
  length_sum_ += length;
}

void TileLengthTable::write_placeholders(ByteOutput& out) const {
  int index = 0;
  for (int count : segment_entry_counts()) {
    write_segment_header(out, count, index++);
    for (int i = 0; i < count; ++i) {
      out.write_u16(0);
      out.write_u32(0);
    }
  }
}

std::int64_t TileLengthTable::bytes_before_entry(std::int64_t n) const {
  const std::int64_t full_segments = n / kMaxEntriesPerSegment;
  // The headers of the full segments before n plus the header of n's own segment: n = 10921 gives
  // 2 × 6 + 10921 × 6, which is the first entry of the second segment.
  return (full_segments + 1) * kSegmentHeaderBytes + n * kEntryBytes;
}

void TileLengthTable::backpatch(CodestreamTarget& target, int tiles_before,
                                std::int64_t bytes_before) const {
  if (!is_used() || entries_.empty()) return;
  const std::int64_t first = static_cast<std::int64_t>(tiles_before) * entries_per_tile_;
  // Counts back from the target's end over the tile-parts recorded, the bytes_before in front of
  // them and the TLM bytes after entry first. With 78 TLM bytes, first = 0, 50 bytes before and
  // 1000 bytes of tile-parts, this gives 78 + 1000 + 50 - 6 = 1122.
  const std::int64_t distance =
      total_bytes_ + length_sum_ + bytes_before - bytes_before_entry(first);
  if (!target.begin_backpatch(distance)) {
    report_codestream_error("The codestream target refused to go back " +
                            std::to_string(distance) + " bytes to fill in the TLM segments.");
  }
  {
    PatchWriter out(target);
    std::int64_t n = first;
    for (const Entry& entry : entries_) {
      // The start position lies past the header of entry first's segment, so only later segment
      // boundaries rewrite a header, with the same count and index as the placeholder.
      if (n != first && n % kMaxEntriesPerSegment == 0) {
        const std::int64_t left = total_entries_ - n;
        write_segment_header(out, static_cast<int>(std::min<std::int64_t>(left, kMaxEntriesPerSegment)),
                             static_cast<int>(n / kMaxEntriesPerSegment));
      }
      out.write_u16(entry.tile);
      out.write_u32(entry.length);
      ++n;
    }
    // Drained inside the block so every byte reaches the target before end_backpatch and before
    // the writer is destroyed.
    out.drain_buffer();
  }
  target.end_backpatch();
}

void TileLengthTable::backpatch(TargetWriter& writer, int tiles_before,
                                std::int64_t bytes_before) const {
  // The writer's buffered bytes go out first so that the target's end is the one the distance
  // counts back from.
  writer.drain_buffer();
  try {
    backpatch(writer.target(), tiles_before, bytes_before);
  } catch (...) {
    writer.note_target_failure();
    throw;
  }
}

void TileLengthTable::clear() {
  tile_count_ = 0;
  entries_per_tile_ = 0;
  total_bytes_ = 0;
  total_entries_ = 0;
  length_sum_ = 0;
  entries_.clear();
  entries_.shrink_to_fit();
}

}  // namespace jp2codec
