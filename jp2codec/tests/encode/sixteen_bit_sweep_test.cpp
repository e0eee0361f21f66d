// 16-bit lines swept through every level count and odd geometries, written and read
// as an application does it: the irreversible path stays within a few samples of the
// 32-bit path, the reversible one (12 bits through the wavelet) comes back exactly even
// for the images that drive the wavelet's coefficients furthest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/stages.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/tile_stages.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// Nominal samples in units of 2^-13 on irreversible 16-bit lines.
std::int16_t to_fixed(std::int32_t value, int depth) {
  // Rounds value·2^(kFixedPointBits − depth) to the nearest integer, so a DC-shifted sample in
  // [−2^(depth−1), 2^(depth−1)) lands in [−2^(kFixedPointBits−1), 2^(kFixedPointBits−1)) whatever
  // the depth. decode_on_16bit undoes this with the opposite exponent.
  return static_cast<std::int16_t>(std::lround(std::ldexp(static_cast<double>(value), kFixedPointBits - depth)));
}

// One-component image through one tile's analysis stages on 16-bit lines.
Bytes encode_on_16bit(const Image& image, const std::vector<std::string>& texts) {
  testing::ImageEncoder encoder(image, texts);
  for (int t = 0; t < encoder.tile_count(); ++t) {
    Tile tile = encoder.acquire(t);
    // The factory ignores the stage-size argument and always asks for 16-bit lines, so each
    // analysis stage of the tile takes int16 rows.
    testing::TileStages<PushStage> set(tile, [](Resolution r, SampleArena& a, bool, float n) {
      return make_analysis_stage(r, a, true, n);
    });
    SampleArena arena;
    SampleLine line;
    // A single line is reused for every row. Its storage must be reserved before the arena gets
    // its block, and it is only taken after the block is attached.
    line.reserve(arena, set.regions[0].size.x, set.reversible[0], true);
    // The block is counted in 8-byte words. Adding one word covers a total that is not a multiple
    // of 8, for example 20 bytes giving 3 words.
    std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
    arena.attach_block(block.data());
    line.take_storage();
    const CodecRect image_region = encoder.codestream().region_of(0);
    const int depth = image[0].depth;
    // Unsigned samples are DC-shifted by 2^(depth−1): at depth 12, 0..4095 becomes −2048..2047.
    // Signed samples are left as they are.
    const int offset = image[0].is_signed ? 0 : 1 << (depth - 1);
    for (int y = 0; y < set.rows; ++y) {
      for (int x = 0; x < set.regions[0].size.x; ++x) {
        // Tile regions are in canvas coordinates, so the image region's origin is subtracted to
        // index the image, which starts at (0, 0).
        const std::int32_t v = image[0].at(set.regions[0].origin.y + y - image_region.origin.y,
                                          set.regions[0].origin.x + x - image_region.origin.x) - offset;
        // Reversible lines carry the shifted integer itself, with no headroom shift. Irreversible
        // lines carry the fixed-point value.
        line.fixed()[x] = set.reversible[0] ? static_cast<std::int16_t>(v) : to_fixed(v, depth);
      }
      set.stages[0]->push_line(line, false);
    }
    set.finish(tile);
  }
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  return encoder.finish();
}

// The image pulled out of synthesis stages on 16-bit lines, tile by tile.
Image decode_on_16bit(const Bytes& bytes) {
  testing::MemorySource source(bytes, 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  Image image(1);
  const CodecRect plane = codestream.region_of(0);
  image[0].width = plane.size.x;
  image[0].height = plane.size.y;
  image[0].depth = codestream.component_precision(0);
  image[0].is_signed = codestream.component_is_signed(0);
  image[0].samples.assign(static_cast<std::size_t>(plane.size.x) * plane.size.y, 0);
  const int depth = image[0].depth;
  // The offset is a double so the rounding and clamping below stay in floating point.
  const double offset = image[0].is_signed ? 0.0 : std::ldexp(1.0, depth - 1);
  const CodecRect tiles = codestream.tile_range();
  for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
    Tile tile = codestream.acquire_tile(CodecPoint(tiles.origin.y + t / tiles.size.x, tiles.origin.x + t % tiles.size.x));
    const Resolution resolution = tile.component(0).resolution();
    const CodecRect region = resolution.region();
    const bool reversible = tile.component(0).is_reversible();
    SampleArena arena;
    std::unique_ptr<PullStage> stage = make_synthesis_stage(resolution, arena, true, 1.0f);
    SampleLine line;
    line.reserve(arena, region.size.x, reversible, true);
    std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
    arena.attach_block(block.data());
    line.take_storage();
    for (int y = 0; y < region.size.y; ++y) {
      stage->pull_line(line, false);
      for (int x = 0; x < region.size.x; ++x) {
        // Irreversible values are scaled back by 2^(depth − kFixedPointBits), the inverse of
        // to_fixed.
        const double v = reversible ? line.fixed()[x] : std::ldexp(static_cast<double>(line.fixed()[x]), depth - kFixedPointBits);
        const double low = image[0].is_signed ? -offset : 0.0;
        const double high = image[0].is_signed ? offset - 1 : 2 * offset - 1;
        image[0].at(region.origin.y + y - plane.origin.y, region.origin.x + x - plane.origin.x) =
            static_cast<std::int32_t>(std::clamp(std::floor(v + offset + 0.5), low, high));
      }
    }
    // The stage is released before the tile it pulls from is finished.
    stage.reset();
    tile.finish();
  }
  codestream.dispose();
  return image;
}

struct Shape {
  int width, height;
  std::vector<std::string> texts;
};

// The shapes cover a single sample, a lone row and a lone column on shifted origins, an odd-sized
// image, and one split over several tiles with a shifted tile grid.
const std::vector<Shape> kShapes = {
    {1, 1, {}},
    {9, 1, {"image_origin={1,1}"}},
    {1, 9, {"image_origin={0,3}"}},
    {23, 17, {"image_origin={3,5}"}},
    {40, 33, {"image_origin={1,2}", "tile_size={13,11}", "tile_origin={0,1}"}},
};

TEST(SixteenBitSweep, IrreversibleLinesStayCloseToThe32BitPathAtEveryLevelCount) {
  testing::ScopedTestSinks sinks;
  for (const Shape& shape : kShapes) {
    for (const char* kernel : {"kernel=cdf97", "kernel=legall53"}) {
      for (const int levels : {0, 1, 2, 3, 6, 32}) {
        for (const int depth : {1, 8, 12}) {
          std::vector<std::string> texts = shape.texts;
          texts.insert(texts.end(), {"reversible=no", kernel, "levels=" + std::to_string(levels), "base_step=0.0001"});
          std::string trace = std::to_string(shape.width) + "x" + std::to_string(shape.height) + " depth " + std::to_string(depth);
          for (const std::string& t : texts) trace += " " + t;
          SCOPED_TRACE(trace);
          const Image image = testing::make_image(shape.width, shape.height, depth, false, 1, 5);
          try {
            const Bytes on16 = encode_on_16bit(image, texts);
            // At depth 8 or less the tolerance is 2 samples. At depth 12 it is 1 << 5 = 32, which
            // is the same fraction of the sample range as 2 at depth 8.
            const int tolerance = depth <= 8 ? 2 : 1 << (depth - 7);
            // The image is decoded twice, once through the 16-bit synthesis stages and once
            // through the ordinary decode.
            EXPECT_LE(testing::largest_difference(decode_on_16bit(on16), image), tolerance);
            EXPECT_LE(testing::largest_difference(testing::decode_image(on16), image), tolerance);
          } catch (const testing::SinkError& error) {
            ADD_FAILURE() << error.what();
          }
        }
      }
    }
  }
}

// Patterns that drive the 5/3 coefficients high: checkerboards and stripes of the
// lowest and highest 12-bit samples at several scales.
TEST(SixteenBitSweep, ReversibleTwelveBitExtremesComeBackExactlyAtEveryLevelCount) {
  testing::ScopedTestSinks sinks;
  for (const Shape& shape : kShapes) {
    for (const int levels : {1, 2, 3, 5, 32}) {
      for (int pattern = 0; pattern < 8; ++pattern) {
        std::vector<std::string> texts = shape.texts;
        texts.insert(texts.end(), {"reversible=yes", "levels=" + std::to_string(levels)});
        // Only the geometry and depth of this image are kept, because every sample is overwritten
        // below.
        Image image = testing::make_image(shape.width, shape.height, 12, false, 1, 5);
        // Patterns 0..7 give scales 0..3, which are squares or stripes 1, 2, 4 and 8 samples wide.
        // Odd patterns are checkerboards and even ones are vertical stripes: pattern 5 is a
        // checkerboard of 4×4 squares.
        const int scale = pattern / 2;
        for (int y = 0; y < shape.height; ++y) {
          for (int x = 0; x < shape.width; ++x) {
            const bool high = (pattern & 1) ? (((x >> scale) + (y >> scale)) & 1) : ((x >> scale) & 1);
            // Only the extreme 12-bit values 0 and 4095 are used.
            image[0].at(y, x) = high ? 4095 : 0;
          }
        }
        std::string trace = std::to_string(shape.width) + "x" + std::to_string(shape.height) + " pattern " + std::to_string(pattern);
        for (const std::string& t : texts) trace += " " + t;
        SCOPED_TRACE(trace);
        try {
          const Bytes on16 = encode_on_16bit(image, texts);
          // Reversible coding must come back exactly through both decoders.
          EXPECT_EQ(testing::largest_difference(testing::decode_image(on16), image), 0);
          EXPECT_EQ(testing::largest_difference(decode_on_16bit(on16), image), 0);
        } catch (const testing::SinkError& error) {
          ADD_FAILURE() << error.what();
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
