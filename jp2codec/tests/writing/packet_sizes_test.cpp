// Packets sized for rate allocation and packets written agree for every block mode,
// with and without SOP and EPH: the PLT lengths (the sizes measured before writing)
// match the packets as they lie in the codestream between their SOP markers, and the
// codestream decodes in our strict reader and both peer decoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

std::uint32_t big_endian(const Bytes& b, std::size_t at, int count) {
  std::uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

struct OnePart {
  std::vector<std::int64_t> plt_lengths;
  std::vector<std::int64_t> sop_lengths;  // from each SOP to the next one or the end
  std::vector<int> sop_numbers;
};

// The single tile-part of a one-tile codestream: its PLT lengths and its packets as
// cut at their SOP markers (no coded byte pair reads as a marker from FF 90 on).
OnePart one_part(const Bytes& bytes) {
  OnePart part;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && big_endian(bytes, at, 2) != 0xFF90) at += 2 + big_endian(bytes, at + 2, 2);
  EXPECT_EQ(big_endian(bytes, at, 2), 0xFF90u);
  const std::size_t part_end = at + big_endian(bytes, at + 6, 4);
  at += 12;
  while (big_endian(bytes, at, 2) != 0xFF93) {
    const std::size_t segment_end = at + 2 + big_endian(bytes, at + 2, 2);
    if (big_endian(bytes, at, 2) == 0xFF58) {
      std::int64_t length = 0;
      for (std::size_t i = at + 5; i < segment_end; ++i) {
        length = (length << 7) | (bytes[i] & 0x7F);
        if ((bytes[i] & 0x80) == 0) part.plt_lengths.push_back(length), length = 0;
      }
    }
    at = segment_end;
  }
  at += 2;
  std::vector<std::size_t> starts;
  for (std::size_t i = at; i + 1 < part_end; ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0x91) starts.push_back(i);
  }
  EXPECT_TRUE(!starts.empty() && starts.front() == at);
  for (std::size_t p = 0; p < starts.size(); ++p) {
    const std::size_t end = p + 1 < starts.size() ? starts[p + 1] : part_end;
    part.sop_lengths.push_back(static_cast<std::int64_t>(end - starts[p]));
    part.sop_numbers.push_back(static_cast<int>(big_endian(bytes, starts[p] + 4, 2)));
  }
  return part;
}

TEST(PacketSizes, MeasuredPacketsAreTheWrittenOnesForEveryBlockMode) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(64, 64, 12, false, 1, 162);
  const std::vector<std::string> modes = {
      "",       "bypass",      "reset",        "terminate", "causal", "predictable", "segmentation",
      "bypass|terminate", "bypass|reset|terminate|causal|predictable|segmentation"};
  for (const std::string& mode : modes) {
    for (const bool eph : {false, true}) {
      for (const bool trimmed : {false, true}) {
        const std::string name = "modes '" + mode + "', EPH " + (eph ? "yes" : "no") +
                                 (trimmed ? ", byte targets" : ", all passes");
        std::vector<std::string> texts = {"reversible=yes",  "levels=3",         "layers=3",
                                          "sop_markers=yes", "write_plt=yes",    "block_size={8,8}",
                                          "precinct_size={16,16}", "progression=RPCL"};
        if (eph) texts.push_back("eph_markers=yes");
        if (!mode.empty()) texts.push_back("block_modes=" + mode);
        testing::ImageEncoder encoder(image, texts);
        encoder.encode_all_tiles();
        std::vector<std::int64_t> targets = {700, 1800, trimmed ? 3500 : 0};
        encoder.codestream().write_out(targets.data(), 3, nullptr, true, false, 0.0);
        const Bytes bytes = encoder.finish();
        const OnePart part = one_part(bytes);
        ASSERT_FALSE(part.plt_lengths.empty()) << name;
        EXPECT_EQ(part.plt_lengths, part.sop_lengths) << name;
        for (std::size_t p = 0; p < part.sop_numbers.size(); ++p) {
          ASSERT_EQ(part.sop_numbers[p], static_cast<int>(p)) << name;
        }
        if (trimmed) EXPECT_LE(static_cast<std::int64_t>(bytes.size()), 3500) << name;
        const Image ours = testing::decode_image(bytes, 0, testing::DecodeMode::strict);
        for (const testing::PeerDecoding& peer :
             testing::peer_decodings(bytes, ::testing::TempDir() + "packet_sizes", 1)) {
          ASSERT_TRUE(peer.image.has_value()) << name << ", " << peer.peer;
          EXPECT_EQ(testing::largest_difference(*peer.image, ours), 0) << name << ", " << peer.peer;
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
