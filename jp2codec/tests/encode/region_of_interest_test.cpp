// Regions of interest coded through the public stages: the image's mask goes to the
// top analysis stage of a component whose RGN gives an up-shift, and the codestream is
// read back by our decoder and, where they take it, by the peers' (black boxes).
// Oracle: the image itself, and the peers' images of our codestreams. With the maximum-shift method a reversible component comes
// back exactly whatever the mask, so long as every band's coded planes fit what a block
// can carry; where they do not, coding refuses instead of losing the background's
// lowest planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jp2codec/roi_source.h"
#include "jp2codec/stages.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/tile_stages.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// How the application sees the image: transposed, then flipped (a flip negates a
// coordinate).
struct View {
  bool transpose = false, vertical_flip = false, horizontal_flip = false;
  // The image position (row, column) of a seen point.
  CodecPoint image_point(int y, int x) const {
    const int a = vertical_flip ? -y : y;
    const int b = horizontal_flip ? -x : x;
    return transpose ? CodecPoint(b, a) : CodecPoint(a, b);
  }
};

// A rectangle of the image (it may reach beyond it), given line by line as seen.
class RectangleRoi : public RoiSource {
 public:
  RectangleRoi(const CodecRect& resolution, const CodecRect& inside, const View& view)
      : resolution_(resolution), inside_(inside), view_(view), row_(resolution.origin.y) {}
  void detach() override { ++detached; }
  void fetch_mask_line(std::uint8_t* buffer, int width) override {
    for (int i = 0; i < width; ++i) {
      const CodecPoint p = view_.image_point(row_, resolution_.origin.x + i);
      const bool in = p.y >= inside_.origin.y && p.y < inside_.origin.y + inside_.size.y &&
                      p.x >= inside_.origin.x && p.x < inside_.origin.x + inside_.size.x;
      buffer[i] = in ? 0xFF : 0;
    }
    ++row_;
  }
  int detached = 0;

 private:
  CodecRect resolution_;
  CodecRect inside_;
  View view_;
  int row_;
};

// Encodes a one-component image (image origin 0, 0) seen through the view,
// with the mask rectangle given on the image; the texts set the RGN and coding
// attributes. One layer: the whole codestream, or at most `bytes`.
Bytes encode_with_region(const Image& image, const std::vector<std::string>& texts, const CodecRect& inside,
                         int* detached = nullptr, const View& view = View(), std::int64_t bytes = 0) {
  testing::ImageEncoder encoder(image, texts);
  encoder.codestream().set_orientation(view.transpose, view.vertical_flip, view.horizontal_flip);
  std::vector<std::unique_ptr<RectangleRoi>> masks;  // one per tile
  for (int t = 0; t < encoder.tile_count(); ++t) {
    Tile tile = encoder.acquire(t);
    testing::TileStages<PushStage> set(tile, [&](Resolution r, SampleArena& a, bool use_16bit, float n) {
      masks.push_back(std::make_unique<RectangleRoi>(r.region(), inside, view));
      return make_analysis_stage(r, a, use_16bit, n, masks.back().get());
    });
    const CodecRect& region = set.regions[0];
    const int offset = image[0].is_signed ? 0 : 1 << (image[0].depth - 1);
    for (int y = 0; y < set.rows; ++y) {
      for (int i = 0; i < region.size.x; ++i) {
        const CodecPoint p = view.image_point(region.origin.y + y, region.origin.x + i);
        set.lines[0].ints()[i] = image[0].at(p.y, p.x) - offset;
      }
      set.push_row(y);
    }
    set.finish(tile);
  }
  if (detached != nullptr) {
    *detached = 1;
    for (const auto& mask : masks) {
      if (mask->detached != 1) *detached = mask->detached;
    }
  }
  encoder.codestream().write_out(&bytes, 1, nullptr, false, false, 0.0);
  return encoder.finish();
}

struct RegionCase {
  const char* name;
  int width, height, depth;
  bool is_signed;
  std::vector<std::string> texts;
  CodecRect inside;  // on the component's grid (the image origin is 0, 0)
  // The peers that decode the case: their decoders stop at 30 planes, and
  // opj_decompress misreads bypass blocks coded with a shift (its own as well).
  bool opj, grk;
};

std::vector<RegionCase> region_cases() {
  // 8-bit samples, 2 levels, 2 guard bits: the bands have 9 to 11 planes.
  const std::vector<std::string> base = {"reversible=yes", "levels=2", "roi_levels=2", "guard_bits=2"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> texts = base;
    texts.insert(texts.end(), more.begin(), more.end());
    return texts;
  };
  return {
      {"middle", 47, 39, 8, false, with({"roi_shift=11"}), CodecRect({10, 12}, {9, 17}), true, true},
      {"top_left_corner", 47, 39, 8, false, with({"roi_shift=12"}), CodecRect({0, 0}, {5, 3}), true, true},
      {"bottom_right_edge", 47, 39, 8, false, with({"roi_shift=11"}), CodecRect({33, 40}, {6, 7}), true, true},
      {"larger_than_the_image", 47, 39, 8, false, with({"roi_shift=11"}), CodecRect({-5, -5}, {100, 100}), true, true},
      {"empty_region", 47, 39, 8, false, with({"roi_shift=11"}), CodecRect({0, 0}, {0, 0}), true, true},
      {"single_sample", 47, 39, 8, true, with({"roi_shift=11"}), CodecRect({20, 20}, {1, 1}), true, false},
      {"one_column_image", 1, 40, 8, false, with({"roi_shift=11"}), CodecRect({7, 0}, {3, 1}), true, true},
      {"one_row_image", 40, 1, 8, false, with({"roi_shift=11"}), CodecRect({0, 7}, {1, 3}), true, true},
      {"small_precincts_and_blocks", 47, 39, 8, false,
       with({"roi_shift=11", "use_precincts=yes", "precinct_size={8,8}", "block_size={4,4}"}),
       CodecRect({11, 9}, {13, 5}), true, true},
      {"tiles_and_precincts_cut_through_the_region", 47, 39, 8, false,
       with({"roi_shift=11", "tile_size={16,16}", "tile_origin={0,0}", "use_precincts=yes",
             "precinct_size={8,8}", "block_size={4,8}"}),
       CodecRect({13, 14}, {15, 19}), true, true},
      {"all_block_styles", 47, 39, 8, false,
       with({"roi_shift=11", "block_modes=bypass|reset|terminate|causal|predictable|segmentation"}),
       CodecRect({3, 30}, {30, 10}), false, true},
      // No shift: the mask is not needed and coding is plain.
      {"no_shift", 47, 39, 8, false, with({"roi_shift=0"}), CodecRect({10, 12}, {9, 17}), true, true},
      // The largest shift Profile 0 allows, over bands of 9 to 11 planes: with no
      // background the blocks carry the region's planes alone.
      {"shift_37_without_background", 47, 39, 8, false, with({"roi_shift=37"}), CodecRect({-1, -1}, {50, 50}),
       false, false},
      // 12 bits: the HH bands have 15 planes; a shift of 16 codes 31 planes, the most
      // a block carries (the peers stop at 30).
      {"deepest_that_fits", 33, 29, 12, true,
       {"reversible=yes", "levels=1", "roi_levels=1", "guard_bits=2", "roi_shift=16"}, CodecRect({4, 4}, {9, 9}),
       false, false},
  };
}

class RegionOfInterest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionOfInterest, ReversibleComponentsComeBackExactly) {
  testing::ScopedTestSinks sinks;
  const RegionCase& c = GetParam();
  const Image image = testing::make_image(c.width, c.height, c.depth, c.is_signed, 1, 41);
  int detached = 0;
  const Bytes codestream = encode_with_region(image, c.texts, c.inside, &detached);
  EXPECT_EQ(detached, 1);  // every tile's mask, once
  for (const auto mode : {testing::DecodeMode::normal, testing::DecodeMode::strict, testing::DecodeMode::recovery}) {
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, mode), image), 0)
        << "mode " << static_cast<int>(mode);
  }
  EXPECT_EQ(sinks.warnings().text(), "");
  if (c.opj && testing::opj_decompress_present()) {
    const std::optional<Image> peer =
        testing::opj_decompressed(codestream, ::testing::TempDir() + "roi_opj_" + c.name, 1, true);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(testing::largest_difference(*peer, image), 0) << "opj_decompress";
  }
  if (c.grk && testing::grk_decompress_present()) {
    const std::optional<Image> peer =
        testing::grk_decompressed(codestream, ::testing::TempDir() + "roi_grk_" + c.name, 1);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(testing::largest_difference(*peer, image), 0) << "grk_decompress";
  }
}

INSTANTIATE_TEST_SUITE_P(Images, RegionOfInterest, ::testing::ValuesIn(region_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A shift that takes a reversible band past the 31 planes a block carries would drop
// the background's lowest planes: coding is refused, naming the planes, instead of
// writing a codestream that decodes to other samples. A region that leaves no
// background in any block loses nothing and is coded.
TEST(RegionOfInterestLimits, ABackgroundPushedBeyondTheDeepestPlaneIsRefused) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(33, 29, 12, true, 1, 43);
  const std::vector<std::string> texts = {"reversible=yes", "levels=1", "roi_levels=1", "guard_bits=2",
                                          "roi_shift=17"};
  try {
    encode_with_region(image, texts, CodecRect({4, 4}, {9, 9}));
    ADD_FAILURE() << "coded a reversible background below the deepest plane";
  } catch (const testing::SinkError& error) {
    EXPECT_NE(std::string(error.what()).find("bit-planes"), std::string::npos) << error.what();
  }
  const Bytes whole = encode_with_region(image, texts, CodecRect({-1, -1}, {40, 40}));
  EXPECT_EQ(testing::largest_difference(testing::decode_image(whole), image), 0);
  EXPECT_EQ(sinks.warnings().text(), "");
}

// The masks follow the application's view down the levels: with a third of the
// lossless size, the region (a corner and an inner rectangle) comes back exactly in
// every orientation, while the background does not; a mask placed on the wrong
// samples would leave the region short of its planes.
TEST(RegionOfInterestViews, TheRegionComesFirstInEveryOrientation) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(61, 45, 8, false, 1, 47);
  const std::vector<std::string> texts = {"reversible=yes", "levels=3", "roi_levels=3", "guard_bits=2",
                                          "roi_shift=12", "block_size={16,16}"};
  const std::int64_t lossless = static_cast<std::int64_t>(encode_with_region(image, texts, CodecRect()).size());
  const CodecRect regions[] = {CodecRect({0, 0}, {9, 13}), CodecRect({20, 31}, {11, 7})};
  for (int v = 0; v < 8; ++v) {
    const View view{(v & 4) != 0, (v & 2) != 0, (v & 1) != 0};
    for (const CodecRect& inside : regions) {
      SCOPED_TRACE("orientation " + std::to_string(v) + ", region at " + std::to_string(inside.origin.y) + "," +
                   std::to_string(inside.origin.x));
      const Image decoded = testing::decode_image(encode_with_region(image, texts, inside, nullptr, view, lossless / 3));
      EXPECT_EQ(testing::largest_difference_in(decoded, image, 0, inside), 0);
      EXPECT_GT(testing::largest_difference(decoded, image), 0);
    }
  }
}

}  // namespace
}  // namespace jp2codec
