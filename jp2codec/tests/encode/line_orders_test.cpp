// The stages of a tile's components are independent: lines pushed or pulled component
// after component, in reverse component order, or with the rows of several open tiles
// taken in turn give the codestream and the samples of the row-by-row order, on
// sub-sampled components at odd origins with tiles at odd origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/stages.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"
#include "support/tile_stages.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// The reference encodes use every text but the last ("layers=1"), while ImageEncoder gets all of
// them, and their codestreams are compared byte for byte.
const std::vector<std::string> kTexts = {
    "reversible=yes", "levels=2", "subsampling={1,1},{2,1},{1,3}", "image_origin={1,3}",
    "tile_size={16,16}", "tile_origin={1,2}", "layers=1"};

Image sub_sampled_image() {
  // Component c covers the canvas rows 1 .. 29 and columns 3 .. 39 on its own grid.
  const int factors[3][2] = {{1, 1}, {2, 1}, {1, 3}};
  Image image;
  for (int c = 0; c < 3; ++c) {
    // Component height is ceil((1 + 29) / fy) − ceil(1 / fy). For component 1 (fy = 2) that is
    // 31/2 − 2/2 = 15 − 1 = 14 rows.
    const int height = (1 + 29 + factors[c][0] - 1) / factors[c][0] - (1 + factors[c][0] - 1) / factors[c][0];
    // Component width is ceil((3 + 37) / fx) − ceil(3 / fx). For component 2 (fx = 3) that is 42/3
    // − 5/3 = 14 − 1 = 13 columns; component 0 keeps all 37.
    const int width = (3 + 37 + factors[c][1] - 1) / factors[c][1] - (3 + factors[c][1] - 1) / factors[c][1];
    image.push_back(testing::make_image(width, height, 8, false, 1, 31 + static_cast<std::uint32_t>(c))[0]);
  }
  return image;
}

// Orders for pushing a tile's components. Each component's rows are pushed in full before the next
// component starts.
enum class Order { by_component, by_component_reversed };

// One tile's stages kept open while lines are pushed in the chosen order.
struct OpenTile {
  Tile tile;
  testing::TileStages<PushStage> set;
  // Rows pushed so far for each component. This count is also the next row index within that
  // component's region.
  std::vector<int> rows_done;

  // Builds the analysis stages for every component of the tile and starts each row count at zero.
  explicit OpenTile(Tile t) : tile(t), set(testing::analysis_stages(t)), rows_done(set.count, 0) {}

  // Pushes the next row of component c from the image; false when it has no more.
  bool push_next(int c, const Image& image, const std::vector<CodecPoint>& origins) {
    const CodecRect& region = set.regions[c];
    const int y = rows_done[c];
    // Once a component's region rows are used up, nothing is pushed, and the false return ends the
    // caller's loop.
    if (y >= region.size.y) return false;
    const testing::ImageComponent& source = image[c];
    // Region coordinates are on the component's own grid. Subtracting the component's origin there
    // gives the row index into the source component.
    const int row = region.origin.y + y - origins[c].y;
    for (int i = 0; i < region.size.x; ++i) {
      // The 8-bit unsigned samples (0 .. 255) are pushed as −128 .. 127.
      set.lines[c].ints()[i] = source.at(row, region.origin.x + i - origins[c].x) - 128;
    }
    set.stages[c]->push_line(set.lines[c], false);
    ++rows_done[c];
    return true;
  }
};

// A component's origin on its own grid is the image origin divided by its sampling, rounded up.
// The origin of region_of(-1) is taken as the image origin. With image_origin {1,3}, component 2
// (sampling {1,3}) starts at {1,1}, and component 1 (sampling {2,1}) starts at {1,3}.
std::vector<CodecPoint> origins_of(Codestream& codestream) {
  const CodecPoint image_origin = codestream.region_of(-1).origin;
  std::vector<CodecPoint> origins;
  for (int c = 0; c < codestream.component_count(); ++c) {
    const CodecPoint sampling = codestream.component_sampling(c);
    origins.emplace_back((image_origin.y + sampling.y - 1) / sampling.y, (image_origin.x + sampling.x - 1) / sampling.x);
  }
  return origins;
}

// Writes the codestream out through its write_out call, then returns the bytes from
// encoder.finish(). The bytes are compared with the reference.
Bytes write_out(testing::ImageEncoder& encoder) {
  std::int64_t target = 0;
  encoder.codestream().write_out(&target, 1, nullptr, false, false, 0.0);
  return encoder.finish();
}

TEST(LineOrders, LinesPushedInAnyOrderOfComponentsAndTilesGiveTheSameCodestream) {
  testing::ScopedTestSinks sinks;
  const Image image = sub_sampled_image();
  const Bytes reference = testing::encode_image(image, {kTexts.begin(), kTexts.end() - 1}, 1);
  // The reference must itself decode exactly. A later mismatch then comes from the line order, not
  // from the encoding.
  ASSERT_EQ(testing::largest_difference(testing::decode_image(reference), image), 0);

  for (const Order order : {Order::by_component, Order::by_component_reversed}) {
    SCOPED_TRACE(order == Order::by_component ? "component after component" : "components reversed");
    testing::ImageEncoder encoder(image, kTexts);
    const std::vector<CodecPoint> origins = origins_of(encoder.codestream());
    // Each tile is acquired, filled one whole component at a time, and finished before the next
    // tile is acquired.
    for (int t = 0; t < encoder.tile_count(); ++t) {
      OpenTile open(encoder.acquire(t));
      for (int k = 0; k < open.set.count; ++k) {
        // k = 0, 1, 2 maps to c = 0, 1, 2, or to 2, 1, 0 when reversed.
        const int c = order == Order::by_component ? k : open.set.count - 1 - k;
        while (open.push_next(c, image, origins)) {
        }
      }
      open.set.finish(open.tile);
    }
    EXPECT_EQ(write_out(encoder), reference);
  }

  SCOPED_TRACE("every tile open, one row of each in turn, last tile first");
  testing::ImageEncoder encoder(image, kTexts);
  const std::vector<CodecPoint> origins = origins_of(encoder.codestream());
  std::vector<std::unique_ptr<OpenTile>> tiles;
  // Every tile is acquired up front, last one first, so all tiles' stages are open together.
  for (int t = encoder.tile_count() - 1; t >= 0; --t) tiles.push_back(std::make_unique<OpenTile>(encoder.acquire(t)));
  // Each pass pushes one row per component of every tile, last component first. Passes repeat
  // until one pushes nothing.
  for (bool any = true; any;) {
    any = false;
    for (auto& open : tiles) {
      // push_next comes before "|| any" so it is called on every pass. With "any ||" first, the
      // push would be skipped by short-circuiting once any became true.
      for (int c = open->set.count - 1; c >= 0; --c) any = open->push_next(c, image, origins) || any;
    }
  }
  // Tiles are finished only after all their rows are in, in the same last-first order they were
  // acquired.
  for (auto& open : tiles) open->set.finish(open->tile);
  EXPECT_EQ(write_out(encoder), reference);
}

// Reading: every tile's components pulled one after the other (last component first),
// and the tiles read last first with all of them open, give the samples of the
// row-by-row read.
TEST(LineOrders, LinesPulledInAnyOrderOfComponentsAndTilesGiveTheSameSamples) {
  testing::ScopedTestSinks sinks;
  const Image image = sub_sampled_image();
  const Bytes bytes = testing::encode_image(image, {kTexts.begin(), kTexts.end() - 1}, 1);
  // The default ReadingPlan gives the row-by-row samples of every tile. Each tile's samples are
  // grouped by component.
  const testing::ReadingResult reference = testing::read_codestream(bytes, testing::ReadingPlan());

  testing::MemorySource source(bytes, 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  const CodecRect range = codestream.tile_range();
  const int count = range.size.y * range.size.x;
  // One open tile during the read: its synthesis stages, plus the samples pulled for each
  // component in row order.
  struct Open {
    Tile tile;
    testing::TileStages<PullStage> set;
    std::vector<std::vector<std::int32_t>> samples;
  };
  // Slots are indexed by tile number, so filling them last first still lets the check run in tile
  // order.
  std::vector<std::unique_ptr<Open>> tiles(static_cast<std::size_t>(count));
  for (int t = count - 1; t >= 0; --t) {
    // Tile number t maps to row t / size.x and column t % size.x of the tile range. With 3 tiles
    // per row, t = 4 is the tile one down and one across from the range origin.
    Tile tile = codestream.acquire_tile(CodecPoint(range.origin.y + t / range.size.x, range.origin.x + t % range.size.x));
    tiles[static_cast<std::size_t>(t)].reset(new Open{tile, testing::synthesis_stages(tile), {}});
    tiles[static_cast<std::size_t>(t)]->samples.resize(static_cast<std::size_t>(tile.component_count()));
  }
  // Reading runs last tile first and last component first. It takes all of one component's rows
  // before the next component, while every tile stays acquired.
  for (int t = count - 1; t >= 0; --t) {
    Open& open = *tiles[static_cast<std::size_t>(t)];
    for (int c = open.set.count - 1; c >= 0; --c) {
      const CodecRect& region = open.set.regions[c];
      for (int y = 0; y < region.size.y; ++y) {
        open.set.stages[c]->pull_line(open.set.lines[c], false);
        for (int i = 0; i < region.size.x; ++i) open.samples[c].push_back(open.set.lines[c].ints()[i]);
      }
    }
  }
  // Each tile is checked against the reference and then finished, so finishing happens in tile
  // order, after all the reading.
  for (int t = 0; t < count; ++t) {
    Open& open = *tiles[static_cast<std::size_t>(t)];
    EXPECT_EQ(open.samples, reference.samples[static_cast<std::size_t>(t)]) << "tile " << t;
    open.set.finish(open.tile);
  }
  codestream.dispose();
}

// Lines wider than a stage's rows are taken as far as the rows reach: what lies beyond
// is neither read (the codestream is the same) nor written (it is still there after a
// pull).
TEST(LineOrders, LinesWiderThanTheRowsAreReadAndWrittenOnlyAsFarAsTheRows) {
  testing::ScopedTestSinks sinks;
  const Image image = sub_sampled_image();
  const Bytes reference = testing::encode_image(image, {kTexts.begin(), kTexts.end() - 1}, 1);
  // Each line is kExtra samples wider than its region. The extra part is where reading or writing
  // past the rows would show up.
  constexpr int kExtra = 5;
  // A marker written past the end of each region row.
  constexpr std::int32_t kBeyond = 0x5A5A5A5A;

  testing::ImageEncoder encoder(image, kTexts);
  const std::vector<CodecPoint> origins = origins_of(encoder.codestream());
  for (int t = 0; t < encoder.tile_count(); ++t) {
    Tile tile = encoder.acquire(t);
    {
      // The arena follows a fixed order. First come all reservations (stages and lines), then one
      // block is attached, and only then do the lines take storage.
      SampleArena arena;
      std::vector<std::unique_ptr<PushStage>> stages;
      std::vector<CodecRect> regions;
      std::vector<SampleLine> lines(static_cast<std::size_t>(tile.component_count()));
      for (int c = 0; c < tile.component_count(); ++c) {
        const Resolution resolution = tile.component(c).resolution();
        regions.push_back(resolution.region());
        stages.push_back(make_analysis_stage(resolution, arena, false, 1.0f));
        lines[static_cast<std::size_t>(c)].reserve(arena, regions.back().size.x + kExtra, true, false);
      }
      // The block holds total_reserved / 8 + 1 words of 8 bytes, so it covers the reserved bytes.
      // For example, 100 bytes need 13 words, which is 104 bytes.
      std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
      arena.attach_block(block.data());
      for (int c = 0; c < tile.component_count(); ++c) {
        SampleLine& line = lines[static_cast<std::size_t>(c)];
        line.take_storage();
        const CodecRect& region = regions[static_cast<std::size_t>(c)];
        for (int y = 0; y < region.size.y; ++y) {
          for (int i = 0; i < region.size.x; ++i) {
            line.ints()[i] = image[c].at(region.origin.y + y - origins[c].y, region.origin.x + i - origins[c].x) - 128;
          }
          // The marker varies with the row (kBeyond + y). If a stage read past the region, the
          // codestream would differ from the reference.
          for (int i = region.size.x; i < line.width(); ++i) line.ints()[i] = kBeyond + y;
          stages[static_cast<std::size_t>(c)]->push_line(line, false);
        }
      }
    }
    // The tile is finished after the block that closes just above, once its stages, lines and
    // arena are gone.
    tile.finish();
  }
  EXPECT_EQ(write_out(encoder), reference);

  testing::MemorySource source(reference, 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  const testing::ReadingResult expected = testing::read_codestream(reference, testing::ReadingPlan());
  const CodecRect range = codestream.tile_range();
  for (int t = 0; t < range.size.y * range.size.x; ++t) {
    Tile tile = codestream.acquire_tile(CodecPoint(range.origin.y + t / range.size.x, range.origin.x + t % range.size.x));
    {
      SampleArena arena;
      std::vector<std::unique_ptr<PullStage>> stages;
      std::vector<CodecRect> regions;
      std::vector<SampleLine> lines(static_cast<std::size_t>(tile.component_count()));
      for (int c = 0; c < tile.component_count(); ++c) {
        const Resolution resolution = tile.component(c).resolution();
        regions.push_back(resolution.region());
        stages.push_back(make_synthesis_stage(resolution, arena, false, 1.0f));
        lines[static_cast<std::size_t>(c)].reserve(arena, regions.back().size.x + kExtra, true, false);
      }
      std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
      arena.attach_block(block.data());
      for (int c = 0; c < tile.component_count(); ++c) {
        SampleLine& line = lines[static_cast<std::size_t>(c)];
        line.take_storage();
        const CodecRect& region = regions[static_cast<std::size_t>(c)];
        std::vector<std::int32_t> samples;
        for (int y = 0; y < region.size.y; ++y) {
          // The marker is refilled before every pull. A write past the rows by this pull then
          // shows up in the check below.
          for (int i = region.size.x; i < line.width(); ++i) line.ints()[i] = kBeyond;
          stages[static_cast<std::size_t>(c)]->pull_line(line, false);
          // Only the first region.size.x samples are the component's row; the rest must still hold
          // the marker.
          samples.insert(samples.end(), line.ints(), line.ints() + region.size.x);
          for (int i = region.size.x; i < line.width(); ++i) {
            EXPECT_EQ(line.ints()[i], kBeyond) << "tile " << t << " component " << c << " row " << y;
          }
        }
        EXPECT_EQ(samples, expected.samples[static_cast<std::size_t>(t)][static_cast<std::size_t>(c)]);
      }
    }
    tile.finish();
  }
  codestream.dispose();
}

// A reading that takes only the first rows of each component, or none, and finishes
// the tile goes on with the next tile as if the rows had been taken.
TEST(LineOrders, TilesFinishedWithRowsLeftToPullLeaveTheNextTilesWhole) {
  testing::ScopedTestSinks sinks;
  const Image image = sub_sampled_image();
  const Bytes bytes = testing::encode_image(image, {kTexts.begin(), kTexts.end() - 1}, 1);
  const testing::ReadingResult expected = testing::read_codestream(bytes, testing::ReadingPlan());
  testing::MemorySource source(bytes, 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  const CodecRect range = codestream.tile_range();
  const int count = range.size.y * range.size.x;
  for (int t = 0; t < count; ++t) {
    Tile tile = codestream.acquire_tile(CodecPoint(range.origin.y + t / range.size.x, range.origin.x + t % range.size.x));
    auto set = testing::synthesis_stages(tile);
    // t % 3 == 0 pulls no rows, t % 3 == 1 pulls one row (less if the region is shorter), and t %
    // 3 == 2 pulls every row.
    const bool whole = t % 3 == 2;  // every third tile read whole, the others cut short
    for (int c = 0; c < set.count; ++c) {
      const int rows = whole ? set.regions[c].size.y : std::min(t % 3, set.regions[c].size.y);
      std::vector<std::int32_t> samples;
      for (int y = 0; y < rows; ++y) {
        set.stages[c]->pull_line(set.lines[c], false);
        samples.insert(samples.end(), set.lines[c].ints(), set.lines[c].ints() + set.regions[c].size.x);
      }
      const auto& all = expected.samples[static_cast<std::size_t>(t)][static_cast<std::size_t>(c)];
      // The pulled rows must match the same-length prefix of the full reading. With no rows
      // pulled, both sides are empty.
      EXPECT_EQ(samples, std::vector<std::int32_t>(all.begin(), all.begin() + static_cast<long>(samples.size())))
          << "tile " << t << " component " << c;
    }
    // The tile is finished with rows still unpulled. The next acquire must still give that tile's
    // full samples.
    set.finish(tile);
  }
  codestream.dispose();
}

// Stages kept after their tile was finished: a line pushed or pulled then is refused
// (the tile's bands are gone, or serve another tile by then). Before, a stage of tile
// 0 pulled after tile 1 was acquired took its rows from tile 1's recycled records.
TEST(LineOrders, StagesOfAFinishedTileRefuseFurtherLines) {
  // A piece of the error text that each refused line must contain.
  const char* const kFinished = "was given a line after its tile was finished";
  testing::ScopedTestSinks sinks;
  const Image image = sub_sampled_image();
  const Bytes bytes = testing::encode_image(image, {kTexts.begin(), kTexts.end() - 1}, 1);
  {
    SCOPED_TRACE("reading");
    testing::MemorySource source(bytes, 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    Tile tile = codestream.acquire_tile(codestream.tile_range().origin);
    auto set = testing::synthesis_stages(tile);
    // One line is pulled so the stage is in use before its tile is finished.
    set.stages[0]->pull_line(set.lines[0], false);
    tile.finish();
    // Acquires the tile to the right of the first one, so the finished tile's resources can be
    // reused before the stale pull.
    Tile next = codestream.acquire_tile(CodecPoint(codestream.tile_range().origin.y, codestream.tile_range().origin.x + 1));
    // error_text_of runs the call and returns the error text it produced. The check passes when
    // that text contains kFinished.
    EXPECT_NE(testing::error_text_of([&] { set.stages[0]->pull_line(set.lines[0], false); }).find(kFinished),
              std::string::npos);
    // A band decoder the application made itself, and every stage once the codestream
    // is disposed of.
    SampleArena arena;
    // Built directly from band 1 of the next tile's first component, not through the test's stage
    // sets.
    std::unique_ptr<PullStage> band = make_subband_decoder(next.component(0).resolution().band(1), arena, false, 1.0f);
    SampleLine line;
    line.reserve(arena, 64, true, false);
    std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
    arena.attach_block(block.data());
    // Finishing next makes this band decoder stale as well.
    next.finish();
    EXPECT_NE(testing::error_text_of([&] { band->pull_line(line, false); }).find(kFinished), std::string::npos);
    codestream.dispose();
    // After dispose, a stage of the first tile that was not used again is also refused.
    EXPECT_NE(testing::error_text_of([&] { set.stages[1]->pull_line(set.lines[1], false); }).find(kFinished),
              std::string::npos);
    set.stages.clear();
  }
  {
    SCOPED_TRACE("writing");
    testing::ImageEncoder encoder(image, kTexts);
    const std::vector<CodecPoint> origins = origins_of(encoder.codestream());
    OpenTile open(encoder.acquire(0));
    // One row of component 0 is pushed. Then the tile is finished while its stages stay alive.
    open.push_next(0, image, origins);
    open.tile.finish();
    // The second push finds the tile finished, and its error text must contain kFinished.
    EXPECT_NE(testing::error_text_of([&] { open.push_next(0, image, origins); }).find(kFinished), std::string::npos);
    open.set.stages.clear();
  }
}

}  // namespace
}  // namespace jp2codec
