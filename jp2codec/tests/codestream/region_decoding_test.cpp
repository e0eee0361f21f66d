// Reading restricted to a region: every sample of the region must be exactly the
// sample at the same place of a full read at the same resolution. Near the
// region's edges the synthesis filters reach into samples outside the region, so a
// read that does not decode those would rebuild the edges from mirrored neighbours.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codestream/tile_geometry.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::file_bytes;
using testing::read_codestream;
using testing::ReadingPlan;
using testing::ReadingResult;

// One grey component's samples by their place on the grid of the read resolution.
using SampleMap = std::map<std::pair<int, int>, std::int32_t>;

SampleMap samples_by_place(const ReadingResult& result) {
  SampleMap map;
  for (std::size_t t = 0; t < result.samples.size(); ++t) {
    if (result.regions[t].empty()) continue;
    const CodecRect& area = result.regions[t][0];
    const std::vector<std::int32_t>& samples = result.samples[t][0];
    for (int y = 0; y < area.size.y; ++y) {
      for (int x = 0; x < area.size.x; ++x) {
        map[{area.origin.y + y, area.origin.x + x}] =
            samples[static_cast<std::size_t>(y) * area.size.x + x];
      }
    }
  }
  return map;
}

// Small grey codestreams (53 x 41 samples) with the kernels, level counts, origins
// and tiles that move a region's edges against the synthesis filters.
struct Fixture {
  const char* file;
  int levels;
  CodecPoint image_origin;  // (y, x) on the canvas
  CodecPoint image_size;
};

const Fixture kFixtures[] = {
    {"/region/rev53_l0.j2k", 0, {0, 0}, {41, 53}},
    {"/region/rev53_l5_origin.j2k", 5, {7, 3}, {41, 53}},
    {"/region/rev53_tiles.j2k", 3, {9, 11}, {41, 53}},
    {"/region/irr97_l2.j2k", 2, {0, 0}, {41, 53}},
    {"/region/irr97_l5_origin.j2k", 5, {2, 5}, {41, 53}},
    {"/region/irr97_tiles.j2k", 3, {5, 3}, {41, 53}},
    {"/tier2/lrcp_layers.j2k", 2, {0, 0}, {80, 96}},
};

// Regions relative to the image's origin, clipped to the image where they reach past
// its far edges.
struct RegionCase {
  const char* what;
  CodecRect region;
};

const RegionCase kRegions[] = {
    {"the first sample", CodecRect({0, 0}, {1, 1})},
    {"one sample at odd coordinates", CodecRect({13, 17}, {1, 1})},
    {"one sample at even coordinates", CodecRect({20, 24}, {1, 1})},
    {"the last sample", CodecRect({40, 52}, {1, 1})},
    {"an odd block inside", CodecRect({7, 9}, {11, 13})},
    {"an even block inside", CodecRect({8, 10}, {12, 14})},
    {"the top edge", CodecRect({0, 5}, {3, 30})},
    {"the left edge, one column", CodecRect({3, 0}, {30, 1})},
    {"the bottom right corner", CodecRect({30, 41}, {11, 12})},
    {"one row across", CodecRect({19, 0}, {1, 53})},
    {"most of the image", CodecRect({1, 1}, {39, 51})},
};

CodecRect on_canvas(const Fixture& fixture, const CodecRect& relative) {
  const CodecRect image(fixture.image_origin, fixture.image_size);
  const CodecRect moved(CodecPoint(fixture.image_origin.y + relative.origin.y,
                                   fixture.image_origin.x + relative.origin.x),
                        relative.size);
  return intersect(moved, image);
}

TEST(RegionDecodingTest, ARegionReadEqualsTheSameAreaOfAFullRead) {
  testing::ScopedTestSinks sinks;
  for (const Fixture& fixture : kFixtures) {
    const testing::Bytes bytes = file_bytes((std::string(JP2CODEC_TEST_DATA) + fixture.file).c_str());
    ASSERT_FALSE(bytes.empty()) << fixture.file;
    for (int discard = 0; discard <= fixture.levels; ++discard) {
      SCOPED_TRACE(std::string(fixture.file) + ", discarding " + std::to_string(discard) + " levels");
      ReadingPlan full_plan;
      full_plan.discard_levels = discard;
      const SampleMap full = samples_by_place(read_codestream(bytes, full_plan));
      for (const RegionCase& c : kRegions) {
        SCOPED_TRACE(c.what);
        ReadingPlan plan = full_plan;
        plan.restrict_region = true;
        plan.region = on_canvas(fixture, c.region);
        const SampleMap part = samples_by_place(read_codestream(bytes, plan));
        const CodecRect expected =
            ceil_div_rect(plan.region, CodecPoint(1 << discard, 1 << discard));
        EXPECT_EQ(part.size(), static_cast<std::size_t>(expected.size.y) * expected.size.x);
        int differing = 0;
        for (const auto& [place, value] : part) {
          const bool inside = place.first >= expected.origin.y &&
                              place.first < expected.origin.y + expected.size.y &&
                              place.second >= expected.origin.x &&
                              place.second < expected.origin.x + expected.size.x;
          EXPECT_TRUE(inside) << "sample at " << place.first << "," << place.second;
          const auto found = full.find(place);
          if (found == full.end() || found->second != value) ++differing;
        }
        EXPECT_EQ(differing, 0);
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
