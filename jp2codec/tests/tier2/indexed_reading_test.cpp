// Reading through the codestream's indexes: with PLT, the packets of precincts that
// a restricted read does not need are passed over by address instead of being
// read; with TLM, a tile's tile-parts are found without scanning the tile-parts
// before them; and progression changes brought by later tile-part headers are
// followed. Each read must give the samples of the same read of the same packets
// without any index, while reading fewer bytes than a reader in codestream order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jp2codec/byte_io.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::file_bytes;
using testing::read_codestream;
using testing::ReadingPlan;
using testing::ReadingResult;

// 2 x 2 tiles of 48 x 40, RPCL, 3 layers, 16 x 16 precincts, SOP and EPH, one
// tile-part per resolution; PLT in every tile-part header and TLM.
const char kIndexed[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plt_tlm.j2k";
// The same packets without PLT and TLM.
const char kPlain[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plain.j2k";
// One tile, LRCP, one tile-part per layer; and the same with each tile-part's
// header bringing the progression change for the layer it carries.
const char kLayers[] = JP2CODEC_TEST_DATA "/tier2/lrcp_layers.j2k";
const char kLayersByTilePartPoc[] = JP2CODEC_TEST_DATA "/tier2/lrcp_poc_tile_parts.j2k";

constexpr std::uint32_t kSeekable = CodestreamSource::seekable;

// The image's samples (one component) on the canvas grid at the read resolution.
struct Image {
  std::vector<std::int32_t> samples;
  CodecRect area;
  std::int32_t at(int y, int x) const {
    return samples[static_cast<std::size_t>(y - area.origin.y) * area.size.x + (x - area.origin.x)];
  }
};

// A full read of file, from a seekable source and from one that cannot jump, gives
// the samples of a full read of reference.
void expect_full_reads_alike(const char* file, const char* reference) {
  const ReadingResult expected = read_codestream(file_bytes(reference), ReadingPlan());
  for (std::uint32_t flags : {kSeekable, 0u}) {
    ReadingPlan plan;
    plan.source_flags = flags;
    EXPECT_EQ(read_codestream(file_bytes(file), plan).samples, expected.samples) << "flags " << flags;
  }
}

TEST(IndexedReadingTest, IndexesChangeNothingInAFullRead) {
  testing::ScopedTestSinks sinks;
  expect_full_reads_alike(kIndexed, kPlain);
}

// The oracle for a restricted read is the same restricted read of the same packets
// without any index. The bytes are compared with reading the indexed codestream
// from a source that cannot jump, which reads in codestream order.
TEST(IndexedReadingTest, RestrictedReadsPassOverPacketsByTheirPltAddresses) {
  testing::ScopedTestSinks sinks;
  struct Case {
    const char* what;
    int discard_levels;
    bool restrict_region;
    CodecRect region;  // on the canvas
    // Passing precincts over saves more than the PLT segments cost, so that even a
    // plain read that finds tile-parts by jumps reads more.
    bool fewer_than_plain;
  };
  const Case cases[] = {
      {"a region inside one tile", 0, true, CodecRect({18, 20}, {6, 8}), true},
      {"a region across all four tiles", 0, true, CodecRect({30, 40}, {20, 16}), true},
      {"a region in the last precincts of a tile", 0, true, CodecRect({70, 86}, {10, 10}), true},
      // RPCL: the low resolutions come first anyway.
      {"a region at half resolution", 1, true, CodecRect({2, 50}, {30, 30}), false},
      {"half resolution", 1, false, CodecRect(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadingPlan plan;
    plan.bytes_per_fetch = 16;
    plan.discard_levels = c.discard_levels;
    plan.restrict_region = c.restrict_region;
    plan.region = c.region;
    const ReadingResult indexed = read_codestream(file_bytes(kIndexed), plan);
    const ReadingResult plain = read_codestream(file_bytes(kPlain), plan);
    ASSERT_FALSE(plain.samples.empty());
    EXPECT_EQ(indexed.samples, plain.samples);
    plan.source_flags = 0;
    const ReadingResult in_order = read_codestream(file_bytes(kIndexed), plan);
    EXPECT_EQ(in_order.samples, plain.samples);
    EXPECT_LT(indexed.bytes_fetched, in_order.bytes_fetched);
    if (c.fewer_than_plain) EXPECT_LT(indexed.bytes_fetched, plain.bytes_fetched);
  }
}

// Tile 3 comes last: with TLM the reader jumps straight to its tile-parts, never
// to those of the tiles before it, which a reader in codestream order reads.
TEST(IndexedReadingTest, TlmFindsATileWithoutScanningTheTilesBeforeIt) {
  testing::ScopedTestSinks sinks;
  const testing::Bytes bytes = file_bytes(kIndexed);
  std::size_t first_of_tile_3 = bytes.size();
  for (const testing::TilePartPlace& place : testing::tile_part_places(bytes)) {
    if (place.tile == 3) first_of_tile_3 = std::min(first_of_tile_3, place.offset);
  }
  ReadingPlan plan;
  plan.bytes_per_fetch = 16;
  plan.order = {3};
  const ReadingResult indexed = read_codestream(bytes, plan);
  const ReadingResult all = read_codestream(file_bytes(kPlain), ReadingPlan());
  plan.source_flags = 0;
  const ReadingResult in_order = read_codestream(bytes, plan);
  EXPECT_EQ(indexed.samples[3], all.samples[3]);
  EXPECT_EQ(in_order.samples[3], all.samples[3]);
  ASSERT_FALSE(indexed.jumps.empty());
  EXPECT_EQ(indexed.jumps.front(), static_cast<std::int64_t>(first_of_tile_3));
  for (std::int64_t jump : indexed.jumps) EXPECT_GE(jump, static_cast<std::int64_t>(first_of_tile_3));
  EXPECT_LT(indexed.bytes_fetched, in_order.bytes_fetched);
}

TEST(IndexedReadingTest, ProgressionChangesFromLaterTilePartHeadersAreFollowed) {
  testing::ScopedTestSinks sinks;
  expect_full_reads_alike(kLayersByTilePartPoc, kLayers);
}

// One tile, reversible, RPCL, two layers, 16 x 16 precincts of 8 x 8 blocks, PLT.
testing::Bytes encode_rpcl_with_plt(const testing::Image& image, int levels, const std::vector<std::string>& extra) {
  std::vector<std::string> texts = {"reversible=yes", "levels=" + std::to_string(levels), "use_precincts=yes",
                                    "precinct_size={16,16}", "block_size={8,8}", "progression=RPCL",
                                    "write_plt=yes"};
  texts.insert(texts.end(), extra.begin(), extra.end());
  return testing::encode_image(image, texts, 2);
}

std::size_t big_endian(const testing::Bytes& bytes, std::size_t at, int count) {
  std::size_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

void grow_psot(testing::Bytes& bytes, std::size_t sot, std::ptrdiff_t by) {
  const std::size_t psot = big_endian(bytes, sot + 6, 4) + static_cast<std::size_t>(by);
  for (int i = 0; i < 4; ++i) bytes[sot + 6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(psot >> (24 - 8 * i));
}

// The first header segment with the code in the tile-part header at sot: offset and
// size (0 when there is none).
std::pair<std::size_t, std::size_t> header_segment(const testing::Bytes& bytes, std::size_t sot, std::size_t code) {
  for (std::size_t at = sot + 12; big_endian(bytes, at, 2) != 0xFF93; at += 2 + big_endian(bytes, at + 2, 2)) {
    if (big_endian(bytes, at, 2) == code) return {at, 2 + big_endian(bytes, at + 2, 2)};
  }
  return {0, 0};
}

// One tile, RPCL, two layers, 16 x 16 precincts, PLT in every tile-part header and a
// tile-part per resolution. The tile's progression changes (resolution 0 in RPCL, the
// others in LRCP) move from the first tile-part header to the second, before or
// after its PLT: the first tile-part holds the packets of resolution 0 in the same
// order either way, so the codestream stays valid, but its PLT addresses no longer
// serve once the change comes. A seekable source then reads on in codestream order
// (it once refused the tile) and gives the samples of a source that cannot jump and
// of grk_decompress.
TEST(IndexedReadingTest, ProgressionChangesInASecondTilePartEndTheUseOfPlt) {
  testing::ScopedTestSinks sinks;
  const testing::Image image = testing::make_image(64, 48, 8, false, 1, 41);
  const testing::Bytes written = encode_rpcl_with_plt(
      image, 2, {"tile_part_division=R", "progression_changes:T0={0,0,2,1,1,RPCL},{1,0,2,3,1,LRCP}"});
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(written);
  ASSERT_GE(places.size(), 3u);
  const auto [poc, poc_size] = header_segment(written, places[0].offset, 0xFF5F);
  ASSERT_NE(poc_size, 0u) << "the encoder writes the tile's progression changes in its first tile-part";
  ASSERT_EQ(header_segment(written, places[1].offset, 0xFF5F).second, 0u);
  const testing::Bytes segment(written.begin() + static_cast<std::ptrdiff_t>(poc),
                               written.begin() + static_cast<std::ptrdiff_t>(poc + poc_size));
  for (const bool after_plt : {false, true}) {
    SCOPED_TRACE(after_plt ? "the change after the PLT" : "the change before the PLT");
    testing::Bytes bytes = written;
    std::size_t second = places[1].offset;
    std::size_t at = second + 12;
    if (after_plt) {
      const auto [plt, plt_size] = header_segment(bytes, second, 0xFF58);
      ASSERT_NE(plt_size, 0u);
      at = plt + plt_size;
    }
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
    grow_psot(bytes, second, static_cast<std::ptrdiff_t>(poc_size));
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(poc),
                bytes.begin() + static_cast<std::ptrdiff_t>(poc + poc_size));
    grow_psot(bytes, places[0].offset, -static_cast<std::ptrdiff_t>(poc_size));
    ASSERT_EQ(header_segment(bytes, places[0].offset, 0xFF5F).second, 0u);
    second -= poc_size;
    ASSERT_EQ(header_segment(bytes, second, 0xFF5F).second, poc_size);

    ReadingPlan plan;
    plan.source_flags = 0;
    const ReadingResult in_order = read_codestream(bytes, plan);
    plan.source_flags = kSeekable;
    const ReadingResult seekable = read_codestream(bytes, plan);
    ASSERT_EQ(seekable.samples.size(), 1u);
    EXPECT_EQ(seekable.samples, in_order.samples);
    std::vector<std::int32_t> unsigned_samples = seekable.samples[0][0];
    for (std::int32_t& sample : unsigned_samples) sample += 128;  // the level shift of 8-bit samples
    EXPECT_EQ(unsigned_samples, image[0].samples) << "reversible: the image itself";
    if (testing::grk_decompress_present()) {
      const std::optional<testing::Image> peer =
          testing::grk_decompressed(bytes, ::testing::TempDir() + "late_poc_plt", 1);
      ASSERT_TRUE(peer.has_value()) << "grk_decompress refused the codestream";
      EXPECT_EQ(unsigned_samples, (*peer)[0].samples);
    }
    // A region read passes the precincts of the first tile-part that it does not need
    // over by their PLT addresses, then reads on in codestream order.
    const CodecRect region({20, 8}, {12, 20});
    plan.restrict_region = true;
    plan.region = region;
    const ReadingResult region_in_order = read_codestream(bytes, plan);
    plan.source_flags = kSeekable;
    EXPECT_EQ(read_codestream(bytes, plan).samples, region_in_order.samples);
  }
}

// A tile-part's PLT segment: marker, length, Zplt 0, each length in 7-bit groups.
testing::Bytes plt_segment(const std::vector<std::size_t>& lengths) {
  testing::Bytes body = {0x00};
  for (std::size_t length : lengths) {
    testing::Bytes groups = {static_cast<std::uint8_t>(length & 0x7F)};
    for (length >>= 7; length > 0; length >>= 7) groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (length & 0x7F)));
    body.insert(body.end(), groups.begin(), groups.end());
  }
  testing::Bytes segment = {0xFF, 0x58, static_cast<std::uint8_t>((body.size() + 2) >> 8),
                            static_cast<std::uint8_t>((body.size() + 2) & 0xFF)};
  segment.insert(segment.end(), body.begin(), body.end());
  return segment;
}

// One tile-part of tile 0 (TNsot 2) with PLT over its packets.
testing::Bytes tile_part(int index, const std::vector<std::size_t>& lengths, const testing::Bytes& data) {
  const testing::Bytes plt = plt_segment(lengths);
  const std::size_t psot = 12 + plt.size() + 2 + data.size();
  testing::Bytes bytes = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00};
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(psot >> (24 - 8 * i)));
  bytes.push_back(static_cast<std::uint8_t>(index));
  bytes.push_back(2);
  bytes.insert(bytes.end(), plt.begin(), plt.end());
  bytes.push_back(0xFF);
  bytes.push_back(0x93);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// An RPCL tile of two layers split into two tile-parts after its third packet, the
// first of the second precinct's two: the PLT lengths of the first tile-part end
// inside that precinct's packets and give it no address. A seekable source reads the
// tile in codestream order from there (it once took an address that ran across the
// tile-parts) and gives the samples of a source that cannot jump.
TEST(IndexedReadingTest, PltLengthsEndingInsideAPrecinctsPacketsLeaveTheTileToCodestreamOrder) {
  testing::ScopedTestSinks sinks;
  const testing::Image image = testing::make_image(40, 36, 8, false, 1, 43);
  const testing::Bytes whole = encode_rpcl_with_plt(image, 1, {});
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(whole);
  ASSERT_EQ(places.size(), 1u);
  const std::size_t sot = places[0].offset;
  const auto [plt, plt_size] = header_segment(whole, sot, 0xFF58);
  ASSERT_EQ(plt + plt_size + 2, sot + 12 + plt_size + 2) << "PLT alone in the tile-part header";
  std::vector<std::size_t> lengths;
  std::size_t length = 0;
  for (std::size_t at = plt + 5; at < plt + plt_size; ++at) {
    length = (length << 7) | (whole[at] & 0x7F);
    if ((whole[at] & 0x80) == 0) {
      lengths.push_back(length);
      length = 0;
    }
  }
  ASSERT_GT(lengths.size(), 4u);
  const std::size_t data = plt + plt_size + 2;
  const std::size_t first_bytes = lengths[0] + lengths[1] + lengths[2];
  testing::Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sot));
  const testing::Bytes first = tile_part(0, {lengths.begin(), lengths.begin() + 3},
                                         {whole.begin() + static_cast<std::ptrdiff_t>(data),
                                          whole.begin() + static_cast<std::ptrdiff_t>(data + first_bytes)});
  const testing::Bytes second = tile_part(1, {lengths.begin() + 3, lengths.end()},
                                          {whole.begin() + static_cast<std::ptrdiff_t>(data + first_bytes),
                                           whole.end() - 2});
  bytes.insert(bytes.end(), first.begin(), first.end());
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  ReadingPlan plan;
  plan.source_flags = 0;
  const ReadingResult in_order = read_codestream(bytes, plan);
  EXPECT_EQ(in_order.samples, read_codestream(whole, plan).samples);
  plan.source_flags = kSeekable;
  EXPECT_EQ(read_codestream(bytes, plan).samples, in_order.samples);
  plan.restrict_region = true;
  plan.region = CodecRect({18, 20}, {10, 12});
  const ReadingResult region = read_codestream(bytes, plan);
  plan.source_flags = 0;
  EXPECT_EQ(region.samples, read_codestream(bytes, plan).samples);
}

}  // namespace
}  // namespace jp2codec
