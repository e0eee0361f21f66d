#include "tier1/stored_block.h"

#include <algorithm>

#include "tier1/chain_reader.h"
#include "tier1/code_block_record.h"

namespace jp2codec {

void StoredBlock::append_byte(uint8_t value, ChunkPool& pool) {
  if (head == nullptr) {
    head = cursor = pool.take_chunk();
    cursor_offset = 0;
  } else if (cursor_offset >= kChunkDataBytes) {
    DataChunk* next = pool.take_chunk();
    cursor->next = next;
    cursor = next;
    cursor_offset = 0;
  }
  cursor->bytes[cursor_offset++] = value;
}

void StoredBlock::append_u16(uint32_t value, ChunkPool& pool) {
  append_byte(static_cast<uint8_t>(value >> 8), pool);
  append_byte(static_cast<uint8_t>(value), pool);
}

void StoredBlock::append_bytes(const uint8_t* bytes, int32_t count, ChunkPool& pool) {
  while (count > 0) {
    if (head == nullptr || cursor_offset >= kChunkDataBytes) {
      append_byte(*bytes++, pool);
      --count;
      continue;
    }
    const int32_t run = std::min<int32_t>(count, kChunkDataBytes - cursor_offset);
    std::copy(bytes, bytes + run, cursor->bytes + cursor_offset);
    cursor_offset = static_cast<uint8_t>(cursor_offset + run);
    bytes += run;
    count -= run;
  }
}

void StoredBlock::add_to_byte_total(int32_t count) {
  const int32_t total = static_cast<int32_t>(inclusion_state) + count;
  if (count < 0 || total > 0xFFFF) throw kFaultInvalidLength;
  inclusion_state = static_cast<uint16_t>(total);
}

void StoredBlock::release_chain(ChunkPool& pool) {
  pool.give_back_chain(head);
  head = cursor = nullptr;
  cursor_offset = 0;
}

void StoredBlock::store_from_record(const CodeBlockRecord& record, ChunkPool& pool) {
  const int32_t passes = std::max(record.num_passes, 0);
  if (passes > 0xFE) throw kFaultInvalidLength;
  for (int32_t i = 0; i < passes; ++i) {
    if (record.pass_lengths[i] < 0 || record.pass_lengths[i] > kMaxStoredPassLength) {
      throw kFaultInvalidLength;
    }
  }
  release_chain(pool);
  head = cursor = pool.take_chunk();
  cursor_offset = 0;
  int32_t total = 0;
  for (int32_t i = 0; i < passes; ++i) {
    append_u16(record.pass_slopes[i], pool);
    append_u16(static_cast<uint32_t>(record.pass_lengths[i]), pool);
    total += record.pass_lengths[i];
  }
  append_bytes(record.data, total, pool);
  cursor = head;
  cursor_offset = 0;
  stored_passes = static_cast<uint8_t>(passes);
  zero_plane_value = static_cast<uint8_t>(std::clamp(record.missing_msbs, 0, 255));
}

void StoredBlock::load_into_record(CodeBlockRecord& record, int32_t layer_limit) {
  record.num_passes = 0;
  // A block no packet has included is zero in every plane of its band (the record's
  // magnitude bits), not in the 255 its tag tree starts from.
  record.missing_msbs = is_included() ? zero_plane_value : std::max(record.magnitude_bits, 0);
  if (!is_included() || stored_passes == 0xFF || head == nullptr) return;
  const int32_t total = byte_total();
  if (record.data_capacity < total + 2) record.reserve_data(total + 4096, false);
  const int32_t pass_count = stored_passes;
  if (record.pass_capacity < pass_count) record.reserve_passes(pass_count + 32, false);

  ChainReader reader(head, cursor, cursor_offset);
  int32_t bytes_left = total;
  int32_t passes = 0;
  int32_t data_used = 0;
  uint32_t layer = 0;
  bool complete = true;
  while (complete && reader.read_u16(&layer) && static_cast<int32_t>(layer) < layer_limit) {
    // The contribution's segment records, then its bytes pass by pass.
    const int32_t first_pass = passes;
    uint32_t more = 0x8000;
    while (more != 0) {
      uint32_t length_field = 0;
      uint32_t count = 0;
      if (!reader.read_u16(&length_field) || !reader.read_byte(&count)) {
        complete = false;
        break;
      }
      more = length_field & 0x8000;
      if (passes + static_cast<int32_t>(count) > record.pass_capacity) {
        complete = false;  // more passes than the block says it stores
        break;
      }
      for (uint32_t k = 0; k < count; ++k) {
        record.pass_lengths[passes] = k == 0 ? static_cast<int32_t>(length_field & 0x7FFF) : 0;
        record.pass_slopes[passes] = 0;
        ++passes;
      }
    }
    if (passes > first_pass) {
      record.pass_slopes[passes - 1] = static_cast<uint16_t>(0xFFFF - layer);
    }
    for (int32_t p = first_pass; p < passes; ++p) {
      const int32_t length = record.pass_lengths[p];
      if (!complete || length > bytes_left ||
          !reader.read_bytes(record.data + data_used, length)) {
        complete = false;
        break;
      }
      data_used += length;
      bytes_left -= length;
      record.num_passes = p + 1;
    }
  }
  // Data cut inside a contribution: the passes that did come still belong to its
  // layer, and a copy of the record would drop passes that carry no layer's slope.
  const int32_t last = record.num_passes - 1;
  if (last >= 0 && record.pass_slopes[last] == 0) record.pass_slopes[last] = static_cast<uint16_t>(0xFFFF - layer);
}

bool StoredBlock::trim_passes(uint16_t threshold, ChunkPool& pool) {
  if (head == nullptr || stored_passes == 0 || stored_passes == 0xFF) return false;
  const int32_t passes = stored_passes;
  // The write cursor of an encoded block rests at the head, so the chain's end is
  // where its links end.
  ChainReader reader(head, nullptr, 0);
  int32_t stop = passes;
  int32_t kept = 0;
  int64_t kept_bytes = 0;
  int64_t bytes_so_far = 0;
  for (int32_t i = 0; i < passes; ++i) {
    uint32_t slope = 0;
    uint32_t length = 0;
    if (!reader.read_u16(&slope) || !reader.read_u16(&length)) return false;
    if (slope != 0 && slope <= threshold) {
      stop = i;
      break;
    }
    bytes_so_far += length;
    if (slope != 0) {
      kept = i + 1;
      kept_bytes = bytes_so_far;
    }
  }
  if (stop == passes) return false;
  // Zero the records of the dropped passes.
  ChainReader writer(head, nullptr, 0);
  writer.skip(4 * kept);
  for (int32_t i = kept; i < passes; ++i) {
    for (int k = 0; k < 4; ++k) {
      writer.at_end();
      if (writer.chunk() == nullptr) break;
      writer.chunk()->bytes[writer.offset()] = 0;
      writer.skip(1);
    }
  }
  // Keep the chunks that hold the records and the kept bytes.
  int64_t keep = 4 * static_cast<int64_t>(passes) + kept_bytes;
  DataChunk* last = head;
  while (keep > kChunkDataBytes && last->next != nullptr) {
    last = last->next;
    keep -= kChunkDataBytes;
  }
  const bool cursor_released = [&] {
    for (DataChunk* c = last->next; c != nullptr; c = c->next) {
      if (c == cursor) return true;
    }
    return false;
  }();
  pool.give_back_chain(last->next);
  last->next = nullptr;
  if (cursor_released) {
    cursor = head;
    cursor_offset = 0;
  }
  return true;
}

}  // namespace jp2codec
