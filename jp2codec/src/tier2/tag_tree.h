// Tag trees of one band of one precinct. The nodes are StoredBlocks: first the
// band's blocks (the leaves, row by row), then each coarser level of
// ceil(h/2) x ceil(w/2) nodes down to a single root, all in one array. Both trees
// of a band (inclusion and zero bit-planes) share the nodes: each node has a value
// and a coding state for either tree.
#ifndef JP2CODEC_TIER2_TAG_TREE_H
#define JP2CODEC_TIER2_TAG_TREE_H

#include <cstdint>

#include "tier1/stored_block.h"

namespace jp2codec {

class HeaderBitReader;
class HeaderBitWriter;

struct TagTree {
  StoredBlock* nodes = nullptr;  // null for an empty band
  int32_t height = 0;            // leaves down
  int32_t width = 0;             // leaves across
  int64_t node_count = 0;

  int64_t leaf_count() const { return static_cast<int64_t>(height) * width; }
  StoredBlock* leaf(int32_t row, int32_t column) const {
    return nodes + static_cast<int64_t>(row) * width + column;
  }
};

// Nodes of all levels of a height x width tree (0 for an empty band).
int64_t tag_tree_node_count(int32_t height, int32_t width);
// Zeroes the nodes of the given storage (tag_tree_node_count entries) and links them.
TagTree make_tag_tree(int32_t height, int32_t width, StoredBlock* storage);
// Non-leaf nodes: values unknown (zero planes 255, inclusion 0xFFFF), states 0.
void reset_tag_tree(const TagTree& tree);
// Leaves of a band being read: not included, values unknown, no passes.
void reset_tag_tree_leaves(const TagTree& tree);
// After a packet has been produced: leaves move past their planned passes and keep
// their Lblock and inclusion state; non-leaves keep their states and inclusion value.
void commit_tag_tree_states(const TagTree& tree);
// Undoes whatever a sizing run changed since the last commit.
void restore_tag_tree_states(const TagTree& tree);

// Tag-tree coding of one leaf up to threshold (both trees, both directions).
// Inclusion values are 16 bits (0xFFFF unknown), zero-plane values 8 bits (255).
void encode_inclusion(StoredBlock* leaf, int32_t threshold, HeaderBitWriter& writer);
void decode_inclusion(StoredBlock* leaf, int32_t threshold, HeaderBitReader& reader);
void encode_zero_planes(StoredBlock* leaf, int32_t threshold, HeaderBitWriter& writer);
// A value passing kMaxZeroPlanes is thrown as kFaultTooManyZeroPlanes.
void decode_zero_planes(StoredBlock* leaf, int32_t threshold, HeaderBitReader& reader);

constexpr int32_t kMaxZeroPlanes = 74;

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_TAG_TREE_H
