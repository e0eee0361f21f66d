// One damaged byte in the structure of a small peer codestream (main-header marker
// codes, segment lengths and component count, TLM, and every byte of the tile-part
// headers: SOT, PLT, SOD) read in strict mode from a seekable and from a sequential
// source: either the codestream decodes to the samples of the undamaged one (the
// byte did not matter, such as a comment's text or a TLM that the walk agrees with)
// or the damage is reported. A damaged value of the coding parameters may describe
// another valid image: those bytes are read only for the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::ReadingPlan;
using testing::TileSamples;

// opj_compress -p RPCL -n 3 -r 4,1 -t 16,12 -TP R -TLM -PLT -SOP -EPH: 2 x 2 tiles
// of 3 tile-parts each, PLT in every tile-part header, TLM in the main header.
const char kIndexedPeerCodestream[] = JP2CODEC_TEST_DATA "/tier2/rpcl_indexed_small.j2k";

std::uint16_t two_bytes(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The byte offsets whose damage must be decoded the same or reported (structure),
// and the others of the main header (values), read without a verdict.
struct DamagePlaces {
  std::vector<std::size_t> structure;
  std::vector<std::size_t> values;
};

DamagePlaces damage_places(const Bytes& bytes) {
  DamagePlaces places;
  std::size_t at = 2;
  // Main header, up to the first SOT.
  while (at + 4 <= bytes.size() && two_bytes(bytes, at) != 0xFF90) {
    const std::uint16_t code = two_bytes(bytes, at);
    const std::size_t end = at + 2 + two_bytes(bytes, at + 2);
    for (std::size_t i = at; i < end; ++i) {
      const std::size_t offset = i - at;
      const bool structure = offset < 4 || code == 0xFF55 || code == 0xFF64 ||
                             (code == 0xFF51 && (offset == 38 || offset == 39));  // Csiz
      (structure ? places.structure : places.values).push_back(i);
    }
    at = end;
  }
  // Every tile-part header: SOT, its segments, SOD.
  while (at + 12 <= bytes.size() && two_bytes(bytes, at) == 0xFF90) {
    const std::size_t sot = at;
    const std::uint32_t psot = (std::uint32_t{bytes[at + 6]} << 24) | (bytes[at + 7] << 16) |
                               (bytes[at + 8] << 8) | bytes[at + 9];
    at += 12;
    while (at + 2 <= bytes.size() && two_bytes(bytes, at) != 0xFF93) at += 2 + two_bytes(bytes, at + 2);
    for (std::size_t i = sot; i < at + 2; ++i) places.structure.push_back(i);
    if (psot == 0) break;
    at = sot + psot;
  }
  return places;
}

// The samples, or empty with the error's text in error.
TileSamples read_strictly(const Bytes& bytes, std::uint32_t flags, std::string& error) {
  testing::ScopedTestSinks sinks;
  ReadingPlan plan;
  plan.source_flags = flags;
  plan.strict = true;
  error.clear();
  try {
    return read_codestream(bytes, plan).samples;
  } catch (const testing::SinkError& thrown) {
    error = thrown.what();
  }
  return {};
}

TEST(DamagedBytesTest, EveryDamagedStructureByteOfAPeerCodestreamDecodesTheSameOrIsReported) {
  const Bytes original = testing::file_bytes(kIndexedPeerCodestream);
  ASSERT_EQ(testing::tile_part_places(original).size(), 12u);
  std::string error;
  const TileSamples reference = read_strictly(original, CodestreamSource::seekable, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(reference.size(), 4u);
  const DamagePlaces places = damage_places(original);
  ASSERT_GT(places.structure.size(), 200u);
  std::string silent;
  int silent_count = 0;
  const auto damage_at = [&](std::size_t at, bool judged) {
    const std::uint8_t was = original[at];
    const std::set<std::uint8_t> values = {static_cast<std::uint8_t>(was + 1), static_cast<std::uint8_t>(was - 1),
                                           0x00, 0xFF};
    for (const std::uint8_t value : values) {
      if (value == was) continue;
      Bytes bytes = original;
      bytes[at] = value;
      for (const std::uint32_t flags : {std::uint32_t{CodestreamSource::seekable}, std::uint32_t{0}}) {
        const TileSamples samples = read_strictly(bytes, flags, error);
        if (!judged || !error.empty() || samples == reference) continue;
        if (++silent_count <= 40) {
          silent += "\n  byte " + std::to_string(at) + " " + std::to_string(was) + " -> " + std::to_string(value) +
                    (flags != 0 ? " (seekable)" : " (sequential)");
        }
      }
    }
  };
  for (const std::size_t at : places.structure) damage_at(at, true);
  for (const std::size_t at : places.values) damage_at(at, false);
  EXPECT_EQ(silent_count, 0) << "read without a word, with other samples:" << silent;
}

}  // namespace
}  // namespace jp2codec
