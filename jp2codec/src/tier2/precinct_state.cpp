/*
 * Lays out a precinct's bands as tag trees inside its pool record, sets each block's outstanding
 * mark from the restricted block ranges, and sizes or writes its packets layer by layer.
 * initialise must come before refresh, measure_packet or emit_packet, because it fills in the band
 * ranges and trees they walk. drop_data empties the trees, so those loops do nothing until
 * initialise runs again. While writing, measure_packet sizes a layer, trimming stored passes when
 * asked, and emit_packet then writes the layers in order, advancing packets.packets.
 */
#include "tier2/precinct_state.h"

#include <algorithm>
#include <cstdlib>

#include "codestream/codestream_state.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_state.h"
#include "jp2codec/messages.h"
#include "tier1/chunk_pool.h"
#include "tier1/stored_block.h"
#include "messages/error_report.h"

namespace jp2codec {

namespace {

// The block range of a band inside precinct (row, column) of its resolution.
CodecRect precinct_blocks(const ResolutionState& resolution, const SubbandState& band, CodecPoint precinct) {
  // Above resolution 0, each band's precinct cell is half the resolution's precinct size in each
  // direction. With a 64 by 64 precinct, the cell is 32 by 32.
  const CodecPoint cell_size = resolution.index == 0
                                   ? resolution.precinct_size
                                   : CodecPoint(resolution.precinct_size.y / 2, resolution.precinct_size.x / 2);
  const int64_t py = int64_t{resolution.precinct_range.origin.y} + precinct.y;
  const int64_t px = int64_t{resolution.precinct_range.origin.x} + precinct.x;
  // The cell is placed from the band's block anchor at its absolute precinct index; for example,
  // column 2 with 32-wide cells starts 64 past the anchor.
  const CodecRect cell(CodecPoint(static_cast<int>(band.block_anchor.y + py * cell_size.y),
                                  static_cast<int>(band.block_anchor.x + px * cell_size.x)),
                       cell_size);
  const CodecRect covered = intersect(cell, band.region);
  // A cell that misses the band region gives an empty block range, and so a tag tree with no
  // blocks.
  if (covered.is_empty()) return CodecRect();
  return partition_indices(band.block_anchor, band.block_size, covered);
}

// Reading without keeping decoded data: whether the precinct is needed by the input
// restrictions (its component visible, its resolution not discarded, its cell
// within the resolution's restricted precinct range).
bool is_relevant(const ResolutionState& resolution, CodecPoint precinct) {
  const TileComponentState* component = resolution.component;
  // Without a tile or codestream to restrict, or when decoded data are kept, every precinct counts
  // as relevant.
  if (component == nullptr || component->tile == nullptr) return true;
  const TileState& tile = *component->tile;
  if (tile.codestream == nullptr || tile.codestream->persistent) return true;
  if (component->index < tile.first_component ||
      component->index >= tile.first_component + tile.visible_components) {
    return false;
  }
  // A resolution index above the component's available levels is discarded.
  if (resolution.index > component->available_levels) return false;
  const CodecPoint cell(resolution.precinct_range.origin.y + precinct.y,
                        resolution.precinct_range.origin.x + precinct.x);
  const CodecRect& range = resolution.restricted_precinct_range;
  // The absolute cell must lie within the half-open restricted precinct range on both axes.
  return cell.y >= range.origin.y && cell.y < range.origin.y + range.size.y && cell.x >= range.origin.x &&
         cell.x < range.origin.x + range.size.x;
}

// Reading: the blocks of the band's part of the precinct that lie in its restricted
// block range are the ones to be opened; the others' data are passed over unless
// decoded data are kept (the restrictions may change between openings).
int64_t mark_blocks_outside_restriction(const SubbandState& band, const CodecRect& blocks, const TagTree& tree,
                                        bool keep_all) {
  const CodecRect& wanted = band.restricted_block_range;
  int64_t inside = 0;
  for (int y = 0; y < blocks.size.y; ++y) {
    for (int x = 0; x < blocks.size.x; ++x) {
      const bool in = rect_holds(wanted, CodecPoint(blocks.origin.y + y, blocks.origin.x + x));
      // The leaves come first in a tree's nodes, in row-major order over the precinct's blocks.
      StoredBlock& block = tree.nodes[static_cast<int64_t>(y) * blocks.size.x + x];
      block.outstanding = in ? 1 : 0;
      if (in) {
        ++inside;
      } else if (!keep_all) {
        // A block outside the restriction is marked discarded so its data are passed over instead
        // of stored.
        block.stored_passes = kDiscardedBlock;
      }
    }
  }
  return inside;
}

bool keeps_decoded_data(const ResolutionState& resolution) {
  const TileComponentState* component = resolution.component;
  // With no codestream to consult, decoded data are kept.
  if (component == nullptr || component->tile == nullptr || component->tile->codestream == nullptr) return true;
  return component->tile->codestream->persistent;
}

}  // namespace

int64_t precinct_node_count(const ResolutionState& resolution, CodecPoint precinct) {
  int64_t nodes = 0;
  for (int b = resolution.first_band; b <= resolution.last_band; ++b) {
    const CodecRect blocks = precinct_blocks(resolution, resolution.bands[b], precinct);
    nodes += tag_tree_node_count(blocks.size.y, blocks.size.x);
  }
  return nodes;
}

// Every field is reset because the record may come from a free list and still hold another
// precinct's values.
void PrecinctState::initialise(ResolutionState& owner, CodecPoint precinct, int32_t layer_count,
                               int32_t block_modes, bool reading) {
  resolution = &owner;
  position = precinct;
  packets_known = addressable = no_block_to_open = parked = complete = false;
  relevant = !reading || is_relevant(owner, precinct);
  layers = layer_count;
  packets_expected = layer_count;
  packets = PrecinctPackets();
  outstanding_blocks = 0;
  address = 0;
  layer_sizes.clear();
  layer_thresholds.clear();
  output = Output();
  band_count = owner.last_band - owner.first_band + 1;
  trees = PacketBands();
  trees.count = band_count;
  StoredBlock* storage = nodes();
  for (int b = 0; b < band_count; ++b) {
    SubbandState& subband = owner.bands[owner.first_band + b];
    const CodecRect range = precinct_blocks(owner, subband, precinct);
    bands[b].subband = &subband;
    bands[b].first_block = range.origin;
    bands[b].blocks = range.size;
    TagTree& tree = trees.bands[b];
    // Trees take consecutive stretches of the record's node space; load_precinct picks a size
    // class at least this precinct's node count, so the last tree still fits.
    tree = make_tag_tree(range.size.y, range.size.x, storage);
    reset_tag_tree(tree);
    if (reading) reset_tag_tree_leaves(tree);
    // The block modes are stored in 8 bits, so any higher bits of block_modes are dropped.
    for (int64_t i = 0; i < tree.leaf_count(); ++i) tree.nodes[i].block_modes = static_cast<uint8_t>(block_modes);
    storage += tree.node_count;
    if (reading) {
      outstanding_blocks += mark_blocks_outside_restriction(subband, range, tree, keeps_decoded_data(owner));
    } else {
      // When writing, every block is outstanding until its data are supplied.
      for (int64_t i = 0; i < tree.leaf_count(); ++i) tree.nodes[i].outstanding = 1;
      outstanding_blocks += tree.leaf_count();
    }
  }
  // A precinct being read whose blocks all lie outside the restrictions has none to open.
  no_block_to_open = reading && outstanding_blocks == 0;
}

int64_t PrecinctState::block_count() const {
  int64_t count = 0;
  for (int b = 0; b < band_count; ++b) count += trees.bands[b].leaf_count();
  return count;
}

void PrecinctState::drop_data(ChunkPool& pool) {
  for (int b = 0; b < band_count; ++b) {
    const TagTree& tree = trees.bands[b];
    for (int64_t i = 0; i < tree.leaf_count(); ++i) {
      tree.nodes[i].release_chain(pool);
      tree.nodes[i].stored_passes = kDiscardedBlock;
      tree.nodes[i].outstanding = 0;
    }
  }
  // With band_count at 0, later loops over the bands do nothing until initialise lays the precinct
  // out again.
  trees = PacketBands();
  band_count = 0;
  // An addressable precinct keeps its layer sizes.
  if (!addressable) {
    layer_sizes.clear();
    layer_sizes.shrink_to_fit();
  }
}

void PrecinctState::refresh(int32_t layer_count) {
  complete = false;
  layers = layer_count;
  outstanding_blocks = 0;
  for (int b = 0; b < band_count; ++b) {
    const PrecinctBand& band = bands[b];
    const CodecRect& wanted = band.subband->restricted_block_range;
    const TagTree& tree = trees.bands[b];
    for (int y = 0; y < band.blocks.y; ++y) {
      for (int x = 0; x < band.blocks.x; ++x) {
        StoredBlock& block = tree.nodes[int64_t{y} * band.blocks.x + x];
        // A block whose data were read once and dropped cannot be opened again.
        const bool awaited = rect_holds(wanted, CodecPoint(band.first_block.y + y, band.first_block.x + x)) &&
                             block.stored_passes != kDiscardedBlock;
        block.outstanding = awaited ? 1 : 0;
        if (awaited) ++outstanding_blocks;
      }
    }
  }
  no_block_to_open = outstanding_blocks == 0;
}

int64_t PrecinctState::measure_packet(int64_t* header_bytes, int32_t layer, uint16_t threshold,
                                      bool trim, int64_t budget, bool trim_first, PacketMarkers markers,
                                      ChunkPool& pool) {
  // Sizing needs every block's data in place.
  if (outstanding_blocks > 0) report_error("a packet cannot be sized while code-blocks of its precinct are open");
  // The vector is created on first use, with at least one entry even when layers is 0.
  if (layer_sizes.empty()) layer_sizes.assign(static_cast<std::size_t>(std::max(layers, 1)), 0);
  // Sizing layer 0 starts a new round, in which every layer counts as an empty packet until it is
  // sized itself.
  if (layer == 0) std::fill(layer_sizes.begin(), layer_sizes.end(), empty_packet_bytes(markers));
  layer_sizes[static_cast<std::size_t>(layer)] = 0;
  // Visits the last band's last leaf first and stops at the first block for which the action
  // returns true.
  auto for_blocks_backwards = [&](auto action) {
    for (int b = band_count - 1; b >= 0; --b) {
      const TagTree& tree = trees.bands[b];
      for (int64_t i = tree.leaf_count() - 1; i >= 0; --i) {
        if (action(tree.nodes[i])) return true;
      }
    }
    return false;
  };
  if (trim_first) {
    for_blocks_backwards([&](StoredBlock& block) {
      block.trim_passes(threshold, pool);
      return false;
    });
  }
  const int64_t overhead = empty_packet_bytes(markers);
  int64_t total = 0;
  while (true) {
    const int64_t bodies = plan_packet(trees, layer, threshold);
    // Without trim, a body total that already passes the budget is returned as an estimate, plus
    // the empty-packet overhead, without writing the header.
    if (!trim && bodies + overhead > budget) {
      total = bodies + overhead;
      if (header_bytes != nullptr) *header_bytes = overhead;
      break;
    }
    int64_t header = 0;
    // The packet is written with no output, only to learn its total and header sizes.
    total = write_packet(trees, layer, false, markers, 0, nullptr, &header);
    if (header_bytes != nullptr) *header_bytes = header;
    if (total > budget && trim) {
      // The threshold is raised by one, capped at 0xFFFF, so passes at the current threshold are
      // trimmed. With 100 the trim uses 101; with 0xFFFF it stays 0xFFFF.
      const uint16_t trim_threshold = static_cast<uint16_t>(std::min<int>(threshold + 1, 0xFFFF));
      // One block, the first found backwards that trim_passes reports as changed, is trimmed, and
      // the packet is sized again; when no block changes, the loop ends over budget.
      if (for_blocks_backwards([&](StoredBlock& block) { return block.trim_passes(trim_threshold, pool); })) {
        continue;
      }
    }
    if (trim) {
      for (int b = 0; b < band_count; ++b) commit_tag_tree_states(trees.bands[b]);
    } else {
      // Without trim, the tag trees go back to their earlier state, so measuring leaves the
      // precinct as it was.
      for (int b = 0; b < band_count; ++b) restore_tag_tree_states(trees.bands[b]);
    }
    break;
  }
  layer_sizes[static_cast<std::size_t>(layer)] = total;
  return total;
}

int64_t PrecinctState::emit_packet(uint16_t threshold, bool empty, PacketMarkers markers, uint16_t sequence,
                                   ByteOutput& output) {
  // The layer written is the number of packets already emitted, so packets must be emitted in
  // layer order.
  const int32_t layer = packets.packets;
  // An empty packet is written without a plan, and its tag-tree state is not committed.
  if (!empty) plan_packet(trees, layer, threshold);
  const int64_t bytes = write_packet(trees, layer, empty, markers, sequence, &output);
  if (!empty) commit_packet(trees);
  ++packets.packets;
  return bytes;
}

}  // namespace jp2codec
