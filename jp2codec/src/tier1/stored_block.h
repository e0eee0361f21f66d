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
class ByteInput;
class ByteOutput;
class HeaderBitReader;
class HeaderBitWriter;

// Packet-data faults are thrown as these small integers.
constexpr int kFaultInvalidLength = 13;
constexpr int kFaultInconsistentInclusion = 21;
constexpr int kFaultTooManyZeroPlanes = 74;

// The stored_passes of a block whose data are read but discarded: outside what is
// read, or read once and returned.
constexpr uint8_t kDiscardedBlock = 0xFF;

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

  // --- Packet headers (tier2/packet_header_bits.cpp) -----------------------------
  // Writing: plans the passes of this layer whose slopes lie above threshold and
  // returns their bytes; the tree values are carried up to the root.
  int64_t plan_layer(int32_t layer, uint16_t threshold);
  // Appends the block's header bits for the planned passes of layer.
  void write_header_bits(HeaderBitWriter& writer, int32_t layer);
  // Reading: decodes the block's header bits of layer, appends its segment records
  // to the chain unless discard, and returns its body bytes in this packet. Faults
  // are thrown as kFault* numbers, or by the reader.
  int64_t read_header_bits(HeaderBitReader& reader, int32_t layer, bool discard,
                           ChunkPool& pool);
  // Reads layer_bytes body bytes (fewer when the input ends) and appends them,
  // unless discard, in which case they are passed over.
  void read_body(ByteInput& input, bool discard, ChunkPool& pool);
  // Writes the planned bytes of the current layer from the encoded chain.
  void write_body(ByteOutput& output);

  bool is_included() const { return zero_plane_state != 0; }
  int32_t lblock() const { return zero_plane_state; }
  int32_t byte_total() const { return inclusion_state; }

  // The two bit-fields have no member initialisers before C++20.
  StoredBlock() : block_modes(0), outstanding(0) {}

  DataChunk* head = nullptr;
  DataChunk* cursor = nullptr;
  uint8_t cursor_offset = 0;
  uint8_t block_modes : 6;  // code-block style flags
  // The block counts among its precinct's outstanding blocks: set for every block
  // to be opened when the precinct is laid out or used again, and while a block
  // opened again (kept data) is open; cleared by its return, so that every block
  // is counted once.
  uint8_t outstanding : 1;
  uint8_t zero_plane_value = 0;
  uint8_t zero_plane_state = 0;  // the Lblock once the block is included
  uint16_t inclusion_value = 0xFFFF;
  uint16_t inclusion_state = 0;  // the byte total once the block is included
  uint8_t stored_passes = 0;     // 0xFF: the block's data are read but discarded
  uint8_t passes_so_far = 0;
  uint16_t layer_bytes = 0;
  // Writing: passes planned for the current layer. Tag trees: the states kept by the
  // last commit (inclusion state, zero-plane state or Lblock), so that a sizing run
  // can be undone. These fill what would otherwise be padding before the link.
  uint8_t planned_passes = 0;
  uint8_t saved_zero_plane_state = 0;
  uint16_t saved_inclusion_state = 0;
  StoredBlock* parent = nullptr;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_STORED_BLOCK_H
