// The per-block part of packet headers: inclusion, zero bit-planes, new passes,
// Lblock and segment lengths, and the planning of a block's passes for a layer.
#include "tier2/packet_header_bits.h"

#include <algorithm>

#include "codestream/byte_input.h"
#include "jp2codec/byte_io.h"
#include "tier1/chain_reader.h"
#include "tier1/code_block_record.h"
#include "tier1/stored_block.h"
#include "tier2/header_bits.h"
#include "tier2/tag_tree.h"

namespace jp2codec {

namespace {

constexpr int32_t kFirstLblock = 3;
constexpr int32_t kMaxLblock = 255;
constexpr int32_t kMaxStoredPasses = 0xFE;

int32_t floor_log2(int32_t value) {
  int32_t result = 0;
  while (value > 1) {
    value >>= 1;
    ++result;
  }
  return result;
}

int32_t bits_for(int64_t value) {
  int32_t bits = 0;
  while (value > 0) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

struct Segment {
  int32_t passes;
  int64_t bytes;
};

void carry_inclusion_up(StoredBlock* node, uint16_t value) {
  for (StoredBlock* up = node->parent; up != nullptr; up = up->parent) {
    if (up->inclusion_value <= value) break;
    up->inclusion_value = value;
  }
}

void carry_zero_planes_up(StoredBlock* node, uint8_t value) {
  for (StoredBlock* up = node->parent; up != nullptr; up = up->parent) {
    if (up->zero_plane_value <= value) break;
    up->zero_plane_value = value;
  }
}

}  // namespace

void write_pass_count(HeaderBitWriter& writer, int32_t passes) {
  if (passes == 1) {
    writer.write_bit(0);
  } else if (passes == 2) {
    writer.write_bits(2, 2);
  } else if (passes <= 5) {
    writer.write_bits(3, 2);
    writer.write_bits(static_cast<uint32_t>(passes - 3), 2);
  } else if (passes <= 36) {
    writer.write_bits(0xF, 4);
    writer.write_bits(static_cast<uint32_t>(passes - 6), 5);
  } else {
    writer.write_bits(0x1FF, 9);
    writer.write_bits(static_cast<uint32_t>(passes - 37), 7);
  }
}

int32_t read_pass_count(HeaderBitReader& reader) {
  if (reader.read_bit() == 0) return 1;
  if (reader.read_bit() == 0) return 2;
  const uint32_t two = reader.read_bits(2);
  if (two < 3) return 3 + static_cast<int32_t>(two);
  const uint32_t five = reader.read_bits(5);
  if (five < 31) return 6 + static_cast<int32_t>(five);
  return 37 + static_cast<int32_t>(reader.read_bits(7));
}

int32_t segment_passes(int32_t block_modes, int32_t passes_before, int32_t remaining) {
  int32_t passes = remaining;
  if ((block_modes & kModeTerminate) != 0) {
    passes = 1;
  } else if ((block_modes & kModeBypass) != 0) {
    if (passes_before < 10) {
      passes = 10 - passes_before;
    } else {
      // A significance pass and its refinement pass are raw and end together.
      passes = (passes_before - 10) % 3 == 0 ? 2 : 1;
    }
  }
  return std::min(passes, remaining);
}

int64_t StoredBlock::plan_layer(int32_t layer, uint16_t threshold) {
  if (layer == 0) {
    cursor = head;
    cursor_offset = 0;
    passes_so_far = 0;
    inclusion_value = 0xFFFF;
    inclusion_state = saved_inclusion_state = 0;
    zero_plane_state = saved_zero_plane_state = 0;
    if (stored_passes == 0) zero_plane_value = 0xFF;
    carry_zero_planes_up(this, zero_plane_value);
  }
  planned_passes = 0;
  layer_bytes = 0;
  int64_t bytes = 0;
  if (head != nullptr && stored_passes != 0xFF) {
    ChainReader records(head, nullptr, 0);
    records.skip(4 * passes_so_far);
    const PacketPasses given =
        passes_in_one_packet(passes_so_far, stored_passes, threshold, [&](uint32_t& slope, uint32_t& length) {
          return records.read_u16(&slope) && records.read_u16(&length);
        });
    planned_passes = static_cast<uint8_t>(given.end - passes_so_far);
    bytes = given.bytes;
  }
  layer_bytes = static_cast<uint16_t>(bytes);
  if (!is_included()) {
    inclusion_value = planned_passes > 0 ? static_cast<uint16_t>(layer) : 0xFFFF;
    if (planned_passes > 0) carry_inclusion_up(this, inclusion_value);
  }
  return bytes;
}

void StoredBlock::write_header_bits(HeaderBitWriter& writer, int32_t layer) {
  if (!is_included()) {
    encode_inclusion(this, layer + 1, writer);
    if (planned_passes == 0) return;
    encode_zero_planes(this, zero_plane_value + 1, writer);
    zero_plane_state = kFirstLblock;
  } else {
    writer.write_bit(planned_passes > 0 ? 1 : 0);
    if (planned_passes == 0) return;
  }
  write_pass_count(writer, planned_passes);

  Segment segments[kMaxNewPasses];
  int32_t segment_count = 0;
  ChainReader records(head, nullptr, 0);
  records.skip(4 * passes_so_far);
  int32_t done = 0;
  int32_t increase = 0;
  while (done < planned_passes) {
    Segment& segment = segments[segment_count++];
    segment.passes = segment_passes(block_modes, passes_so_far + done, planned_passes - done);
    segment.bytes = 0;
    for (int32_t p = 0; p < segment.passes; ++p) {
      uint32_t slope = 0;
      uint32_t length = 0;
      records.read_u16(&slope);
      records.read_u16(&length);
      segment.bytes += length;
    }
    done += segment.passes;
    increase = std::max(increase, bits_for(segment.bytes) - floor_log2(segment.passes) - lblock());
  }
  for (int32_t i = 0; i < increase; ++i) writer.write_bit(1);
  writer.write_bit(0);
  zero_plane_state = static_cast<uint8_t>(lblock() + increase);
  for (int32_t s = 0; s < segment_count; ++s) {
    writer.write_bits(static_cast<uint32_t>(segments[s].bytes),
                      lblock() + floor_log2(segments[s].passes));
  }
}

int64_t StoredBlock::read_header_bits(HeaderBitReader& reader, int32_t layer, bool discard,
                                      ChunkPool& pool) {
  layer_bytes = 0;
  if (!is_included()) {
    decode_inclusion(this, layer + 1, reader);
    if (inclusion_value >= inclusion_state) return 0;  // still unknown: not included
    if (inclusion_value != layer) throw kFaultInconsistentInclusion;
    while (zero_plane_value >= zero_plane_state) {
      decode_zero_planes(this, zero_plane_state + 1, reader);
    }
    zero_plane_state = kFirstLblock;
    inclusion_state = 0;  // from now on the block's byte total
  } else if (reader.read_bit() == 0) {
    return 0;
  }
  const int32_t passes = read_pass_count(reader);
  if (passes_so_far + passes > kMaxStoredPasses) throw kFaultInvalidLength;

  int32_t lblock_now = lblock();
  while (reader.read_bit() != 0) {
    if (lblock_now == kMaxLblock) throw kFaultInvalidLength;
    ++lblock_now;
  }
  zero_plane_state = static_cast<uint8_t>(lblock_now);

  Segment segments[kMaxNewPasses];
  int32_t segment_count = 0;
  int64_t total = 0;
  for (int32_t done = 0; done < passes;) {
    Segment& segment = segments[segment_count++];
    segment.passes = segment_passes(block_modes, passes_so_far + done, passes - done);
    segment.bytes = 0;
    const int32_t bits = lblock_now + floor_log2(segment.passes);
    for (int32_t b = 0; b < bits; ++b) {
      segment.bytes = 2 * segment.bytes + reader.read_bit();
      if (segment.bytes > kMaxSegmentLength) throw kFaultInvalidLength;
    }
    total += segment.bytes;
    if (total > kMaxBlockPacketBytes) throw kFaultInvalidLength;
    done += segment.passes;
  }

  if (!discard) {
    append_u16(static_cast<uint32_t>(layer), pool);
    for (int32_t s = 0; s < segment_count; ++s) {
      const uint32_t more = s + 1 < segment_count ? 0x8000 : 0;
      append_u16(static_cast<uint32_t>(segments[s].bytes) | more, pool);
      append_byte(static_cast<uint8_t>(segments[s].passes), pool);
    }
    stored_passes = static_cast<uint8_t>(stored_passes + passes);
  }
  passes_so_far = static_cast<uint8_t>(passes_so_far + passes);
  layer_bytes = static_cast<uint16_t>(total);
  return total;
}

void StoredBlock::read_body(ByteInput& input, bool discard, ChunkPool& pool) {
  uint8_t buffer[256];
  int32_t left = layer_bytes;
  while (left > 0) {
    const int want = std::min<int32_t>(left, static_cast<int32_t>(sizeof buffer));
    const int got = input.take_bytes(buffer, want);
    if (!discard && got > 0) {
      add_to_byte_total(got);
      append_bytes(buffer, got, pool);
    }
    left -= got;
    if (got < want) break;  // the input ended: the passes present are kept
  }
}

void StoredBlock::write_body(ByteOutput& output) {
  if (layer_bytes == 0 || head == nullptr) return;
  ChainReader reader(head, nullptr, 0);
  int64_t offset = 4 * static_cast<int64_t>(stored_passes);
  for (int32_t pass = 0; pass < passes_so_far; ++pass) {
    uint32_t slope = 0;
    uint32_t length = 0;
    reader.read_u16(&slope);
    reader.read_u16(&length);
    offset += length;
  }
  ChainReader bytes(head, nullptr, 0);
  bytes.skip(static_cast<int32_t>(offset));
  uint8_t buffer[256];
  int32_t left = layer_bytes;
  while (left > 0) {
    const int32_t run = std::min<int32_t>(left, static_cast<int32_t>(sizeof buffer));
    if (!bytes.read_bytes(buffer, run)) return;
    output.write_bytes(buffer, static_cast<std::size_t>(run));
    left -= run;
  }
}

}  // namespace jp2codec
