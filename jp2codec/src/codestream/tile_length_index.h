// Tile-part addresses of a codestream read from a seekable source: built from TLM
// segments of the main header, or collected while tile-parts are met sequentially.
// Each tile's addresses live in its TileTableEntry.
#ifndef JP2CODEC_CODESTREAM_TILE_LENGTH_INDEX_H
#define JP2CODEC_CODESTREAM_TILE_LENGTH_INDEX_H

#include <cstdint>
#include <list>
#include <vector>

namespace jp2codec {

class MarkerSegment;
struct TileTableEntry;

class TileLengthIndex {
 public:
  // Keeps a copy, ordered by Ztlm. Errors: shorter than 4 bytes (Ztlm, Stlm and one
  // 16-bit entry at least), a Ztlm seen before.
  void add_segment(const MarkerSegment& segment);
  // Turns the copies into per-tile address lists starting at the first SOT, then
  // closes every list. Errors: Stlm with ST = 3, a length that is not a whole number
  // of entries, a tile number beyond the tiles. A length below 14 warns and ends
  // the use of the rest.
  void build(std::int64_t first_sot_address, std::vector<TileTableEntry>& table);
  void append_address(TileTableEntry& entry, std::int64_t address);
  void clear();

  // The lists came from TLM.
  bool is_complete() const { return complete_; }
  // From TLM: where the last tile-part the entries name ends (after the entries used),
  // where tile-parts the TLM does not name would start.
  std::int64_t listed_end() const { return listed_end_; }
  bool has_segments() const { return !copies_.empty(); }

 private:
  struct SegmentCopy {
    std::uint8_t index;
    std::vector<std::uint8_t> bytes;  // Ztlm, Stlm, entries
  };

  // False when a short length ended the use of further entries.
  bool read_entries(const SegmentCopy& copy, std::int64_t& address, int& next_tile,
                    std::vector<TileTableEntry>& table);

  std::list<SegmentCopy> copies_;
  bool complete_ = false;
  std::int64_t listed_end_ = 0;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_TILE_LENGTH_INDEX_H
