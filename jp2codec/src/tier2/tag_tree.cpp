#include "tier2/tag_tree.h"

#include <algorithm>

#include "codestream/byte_input.h"
#include "tier2/header_bits.h"

namespace jp2codec {

namespace {

// The fields of one tree in a node.
struct InclusionFields {
  static uint32_t value(const StoredBlock* node) { return node->inclusion_value; }
  static void set_value(StoredBlock* node, uint32_t v) { node->inclusion_value = static_cast<uint16_t>(v); }
  static uint32_t state(const StoredBlock* node) { return node->inclusion_state; }
  static void set_state(StoredBlock* node, uint32_t s) { node->inclusion_state = static_cast<uint16_t>(s); }
  static constexpr uint32_t unknown = 0xFFFF;
  // Thresholds stop at 65535 (the last of 65535 layers): a 0 bit read at state
  // 65534 says the block is not in that layer, which the field still holds.
  static constexpr uint32_t limit = 0xFFFF;
};

struct ZeroPlaneFields {
  static uint32_t value(const StoredBlock* node) { return node->zero_plane_value; }
  static void set_value(StoredBlock* node, uint32_t v) { node->zero_plane_value = static_cast<uint8_t>(v); }
  static uint32_t state(const StoredBlock* node) { return node->zero_plane_state; }
  static void set_state(StoredBlock* node, uint32_t s) { node->zero_plane_state = static_cast<uint8_t>(s); }
  static constexpr uint32_t unknown = 0xFF;
  static constexpr uint32_t limit = kMaxZeroPlanes;
};

// Reverses the parent links from leaf to root and returns the root; the root's
// parent field then points at the node below it (null for a one-node tree).
StoredBlock* reverse_to_root(StoredBlock* leaf) {
  StoredBlock* below = nullptr;
  StoredBlock* node = leaf;
  while (true) {
    StoredBlock* up = node->parent;
    node->parent = below;
    if (up == nullptr) return node;
    below = node;
    node = up;
  }
}

// Visits the nodes from the root down to the leaf, restoring each link on the way.
// code(node, lower_bound) codes one node and returns the next node's lower bound.
template <typename Code>
void walk_down(StoredBlock* leaf, Code code) {
  StoredBlock* node = reverse_to_root(leaf);
  StoredBlock* above = nullptr;
  uint32_t lower_bound = 0;
  ByteInput* input_fault = nullptr;
  bool coding = true;
  int fault = 0;
  while (node != nullptr) {
    StoredBlock* below = node->parent;
    node->parent = above;
    if (coding) {
      // A fault stops the coding, but the links below must still be put back.
      try {
        lower_bound = code(node, lower_bound);
      } catch (int thrown) {
        coding = false;
        fault = thrown;
      } catch (ByteInput* exhausted) {
        coding = false;
        input_fault = exhausted;
      }
    }
    above = node;
    node = below;
  }
  if (input_fault != nullptr) throw input_fault;
  if (!coding) throw fault;
}

template <typename Fields>
void encode(StoredBlock* leaf, uint32_t threshold, HeaderBitWriter& writer) {
  walk_down(leaf, [&](StoredBlock* node, uint32_t lower_bound) {
    uint32_t state = std::max(Fields::state(node), lower_bound);
    const uint32_t value = Fields::value(node);
    while (state < threshold && value >= state) {
      ++state;
      writer.write_bit(value < state ? 1 : 0);
    }
    Fields::set_state(node, state);
    return std::min(value, state);
  });
}

// A value still unknown is at least the state; a 1 bit fixes it at the state.
template <typename Fields>
void decode(StoredBlock* leaf, uint32_t threshold, HeaderBitReader& reader) {
  walk_down(leaf, [&](StoredBlock* node, uint32_t lower_bound) {
    uint32_t state = std::max(Fields::state(node), lower_bound);
    uint32_t value = Fields::value(node);
    while (state < threshold && value >= state) {
      if (reader.read_bit() != 0) {
        value = state;
      } else if (state >= Fields::limit) {
        // The value would pass what the field holds: the whole walk is abandoned.
        Fields::set_state(node, state);
        throw Fields::limit == kMaxZeroPlanes ? kFaultTooManyZeroPlanes : kFaultInvalidLength;
      }
      ++state;
    }
    Fields::set_state(node, state);
    Fields::set_value(node, value);
    return std::min(value, state);
  });
}

}  // namespace

int64_t tag_tree_node_count(int32_t height, int32_t width) {
  if (height <= 0 || width <= 0) return 0;
  int64_t count = 0;
  int64_t h = height;
  int64_t w = width;
  while (true) {
    count += h * w;
    if (h == 1 && w == 1) return count;
    h = (h + 1) / 2;
    w = (w + 1) / 2;
  }
}

TagTree make_tag_tree(int32_t height, int32_t width, StoredBlock* storage) {
  TagTree tree;
  tree.node_count = tag_tree_node_count(height, width);
  if (tree.node_count == 0) return tree;
  tree.nodes = storage;
  tree.height = height;
  tree.width = width;
  std::fill(storage, storage + tree.node_count, StoredBlock());
  int64_t h = height;
  int64_t w = width;
  StoredBlock* level = storage;
  while (h > 1 || w > 1) {
    const int64_t next_w = (w + 1) / 2;
    StoredBlock* next_level = level + h * w;
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) level[y * w + x].parent = next_level + (y / 2) * next_w + x / 2;
    }
    level = next_level;
    h = (h + 1) / 2;
    w = next_w;
  }
  return tree;
}

void reset_tag_tree(const TagTree& tree) {
  for (int64_t i = tree.leaf_count(); i < tree.node_count; ++i) {
    StoredBlock& node = tree.nodes[i];
    node.zero_plane_value = 0xFF;
    node.zero_plane_state = 0;
    node.inclusion_value = 0xFFFF;
    node.inclusion_state = 0;
    node.saved_zero_plane_state = 0;
    node.saved_inclusion_state = 0;
    node.layer_bytes = 0xFFFF;
  }
}

void reset_tag_tree_leaves(const TagTree& tree) {
  for (int64_t i = 0; i < tree.leaf_count(); ++i) {
    StoredBlock& leaf = tree.nodes[i];
    leaf.zero_plane_value = 0xFF;
    leaf.zero_plane_state = 0;
    leaf.inclusion_value = 0xFFFF;
    leaf.inclusion_state = 0;
    leaf.passes_so_far = 0;
    leaf.planned_passes = 0;
    leaf.layer_bytes = 0;
    leaf.saved_zero_plane_state = 0;
    leaf.saved_inclusion_state = 0;
  }
}

void commit_tag_tree_states(const TagTree& tree) {
  for (int64_t i = 0; i < tree.node_count; ++i) {
    StoredBlock& node = tree.nodes[i];
    if (i < tree.leaf_count()) {
      node.passes_so_far = static_cast<uint8_t>(node.passes_so_far + node.planned_passes);
      node.planned_passes = 0;
    } else {
      node.layer_bytes = node.inclusion_value;  // non-leaves keep no body bytes
    }
    node.saved_zero_plane_state = node.zero_plane_state;
    node.saved_inclusion_state = node.inclusion_state;
  }
}

void restore_tag_tree_states(const TagTree& tree) {
  for (int64_t i = 0; i < tree.node_count; ++i) {
    StoredBlock& node = tree.nodes[i];
    if (i >= tree.leaf_count()) node.inclusion_value = node.layer_bytes;
    node.zero_plane_state = node.saved_zero_plane_state;
    node.inclusion_state = node.saved_inclusion_state;
  }
}

void encode_inclusion(StoredBlock* leaf, int32_t threshold, HeaderBitWriter& writer) {
  encode<InclusionFields>(leaf, static_cast<uint32_t>(threshold), writer);
}

void decode_inclusion(StoredBlock* leaf, int32_t threshold, HeaderBitReader& reader) {
  decode<InclusionFields>(leaf, static_cast<uint32_t>(threshold), reader);
}

void encode_zero_planes(StoredBlock* leaf, int32_t threshold, HeaderBitWriter& writer) {
  encode<ZeroPlaneFields>(leaf, static_cast<uint32_t>(threshold), writer);
}

void decode_zero_planes(StoredBlock* leaf, int32_t threshold, HeaderBitReader& reader) {
  try {
    decode<ZeroPlaneFields>(leaf, static_cast<uint32_t>(threshold), reader);
  } catch (...) {
    leaf->zero_plane_state = 0;  // the block stays not included
    throw;
  }
}

}  // namespace jp2codec
