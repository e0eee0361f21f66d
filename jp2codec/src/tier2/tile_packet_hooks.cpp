// Where the tile and codestream records meet the packet layer: tile-part headers
// read through the tile record (tiles whose tile-parts follow one another in the
// codestream), the progression iterator and packet reader of a tile, and the
// precinct pool of a codestream.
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
#include "codestream/tile_state.h"
#include "jp2codec/params.h"
#include "tier1/chunk_pool.h"
#include "tier2/packet_reader.h"
#include "tier2/precinct_pool.h"
#include "tier2/progression_iterator.h"
#include "tier2/progression_layout.h"

namespace jp2codec {

namespace {

std::uint32_t big_endian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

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

// Reads the tile-part header whose SOT is the marker at hand, up to its SOD, when
// the tile-part belongs to the tile; false otherwise (the marker stays at hand).
bool take_tile_part_header(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  MarkerSegment& segment = *codestream.marker;
  if (segment.code() != marker::SOT || segment.length() < 8) return false;
  const std::uint8_t* sot = segment.bytes();
  const int number = static_cast<int>(big_endian(sot, 2));
  if (number != tile.number) return false;
  const std::int64_t psot = big_endian(sot + 2, 4);
  const int index = sot[6];
  const int announced = sot[7];
  const std::int64_t sot_position = codestream.source->position() - 12;
  std::int64_t next_address = 0;
  if (!codestream.accept_tile_part_length(number, sot_position, psot, next_address)) return false;
  if (announced != 0) tile.tile_parts_announced = announced;
  while (true) {
    if (!segment.fetch_next(false, false)) return false;
    const std::uint16_t code = segment.code();
    if (code == marker::SOD) break;
    if (code == marker::PPT) {
      if (tile.ppt_store == nullptr) tile.ppt_store = std::make_unique<PackedHeaderStore>();
      tile.ppt_store->add_segment(segment);
    } else if (code != marker::PLT && code != marker::COM) {
      codestream.siz->offer_segment(code, segment.length(), segment.bytes(), number, index);
    }
  }
  hand_out_packed_headers(tile);
  tile.tile_part_end = next_address < 0 ? INT64_MAX : next_address;
  tile.read_position = codestream.source->position();
  ++tile.tile_parts_done;
  ++codestream.tile_parts;
  codestream.tile_being_read = &tile;
  return true;
}

// Finds the tile's next tile-part and reads its header: at an address noted while
// passing it, or by walking on from the farthest SOT reached so far, noting the
// addresses of other tiles' tile-parts on the way (tile-parts of several tiles may
// alternate in the codestream).
bool find_tile_part(TileState& tile) {
  CodestreamState& codestream = *tile.codestream;
  MarkerSegment& segment = *codestream.marker;
  TileTableEntry* entry = tile.entry;
  if (entry != nullptr && entry->has_address_left()) {
    codestream.source->move_to(entry->addresses[entry->cursor++]);
    return segment.fetch_next(false, false) && take_tile_part_header(tile);
  }
  while (codestream.next_tile_part_address >= 0) {
    // 0: the farthest SOT is the marker at hand.
    if (codestream.next_tile_part_address > 0) {
      codestream.source->move_to(codestream.next_tile_part_address);
      if (!segment.fetch_next(false, false)) break;
    }
    if (segment.code() != marker::SOT || segment.length() < 8) break;
    const std::uint8_t* sot = segment.bytes();
    const int number = static_cast<int>(big_endian(sot, 2));
    const std::int64_t psot = big_endian(sot + 2, 4);
    const std::int64_t sot_position = codestream.source->position() - 12;
    if (psot != 0 && psot < 14) break;
    codestream.next_tile_part_address = psot == 0 ? -1 : sot_position + psot;
    if (number == tile.number) return take_tile_part_header(tile);
    if (codestream.ppm_store != nullptr) {
      // PPM hands packet headers out in codestream order: a tile-part passed over
      // would later be read with another one's headers.
      report_codestream_error("Tile " + std::to_string(tile.number) +
                              " is read before the tile-parts of tile " + std::to_string(number) +
                              " ahead of it, which PPM packet headers do not allow.");
    }
    if (number < codestream.tile_count()) {
      TileTableEntry* other = codestream.entry_of(number / codestream.tiles_across,
                                                  number % codestream.tiles_across);
      if (other != nullptr) other->addresses.push_back(sot_position);
    }
    if (psot == 0) return false;
  }
  codestream.next_tile_part_address = -1;
  return false;
}

}  // namespace

bool TileState::read_first_tile_part_header() { return find_tile_part(*this); }

bool TileState::read_next_tile_part() {
  if (all_tile_parts_read) return false;
  return find_tile_part(*this);
}

void TileState::finish_reading() {
  all_tile_parts_read = true;
  if (codestream->tile_being_read == this) codestream->tile_being_read = nullptr;
}

void TileState::start_progression() {
  drop_progression();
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
  if (codestream->is_reading()) finish_reading();
}

void CodestreamState::create_precinct_storage() {
  destroy_precinct_storage();
  if (pool != nullptr) precinct_pool = new PrecinctPool(*pool);
}

void CodestreamState::destroy_precinct_storage() {
  delete precinct_pool;
  precinct_pool = nullptr;
}

}  // namespace jp2codec
