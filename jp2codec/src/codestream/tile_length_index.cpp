#include "codestream/tile_length_index.h"

#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/marker_segment.h"
#include "codestream/markers.h"

namespace jp2codec {

void TileLengthIndex::add_segment(const MarkerSegment& segment) {
  complete_ = false;
  if (segment.length() < 4) {
    report_codestream_error("A TLM segment of " + std::to_string(segment.length()) +
                            " bytes is too short to hold an entry.");
  }
  SegmentCopy copy{segment.bytes()[0],
                   std::vector<std::uint8_t>(segment.bytes(), segment.bytes() + segment.length())};
  auto position = copies_.begin();
  for (; position != copies_.end(); ++position) {
    if (position->index == copy.index) {
      report_codestream_error("Two TLM segments carry the index Ztlm " +
                              std::to_string(copy.index) + ".");
    }
    if (position->index > copy.index) break;
  }
  copies_.insert(position, std::move(copy));
}

bool TileLengthIndex::read_entries(const SegmentCopy& copy, std::int64_t& address, int& next_tile,
                                   std::vector<TileTableEntry>& table) {
  const int stlm = copy.bytes[1];
  const int tile_bytes = (stlm >> 4) & 3;
  if (tile_bytes == 3) {
    report_codestream_error("TLM segment " + std::to_string(copy.index) +
                            " gives Stlm " + std::to_string(stlm) +
                            ", whose tile-number size (ST = 3) is not defined.");
  }
  const int length_bytes = (stlm & 0x40) != 0 ? 4 : 2;
  const std::size_t entry_bytes = static_cast<std::size_t>(tile_bytes + length_bytes);
  const std::size_t body = copy.bytes.size() - 2;
  if (body == 0 || body % entry_bytes != 0) {
    report_codestream_error("TLM segment " + std::to_string(copy.index) + " holds " +
                            std::to_string(body) + " bytes of entries, not a whole number of " +
                            std::to_string(entry_bytes) + "-byte entries.");
  }
  std::size_t p = 2;
  while (p < copy.bytes.size()) {
    int tile = next_tile;
    if (tile_bytes > 0) {
      tile = 0;
      for (int i = 0; i < tile_bytes; ++i) tile = (tile << 8) | copy.bytes[p++];
    }
    std::int64_t length = 0;
    for (int i = 0; i < length_bytes; ++i) length = (length << 8) | copy.bytes[p++];
    if (tile >= static_cast<int>(table.size())) {
      report_codestream_error("A TLM entry names tile " + std::to_string(tile) +
                              ", but the image has " + std::to_string(table.size()) + " tiles.");
    }
    next_tile = tile + 1;
    if (length < kSotSodBytes) {
      report_codestream_warning("A TLM entry gives tile " + std::to_string(tile) + " a tile-part of " +
                                std::to_string(length) +
                                " bytes, too short for SOT and SOD; the remaining entries are "
                                "not used.");
      return false;
    }
    TileTableEntry& entry = table[static_cast<std::size_t>(tile)];
    if (!entry.list_closed) entry.listed_lengths.push_back(length);
    append_address(entry, address);
    address += length;
  }
  return true;
}

void TileLengthIndex::build(std::int64_t first_sot_address, std::vector<TileTableEntry>& table) {
  std::int64_t address = first_sot_address;
  int next_tile = 0;
  while (!copies_.empty()) {
    const bool go_on = read_entries(copies_.front(), address, next_tile, table);
    copies_.pop_front();
    if (!go_on) break;
  }
  copies_.clear();
  complete_ = true;
  listed_end_ = address;
  for (TileTableEntry& entry : table) entry.list_closed = true;
}

void TileLengthIndex::append_address(TileTableEntry& entry, std::int64_t address) {
  if (entry.list_closed) return;
  entry.addresses.push_back(address);
}

void TileLengthIndex::clear() {
  copies_.clear();
  complete_ = false;
  listed_end_ = 0;
}

}  // namespace jp2codec
