// A codestream's life as an application sees it: disposal in every state (before a
// tile, with tiles open, after a refused start or a failing target, twice, a handle
// used again), the comments the library writes itself (identification, layer sizes)
// on every writing, reopened ones too, and restarts refused while a tile is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codestream/codestream_state.h"
#include "codestream/tile_geometry.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "jp2codec/params.h"
#include "support/codestream_fixtures.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;
using testing::ImageEncoder;
using testing::MemorySource;
using testing::MemoryTarget;
using testing::ScopedTestSinks;
using testing::SinkError;

// Start of the layer-size comment's text, matched by layer_comments.
const char kLayerPrefix[] = "jp2codec-layers:";
// The identification comment's full text, matched exactly.
const char kIdentification[] = "Created by jp2codec 1.0";

Image small_image() { return testing::make_image(32, 24, 8, false, 2, 71); }

// Reads the bytes from a seekable memory source and collects every comment's text in codestream
// order, disposing the reader before it returns.
std::vector<std::string> comments_of(const Bytes& bytes) {
  MemorySource source(bytes, 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  std::vector<std::string> texts;
  for (CommentText c = codestream.next_comment(); c.exists(); c = codestream.next_comment(c)) {
    texts.emplace_back(c.text());
  }
  codestream.dispose();
  return texts;
}

int layer_comments(const std::vector<std::string>& texts) {
  int count = 0;
  // rfind from position 0 only matches at the start, so this counts texts that begin with the
  // prefix.
  for (const std::string& text : texts) count += text.rfind(kLayerPrefix, 0) == 0 ? 1 : 0;
  return count;
}

int identification_comments(const std::vector<std::string>& texts) {
  int count = 0;
  for (const std::string& text : texts) count += text == kIdentification ? 1 : 0;
  return count;
}

// Passes all-zero layer targets; layer_comment goes in as write_out's fifth argument, which
// decides whether the layer-size comment is written.
void write_all(Codestream& codestream, int layers, bool layer_comment) {
  std::vector<std::int64_t> targets(static_cast<std::size_t>(layers), 0);
  codestream.write_out(targets.data(), layers, nullptr, false, layer_comment, 0.0);
}

// --- Disposal ----------------------------------------------------------------------------

TEST(CodestreamDisposalTest, BeforeAnyTileNothingIsWritten) {
  ScopedTestSinks sinks;
  const Image image = small_image();
  ImageEncoder encoder(image, {"tile_size={16,16}", "levels=2"});
  // No tile was encoded, so finishing yields no bytes and disposal raises no warning.
  EXPECT_TRUE(encoder.finish().empty());
  EXPECT_EQ(sinks.warnings().text(), "");
}

TEST(CodestreamDisposalTest, WritingWithTilesOpenAndHalfFilled) {
  ScopedTestSinks sinks;
  const Image image = small_image();
  ImageEncoder encoder(image, {"tile_size={16,16}", "levels=2", "layers=2"});
  // Tile 0 fully coded, tile 1 given only part of its data, tile 2 acquired and untouched;
  // write_out and disposal must then leave no pool memory counted.
  encoder.encode_tile(0);
  Tile open = encoder.acquire(1);
  encoder.push(open, false);
  Tile untouched = encoder.acquire(2);
  (void)untouched;
  write_all(encoder.codestream(), 2, true);
  const Bytes written = encoder.finish();
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(sinks.warnings().text(), "") << "nothing of the pool may stay counted";
}

TEST(CodestreamDisposalTest, ReadingWithTilesOpen) {
  ScopedTestSinks sinks;
  const Bytes bytes = testing::encode_image(small_image(), {"tile_size={16,16}", "levels=2"}, 2);
  // Non-seekable and seekable sources, each with and without keep_decoded_data; two tiles are
  // still open when dispose runs.
  for (std::uint32_t flags : {0u, static_cast<std::uint32_t>(CodestreamSource::seekable)}) {
    for (bool persistent : {false, true}) {
      MemorySource source(bytes, 512, flags);
      Codestream codestream;
      codestream.start_decoding(source);
      if (persistent) codestream.keep_decoded_data();
      codestream.acquire_tile(CodecPoint(0, 0)).finish();
      codestream.acquire_tile(CodecPoint(0, 1));
      codestream.acquire_tile(CodecPoint(1, 0));
      codestream.dispose();
      EXPECT_FALSE(codestream.exists());
      EXPECT_EQ(sinks.warnings().text(), "") << flags << persistent;
    }
  }
}

TEST(CodestreamDisposalTest, RefusedStartLeavesAnEmptyHandleThatServesAgain) {
  ScopedTestSinks sinks;
  MemoryTarget target;
  Codestream codestream;
  SizParameters unfinalized;
  // Unfinalized SizParameters are refused through the error sink, leaving an empty handle that can
  // be disposed twice.
  EXPECT_THROW(codestream.start_encoding(unfinalized, target), SinkError);
  EXPECT_FALSE(codestream.exists());
  codestream.dispose();
  codestream.dispose();

  // A main header cut short after five bytes makes start_decoding fail the same way.
  const Bytes damaged = {0xFF, 0x4F, 0xFF, 0x51, 0x00};
  MemorySource cut(damaged, 512, 0);
  EXPECT_THROW(codestream.start_decoding(cut), SinkError);
  EXPECT_FALSE(codestream.exists());
  codestream.dispose();

  // The same handle object, used again for writing and then for reading.
  const std::unique_ptr<SizParameters> siz = testing::siz_from_texts({"extent={8,8}"});
  codestream.start_encoding(*siz, target);
  EXPECT_TRUE(codestream.exists());
  codestream.dispose();
  codestream.dispose();
  EXPECT_FALSE(codestream.exists());
  const Bytes bytes = testing::encode_image(small_image(), {"levels=1"}, 1);
  MemorySource source(bytes, 512, 0);
  codestream.start_decoding(source);
  EXPECT_EQ(codestream.component_count(), 2);
  codestream.dispose();
  EXPECT_EQ(sinks.warnings().text(), "");
}

// A full disk: throws at the store that passes the bytes it still takes.
class FailingTarget : public CodestreamTarget {
 public:
  explicit FailingTarget(int accepted) : accepted_(accepted) {}
  // Each store takes its count from what is left; the store that drives the remainder below zero
  // throws, so with 0 accepted the first nonempty store fails.
  bool store(const std::uint8_t*, int count) override {
    accepted_ -= count;
    if (accepted_ < 0) throw std::runtime_error("disk full");
    return true;
  }

 private:
  int accepted_;
};

TEST(CodestreamDisposalTest, AfterATargetFailedMidway) {
  ScopedTestSinks sinks;
  const Image image = testing::make_image(32, 24, 8, false, 1, 7);
  // Failures at the first store and after 100 or 600 bytes; disposal must clean up in each case.
  for (int accepted : {0, 100, 600}) {
    FailingTarget target(accepted);
    const std::unique_ptr<SizParameters> siz =
        testing::siz_from_texts({"extent={24,32}", "tile_size={16,16}"});
    Codestream codestream;
    codestream.start_encoding(*siz, target);
    // Coding settings are applied and finalized after start_encoding and before the first tile is
    // acquired.
    codestream.get_parameter_root()->apply_text("layers=2");
    codestream.get_parameter_root()->finalize_list();
    testing::push_tile(codestream.acquire_tile(CodecPoint(0, 0)), image, {CodecPoint(0, 0)}, true);
    testing::push_tile(codestream.acquire_tile(CodecPoint(0, 1)), image, {CodecPoint(0, 0)}, false);
    // The target's exception escapes write_out; dispose must still release everything without a
    // warning.
    EXPECT_THROW(write_all(codestream, 2, true), std::runtime_error) << accepted;
    codestream.dispose();
    EXPECT_FALSE(codestream.exists());
    EXPECT_EQ(sinks.warnings().text(), "") << accepted;
  }
}

// In memory, precincts taken out and a block lent when the codestream goes.
TEST(CodestreamDisposalTest, InMemoryWithPrecinctsAndABlockOut) {
  ScopedTestSinks sinks;
  for (bool block_out : {false, true}) {
    const std::unique_ptr<SizParameters> siz = testing::siz_from_texts({"extent={32,32}"});
    Codestream codestream;
    ASSERT_TRUE(codestream.start_in_memory(*siz));
    codestream.get_parameter_root()->apply_text("levels=1");
    codestream.get_parameter_root()->finalize_list();
    Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
    Precinct low = tile.component(0).resolution(0).acquire_precinct(CodecPoint(0, 0));
    Precinct high = tile.component(0).resolution(1).acquire_precinct(CodecPoint(0, 0));
    ASSERT_TRUE(low.exists() && high.exists());
    // take_block lends a code block from the high resolution's precinct, which stays out when the
    // codestream is disposed.
    if (block_out) EXPECT_NE(high.take_block(1, CodecPoint(0, 0)), nullptr);
    codestream.dispose();
    EXPECT_EQ(sinks.warnings().text(), "") << block_out;
  }
}

// A shared pool outlives whichever codestream goes first.
TEST(CodestreamDisposalTest, SharedPoolInEitherOrder) {
  ScopedTestSinks sinks;
  const Bytes bytes = testing::encode_image(small_image(), {"tile_size={16,16}", "levels=2"}, 2);
  for (bool owner_first : {false, true}) {
    MemorySource first_source(bytes, 512, CodestreamSource::seekable);
    MemorySource second_source(bytes, 512, 0);
    Codestream owner;
    Codestream sharer;
    owner.start_decoding(first_source);
    sharer.start_decoding(second_source);
    sharer.use_shared_pool(owner);
    owner.acquire_tile(CodecPoint(0, 0)).finish();
    Tile open = sharer.acquire_tile(CodecPoint(0, 1));
    (void)open;
    (owner_first ? owner : sharer).dispose();
    if (owner_first) sharer.acquire_tile(CodecPoint(1, 0)).finish();
    (owner_first ? sharer : owner).dispose();
    EXPECT_EQ(sinks.warnings().text(), "") << owner_first;
  }
}

// --- Comments the library writes ----------------------------------------------------------

TEST(LibraryCommentsTest, IdentificationOnceAfterTheApplicationsOwn) {
  ScopedTestSinks sinks;
  const Image image = small_image();
  struct Case {
    std::vector<std::string> own;
    std::vector<std::string> expected;
  };
  const std::string id = kIdentification;
  // Traced: with no comment or one of its own, the identification is added after the
  // application's; when the application already wrote that exact text, first or second, no second
  // copy is added.
  const Case cases[] = {
      {{}, {id}},
      {{"made by a test"}, {"made by a test", id}},
      {{id, "second"}, {id, "second"}},
      {{"first", id}, {"first", id}},
  };
  for (const Case& c : cases) {
    ImageEncoder encoder(image, {"levels=1"});
    for (const std::string& text : c.own) encoder.codestream().new_comment().append(text.c_str());
    encoder.encode_all_tiles();
    write_all(encoder.codestream(), 1, false);
    EXPECT_EQ(comments_of(encoder.finish()), c.expected) << c.own.size();
  }
}

TEST(LibraryCommentsTest, LayerCommentOnlyWhenAskedFor) {
  ScopedTestSinks sinks;
  const Image image = small_image();
  for (bool asked : {false, true}) {
    ImageEncoder encoder(image, {"levels=2", "layers=3"});
    encoder.encode_all_tiles();
    write_all(encoder.codestream(), 3, asked);
    const std::vector<std::string> texts = comments_of(encoder.finish());
    EXPECT_EQ(layer_comments(texts), asked ? 1 : 0);
    EXPECT_EQ(identification_comments(texts), 1);
    if (asked) {
      // The header line and one line per layer.
      const std::string& text = texts.back();
      // A header line and one line for each of the 3 layers, each ending in a newline, make 4.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    }
  }
}

// The lines carry the layer sizes planned when the main header is written: the
// targets given, and for the last layer the estimate of all passes (the reached
// sizes come back through the targets).
TEST(LibraryCommentsTest, LayerLinesHoldTheReachedSizes) {
  ScopedTestSinks sinks;
  const Image image = small_image();
  ImageEncoder encoder(image, {"levels=2", "layers=3"});
  encoder.encode_all_tiles();
  // targets[2] of 0 leaves the last layer to take all passes; write_out writes the sizes reached
  // back into targets.
  std::int64_t targets[3] = {300, 800, 0};
  std::uint16_t thresholds[3] = {0, 0, 0};
  encoder.codestream().write_out(targets, 3, thresholds, false, true, 0.0);
  const std::vector<std::string> texts = comments_of(encoder.finish());
  ASSERT_EQ(layer_comments(texts), 1);
  const std::string& text = texts.back();
  std::vector<long long> sizes;
  // Skips the header line; each following line holds a log slope and a byte count.
  std::size_t line = text.find('\n') + 1;
  while (line < text.size()) {
    double log_slope = 0;
    long long bytes = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + line, "%lf %lld", &log_slope, &bytes), 2) << text;
    sizes.push_back(bytes);
    line = text.find('\n', line) + 1;
    // On the last line find returns npos, and npos + 1 wraps to 0, ending the loop.
    if (line == 0) break;
  }
  ASSERT_EQ(sizes.size(), 3u) << text;
  EXPECT_EQ(sizes[0], 300) << text;
  EXPECT_EQ(sizes[1], 800) << text;
  // The last line's planned size must lie within 2% of the size write_out reports for the last
  // layer.
  EXPECT_NEAR(static_cast<double>(sizes[2]), static_cast<double>(targets[2]), targets[2] * 0.02) << text;
  EXPECT_LE(targets[0], 300);
  EXPECT_LE(targets[1], 800);
}

// Each writing of a reopened codestream has the library's comments once, as asked
// for that writing, and keeps the application's.
TEST(LibraryCommentsTest, ReopenedWritingsHaveTheirOwnComments) {
  ScopedTestSinks sinks;
  const Image image = testing::make_image(32, 24, 8, false, 1, 72);
  testing::PatchableTarget first;
  ImageEncoder encoder(image, {"levels=1", "layers=2", "reversible=yes"}, first);
  Codestream& codestream = encoder.codestream();
  codestream.allow_reopen();
  // The application's comment must come first in every later writing as well.
  codestream.new_comment().append("kept");
  encoder.encode_all_tiles();
  write_all(codestream, 2, true);
  const std::vector<std::string> one = comments_of(first.data());
  EXPECT_EQ(identification_comments(one), 1);
  EXPECT_EQ(layer_comments(one), 1);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(first.data()), image), 0);

  // Without, with and again with the layer comment: each writing carries its own library comments
  // once, none left over from the writing before.
  for (bool asked : {false, true, true}) {
    testing::PatchableTarget again;
    codestream.reopen_target(again);
    encoder.encode_all_tiles();
    write_all(codestream, 2, asked);
    codestream.reopen_target(first);  // hands the encoder's target back before `again` goes
    const std::vector<std::string> texts = comments_of(again.data());
    EXPECT_EQ(texts.front(), "kept");
    EXPECT_EQ(identification_comments(texts), 1) << asked;
    EXPECT_EQ(layer_comments(texts), asked ? 1 : 0) << asked;
    const Image ours = testing::decode_image(again.data());
    EXPECT_EQ(testing::largest_difference(ours, image), 0);
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(again.data(), ::testing::TempDir() + "reopened_comments", 1)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, ours), 0) << peer.peer;
    }
  }
}

// --- Fragments and resident tiles ---------------------------------------------------------

TEST(CodestreamFragmentTest, FlagsShareAndRefusals) {
  ScopedTestSinks sinks;
  const std::unique_ptr<SizParameters> siz =
      testing::siz_from_texts({"extent={64,64}", "tile_size={32,32}"});
  struct Case {
    CodecRect region;
    int tiles_before;
    bool refused;
    bool main_header, end;
    double share;
    int tiles;
  };
  // With 32 x 32 tiles on a 64 x 64 canvas: the left column starts the stream, writes the main
  // header and covers half the area in 2 tiles; the right column after 2 tiles ends it; a region
  // larger than the canvas is clipped to all 4 tiles; the right column with 3 or -1 tiles before
  // it, a region at x 64, a zero-wide region and one starting at y 16 are refused.
  const Case cases[] = {
      {CodecRect(CodecPoint(0, 0), CodecPoint(32, 64)), 0, false, true, false, 0.5, 2},
      {CodecRect(CodecPoint(32, 0), CodecPoint(32, 64)), 2, false, false, true, 0.5, 2},
      {CodecRect(CodecPoint(32, 32), CodecPoint(32, 32)), 3, false, false, true, 0.25, 1},
      {CodecRect(CodecPoint(-10, -10), CodecPoint(200, 200)), 0, false, true, true, 1.0, 4},
      {CodecRect(CodecPoint(32, 0), CodecPoint(32, 64)), 3, true, false, false, 0, 0},
      {CodecRect(CodecPoint(32, 0), CodecPoint(32, 64)), -1, true, false, false, 0, 0},
      {CodecRect(CodecPoint(64, 0), CodecPoint(32, 64)), 0, true, false, false, 0, 0},
      {CodecRect(CodecPoint(0, 0), CodecPoint(0, 64)), 0, true, false, false, 0, 0},
      {CodecRect(CodecPoint(0, 16), CodecPoint(32, 48)), 0, true, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryTarget target;
    Codestream codestream;
    if (c.refused) {
      EXPECT_THROW(codestream.start_encoding(*siz, target, &c.region, c.tiles_before, 0), SinkError)
          << c.tiles_before;
      EXPECT_FALSE(codestream.exists());
      continue;
    }
    codestream.start_encoding(*siz, target, &c.region, c.tiles_before, 100);
    const CodestreamState& state = *codestream.state();
    EXPECT_EQ(state.writes_main_header, c.main_header);
    EXPECT_EQ(state.writes_end, c.end);
    EXPECT_DOUBLE_EQ(state.area_share, c.share);
    EXPECT_EQ(state.table_tile_count(), c.tiles);
    // The region is clipped to the canvas, so (-10, -10) by 200 x 200 becomes the whole 64 x 64.
    EXPECT_EQ(codestream.region_of(-1), intersect(c.region, CodecRect(CodecPoint(0, 0), CodecPoint(64, 64))));
    codestream.dispose();
  }
}

// Three tiles in a row, read and kept: the tiles outside the region go first, and an
// allowance large enough keeps every closed tile.
TEST(ResidentReleaseTest, TilesInsideTheRegionStayLongest) {
  ScopedTestSinks sinks;
  const Bytes bytes = testing::codestream_bytes({"extent={8,24}", "tile_size={8,8}", "levels=1"});
  for (int kept_column : {0, 1, 2}) {
    MemorySource source(bytes, 512, CodestreamSource::seekable);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.keep_decoded_data();
    // An allowance large enough to keep all three finished tiles resident.
    codestream.add_memory_allowance(1 << 30);
    for (int column = 0; column < 3; ++column) codestream.acquire_tile(CodecPoint(0, column)).finish();
    EXPECT_EQ(codestream.state()->resident_count, 3);
    const CodecRect region(CodecPoint(0, 8 * kept_column), CodecPoint(8, 8));
    // The region covers only the tile in column kept_column.
    codestream.restrict_input(0, 0, 0, 0, &region);
    // Lowering the limit to 1 releases both tiles outside the region and keeps the one inside it.
    codestream.limit_resident_tiles(1);
    EXPECT_EQ(codestream.state()->resident_count, 1);
    for (int column = 0; column < 3; ++column) {
      EXPECT_EQ(codestream.state()->table[column].state != nullptr, column == kept_column)
          << kept_column << " " << column;
    }
    // Read again after its release.
    const CodecRect whole(CodecPoint(0, 0), CodecPoint(8, 24));
    codestream.restrict_input(0, 0, 0, 0, &whole);
    // With the whole image restored, a released tile is acquired again and must be read afresh.
    codestream.acquire_tile(CodecPoint(0, (kept_column + 1) % 3)).finish();
    codestream.dispose();
  }
  EXPECT_EQ(sinks.warnings().text(), "");
}

// --- Restarts ----------------------------------------------------------------------------------

TEST(CodestreamRestartTest, RefusedWhileATileIsOpenAndTheCodestreamIsStillDisposable) {
  ScopedTestSinks sinks;
  const Image image = small_image();
  {
    ImageEncoder encoder(image, {"tile_size={16,16}", "levels=1"});
    encoder.codestream().allow_reopen();
    // The tile stays open, so reopen_target is refused, and the encoder's destructor then disposes
    // with it still open.
    Tile open = encoder.acquire(0);
    (void)open;
    testing::PatchableTarget other;
    EXPECT_THROW(encoder.codestream().reopen_target(other), SinkError);
  }
  const Bytes bytes = testing::encode_image(image, {"tile_size={16,16}", "levels=1"});
  MemorySource source(bytes, 512, CodestreamSource::seekable);
  MemorySource second(bytes, 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  codestream.allow_reopen();
  // Tile (0, 1) is left open, so reopen_source is refused, yet dispose still finishes without a
  // warning.
  codestream.acquire_tile(CodecPoint(0, 1));
  EXPECT_THROW(codestream.reopen_source(second), SinkError);
  codestream.dispose();
  EXPECT_EQ(sinks.warnings().text(), "");
}

}  // namespace
}  // namespace jp2codec
