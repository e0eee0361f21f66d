// Packet headers written and read back over whole precincts: tag trees of one node up
// to many, square or not; pass counts at every boundary of their code; segment lengths
// at powers of two and at the limits a header carries; blocks that join in a late layer
// or never; and every block mode that splits passes into segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codestream/byte_input.h"
#include "tier1/code_block_record.h"
#include "tier2/header_bits.h"
#include "tier2/packet_coder.h"
#include "tier2/packet_header_bits.h"
#include "tier2/tier2_precincts.h"

namespace jp2codec {
namespace {

using testing::BlockPasses;
using testing::MemoryInput;
using testing::TestPrecinct;
using testing::VectorOutput;

uint8_t data_byte(int32_t k) { return static_cast<uint8_t>(k * 37 + 11); }

// Block index i of a band: its pass count (0 to 200: more than one packet's 164),
// lengths at powers of two and one below, summing to at most length_limit (the writer
// gives a block at most 32,767 bytes in one packet), missing MSBs up to 74, and slopes
// that put its first pass into layer i % (layers + 1) (the last: no layer at all).
BlockPasses block_passes(int i, int layers, int32_t length_limit) {
  static const int kCounts[] = {1, 2, 3, 5, 6, 36, 37, 164, 0, 4, 7, 35, 38, 163, 200};
  static const int32_t kLengths[] = {0, 1, 2, 3, 4, 7, 8, 255, 256, 4095, 4096, 8191, 8192, 16383, 16384, 32767};
  BlockPasses passes;
  passes.missing_msbs = (i * 7) % 75;
  const int count = kCounts[i % (sizeof kCounts / sizeof kCounts[0])];
  const int first_layer = i % (layers + 1);  // layers: never included
  int64_t left = length_limit;
  for (int p = 0; p < count; ++p) {
    int32_t length = kLengths[(i + p) % (sizeof kLengths / sizeof kLengths[0])];
    length = static_cast<int32_t>(std::min<int64_t>(length, left / 2));
    left -= length;
    passes.lengths.push_back(length);
    // Layer l takes slopes above 0xF000 - 0x1000 * l; the passes of a block spread
    // over the layers from its first on.
    const int layer = std::min(first_layer + p / 20, layers);
    const uint16_t top = static_cast<uint16_t>(0xF000 - 0x1000 * layer);
    passes.slopes.push_back(layer >= layers ? 0 : static_cast<uint16_t>(top - 1 - (p % 20) * 16));
  }
  return passes;
}

uint16_t layer_threshold(int layer) { return static_cast<uint16_t>(0xF000 - 0x1000 * (layer + 1)); }

struct Shape {
  const char* name;
  std::vector<std::pair<int, int>> bands;  // rows x cols per band
  int32_t modes;
  int32_t length_limit;
};

class PacketHeaderRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(PacketHeaderRoundTrip, EveryBlockReadsBackItsPassesLengthsAndBytes) {
  const Shape& shape = GetParam();
  constexpr int kLayers = 6;
  ChunkPool pool;
  std::vector<TestPrecinct::Band> bands;
  int index = 0;
  for (const auto& [rows, cols] : shape.bands) {
    TestPrecinct::Band band{rows, cols, {}};
    for (int k = 0; k < rows * cols; ++k) band.blocks.push_back(block_passes(index++, kLayers, shape.length_limit));
    bands.push_back(band);
  }
  TestPrecinct writer(pool, bands, shape.modes);
  // Coded bytes that tell every pass apart.
  int32_t offset = 0;
  for (std::size_t b = 0; b < bands.size(); ++b) {
    for (std::size_t k = 0; k < bands[b].blocks.size(); ++k) {
      const int32_t base = offset;
      testing::store_passes(bands[b].blocks[k], writer.block(static_cast<int>(b), static_cast<int>(k)), pool,
                            [base](int32_t byte) { return data_byte(base + byte); });
      for (int32_t l : bands[b].blocks[k].lengths) offset += l;
    }
  }
  VectorOutput out;
  for (int layer = 0; layer < kLayers; ++layer) {
    const uint16_t threshold = layer_threshold(layer);
    const int64_t measured = measure_packet(writer.bands(), layer, threshold, {});
    plan_packet(writer.bands(), layer, threshold);
    const std::size_t before = out.bytes().size();
    write_packet(writer.bands(), layer, false, {}, 0, &out);
    commit_packet(writer.bands());
    EXPECT_EQ(static_cast<int64_t>(out.bytes().size() - before), measured) << "layer " << layer;
  }

  auto reading = writer.empty_copy();
  MemoryInput in(out.bytes());
  for (int layer = 0; layer < kLayers; ++layer) {
    HeaderBitReader reader(in.input());
    read_packet_header(reading->bands(), layer, false, reader, false, pool);
    read_packet_bodies(reading->bands(), in.input(), false, pool);
  }
  uint8_t spare = 0;
  EXPECT_FALSE(in.input().take_byte(spare)) << "bytes after the last packet";

  offset = 0;
  CodeBlockRecord record;
  for (std::size_t b = 0; b < bands.size(); ++b) {
    for (std::size_t k = 0; k < bands[b].blocks.size(); ++k) {
      const BlockPasses& sent = bands[b].blocks[k];
      const std::string where = std::string(shape.name) + " band " + std::to_string(b) + " block " + std::to_string(k);
      // Passes up to the last truncation point of the last layer arrive.
      int32_t expected = 0;
      for (std::size_t p = 0; p < sent.slopes.size(); ++p) {
        if (sent.slopes[p] > layer_threshold(kLayers - 1)) expected = static_cast<int32_t>(p) + 1;
      }
      StoredBlock& block = reading->block(static_cast<int>(b), static_cast<int>(k));
      record.magnitude_bits = 80;
      block.load_into_record(record, 0xFFFF);
      ASSERT_EQ(record.num_passes, expected) << where;
      if (expected > 0) EXPECT_EQ(record.missing_msbs, sent.missing_msbs) << where;
      int32_t bytes = 0;
      for (int32_t p = 0; p < expected; ++p) bytes += sent.lengths[static_cast<std::size_t>(p)];
      for (int32_t i = 0; i < bytes; ++i) {
        ASSERT_EQ(record.data[i], data_byte(offset + i)) << where << " byte " << i;
      }
      for (int32_t l : sent.lengths) offset += l;
    }
  }
}

// The same packets cut after every byte: reading stops with the input's end or a
// fault, and what was read before the cut never runs past the chain it filled.
TEST(PacketHeaderCuts, PacketsCutAfterEveryByteEndInAFaultOrTheInputsEnd) {
  constexpr int kLayers = 3;
  ChunkPool pool;
  std::vector<TestPrecinct::Band> bands = {{3, 2, {}}, {2, 3, {}}, {3, 3, {}}};
  int index = 0;
  for (auto& band : bands) {
    for (int k = 0; k < band.rows * band.cols; ++k) band.blocks.push_back(block_passes(index++, kLayers, 40));
  }
  TestPrecinct writer(pool, bands, kModeBypass);
  for (std::size_t b = 0; b < bands.size(); ++b) {
    for (std::size_t k = 0; k < bands[b].blocks.size(); ++k) {
      testing::store_passes(bands[b].blocks[k], writer.block(static_cast<int>(b), static_cast<int>(k)), pool, data_byte);
    }
  }
  VectorOutput out;
  for (int layer = 0; layer < kLayers; ++layer) {
    plan_packet(writer.bands(), layer, layer_threshold(layer));
    write_packet(writer.bands(), layer, false, {true, true}, static_cast<uint16_t>(layer), &out);
    commit_packet(writer.bands());
  }
  const testing::Bytes whole = out.bytes();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    auto reading = writer.empty_copy();
    MemoryInput in(testing::Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    bool ended = false;
    for (int layer = 0; layer < kLayers && !ended; ++layer) {
      try {
        uint8_t sop[6];
        if (in.input().take_bytes(sop, 6) < 6) throw &in.input();
        HeaderBitReader reader(in.input());
        read_packet_header(reading->bands(), layer, true, reader, false, pool);
        read_packet_bodies(reading->bands(), in.input(), false, pool);
      } catch (ByteInput*) {
        ended = true;
      } catch (int) {
        ended = true;
      }
    }
    CodeBlockRecord record;
    for (std::size_t b = 0; b < bands.size(); ++b) {
      for (std::size_t k = 0; k < bands[b].blocks.size(); ++k) {
        record.magnitude_bits = 80;
        reading->block(static_cast<int>(b), static_cast<int>(k)).load_into_record(record, 0xFFFF);
        EXPECT_LE(record.num_passes, static_cast<int32_t>(bands[b].blocks[k].lengths.size())) << cut;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PacketHeaderRoundTrip,
    ::testing::Values(Shape{"one_block", {{1, 1}}, 0, 32767}, Shape{"one_block_terminate", {{1, 1}}, kModeTerminate, 32767},
                      Shape{"one_block_bypass", {{1, 1}}, kModeBypass, 32767},
                      Shape{"row_of_nine", {{1, 9}, {1, 9}, {1, 8}}, 0, 32767},
                      Shape{"column_of_nine_bypass_terminate", {{9, 1}, {8, 1}, {9, 1}}, kModeBypass | kModeTerminate, 32767},
                      Shape{"three_by_five", {{3, 5}, {3, 4}, {2, 5}}, kModeBypass, 32767},
                      Shape{"seventeen_by_thirteen", {{17, 13}}, 0, 2000},
                      Shape{"sixty_four_square", {{64, 64}}, kModeTerminate, 300},
                      Shape{"one_by_four_hundred", {{1, 400}}, kModeBypass, 300}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jp2codec
