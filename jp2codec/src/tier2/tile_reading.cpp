// One tile's reading: its tile-part headers (found by address, by walking from
// tile-part to tile-part with other tiles' tile-parts read or noted on the way, or
// served by a scoped source), its progression iterator and packet reader, and its
// packets read in progression order into the precincts they belong to, from PLT
// addresses or through a scoped source's precinct selection where those apply.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/marker_segment.h"
#include "codestream/packed_header_reader.h"
#include "codestream/packed_header_store.h"
#include "codestream/markers.h"
#include "codestream/precinct_slot.h"
#include "codestream/source_reader.h"
#include "codestream/tile_length_index.h"
#include "codestream/tile_state.h"
#include "coding/precinct_link.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/params.h"
#include "messages/internal_error.h"
#include "tier1/chunk_pool.h"
#include "tier2/packet_reader.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"
#include "tier2/progression_iterator.h"
#include "tier2/progression_layout.h"

namespace jp2codec {

namespace {

// The packet headers of the tile-part from PPT (the tile's) or PPM (the main
// header's) segments, when there are any.
void hand_out_packed_headers(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  PackedHeaderStore* store = tile.ppt_store != nullptr ? tile.ppt_store.get() : codestream.ppm_store.get();
  if (store == nullptr) return;
  if (tile.ppt_store != nullptr && codestream.ppm_store != nullptr) {
    report_codestream_error("Tile " + std::to_string(tile.number) +
                            " has PPT segments although the main header has PPM segments.");
  }
  if (tile.packed_headers == nullptr) {
    tile.packed_headers = std::make_unique<PackedHeaderReader>(*codestream.pool);
    if (tile.packet_reader != nullptr) tile.packet_reader->set_header_input(tile.packed_headers.get());
  }
  tile.packed_headers->clear_exhausted();
  store->hand_out_next(*tile.packed_headers);
}

// A tile's tile-parts come with TPsot 0, 1, 2, ... and every non-zero TNsot they
// carry agrees. Otherwise an error; in recovery mode a warning, and the tile keeps
// what came before (false).
bool check_tile_part_order(const TileState& tile, int index, int announced) {
  std::string damage;
  if (index != tile.tile_parts_done) {
    damage = "The tile-parts of tile " + std::to_string(tile.number) + " are out of order: tile-part " +
             std::to_string(index) + " comes where " + std::to_string(tile.tile_parts_done) + " was expected.";
  } else if (announced != 0 && tile.tile_parts_announced != 0 && announced != tile.tile_parts_announced) {
    damage = "The tile-parts of tile " + std::to_string(tile.number) + " announce " +
             std::to_string(tile.tile_parts_announced) + " and " + std::to_string(announced) + " tile-parts.";
  }
  if (damage.empty()) return true;
  tile.codestream->report_damaged_tile_part(damage, CodestreamState::Dropped::rest_of_tile);
  return false;
}

// Whether the parameter list holds the segments of the tile's tile-part header of that
// index from an earlier reading: then they are not offered again, which would add a
// second copy of each progression change.
bool holds_header_parameters(const TileState& tile, int index) {
  return tile.entry != nullptr && index < tile.entry->headers_in_parameters;
}

void note_header_parameters(TileState& tile, int index) {
  if (tile.entry != nullptr && index >= tile.entry->headers_in_parameters) {
    tile.entry->headers_in_parameters = index + 1;
  }
}

// A later tile-part header may bring progression changes of its own.
void take_new_progression_changes(TileState& tile) {
  if (tile.iterator != nullptr) tile.iterator->take_changes(progression_changes_of(*tile.codestream, tile.number));
}

// Reads the tile-part header whose SOT is the marker at hand, up to its SOD, when
// the tile-part belongs to the tile; false otherwise (the marker stays at hand).
// A length of 0 or more in place of Psot is taken instead of it.
bool take_tile_part_header(TileState& tile, std::int64_t length_used = -1) {
  CodestreamState& codestream = *tile.codestream;
  MarkerSegment& segment = *codestream.marker;
  if (segment.code() != marker::SOT) return false;
  const auto [number, sot_length, index, announced] = sot_fields(segment.bytes());
  const std::int64_t psot = length_used >= 0 ? length_used : sot_length;
  if (number != tile.number) return false;
  const std::int64_t sot_position = codestream.source->position() - kSotBytes;
  std::int64_t next_address = 0;
  if (!codestream.accept_tile_part_length(number, sot_position, psot, next_address)) return false;
  if (!check_tile_part_order(tile, index, announced)) return false;
  if (announced != 0) tile.tile_parts_announced = announced;
  if (index == 0) {
    const bool holds_all = psot != 0 && announced == 1 && codestream.ppm_store == nullptr;
    tile.packet_bytes_known = holds_all ? psot : -1;
  }
  const bool parameters_held = holds_header_parameters(tile, index);
  while (true) {
    if (!segment.fetch_next(false, false)) {
      // A read limit may end the data inside the header by design, but not after the
      // end that its length gives the tile-part.
      const std::int64_t reached = codestream.source->position();
      if (codestream.source->stopped_by_limit() && (next_address <= 0 || reached < next_address)) return false;
      // The tile-parts after it can still be found by the length in its SOT.
      codestream.report_damaged_tile_part("The header of tile-part " + std::to_string(index) + " of tile " +
                                              std::to_string(number) + " cannot be read up to its SOD.",
                                          CodestreamState::Dropped::tile_part);
      return false;
    }
    const std::uint16_t code = segment.code();
    if (code == marker::SOD) break;
    if (code == marker::PPT) {
      if (codestream.profile == CodestreamState::kProfile0) {
        codestream.profile_warning("Profile-0 codestreams may not carry PPT segments.");
      }
      if (tile.ppt_store == nullptr) tile.ppt_store = std::make_unique<PackedHeaderStore>();
      tile.ppt_store->add_segment(segment);
    } else if (code == marker::PLT) {
      tile.plt_index.add_segment(segment, codestream.tile_object("COD", number),
                                 codestream.tile_object("POC", number));
    } else if (code != marker::COM && !parameters_held) {
      codestream.siz->offer_segment(code, segment.length(), segment.bytes(), number, index);
    }
  }
  note_header_parameters(tile, index);
  hand_out_packed_headers(tile);
  const std::int64_t data_start = codestream.source->position();
  tile.plt_index.configure(data_start, psot == 0 ? 0 : next_address - data_start,
                           codestream.tile_object("COD", number), codestream.tile_object("POC", number),
                           tile.packed_headers != nullptr, psot == 0);
  tile.tile_part_end = next_address < 0 ? INT64_MAX : next_address;
  tile.tile_part_open_ended = psot == 0;
  tile.data_ran_out = false;
  tile.read_position = data_start;
  ++tile.tile_parts_done;
  ++codestream.tile_parts;
  codestream.tile_being_read = &tile;
  if (index > 0) take_new_progression_changes(tile);
  return true;
}

bool is_seekable(const CodestreamState& codestream) {
  return (codestream.source_flags & CodestreamSource::seekable) != 0;
}

// The tile-part before address claims more bytes than the data hold: the tile-parts
// after it cannot be found. (Up to a read limit the data may end by design.)
void report_tile_part_past_data(CodestreamState& codestream, std::int64_t address) {
  if (address > codestream.source->limit()) return;
  const std::string text = "A tile-part claims to end at byte " + std::to_string(address) +
                           ", beyond the end of the data, so no further tile-part can be found.";
  if (!codestream.recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// Moves the reader forward to address: a jump on a seekable source, otherwise by
// reading past the bytes in between. False when an unseekable source is already
// beyond it.
bool advance_to(CodestreamState& codestream, std::int64_t address) {
  SourceReader& source = *codestream.source;
  if (is_seekable(codestream)) {
    if (source.is_exhausted() && address > source.position() && source.position() < source.limit()) {
      // The data ended before the address: there is nothing to jump to (a source may
      // refuse the jump), as a sequential source finds nothing there.
      report_tile_part_past_data(codestream, address);
      return true;
    }
    source.move_to(address);
    if (source.is_exhausted() && address > 0) {
      // Exactly at the end is a codestream without EOC; past it, a wrong length.
      source.move_to(address - 1);
      const bool beyond = source.is_exhausted();
      source.move_to(address);
      if (beyond) report_tile_part_past_data(codestream, address);
    }
    return true;
  }
  const std::int64_t here = source.position();
  if (address < here) return false;
  if (source.skip_forward(address - here) < address - here) report_tile_part_past_data(codestream, address);
  return true;
}

// Reading in codestream order (no tile-part index: an unseekable source, or PPM
// headers, which are handed out in codestream order): before the reader leaves
// another tile's tile-part, the rest of its packets are read into its precincts.
void finish_tile_part_being_read(CodestreamState& codestream, const TileState& tile) {
  TileState* other = codestream.tile_being_read;
  if (codestream.tlm_index != nullptr || other == nullptr || other == &tile) return;
  other->read_rest_of_tile_part();
  if (codestream.tile_being_read == other) codestream.tile_being_read = nullptr;
}

int code_at_hand(ByteInput& input);

// Reading in codestream order, the tile-part at hand (its SOT just read) belongs to
// a tile whose reading ended with every packet its progression expects: it must
// carry no packet data (as the empty tile-parts that fill a TLM reservation), in
// its own bytes or in the packet headers packed for it (its share of PPM, given as
// packed_bytes, or PPT segments of its own). Otherwise the tile's packets were taken
// from other bytes (bytes that no packet claims at the end of an earlier tile-part,
// read as its last packets) and the tile would decode other samples without a word.
// Its header is read and its data are left for the walk to pass over. An error; in
// recovery mode a warning, and the tile keeps what it read.
void check_tile_part_of_finished_tile(CodestreamState& codestream, const TileTableEntry& entry, int number,
                                      std::int64_t packed_bytes) {
  if (!entry.packets_complete) return;
  MarkerSegment& segment = *codestream.marker;
  const SotFields sot = sot_fields(segment.bytes());
  const std::int64_t sot_position = codestream.source->position() - kSotBytes;
  const std::int64_t end = codestream.next_tile_part_address;
  while (segment.fetch_next(false, false) && segment.code() != marker::SOD) {
    if (segment.code() == marker::PPT) packed_bytes += std::max(segment.length() - 1, 0);  // after Zppt
  }
  if (segment.code() != marker::SOD) return;  // a cut, found where the walk goes on
  const std::int64_t data_start = codestream.source->position();
  const int code = end < 0 ? code_at_hand(*codestream.source) : -1;
  const bool carries_data = packed_bytes > 0 ||
                            (end < 0 ? code != -1 && code != marker::EOC && code != marker::SOT : data_start < end);
  if (!carries_data) return;
  codestream.report_damaged_tile_part(
      "Tile-part " + std::to_string(sot.index) + " of tile " + std::to_string(number) + " at byte " +
          std::to_string(sot_position) +
          " carries packet data, but the tile's packets were all read before it: bytes that no packet claims "
          "in an earlier tile-part were read as packets, or a tile-part count is damaged.",
      CodestreamState::Dropped::tile_part);
}

// Reading in codestream order, the tile-part at hand belongs to another tile
// (number): it is read for that tile, which is set up when met for the first time
// (or for the first time since the codestream started again on a new source), or
// passed over (with its share of PPM headers) when that tile is closed for good or
// lies outside what is read. One that runs to the end of the data (Psot 0) is read
// the same way, as it can be met only once: after its tile's packets only EOC may
// follow it, and an SOT there, reported, is where the walk goes on.
void take_other_tile_part(CodestreamState& codestream, int number) {
  TileTableEntry* entry = codestream.entry_of(number / codestream.tiles_across, number % codestream.tiles_across);
  TileState* other = entry == nullptr || entry->released ? nullptr : entry->state;
  if (entry != nullptr && !entry->released && (other == nullptr || other->waiting_restart)) {
    // Its set-up reads the header at hand (next address 0: the SOT at hand).
    const std::int64_t next = codestream.next_tile_part_address;
    codestream.next_tile_part_address = 0;
    if (other == nullptr) {
      other = codestream.create_tile_state(number / codestream.tiles_across, number % codestream.tiles_across);
    } else {
      other->reload();
    }
    if (other == nullptr || other->first_header_failed) {
      codestream.next_tile_part_address = next;
      if (codestream.ppm_store != nullptr) codestream.ppm_store->skip_next();
      return;
    }
  } else if (other == nullptr || other->all_tile_parts_read) {
    const std::int64_t packed_bytes = codestream.ppm_store != nullptr ? codestream.ppm_store->skip_next() : 0;
    if (entry != nullptr) check_tile_part_of_finished_tile(codestream, *entry, number, packed_bytes);
    return;
  } else if (!take_tile_part_header(*other)) {
    if (codestream.ppm_store != nullptr) codestream.ppm_store->skip_next();
    return;
  }
  other->read_rest_of_tile_part();
  if (codestream.tile_being_read == other) codestream.tile_being_read = nullptr;
}

// The two bytes at hand, left in place (-1 when the data end before them).
int code_at_hand(ByteInput& input) {
  std::uint8_t first = 0;
  if (!input.take_byte(first)) return -1;
  std::uint8_t second = 0;
  const bool has_second = input.take_byte(second);
  if (has_second) input.put_back(second);
  input.put_back(first);
  return has_second ? (first << 8) | second : -1;
}

// True when the two bytes at hand are EOC (in recovery mode data may follow it).
bool at_end_marker(ByteInput& input) { return code_at_hand(input) == marker::EOC; }

// Where a tile-part must start, the marker just fetched must be SOT. False when the
// data have ended there; anything else is reported, and in recovery mode what
// cannot be read because of it is dropped.
bool at_tile_part_start(CodestreamState& codestream, CodestreamState::Dropped dropped) {
  const MarkerSegment& segment = *codestream.marker;
  if (segment.code() == marker::SOT) return true;
  SourceReader& source = *codestream.source;
  if (source.is_exhausted() || (segment.code() == 0 && at_end_marker(source))) {
    // Short of the read limit, the data were cut here, or ended by an EOC that came
    // early: either matters only to a tile that lacks tile-parts.
    if (!source.stopped_by_limit() && codestream.data_cut == CodestreamState::DataCut::none) {
      using DataCut = CodestreamState::DataCut;
      const bool end_marker = !source.is_exhausted() || segment.met_end_marker();
      codestream.data_cut = !end_marker                         ? DataCut::between_tile_parts
                            : segment.data_after_end_marker() ? DataCut::end_marker_before_data
                                                              : DataCut::end_marker;
    }
    codestream.next_tile_part_address = -1;
    return false;
  }
  codestream.report_damaged_tile_part(
      "Where a tile-part must start, the codestream holds " +
          (segment.code() == 0 ? std::string("no readable marker segment") : marker_description(segment.code())) +
          " instead of SOT.",
      dropped);
  return false;
}

// Profile-0: the first tile-parts met in the codestream belong to tiles 0, 1, 2, ...
// in turn (checked once per SOT, however often it is met). A later tile-part that is
// empty (SOT and SOD alone, as those that fill a TLM reservation right after their
// tile's packets) carries nothing and takes no place in that order.
void check_profile0_tile_order(CodestreamState& codestream, const SotFields& sot, std::int64_t sot_position) {
  if (codestream.profile0_tile_counter < 0 || sot_position <= codestream.profile0_checked_sot) return;
  codestream.profile0_checked_sot = sot_position;
  if (sot.index > 0 && sot.length == kSotSodBytes) return;
  codestream.check_profile0_tile_order(sot.tile);
}

// Whether the tile still waits for tile-parts: none has come, fewer than announced,
// or packets are left to read.
bool lacks_tile_parts(const TileState& tile) {
  if (tile.tile_parts_done == 0 || tile.tile_parts_announced > tile.tile_parts_done) return true;
  PacketPosition next;
  return tile.iterator != nullptr && tile.iterator->peek_packet(next);
}

// Whether the data's end leaves the tile short. An EOC after tile-parts ends a
// whole codestream: a tile that no tile-part names is empty, and a tile that has
// tile-parts is cut short when TNsot announced more than came or its packets did not
// all come (also with TNsot 0). Data that end without
// EOC, or an EOC before any tile-part, leave short every tile that lacks
// tile-parts.
bool cut_short_by_data_end(const TileState& tile) {
  if (tile.codestream->data_cut != CodestreamState::DataCut::end_marker) return lacks_tile_parts(tile);
  return tile.tile_parts_done > 0 && lacks_tile_parts(tile);
}

// Data cut short (in the main header, or where a tile-part must start) are reported
// as a cut inside a tile-part is, when a tile that lacks tile-parts is read: an
// error, or in recovery mode a warning (once), after which what is there is decoded.
void report_cut_data(const TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  if (codestream.data_cut == CodestreamState::DataCut::none || !cut_short_by_data_end(tile)) return;
  if (codestream.recovery_mode && codestream.data_cut_warned) return;
  const std::string tile_parts = "all tile-parts of tile " + std::to_string(tile.number) + " have come";
  std::string text;
  switch (codestream.data_cut) {
    case CodestreamState::DataCut::main_header:
      text = "The data end in the main header, before any tile-part: the codestream is cut short.";
      break;
    case CodestreamState::DataCut::main_header_end_marker:
    case CodestreamState::DataCut::end_marker:
    case CodestreamState::DataCut::end_marker_before_data:
      text = "The codestream ends with EOC before " + tile_parts + ": the codestream is cut short.";
      break;
    default:
      text = "The data end before " + tile_parts + ": the codestream is cut short.";
  }
  if (!codestream.recovery_mode) report_codestream_error(text);
  codestream.data_cut_warned = true;
  report_codestream_warning(text);
}

// A tile whose tile-parts named by TLM are used up but which still lacks tile-parts
// (TNsot announced more, packets are left, or TLM named none of it): a TLM that names
// fewer tile-parts than the codestream holds names a run from the first SOT, so the
// others lie after it. The walk goes on from there, noting the tile-parts it meets,
// as peers find them. True when there is somewhere left to look.
bool look_past_tile_length_list(const TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  if (codestream.tlm_index == nullptr || !codestream.tlm_index->is_complete() || !lacks_tile_parts(tile)) {
    return false;
  }
  if (codestream.next_tile_part_address == 0) codestream.next_tile_part_address = codestream.tlm_index->listed_end();
  return codestream.next_tile_part_address > 0;
}

// A tile for which TLM lists no tile-part may be one that no tile-part names, or one
// whose tile-parts a damaged Ttlm handed to another tile: the first time, every
// listed address is held against the tile that its tile-part names (one jump per
// tile-part, once for the codestream). A mismatch is an error; in recovery mode a
// warning, and the tiles read what their addresses give them.
void check_tile_length_entries(CodestreamState& codestream) {
  if (codestream.tlm_index == nullptr || !codestream.tlm_index->is_complete() || codestream.tile_lengths_checked) {
    return;
  }
  codestream.tile_lengths_checked = true;
  // The tile being read takes its reading up again where it stood.
  codestream.tile_being_read = nullptr;
  MarkerSegment& segment = *codestream.marker;
  for (int number = 0; number < codestream.tile_count(); ++number) {
    const TileTableEntry* entry =
        codestream.entry_of(number / codestream.tiles_across, number % codestream.tiles_across);
    if (entry == nullptr) continue;
    for (std::size_t k = 0; k < entry->listed_lengths.size() && k < entry->addresses.size(); ++k) {
      codestream.source->move_to(entry->addresses[k]);
      if (!segment.fetch_next(false, false) || segment.code() != marker::SOT) continue;  // reported when read
      const int named = sot_fields(segment.bytes()).tile;
      if (named == number) continue;
      const std::string text = "The tile-part at byte " + std::to_string(entry->addresses[k]) +
                               ", listed by TLM for tile " + std::to_string(number) + ", names tile " +
                               std::to_string(named) + ": a TLM entry is damaged.";
      if (!codestream.recovery_mode) report_codestream_error(text);
      report_codestream_warning(text);
      return;
    }
  }
}

// The tile-part at an address listed for the tile (by TLM) must name that tile:
// one that names another tile, or none of the tiles, is damage in the index or in
// the tile-part. An error; in recovery mode a warning, and the tile keeps what came
// before it (its later tile-parts could not follow it in order).
bool names_tile_at_address(TileState& tile, std::int64_t address) {
  CodestreamState& codestream = *tile.codestream;
  const int named = sot_fields(codestream.marker->bytes()).tile;
  if (named == tile.number) return true;
  std::string text = "The tile-part at byte " + std::to_string(address) + ", listed for tile " +
                     std::to_string(tile.number) + ", names tile " + std::to_string(named);
  if (named >= codestream.tile_count()) text += ", beyond the last tile " + std::to_string(codestream.tile_count() - 1);
  codestream.report_damaged_tile_part(text + ".", CodestreamState::Dropped::rest_of_tile);
  return false;
}

// The tile-part found at an address from TLM must be as long as TLM says (a Psot of
// 0 claims the rest of the data, which an SOT after it belies): otherwise its data
// are read short or run on into what follows. An error; in recovery mode a warning,
// and the tile-part is read by the TLM length, which led to it and leads on. The
// length to read it by (-1: its own).
std::int64_t check_listed_length(CodestreamState& codestream, const TileTableEntry& entry, std::size_t index,
                                 std::int64_t address) {
  if (index >= entry.listed_lengths.size()) return -1;
  const std::int64_t psot = sot_fields(codestream.marker->bytes()).length;
  const std::int64_t listed = entry.listed_lengths[index];
  if (psot == 0 || psot == listed) return -1;
  const std::string text = "The tile-part at byte " + std::to_string(address) + " claims a length of " +
                           std::to_string(psot) + " bytes, but TLM gives it " + std::to_string(listed) + ".";
  if (!codestream.recovery_mode) report_codestream_error(text);
  report_codestream_warning(text + " The TLM length is used.");
  return listed;
}

// Walking the codestream in order, each tile-part is met once and its tile's TPsot
// count up: one whose number its tile has met already (a repeated tile-part, or one
// whose Isot names a tile that is not its own, such as a tile already complete), or
// one beyond the count its tile announced (TNsot: a damaged TNsot would end that
// tile's reading before it), is damage, whether or not its tile is still read. An
// error; in recovery mode a warning, and the tile-part is passed over (false).
bool account_walked_tile_part(CodestreamState& codestream, const SotFields& sot, std::int64_t sot_position) {
  if (sot.tile >= codestream.tile_count() || sot_position <= codestream.farthest_walked_sot) return true;
  codestream.farthest_walked_sot = sot_position;
  TileTableEntry* entry = codestream.entry_of(sot.tile / codestream.tiles_across, sot.tile % codestream.tiles_across);
  if (entry == nullptr) return true;
  const TileState* state = entry->released ? nullptr : entry->state;
  const int announced = entry->announced_on_walk != 0 ? entry->announced_on_walk
                        : state != nullptr            ? state->tile_parts_announced
                                                      : 0;
  const std::string part = "Tile-part " + std::to_string(sot.index) + " of tile " + std::to_string(sot.tile);
  std::string damage;
  if (sot.index < entry->parts_walked) {
    damage = part + " comes again at byte " + std::to_string(sot_position) +
             ": a tile-part number or tile number is damaged.";
  } else if (announced != 0 && sot.index >= announced) {
    damage = part + " comes after the " + std::to_string(announced) + " tile-parts its tile announces.";
  }
  if (!damage.empty()) {
    codestream.report_damaged_tile_part(damage, CodestreamState::Dropped::tile_part);
    return false;
  }
  entry->parts_walked = sot.index + 1;
  if (entry->announced_on_walk == 0) entry->announced_on_walk = sot.announced;
  return true;
}

// Finds the tile's next tile-part and reads its header: at an address known from
// TLM or noted while passing it, or by walking on from the farthest SOT reached so
// far. Tile-parts of several tiles may alternate in the codestream: on a seekable
// source those of other tiles are noted and passed over; reading in codestream
// order they are read for their tiles on the way.
bool find_tile_part_in_data(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  MarkerSegment& segment = *codestream.marker;
  TileTableEntry* entry = tile.entry;
  if (entry != nullptr && entry->has_address_left()) {
    const std::size_t index = entry->cursor++;
    const std::int64_t address = entry->addresses[index];
    codestream.source->move_to(address);
    // An address known from TLM or noted on the way: others do not depend on it.
    segment.fetch_next(false, false);
    if (!at_tile_part_start(codestream, CodestreamState::Dropped::tile_part) || !names_tile_at_address(tile, address)) {
      return false;
    }
    return take_tile_part_header(tile, check_listed_length(codestream, *entry, index, address));
  }
  if (entry != nullptr && entry->list_closed && entry->addresses.empty()) check_tile_length_entries(codestream);
  if (entry != nullptr && entry->list_closed && !look_past_tile_length_list(tile)) return false;
  const bool in_codestream_order = codestream.tlm_index == nullptr;
  finish_tile_part_being_read(codestream, tile);
  while (codestream.next_tile_part_address >= 0) {
    // 0: the farthest SOT is the marker at hand.
    if (codestream.next_tile_part_address > 0) {
      if (!advance_to(codestream, codestream.next_tile_part_address)) break;
      segment.fetch_next(false, false);
    }
    if (!at_tile_part_start(codestream, CodestreamState::Dropped::rest_of_codestream)) return false;
    const SotFields sot = sot_fields(segment.bytes());
    const int number = sot.tile;
    const std::int64_t psot = sot.length;
    const std::int64_t sot_position = codestream.source->position() - kSotBytes;
    std::int64_t next_address = 0;
    if (!codestream.accept_tile_part_length(number, sot_position, psot, next_address,
                                            CodestreamState::Dropped::rest_of_codestream)) {
      break;
    }
    codestream.next_tile_part_address = next_address;
    check_profile0_tile_order(codestream, sot, sot_position);
    if (!account_walked_tile_part(codestream, sot, sot_position)) {
      if (codestream.ppm_store != nullptr) codestream.ppm_store->skip_next();
      continue;
    }
    if (number == tile.number) {
      // Noted like other tiles' tile-parts, so that the tile can be read again from
      // its first tile-part once it was released.
      if (!in_codestream_order && entry != nullptr) {
        entry->addresses.push_back(sot_position);
        entry->cursor = entry->addresses.size();
      }
      return take_tile_part_header(tile);
    }
    if (number >= codestream.tile_count()) {
      // Its length still leads to the next tile-part.
      codestream.report_damaged_tile_part("A tile-part names tile " + std::to_string(number) +
                                              ", beyond the last tile " +
                                              std::to_string(codestream.tile_count() - 1) + ".",
                                          CodestreamState::Dropped::tile_part);
      if (codestream.ppm_store != nullptr) codestream.ppm_store->skip_next();
    } else if (in_codestream_order) {
      take_other_tile_part(codestream, number);
    } else {
      TileTableEntry* other = codestream.entry_of(number / codestream.tiles_across,
                                                  number % codestream.tiles_across);
      if (other != nullptr) other->addresses.push_back(sot_position);
    }
    // A tile-part that runs to the end of the data (Psot 0) leaves the walk
    // nowhere to go, unless an SOT met after its tile's packets says otherwise.
  }
  codestream.next_tile_part_address = -1;
  return false;
}

bool find_tile_part(TileState& tile) {
  if (find_tile_part_in_data(tile)) return true;
  report_cut_data(tile);
  return false;
}

// A scoped source delivers the tile's whole header on its own as one tile-part;
// its packets come later precinct by precinct. A header the source cannot deliver
// leaves the tile empty.
bool read_scoped_tile_header(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  SourceReader& source = *codestream.source;
  MarkerSegment& segment = *codestream.marker;
  if (!source.scope_to_tile(tile.number, codestream.tile_count())) {
    tile.header_unavailable = true;
    return false;
  }
  const bool parameters_held = holds_header_parameters(tile, 0);
  while (segment.fetch_next(false, false)) {
    const std::uint16_t code = segment.code();
    if (code == marker::PPT) {
      report_codestream_error("Tile " + std::to_string(tile.number) +
                              " has PPT segments, which cannot be used with a source that serves tile "
                              "headers and precincts one at a time.");
    }
    if (code != marker::COM && !parameters_held) {
      codestream.siz->offer_segment(code, segment.length(), segment.bytes(), tile.number, 0);
    }
  }
  note_header_parameters(tile, 0);
  if (!source.is_exhausted()) {
    report_codestream_error("The header of tile " + std::to_string(tile.number) +
                            " delivered by the source holds data that are not marker segments.");
  }
  tile.tile_parts_announced = tile.tile_parts_done = 1;
  ++codestream.tile_parts;
  tile.all_tile_parts_read = true;
  return true;
}

// Before a tile-part is read, closed tiles kept with their data are released while
// there are more of them than allowed or memory is over the pool's threshold. (A
// resident tile read in passing is not released under its own reading.)
void make_room_for_tile_part(TileState& tile) {
  if (!tile.resident) tile.codestream->release_for_memory();
}

// Profile-0: the tile's first progression change starts at resolution 0 and
// component 0.
void check_profile0_progression_changes(CodestreamState& codestream, int tile) {
  if (codestream.profile != CodestreamState::kProfile0) return;
  ParameterGroup* poc = codestream.tile_object("POC", tile);
  int first_resolution = 0;
  int first_component = 0;
  if (poc == nullptr || !poc->read_int("progression_changes", 0, 0, first_resolution, true, false) ||
      !poc->read_int("progression_changes", 0, 1, first_component, true, false)) {
    return;
  }
  if (first_resolution != 0 || first_component != 0) {
    codestream.profile_warning(("Under Profile-0 the progression changes of tile " + std::to_string(tile) +
                                " must start at resolution 0 and component 0.")
                                   .c_str());
  }
}

// True when the tile-part being read holds no further packet: with packed headers,
// when its headers are used up; otherwise when its data are.
bool tile_part_used_up(TileState& tile) {
  if (tile.packed_headers != nullptr) {
    std::uint8_t next = 0;
    if (!tile.packed_headers->take_byte(next)) return true;
    tile.packed_headers->put_back(next);
    return false;
  }
  return tile.tile_part_end != INT64_MAX && tile.codestream->source->position() >= tile.tile_part_end;
}

// A packet that the reading does not need (its precinct lies outside what is read,
// or has all the layers asked for): with reading beyond a byte limit allowed, its
// bytes are counted apart instead of being charged to the limit.
bool packet_is_wanted(const PrecinctState& precinct) {
  return precinct.relevant && precinct.packets.packets < precinct_layers(precinct);
}

// Reads one packet of the precinct from where the source stands.
PacketReader::Outcome read_packet_of(TileState& tile, PrecinctState& precinct) {
  CodestreamState& codestream = *tile.codestream;
  SourceReader& source = *codestream.source;
  const bool apart = codestream.count_beyond_limit && !packet_is_wanted(precinct) && !source.is_counting_apart();
  if (apart) source.start_counting_apart();
  const PacketReader::Outcome outcome = tile.packet_reader->read_next(precinct.trees, precinct.packets, false);
  if (apart) source.stop_counting_apart();
  return outcome;
}

// The packets of a precinct read from the address that PLT gave it (there, or in
// place in progression order) must take the bytes PLT gives them: otherwise a packet
// header or a PLT length is damaged (two lengths shifted against each other keep the
// tile-part's sum), and the packets read are not the precinct's own. An error; in
// recovery mode a warning, and what was read is kept.
void check_length_at_address(TileState& tile, const PrecinctState& precinct) {
  // A read limit may end the data inside the precinct's packets by design.
  if (precinct.address <= 0 || tile.codestream->source->stopped_by_limit()) return;
  const std::int64_t listed = tile.plt_index.length_at(precinct.address);
  const std::int64_t taken = tile.codestream->source->position() - precinct.address;
  if (listed < 0 || taken == listed) return;
  const std::string text = "The packets of a precinct of tile " + std::to_string(tile.number) + " at byte " +
                           std::to_string(precinct.address) + " take " + std::to_string(taken) +
                           " bytes, but PLT gives them " + std::to_string(listed) +
                           ": a packet header or a PLT length is damaged.";
  if (!tile.codestream->recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// What a scoped source serves for a precinct is exactly its packets, all layers of
// them: data that end before the last of them (inside a packet or between two) were
// cut, and bytes after it belong to no packet. Either way the packets read are not
// the precinct's own. An error; in recovery mode a warning, and what was read is
// kept. (The source's byte limit does not apply to precinct scopes.)
void check_precinct_scope_data(TileState& tile, const PrecinctState& precinct, bool cut) {
  SourceReader& source = *tile.codestream->source;
  std::string fault;
  std::uint8_t byte = 0;
  if (cut) {
    fault = "end before its " + std::to_string(precinct.layers) + " packets: they were cut";
  } else if (source.take_byte(byte)) {
    source.put_back(byte);
    fault = "go on after its last packet: bytes that belong to no packet";
  } else {
    return;
  }
  const std::string text = "The data that the source serves for a precinct of tile " + std::to_string(tile.number) +
                           " " + fault + ".";
  if (!tile.codestream->recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// The packets of a precinct passed over by the progression, read at the address
// that PLT gave it, or served through its scope. The source goes back to where the
// tile's reading stands when the tile reads on.
void read_at_address(TileState& tile, PrecinctState& precinct) {
  CodestreamState& codestream = *tile.codestream;
  codestream.source->move_to(precinct.address);
  if (codestream.tile_being_read == &tile) codestream.tile_being_read = nullptr;
  precinct.packets.addressed = true;
  tile.packet_reader->set_data_ended(false);
  bool read_any = false;
  bool ran_out = false;
  while (!precinct.has_all_packets()) {
    read_any = true;
    const PacketReader::Outcome outcome = read_packet_of(tile, precinct);
    // A packet that asked for more bytes than came was cut short.
    ran_out = outcome != PacketReader::Outcome::read || codestream.source->is_exhausted();
    if (outcome != PacketReader::Outcome::read) break;
  }
  precinct.packets.addressed = false;
  const bool scoped = precinct.address < 0;
  if (scoped && read_any) check_precinct_scope_data(tile, precinct, ran_out);
  if (!precinct.has_all_packets()) {
    precinct.packets.finished = true;  // what could be read is all there is
    return;
  }
  if (!scoped) check_length_at_address(tile, precinct);
}

// A scoped source serves a precinct's packets, all its layers one after another,
// once the precinct is selected by its key (selected through the complement of the
// key, which the precinct keeps so that it can be read again after a release). A
// tile whose header the source could not deliver has no packets.
void read_through_precinct_scope(TileState& tile, PrecinctState& precinct, CodecPoint cell) {
  if (tile.header_unavailable || tile.packet_reader == nullptr || precinct.packets.packets != 0 ||
      precinct.packets.finished) {
    return;
  }
  if (!precinct.addressable) {
    precinct.addressable = true;
    precinct.address = ~precinct.resolution->precinct_key(cell);
  }
  read_at_address(tile, precinct);
}

// With PLT, the packets of a precinct that the progression meets before it has
// read any of them start at the index's next address. A precinct not loaded yet,
// or loaded without a block to open, is not read now: its address is noted and
// its packets are passed over (a loaded one is complete then, and parked or
// released, to be read from its address when needed). True when the precinct
// was passed over.
bool pass_over_by_address(TileState& tile, const PacketPosition& position, PrecinctSlot& slot) {
  if (!tile.plt_index.is_on() || position.layer != 0) return false;
  PrecinctState* state = slot.state();
  if (state != nullptr && (state->packets.packets != 0 || state->packets.finished)) return false;
  const std::int64_t address = tile.plt_index.next_length();
  if (address <= 0 || !slot.note_address(address)) return false;  // unknown, or read now
  PacketPosition next;
  for (int layer = 0; layer < tile.layers && tile.iterator->peek_packet(next); ++layer) {
    if (next.component != position.component || next.resolution != position.resolution ||
        next.precinct.y != position.precinct.y || next.precinct.x != position.precinct.x) {
      JP2CODEC_INTERNAL_ERROR("the packets of a precinct indexed by PLT are not contiguous");
    }
    tile.iterator->next_packet(next);
  }
  tile.packet_reader->skip_packets(tile.layers);
  CodestreamState& codestream = *tile.codestream;
  codestream.source->move_to(tile.plt_index.next_address());
  tile.read_position = codestream.source->position();
  if (state != nullptr && state->outstanding_blocks <= 0) complete_precinct(*state);
  return true;
}

// A tile-part that runs to the end of the data (Psot 0) tells no length to hold its
// data against: when the data end inside one of its packets (a packet asked for more
// bytes than came, or the tile's packets ended before the progression's), they were
// cut. An error; in recovery mode a warning (once for the tile-part), and what came
// is kept. (Up to a read limit, the data may end by design.)
void check_open_ended_data_end(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  SourceReader& source = *codestream.source;
  if (codestream.tile_being_read != &tile || !tile.tile_part_open_ended || tile.packet_interrupted ||
      !source.is_exhausted() || source.position() >= source.limit()) {
    return;
  }
  PacketPosition next;
  const bool packets_left = tile.iterator != nullptr && tile.iterator->peek_packet(next);
  if (!tile.data_ran_out && !packets_left) return;
  tile.data_ran_out = false;
  tile.tile_part_open_ended = false;
  const std::string text = "The data end inside tile-part " + std::to_string(tile.tile_parts_done - 1) + " of tile " +
                           std::to_string(tile.number) +
                           ", which runs to the end of the codestream, before its packets do: the codestream is "
                           "cut short.";
  if (!codestream.recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// When the reading of the tile ends in the tile-part being read, the data must not
// have ended inside it, whatever the packet they ended in (a body cut short is read
// as far as it goes, a header cut short ends the reading): its length claims bytes
// that are not there. (Up to a read limit, the data may end by design.)
void check_data_end(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  SourceReader& source = *codestream.source;
  if (tile.tile_part_end == INT64_MAX) {
    check_open_ended_data_end(tile);
    return;
  }
  if (codestream.tile_being_read != &tile || !source.is_exhausted() || tile.tile_part_end > source.limit()) {
    return;
  }
  const std::int64_t missing = tile.tile_part_end - source.position();
  if (missing <= 0) return;
  const std::string text = "The data end inside a tile-part of tile " + std::to_string(tile.number) + ": " +
                           std::to_string(missing) + " of the bytes its length claims are missing.";
  if (!codestream.recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// The packets of the tile-part being read are over (the tile's last packet was
// read, or the packed headers of the tile-part are used up), yet bytes of the
// tile-part are left: a damaged packet header whose lengths fall short, or bytes
// that no packet claims. Passed over, they would leave code-blocks short of their
// data without a word. An error; in recovery mode a warning, and the reading goes
// on. (Data that end inside the tile-part are reported as such; a tile whose
// reading broke off inside a packet has had its error.)
void check_spare_bytes(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  SourceReader& source = *codestream.source;
  if (codestream.tile_being_read != &tile || tile.packet_interrupted || source.is_exhausted() ||
      tile.spare_bytes_checked_end == tile.tile_part_end) {
    return;
  }
  tile.spare_bytes_checked_end = tile.tile_part_end;
  const std::int64_t position = source.position();
  std::string spare;
  if (tile.tile_part_end != INT64_MAX) {
    if (position >= tile.tile_part_end) return;
    spare = std::to_string(tile.tile_part_end - position) + " bytes of tile-part " +
            std::to_string(tile.tile_parts_done - 1) + " of tile " + std::to_string(tile.number) +
            " are left after its last packet";
  } else {
    // Running to the end of the data, the tile-part may be followed by EOC (or by
    // an SOT, which is damage of its own, reported where it is met).
    if (!tile.tile_part_open_ended) return;
    const int code = code_at_hand(source);
    if (code == -1 || code == marker::EOC || code == marker::SOT) return;
    spare = "Bytes that are not EOC follow the last packet of tile-part " + std::to_string(tile.tile_parts_done - 1) +
            " of tile " + std::to_string(tile.number) + ", which runs to the end of the codestream";
  }
  const std::string text = spare + " (at byte " + std::to_string(position) +
                           "): a packet header is damaged, or the tile-part holds bytes that no packet claims.";
  if (!codestream.recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// After the tile's last packet, packed packet headers (PPT or PPM) of the tile-part
// are left: a damaged packet header that ended early, or headers that no packet
// claims. An error; in recovery mode a warning.
void check_spare_headers(TileState& tile) {
  if (tile.packed_headers == nullptr || tile.packet_interrupted) return;
  std::uint8_t next = 0;
  if (!tile.packed_headers->take_byte(next)) return;
  const std::string text = "Packed packet headers of tile-part " + std::to_string(tile.tile_parts_done - 1) +
                           " of tile " + std::to_string(tile.number) +
                           " are left after the tile's last packet: a packet header is damaged, or the PPM or "
                           "PPT segments hold headers that no packet claims.";
  if (!tile.codestream->recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
  tile.packed_headers->drop_bytes(INT64_MAX);  // reported once; no packet reads them
}

// Every tile-part the tile's TNsot announces has been read, yet its progression
// wants another packet: a lowered TNsot (the tile's later tile-parts would be
// passed over) or a tile-part length that ends its data early. An error; in
// recovery mode a warning, and the tile keeps what was read.
void report_packets_past_tile_parts(TileState& tile) {
  PacketPosition next;
  if (tile.iterator == nullptr || !tile.iterator->peek_packet(next)) return;
  const std::string text = "The " + std::to_string(tile.tile_parts_announced) + " tile-parts that tile " +
                           std::to_string(tile.number) +
                           " announces end before its packets do: a tile-part count or length is damaged.";
  if (!tile.codestream->recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// A packet read inside a tile-part of known length must end inside it: one that
// runs on past it means a tile-part length too short. An error; in recovery mode
// a warning, and the packet is kept.
void check_packet_inside_tile_part(TileState& tile) {
  const std::int64_t position = tile.codestream->source->position();
  if (tile.tile_part_end == INT64_MAX || position <= tile.tile_part_end) return;
  const std::string text = "A packet of tile " + std::to_string(tile.number) + " runs " +
                           std::to_string(position - tile.tile_part_end) +
                           " bytes past the end of its tile-part: the tile-part's length is damaged.";
  if (!tile.codestream->recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// Recovery mode met a damaged packet (or bytes that no packet claims, read as one)
// and passes packets over up to the next one it can find: what they held is lost.
// A warning.
void report_packets_passed_over(const TileState& tile) {
  report_codestream_warning("A damaged packet in tile-part " + std::to_string(tile.tile_parts_done - 1) +
                            " of tile " + std::to_string(tile.number) +
                            ": packets are passed over up to the next one that can be found.");
}

// Packet data hold no marker code: one met in a packet of a tile-part that runs to
// the end of the codestream (Psot 0) means the packet claims bytes up to and into
// the EOC that ends the data (they were cut short), or is damaged. An error; in
// recovery mode a warning, and what was read is kept. (Strict mode has refused it
// while reading the packet.)
void check_marker_in_open_ended(TileState& tile) {
  const int code = tile.packet_reader->marker_code_met();
  if (!tile.tile_part_open_ended || code == 0) return;
  const std::string text = "A packet of tile-part " + std::to_string(tile.tile_parts_done - 1) + " of tile " +
                           std::to_string(tile.number) +
                           ", which runs to the end of the codestream, takes in " +
                           marker_description(static_cast<std::uint16_t>(code)) +
                           ": the data end inside its packets, the codestream is cut short.";
  if (!tile.codestream->recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
}

// An SOT met where the tile-part being read, which claims the rest of the
// codestream (Psot 0), goes on: later tiles and tile-parts would never be looked
// for. An error; in recovery mode a warning, the tile-part ends there and the
// walk goes on from that SOT.
void report_tile_part_after_open_ended(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  const std::string text = "A tile-part follows at byte " +
                           std::to_string(codestream.source->position() - kSotBytes) + " the tile-part " +
                           std::to_string(tile.tile_parts_done - 1) + " of tile " + std::to_string(tile.number) +
                           ", whose length 0 claims the rest of the codestream.";
  if (!codestream.recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
  tile.tile_part_open_ended = false;
  codestream.next_tile_part_address = 0;  // the SOT at hand
}

// An SOT met inside the data that the length of the tile-part being read claims
// (packet data never hold one): the length is damaged, and the next tile-part,
// looked for where it says, would be missed (from a sequential source without a
// word). An error; in recovery mode a warning, and the walk goes on from that SOT.
void report_tile_part_inside_claimed_data(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  const std::int64_t sot_position = codestream.source->position() - kSotBytes;
  if (codestream.marker->code() != marker::SOT || tile.tile_part_end == INT64_MAX ||
      sot_position >= tile.tile_part_end) {
    return;
  }
  const std::string text = "A tile-part starts at byte " + std::to_string(sot_position) +
                           ", inside the data of tile-part " + std::to_string(tile.tile_parts_done - 1) +
                           " of tile " + std::to_string(tile.number) + ", whose length claims them up to byte " +
                           std::to_string(tile.tile_part_end) + ".";
  if (!codestream.recovery_mode) report_codestream_error(text);
  report_codestream_warning(text);
  if (codestream.tlm_index == nullptr || !codestream.tlm_index->is_complete()) {
    codestream.next_tile_part_address = 0;  // the SOT at hand
  }
}

// The open-ended tile-part being read has given all the tile's packets: anything
// but the end of the data or EOC after them is reported as above.
void check_end_of_open_ended(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  if (!tile.tile_part_open_ended || codestream.tile_being_read != &tile) return;
  PacketPosition next;
  if (tile.iterator != nullptr && tile.iterator->peek_packet(next)) return;
  check_open_ended_data_end(tile);  // a cut inside its packets first
  if (!tile.tile_part_open_ended) return;
  tile.tile_part_open_ended = false;
  MarkerSegment& segment = *codestream.marker;
  if (codestream.source->is_exhausted() || !segment.fetch_next(false, false)) return;
  if (segment.code() == marker::SOT) {
    tile.tile_part_open_ended = true;
    report_tile_part_after_open_ended(tile);
  }
}

// Whether tile-parts of the tile may still come: TNsot announced more than were
// read, addresses are known for it (listed by TLM, or noted on the walk), or no
// tile-part told their number (TNsot 0) and no complete TLM lists them: then only the
// end of the codestream shows that none follows. That last walk is made on a
// seekable source, which notes the other tiles' tile-parts and jumps past them;
// read in codestream order it would have to hold every later tile's data at once
// (there the tile-parts left are walked once every tile of a whole read has ended).
bool expects_tile_parts(const TileState& tile) {
  if (tile.tile_parts_announced > tile.tile_parts_done || (tile.entry != nullptr && tile.entry->has_address_left())) {
    return true;
  }
  const CodestreamState& codestream = *tile.codestream;
  const bool listed = codestream.tlm_index != nullptr && codestream.tlm_index->is_complete();
  return tile.tile_parts_announced == 0 && !listed && codestream.tlm_index != nullptr &&
         codestream.next_tile_part_address >= 0;
}

// The tile's packets are all read, yet tile-parts are still to come for it: they are
// read now and must hold no packet data (as the empty tile-parts that fill a TLM
// reservation), or the tile's packets were taken from the wrong bytes (bytes no
// packet claims in an earlier tile-part, a damaged TNsot or TLM entry). What is
// missing or left over is reported as when it is met while reading packets. A tile
// whose reading was broken off, or that is read on the way to another tile's
// tile-part, is not read on here. (A later tile-part whose progression changes bring
// packets of its own is read as usual.)
void read_remaining_tile_parts(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  PacketPosition next;
  if (tile.all_tile_parts_read || tile.remaining_tile_parts_read || codestream.scoped_input ||
      tile.packet_interrupted || tile.tile_parts_done == 0 || codestream.reading_remaining_tile_parts ||
      tile.iterator == nullptr || tile.iterator->peek_packet(next)) {
    return;
  }
  struct Guard {
    CodestreamState& codestream;
    explicit Guard(CodestreamState& c) : codestream(c) { codestream.reading_remaining_tile_parts = true; }
    ~Guard() { codestream.reading_remaining_tile_parts = false; }
  } guard(codestream);
  tile.remaining_tile_parts_read = true;
  if (codestream.tile_being_read != &tile && codestream.tlm_index != nullptr) {
    // Its packets may have been read at their addresses: the tile-part ends where
    // its last packet does.
    codestream.source->move_to(tile.read_position);
    codestream.tile_being_read = &tile;
  }
  check_spare_bytes(tile);
  while (expects_tile_parts(tile)) {
    make_room_for_tile_part(tile);
    if (!find_tile_part(tile)) break;
    if (tile.iterator->peek_packet(next)) {
      // Its progression changes bring packets of their own: the reading goes on.
      tile.remaining_tile_parts_read = false;
      return;
    }
    check_spare_bytes(tile);
    check_spare_headers(tile);
  }
  check_data_end(tile);
}

// The tile has every packet its progression expects. (A tile that keeps its data is
// not finished when its last precinct is complete: its reading has not ended.)
void note_packets_complete(TileState& tile) {
  if (tile.entry != nullptr && tile.iterator != nullptr && !tile.packet_interrupted &&
      tile.iterator->packets_done() >= tile.iterator->packets_expected()) {
    tile.entry->packets_complete = true;
  }
}

void walk_to_end_of_codestream(CodestreamState& codestream);

// Reads (or, with PLT, passes over) the tile's next packet in progression order;
// false when the tile has no more. With within_tile_part, a tile-part that is
// used up ends the reading instead of leading to the next one.
bool read_next_packet(TileState& tile, bool within_tile_part = false) {
  if (tile.all_tile_parts_read || tile.iterator == nullptr || tile.packet_reader == nullptr) return false;
  CodestreamState& codestream = *tile.codestream;
  if (codestream.tile_being_read != &tile && codestream.tlm_index != nullptr) {
    // Another tile read in between: take up this tile's tile-part where it stopped.
    // (Reading in codestream order never leaves a tile-part unfinished: there the
    // tile's next tile-part is looked for.)
    codestream.source->move_to(tile.read_position);
    codestream.tile_being_read = &tile;
  }
  // A packet whose reading was broken off by an error leaves the tile's place in
  // its data unknown.
  if (tile.packet_in_progress) tile.packet_interrupted = true;
  while (tile_part_used_up(tile)) {
    check_spare_bytes(tile);
    if (within_tile_part || !tile.read_next_tile_part()) {
      if (!within_tile_part) tile.finish_reading();
      return false;
    }
  }
  PacketPosition position;
  if (!tile.iterator->peek_packet(position)) {
    // The tile's packets are all read: whatever is left of its tile-part is no packet.
    // A tile read on the way is finished when it is read for itself, so that its
    // later tile-parts are read for it (and checked) when they are met.
    check_spare_bytes(tile);
    check_spare_headers(tile);
    check_end_of_open_ended(tile);
    if (!within_tile_part) tile.finish_reading();
    return false;
  }
  TileComponentState& tc = tile.components[static_cast<std::size_t>(position.component)];
  ResolutionState& res = tc.resolutions[static_cast<std::size_t>(position.resolution)];
  if (pass_over_by_address(tile, position, precinct_slot(res, position.precinct))) {
    if (!tile.iterator->peek_packet(position)) {
      check_end_of_open_ended(tile);
      if (!within_tile_part) read_remaining_tile_parts(tile);
    }
    return true;
  }
  PrecinctState* precinct = load_precinct_of(res, position.precinct);
  // With packed headers a tile-part may end in packets without a codestream byte.
  tile.packet_reader->set_data_ended(tile.tile_part_end != INT64_MAX &&
                                     codestream.source->position() >= tile.tile_part_end);
  tile.packet_reader->set_runs_to_end(tile.tile_part_open_ended);
  const std::int64_t damage_before = tile.packet_reader->damage_met();
  tile.packet_in_progress = true;
  const PacketReader::Outcome outcome = read_packet_of(tile, *precinct);
  tile.packet_in_progress = false;
  if (tile.packet_reader->damage_met() != damage_before) report_packets_passed_over(tile);
  tile.packet_reader->set_data_ended(false);
  tile.packet_reader->set_runs_to_end(false);
  if (outcome == PacketReader::Outcome::read) {
    // Running to the end of the data, a packet that asked for more bytes than came
    // was cut short.
    if (tile.tile_part_end == INT64_MAX && codestream.source->is_exhausted()) tile.data_ran_out = true;
    check_marker_in_open_ended(tile);
    check_packet_inside_tile_part(tile);
    tile.iterator->next_packet(position);
    ++tile.packets_read;
    tile.read_position = codestream.source->position();
    // Read in place from the address PLT gave it, as at that address.
    if (precinct->packets.packets == precinct->layers) check_length_at_address(tile, *precinct);
    PacketPosition next;
    if (!tile.iterator->peek_packet(next)) {  // the tile's last packet
      check_spare_bytes(tile);
      check_spare_headers(tile);
      // Read again later (kept decoded data, a region), the tile may never ask for a
      // further packet: what follows a tile-part that runs to the end is looked at now.
      check_end_of_open_ended(tile);
      if (!within_tile_part) {
        read_remaining_tile_parts(tile);
        // Once every tile has all its packets, the tile-parts left are walked now:
        // a tile that keeps its data may never be finished.
        note_packets_complete(tile);
        walk_to_end_of_codestream(codestream);
      }
    }
    precinct->packets_known = precinct->has_all_packets();
    // Read only to get past it: done with as soon as it is complete.
    if (precinct->packets_known && precinct->no_block_to_open) complete_precinct(*precinct);
    return true;
  }
  if (outcome == PacketReader::Outcome::tile_part_ended) {
    // The tile-part ended early: its successor's SOT is the marker at hand.
    codestream.marker->clone_from(tile.packet_reader->last_marker());
    if (tile.tile_part_open_ended && codestream.marker->code() == marker::SOT) {
      report_tile_part_after_open_ended(tile);
    } else {
      report_tile_part_inside_claimed_data(tile);
    }
    tile.tile_part_end = codestream.source->position();
    if (within_tile_part) return false;
    if (tile.read_next_tile_part()) return true;
  }
  tile.finish_reading();
  return false;
}

// A read in codestream order that takes in every tile, with no region and no byte
// limit, reaches the end of the codestream anyway. (One that stops early on purpose
// does not read on for this.)
bool reads_whole_codestream_in_order(const CodestreamState& codestream) {
  return codestream.tlm_index == nullptr && !codestream.scoped_input && codestream.source != nullptr &&
         codestream.source->limit() == SourceReader::no_limit && codestream.restricted == codestream.image &&
         codestream.table_tile_count() == codestream.tile_count();
}

// Every tile's reading has ended with every packet its progression expects.
bool every_tile_read_whole(const CodestreamState& codestream) {
  for (const TileTableEntry& entry : codestream.table) {
    if (!entry.packets_complete) return false;
  }
  return true;
}

// Read in codestream order, a tile whose tile-parts tell no count (TNsot 0) ends
// with its last packet; its later tile-parts are met, and checked, only when the
// walk for another tile passes them. Once every tile of a whole read has ended, the
// tile-parts left up to EOC are walked (headers read, data passed over, nothing
// kept), so that one of a finished tile that carries packet data is found too.
void walk_to_end_of_codestream(CodestreamState& codestream) {
  if (codestream.walked_to_end || codestream.reading_remaining_tile_parts ||
      codestream.next_tile_part_address < 0 || !reads_whole_codestream_in_order(codestream) ||
      !every_tile_read_whole(codestream)) {
    return;
  }
  codestream.walked_to_end = true;
  codestream.tile_being_read = nullptr;
  MarkerSegment& segment = *codestream.marker;
  while (codestream.next_tile_part_address >= 0) {
    // 0: the farthest SOT is the marker at hand.
    if (codestream.next_tile_part_address > 0) {
      if (!advance_to(codestream, codestream.next_tile_part_address)) break;
      segment.fetch_next(false, false);
    }
    if (!at_tile_part_start(codestream, CodestreamState::Dropped::rest_of_codestream)) return;
    const SotFields sot = sot_fields(segment.bytes());
    const std::int64_t sot_position = codestream.source->position() - kSotBytes;
    std::int64_t next_address = 0;
    if (!codestream.accept_tile_part_length(sot.tile, sot_position, sot.length, next_address,
                                            CodestreamState::Dropped::rest_of_codestream)) {
      break;
    }
    codestream.next_tile_part_address = next_address;
    check_profile0_tile_order(codestream, sot, sot_position);
    if (!account_walked_tile_part(codestream, sot, sot_position)) {
      if (codestream.ppm_store != nullptr) codestream.ppm_store->skip_next();
      continue;
    }
    if (sot.tile >= codestream.tile_count()) {
      codestream.report_damaged_tile_part("A tile-part names tile " + std::to_string(sot.tile) +
                                              ", beyond the last tile " +
                                              std::to_string(codestream.tile_count() - 1) + ".",
                                          CodestreamState::Dropped::tile_part);
      if (codestream.ppm_store != nullptr) codestream.ppm_store->skip_next();
      continue;
    }
    take_other_tile_part(codestream, sot.tile);
  }
  codestream.next_tile_part_address = -1;
}

// A tile whose reading ends before its last packet (the read wants fewer
// resolutions, and the packets it wants are all read) passes the packets left: their
// headers are read, their data skipped and no block decoded, so that the account a
// whole read makes when the tile's reading ends is made for it too. Bytes that no
// packet claims, a damaged tile-part length or packet header shift the packets read
// before them without changing their count, and show only in the tile-parts after
// them, however far those lie from the last packet wanted. (Up to a read limit the
// data may end by design; a region, some tiles or fewer layers are read as they
// are; a tile whose reading was broken off inside a packet has had its error.)
void pass_packets_left(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  PacketPosition next;
  if (tile.all_tile_parts_read || tile.passing_packets_left || codestream.scoped_input || tile.packet_interrupted ||
      tile.tile_parts_done == 0 || tile.iterator == nullptr || tile.packet_reader == nullptr ||
      codestream.discard_levels == 0 || tile.visible_layers < tile.layers || codestream.restricted != codestream.image ||
      codestream.source->limit() != SourceReader::no_limit || codestream.reading_remaining_tile_parts ||
      !tile.iterator->peek_packet(next)) {
    return;
  }
  struct Passing {
    TileState& tile;
    explicit Passing(TileState& t) : tile(t) { tile.passing_packets_left = true; }
    ~Passing() { tile.passing_packets_left = false; }
  } passing(tile);
  while (!tile.all_tile_parts_read && read_next_packet(tile)) {
  }
}

}  // namespace

bool TileState::read_first_tile_part_header() {
  make_room_for_tile_part(*this);
  if (codestream->scoped_input) {
    report_cut_data(*this);
    return read_scoped_tile_header(*this);
  }
  // Precinct addresses from PLT need jumps: a seekable source, and headers in the
  // tile-parts themselves.
  if ((codestream->source_flags & CodestreamSource::seekable) != 0 && !codestream->scoped_input &&
      codestream->pool != nullptr &&
      codestream->ppm_store == nullptr && tile_parts_done == 0) {
    plt_index.turn_on(*codestream->pool);
  }
  return find_tile_part(*this);
}

bool TileState::read_next_tile_part() {
  if (all_tile_parts_read) return false;
  if (tile_parts_announced != 0 && tile_parts_done >= tile_parts_announced) {
    report_packets_past_tile_parts(*this);
    finish_reading();
    return false;
  }
  make_room_for_tile_part(*this);
  return find_tile_part(*this);
}

void TileState::finish_reading() {
  if (codestream->source != nullptr) {
    pass_packets_left(*this);
    check_data_end(*this);
    check_end_of_open_ended(*this);
    read_remaining_tile_parts(*this);
  }
  all_tile_parts_read = true;
  note_packets_complete(*this);
  if (codestream->tile_being_read == this) codestream->tile_being_read = nullptr;
  complete_precincts();
  if (codestream->source != nullptr) walk_to_end_of_codestream(*codestream);
}

void TileState::start_progression() {
  drop_progression();
  check_profile0_progression_changes(*codestream, number);
  iterator = new ProgressionIterator(progression_layout_of(*codestream, *this));
  if (codestream->is_reading() && codestream->pool != nullptr) {
    packet_reader = new PacketReader(*codestream->source, *codestream->pool);
    packet_reader->set_mode(codestream->recovery_mode ? PacketReadMode::recovery
                            : codestream->strict_mode ? PacketReadMode::strict
                                                      : PacketReadMode::normal);
    packet_reader->set_markers({sop, eph});
    packet_reader->set_every_packet_has_sop(codestream->sop_in_every_packet);
    packet_reader->set_total_packets(iterator->packets_expected());
    if (packed_headers != nullptr) packet_reader->set_header_input(packed_headers.get());
  }
}

void TileState::drop_progression() {
  delete iterator;
  iterator = nullptr;
  delete packet_reader;
  packet_reader = nullptr;
}

void TileState::release_precincts() {
  for (TileComponentState& tc : components) {
    for (ResolutionState& res : tc.resolutions) {
      for (PrecinctSlot& slot : res.precincts) {
        if (slot.holds_state() && codestream->precinct_pool != nullptr) {
          release_precinct(slot, *codestream->precinct_pool);
        }
        slot.value = PrecinctSlot::kEmpty;
      }
    }
  }
}

void TileState::close_precincts() {
  // A tile that keeps its data reads on when it is opened again.
  if (codestream->is_reading() && !codestream->persistent) finish_reading();
}

// Reading: the loaded precinct of resolution cell `cell` gets its packets: through
// the scope of a scoped source, from its address when one is known and none is read
// yet, else by reading the tile's packets in progression order until the precinct
// has them all or the tile has no more. A precinct without a block to open may be
// done with (parked or released) by the time this returns.
void TileState::read_precinct_packets(PrecinctState& state, CodecPoint cell) {
  if (codestream->scoped_input) {
    read_through_precinct_scope(*this, state, cell);
    return;
  }
  if (state.addressable && state.address > 0 && state.packets.packets == 0 && !state.packets.finished &&
      packet_reader != nullptr) {
    read_at_address(*this, state);
  }
  while (!state.has_all_packets() && read_next_packet(*this)) {
  }
}


void TileState::read_rest_of_tile_part() {
  while (!all_tile_parts_read && read_next_packet(*this, true)) {
  }
}

}  // namespace jp2codec
