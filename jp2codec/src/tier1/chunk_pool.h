// Storage for coded block data: 32-byte chunks (a link and 28 data bytes) taken
// from blocks of 200 and recycled through a free list, with 64-bit counts that the
// codestream uses to decide when to release tiles.
#ifndef JP2CODEC_TIER1_CHUNK_POOL_H
#define JP2CODEC_TIER1_CHUNK_POOL_H

#include <cstdint>

namespace jp2codec {

constexpr int kChunkDataBytes = 28;
constexpr int kChunksPerBlock = 200;

struct DataChunk {
  DataChunk* next;
  uint8_t bytes[kChunkDataBytes];
};

// Chunk memory is reported as chunks * kChunkBytes.
constexpr int64_t kChunkBytes = 32;

class ChunkPool {
 public:
  ChunkPool() = default;
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  // Frees the chunk blocks without warnings; use release() for the checked end.
  ~ChunkPool();

  DataChunk* take_chunk();
  void give_back(DataChunk* chunk);
  // Gives back a whole chain starting at chunk.
  void give_back_chain(DataChunk* chunk);

  // Codestreams sharing the pool: the last release() destroys it.
  void add_reference() { ++references_; }
  void release();
  // Warns when chunks or structure bytes are still counted, then frees the blocks.
  void destroy();

  void add_structure_bytes(int64_t bytes);
  void set_memory_threshold(int64_t bytes) { memory_threshold_ = bytes; }

  int64_t chunks_allocated() const { return chunks_allocated_; }
  int64_t chunks_in_use() const { return chunks_in_use_; }
  int64_t peak_chunks_in_use() const { return peak_chunks_in_use_; }
  int64_t structure_bytes() const { return structure_bytes_; }
  int64_t peak_structure_bytes() const { return peak_structure_bytes_; }
  int64_t memory_threshold() const { return memory_threshold_; }
  int64_t chunk_memory() const { return chunks_in_use_ * kChunkBytes; }

 private:
  struct ChunkBlock {
    ChunkBlock* next;
    DataChunk chunks[kChunksPerBlock];
  };
  void allocate_block();
  void free_blocks();

  ChunkBlock* blocks_ = nullptr;
  DataChunk* free_list_ = nullptr;
  int64_t chunks_allocated_ = 0;
  int64_t chunks_in_use_ = 0;
  int64_t peak_chunks_in_use_ = 0;
  int64_t structure_bytes_ = 0;
  int64_t peak_structure_bytes_ = 0;
  int64_t memory_threshold_ = 0;
  int32_t references_ = 1;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_CHUNK_POOL_H
