// Writes a tile's packets as tile-parts: SOT, the tile-part header, PLT segments
// when wanted, SOD and the packets in progression order, divided by resolution,
// layer or component when asked, and padded with empty tile-parts up to the count
// that TLM reserved per tile.
#ifndef JP2CODEC_TIER2_TILE_PART_WRITER_H
#define JP2CODEC_TIER2_TILE_PART_WRITER_H

#include <cstdint>
#include <vector>

#include "codestream/markers.h"
#include "tier2/progression_iterator.h"

namespace jp2codec {

class ByteOutput;

// The tile side of tile-part writing.
class TilePacketSource {
 public:
  virtual ~TilePacketSource() = default;
  // False while the precinct still waits for code-blocks: the tile-part ends there.
  virtual bool packet_ready(const PacketPosition& position) = 0;
  // The packet's size in bytes; negative when it is not known (rate allocation has
  // not run), which is an error.
  virtual int64_t packet_bytes(const PacketPosition& position) = 0;
  // Writes the packet; returns the bytes written.
  virtual int64_t write_packet(const PacketPosition& position, ByteOutput& output) = 0;
  // The tile-part header segments of tile-part index (output null: only counted).
  virtual int64_t write_header(int index, ByteOutput* output) = 0;
};

// Division flags of the layout group.
constexpr int kDivideByResolution = 1;
constexpr int kDivideByLayer = 2;
constexpr int kDivideByComponent = 4;

// True when the division starts a new tile-part at packet `next`, the tile-part
// having begun at packet `first`.
bool starts_tile_part(int division, const PacketPosition& first, const PacketPosition& next);
// The tile-parts the division makes of the packets the walk has left; the records of
// a later instance start theirs in its own tile-part.
int count_tile_parts(ProgressionIterator& walk, int division);

// An error when the walk ran out of progression records before the tile's last
// packet: a codestream that leaves packets out is never written.
void check_changes_cover_packets(const ProgressionIterator& iterator, int tile);

// Bytes of one packet length in PLT: 7 bits a byte.
int plt_length_bytes(int64_t length);
// Bytes a PLT segment takes before its lengths: marker, Lplt and Zplt.
constexpr int64_t kPltSegmentStart = 5;
// Appends the PLT segments for the packet lengths of one tile-part.
void write_plt_segments(const std::vector<int64_t>& lengths, ByteOutput& output);
// Their size in bytes, markers included; an error beyond 256 segments.
int64_t plt_segment_bytes(const std::vector<int64_t>& lengths);

class TilePartWriter {
 public:
  struct Options {
    int division = 0;          // kDivideBy* flags
    bool plt = false;          // PLT segments in every tile-part
    int tlm_reserved = 0;      // TLM entries reserved per tile; 0: no TLM
  };
  struct TlmEntry {
    int tile;
    int64_t length;
  };

  TilePartWriter(int tile, ProgressionIterator& iterator, TilePacketSource& source, Options options);

  // Writes the next tile-part (and, after the tile's last one, the empty tile-parts
  // that fill the TLM reservation); returns its length, 0 when nothing was written.
  int64_t write_tile_part(ByteOutput& output);
  bool is_done() const { return iterator_.packets_done() == iterator_.packets_expected(); }
  int tile_parts_written() const { return parts_written_; }
  const std::vector<TlmEntry>& tlm_entries() const { return tlm_; }

 private:
  // Takes the packets of one tile-part in progression order; their lengths.
  // ended_early: a packet that is not ready yet ended them.
  std::vector<int64_t> take_packets(bool& ended_early);
  // Whether the packets not taken yet still fit in the tile-parts allowed after
  // tile-part index (those TLM reserved, or 255): a tile-part may end at a packet
  // that is not ready only while they do, else it waits until the rest is ready.
  bool parts_left_after(int index) const;
  void write_sot(ByteOutput& output, int index, int64_t length, int parts) const;

  int tile_;
  ProgressionIterator& iterator_;
  TilePacketSource& source_;
  Options options_;
  int parts_written_ = 0;
  std::vector<TlmEntry> tlm_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_TILE_PART_WRITER_H
