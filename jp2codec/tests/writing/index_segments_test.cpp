// The index segments of codestreams too big for one segment: PLT of a tile-part with
// so many packets that its lengths fill several segments, and TLM of so many tiles
// that its entries fill several. The segments are laid out to their limits, every
// length lands whole in one segment, and the codestreams decode exactly in our strict
// reader and in both peer decoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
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

int length_bytes(std::int64_t length) {
  int bytes = 1;
  while (length >= (std::int64_t{1} << (7 * bytes))) ++bytes;
  return bytes;
}

struct PltSegment {
  int zplt;
  std::size_t bytes;  // marker and length field included
  std::vector<std::int64_t> lengths;
};

// The PLT segments of each tile-part, checking that no length runs over its segment.
std::vector<std::vector<PltSegment>> plt_of_tile_parts(const Bytes& bytes, std::vector<std::int64_t>& data_bytes) {
  std::vector<std::vector<PltSegment>> parts;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && big_endian(bytes, at, 2) != 0xFF90) at += 2 + big_endian(bytes, at + 2, 2);
  while (at + 12 <= bytes.size() && big_endian(bytes, at, 2) == 0xFF90) {
    const std::size_t part_end = at + big_endian(bytes, at + 6, 4);
    parts.emplace_back();
    at += 12;
    while (big_endian(bytes, at, 2) != 0xFF93) {
      const std::size_t segment_end = at + 2 + big_endian(bytes, at + 2, 2);
      if (big_endian(bytes, at, 2) == 0xFF58) {
        PltSegment segment{bytes[at + 4], segment_end - at, {}};
        std::int64_t length = 0;
        for (std::size_t i = at + 5; i < segment_end; ++i) {
          length = (length << 7) | (bytes[i] & 0x7F);
          if ((bytes[i] & 0x80) == 0) segment.lengths.push_back(std::exchange(length, 0));
        }
        EXPECT_EQ(bytes[segment_end - 1] & 0x80, 0) << "a length runs over the segment at " << at;
        parts.back().push_back(std::move(segment));
      }
      at = segment_end;
    }
    data_bytes.push_back(static_cast<std::int64_t>(part_end - at - 2));
    at = part_end;
  }
  return parts;
}

void expect_decoded_exactly(const Bytes& bytes, const Image& image, const std::string& name) {
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes, 0, testing::DecodeMode::strict), image), 0)
      << name;
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(bytes, ::testing::TempDir() + "index_segments_" + name, 1)) {
    ASSERT_TRUE(peer.image.has_value()) << name << ", " << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << name << ", " << peer.peer;
  }
}

// 64 x 64 precincts of 2 x 2 samples at the full resolution and 20 layers give some
// 100,000 packets in one tile-part: two PLT segments at least, the first filled up to
// where the next length would not fit.
TEST(PltSegments, LengthsOfManyPacketsFillSegmentsToTheirLimit) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(128, 128, 8, false, 1, 131);
  const int layers = 20;
  const Bytes bytes = testing::encode_image(
      image, {"reversible=yes", "levels=3", "precinct_size={2,2}", "progression=RPCL", "write_plt=yes"}, layers);
  std::vector<std::int64_t> data_bytes;
  const std::vector<std::vector<PltSegment>> parts = plt_of_tile_parts(bytes, data_bytes);
  ASSERT_EQ(parts.size(), 1u);
  const std::vector<PltSegment>& segments = parts[0];
  ASSERT_GE(segments.size(), 2u);
  std::int64_t sum = 0;
  std::size_t packets = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    EXPECT_EQ(segments[s].zplt, static_cast<int>(s));
    EXPECT_LE(segments[s].bytes, 65537u) << "segment " << s;
    ASSERT_FALSE(segments[s].lengths.empty()) << "segment " << s;
    if (s + 1 < segments.size()) {
      // Full: the first length of the next segment would not have fitted.
      EXPECT_GT(segments[s].bytes + static_cast<std::size_t>(length_bytes(segments[s + 1].lengths.front())), 65537u)
          << "segment " << s;
    }
    for (const std::int64_t length : segments[s].lengths) sum += length;
    packets += segments[s].lengths.size();
  }
  EXPECT_EQ(sum, data_bytes[0]);
  EXPECT_GT(packets, 65532u);
  expect_decoded_exactly(bytes, image, "plt");
}

// TLM entries as written: Ztlm, the entries and their tile-part lengths.
struct TlmSegment {
  int ztlm;
  int stlm;
  std::vector<std::pair<int, std::int64_t>> entries;
};

std::vector<TlmSegment> tlm_of(const Bytes& bytes) {
  std::vector<TlmSegment> segments;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && big_endian(bytes, at, 2) != 0xFF90) {
    const std::size_t length = big_endian(bytes, at + 2, 2);
    if (big_endian(bytes, at, 2) == 0xFF55) {
      TlmSegment segment{bytes[at + 4], bytes[at + 5], {}};
      for (std::size_t e = at + 6; e + 6 <= at + 2 + length; e += 6) {
        segment.entries.emplace_back(big_endian(bytes, e, 2), big_endian(bytes, e + 2, 4));
      }
      segments.push_back(std::move(segment));
    }
    at += 2 + length;
  }
  return segments;
}

std::vector<std::pair<int, std::int64_t>> tile_parts_of(const Bytes& bytes) {
  std::vector<std::pair<int, std::int64_t>> parts;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && big_endian(bytes, at, 2) != 0xFF90) at += 2 + big_endian(bytes, at + 2, 2);
  while (at + 12 <= bytes.size() && big_endian(bytes, at, 2) == 0xFF90) {
    parts.emplace_back(big_endian(bytes, at + 4, 2), big_endian(bytes, at + 6, 4));
    at += big_endian(bytes, at + 6, 4);
  }
  return parts;
}

// 3,641 tiles with three entries each: 10,923 entries, two segments of 10,921 and 2,
// each entry the length of its tile-part; one entry a tile for 4,096 tiles.
TEST(TlmSegments, EntriesOfManyTilesRunOnIntoFurtherSegments) {
  testing::ScopedTestSinks sinks;
  const struct {
    const char* name;
    int rows;
    int columns;
    int entries;
    std::vector<std::size_t> segment_entries;
  } cases[] = {
      {"tlm3641x3", 11, 331, 3, {10921, 2}},
      {"tlm4096x1", 64, 64, 1, {4096}},
  };
  for (const auto& c : cases) {
    const Image image = testing::make_image(c.columns, c.rows, 8, false, 1, 132);
    const Bytes bytes = testing::encode_image(
        image, {"reversible=yes", "levels=0", "tile_size={1,1}", "tlm_entries=" + std::to_string(c.entries)});
    const std::vector<TlmSegment> segments = tlm_of(bytes);
    ASSERT_EQ(segments.size(), c.segment_entries.size()) << c.name;
    std::vector<std::pair<int, std::int64_t>> entries;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      EXPECT_EQ(segments[s].ztlm, static_cast<int>(s)) << c.name;
      EXPECT_EQ(segments[s].stlm, 0x60) << c.name;
      EXPECT_EQ(segments[s].entries.size(), c.segment_entries[s]) << c.name << ", segment " << s;
      entries.insert(entries.end(), segments[s].entries.begin(), segments[s].entries.end());
    }
    EXPECT_TRUE(entries == tile_parts_of(bytes)) << c.name;
    expect_decoded_exactly(bytes, image, c.name);
  }
}

}  // namespace
}  // namespace jp2codec
