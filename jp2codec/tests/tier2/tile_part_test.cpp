// Tile-parts as written: lengths, SOT fields, PLT, division and TLM padding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier2/tier2_precincts.h"
#include "tier2/tile_part_writer.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::TestPrecinct;
using testing::VectorOutput;

// One component, one decomposition level, one precinct per resolution.
ProgressionLayout small_layout(int layers, int order = kLRCP) {
  ProgressionLayout layout;
  layout.tile = CodecRect(CodecPoint(0, 0), CodecPoint(16, 16));
  layout.layers = layers;
  layout.order = order;
  ProgressionLayout::Component component;
  for (int r = 0; r < 2; ++r) {
    component.resolutions.push_back({CodecPoint(15, 15), CodecRect(CodecPoint(0, 0), CodecPoint(1, 1))});
  }
  layout.components.push_back(component);
  return layout;
}

// Packets of real precincts: sizes found by a full dry run, then written for real.
class PrecinctSource : public TilePacketSource {
 public:
  // The constructor sizes every packet ahead of writing. For each resolution's precinct it plans,
  // measures and commits layers in ascending order, and stores each length under (resolution,
  // layer) for packet_bytes.
  PrecinctSource(ChunkPool& pool, int layers, PacketMarkers markers) : layers_(layers), markers_(markers) {
    for (int r = 0; r < 2; ++r) {
      std::vector<TestPrecinct::Band> bands;
      // Resolution 0 gets one band and resolution 1 three. The third make_passes argument, 10r + b
      // and 5r + b, differs for every band of both resolutions.
      for (int b = 0; b < (r == 0 ? 1 : 3); ++b) {
        bands.push_back({1, 2, {testing::make_passes(9, 1, 10 * r + b), testing::make_passes(4, 3, 5 * r + b)}});
      }
      precincts_.push_back(std::make_unique<TestPrecinct>(pool, bands));
      for (int l = 0; l < layers; ++l) {
        plan_packet(precincts_[r]->bands(), l, threshold(l));
        // Dry run: a null output and sequence number 0, so only the returned length is used.
        sizes_[{r, l}] = jp2codec::write_packet(precincts_[r]->bands(), l, false, markers_, 0, nullptr);
        commit_packet(precincts_[r]->bands());
      }
    }
  }
  uint16_t threshold(int layer) const {
    // For 3 layers, layer 0 gets 0xF000 − 0x0C00 / 3 = 0xEC00, layer 1 gets 0xE800 and the last
    // layer 0. The dry run and the real write pass the same value to plan_packet.
    return layer + 1 == layers_ ? 0 : static_cast<uint16_t>(0xF000 - (layer + 1) * 0x0C00 / layers_);
  }
  bool packet_ready(const PacketPosition&) override { return true; }
  // Answers from the dry-run map, so the writer can learn a packet's length before it calls
  // write_packet.
  int64_t packet_bytes(const PacketPosition& p) override { return sizes_[{p.resolution, p.layer}]; }
  int64_t write_packet(const PacketPosition& p, ByteOutput& output) override {
    PacketBands& bands = precincts_[static_cast<std::size_t>(p.resolution)]->bands();
    plan_packet(bands, p.layer, threshold(p.layer));
    // sequence_ counts real writes across both precincts, in the order the writer asks for
    // packets.
    const int64_t bytes = jp2codec::write_packet(bands, p.layer, false, markers_, sequence_++, &output);
    commit_packet(bands);
    return bytes;
  }
  int64_t write_header(int, ByteOutput*) override { return 0; }

 private:
  int layers_;
  PacketMarkers markers_;
  uint16_t sequence_ = 0;
  std::vector<std::unique_ptr<TestPrecinct>> precincts_;
  std::map<std::pair<int, int>, int64_t> sizes_;
};

// Packets of given sizes, written as zero bytes.
class SizedSource : public TilePacketSource {
 public:
  // Every packet is bytes_ zero bytes, so a tile-part's length is its header plus a packet count
  // times bytes_.
  explicit SizedSource(int64_t bytes) : bytes_(bytes) {}
  bool packet_ready(const PacketPosition&) override { return true; }
  int64_t packet_bytes(const PacketPosition&) override { return bytes_; }
  int64_t write_packet(const PacketPosition&, ByteOutput& output) override {
    for (int64_t i = 0; i < bytes_; ++i) output.write_byte(0);
    return bytes_;
  }
  int64_t write_header(int, ByteOutput*) override { return 0; }

 private:
  int64_t bytes_;
};

// One tile-part as split parses it: where its SOT starts, Psot, the tile index, the part index,
// the part count, the PLT packet lengths in order, and where packet data begins after SOD.
struct TilePart {
  std::size_t offset;
  uint32_t psot;
  int tile;
  int index;
  int parts;
  std::vector<int64_t> plt_lengths;
  std::size_t data_start;
};

uint32_t u32(const Bytes& b, std::size_t at) {
  // Big-endian: the byte at `at` is the most significant.
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Splits the output at every SOT, each located by the previous Psot.
std::vector<TilePart> split(const Bytes& bytes) {
  std::vector<TilePart> parts;
  std::size_t at = 0;
  // A tile-part has at least 14 bytes: a 12-byte SOT plus a 2-byte SOD.
  while (at + 14 <= bytes.size()) {
    EXPECT_EQ(bytes[at], 0xFF);
    EXPECT_EQ(bytes[at + 1], 0x90);
    TilePart part{at, u32(bytes, at + 6), (bytes[at + 4] << 8) | bytes[at + 5], bytes[at + 10], bytes[at + 11], {}, 0};
    std::size_t segment = at + 12;
    while (bytes[segment] == 0xFF && bytes[segment + 1] == 0x58) {
      // Lplt counts from its own length field, so the segment ends at segment + 2 + Lplt. The byte
      // at segment + 4 is skipped and lengths start at segment + 5.
      const std::size_t end = segment + 2 + ((bytes[segment + 2] << 8) | bytes[segment + 3]);
      int64_t value = 0;
      for (std::size_t i = segment + 5; i < end; ++i) {
        // Each length comes in 7-bit groups, the high group first; a clear top bit ends it. For
        // example, 0x81 then 0x48 gives 1, then (1 << 7) | 0x48 = 200.
        value = (value << 7) | (bytes[i] & 0x7F);
        if ((bytes[i] & 0x80) == 0) {
          part.plt_lengths.push_back(value);
          value = 0;
        }
      }
      segment = end;
    }
    EXPECT_EQ((bytes[segment] << 8) | bytes[segment + 1], 0xFF93);
    part.data_start = segment + 2;
    parts.push_back(part);
    // A Psot of 0 ends the walk.
    if (part.psot == 0) break;
    at += part.psot;
  }
  EXPECT_EQ(at, bytes.size());  // the last Psot reaches the end exactly
  return parts;
}

TEST(TilePartTest, LengthsPsotAndPltAgreeWithTheBytesWritten) {
  for (int layers = 1; layers <= 3; ++layers) {
    for (int markers = 0; markers < 4; ++markers) {
      for (const int division : {0, kDivideByLayer, kDivideByResolution}) {
        SCOPED_TRACE(::testing::Message() << layers << " layers, markers " << markers << ", division " << division);
        ChunkPool pool;
        PrecinctSource source(pool, layers, {(markers & 1) != 0, (markers & 2) != 0});
        ProgressionIterator iterator(small_layout(layers));
        TilePartWriter writer(3, iterator, source, {division, true, 0});
        VectorOutput out;
        int64_t total = 0;
        while (const int64_t length = writer.write_tile_part(out)) total += length;
        EXPECT_TRUE(writer.is_done());
        EXPECT_EQ(total, static_cast<int64_t>(out.bytes().size()));
        const std::vector<TilePart> parts = split(out.bytes());
        // In LRCP the resolution changes with every packet here.
        const int expected_parts = division == kDivideByLayer ? layers : division == kDivideByResolution ? 2 * layers : 1;
        ASSERT_EQ(static_cast<int>(parts.size()), expected_parts);
        for (std::size_t i = 0; i < parts.size(); ++i) {
          EXPECT_EQ(parts[i].tile, 3);
          EXPECT_EQ(parts[i].index, static_cast<int>(i));
          // Only the last tile-part carries the part count; earlier ones hold 0.
          EXPECT_EQ(parts[i].parts, i + 1 == parts.size() ? expected_parts : 0);
          int64_t packets = 0;
          for (const int64_t length : parts[i].plt_lengths) packets += length;
          // The bytes from SOD to the part's end must equal the sum of the packet lengths listed
          // in its PLT.
          EXPECT_EQ(static_cast<int64_t>(parts[i].offset + parts[i].psot - parts[i].data_start), packets);
        }
      }
    }
  }
}

TEST(TilePartTest, OnePacketOfTwoHundredBytesHasASevenBytePlt) {
  SizedSource source(200);
  ProgressionLayout layout = small_layout(1);
  // One resolution and one layer leave a single 200-byte packet.
  layout.components[0].resolutions.resize(1);
  ProgressionIterator iterator(layout);
  TilePartWriter writer(0, iterator, source, {0, true, 0});
  VectorOutput out;
  // SOT 12, PLT 7 (marker 2, Lplt 2, the skipped byte 1, two length bytes), SOD 2, and the 200
  // data bytes.
  EXPECT_EQ(writer.write_tile_part(out), 12 + 7 + 2 + 200);
  const Bytes& bytes = out.bytes();
  // Lplt is 5. The length 200 splits into the 7-bit groups 1 and 72, sent as 0x81 (top bit set to
  // continue) and 0x48.
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 19), (Bytes{0xFF, 0x58, 0x00, 0x05, 0x00, 0x81, 0x48}));
  // 127 fits in one group, 128 needs two, and 16384 = 1 << 14 needs three.
  EXPECT_EQ(plt_length_bytes(127), 1);
  EXPECT_EQ(plt_length_bytes(128), 2);
  EXPECT_EQ(plt_length_bytes(16384), 3);
}

TEST(TilePartTest, TlmReservationIsFilledWithEmptyTileParts) {
  SizedSource source(10);
  ProgressionIterator iterator(small_layout(1));
  // Tile 2, no division, no PLT, three tile-parts reserved in TLM.
  TilePartWriter writer(2, iterator, source, {0, false, 3});
  VectorOutput out;
  // The real part is SOT plus SOD (14) plus two packets of 10. Neither return value counts the
  // padding parts, yet split finds them.
  EXPECT_EQ(writer.write_tile_part(out), 14 + 20);
  EXPECT_EQ(writer.write_tile_part(out), 0);
  const std::vector<TilePart> parts = split(out.bytes());
  ASSERT_EQ(parts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i].parts, 3);
    EXPECT_EQ(parts[i].index, i);
  }
  // A padding part is a bare SOT and SOD, 14 bytes.
  EXPECT_EQ(parts[1].psot, 14u);
  EXPECT_EQ(parts[2].psot, 14u);
  ASSERT_EQ(writer.tlm_entries().size(), 3u);
  EXPECT_EQ(writer.tlm_entries()[2].length, 14);
}

TEST(TilePartTest, FourLayersDividedByLayerGiveFourTileParts) {
  SizedSource source(3);
  ProgressionIterator iterator(small_layout(4, kLRCP));
  // Each layer's two 3-byte packets become a tile-part of their own.
  TilePartWriter writer(0, iterator, source, {kDivideByLayer, false, 0});
  VectorOutput out;
  int parts = 0;
  while (writer.write_tile_part(out) > 0) ++parts;
  EXPECT_EQ(parts, 4);
  EXPECT_EQ(split(out.bytes()).size(), 4u);
}

TEST(TilePartTest, MoreTilePartsThanTlmReservedIsAnError) {
  SizedSource source(3);
  ProgressionIterator iterator(small_layout(2, kLRCP));
  // Two layers divided by layer need two tile-parts, but TLM reserves only one.
  TilePartWriter writer(5, iterator, source, {kDivideByLayer, false, 1});
  VectorOutput out;
  // With these sinks in place, the reported error arrives as a SinkError that the test catches.
  testing::ScopedTestSinks sinks;
  EXPECT_GT(writer.write_tile_part(out), 0);
  try {
    writer.write_tile_part(out);
    FAIL() << "a second tile-part was written into a reservation of one";
  } catch (const testing::SinkError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("1 reserved in TLM"));
  }
}

}  // namespace
}  // namespace jp2codec
