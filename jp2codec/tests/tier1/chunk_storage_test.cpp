// Chunk pool counts, the encoded and received chain formats, and trimming.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier1/chunk_pool.h"
#include "tier1/code_block_record.h"
#include "tier1/stored_block.h"

namespace jp2codec {
namespace {

// Taking 201 chunks crosses one block boundary: the first 200 fill one block and the 201st forces
// a second, so 400 chunks are allocated while 201 are in use.
TEST(ChunkPoolTest, TakesChunksInBlocksOfTwoHundredAndKeepsThePeak) {
  ChunkPool pool;
  std::vector<DataChunk*> chunks;
  for (int i = 0; i < 201; ++i) chunks.push_back(pool.take_chunk());
  EXPECT_EQ(pool.chunks_allocated(), 400);
  EXPECT_EQ(pool.peak_chunks_in_use(), 201);
  for (DataChunk* chunk : chunks) {
    // Each chunk handed out has a null next link; this is checked before the chunk goes back.
    EXPECT_EQ(chunk->next, nullptr);
    pool.give_back(chunk);
  }
  EXPECT_EQ(pool.chunks_in_use(), 0);
  // Returning every chunk leaves the peak at its high-water mark, and the allocated count does not
  // fall either.
  EXPECT_EQ(pool.peak_chunks_in_use(), 201);
  EXPECT_EQ(pool.chunks_allocated(), 400);  // blocks stay until the pool goes
}

TEST(ChunkPoolTest, DestroyWarnsAboutChunksAndStructuresStillCounted) {
  testing::ScopedTestSinks sinks;
  // The pool is made with new and ended through release rather than delete, so release is where
  // the warnings come from.
  auto* pool = new ChunkPool;
  pool->take_chunk();
  pool->add_structure_bytes(100);
  pool->release();
  // One chunk still taken and 100 structure bytes still counted give two warnings, one for each
  // kind of count left nonzero.
  EXPECT_EQ(sinks.warnings().completed_messages(), 2);
  EXPECT_NE(sinks.warnings().text().find(kCodecWarningLead), std::string::npos);
}

// A record holding passes with given lengths and slopes; data byte i is i & 0xFF.
void fill_record(CodeBlockRecord& record, const std::vector<int32_t>& lengths,
                 const std::vector<uint16_t>& slopes) {
  const int32_t total = std::accumulate(lengths.begin(), lengths.end(), 0);
  // One pass entry more than the lengths given, so an empty list still reserves one entry.
  record.reserve_passes(static_cast<int32_t>(lengths.size()) + 1, false);
  record.reserve_data(total + 2, false);
  // Byte i holds i * 7 cut to 8 bits, for example byte 3 holds 21; the tests compare against the
  // same formula.
  for (int32_t i = 0; i < total; ++i) record.data[i] = static_cast<uint8_t>(i * 7);
  record.num_passes = static_cast<int32_t>(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    record.pass_lengths[i] = lengths[i];
    record.pass_slopes[i] = slopes[i];
  }
}

// Reads the chain's bytes from the head (tests only).
std::vector<uint8_t> chain_bytes(const StoredBlock& block, int32_t count) {
  std::vector<uint8_t> out;
  const DataChunk* chunk = block.head;
  int offset = 0;
  // Stops at count or at the end of the chain, so a short chain yields fewer bytes; callers check
  // the size before indexing.
  while (static_cast<int32_t>(out.size()) < count && chunk != nullptr) {
    // The end-of-chunk check comes before the read, so a full chunk hands over to its next link,
    // and the continue rechecks that link for null.
    if (offset == kChunkDataBytes) {
      chunk = chunk->next;
      offset = 0;
      continue;
    }
    out.push_back(chunk->bytes[offset++]);
  }
  return out;
}

TEST(StoredBlockTest, EncodedFormatHoldsRecordsThenBytesAcrossChunks) {
  ChunkPool pool;
  CodeBlockRecord record;
  // Seven records (28 bytes) fill the first chunk exactly; the bytes follow.
  fill_record(record, {3, 0, 40, 1, 2, 5, 9}, {900, 0, 800, 700, 0, 600, 500});
  StoredBlock block;
  block.store_from_record(record, pool);
  EXPECT_EQ(block.stored_passes, 7);
  // After storing, the read cursor starts back at the head chunk.
  EXPECT_EQ(block.cursor, block.head);
  const std::vector<uint8_t> bytes = chain_bytes(block, 28 + 60);
  ASSERT_EQ(bytes.size(), 88u);
  // Each pass record is four bytes: the slope high byte first, then the low byte, then the length,
  // whose low byte sits at offset 3.
  EXPECT_EQ(bytes[0], 900 >> 8);
  EXPECT_EQ(bytes[1], 900 & 0xFF);
  EXPECT_EQ(bytes[3], 3);
  EXPECT_EQ(bytes[8 + 3], 40);
  // The data starts right after the 28 record bytes: 3 + 0 + 40 + 1 + 2 + 5 + 9 = 60 bytes.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(bytes[28 + i], static_cast<uint8_t>(i * 7));
  block.release_chain(pool);
  EXPECT_EQ(pool.chunks_in_use(), 0);
}

TEST(StoredBlockTest, PassLongerThanSixteenBitsIsAnInvalidLengthNotAWrap) {
  ChunkPool pool;
  CodeBlockRecord record;
  fill_record(record, {70000}, {5});
  StoredBlock block;
  EXPECT_THROW(
      {
        try {
          block.store_from_record(record, pool);
        } catch (int fault) {
          EXPECT_EQ(fault, kFaultInvalidLength);
          throw;
        }
      },
      int);
  // The failed store leaves no chunk taken.
  EXPECT_EQ(pool.chunks_in_use(), 0);
}

TEST(StoredBlockTest, EmptyEncodedBlockHoldsNoBytes) {
  ChunkPool pool;
  CodeBlockRecord record;
  fill_record(record, {}, {});
  StoredBlock block;
  block.store_from_record(record, pool);
  EXPECT_EQ(block.stored_passes, 0);
  // Even with no passes, the stored block holds one chunk.
  EXPECT_EQ(pool.chunks_in_use(), 1);
  // Nothing is stored to drop, so trimming reports false even at the highest threshold.
  EXPECT_FALSE(block.trim_passes(0xFFFF, pool));
  block.release_chain(pool);
}

// A pass is kept only when its slope is strictly above the threshold. With threshold 0x7000, the
// 0x7000 pass goes and 16 + 90 bytes remain; with 0x8800, only the 0x9000 pass is left. The
// zero-slope pass survives only when a later kept pass follows it.
TEST(StoredBlockTest, TrimmingKeepsPassesUpToTheLastTruncationPointAboveThreshold) {
  struct Case {
    uint16_t threshold;
    bool dropped;
    std::vector<uint8_t> kept_slopes_high;  // high bytes of the slopes after trimming
    int64_t chunks_left;
  };
  // Slopes 0x9000, 0 (not a truncation point), 0x8000, 0x7000; 30 bytes each.
  const Case cases[] = {
      {0, false, {0x90, 0x00, 0x80, 0x70}, 5},
      {0x7000, true, {0x90, 0x00, 0x80, 0x00}, 4},   // 16 + 90 bytes: 4 chunks
      {0x8800, true, {0x90, 0x00, 0x00, 0x00}, 2},   // 16 + 30 bytes: 2 chunks
      {0xFFFF, true, {0x00, 0x00, 0x00, 0x00}, 1},   // records only
  };
  for (const Case& c : cases) {
    ChunkPool pool;
    CodeBlockRecord record;
    fill_record(record, {30, 30, 30, 30}, {0x9000, 0, 0x8000, 0x7000});
    StoredBlock block;
    block.store_from_record(record, pool);
    EXPECT_EQ(pool.chunks_in_use(), 5);  // 16 + 120 bytes
    EXPECT_EQ(block.trim_passes(c.threshold, pool), c.dropped);
    // The pass count stays 4 after trimming; dropped passes show only as zeroed slopes in their
    // records.
    EXPECT_EQ(block.stored_passes, 4);
    EXPECT_EQ(pool.chunks_in_use(), c.chunks_left) << c.threshold;
    const std::vector<uint8_t> records = chain_bytes(block, 16);
    // Each four-byte record starts with its slope's high byte.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(records[4 * i], c.kept_slopes_high[i]);
    block.release_chain(pool);
    EXPECT_EQ(pool.chunks_in_use(), 0);
  }
}

// Writes one received contribution: the layer, the segments (length, passes), the
// bytes (value = running index), and adds them to the byte total. stored_bytes
// below the segments' sum leaves the contribution partly received.
void receive(StoredBlock& block, ChunkPool& pool, int layer,
             const std::vector<std::pair<int, int>>& segments, int stored_bytes = -1,
             int first_value = 0) {
  block.append_u16(static_cast<uint32_t>(layer), pool);
  int sum = 0;
  int passes = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool more = i + 1 < segments.size();
    // The top bit of a segment length marks that another segment follows in the same contribution;
    // the byte after it is that segment's pass count.
    block.append_u16(static_cast<uint32_t>(segments[i].first) | (more ? 0x8000u : 0u), pool);
    block.append_byte(static_cast<uint8_t>(segments[i].second), pool);
    sum += segments[i].first;
    passes += segments[i].second;
  }
  const int count = stored_bytes < 0 ? sum : stored_bytes;
  for (int i = 0; i < count; ++i) block.append_byte(static_cast<uint8_t>(first_value + i), pool);
  block.add_to_byte_total(count);
  // The pass count is 8 bits and wraps past 255.
  block.stored_passes = static_cast<uint8_t>(block.stored_passes + passes);
}

StoredBlock included_block(int missing_msbs) {
  StoredBlock block;
  block.zero_plane_state = 3;  // included: Lblock 3
  block.inclusion_state = 0;
  // This value reaches the record as missing_msbs.
  block.zero_plane_value = static_cast<uint8_t>(missing_msbs);
  return block;
}

TEST(StoredBlockTest, LoadingReceivedContributionsSplitsSegmentsIntoPasses) {
  ChunkPool pool;
  StoredBlock block = included_block(2);
  receive(block, pool, 0, {{10, 3}}, -1, 0);
  receive(block, pool, 1, {{5, 1}, {7, 2}}, -1, 10);
  CodeBlockRecord record;
  block.load_into_record(record, 100);
  EXPECT_EQ(record.missing_msbs, 2);
  ASSERT_EQ(record.num_passes, 6);
  // Each segment's whole length goes on its first pass and its other passes get 0, so 10 bytes
  // over 3 passes become 10, 0, 0.
  const int32_t lengths[] = {10, 0, 0, 5, 7, 0};
  // The last pass of each contribution gets slope 0xFFFF minus its layer: 0xFFFF for layer 0 and
  // 0xFFFE for layer 1. All other passes get 0.
  const uint16_t slopes[] = {0, 0, 0xFFFF, 0, 0, 0xFFFE};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(record.pass_lengths[i], lengths[i]) << i;
    EXPECT_EQ(record.pass_slopes[i], slopes[i]) << i;
  }
  // Both contributions' bytes arrive in order, 0 through 21, because the second contribution's
  // values start at 10.
  for (int i = 0; i < 22; ++i) EXPECT_EQ(record.data[i], i);
  EXPECT_GE(record.data_capacity, 24);
  block.release_chain(pool);
}

TEST(StoredBlockTest, LayerLimitAndPartialDataLimitThePassesHandedOver) {
  struct Case {
    int32_t layer_limit;
    int stored_of_last;  // bytes of the second contribution actually stored
    int32_t expected_passes;
  };
  // A segment only partly stored is dropped whole. With 8 of 12 bytes, the 5-byte segment is
  // complete and adds 1 pass, giving 4. With 4 bytes, neither segment is complete, leaving the 3
  // passes of layer 0. A layer limit of n takes layers below n.
  const Case cases[] = {{1, 12, 3}, {0, 12, 0}, {2, 12, 6}, {2, 8, 4}, {2, 4, 3}};
  for (const Case& c : cases) {
    ChunkPool pool;
    StoredBlock block = included_block(0);
    receive(block, pool, 0, {{10, 3}});
    receive(block, pool, 1, {{5, 1}, {7, 2}}, c.stored_of_last);
    CodeBlockRecord record;
    block.load_into_record(record, c.layer_limit);
    EXPECT_EQ(record.num_passes, c.expected_passes) << c.layer_limit << "/" << c.stored_of_last;
    block.release_chain(pool);
  }
}

TEST(StoredBlockTest, BlockNeverIncludedLoadsNoPasses) {
  StoredBlock block;
  CodeBlockRecord record;
  // A block never included resets the pass count from 9 to 0.
  record.num_passes = 9;
  block.load_into_record(record, 5);
  EXPECT_EQ(record.num_passes, 0);
}

TEST(StoredBlockTest, SegmentClaimingMorePassesThanStoredIsNotOverrun) {
  ChunkPool pool;
  StoredBlock block = included_block(0);
  receive(block, pool, 0, {{4, 200}});
  block.stored_passes = 1;  // inconsistent with the 200 passes of the segment
  CodeBlockRecord record;
  block.load_into_record(record, 1);
  // The segment's claim of 200 passes must not push the count past the reserved pass entries.
  EXPECT_LE(record.num_passes, record.pass_capacity);
  block.release_chain(pool);
}

TEST(StoredBlockTest, ByteTotalBeyondSixteenBitsIsAnInvalidLength) {
  StoredBlock block = included_block(0);
  block.add_to_byte_total(0xFFF0);
  // 0xFFF0 + 0x20 = 0x10010 does not fit 16 bits, so the add throws and the total keeps its old
  // value.
  EXPECT_THROW(block.add_to_byte_total(0x20), int);
  EXPECT_EQ(block.byte_total(), 0xFFF0);
}

TEST(StoredBlockTest, RecordsCrossingChunkBoundariesReadBackIntact) {
  for (int lead : {26, 27}) {
    ChunkPool pool;
    StoredBlock block = included_block(0);
    // Pad the chain so the contribution header starts at offset 26 or 27.
    block.append_u16(0, pool);  // layer 0 of an empty first contribution
    block.append_u16(0, pool);
    block.append_byte(0, pool);
    // Each padding contribution is five bytes: a layer, a length with no follow-on flag, and a
    // zero pass count.
    for (int i = 5; i < lead; i += 5) {
      block.append_u16(0, pool);
      block.append_u16(0, pool);
      block.append_byte(0, pool);
    }
    CodeBlockRecord record;
    // With limit 1, every empty layer-0 contribution is read and none yields a pass, wherever its
    // fields fall across a chunk boundary.
    block.load_into_record(record, 1);
    EXPECT_EQ(record.num_passes, 0);
    block.release_chain(pool);
  }
}

}  // namespace
}  // namespace jp2codec
