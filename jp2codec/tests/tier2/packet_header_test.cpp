// Header bits, tag trees and the per-block packet-header fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tier1/code_block_record.h"
#include "tier2/header_bits.h"
#include "tier2/packet_header_bits.h"
#include "tier2/tag_tree.h"
#include "tier2/tier2_precincts.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemoryInput;
using testing::VectorOutput;

// Bits as a string of '0' and '1' → header bytes, the way the writer lays them out.
Bytes header_of(const std::string& bits) {
  // Bits fill each byte from its top bit down, and finish() flushes the last partial byte, which
  // is why a lone "1" comes out as 0x80.
  VectorOutput out;
  HeaderBitWriter writer(&out);
  for (char c : bits) writer.write_bit(c == '1');
  writer.finish();
  return out.bytes();
}

std::string bits_written(const std::function<void(HeaderBitWriter&)>& action) {
  // A recording writer: bytes then their bits, stuffing bits left out.
  VectorOutput out;
  HeaderBitWriter writer(&out);
  action(writer);
  writer.finish();
  std::string bits;
  const Bytes& bytes = out.bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A byte after 0xFF carries only seven bits because its top bit is the stuffed zero, so it is
    // read from bit 6 down; for example {0xFF, 0x40} gives "11111111" then "1000000".
    const int count = i > 0 && bytes[i - 1] == 0xFF ? 7 : 8;
    for (int b = count - 1; b >= 0; --b) bits += ((bytes[i] >> b) & 1) ? '1' : '0';
  }
  return bits;
}

TEST(HeaderBitsTest, AByteAfterFFCarriesSevenBitsAndAFinalFFIsFollowedByZero) {
  // The ninth bit follows a 0xFF, so it lands in bit 6 of the next byte (0x40), not bit 7.
  EXPECT_EQ(header_of("11111111" "1"), (Bytes{0xFF, 0x40}));
  // A header that ends on 0xFF still gets a zero byte after it, so the next byte cannot be read as
  // a marker.
  EXPECT_EQ(header_of("11111111"), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(header_of("1"), (Bytes{0x80}));
  EXPECT_EQ(header_of("11111111" "1111111" "1"), (Bytes{0xFF, 0x7F, 0x80}));

  MemoryInput in(Bytes{0xFF, 0x00, 0xAB});
  HeaderBitReader reader(in.input());
  EXPECT_EQ(reader.read_bits(8), 0xFFu);
  // Without finish() the next byte taken would be the stuffed 0x00, not 0xAB.
  reader.finish();  // takes the stuffing byte
  std::uint8_t next = 0;
  ASSERT_TRUE(in.input().take_byte(next));
  EXPECT_EQ(next, 0xAB);
}

TEST(HeaderBitsTest, ReaderThrowsTheInputWhenItRunsOut) {
  MemoryInput in(Bytes{0xA5});
  HeaderBitReader reader(in.input());
  EXPECT_EQ(reader.read_bits(8), 0xA5u);
  // Running out of input throws the ByteInput pointer rather than returning zero bits; other tests
  // catch ByteInput* to tell a short input from a fault.
  EXPECT_THROW(reader.read_bit(), ByteInput*);
}

// Each case shows where the code changes form: 1 is "0", 2 is "10", 3 to 5 are "11" plus two bits,
// 6 to 36 are "1111" plus five bits, and 37 to 164 are nine ones plus seven bits (164 = 37 + 127,
// all ones).
TEST(PassCountTest, CodesFollowTheTableAndRoundTrip) {
  struct Case {
    int passes;
    std::string bits;
  } cases[] = {
      {1, "0"}, {2, "10"}, {3, "1100"}, {5, "1110"}, {6, "111100000"}, {36, "111111110"},
      {37, "111111111" "0000000"}, {164, "111111111" "1111111"},
  };
  for (const Case& c : cases) {
    // Only the prefix is compared because finish() pads the last byte with zero bits.
    EXPECT_EQ(bits_written([&](HeaderBitWriter& w) { write_pass_count(w, c.passes); }).substr(0, c.bits.size()),
              c.bits)
        << c.passes;
  }
  // Every count from 1 to kMaxNewPasses is written alone and read back from a fresh reader.
  for (int n = 1; n <= kMaxNewPasses; ++n) {
    VectorOutput out;
    HeaderBitWriter writer(&out);
    write_pass_count(writer, n);
    writer.finish();
    MemoryInput in(out.bytes());
    HeaderBitReader reader(in.input());
    EXPECT_EQ(read_pass_count(reader), n);
  }
}

TEST(SegmentTest, SplitsFollowTheBlockModes) {
  // segment_passes is given the passes coded before and the passes left and returns how many go
  // into the next segment; the loop keeps asking until all passes are covered.
  auto split = [](int32_t modes, int32_t before, int32_t passes) {
    std::vector<int32_t> out;
    for (int32_t done = 0; done < passes;) {
      const int32_t n = segment_passes(modes, before + done, passes - done);
      out.push_back(n);
      done += n;
    }
    return out;
  };
  // In bypass mode the first ten passes share one segment, then segments alternate two raw passes
  // and one pass.
  EXPECT_EQ(split(kModeBypass, 0, 12), (std::vector<int32_t>{10, 2}));
  // Starting after 4 passes, 6 more close the first ten, then 2, 1, 2, 1, 2 make up the other 8.
  EXPECT_EQ(split(kModeBypass, 4, 14), (std::vector<int32_t>{6, 2, 1, 2, 1, 2}));
  EXPECT_EQ(split(kModeBypass, 11, 4), (std::vector<int32_t>{1, 1, 2}));
  EXPECT_EQ(split(kModeTerminate, 0, 3), (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(split(kModeTerminate | kModeBypass, 0, 2), (std::vector<int32_t>{1, 1}));
  // With no mode flags everything left stays one segment, whatever came before.
  EXPECT_EQ(split(0, 7, 30), (std::vector<int32_t>{30}));
}

TEST(TagTreeTest, LevelsHalveDownToOneRoot) {
  EXPECT_EQ(tag_tree_node_count(1, 1), 1);
  // Each level halves rows and columns, rounding up: 3x5 leaves, then 2x3, 1x2 and the 1x1 root,
  // 24 nodes in all.
  EXPECT_EQ(tag_tree_node_count(3, 5), 15 + 6 + 2 + 1);
  EXPECT_EQ(tag_tree_node_count(0, 5), 0);
  std::vector<StoredBlock> nodes(static_cast<std::size_t>(tag_tree_node_count(3, 5)));
  const TagTree tree = make_tag_tree(3, 5, nodes.data());
  // Leaf (2, 4) hangs from level-one node (2/2, 4/2), which sits at 15 + 1*3 + 2.
  EXPECT_EQ(tree.leaf(2, 4)->parent, &nodes[15 + 1 * 3 + 2]);
  EXPECT_EQ(nodes[15].parent, &nodes[21]);
  // Node 23 is the last of the 24 nodes and the root, so it has no parent.
  EXPECT_EQ(nodes[23].parent, nullptr);
  EXPECT_EQ(make_tag_tree(0, 4, nodes.data()).nodes, nullptr);
}

// Values coded layer by layer (threshold t = 1, 2, ...) decode to the same values,
// and a value is known exactly at the first threshold above it.
TEST(TagTreeTest, CodingRoundTripsThroughRisingThresholds) {
  const int rows = 3;
  const int cols = 5;
  // Index 8 holds 0xFFFF, a value no threshold up to 7 reaches, so that leaf is never known.
  const uint16_t values[rows * cols] = {2, 0, 3, 3, 1, 5, 2, 2, 0xFFFF, 4, 1, 1, 6, 2, 0};
  std::vector<StoredBlock> enc(static_cast<std::size_t>(tag_tree_node_count(rows, cols)));
  std::vector<StoredBlock> dec(enc.size());
  const TagTree encoder = make_tag_tree(rows, cols, enc.data());
  const TagTree decoder = make_tag_tree(rows, cols, dec.data());
  reset_tag_tree(encoder);
  reset_tag_tree(decoder);
  reset_tag_tree_leaves(decoder);
  for (int i = 0; i < rows * cols; ++i) {
    enc[i].inclusion_value = values[i];
    // Each parent keeps the least value of the leaves under it, which the encoder sends from the
    // root down.
    for (StoredBlock* up = enc[i].parent; up != nullptr; up = up->parent) {
      if (up->inclusion_value > values[i]) up->inclusion_value = values[i];
    }
  }
  VectorOutput out;
  HeaderBitWriter writer(&out);
  // Thresholds rise one by one and every leaf is coded at each, just as packets code inclusion
  // layer by layer.
  for (int threshold = 1; threshold <= 7; ++threshold) {
    for (int i = 0; i < rows * cols; ++i) encode_inclusion(&enc[i], threshold, writer);
  }
  writer.finish();
  MemoryInput in(out.bytes());
  HeaderBitReader reader(in.input());
  for (int threshold = 1; threshold <= 7; ++threshold) {
    for (int i = 0; i < rows * cols; ++i) {
      decode_inclusion(&dec[i], threshold, reader);
      // A decoded value is final once the node's state has moved past it.
      const bool known = dec[i].inclusion_value < dec[i].inclusion_state;
      // For example a value of 2 stays unknown at thresholds 1 and 2 and becomes known at 3.
      EXPECT_EQ(known, values[i] < threshold) << i << " at " << threshold;
      if (known) EXPECT_EQ(dec[i].inclusion_value, values[i]);
    }
  }
  // Decoding must leave the links alone; leaf i sits at row i / 5 and column i % 5, so leaf 13
  // hangs from 15 + 1*3 + 1 = 19.
  for (int i = 0; i < rows * cols; ++i) EXPECT_EQ(dec[i].parent, i < 15 ? &dec[15 + (i / 5 / 2) * 3 + (i % 5) / 2] : dec[i].parent);
}

// The header bits of one block of a one-block band being included for the first
// time in layer 0, as raw bits: inclusion 1, zero planes, passes, Lblock, lengths.
int64_t read_single_block(const std::string& bits, int32_t modes = 0) {
  ChunkPool pool;
  testing::TestPrecinct shape(pool, {{1, 1, {}}}, modes);
  auto precinct = shape.empty_copy();
  MemoryInput in(header_of(bits));
  HeaderBitReader reader(in.input());
  // The result is the total body length the header announces for the block.
  return precinct->block(0, 0).read_header_bits(reader, 0, false, pool);
}

TEST(BlockHeaderTest, ZeroPlaneCountsBeyondSeventyFourAreRefused) {
  const std::string pass_and_length = "0" "0" "101";  // 1 pass, Lblock 3, 5 bytes
  // Zero bit-planes are sent as zeros ended by a one: 74 zeros are accepted and the 5-byte length
  // is read after them.
  EXPECT_EQ(read_single_block("1" + std::string(74, '0') + "1" + pass_and_length), 5);
  try {
    // One zero more must be refused with its own fault, thrown as an int.
    read_single_block("1" + std::string(75, '0') + "1" + pass_and_length);
    FAIL() << "75 zero bit-planes were accepted";
  } catch (int fault) {
    EXPECT_EQ(fault, kFaultTooManyZeroPlanes);
  }
}

TEST(BlockHeaderTest, LblockBeyondTwoHundredFiftyFiveIsAnInvalidLength) {
  // Lblock 3 + 252 = 255 holds; one more step is a fault, never a wrap to 0.
  EXPECT_EQ(read_single_block("1" "1" "0" + std::string(252, '1') + "0" + std::string(254, '0') + "1"),
            1);
  try {
    read_single_block("1" "1" "0" + std::string(253, '1') + "0");
    FAIL() << "Lblock 256 was accepted";
  } catch (int fault) {
    EXPECT_EQ(fault, kFaultInvalidLength);
  }
}

TEST(BlockHeaderTest, SegmentAndBlockLengthLimitsAreInvalidLengths) {
  // Lblock 3 + 13 = 16 bits: 32,768 is one too many for a segment.
  try {
    // With 16 length bits the value 32768 is one above what one segment may hold.
    read_single_block("1" "1" "0" + std::string(13, '1') + "0" "1000000000000000");
    FAIL();
  } catch (int fault) {
    EXPECT_EQ(fault, kFaultInvalidLength);
  }
  // Fifteen ones give 32767, the largest segment length, which is accepted.
  EXPECT_EQ(read_single_block("1" "1" "0" + std::string(12, '1') + "0" "111111111111111"), 32767);
  // Terminate mode, 3 passes: three segments of 30,000 bytes pass 65,535 together.
  const std::string length = "111010100110000";  // 30000 in 15 bits
  try {
    // "1100" says three passes, and in terminate mode each gets its own 15-bit length; 3 x 30,000
    // = 90,000 is over 65,535 for the block.
    read_single_block("1" "1" "1100" + std::string(12, '1') + "0" + length + length + length,
                      kModeTerminate);
    FAIL();
  } catch (int fault) {
    EXPECT_EQ(fault, kFaultInvalidLength);
  }
}

TEST(BlockHeaderTest, TerminateModeGivesEachPassItsOwnLength) {
  ChunkPool pool;
  testing::TestPrecinct shape(pool, {{1, 1, {}}}, kModeTerminate);
  auto precinct = shape.empty_copy();
  // 3 passes, Lblock stays 3: lengths 5, 0, 7.
  MemoryInput in(header_of("1" "1" "1100" "0" "101" "000" "111"));
  HeaderBitReader reader(in.input());
  StoredBlock& block = precinct->block(0, 0);
  // 5 + 0 + 7 = 12 body bytes; the zero-length middle segment still counts as a pass.
  EXPECT_EQ(block.read_header_bits(reader, 0, false, pool), 12);
  EXPECT_EQ(block.passes_so_far, 3);
  EXPECT_EQ(block.stored_passes, 3);
  // Chain: layer 0, then (length | more, passes) per segment.
  const uint8_t expected[] = {0, 0, 0x80, 5, 1, 0x80, 0, 1, 0, 7, 1};
  for (std::size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(block.head->bytes[i], expected[i]) << i;
}

TEST(BlockHeaderTest, ABlockFirstIncludedInLayerTwoIsAbsentFromLayersZeroAndOne) {
  ChunkPool pool;
  testing::TestPrecinct writer_side(pool, {{1, 1, {testing::make_passes(4, 2, 1)}}});
  StoredBlock& block = writer_side.block(0, 0);
  PacketBands& bands = writer_side.bands();
  VectorOutput out;
  // Thresholds above every slope keep the block out of layers 0 and 1.
  const uint16_t thresholds[] = {0xFFF0, 0xFFE0, 0x0001};
  for (int32_t layer = 0; layer < 3; ++layer) {
    plan_packet(bands, layer, thresholds[layer]);
    write_packet(bands, layer, false, {}, 0, &out);
    commit_packet(bands);
  }
  // The writer records layer 2 as the block's first layer, the value its inclusion tree codes.
  EXPECT_EQ(block.inclusion_value, 2);
  auto reading = writer_side.empty_copy();
  MemoryInput in(out.bytes());
  for (int32_t layer = 0; layer < 3; ++layer) {
    HeaderBitReader reader(in.input());
    // Layers 0 and 1 announce no body bytes since the block is not yet in them.
    const int64_t bodies = read_packet_header(reading->bands(), layer, false, reader, false, pool);
    read_packet_bodies(reading->bands(), in.input(), false, pool);
    EXPECT_EQ(reading->block(0, 0).is_included(), layer == 2) << layer;
    if (layer < 2) EXPECT_EQ(bodies, 0);
  }
  EXPECT_EQ(reading->block(0, 0).inclusion_value, 2);
  EXPECT_EQ(reading->block(0, 0).zero_plane_value, 2);
}

TEST(BlockHeaderTest, ASingleBlockIncludedInLayerZeroCodesOneInclusionBit) {
  ChunkPool pool;
  testing::TestPrecinct precinct(pool, {{1, 1, {testing::make_passes(1, 0, 3)}}});
  // A threshold of 0 lets every pass into layer 0.
  plan_packet(precinct.bands(), 0, 0);
  const std::string bits = bits_written([&](HeaderBitWriter& w) { precinct.block(0, 0).write_header_bits(w, 0); });
  // Inclusion "1", zero planes 0 "1", one pass "0", then Lblock and the length.
  EXPECT_EQ(bits.substr(0, 3), "110");
}

}  // namespace
}  // namespace jp2codec
