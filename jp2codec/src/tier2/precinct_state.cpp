#include "tier2/precinct_state.h"

#include <algorithm>

#include "codestream/tile_geometry.h"
#include "codestream/tile_state.h"
#include "tier1/chunk_pool.h"

namespace jp2codec {

namespace {

// The block range of a band inside precinct (row, column) of its resolution.
CodecRect precinct_blocks(const ResolutionState& resolution, const SubbandState& band, CodecPoint precinct) {
  const CodecPoint cell_size = resolution.index == 0
                                   ? resolution.precinct_size
                                   : CodecPoint(resolution.precinct_size.y / 2, resolution.precinct_size.x / 2);
  const int64_t py = int64_t{resolution.precinct_range.origin.y} + precinct.y;
  const int64_t px = int64_t{resolution.precinct_range.origin.x} + precinct.x;
  const CodecRect cell(CodecPoint(static_cast<int>(band.block_anchor.y + py * cell_size.y),
                                  static_cast<int>(band.block_anchor.x + px * cell_size.x)),
                       cell_size);
  const CodecRect covered = intersect(cell, band.region);
  if (covered.is_empty()) return CodecRect();
  return partition_indices(band.block_anchor, band.block_size, covered);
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

void PrecinctState::initialise(ResolutionState& owner, CodecPoint precinct, int32_t layer_count,
                               int32_t block_modes, bool reading) {
  resolution = &owner;
  position = precinct;
  packets_known = addressable = no_block_to_open = parked = complete = false;
  relevant = true;
  layers = layer_count;
  packets_expected = layer_count;
  packets = PrecinctPackets();
  outstanding_blocks = 0;
  address = 0;
  layer_sizes.clear();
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
    tree = make_tag_tree(range.size.y, range.size.x, storage);
    reset_tag_tree(tree);
    if (reading) reset_tag_tree_leaves(tree);
    for (int64_t i = 0; i < tree.leaf_count(); ++i) tree.nodes[i].block_modes = static_cast<uint8_t>(block_modes);
    storage += tree.node_count;
    outstanding_blocks += tree.leaf_count();
  }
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
      tree.nodes[i].stored_passes = 0xFF;
    }
  }
  trees = PacketBands();
  band_count = 0;
  if (!addressable) {
    layer_sizes.clear();
    layer_sizes.shrink_to_fit();
  }
}

void PrecinctState::refresh(int32_t layer_count) {
  complete = false;
  layers = layer_count;
  outstanding_blocks = block_count();
}

}  // namespace jp2codec
