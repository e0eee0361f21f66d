// TLM segments written by the codec: placeholders reserved in the main header and
// filled in by backpatching the target once every tile-part length is known.
// Written with Stlm 0x60 (16-bit tile numbers, 32-bit lengths), at most 10,921
// entries a segment and at most 255 segments.
#ifndef JP2CODEC_CODESTREAM_TILE_LENGTH_TABLE_H
#define JP2CODEC_CODESTREAM_TILE_LENGTH_TABLE_H

#include <cstdint>
#include <vector>

namespace jp2codec {

class ByteOutput;
class CodestreamTarget;
class TargetWriter;

class TileLengthTable {
 public:
  static constexpr int kMaxEntriesPerSegment = 10921;
  static constexpr int kMaxSegments = 255;
  static constexpr int kEntryBytes = 6;
  // FF 55, Ltlm, Ztlm, Stlm.
  static constexpr int kSegmentHeaderBytes = 6;

  // Lays the segments out; false (table cleared) when more than 255 would be needed.
  // entries_per_tile is clamped to 1..255.
  bool prepare(int tile_count, int entries_per_tile);
  // One tile-part written; lengths beyond 32 bits are an error.
  void record(int tile, std::int64_t length);
  // The segments with every entry zero (the fragment that writes the main header).
  void write_placeholders(ByteOutput& out) const;
  // Overwrites this fragment's entries in the target's earlier output.
  void backpatch(CodestreamTarget& target, int tiles_before, std::int64_t bytes_before) const;
  // The same through the codec's writer, whose buffered bytes reach the target first.
  void backpatch(TargetWriter& writer, int tiles_before, std::int64_t bytes_before) const;
  void clear();

  bool is_used() const { return tile_count_ > 0; }
  int tile_count() const { return tile_count_; }
  int entries_per_tile() const { return entries_per_tile_; }
  std::int64_t total_bytes() const { return total_bytes_; }
  std::int64_t total_entries() const { return total_entries_; }
  int entries_recorded() const { return static_cast<int>(entries_.size()); }
  std::int64_t recorded_length_sum() const { return length_sum_; }
  // Segment sizes in entries, as laid out.
  std::vector<int> segment_entry_counts() const;

 private:
  struct Entry {
    std::uint16_t tile;
    std::uint32_t length;
  };
  // Bytes of the segment headers and entries in front of entry n.
  std::int64_t bytes_before_entry(std::int64_t n) const;

  int tile_count_ = 0;
  int entries_per_tile_ = 0;
  std::int64_t total_bytes_ = 0;
  std::int64_t total_entries_ = 0;
  std::int64_t length_sum_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_TILE_LENGTH_TABLE_H
