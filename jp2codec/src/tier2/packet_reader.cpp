/*
 * Reads one packet per read_next call: header and bodies both come from the codestream, unless
 * packed headers are set, in which case only the bodies do. Any SOP sequence number is checked
 * against the running packet count. Header faults arrive as thrown ints, body faults are rewrapped
 * as BodyFault, and a used-up input arrives as a thrown ByteInput pointer; read_next turns each
 * into an Outcome or a reported error. In recovery mode, damage leads to resynchronise, which
 * finds an SOP whose number lies ahead of the count and then, call by call, counts packets as read
 * and empty. Marker watching is switched on only around the header and body reads.
 */
#include "tier2/packet_reader.h"

#include <cstdlib>

#include "codestream/byte_input.h"
#include "codestream/markers.h"
#include "jp2codec/messages.h"
#include "tier2/header_bits.h"
#include "messages/error_report.h"

namespace jp2codec {

namespace {

// A body or header fault that the reader reports; the message ends the process
// unless the error sink throws.
[[noreturn]] void report_packet_error(const char* text, int code = 0) {
  report_composed_error([&](ErrorMessage& error) {
    error.add_text(text);
    // A nonzero code is treated as a 16-bit marker code and its name is appended after the text.
    if (code != 0) append_marker_name(static_cast<std::uint16_t>(code), error);
  });
}

// Every case ends in report_packet_error, which does not return, so no case falls through to the
// next.
[[noreturn]] void report_fault(int fault) {
  switch (fault) {
    case kFaultInvalidLength:
      report_packet_error("the length fields of a packet header are invalid");
    case kFaultInconsistentInclusion:
      report_packet_error("the inclusion information of a packet header is inconsistent");
    case kFaultTooManyZeroPlanes:
      report_packet_error("a packet header gives too many zero bit-planes for a code-block");
    case kFaultMissingEph:
      report_packet_error("a packet header is not followed by the EPH marker");
    default:
      // Any other fault value is taken to be the marker code met inside the packet data.
      report_packet_error("packet data contain ", fault);
  }
}

// Signed 16-bit distance of an SOP number ahead of the packet count.
int sequence_distance(uint16_t sequence, int64_t packets) {
  // The difference wraps at 16 bits like the SOP numbers themselves. With sequence 2 and packets
  // 65535, the distance is +3; with sequence 65534 and packets 1, it is -3.
  return static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(packets)));
}

uint16_t sop_number(const MarkerSegment& segment) {
  // A segment too short to hold a number gives 0.
  if (segment.length() < 2) return 0;
  // The first two body bytes are read big-endian.
  return static_cast<uint16_t>((segment.bytes()[0] << 8) | segment.bytes()[1]);
}

// Whether a fault was thrown while the bodies were read.
struct BodyFault {
  // Wrapping the int lets read_next tell a body fault from a header fault, which is thrown as a
  // bare int.
  int fault;
};

}  // namespace

PacketReader::PacketReader(ByteInput& codestream, ChunkPool& pool)
    : codestream_(codestream), pool_(pool), marker_(codestream) {}

void PacketReader::set_mode(PacketReadMode mode) {
  mode_ = mode;
  marker_.set_recovery_mode(mode == PacketReadMode::recovery);
}

void PacketReader::set_watch(ByteInput& input, bool on) {
  // In normal mode, inputs are watched only for a tile-part that runs to the end of the
  // codestream.
  if (mode_ == PacketReadMode::normal && !runs_to_end_) return;
  // Only strict mode makes any marker code met an immediate throw; the other modes just note it.
  input.set_throw_on_any_marker(on && mode_ == PacketReadMode::strict);
  input.set_marker_watch(on);
  // The flag is cleared so that an 0xFF read before the packet cannot be taken for one ending its
  // data.
  if (on) input.clear_last_byte_ff();
}

PacketReader::Outcome PacketReader::read_next(PacketBands& bands, PrecinctPackets& precinct,
                                              bool discard) {
  // After the data ended early for this precinct, every later call gives input_ended without
  // reading.
  if (precinct.finished) return Outcome::input_ended;
  if (precinct.resynchronising) return resynchronise(precinct);
  if (sop_pending_) {
    // An SOP found ahead of the count waits until the count reaches its number; until then, each
    // call passes one more packet over.
    if (sequence_distance(pending_sequence_, packets_read_) != 0) return resynchronise(precinct);
    // Its number now matches the count, so the packet is read at once without fetching another
    // marker.
    sop_pending_ = false;  // its segment was consumed when it was found
  } else if (!data_ended_) {
    // Loops over the markers met where a packet should start: an SOP that fits ends the loop, and
    // anything else is refused or recovered from.
    while (marker_.fetch_next(true, false)) {
      const uint16_t code = marker_.code();
      if (code == marker::SOT) return Outcome::tile_part_ended;
      if (code == marker::SOP && markers_.sop) {
        const uint16_t number = sop_number(marker_);
        // Packets read through an address are not numbered, so their SOP is accepted whatever its
        // number.
        if (precinct.addressed || sequence_distance(number, packets_read_) == 0) break;
        if (mode_ == PacketReadMode::recovery) {
          pending_sequence_ = number;
          sop_pending_ = true;
          ++damage_met_;
          return resynchronise(precinct);
        }
        ErrorMessage error(kCodecErrorLead);
        error.add_text("found the SOP sequence number ");
        error.add_number(number);
        error.add_text(" where ");
        error.add_number(static_cast<uint16_t>(packets_read_));
        error.add_text(" was expected");
      }
      // When every packet is declared to carry an SOP, the search goes on to the next marker
      // instead of failing.
      if (every_packet_has_sop_) continue;
      if (mode_ == PacketReadMode::recovery) {
        ++damage_met_;
        return resynchronise(precinct);
      }
      report_packet_error("a packet starts with ", code);
    }
  }
  // With no byte left there is no packet. A precinct read by address that has not yet had a packet
  // is marked finished, so no later call tries it again.
  if (codestream_.is_exhausted() && !data_ended_) {
    if (precinct.addressed && precinct.packets == 0) precinct.finished = true;
    return Outcome::input_ended;
  }
  try {
    read_packet(bands, precinct, discard);
  } catch (const BodyFault& body) {
    return handle_fault(body.fault, true, precinct);
  } catch (int fault) {
    // A header fault counts as codestream damage only when the headers come from the codestream
    // and not from packed headers.
    return handle_fault(fault, headers_ == nullptr, precinct);
  } catch (ByteInput* exhausted) {
    // Both watches are switched off, since the throw bypassed the calls in read_packet that would
    // have done it.
    set_watch(codestream_, false);
    if (headers_ != nullptr) set_watch(*headers_, false);
    // Packed headers running out is an error; the codestream running out just ends the tile's
    // reading.
    if (exhausted == headers_) report_packet_error("the packed packet headers ran out");
    return Outcome::input_ended;
  }
  // Packets read out of order by address do not advance the SOP numbering.
  if (!precinct.addressed) ++packets_read_;
  ++precinct.packets;
  return Outcome::read;
}

void PacketReader::read_packet(PacketBands& bands, PrecinctPackets& precinct, bool discard) {
  // Headers come from packed headers when they are set; bodies always come from the codestream.
  ByteInput& header_input = headers_ != nullptr ? *headers_ : codestream_;
  HeaderBitReader reader(header_input);
  marker_code_met_ = 0;
  codestream_.clear_marker_code_met();
  set_watch(header_input, true);
  last_body_bytes_ = read_packet_header(bands, precinct.packets, markers_.eph, reader, discard, pool_);
  set_watch(header_input, false);
  if (runs_to_end_ && &header_input == &codestream_) marker_code_met_ = codestream_.marker_code_met();
  // A packet with no body bytes touches the codestream no further.
  if (last_body_bytes_ == 0) return;
  // Once the tile-part's data are used up, a header that still announces body bytes has invalid
  // lengths.
  if (data_ended_) throw BodyFault{kFaultInvalidLength};
  set_watch(codestream_, true);
  try {
    read_packet_bodies(bands, codestream_, discard, pool_);
  } catch (int fault) {
    set_watch(codestream_, false);
    throw BodyFault{fault};
  }
  // This must be read before set_watch turns watching off, because marker_watch() would then be
  // false.
  const bool ends_in_ff = codestream_.marker_watch() && codestream_.last_byte_was_ff();
  set_watch(codestream_, false);
  if (runs_to_end_) marker_code_met_ = codestream_.marker_code_met();
  if (ends_in_ff) {
    if (mode_ != PacketReadMode::recovery) report_packet_error("packet data end in 0xFF");
    // The 0xFF goes back into the input so that the search for the next marker can see it,
    // possibly as the first byte of a marker.
    codestream_.put_back(0xFF);
    throw BodyFault{0xFF};
  }
}

PacketReader::Outcome PacketReader::handle_fault(int fault, bool from_codestream,
                                                 PrecinctPackets& precinct) {
  // Whatever the outcome, both inputs stop being watched.
  set_watch(codestream_, false);
  if (headers_ != nullptr) set_watch(*headers_, false);
  if (mode_ == PacketReadMode::recovery && from_codestream) {
    ++damage_met_;
    return resynchronise(precinct);
  }
  report_fault(fault);
}

PacketReader::Outcome PacketReader::resynchronise(PrecinctPackets& precinct) {
  // A packet read out of order has no SOP count to resynchronise with.
  if (precinct.addressed) {
    report_packet_error("a damaged packet of a precinct read by its address cannot be recovered");
  }
  precinct.resynchronising = true;
  while (true) {
    if (!sop_pending_) {
      do {
        // The first SOP met becomes pending, an SOT ends the tile-part, and running out of markers
        // ends the tile.
        if (!marker_.fetch_next(true, true)) return Outcome::input_ended;
        if (marker_.code() == marker::SOT) return Outcome::tile_part_ended;
      } while (marker_.code() != marker::SOP);
      pending_sequence_ = sop_number(marker_);
      sop_pending_ = true;
    }
    if (accept_pending()) break;
    // A rejected SOP is dropped, and the search goes on to the next one.
    sop_pending_ = false;
  }
  // An accepted SOP still lies ahead of the count, so the current packet is counted as passed
  // over.
  return skip_packet(precinct);
}

bool PacketReader::accept_pending() {
  const int distance = sequence_distance(pending_sequence_, packets_read_);
  // An SOP at or behind the count cannot mark a packet still to come.
  if (distance <= 0) return false;
  // When every packet carries an SOP, the first SOP more than three packets ahead is passed over
  // once, and only once per reader.
  if (every_packet_has_sop_ && distance > 3 && !far_sop_passed_) {
    far_sop_passed_ = true;
    return false;
  }
  // The number must also stay below the tile's packet total. With 10 packets read and SOP 12, the
  // distance is 2, and the SOP is accepted if 12 is less than the total.
  return pending_sequence_ < total_packets_;
}

PacketReader::Outcome PacketReader::skip_packet(PrecinctPackets& precinct) {
  ++packets_read_;
  ++precinct.packets;
  return Outcome::read;
}

}  // namespace jp2codec
