/*
 * Turns a tile's packets into tile-parts. The packets come in progression order from a
 * ProgressionIterator, and their sizes and bytes come from a TilePacketSource. write_tile_part
 * first measures one tile-part by taking packets after saving the iterator, then restores it and
 * writes SOT, the header, optional PLT, SOD and the same packets, checking each written size
 * against the measured one. A tile-part ends where a division flag sees a new resolution,
 * component or layer, or at a packet that is not ready yet. After the tile's last packet,
 * SOT+SOD-only tile-parts pad the count up to the TLM reservation, and each tile-part written adds
 * a TLM entry.
 */
#include "tier2/tile_part_writer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "codestream/markers.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/messages.h"
#include "messages/error_report.h"

namespace jp2codec {

namespace {

// TPsot is written as one byte, so a tile has at most 255 tile-parts here.
constexpr int kMaxTileParts = 255;
// 65537 minus the 2 marker bytes is 65535, the largest Lplt that the 16-bit length field takes.
constexpr int64_t kPltSegmentLimit = 65537;  // marker and length field included
// Zplt is written as one byte, so segment indices run from 0 to 255.
constexpr int kMaxPltSegments = 256;
// Psot is written as 32 bits.
constexpr int64_t kMaxTilePartLength = 0xFFFFFFFF;

// The sizes of the PLT segments for the lengths (marker and length field included).
std::vector<int64_t> plt_segments(const std::vector<int64_t>& lengths) {
  std::vector<int64_t> segments;
  if (lengths.empty()) return segments;
  segments.push_back(kPltSegmentStart);
  for (const int64_t length : lengths) {
    const int bytes = plt_length_bytes(length);
    // Lengths are packed greedily: a length whose bytes would push the current segment past the
    // limit opens a new one. For example, a segment at 65536 plus a 2-byte length gives 65538, so
    // a new segment of 5+2=7 bytes starts.
    if (segments.back() + bytes > kPltSegmentLimit) segments.push_back(kPltSegmentStart);
    segments.back() += bytes;
  }
  if (segments.size() > static_cast<std::size_t>(kMaxPltSegments)) {
    report_error("a tile-part would need more than 256 PLT segments");
  }
  return segments;
}

}  // namespace

void check_changes_cover_packets(const ProgressionIterator& iterator, int tile) {
  if (!iterator.out_of_changes()) return;
  report_error("the progression changes of tile " + std::to_string(tile) + " end after " +
               std::to_string(iterator.packets_done()) + " of its " +
               std::to_string(iterator.packets_expected()) + " packets");
}

int plt_length_bytes(int64_t length) {
  int bytes = 1;
  while (length >= (int64_t{1} << (7 * bytes)) && bytes < 10) ++bytes;
  return bytes;
}

bool starts_tile_part(int division, const PacketPosition& first, const PacketPosition& next) {
  // Each flag compares only its own coordinate with the tile-part's first packet. With layer
  // division alone, going from layer 0 to layer 1 starts a tile-part.
  return ((division & kDivideByResolution) != 0 && next.resolution != first.resolution) ||
         ((division & kDivideByComponent) != 0 && next.component != first.component) ||
         ((division & kDivideByLayer) != 0 && next.layer != first.layer);
}

int count_tile_parts(ProgressionIterator& walk, int division) {
  PacketPosition first;
  PacketPosition position;
  int parts = 0;
  while (walk.next_packet(position)) {
    // The records of instance i sit in tile-part i, so a packet of a later instance starts a
    // tile-part numbered at least that instance. With parts at 1 and instance 3, parts becomes 4.
    if (parts == 0 || starts_tile_part(division, first, position) || walk.instance() >= parts) {
      parts = std::max(parts, walk.instance()) + 1;
      first = position;
    }
  }
  return parts;
}

int64_t plt_segment_bytes(const std::vector<int64_t>& lengths) {
  int64_t total = 0;
  for (const int64_t segment : plt_segments(lengths)) total += segment;
  return total;
}

void write_plt_segments(const std::vector<int64_t>& lengths, ByteOutput& output) {
  const std::vector<int64_t> segments = plt_segments(lengths);
  std::size_t next = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    output.write_u16(marker::PLT);
    // Lplt counts the bytes after the marker.
    output.write_u16(static_cast<uint16_t>(segments[s] - 2));
    output.write_byte(static_cast<uint8_t>(s));
    int64_t used = kPltSegmentStart;
    // This repeats the packing rule of plt_segments, so each segment gets exactly the lengths its
    // size was counted from.
    while (next < lengths.size() && used + plt_length_bytes(lengths[next]) <= segments[s]) {
      const int64_t length = lengths[next++];
      const int bytes = plt_length_bytes(length);
      for (int b = bytes - 1; b >= 0; --b) {
        const uint8_t group = static_cast<uint8_t>((length >> (7 * b)) & 0x7F);
        // The groups go most significant first, with bit 0x80 set on all but the last. For
        // example, 300 is written as 0x82 then 0x2C.
        output.write_byte(b > 0 ? static_cast<uint8_t>(group | 0x80) : group);
      }
      used += bytes;
    }
  }
}

bool TilePartWriter::parts_left_after(int index) const {
  const int allowed = options_.tlm_reserved > 0 ? options_.tlm_reserved : kMaxTileParts;
  // The packets not taken yet start a tile-part, and another at every division.
  ProgressionIterator walk(iterator_);
  // Every instance is allowed so that the count covers all remaining packets, not only those of
  // the instances released so far.
  walk.allow_instances(INT32_MAX);
  int needed = 0;
  PacketPosition first;
  PacketPosition position;
  // Counting stops as soon as the allowed count is exceeded.
  while (walk.next_packet(position) && index + 1 + needed <= allowed) {
    if (needed == 0 || starts_tile_part(options_.division, first, position)) {
      first = position;
      ++needed;
    }
  }
  return index + 1 + needed <= allowed;
}

TilePartWriter::TilePartWriter(int tile, ProgressionIterator& iterator, TilePacketSource& source,
                               Options options)
    : tile_(tile), iterator_(iterator), source_(source), options_(options) {}

std::vector<int64_t> TilePartWriter::take_packets(bool& ended_early) {
  std::vector<int64_t> lengths;
  PacketPosition first;
  PacketPosition position;
  ended_early = false;
  // Peeking before taking leaves a packet that is not ready, or that starts a new tile-part, for
  // the next call.
  while (iterator_.peek_packet(position)) {
    if (!source_.packet_ready(position)) {
      ended_early = true;
      break;
    }
    if (lengths.empty()) {
      first = position;
    } else if (starts_tile_part(options_.division, first, position)) {
      break;
    }
    const int64_t bytes = source_.packet_bytes(position);
    if (bytes < 0) {
      report_error("the size of a packet of tile " + std::to_string(tile_) +
                   " is not known: rate allocation has not run");
    }
    iterator_.next_packet(position);
    lengths.push_back(bytes);
  }
  return lengths;
}

void TilePartWriter::write_sot(ByteOutput& output, int index, int64_t length, int parts) const {
  output.write_u16(marker::SOT);
  output.write_u16(kLsot);
  output.write_u16(static_cast<uint16_t>(tile_));
  output.write_u32(static_cast<uint32_t>(length));
  output.write_byte(static_cast<uint8_t>(index));
  output.write_byte(static_cast<uint8_t>(parts));
}

int64_t TilePartWriter::write_tile_part(ByteOutput& output) {
  if (is_done()) return 0;
  if (parts_written_ >= kMaxTileParts) {
    report_error("tile " + std::to_string(tile_) + " would need more than 255 tile-parts");
  }
  if (options_.tlm_reserved > 0 && parts_written_ >= options_.tlm_reserved) {
    report_error("tile " + std::to_string(tile_) + " needs more tile-parts than the " +
                 std::to_string(options_.tlm_reserved) + " reserved in TLM");
  }
  const int index = parts_written_++;
  // With a null output the header is only counted. Together with kSotSodBytes this starts Psot,
  // which covers the whole tile-part.
  int64_t length = source_.write_header(index, nullptr) + kSotSodBytes;
  // The progression records of instance i are in tile-part i's header: the packets
  // they order come from this tile-part on.
  iterator_.allow_instances(index + 1);
  // The saved position lets the packets be measured now and walked again for writing once the SOT,
  // header and PLT are out.
  iterator_.save();
  bool ended_early = false;
  const std::vector<int64_t> lengths = take_packets(ended_early);
  check_changes_cover_packets(iterator_, tile_);
  // A tile-part without packets still carries its instance's records when the
  // next packets wait for a later instance.
  if ((lengths.empty() && !iterator_.waiting_for_instance()) ||
      (ended_early && !lengths.empty() && !parts_left_after(index))) {
    --parts_written_;
    iterator_.restore();
    return 0;
  }
  for (const int64_t bytes : lengths) length += bytes;
  if (options_.plt) length += plt_segment_bytes(lengths);
  if (length > kMaxTilePartLength) {
    report_error("a tile-part of tile " + std::to_string(tile_) + " would be longer than 2^32 - 1 bytes");
  }
  // TNsot is the TLM reservation, or the final count when this tile-part ends the tile, and 0
  // otherwise.
  const int parts = options_.tlm_reserved > 0 ? options_.tlm_reserved : (is_done() ? parts_written_ : 0);
  write_sot(output, index, length, parts);
  source_.write_header(index, &output);
  if (options_.plt) write_plt_segments(lengths, output);
  output.write_u16(marker::SOD);
  // Restoring gives the same packets in the same order as were measured.
  iterator_.restore();
  PacketPosition position;
  for (std::size_t p = 0; p < lengths.size(); ++p) {
    iterator_.next_packet(position);
    const int64_t written = source_.write_packet(position, output);
    if (written != lengths[p]) {
      report_error("a packet of tile " + std::to_string(tile_) + " was written with " +
                   std::to_string(written) + " bytes where " + std::to_string(lengths[p]) +
                   " were counted");
    }
  }
  tlm_.push_back({tile_, length});
  if (is_done()) {
    // The padding tile-parts carry no header segments or packets, so each one is kSotSodBytes
    // long.
    while (options_.tlm_reserved > 0 && parts_written_ < options_.tlm_reserved) {
      write_sot(output, parts_written_++, kSotSodBytes, options_.tlm_reserved);
      output.write_u16(marker::SOD);
      tlm_.push_back({tile_, kSotSodBytes});
    }
  }
  return length;
}

}  // namespace jp2codec
