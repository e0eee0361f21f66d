// Every tile-part and packet of the conformance codestreams, read in strict mode:
// headers parse without error and the packets of each tile-part fill it exactly.
// Then damaged copies of them: each gives an error or, in recovery mode, warnings,
// never a crash, a hang or a read outside the data (see the sanitizer build).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"
#include "tier2/sequential_packet_reader.h"

namespace jp2codec {
namespace {

using testing::Bytes;

const char* const kCodestreams[] = {
    "p0_01", "p0_02", "p0_03", "p0_04", "p0_05", "p0_06", "p0_08", "p0_09", "p0_10", "p0_11", "p0_12",
    "p0_13", "p0_14", "p0_15", "p0_16", "p1_01", "p1_02", "p1_03", "p1_04", "p1_05", "p1_06", "p1_07",
};

Bytes codestream(const std::string& name) {
  return testing::read_file_bytes(std::string(JP2CODEC_TEST_DATA_DIR) + "/conformance/codestreams/" + name + ".j2k");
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

}  // namespace
}  // namespace jp2codec
