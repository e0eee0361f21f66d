// Reading in each of the eight orientations (transposition and the two flips): a
// reversible codestream decodes exactly, every sample as seen being the original
// sample at the canvas place the orientation maps it to, and tile_at finds every
// tile from its seen region. Reopening a source keeps the orientation and reads
// the new source by its own features.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/tile_stages.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;
using testing::MemorySource;
using testing::TileDecoder;

struct View {
  bool transpose, vertical_flip, horizontal_flip;
};

const View kViews[] = {{false, false, false}, {false, false, true}, {false, true, false}, {false, true, true},
                       {true, false, false},  {true, false, true},  {true, true, false},  {true, true, true}};

std::string name_of(const View& view) {
  return std::string(view.transpose ? "transposed" : "upright") + (view.vertical_flip ? ", flipped vertically" : "") +
         (view.horizontal_flip ? ", flipped horizontally" : "");
}

// 45 x 37 samples from canvas (3, 5) on, in tiles of 16 x 20: edge tiles of every
// parity, three levels of the 5/3 kernel.
const CodecPoint kImageOrigin(3, 5);

Image test_image(std::uint32_t seed) { return testing::make_image(45, 37, 8, false, 1, seed); }

Bytes encode_reversible(const Image& image) {
  return testing::encode_image(image, {"reversible=yes", "image_origin={3,5}", "tile_size={16,20}", "levels=3"}, 2);
}

// The canvas point of a point as seen: flips undone, then the transposition.
CodecPoint canvas_of(const View& view, CodecPoint seen) {
  if (view.vertical_flip) seen.y = -seen.y;
  if (view.horizontal_flip) seen.x = -seen.x;
  if (view.transpose) seen = CodecPoint(seen.x, seen.y);
  return seen;
}

// Encodes the image through a codestream that sees it in the view: the samples
// pushed are the image's samples as seen.
Bytes encode_as_seen(const Image& image, const View& view) {
  testing::ImageEncoder encoder(image, {"reversible=yes", "image_origin={3,5}", "tile_size={16,20}", "levels=3"});
  Codestream codestream = encoder.codestream();
  codestream.set_orientation(view.transpose, view.vertical_flip, view.horizontal_flip);
  const CodecRect tiles = codestream.tile_range();
  for (int ty = 0; ty < tiles.size.y; ++ty) {
    for (int tx = 0; tx < tiles.size.x; ++tx) {
      const Tile tile = codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx));
      auto stages = testing::analysis_stages(tile);
      const CodecRect& region = stages.regions[0];
      for (int y = 0; y < region.size.y; ++y) {
        for (int x = 0; x < region.size.x; ++x) {
          const CodecPoint canvas = canvas_of(view, CodecPoint(region.origin.y + y, region.origin.x + x));
          stages.lines[0].ints()[x] = image[0].at(canvas.y - kImageOrigin.y, canvas.x - kImageOrigin.x) - 128;
        }
        stages.push_row(y);
      }
      stages.finish(tile);
    }
  }
  std::int64_t everything = 0;
  codestream.write_out(&everything, 1, nullptr, false, false, 0.0);
  return encoder.finish();
}

// Decodes every tile as seen and counts the samples that differ from the original
// (level-shifted) sample at their canvas place; also checks tile_at on every tile,
// and that the samples decoded are those of the canvas area expected (by default the
// whole image, whose first sample lies at origin).
int count_wrong_samples(Codestream codestream, const View& view, const Image& image,
                        CodecPoint origin = kImageOrigin, const CodecRect* area = nullptr) {
  const CodecRect seen = codestream.region_of(0);
  const CodecPoint size = area != nullptr ? area->size : CodecPoint(image[0].height, image[0].width);
  EXPECT_EQ(seen.size, view.transpose ? CodecPoint(size.x, size.y) : size);
  const CodecRect tiles = codestream.tile_range();
  int wrong = 0;
  std::int64_t decoded = 0;
  for (int ty = 0; ty < tiles.size.y; ++ty) {
    for (int tx = 0; tx < tiles.size.x; ++tx) {
      const CodecPoint index(tiles.origin.y + ty, tiles.origin.x + tx);
      for (int c : {-1, 0}) {
        CodecPoint found;
        EXPECT_TRUE(codestream.tile_at(c, codestream.tile_region(c, index).origin, found));
        EXPECT_EQ(found, index) << "tile (" << index.y << ", " << index.x << "), grid " << c;
      }
      TileDecoder decoder(codestream.acquire_tile(index));
      const CodecRect region = decoder.regions()[0];
      const std::vector<std::int32_t> samples = decoder.finish()[0];
      decoded += std::int64_t{region.size.y} * region.size.x;
      for (int y = 0; y < region.size.y; ++y) {
        for (int x = 0; x < region.size.x; ++x) {
          const CodecPoint canvas = canvas_of(view, CodecPoint(region.origin.y + y, region.origin.x + x));
          const int expected = image[0].at(canvas.y - origin.y, canvas.x - origin.x) - 128;
          if (samples[static_cast<std::size_t>(y) * region.size.x + x] != expected) ++wrong;
        }
      }
    }
  }
  EXPECT_EQ(decoded, std::int64_t{size.y} * size.x);
  return wrong;
}

TEST(OrientationReadingTest, EveryOrientationOfAReversibleCodestreamIsExact) {
  testing::ScopedTestSinks sinks;
  const Image image = test_image(31);
  const Bytes bytes = encode_reversible(image);
  for (const View& view : kViews) {
    SCOPED_TRACE(name_of(view));
    MemorySource source(bytes, 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.set_orientation(view.transpose, view.vertical_flip, view.horizontal_flip);
    EXPECT_EQ(count_wrong_samples(codestream, view, image), 0);
    codestream.dispose();
  }
}

// Written in any orientation, the codestream holds the image in the canvas's own
// order: decoded upright it is the original, exactly.
TEST(OrientationReadingTest, ACodestreamWrittenInEveryOrientationIsExact) {
  testing::ScopedTestSinks sinks;
  const Image image = test_image(13);
  for (const View& view : kViews) {
    SCOPED_TRACE(name_of(view));
    MemorySource source(encode_as_seen(image, view), 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    EXPECT_EQ(count_wrong_samples(codestream, kViews[0], image), 0);
    codestream.dispose();
  }
}

// Images far out on the canvas (their last sample at 2^31 - 2), in tiles of one
// sample or of fewer samples than the levels halve, read whole and restricted to
// regions at and past their edges, in every orientation. (Grok is the peer here:
// opj_decompress refuses coordinates this far out, "Integer overflow".)
TEST(OrientationReadingTest, FarAndTinyLayoutsReadExactlyInEveryOrientationAndRegion) {
  testing::ScopedTestSinks sinks;
  struct Layout {
    const char* what;
    int width, height;
    CodecPoint origin;
    std::vector<std::string> texts;
  };
  const Layout layouts[] = {
      {"tiles of 6 x 9 to 13 x 14 samples, 4 levels", 23, 19, CodecPoint(2147483628, 2147483623),
       {"image_origin={2147483628,2147483623}", "tile_origin={2147483625,2147483621}", "tile_size={16,16}",
        "levels=4"}},
      {"tiles of one sample, 2 levels", 5, 4, CodecPoint(2147483642, 2147483641),
       {"image_origin={2147483642,2147483641}", "tile_origin={2147483642,2147483641}", "tile_size={1,1}",
        "levels=2"}},
      {"one tile, precincts of 2 x 2, RPCL", 9, 7, CodecPoint(2147483639, 2147483637),
       {"image_origin={2147483639,2147483637}", "tile_origin={2147483639,2147483637}", "tile_size={64,64}",
        "levels=3", "use_precincts=yes", "precinct_size={2,2}", "progression=RPCL"}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const Image image = testing::make_image(layout.width, layout.height, 8, false, 1, 17);
    std::vector<std::string> texts = layout.texts;
    texts.push_back("reversible=yes");
    const Bytes bytes = testing::encode_image(image, texts, 2);
    const CodecRect whole(layout.origin, CodecPoint(layout.height, layout.width));
    const CodecPoint o = layout.origin;
    const CodecRect regions[] = {
        whole,
        CodecRect(CodecPoint(o.y - 5, o.x - 7), CodecPoint(7, 9)),                        // over the top left
        CodecRect(CodecPoint(o.y + layout.height - 2, o.x + 1), CodecPoint(1000, 2)),      // past the bottom
        CodecRect(CodecPoint(o.y + layout.height - 1, o.x + layout.width - 1), CodecPoint(1, 1)),  // last sample
    };
    for (const View& view : kViews) {
      for (const CodecRect& region : regions) {
        SCOPED_TRACE(name_of(view) + ", region (" + std::to_string(region.origin.y - o.y) + ", " +
                     std::to_string(region.origin.x - o.x) + ") + (" + std::to_string(region.size.y) + ", " +
                     std::to_string(region.size.x) + ")");
        const std::int64_t y0 = std::max<std::int64_t>(region.origin.y, o.y);
        const std::int64_t x0 = std::max<std::int64_t>(region.origin.x, o.x);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{region.origin.y} + region.size.y, o.y + layout.height);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{region.origin.x} + region.size.x, o.x + layout.width);
        const CodecRect area(CodecPoint(static_cast<int>(y0), static_cast<int>(x0)),
                             CodecPoint(static_cast<int>(y1 - y0), static_cast<int>(x1 - x0)));
        MemorySource source(bytes, 512, CodestreamSource::seekable);
        Codestream codestream;
        codestream.start_decoding(source);
        codestream.set_orientation(view.transpose, view.vertical_flip, view.horizontal_flip);
        codestream.restrict_input(0, 0, 0, 0, &region);
        EXPECT_EQ(count_wrong_samples(codestream, view, image, layout.origin, &area), 0);
        codestream.dispose();
      }
    }
    if (testing::grk_decompress_present()) {
      const std::optional<Image> peer = testing::grk_decompressed(bytes, ::testing::TempDir() + "far_layout", 1);
      ASSERT_TRUE(peer.has_value());
      EXPECT_EQ(testing::largest_difference(*peer, image), 0);
    }
  }
}

// A new SIZ builds a new state: the orientation must reach its block coding too.
TEST(OrientationReadingTest, AReopenedSourceWithAnotherImageKeepsTheOrientation) {
  testing::ScopedTestSinks sinks;
  const Image first = testing::make_image(30, 22, 8, false, 1, 7);
  const Image second = test_image(8);
  const Bytes first_bytes =
      testing::encode_image(first, {"reversible=yes", "image_origin={3,5}", "tile_size={16,20}", "levels=2"}, 1);
  const Bytes second_bytes = encode_reversible(second);
  for (const View& view : {kViews[4], kViews[7]}) {
    SCOPED_TRACE(name_of(view));
    MemorySource source(first_bytes, 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.allow_reopen();
    codestream.set_orientation(view.transpose, view.vertical_flip, view.horizontal_flip);
    EXPECT_EQ(count_wrong_samples(codestream, view, first), 0);
    MemorySource other(second_bytes, 512, CodestreamSource::seekable);
    codestream.reopen_source(other);
    EXPECT_EQ(count_wrong_samples(codestream, view, second), 0);
    codestream.dispose();
  }
}

// The same SIZ keeps the state: what it knew of the old source's tile-parts must go.
TEST(OrientationReadingTest, AReopenedSourceIsReadByItsOwnFeatures) {
  testing::ScopedTestSinks sinks;
  const Image image = test_image(5);
  const Bytes bytes = encode_reversible(image);
  const std::vector<int> order = {5, 0, 7, 2};
  const std::uint32_t seekable = CodestreamSource::seekable;
  struct Case {
    const char* what;
    std::uint32_t before, after;
  };
  const Case cases[] = {{"seekable, then sequential", seekable, 0},
                        {"sequential, then seekable", 0, seekable},
                        {"seekable, then seekable", seekable, seekable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource fresh_source(bytes, 512, c.after);
    const testing::ReadingResult fresh = testing::read_codestream(fresh_source, {c.after, 512, order});
    MemorySource source(bytes, 512, c.before);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.allow_reopen();
    const CodecRect tiles = codestream.tile_range();
    for (int t : {2, 7}) TileDecoder(codestream.acquire_tile(CodecPoint(t / tiles.size.x, t % tiles.size.x))).finish();
    MemorySource other(bytes, 512, c.after);
    codestream.reopen_source(other);
    for (int t : order) {
      SCOPED_TRACE("tile " + std::to_string(t));
      const Tile tile = codestream.acquire_tile(CodecPoint(t / tiles.size.x, t % tiles.size.x));
      EXPECT_EQ(TileDecoder(tile).finish(), fresh.samples[static_cast<std::size_t>(t)]);
    }
    codestream.dispose();
  }
}

}  // namespace
}  // namespace jp2codec
