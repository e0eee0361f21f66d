// The stage factories and block geometry on real tile records: trees built for
// every tile-component of written and of region-restricted read codestreams (the
// stages check that the bands they are given interleave into their resolution),
// and code-blocks that tile each band exactly. Oracle: the band areas themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codestream/tile_state.h"
#include "coding/block_geometry.h"
#include "jp2codec/stages.h"
#include "support/codestream_fixtures.h"
#include "support/messages_throwing_sink.h"
#include "tier1/code_block_record.h"

namespace jp2codec {
namespace {

using testing::ReadingCodestream;
using testing::ScopedTestSinks;
using testing::WritingCodestream;

// The image origin lies inside the first tile of a grid offset from 0, with two components, so
// tile-components differ in size and position.
const std::vector<std::string> kSiz = {"extent={61,75}", "image_origin={3,5}", "tile_size={32,40}",
                                       "tile_origin={0,1}", "components=2"};
// Three levels with 8x8 blocks and 32x32 precincts give bands with several blocks, grouped into
// several precincts.
const std::vector<std::string> kCod = {"levels=3", "block_size={8,8}", "use_precincts=yes",
                                       "precinct_size={32,32}"};

// Flags passed in this order to set_orientation.
struct View {
  bool transpose, vertical_flip, horizontal_flip;
};

// Acquires every tile in tile_range and builds one stage tree per component from its top
// resolution, each with its own arena. Analysis trees are built for written codestreams and
// synthesis trees for read ones. Only the non-null result is checked here.
void build_every_tree(Codestream& codestream, bool analysis) {
  const CodecRect tiles = codestream.tile_range();
  for (int ty = 0; ty < tiles.size.y; ++ty) {
    for (int tx = 0; tx < tiles.size.x; ++tx) {
      Tile tile = codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx));
      for (int c = 0; c < tile.component_count(); ++c) {
        SampleArena arena;
        Resolution top = tile.component(c).resolution();
        if (analysis) {
          EXPECT_NE(make_analysis_stage(top, arena, false, 1.0f), nullptr);
        } else {
          EXPECT_NE(make_synthesis_stage(top, arena, false, 1.0f), nullptr);
        }
      }
    }
  }
}

TEST(StageFactoriesTest, TreesAreBuiltForEveryTileComponentInEveryOrientation) {
  // Identity, transpose alone, both flips, and transpose with a vertical flip.
  const View views[] = {{false, false, false}, {true, false, false}, {false, true, true},
                        {true, true, false}};
  for (const View& view : views) {
    SCOPED_TRACE(std::to_string(view.transpose) + std::to_string(view.vertical_flip) +
                 std::to_string(view.horizontal_flip));
    ScopedTestSinks sinks;
    WritingCodestream writing(kSiz, kCod);
    writing.codestream.set_orientation(view.transpose, view.vertical_flip, view.horizontal_flip);
    build_every_tree(writing.codestream, true);
  }
}

// The same settings are written to bytes and read back under each region and reduction before the
// synthesis trees are built.
TEST(StageFactoriesTest, SynthesisTreesFitRestrictedRegionsAndReductions) {
  std::vector<std::string> texts = kSiz;
  texts.insert(texts.end(), kCod.begin(), kCod.end());
  const auto bytes = testing::codestream_bytes(texts);
  // A region inside the image, a single sample at the image origin, and a region reaching past the
  // image extent.
  const CodecRect regions[] = {CodecRect({10, 12}, {17, 9}), CodecRect({3, 5}, {1, 1}),
                               CodecRect({40, 60}, {30, 30})};
  for (const CodecRect& region : regions) {
    // Reductions of 0, 1 and 3, the last equal to the number of levels in kCod.
    for (int reduce : {0, 1, 3}) {
      SCOPED_TRACE("region at " + std::to_string(region.origin.y) + "," +
                   std::to_string(region.origin.x) + " reduce " + std::to_string(reduce));
      ScopedTestSinks sinks;
      ReadingCodestream reading(bytes);
      reading.codestream.restrict_input(0, 0, reduce, 0, &region);
      build_every_tree(reading.codestream, false);
    }
  }
}

TEST(StageFactoriesTest, CodeBlocksTileTheirBandAndLieInTheirResolutionsPrecincts) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kSiz, kCod);
  Tile tile = writing.codestream.acquire_tile(writing.codestream.tile_range().origin);
  CodeBlockRecord record;
  for (int c = 0; c < tile.component_count(); ++c) {
    TileComponent component = tile.component(c);
    for (int r = 0; r < component.resolution_count(); ++r) {
      Resolution resolution = component.resolution(r);
      const ResolutionState& res = *resolution.state();
      // Resolution 0 holds only band 0; every higher resolution holds bands 1 to 3.
      for (int b = r == 0 ? 0 : 1; b <= (r == 0 ? 0 : 3); ++b) {
        const SubbandState& band = *resolution.band(b).state();
        std::int64_t area = 0;
        const CodecRect& blocks = band.block_range;
        for (int i = 0; i < blocks.size.y; ++i) {
          for (int j = 0; j < blocks.size.x; ++j) {
            const CodecPoint block(blocks.origin.y + i, blocks.origin.x + j);
            // Fills the reused record with the block's clipped size and orientation for that
            // index.
            describe_block(band, block, record);
            ASSERT_GT(record.rows, 0);
            ASSERT_GT(record.cols, 0);
            EXPECT_EQ(record.region_size, CodecPoint(record.rows, record.cols));
            EXPECT_EQ(record.orientation, b);
            area += std::int64_t{record.rows} * record.cols;
            // Every block must map to a precinct inside its resolution's precinct range.
            const CodecPoint p = precinct_of_block(band, block);
            EXPECT_GE(p.y, res.precinct_range.origin.y);
            EXPECT_GE(p.x, res.precinct_range.origin.x);
            EXPECT_LT(p.y, res.precinct_range.origin.y + res.precinct_range.size.y);
            EXPECT_LT(p.x, res.precinct_range.origin.x + res.precinct_range.size.x);
          }
        }
        // The summed block areas must equal the band area. Because every block has positive size,
        // a missing or duplicated block would show as a mismatch unless the two cancel.
        EXPECT_EQ(area, std::int64_t{band.region.size.y} * band.region.size.x)
            << "component " << c << " resolution " << r << " band " << b;
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
