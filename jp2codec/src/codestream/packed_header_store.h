// Keeps PPM or PPT segments, ordered by their index byte, until the packet headers
// they carry are handed to a tile's PackedHeaderReader.
#ifndef JP2CODEC_CODESTREAM_PACKED_HEADER_STORE_H
#define JP2CODEC_CODESTREAM_PACKED_HEADER_STORE_H

#include <cstdint>
#include <list>
#include <vector>

namespace jp2codec {

class MarkerSegment;
class PackedHeaderReader;

class PackedHeaderStore {
 public:
  // Errors: an empty segment; a second segment with the same index.
  void add_segment(const MarkerSegment& segment);
  // PPM: the next tile-part's headers (Nppm bytes); PPT: everything held.
  void hand_out_next(PackedHeaderReader& reader);
  // The same as hand_out_next, the bytes being passed over; returns how many.
  std::int64_t skip_next();
  void clear() { copies_.clear(); }

  bool is_ppm() const { return ppm_; }
  bool is_empty() const { return copies_.empty(); }

 private:
  struct SegmentCopy {
    std::uint16_t code;
    std::vector<std::uint8_t> bytes;  // the whole segment body, index byte first
    std::uint8_t index;
    std::size_t read_position = 1;  // after the index byte
    std::size_t remaining() const { return bytes.size() - read_position; }
  };

  // Returns the header bytes taken.
  std::int64_t take_next(PackedHeaderReader* reader);
  std::int64_t take_tile_part_headers(PackedHeaderReader* reader);
  void drop_used_copies();

  bool ppm_ = false;
  std::list<SegmentCopy> copies_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_PACKED_HEADER_STORE_H
