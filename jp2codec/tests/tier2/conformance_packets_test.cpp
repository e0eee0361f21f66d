// Every tile-part and packet of the conformance codestreams, read in strict mode:
// headers parse without error and the packets of each tile-part fill it exactly.
// Then damaged copies of them: each gives an error or, in recovery mode, warnings,
// never a crash, a hang or a read outside the data (see the sanitizer build).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"
#include "support/packets/sequential_packet_reader.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;

const char* const kCodestreams[] = {
    "p0_01", "p0_02", "p0_03", "p0_04", "p0_05", "p0_06", "p0_08", "p0_09", "p0_10", "p0_11", "p0_12",
    "p0_13", "p0_14", "p0_15", "p0_16", "p1_01", "p1_02", "p1_03", "p1_04", "p1_05", "p1_06", "p1_07",
};

Bytes codestream(const std::string& name) {
  return testing::read_file_bytes(std::string(JP2CODEC_TEST_DATA) + "/conformance/codestreams/" + name + ".j2k");
}

SequentialPacketReader::Totals read_packets(const Bytes& data, PacketReadMode mode) {
  testing::MemorySource source(data, 512, CodestreamSource::seekable);
  SequentialPacketReader reader(source, mode);
  reader.read_all();
  return reader.totals();
}

TEST(ConformancePacketsTest, EveryPacketParsesAndFillsItsTilePartExactly) {
  for (const char* name : kCodestreams) {
    SCOPED_TRACE(name);
    const Bytes data = codestream(name);
    ASSERT_FALSE(data.empty());
    testing::ScopedTestSinks sinks;
    SequentialPacketReader::Totals totals;
    try {
      totals = read_packets(data, PacketReadMode::strict);
    } catch (const testing::SinkError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    EXPECT_GT(totals.tile_parts, 0);
    EXPECT_GT(totals.packets, 0);
    EXPECT_EQ(totals.misplaced_ends, 0);
    EXPECT_EQ(totals.packets_missing, 0);
    EXPECT_EQ(totals.packet_bytes, totals.tile_part_data_bytes);
    EXPECT_LE(totals.body_bytes, totals.packet_bytes);
    // Main-header warnings (a reserved marker, TLM beside PPM) are no concern here.
    EXPECT_EQ(sinks.warnings().text().find("packet"), std::string::npos) << sinks.warnings().text();
  }
}

// Small codestreams of our own with index segments and progression changes in
// later tile-part headers: read in codestream order, every packet is found where
// the tile-parts say (a change not taken up would leave the later layers unread).
TEST(ConformancePacketsTest, IndexedAndTilePartProgressionCodestreamsFillTheirTileParts) {
  struct Case {
    const char* name;
    const char* twin;  // the same packets written differently
  };
  const Case cases[] = {{"rpcl_plt_tlm", "rpcl_plain"}, {"lrcp_poc_tile_parts", "lrcp_layers"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTestSinks sinks;
    const auto path = [](const char* name) { return std::string(JP2CODEC_TEST_DATA) + "/tier2/" + name + ".j2k"; };
    const SequentialPacketReader::Totals totals = read_packets(testing::read_file_bytes(path(c.name)), PacketReadMode::strict);
    const SequentialPacketReader::Totals twin = read_packets(testing::read_file_bytes(path(c.twin)), PacketReadMode::strict);
    EXPECT_EQ(totals.misplaced_ends, 0);
    EXPECT_EQ(totals.packets_missing, 0);
    EXPECT_EQ(totals.packet_bytes, totals.tile_part_data_bytes);
    EXPECT_EQ(totals.packets, twin.packets);
    EXPECT_EQ(totals.body_bytes, twin.body_bytes);
  }
}

// Where the first tile-part's data start, and its Psot field.
struct Landmarks {
  std::size_t psot = 0;        // offset of the first Psot field
  std::size_t first_data = 0;  // offset after the first SOD
};

Landmarks landmarks_of(const Bytes& data) {
  Landmarks found;
  for (std::size_t i = 2; i + 1 < data.size(); ++i) {
    if (found.psot == 0 && data[i] == 0xFF && data[i + 1] == 0x90) found.psot = i + 6;
    if (found.psot != 0 && data[i] == 0xFF && data[i + 1] == 0x93) {
      found.first_data = i + 2;
      break;
    }
  }
  return found;
}

constexpr std::size_t kLargestDamagedCodestream = 1 << 20;

struct Corruption {
  const char* label;
  void (*apply)(Bytes& data, const Landmarks& at);
};

void put_u32(Bytes& data, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t u32_at(const Bytes& data, std::size_t at) {
  return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
}

void flip_spread(Bytes& data, std::size_t from, int count, uint8_t mask) {
  if (from >= data.size()) return;
  const std::size_t span = data.size() - from;
  for (int k = 1; k <= count; ++k) data[from + span * k / (count + 1)] ^= mask;
}

const Corruption kCorruptions[] = {
    {"cut after SOD", [](Bytes& d, const Landmarks& a) { d.resize(std::min(d.size(), a.first_data)); }},
    {"cut in the first packet", [](Bytes& d, const Landmarks& a) { d.resize(std::min(d.size(), a.first_data + 3)); }},
    {"cut at half", [](Bytes& d, const Landmarks&) { d.resize(d.size() / 2); }},
    {"cut one byte short", [](Bytes& d, const Landmarks&) { d.resize(d.size() - 1); }},
    {"first header byte flipped", [](Bytes& d, const Landmarks& a) { if (a.first_data < d.size()) d[a.first_data] ^= 0xFF; }},
    {"bytes flipped through the data", [](Bytes& d, const Landmarks& a) { flip_spread(d, a.first_data, 7, 0x5A); }},
    {"markers planted in the data", [](Bytes& d, const Landmarks& a) {
       for (int k = 1; k <= 5 && a.first_data + 2 < d.size(); ++k) {
         const std::size_t at = a.first_data + (d.size() - a.first_data - 2) * k / 6;
         d[at] = 0xFF;
         d[at + 1] = static_cast<uint8_t>(0x90 + k);
       }
     }},
    {"Psot one too short", [](Bytes& d, const Landmarks& a) { put_u32(d, a.psot, u32_at(d, a.psot) - 1); }},
    {"Psot one too long", [](Bytes& d, const Landmarks& a) { put_u32(d, a.psot, u32_at(d, a.psot) + 1); }},
    {"Psot far too long", [](Bytes& d, const Landmarks& a) { put_u32(d, a.psot, 0x7FFFFFF0u); }},
    {"Psot below the headers", [](Bytes& d, const Landmarks& a) { put_u32(d, a.psot, 5); }},
    {"Psot zero", [](Bytes& d, const Landmarks& a) { put_u32(d, a.psot, 0); }},
    {"tile index beyond the tiles", [](Bytes& d, const Landmarks& a) { d[a.psot - 2] = 0xFF; }},
};

// Every damaged copy ends in one of two ways: an error through the error sink, or
// a completed read (recovery mode may warn). Anything else fails the suite or the
// sanitizer build.
TEST(ConformancePacketsTest, DamagedCodestreamsGiveErrorsOrWarningsNeverCrashes) {
  int errors = 0;
  int recovered_with_warnings = 0;
  for (const char* name : kCodestreams) {
    const Bytes original = codestream(name);
    // The three codestreams above 1 MB add time but no structure the others lack.
    if (original.size() > kLargestDamagedCodestream) continue;
    const Landmarks at = landmarks_of(original);
    if (at.psot == 0 || at.first_data == 0) continue;  // no tile-part to damage
    for (const Corruption& corruption : kCorruptions) {
      Bytes damaged = original;
      corruption.apply(damaged, at);
      for (const PacketReadMode mode : {PacketReadMode::strict, PacketReadMode::recovery}) {
        SCOPED_TRACE(::testing::Message() << name << ": " << corruption.label << ", mode "
                                          << static_cast<int>(mode));
        testing::ScopedTestSinks sinks;
        try {
          read_packets(damaged, mode);
          if (mode == PacketReadMode::recovery && sinks.warnings().completed_messages() > 0) {
            ++recovered_with_warnings;
          }
        } catch (const testing::SinkError&) {
          ++errors;
        }
      }
    }
  }
  EXPECT_GT(errors, 0);
  EXPECT_GT(recovered_with_warnings, 0);
}

}  // namespace
}  // namespace jp2codec
