// Whole packets: writing, sizing and reading them back, SOP and EPH, and the
// packet reader's recovery by SOP resynchronisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier1/code_block_record.h"
#include "tier2/header_bits.h"
#include "tier2/packet_reader.h"
#include "tier2/tier2_precincts.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemoryInput;
using testing::TestPrecinct;
using testing::VectorOutput;

// Three bands of blocks with varied pass counts (some without passes).
std::vector<TestPrecinct::Band> three_bands(uint32_t seed) {
  // Each of the three bands is built with its own shape: 2 x 3, 3 x 2 and 1 x 1, giving 6, 6 and 1
  // blocks.
  std::vector<TestPrecinct::Band> bands;
  const int shapes[3][2] = {{2, 3}, {3, 2}, {1, 1}};
  for (int b = 0; b < 3; ++b) {
    TestPrecinct::Band band{shapes[b][0], shapes[b][1], {}};
    for (int i = 0; i < band.rows * band.cols; ++i) {
      // The pass count runs from 0 to 12, so some blocks get none. For example, seed 1, band 0,
      // block 1 gives (1 + 7) % 13 = 8 passes.
      const int passes = static_cast<int>((seed + 7 * i + 3 * b) % 13);
      band.blocks.push_back(testing::make_passes(passes, (i + b) % 5, seed * 31 + i + 10 * b));
    }
    bands.push_back(band);
  }
  return bands;
}

// Thresholds inside the slopes' range, so that every layer gets passes; the last
// layer takes everything.
std::vector<uint16_t> thresholds_for(int layers) {
  std::vector<uint16_t> t;
  // The thresholds fall layer by layer. For 3 layers they are 0xF000 - 0x0C00 / 3 = 0xEC00, then
  // 0xF000 - 2 * 0x0C00 / 3 = 0xE800; the multiplication happens before the division.
  for (int l = 0; l + 1 < layers; ++l) t.push_back(static_cast<uint16_t>(0xF000 - (l + 1) * 0x0C00 / layers));
  t.push_back(0);
  return t;
}

// The passes of a block that a threshold admits (up to the last slope above it).
int admitted_passes(const testing::BlockPasses& passes, uint16_t threshold) {
  int admitted = 0;
  for (std::size_t i = 0; i < passes.slopes.size(); ++i) {
    // Counting stops at the first slope not above the threshold. For example, slopes {0xF100,
    // 0xE900} with threshold 0xEA00 admit 1 pass.
    if (passes.slopes[i] <= threshold) break;
    admitted = static_cast<int>(i) + 1;
  }
  return admitted;
}

// An empty packet is written for layer 0 with each of the four SOP/EPH choices, and its bytes are
// compared with the expected framing.
TEST(PacketTest, EmptyPacketsAreOneZeroByteWithTheirMarkers) {
  ChunkPool pool;
  TestPrecinct precinct(pool, three_bands(1));
  for (const bool sop : {false, true}) {
    for (const bool eph : {false, true}) {
      VectorOutput out;
      plan_packet(precinct.bands(), 0, 0);
      const int64_t bytes = write_packet(precinct.bands(), 0, true, {sop, eph}, 0x1234, &out);
      Bytes expected;
      // SOP marker segment: marker 0xFF91, length 4, then the sequence number 0x1234, high byte
      // first.
      if (sop) expected = {0xFF, 0x91, 0x00, 0x04, 0x12, 0x34};
      expected.push_back(0x00);
      // EPH (0xFF92) follows the header, so it comes after the zero byte.
      if (eph) expected.insert(expected.end(), {0xFF, 0x92});
      EXPECT_EQ(out.bytes(), expected);
      EXPECT_EQ(bytes, static_cast<int64_t>(expected.size()));
      // The size follows from the framing alone: 1 byte, plus 6 with SOP and 2 with EPH, so 1, 7,
      // 3 or 9.
      EXPECT_EQ(empty_packet_bytes({sop, eph}), bytes);
    }
  }
}

// For 1-3 layers and every SOP/EPH choice: the size measured before writing equals
// the bytes written, and reading the packets back restores every block's passes.
TEST(PacketTest, MeasuredBytesEqualWrittenBytesAndPacketsReadBack) {
  for (int layers = 1; layers <= 3; ++layers) {
    for (int markers = 0; markers < 4; ++markers) {
      // The modes values are passed to TestPrecinct as they stand, so each size and read-back
      // check also runs under each of them.
      for (const int32_t modes : {0, 4, 1}) {
        SCOPED_TRACE(::testing::Message() << layers << " layers, markers " << markers << ", modes " << modes);
        // Bit 0 of markers selects SOP and bit 1 selects EPH, so 0 to 3 covers none, SOP, EPH and
        // both.
        const PacketMarkers framing{(markers & 1) != 0, (markers & 2) != 0};
        ChunkPool pool;
        // The seed differs per case, e.g. 3 layers with both markers gives 3 * 4 + 3 = 15, so pass
        // counts vary between cases.
        const auto shape = three_bands(static_cast<uint32_t>(layers * 4 + markers));
        TestPrecinct precinct(pool, shape, modes);
        const std::vector<uint16_t> thresholds = thresholds_for(layers);
        VectorOutput out;
        int64_t written = 0;
        for (int l = 0; l < layers; ++l) {
          int64_t header = 0;
          const int64_t measured = measure_packet(precinct.bands(), l, thresholds[l], framing, &header);
          // Measuring twice gives the same size: sizing leaves no trace.
          EXPECT_EQ(measure_packet(precinct.bands(), l, thresholds[l], framing), measured);
          // Plan, write, commit is the order per layer; the next layer is measured only after this
          // commit, so its size must account for what earlier layers already sent.
          plan_packet(precinct.bands(), l, thresholds[l]);
          const int64_t emitted = write_packet(precinct.bands(), l, false, framing, static_cast<uint16_t>(l), &out);
          commit_packet(precinct.bands());
          EXPECT_EQ(measured, emitted);
          written += emitted;
          // The running total must match the output length, so each write appends exactly the byte
          // count it returns.
          EXPECT_EQ(static_cast<int64_t>(out.bytes().size()), written);
        }
        // The copy has the written precinct's layout but no data; the reader fills it.
        auto reading = precinct.empty_copy();
        MemoryInput in(out.bytes(), 37);
        PacketReader reader(in.input(), pool);
        reader.set_markers(framing);
        reader.set_mode(PacketReadMode::strict);
        testing::ScopedTestSinks sinks;
        PrecinctPackets state;
        for (int l = 0; l < layers; ++l) {
          // One read per layer, with the same PrecinctPackets carried from packet to packet.
          ASSERT_EQ(reader.read_next(reading->bands(), state, false), PacketReader::Outcome::read);
        }
        // After the last packet the input sits exactly at the written length: nothing is left
        // unread and nothing is read beyond.
        EXPECT_EQ(in.input().position(), written);
        for (std::size_t b = 0; b < shape.size(); ++b) {
          for (std::size_t i = 0; i < shape[b].blocks.size(); ++i) {
            CodeBlockRecord record;
            reading->block(static_cast<int>(b), static_cast<int>(i)).load_into_record(record, layers);
            // The last threshold is 0, so the expected count is every leading pass with a slope
            // above zero, summed over all layers.
            const int expected = admitted_passes(shape[b].blocks[i], thresholds.back());
            EXPECT_EQ(record.num_passes, expected) << b << "/" << i;
            if (expected > 0) EXPECT_EQ(record.missing_msbs, shape[b].blocks[i].missing_msbs);
            int32_t bytes = 0;
            // The byte total is the sum of the admitted passes' lengths; e.g. lengths {4, 6, 9}
            // with 2 passes admitted give 10 bytes.
            for (int p = 0; p < expected; ++p) bytes += shape[b].blocks[i].lengths[p];
            for (int32_t k = 0; k < bytes; ++k) {
              // Each byte is compared with (k * 13 + i + b) truncated to 8 bits.
              ASSERT_EQ(record.data[k], static_cast<uint8_t>(k * 13 + i + b)) << b << "/" << i << " byte " << k;
            }
          }
        }
      }
    }
  }
}

// Four single-block precincts with one packet each, SOP in front of every packet.
struct SopStream {
  ChunkPool pool;
  std::vector<std::unique_ptr<TestPrecinct>> written;
  std::vector<Bytes> packets;

  // Each precinct has one band with a single block of 3 passes (seed 40 + p). Its packet is
  // written with SOP only, carrying sequence number p, so the numbers run 0, 1, 2 and so on.
  explicit SopStream(int count) {
    for (int p = 0; p < count; ++p) {
      written.push_back(std::make_unique<TestPrecinct>(
          pool, std::vector<TestPrecinct::Band>{{1, 1, {testing::make_passes(3, 1, 40 + p)}}}));
      VectorOutput out;
      plan_packet(written.back()->bands(), 0, 0);
      write_packet(written.back()->bands(), 0, false, {true, false}, static_cast<uint16_t>(p), &out);
      packets.push_back(out.bytes());
    }
  }
  // The packets before first are dropped; e.g. from(2) of four packets holds only packets 2 and 3.
  Bytes from(int first) const {
    Bytes all;
    for (std::size_t p = static_cast<std::size_t>(first); p < packets.size(); ++p) {
      all.insert(all.end(), packets[p].begin(), packets[p].end());
    }
    return all;
  }
};

// Reads one packet per precinct in turn; true for each precinct whose block came back.
std::vector<bool> read_each(SopStream& stream, const Bytes& data, bool every_packet_has_sop) {
  MemoryInput in(data);
  PacketReader reader(in.input(), stream.pool);
  reader.set_markers({true, false});
  reader.set_mode(PacketReadMode::recovery);
  reader.set_every_packet_has_sop(every_packet_has_sop);
  // The reader is given the count of packets in the stream, here one per precinct.
  reader.set_total_packets(static_cast<int64_t>(stream.packets.size()));
  std::vector<bool> received;
  for (auto& precinct : stream.written) {
    auto reading = precinct->empty_copy();
    PrecinctPackets state;
    const PacketReader::Outcome outcome = reader.read_next(reading->bands(), state, false);
    // A precinct whose packet is missing still reports read; the block's inclusion flag is what
    // tells a missing packet from a received one.
    EXPECT_EQ(outcome, PacketReader::Outcome::read);
    received.push_back(reading->block(0, 0).is_included());
    if (reading->block(0, 0).is_included()) {
      CodeBlockRecord record;
      reading->block(0, 0).load_into_record(record, 1);
      EXPECT_EQ(record.num_passes, 3);
    }
  }
  return received;
}

TEST(PacketReaderTest, AnSopTwoAheadEmptiesTwoPacketsAndTheThirdIsRead) {
  SopStream stream(4);
  testing::ScopedTestSinks sinks;
  // The first SOP met is numbered 2 where 0 is expected. Precincts 0 and 1 come back without data,
  // and packet 2 is read into precinct 2.
  EXPECT_EQ(read_each(stream, stream.from(2), false), (std::vector<bool>{false, false, true, true}));
}

TEST(PacketReaderTest, AnSopFiveAheadIsPassedOverOnceWhenEveryPacketHasOne) {
  // Packets 0 to 4 are dropped, so the first SOP the reader meets carries number 5.
  SopStream stream(8);
  testing::ScopedTestSinks sinks;
  // SOP 5 is passed over; SOP 6, five or more ahead as well, is accepted.
  EXPECT_EQ(read_each(stream, stream.from(5), true),
            (std::vector<bool>{false, false, false, false, false, false, true, true}));
  // Without the declaration the first SOP ahead is taken.
  SopStream plain(8);
  EXPECT_EQ(read_each(plain, plain.from(5), false),
            (std::vector<bool>{false, false, false, false, false, true, true, true}));
}

TEST(PacketReaderTest, AWrongSopNumberOrAMarkerInTheBodyIsAnErrorInStrictMode) {
  SopStream stream(2);
  testing::ScopedTestSinks sinks;
  {
    // The stream starts with SOP 1 while the reader expects 0. No read mode is set here, and the
    // read must throw with the expected and found numbers.
    MemoryInput in(stream.from(1));
    PacketReader reader(in.input(), stream.pool);
    reader.set_markers({true, false});
    auto reading = stream.written[0]->empty_copy();
    PrecinctPackets state;
    try {
      reader.read_next(reading->bands(), state, false);
      FAIL() << "a wrong SOP number was accepted";
    } catch (const testing::SinkError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr("SOP sequence number 1 where 0 was expected"));
    }
  }
  Bytes damaged = stream.packets[0];
  // The last two bytes of packet 0 lie in its body, since this packet has no EPH. Setting them to
  // 0xFF 0xA0 puts a marker-like pair inside the packet data.
  damaged[damaged.size() - 2] = 0xFF;
  damaged[damaged.size() - 1] = 0xA0;
  // The damaged packet is read once per mode: strict must throw naming 0xFFA0, while recovery must
  // still report the packet read.
  for (const PacketReadMode mode : {PacketReadMode::strict, PacketReadMode::recovery}) {
    MemoryInput in(damaged);
    PacketReader reader(in.input(), stream.pool);
    reader.set_markers({true, false});
    reader.set_mode(mode);
    auto reading = stream.written[0]->empty_copy();
    PrecinctPackets state;
    if (mode == PacketReadMode::strict) {
      try {
        reader.read_next(reading->bands(), state, false);
        FAIL() << "a marker inside packet data was accepted";
      } catch (const testing::SinkError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("0xFFA0"));
      }
    } else {
      // Recovery reads the packet: damage inside block data is tier-1's to find.
      EXPECT_EQ(reader.read_next(reading->bands(), state, false), PacketReader::Outcome::read);
    }
  }
}

}  // namespace
}  // namespace jp2codec
