/*
 * Hands out fixed-size data chunks from blocks of kChunksPerBlock that are allocated on demand,
 * and recycles returned chunks through a singly linked free list that reuses each chunk's next
 * link. take_chunk and give_back keep chunks_in_use_ and its peak current, and add_structure_bytes
 * does the same for structure bytes. Blocks are freed only all together, by the destructor or by
 * destroy, which the last release() calls after warning about anything still counted.
 */
#include "tier1/chunk_pool.h"

#include "jp2codec/messages.h"

namespace jp2codec {

ChunkPool::~ChunkPool() { free_blocks(); }

void ChunkPool::allocate_block() {
  // The new block goes on the front of blocks_, so free_blocks can delete every block by walking
  // that list.
  ChunkBlock* block = new ChunkBlock;
  block->next = blocks_;
  blocks_ = block;
  // Chained in order, so chunks are handed out from the start of the block.
  for (int i = kChunksPerBlock - 1; i >= 0; --i) {
    block->chunks[i].next = free_list_;
    free_list_ = &block->chunks[i];
  }
  chunks_allocated_ += kChunksPerBlock;
}

DataChunk* ChunkPool::take_chunk() {
  // An empty free list grows the pool by a whole block, so chunks_allocated_ only ever rises.
  if (free_list_ == nullptr) allocate_block();
  DataChunk* chunk = free_list_;
  free_list_ = chunk->next;
  // Clearing next makes the handed-out chunk a one-chunk chain, so give_back_chain on it stops
  // there.
  chunk->next = nullptr;
  if (++chunks_in_use_ > peak_chunks_in_use_) peak_chunks_in_use_ = chunks_in_use_;
  return chunk;
}

void ChunkPool::give_back(DataChunk* chunk) {
  chunk->next = free_list_;
  free_list_ = chunk;
  --chunks_in_use_;
}

void ChunkPool::give_back_chain(DataChunk* chunk) {
  while (chunk != nullptr) {
    DataChunk* next = chunk->next;
    give_back(chunk);
    chunk = next;
  }
}

void ChunkPool::add_structure_bytes(int64_t bytes) {
  structure_bytes_ += bytes;
  if (structure_bytes_ > peak_structure_bytes_) peak_structure_bytes_ = structure_bytes_;
}

void ChunkPool::release() {
  // references_ starts at 1, so a single release without add_reference destroys the pool; release
  // deletes this, so the pool must come from new.
  if (--references_ > 0) return;
  destroy();
  delete this;
}

void ChunkPool::destroy() {
  if (chunks_in_use_ != 0) {
    WarningMessage warning(kCodecWarningLead);
    warning.add_text("The code-block data pool is destroyed while ");
    warning.add_number(static_cast<int32_t>(chunks_in_use_));
    warning.add_text(" of its chunks are still in use.");
  }
  if (structure_bytes_ != 0) {
    WarningMessage warning(kCodecWarningLead);
    warning.add_text("The code-block data pool is destroyed while ");
    warning.add_number(static_cast<int32_t>(structure_bytes_));
    warning.add_text(" bytes of precinct structures are still counted.");
  }
  free_blocks();
}

void ChunkPool::free_blocks() {
  while (blocks_ != nullptr) {
    ChunkBlock* next = blocks_->next;
    delete blocks_;
    blocks_ = next;
  }
  free_list_ = nullptr;
}

}  // namespace jp2codec
