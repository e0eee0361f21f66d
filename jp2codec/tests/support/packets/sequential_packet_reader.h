// Reads a whole codestream from its source in codestream order: the main header,
// then every tile-part (SOT, tile-part header, SOD) and the packets it carries, in
// each tile's progression order, with headers from PPM or PPT when present. It
// checks that the packets of every tile-part end exactly where its length says.
// Test and fuzz support, no part of the library (which reads packets through its
// tiles): it checks where packets lie in codestreams and drives the packet layer
// over arbitrary data.
#ifndef JP2CODEC_TESTS_SUPPORT_PACKETS_SEQUENTIAL_PACKET_READER_H
#define JP2CODEC_TESTS_SUPPORT_PACKETS_SEQUENTIAL_PACKET_READER_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tier2/packet_reader.h"
#include "tier2/progression_iterator.h"

namespace jp2codec {

class CodestreamSource;
class CodestreamState;
class PackedHeaderReader;
class PackedHeaderStore;
class TileState;

class SequentialPacketReader {
 public:
  struct Totals {
    int64_t tile_parts = 0;
    int64_t packets = 0;
    int64_t body_bytes = 0;
    int64_t packet_bytes = 0;          // from the first to the last byte of every packet
    int64_t tile_part_data_bytes = 0;  // after SOD up to each tile-part's end
    int64_t misplaced_ends = 0;        // tile-parts whose packets did not end at their end
    int64_t packets_missing = 0;       // packets expected but not found
  };

  // Reads SOC, SIZ and the main header. Errors end the process unless the error sink
  // throws; recovery mode turns packet damage into resynchronisation.
  SequentialPacketReader(CodestreamSource& source, PacketReadMode mode);
  ~SequentialPacketReader();
  SequentialPacketReader(const SequentialPacketReader&) = delete;
  SequentialPacketReader& operator=(const SequentialPacketReader&) = delete;

  // Reads every tile-part and packet up to EOC or the end of the data.
  void read_all();
  const Totals& totals() const { return totals_; }

 private:
  struct Precinct;
  struct Tile;

  // Reads one tile-part whose SOT is the marker at hand; false when none is left.
  bool read_tile_part();
  Tile& tile_for(int number);
  void read_packets(Tile& tile, int64_t data_end, bool open_ended);
  Precinct& precinct_for(Tile& tile, const PacketPosition& position);
  void release(Precinct& precinct);
  // A fault in the tile-part structure: an error, or a warning in recovery mode.
  void report_structure(const char* text, int64_t number);

  std::unique_ptr<CodestreamState> state_;
  PacketReadMode mode_;
  std::map<int, std::unique_ptr<Tile>> tiles_;
  Totals totals_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TESTS_SUPPORT_PACKETS_SEQUENTIAL_PACKET_READER_H
