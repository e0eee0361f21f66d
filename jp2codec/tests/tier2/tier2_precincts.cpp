/*
 * Builds precincts for packet tests: each band gets a tag tree over node storage owned by the
 * precinct, whose first rows x cols nodes are the stored blocks. A writing precinct fills those
 * blocks from pass tables through store_passes. A reading copy (empty_copy) keeps the shape and
 * block modes but stores no passes, and its tag-tree leaves are reset as well. The destructor
 * hands every leaf's chain back to the same pool.
 */
#include "tier2/tier2_precincts.h"

#include <numeric>

#include "tier1/code_block_record.h"
#include "tier2/tag_tree.h"

namespace jp2codec::testing {

TestPrecinct::TestPrecinct(ChunkPool& pool, const std::vector<Band>& bands, int32_t block_modes)
    : TestPrecinct(pool, bands, block_modes, false) {}

TestPrecinct::TestPrecinct(ChunkPool& pool, const std::vector<Band>& shape, int32_t block_modes,
                           bool reading)
    : pool_(pool), shape_(shape), modes_(block_modes) {
  bands_.count = static_cast<int32_t>(shape.size());
  for (std::size_t b = 0; b < shape.size(); ++b) {
    const Band& band = shape[b];
    // Each band's nodes live in their own vector in storage_, so the tag tree built on them must
    // not outlive the precinct.
    storage_.emplace_back(static_cast<std::size_t>(tag_tree_node_count(band.rows, band.cols)));
    bands_.bands[b] = make_tag_tree(band.rows, band.cols, storage_.back().data());
    reset_tag_tree(bands_.bands[b]);
    if (reading) reset_tag_tree_leaves(bands_.bands[b]);
    for (int32_t i = 0; i < band.rows * band.cols; ++i) {
      StoredBlock& block = bands_.bands[b].nodes[i];
      block.block_modes = static_cast<uint8_t>(block_modes);
      if (reading || band.blocks.empty()) continue;
      // Byte k of block i in band b is k*13+i+b, e.g. band 1, block 2, byte 3 gives 42, so data
      // put in the wrong block or band differs.
      store_passes(band.blocks[static_cast<std::size_t>(i)], block, pool,
                   [&](int32_t k) { return static_cast<uint8_t>(k * 13 + i + b); });
    }
  }
}

TestPrecinct::~TestPrecinct() {
  for (int32_t b = 0; b < bands_.count; ++b) {
    for (int64_t i = 0; i < bands_.bands[b].leaf_count(); ++i) bands_.bands[b].nodes[i].release_chain(pool_);
  }
}

std::unique_ptr<TestPrecinct> TestPrecinct::empty_copy() const {
  // new rather than std::make_unique, because the reading constructor is private.
  return std::unique_ptr<TestPrecinct>(new TestPrecinct(pool_, shape_, modes_, true));
}

void store_passes(const BlockPasses& passes, StoredBlock& block, ChunkPool& pool,
                  const std::function<uint8_t(int32_t)>& data_byte) {
  CodeBlockRecord record;
  const int32_t total = std::accumulate(passes.lengths.begin(), passes.lengths.end(), 0);
  record.reserve_passes(static_cast<int32_t>(passes.lengths.size()) + 1, false);
  // Capacity for every pass's bytes together: lengths {5, 7} make total 12.
  record.reserve_data(total + 2, false);
  if (data_byte) {
    for (int32_t k = 0; k < total; ++k) record.data[k] = data_byte(k);
  }
  record.num_passes = static_cast<int32_t>(passes.lengths.size());
  for (std::size_t k = 0; k < passes.lengths.size(); ++k) {
    record.pass_lengths[k] = passes.lengths[k];
    record.pass_slopes[k] = passes.slopes[k];
  }
  record.missing_msbs = passes.missing_msbs;
  block.store_from_record(record, pool);
}

BlockPasses make_passes(int count, int32_t missing_msbs, uint32_t seed) {
  BlockPasses passes;
  passes.missing_msbs = missing_msbs;
  uint32_t state = seed * 2654435761u + 1;
  uint16_t slope = 0xF000;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    passes.lengths.push_back(static_cast<int32_t>((state >> 16) % 40));
    // Each pass lowers the slope by 1 to 500, so slopes decrease strictly from just below 0xF000.
    slope = static_cast<uint16_t>(slope - 1 - (state >> 8) % 500);
    passes.slopes.push_back(slope);
  }
  return passes;
}

}  // namespace jp2codec::testing
