// Packet headers at the edges of what they can say.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/codestream_fixtures.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;

// The largest layer count: 65535 layers of one precinct of two code-blocks, the
// first 65534 packets empty, the last one not empty but including no block (its
// header the bit 1 and the inclusion tree's 65535 zero bits). The inclusion bit that
// says "not in layer 65534" is valid (the first layer lies beyond the last one)
// but was refused as an invalid length. Every sample is the mid value, as
// opj_decompress reads it.
TEST(PacketHeaderLimitsTest, ABlockNeverIncludedInTheLastOf65535LayersReadsBack) {
  testing::ScopedTestSinks sinks;
  Bytes bytes = testing::main_header_bytes({"extent={4,8}", "levels=0", "block_size={4,4}", "reversible=yes"});
  std::size_t cod = 0;
  while (!(bytes[cod] == 0xFF && bytes[cod + 1] == 0x52)) ++cod;
  bytes[cod + 6] = 0xFF;  // layers 65535
  bytes[cod + 7] = 0xFF;
  Bytes data(65534, 0x00);  // empty packets
  data.push_back(0x80);     // not empty; then the inclusion bits, all 0
  data.insert(data.end(), 8191, 0x00);
  const std::uint32_t psot = static_cast<std::uint32_t>(14 + data.size());
  const Bytes sot = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, static_cast<std::uint8_t>(psot >> 24),
                     static_cast<std::uint8_t>(psot >> 16), static_cast<std::uint8_t>(psot >> 8),
                     static_cast<std::uint8_t>(psot), 0x00, 0x01, 0xFF, 0x93};
  bytes.insert(bytes.end(), sot.begin(), sot.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  for (const testing::DecodeMode mode : {testing::DecodeMode::normal, testing::DecodeMode::strict}) {
    const testing::Image decoded = testing::decode_image(bytes, 0, mode);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].samples, std::vector<int>(32, 128));
  }
}

}  // namespace
}  // namespace jp2codec
