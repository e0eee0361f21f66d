/*
 * Walks a codestream front to back without the library's tile machinery. The constructor checks
 * SOC and SIZ, and read_all then calls read_tile_part while the marker at hand is SOT. On a tile's
 * first tile-part, its state, progression iterator and packet reader are set up. Packed headers
 * from PPT or PPM are fed to that reader, and packets are read in progression order until the
 * tile-part's data or headers run out. Precincts are built on first use. Their code-block chains
 * go back to the shared pool after their last layer or in the destructor.
 */
#include "support/packets/sequential_packet_reader.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "codestream/codestream_state.h"
#include "codestream/marker_segment.h"
#include "codestream/markers.h"
#include "codestream/packed_header_reader.h"
#include "codestream/packed_header_store.h"
#include "codestream/source_reader.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_state.h"
#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "tier1/chunk_pool.h"
#include "tier2/progression_layout.h"
#include "messages/error_report.h"

namespace jp2codec {

// nodes is the one backing array that every band's tag tree is carved from, so it must not be
// resized while bands is in use.
struct SequentialPacketReader::Precinct {
  std::vector<StoredBlock> nodes;
  PacketBands bands;
  PrecinctPackets packets;
};

// pending keeps a packet whose read stopped at a tile-part's end, so the next tile-part retries
// that position instead of advancing the iterator; met_sot marks that the stop came at the next
// SOT.
struct SequentialPacketReader::Tile {
  int number = 0;
  TileState* state = nullptr;
  std::unique_ptr<ProgressionIterator> iterator;
  std::unique_ptr<PacketReader> reader;
  std::unique_ptr<PackedHeaderStore> ppt;
  std::unique_ptr<PackedHeaderReader> headers;
  std::map<int64_t, std::unique_ptr<Precinct>> precincts;
  int parts_read = 0;
  int parts_announced = 0;
  bool pending = false;  // the packet below was not available in the last tile-part
  PacketPosition pending_position;
  bool met_sot = false;
};

SequentialPacketReader::SequentialPacketReader(CodestreamSource& source, PacketReadMode mode)
    : state_(std::make_unique<CodestreamState>()), mode_(mode) {
  CodestreamState& state = *state_;
  state.recovery_mode = mode == PacketReadMode::recovery;
  state.strict_mode = mode == PacketReadMode::strict;
  state.source = std::make_unique<SourceReader>(source);
  state.source_flags = source.feature_flags() & ~CodestreamSource::scoped;
  state.marker = std::make_unique<MarkerSegment>(*state.source);
  state.marker->set_recovery_mode(state.recovery_mode);
  // The constructor only goes on past a failed check if report_error returns normally; with a
  // throwing error sink it ends with the exception.
  if (!state.marker->fetch_next(false, false) || state.marker->code() != marker::SOC) {
    report_error("the codestream does not start with an SOC marker");
  }
  auto siz = std::make_unique<SizParameters>();
  if (!state.marker->fetch_next(false, false) ||
      !siz->offer_segment(state.marker->code(), state.marker->length(), state.marker->bytes(), -1, 0)) {
    report_error("the SIZ segment after SOC is missing or cannot be read");
  }
  state.build_from_siz(std::move(siz));
}

SequentialPacketReader::~SequentialPacketReader() {
  // Hands back the code-block chains of every precinct still in the map to the pool, since they
  // are taken from state_'s pool.
  for (auto& [number, tile] : tiles_) {
    for (auto& [key, precinct] : tile->precincts) release(*precinct);
  }
}

// Appends the number in brackets, e.g. "a tile-part is shorter than its SOT and SOD (3)"; outside
// recovery mode report_error comes first, so the warning is reached only if that returns normally.
void SequentialPacketReader::report_structure(const char* text, int64_t number) {
  const std::string message = std::string(text) + " (" + std::to_string(number) + ")";
  if (mode_ != PacketReadMode::recovery) report_error(message);
  WarningMessage warning(kCodecWarningLead);
  warning.add_text(message.c_str());
}

void SequentialPacketReader::read_all() {
  while (state_->marker->code() == marker::SOT && read_tile_part()) {
  }
  // Missing packets count what each iterator still expected plus the one held pending: 12
  // expected, 10 done and one pending give 3.
  for (auto& [number, tile] : tiles_) {
    if (tile->iterator != nullptr) {
      totals_.packets_missing += tile->iterator->packets_expected() - tile->iterator->packets_done() +
                                 (tile->pending ? 1 : 0);
    }
  }
}

SequentialPacketReader::Tile& SequentialPacketReader::tile_for(int number) {
  // Creates the tile on first mention; the map keeps tiles in number order.
  std::unique_ptr<Tile>& tile = tiles_[number];
  if (tile == nullptr) {
    tile = std::make_unique<Tile>();
    tile->number = number;
  }
  return *tile;
}

bool SequentialPacketReader::read_tile_part() {
  CodestreamState& state = *state_;
  SourceReader& source = *state.source;
  MarkerSegment& marker = *state.marker;
  // The SOT segment is already consumed, so stepping back kSotBytes gives the marker's start, from
  // which Psot counts.
  const int64_t sot_position = source.position() - kSotBytes;
  if (marker.length() < kLsot - 2) report_error("an SOT segment is too short");
  const auto [number, psot, index, announced] = sot_fields(marker.bytes());
  if (number >= state.tile_count()) {
    report_structure("an SOT segment names a tile beyond the last tile", number);
    return false;
  }
  Tile& tile = tile_for(number);
  // Parts must come as 0, 1, 2 ... per tile, checked against the parts read so far.
  if (index != tile.parts_read) {
    report_error("the tile-parts of tile " + std::to_string(number) + " are out of order: part " +
                 std::to_string(index) + " where part " + std::to_string(tile.parts_read) +
                 " was expected");
  }
  // A count of 0 announces nothing; any two nonzero counts must agree.
  if (announced != 0) {
    if (tile.parts_announced != 0 && tile.parts_announced != announced) {
      report_error("the tile-part counts of tile " + std::to_string(number) + " disagree");
    }
    tile.parts_announced = announced;
  }
  // Psot 0 means the tile-part runs to the end of the data; a too-short Psot only warns, and
  // data_end below is clamped so it never falls before SOD.
  if (psot != 0 && psot < kSotSodBytes) report_structure("a tile-part is shorter than its SOT and SOD", number);

  while (true) {
    if (!marker.fetch_next(false, false)) {
      report_structure("a tile-part header cannot be read in tile", number);
      return false;
    }
    if (marker.code() == marker::SOD) break;
    // PPT segments are gathered per tile, PLT and COM are skipped, and every other segment goes to
    // the parameters with this tile and part index.
    if (marker.code() == marker::PPT) {
      if (tile.ppt == nullptr) tile.ppt = std::make_unique<PackedHeaderStore>();
      tile.ppt->add_segment(marker);
    } else if (marker.code() != marker::PLT && marker.code() != marker::COM) {
      state.siz->offer_segment(marker.code(), marker.length(), marker.bytes(), number, index);
    }
  }
  ++tile.parts_read;
  ++totals_.tile_parts;
  const int64_t data_start = source.position();
  const bool open_ended = psot == 0;
  // E.g. SOT at 1000 with Psot 500 gives data_end 1500; open-ended parts get INT64_MAX and add
  // nothing to the data byte total.
  const int64_t data_end = open_ended ? INT64_MAX : sot_position + std::max<int64_t>(psot, kSotSodBytes);
  if (!open_ended) totals_.tile_part_data_bytes += std::max<int64_t>(data_end - data_start, 0);

  if (tile.state == nullptr) {
    // This reader reads the tile-part headers itself: the set-up looks for none.
    state.next_tile_part_address = -1;
    // Tile numbers run in raster order: tile 7 with 3 tiles across is row 2, column 1.
    tile.state = state.create_tile_state(number / state.tiles_across, number % state.tiles_across);
    if (tile.state == nullptr) report_error("tile " + std::to_string(number) + " cannot be set up");
    tile.iterator = std::make_unique<ProgressionIterator>(progression_layout_of(state, *tile.state));
    tile.reader = std::make_unique<PacketReader>(source, *state.pool);
    tile.reader->set_mode(mode_);
    tile.reader->set_markers({tile.state->sop, tile.state->eph});
    tile.reader->set_every_packet_has_sop(state.sop_in_every_packet);
    tile.reader->set_total_packets(tile.iterator->packets_expected());
  } else if (index > 0) {
    // A later tile-part header may bring progression changes of its own.
    tile.iterator->take_changes(progression_changes_of(state, number));
  }
  if (tile.ppt != nullptr && state.ppm_store != nullptr) {
    report_error("tile " + std::to_string(number) + " has PPT segments although the main header has PPM");
  }
  // One header reader per tile; each tile-part gets the next batch of packed headers, after its
  // exhausted flag is cleared.
  if (tile.ppt != nullptr || state.ppm_store != nullptr) {
    if (tile.headers == nullptr) {
      tile.headers = std::make_unique<PackedHeaderReader>(*state.pool);
      tile.reader->set_header_input(tile.headers.get());
    }
    tile.headers->clear_exhausted();
    if (tile.ppt != nullptr) {
      tile.ppt->hand_out_next(*tile.headers);
    } else {
      state.ppm_store->hand_out_next(*tile.headers);
    }
  }

  read_packets(tile, data_end, open_ended);
  // The reader already consumed the next SOT, so its marker becomes the current one and the loop
  // in read_all goes on with it.
  if (tile.met_sot) {
    // The packets stopped at the next tile-part's SOT: that is the marker at hand.
    tile.met_sot = false;
    ++totals_.misplaced_ends;
    report_structure("the packets of a tile-part end before its length says in tile", number);
    marker.clone_from(tile.reader->last_marker());
    return true;
  }
  // An open-ended tile-part runs to the end of the data, so nothing follows it.
  if (open_ended) return false;
  if (source.position() != data_end) {
    ++totals_.misplaced_ends;
    report_structure("the packets of a tile-part do not end where its length says in tile", number);
    // Moves to the stated end so the next marker is looked for where the length puts it.
    source.move_to(data_end);
  }
  if (!marker.fetch_next(false, false)) return false;
  if (marker.code() == marker::SOT) return true;
  if (marker.code() != marker::EOC) {
    report_structure("a tile-part is followed by neither SOT nor EOC but by marker", marker.code());
  }
  return false;
}

void SequentialPacketReader::read_packets(Tile& tile, int64_t data_end, bool open_ended) {
  SourceReader& source = *state_->source;
  PacketReader& reader = *tile.reader;
  while (true) {
    // With packed headers the stop is when no header byte is left; a peeked byte is put back for
    // the packet reader.
    if (tile.headers != nullptr) {
      // Packed headers: the tile-part's packets are those whose headers it brought.
      uint8_t next = 0;
      if (!tile.headers->take_byte(next)) return;
      tile.headers->put_back(next);
    } else if (open_ended ? source.is_exhausted() : source.position() >= data_end) {
      return;
    }
    PacketPosition position;
    // A packet left pending by the previous tile-part is retried before the iterator moves on.
    if (tile.pending) {
      position = tile.pending_position;
      tile.pending = false;
    } else if (!tile.iterator->next_packet(position)) {
      return;
    }
    Precinct& precinct = precinct_for(tile, position);
    const int64_t start = source.position();
    // With packed headers a tile-part may end in packets without any codestream byte.
    reader.set_data_ended(!open_ended && source.position() >= data_end);
    const PacketReader::Outcome outcome = reader.read_next(precinct.bands, precinct.packets, false);
    // Reset so the flag holds for this one read only.
    reader.set_data_ended(false);
    // Any outcome but a full read keeps the position for the next tile-part and ends this one.
    if (outcome != PacketReader::Outcome::read) {
      tile.pending = true;
      tile.pending_position = position;
      tile.met_sot = outcome == PacketReader::Outcome::tile_part_ended;
      return;
    }
    ++totals_.packets;
    totals_.packet_bytes += source.position() - start;
    totals_.body_bytes += reader.last_body_bytes();
    // After the last layer the precinct's chains and tag-tree storage are freed; the map entry
    // stays, so a later lookup finds it emptied.
    if (precinct.packets.packets >= tile.state->layers) {
      release(precinct);
      precinct.nodes.clear();
      precinct.nodes.shrink_to_fit();
      precinct.bands = PacketBands();
    }
  }
}

SequentialPacketReader::Precinct& SequentialPacketReader::precinct_for(Tile& tile,
                                                                       const PacketPosition& position) {
  const TileComponentState& tc = tile.state->components[static_cast<std::size_t>(position.component)];
  const ResolutionState& res = tc.resolutions[static_cast<std::size_t>(position.resolution)];
  // Precinct index in raster order within the resolution: x 2, y 1 with 4 precincts across gives
  // 6.
  const int64_t index = int64_t{position.precinct.y} * res.precinct_range.size.x + position.precinct.x;
  // Component and resolution go above bit 40: component 1, resolution 2 gives (1*64+2)<<40 plus
  // the index.
  const int64_t key = ((int64_t{position.component} * 64 + position.resolution) << 40) + index;
  std::unique_ptr<Precinct>& slot = tile.precincts[key];
  if (slot != nullptr) return *slot;
  slot = std::make_unique<Precinct>();
  Precinct& precinct = *slot;
  // Above resolution 0 each band is half the resolution's size, so precinct cells halve: 64x64
  // becomes 32x32.
  const CodecPoint cell_size = res.index == 0 ? res.precinct_size
                                              : CodecPoint(res.precinct_size.y / 2, res.precinct_size.x / 2);
  const int64_t py = int64_t{res.precinct_range.origin.y} + position.precinct.y;
  const int64_t px = int64_t{res.precinct_range.origin.x} + position.precinct.x;
  CodecPoint counts[PacketBands::kMaxBands];
  int64_t nodes = 0;
  precinct.bands.count = res.last_band - res.first_band + 1;
  for (int b = res.first_band; b <= res.last_band; ++b) {
    const SubbandState& band = res.bands[b];
    // The precinct's cell in band coordinates is clipped to the band, and the code-blocks it
    // touches give that band's tag-tree size; an empty clip gives no blocks.
    const CodecRect cell(CodecPoint(static_cast<int>(band.block_anchor.y + py * cell_size.y),
                                    static_cast<int>(band.block_anchor.x + px * cell_size.x)),
                         cell_size);
    const CodecRect covered = intersect(cell, band.region);
    const CodecRect blocks = covered.is_empty() ? CodecRect()
                                                : partition_indices(band.block_anchor, band.block_size, covered);
    counts[b - res.first_band] = blocks.size;
    nodes += tag_tree_node_count(blocks.size.y, blocks.size.x);
  }
  // Checks the summed node count against kMostTagTreeNodes before allocating storage for it.
  if (nodes > ResolutionState::kMostTagTreeNodes) {
    report_error("a precinct of tile " + std::to_string(tile.number) + " holds too many code-blocks");
  }
  // Sized once before any tree takes pointers into it; each band's tree then takes its node_count
  // slice in turn.
  precinct.nodes.resize(static_cast<std::size_t>(nodes));
  StoredBlock* storage = precinct.nodes.data();
  for (int b = 0; b < precinct.bands.count; ++b) {
    TagTree& tree = precinct.bands.bands[b];
    tree = make_tag_tree(counts[b].y, counts[b].x, storage);
    reset_tag_tree(tree);
    reset_tag_tree_leaves(tree);
    for (int64_t i = 0; i < tree.leaf_count(); ++i) {
      // Only the leaves, one per code-block, carry the component's block modes.
      tree.nodes[i].block_modes = static_cast<uint8_t>(tc.block_modes);
    }
    storage += tree.node_count;
  }
  return precinct;
}

void SequentialPacketReader::release(Precinct& precinct) {
  // Returns each leaf's chain to the shared pool; the tag-tree storage itself stays with the
  // precinct.
  for (int b = 0; b < precinct.bands.count; ++b) {
    const TagTree& tree = precinct.bands.bands[b];
    for (int64_t i = 0; i < tree.leaf_count(); ++i) tree.nodes[i].release_chain(*state_->pool);
  }
}

}  // namespace jp2codec
