// Quantisation, region-of-interest, progression-change and registration segments of
// an own codestream, in the main header and in a tile-part header, with their length
// one short or one long (the bytes stay where they are), and the registration segment
// cut or made for fewer components. Each is read in normal, strict and recovery mode:
// the damage is reported, by an error in normal and strict mode and by an error or a
// warning in recovery mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::ReadingPlan;
using testing::TileSamples;

std::uint16_t two_bytes(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Tile 0 has quantisation, a region of interest and progression changes of its own;
// the main header has them too, and a registration of every component.
const Bytes& fixture() {
  static const Bytes bytes = [] {
    testing::ScopedTestSinks sinks;
    const testing::Image image = testing::make_image(32, 32, 8, false, 3, 66);
    return testing::encode_image(
        image,
        {"tile_size={16,16}", "reversible=yes", "colour_transform=no", "levels=2", "guard_bits:C1=2",
         "roi_shift:C2=14", "progression_changes={0,0,1,33,3,RPCL},{0,0,2,33,3,LRCP}", "guard_bits:T0=3",
         "guard_bits:T0C2=1", "roi_shift:T0C1=13", "progression_changes:T0={0,0,2,33,3,CPRL}",
         "registration={0.5,0.25},{0,0.75},{0.125,0}"},
        2);
  }();
  return bytes;
}

struct Segment {
  std::size_t at;  // where its marker starts
  std::uint16_t code;
};

// The segments from `at` up to the marker `stop` (SOT for the main header, SOD for a
// tile-part header).
std::vector<Segment> segments_from(const Bytes& bytes, std::size_t at, std::uint16_t stop) {
  std::vector<Segment> segments;
  while (at + 4 <= bytes.size() && two_bytes(bytes, at) != stop) {
    segments.push_back({at, two_bytes(bytes, at)});
    at += 2 + two_bytes(bytes, at + 2);
  }
  return segments;
}

const char* name_of(std::uint16_t code) {
  switch (code) {
    case 0xFF5C: return "QCD";
    case 0xFF5D: return "QCC";
    case 0xFF5E: return "RGN";
    case 0xFF5F: return "POC";
    case 0xFF63: return "CRG";
    default: return nullptr;
  }
}

struct Variant {
  std::string what;
  Bytes bytes;
};

// seen: the kinds met, by header ("main header QCD", "tile-part header POC", ...).
std::vector<Variant> variants_of(const Bytes& original, std::set<std::string>& seen) {
  std::vector<Variant> variants;
  const std::size_t after_siz = 4 + two_bytes(original, 4);
  std::vector<Segment> main = segments_from(original, after_siz, 0xFF90);
  const std::size_t first_sot = main.empty() ? after_siz : main.back().at + 2 + two_bytes(original, main.back().at + 2);
  std::vector<Segment> tile = segments_from(original, first_sot + 12, 0xFF93);
  for (const auto& [where, segments] : {std::pair<const char*, std::vector<Segment>&>{"main header", main},
                                        {"tile-part header", tile}}) {
    for (const Segment& segment : segments) {
      const char* name = name_of(segment.code);
      if (name == nullptr) continue;
      seen.insert(std::string(where) + " " + name);
      for (const int change : {-1, 1}) {
        Bytes changed = original;
        const auto length = static_cast<std::uint16_t>(two_bytes(original, segment.at + 2) + change);
        changed[segment.at + 2] = static_cast<std::uint8_t>(length >> 8);
        changed[segment.at + 3] = static_cast<std::uint8_t>(length);
        variants.push_back({std::string(where) + " " + name + " length " + (change < 0 ? "one short" : "one long"),
                            changed});
      }
      if (segment.code != 0xFF63) continue;
      // Made for two components: four bytes gone, the length saying so.
      Bytes fewer = original;
      const std::size_t end = segment.at + 2 + two_bytes(original, segment.at + 2);
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(end - 4), fewer.begin() + static_cast<std::ptrdiff_t>(end));
      const auto length = static_cast<std::uint16_t>(two_bytes(original, segment.at + 2) - 4);
      fewer[segment.at + 2] = static_cast<std::uint8_t>(length >> 8);
      fewer[segment.at + 3] = static_cast<std::uint8_t>(length);
      variants.push_back({"CRG for two components", fewer});
      // Two bytes gone with the length saying so: half a component's offsets.
      Bytes odd = original;
      odd.erase(odd.begin() + static_cast<std::ptrdiff_t>(end - 2), odd.begin() + static_cast<std::ptrdiff_t>(end));
      const auto odd_length = static_cast<std::uint16_t>(two_bytes(original, segment.at + 2) - 2);
      odd[segment.at + 2] = static_cast<std::uint8_t>(odd_length >> 8);
      odd[segment.at + 3] = static_cast<std::uint8_t>(odd_length);
      variants.push_back({"CRG two bytes short", odd});
    }
  }
  return variants;
}

using Reading = testing::ReportedReading;

Reading read_as(const Bytes& bytes, char mode) {
  testing::ScopedTestSinks sinks;
  ReadingPlan plan;
  plan.strict = mode == 's';
  plan.recovery = mode == 'r';
  return testing::read_reporting(bytes, plan, sinks);
}

TEST(HeaderSegmentLengthTest, DamagedQuantisationRoiPocAndCrgSegmentsAreReported) {
  const Bytes& original = fixture();
  ASSERT_GT(original.size(), 100u);
  const Reading reference = read_as(original, 's');
  ASSERT_EQ(reference.error + reference.thrown + reference.warnings, "");
  std::set<std::string> seen;
  const std::vector<Variant> variants = variants_of(original, seen);
  for (const char* kind : {"main header QCD", "main header QCC", "main header RGN", "main header POC",
                           "main header CRG", "tile-part header QCD", "tile-part header QCC",
                           "tile-part header RGN", "tile-part header POC"}) {
    EXPECT_EQ(seen.count(kind), 1u) << kind;
  }
  for (const Variant& variant : variants) {
    for (const char mode : {'n', 's', 'r'}) {
      SCOPED_TRACE(variant.what + ", mode " + mode);
      const Reading reading = read_as(variant.bytes, mode);
      EXPECT_EQ(reading.thrown, "");
      if (mode == 'r') {
        EXPECT_NE(reading.error + reading.warnings, "") << "read without a word";
        if (reading.error.empty()) EXPECT_TRUE(reading.samples == reference.samples || !reading.warnings.empty());
      } else {
        EXPECT_NE(reading.error, "") << "read without an error";
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
