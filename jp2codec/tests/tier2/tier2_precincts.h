// Test-only precincts for the packet tests: bands of stored blocks built from
// pass tables, and byte inputs over memory.
#ifndef JP2CODEC_TESTS_TIER2_TIER2_PRECINCTS_H
#define JP2CODEC_TESTS_TIER2_TIER2_PRECINCTS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "codestream/source_reader.h"
#include "support/io_memory_streams.h"
#include "tier1/chunk_pool.h"
#include "tier2/packet_coder.h"

namespace jp2codec::testing {

// One coded block: its missing MSBs and per pass (length, slope).
struct BlockPasses {
  int32_t missing_msbs = 0;
  std::vector<int32_t> lengths;
  std::vector<uint16_t> slopes;
};

// A precinct whose bands hold the given blocks (band b: rows x cols, row by row).
class TestPrecinct {
 public:
  struct Band {
    int32_t rows;
    int32_t cols;
    std::vector<BlockPasses> blocks;  // empty: blocks without passes
  };
  TestPrecinct(ChunkPool& pool, const std::vector<Band>& bands, int32_t block_modes = 0);
  ~TestPrecinct();
  // A fresh precinct of the same shape for reading.
  std::unique_ptr<TestPrecinct> empty_copy() const;

  PacketBands& bands() { return bands_; }
  StoredBlock& block(int band, int index) { return bands_.bands[band].nodes[index]; }

 private:
  TestPrecinct(ChunkPool& pool, const std::vector<Band>& shape, int32_t block_modes, bool reading);
  ChunkPool& pool_;
  std::vector<Band> shape_;
  int32_t modes_;
  std::vector<std::vector<StoredBlock>> storage_;
  PacketBands bands_;
};

// Stores the passes in block as a block coder would; coded byte k is data_byte(k),
// or left unset without data_byte.
void store_passes(const BlockPasses& passes, StoredBlock& block, ChunkPool& pool,
                  const std::function<uint8_t(int32_t)>& data_byte = nullptr);

// Deterministic pass tables: passes strictly decreasing slopes from 0xF000.
BlockPasses make_passes(int count, int32_t missing_msbs, uint32_t seed);

// A ByteInput over bytes.
class MemoryInput {
 public:
  explicit MemoryInput(Bytes bytes, int per_fetch = 512)
      : source_(std::move(bytes), per_fetch), reader_(source_) {}
  SourceReader& input() { return reader_; }

 private:
  MemorySource source_;
  SourceReader reader_;
};

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_TIER2_TIER2_PRECINCTS_H
