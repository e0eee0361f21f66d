// Reads the packets of one tile in the order the caller asks for them: SOP
// segments and their sequence numbers, headers (from the codestream or from packed
// headers), EPH, bodies, and, in recovery mode, resynchronisation at the next SOP.
#ifndef JP2CODEC_TIER2_PACKET_READER_H
#define JP2CODEC_TIER2_PACKET_READER_H

#include <cstdint>

#include "codestream/marker_segment.h"
#include "tier2/packet_coder.h"

namespace jp2codec {

class ByteInput;
class ChunkPool;

enum class PacketReadMode { normal, strict, recovery };

// What the reader keeps per precinct.
struct PrecinctPackets {
  int32_t packets = 0;  // packets read: the layer of the next one
  bool finished = false;  // no further packet will be read (the data ended early)
  bool resynchronising = false;
  // Read through a known address, out of codestream order: SOP numbers are neither
  // checked nor counted.
  bool addressed = false;
};

class PacketReader {
 public:
  enum class Outcome {
    read,             // a packet was consumed (read, or skipped by recovery)
    tile_part_ended,  // an SOT came first; it is in last_marker()
    input_ended,      // nothing more to read for this tile
  };

  PacketReader(ByteInput& codestream, ChunkPool& pool);

  void set_mode(PacketReadMode mode);
  void set_markers(PacketMarkers markers) { markers_ = markers; }
  // The application declared that every packet carries an SOP segment.
  void set_every_packet_has_sop(bool on) { every_packet_has_sop_ = on; }
  // Packed headers (PPM or PPT): headers come from there, bodies from the codestream.
  void set_header_input(ByteInput* headers) { headers_ = headers; }
  void set_total_packets(int64_t total) { total_packets_ = total; }
  // The tile-part's data are used up: the next packet must take no codestream byte
  // (its header comes from packed headers and it has no body).
  void set_data_ended(bool ended) { data_ended_ = ended; }
  // The tile-part runs to the end of the codestream (no length): only EOC ends its
  // data, so its packets are watched for marker codes in every mode (packet data
  // hold none; one met there is the EOC or the damage that the data ran into).
  void set_runs_to_end(bool on) { runs_to_end_ = on; }
  // The marker code met inside the last packet read of such a tile-part (0: none);
  // strict mode refuses it, the other modes read on.
  int marker_code_met() const { return marker_code_met_; }

  Outcome read_next(PacketBands& bands, PrecinctPackets& precinct, bool discard);

  int64_t packets_read() const { return packets_read_; }
  // Damage met in recovery mode (a fault, an SOP number out of turn, a marker where a
  // packet should start), each followed by a resynchronisation that passes packets over.
  int64_t damage_met() const { return damage_met_; }
  // Packets passed over without being read still count for SOP numbering.
  void skip_packets(int64_t count) { packets_read_ += count; }
  const MarkerSegment& last_marker() const { return marker_; }
  // Header bytes of the last packet read (SOP, header, EPH) and its body bytes.
  int64_t last_body_bytes() const { return last_body_bytes_; }

 private:
  // Reads the header and bodies; faults are thrown.
  void read_packet(PacketBands& bands, PrecinctPackets& precinct, bool discard);
  // Reports a fault as an error, or resynchronises in recovery mode.
  Outcome handle_fault(int fault, bool from_codestream, PrecinctPackets& precinct);
  Outcome resynchronise(PrecinctPackets& precinct);
  // Counts the current packet as read and empty.
  Outcome skip_packet(PrecinctPackets& precinct);
  void set_watch(ByteInput& input, bool on);
  // Checks a pending SOP number n against the packet count: true when acceptable.
  bool accept_pending();

  ByteInput& codestream_;
  ByteInput* headers_ = nullptr;
  ChunkPool& pool_;
  MarkerSegment marker_;
  PacketReadMode mode_ = PacketReadMode::normal;
  PacketMarkers markers_;
  bool every_packet_has_sop_ = false;
  bool data_ended_ = false;
  bool runs_to_end_ = false;
  int marker_code_met_ = 0;
  bool far_sop_passed_ = false;
  bool sop_pending_ = false;
  uint16_t pending_sequence_ = 0;
  int64_t packets_read_ = 0;
  int64_t total_packets_ = INT64_MAX;
  int64_t last_body_bytes_ = 0;
  int64_t damage_met_ = 0;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_PACKET_READER_H
