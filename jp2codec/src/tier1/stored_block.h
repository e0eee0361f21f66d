// The coded data of one code-block between its coding and its packets: a chain of
// DataChunks in one of two byte formats (all numbers big-endian):
//  - encoded block: per pass its slope (16 bits) and length (16 bits), then the
//    bytes of all passes;
//  - received block: per contributing packet its layer (16 bits), per code-word
//    segment its length (15 bits, bit 15 set when another segment follows) and
//    pass count (8 bits), then the contribution's bytes.
// The record doubles as the leaf node of the band's tag trees.
#ifndef JP2CODEC_TIER1_STORED_BLOCK_H
#define JP2CODEC_TIER1_STORED_BLOCK_H

#include <cstdint>

#include "tier1/chunk_pool.h"

namespace jp2codec {

struct CodeBlockRecord;

// Packet-data faults are thrown as these small integers.
constexpr int kFaultInvalidLength = 13;

// Largest pass length the encoded format holds.
constexpr int32_t kMaxStoredPassLength = 0xFFFF;

class StoredBlock {
 public:
  // Writes the encoded format for record.num_passes passes and rewinds to the head.
  // A pass length that does not fit 16 bits (or a pass count beyond 8 bits) is
  // thrown as kFaultInvalidLength before anything is stored.
  void store_from_record(const CodeBlockRecord& record, ChunkPool& pool);
  // Hands the received passes of layers below layer_limit to the record; only
  // passes whose bytes are all present are handed over.
  void load_into_record(CodeBlockRecord& record, int32_t layer_limit);
  // Drops the passes from the first one whose slope is non-zero and at most
  // threshold back to the last truncation point before it; true if any dropped.
  bool trim_passes(uint16_t threshold, ChunkPool& pool);

  // Chain writing at the cursor (the chain's end while it is written).
  void append_byte(uint8_t value, ChunkPool& pool);
  void append_u16(uint32_t value, ChunkPool& pool);
  void append_bytes(const uint8_t* bytes, int32_t count, ChunkPool& pool);
  // Received format: adds count body bytes to the 16-bit byte total; a total that
  // would not fit is thrown as kFaultInvalidLength.
  void add_to_byte_total(int32_t count);
  // Gives the whole chain back and clears the chain fields.
  void release_chain(ChunkPool& pool);

  bool is_included() const { return zero_plane_state != 0; }
  int32_t byte_total() const { return inclusion_state; }

  DataChunk* head = nullptr;
  DataChunk* cursor = nullptr;
  uint8_t cursor_offset = 0;
  uint8_t block_modes = 0;
  uint8_t zero_plane_value = 0;
  uint8_t zero_plane_state = 0;  // the Lblock once the block is included
  uint16_t inclusion_value = 0xFFFF;
  uint16_t inclusion_state = 0;  // the byte total once the block is included
  uint8_t stored_passes = 0;     // 0xFF: the block's data are read but discarded
  uint8_t passes_so_far = 0;
  uint16_t layer_bytes = 0;
  StoredBlock* parent = nullptr;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_STORED_BLOCK_H
