#include "tier2/packet_coder.h"

#include "codestream/byte_input.h"
#include "codestream/markers.h"
#include "jp2codec/byte_io.h"
#include "tier1/chunk_pool.h"
#include "tier2/header_bits.h"

namespace jp2codec {

namespace {

template <typename Action>
void for_each_block(PacketBands& precinct, Action action) {
  for (int32_t b = 0; b < precinct.count; ++b) {
    const TagTree& tree = precinct.bands[b];
    for (int64_t i = 0; i < tree.leaf_count(); ++i) action(tree.nodes[i]);
  }
}

}  // namespace

int64_t empty_packet_bytes(PacketMarkers markers) {
  return 1 + (markers.sop ? kSopSegmentBytes : 0) + (markers.eph ? kEphBytes : 0);
}

int64_t plan_packet(PacketBands& precinct, int32_t layer, uint16_t threshold) {
  int64_t bytes = 0;
  for (int32_t b = 0; b < precinct.count; ++b) {
    const TagTree& tree = precinct.bands[b];
    if (layer == 0) {
      reset_tag_tree(tree);
    } else {
      restore_tag_tree_states(tree);
    }
    for (int64_t i = 0; i < tree.leaf_count(); ++i) {
      bytes += tree.nodes[i].plan_layer(layer, threshold);
    }
  }
  return bytes;
}

int64_t write_packet(PacketBands& precinct, int32_t layer, bool empty, PacketMarkers markers,
                     uint16_t sequence, ByteOutput* output, int64_t* header_bytes) {
  int64_t total = 0;
  if (markers.sop) {
    if (output != nullptr) {
      output->write_u16(marker::SOP);
      output->write_u16(4);
      output->write_u16(sequence);
    }
    total += kSopSegmentBytes;
  }
  HeaderBitWriter writer(output);
  writer.write_bit(empty ? 0 : 1);
  int64_t bodies = 0;
  if (!empty) {
    for_each_block(precinct, [&](StoredBlock& block) {
      block.write_header_bits(writer, layer);
      bodies += block.planned_passes > 0 ? block.layer_bytes : 0;
    });
  }
  writer.finish();
  total += writer.bytes_produced();
  if (markers.eph) {
    if (output != nullptr) output->write_u16(marker::EPH);
    total += kEphBytes;
  }
  if (header_bytes != nullptr) *header_bytes = total;
  if (!empty && output != nullptr) {
    for_each_block(precinct, [&](StoredBlock& block) {
      if (block.planned_passes > 0) block.write_body(*output);
    });
  }
  return total + bodies;
}

void commit_packet(PacketBands& precinct) {
  for (int32_t b = 0; b < precinct.count; ++b) commit_tag_tree_states(precinct.bands[b]);
}

int64_t measure_packet(PacketBands& precinct, int32_t layer, uint16_t threshold,
                       PacketMarkers markers, int64_t* header_bytes) {
  plan_packet(precinct, layer, threshold);
  const int64_t bytes = write_packet(precinct, layer, false, markers, 0, nullptr, header_bytes);
  for (int32_t b = 0; b < precinct.count; ++b) restore_tag_tree_states(precinct.bands[b]);
  return bytes;
}

int64_t read_packet_header(PacketBands& precinct, int32_t layer, bool eph,
                           HeaderBitReader& reader, bool discard, ChunkPool& pool) {
  int64_t bodies = 0;
  if (reader.read_bit() != 0) {
    for_each_block(precinct, [&](StoredBlock& block) {
      bodies += block.read_header_bits(reader, layer, discard || block.stored_passes == 0xFF, pool);
    });
  } else {
    for_each_block(precinct, [&](StoredBlock& block) { block.layer_bytes = 0; });
  }
  reader.finish();
  if (eph) {
    ByteInput& input = reader.input();
    uint8_t first = 0;
    uint8_t second = 0;
    // The marker is expected here: the watch must not take it for damage.
    const bool watching = input.marker_watch();
    input.set_marker_watch(false);
    const bool complete = input.take_byte(first) && input.take_byte(second);
    input.set_marker_watch(watching);
    if (!complete) throw &input;
    const int found = (first << 8) | second;
    if (found != marker::EPH) {
      input.put_back(second);
      input.put_back(first);
      throw first == 0xFF && second > 0x8F ? found : kFaultMissingEph;
    }
  }
  return bodies;
}

void read_packet_bodies(PacketBands& precinct, ByteInput& input, bool discard, ChunkPool& pool) {
  for_each_block(precinct, [&](StoredBlock& block) {
    if (block.layer_bytes > 0) block.read_body(input, discard || block.stored_passes == 0xFF, pool);
  });
}

}  // namespace jp2codec
