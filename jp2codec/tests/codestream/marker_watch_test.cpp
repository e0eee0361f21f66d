// The marker watch inside packet data: SOT and SOP with their right lengths end the
// data (thrown with the bytes put back), anything else is data; with the packet
// reader's flag every marker code is thrown. Every case runs with sources that hand
// out 1 to 512 bytes per fetch, so that the codes straddle refills.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codestream/markers.h"
#include "codestream/source_reader.h"
#include "support/io_memory_streams.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemorySource;

struct WatchCase {
  const char* name;
  Bytes packet_data;
  bool throw_on_any_marker;
  std::optional<int> thrown;  // the code thrown, or none: all bytes are data
  std::size_t bytes_before;   // bytes before the marker's 0xFF
};

// Leading filler moves the codes across every refill boundary of small fetches.
Bytes with_filler(const Bytes& tail, std::size_t filler) {
  Bytes bytes(filler, 0x11);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

class MarkerWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(MarkerWatchTest, ThrowsOnlyTheCodesThatEndPacketData) {
  const WatchCase& c = GetParam();
  for (int per_fetch = 1; per_fetch <= ByteInput::buffer_size; ++per_fetch) {
    for (std::size_t filler : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      SCOPED_TRACE("per fetch " + std::to_string(per_fetch) + ", filler " + std::to_string(filler));
      const Bytes data = with_filler(c.packet_data, filler);
      MemorySource source(data, per_fetch);
      SourceReader reader(source);
      reader.set_marker_watch(true);
      reader.set_throw_on_any_marker(c.throw_on_any_marker);
      Bytes delivered;
      std::optional<int> thrown;
      try {
        std::uint8_t byte;
        while (reader.take_byte(byte)) delivered.push_back(byte);
      } catch (int code) {
        thrown = code;
      }
      ASSERT_EQ(thrown, c.thrown);
      if (!thrown) {
        EXPECT_EQ(delivered, data);
        continue;
      }
      // The 0xFF was delivered before its code byte showed the marker; both code
      // bytes are back in the reader, so reading on starts with the marker.
      EXPECT_EQ(delivered.size(), filler + c.bytes_before + 1);
      Bytes rest;
      std::uint8_t byte;
      while (reader.take_byte(byte)) rest.push_back(byte);
      EXPECT_EQ(rest, Bytes(data.begin() + static_cast<long>(filler + c.bytes_before), data.end()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PacketData, MarkerWatchTest,
    ::testing::Values(
        WatchCase{"sop_with_length_4", {0x01, 0xFF, 0x91, 0x00, 0x04, 0x00, 0x07}, false, marker::SOP, 1},
        WatchCase{"sop_with_length_5", {0x01, 0xFF, 0x91, 0x00, 0x05, 0x00, 0x07}, false, std::nullopt, 0},
        WatchCase{"sot_with_length_10", {0xFF, 0x90, 0x00, 0x0A, 0, 0}, false, marker::SOT, 0},
        WatchCase{"sot_cut_by_the_end", {0x05, 0xFF, 0x90, 0x00}, false, std::nullopt, 0},
        WatchCase{"sod_is_data", {0xFF, 0x93, 0xFF, 0x92}, false, std::nullopt, 0},
        WatchCase{"low_codes_are_data", {0xFF, 0x52, 0xFF, 0x7F, 0xFF}, false, std::nullopt, 0},
        WatchCase{"ff_ff_91_length_4", {0xFF, 0xFF, 0x91, 0x00, 0x04}, false, marker::SOP, 1},
        WatchCase{"any_marker_thrown", {0x22, 0xFF, 0x93, 0x00}, true, marker::SOD, 1},
        WatchCase{"any_marker_spares_low_codes", {0xFF, 0x4F, 0x00}, true, std::nullopt, 0}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

TEST(MarkerWatchOffTest, MarkersAreDataWithoutTheWatch) {
  const Bytes data{0xFF, 0x91, 0x00, 0x04, 0xFF, 0x90, 0x00, 0x0A};
  MemorySource source(data, 1);
  SourceReader reader(source);
  Bytes block(data.size());
  EXPECT_EQ(reader.take_bytes(block.data(), static_cast<int>(block.size())), 8);
  EXPECT_EQ(block, data);
}

TEST(MarkerWatchOffTest, BlockReadsUnderTheWatchStillThrow) {
  const Bytes data{0x00, 0x00, 0xFF, 0x91, 0x00, 0x04};
  MemorySource source(data, 512);
  SourceReader reader(source);
  reader.set_marker_watch(true);
  Bytes block(6);
  EXPECT_THROW(reader.take_bytes(block.data(), 6), int);
  // The throw leaves the watch off, so the marker now reads as data.
  EXPECT_FALSE(reader.marker_watch());
  Bytes rest(4);
  EXPECT_EQ(reader.take_bytes(rest.data(), 4), 4);
  EXPECT_EQ(rest, (Bytes{0xFF, 0x91, 0x00, 0x04}));
}

}  // namespace
}  // namespace jp2codec
