// The Codestream handle's settings and answers, comments, reopening, and what the
// tile handles report beyond the rectangles (precision, sampling, weights, precinct
// sample counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codestream/codestream_state.h"
#include "codestream/source_reader.h"
#include "codestream/target_writer.h"
#include "codestream/tile_state.h"
#include "jp2codec/codestream.h"
#include "support/codestream_fixtures.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::codestream_bytes;
using testing::error_text_of;
using testing::ReadingCodestream;
using testing::ScopedTestSinks;
using testing::VectorOutput;
using testing::WritingCodestream;

// A 16 x 16 image in 8 x 8 tiles, so 2 x 2 tiles; each test adds its own coding settings.
const std::vector<std::string> kImage = {"extent={16,16}", "tile_size={8,8}"};

// --- Comments --------------------------------------------------------------------------

TEST(CommentTextTest, SegmentSizesAndPadding) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kImage, {"levels=1"});
  CommentText comment = writing.codestream.new_comment();
  EXPECT_FALSE(comment.is_frozen());
  EXPECT_TRUE(comment.append("ab"));
  EXPECT_TRUE(comment.append("c"));
  EXPECT_STREQ(comment.text(), "abc");
  // A null output with size 0 only measures the segment: a 2-byte marker, a 2-byte length, the
  // 2-byte registration field of a COM segment and the 3 text bytes make 9.
  EXPECT_EQ(comment.write_segment(nullptr, 0), 9);
  // Writing the segment froze the comment, so later appends are refused.
  EXPECT_FALSE(comment.append("d"));  // frozen by writing
  VectorOutput out;
  // Asking for 20 bytes pads the 9 bytes of the segment with 11 zero bytes, as the expected hex
  // shows.
  EXPECT_EQ(comment.write_segment(&out, 20), 20);
  EXPECT_EQ(testing::hex_of(out.bytes()), "ff6400120001616263" "0000000000000000000000");
}

TEST(CommentTextTest, RequestedSizeCutsTheTextForGood) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kImage, {"levels=1"});
  CommentText comment = writing.codestream.new_comment();
  comment.append("abcdef");
  // A requested size of 8 leaves room for 2 text bytes after the 6 bytes of overhead, so "abcdef"
  // becomes "ab".
  EXPECT_EQ(comment.write_segment(nullptr, 8), 8);
  EXPECT_STREQ(comment.text(), "ab");
  // The cut stays: measuring again with no size asked still gives 8.
  EXPECT_EQ(comment.write_segment(nullptr, 0), 8);
}

TEST(CommentTextTest, AssignFreezesAndDropsATrailingNul) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kImage, {"levels=1"});
  CommentText comment = writing.codestream.new_comment();
  const std::uint8_t bytes[] = {'x', 'y', 0};
  // The trailing zero byte is dropped, leaving 2 text bytes and an 8-byte segment, and assign
  // freezes the comment at once without any write.
  comment.assign(3, bytes);
  EXPECT_TRUE(comment.is_frozen());
  EXPECT_STREQ(comment.text(), "xy");
  EXPECT_EQ(comment.write_segment(nullptr, 0), 8);
  // The assigned comment is the codestream's first one, and nothing follows it.
  EXPECT_EQ(writing.codestream.next_comment(), comment);
  EXPECT_FALSE(writing.codestream.next_comment(comment).exists());
}

TEST(CommentTextTest, EmptyHandles) {
  // A default handle has no text, counts as frozen and refuses appends; a codestream that was
  // never started hands out only nonexistent comments and still accepts dispose.
  CommentText none;
  EXPECT_EQ(none.text(), nullptr);
  EXPECT_TRUE(none.is_frozen());
  EXPECT_FALSE(none.append("a"));
  Codestream empty;
  EXPECT_FALSE(empty.new_comment().exists());
  EXPECT_FALSE(empty.next_comment().exists());
  empty.dispose();
}

// An application's comment longer than one COM segment holds (65,531 bytes of text)
// must not cost the compression at write_out: it goes on in further COM segments,
// which readers (ours and the peers) take in order.
TEST(CommentTextTest, ACommentLongerThanOneSegmentIsWrittenInSeveral) {
  ScopedTestSinks sinks;
  const testing::Image image = testing::make_image(24, 20, 8, false, 1, 3);
  // Text lengths exactly one segment's 65,531 bytes, one byte more, and more than two segments'
  // worth.
  for (const int length : {65531, 65532, 140000}) {
    std::string text;
    // The cycling letters make any misordered or lost segment show in the comparison below.
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    testing::ImageEncoder encoder(image, {"reversible=yes", "levels=2"});
    CommentText comment = encoder.codestream().new_comment();
    ASSERT_TRUE(comment.append(text.c_str()));
    encoder.encode_all_tiles();
    // The fifth argument is false, so no layer-size comment joins the segments counted below.
    encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    const Bytes bytes = encoder.finish();
    testing::MemorySource source(bytes, 512, CodestreamSource::seekable);
    Codestream read;
    read.start_decoding(source);
    std::string read_text;
    int segments = 0;
    for (CommentText c = read.next_comment(); c.exists(); c = read.next_comment(c)) {
      // Skips the identification comment the library adds itself, whose text starts with "Created
      // by".
      if (std::strncmp(c.text(), "Created by", 10) == 0) continue;  // the library's own
      read_text += c.text();
      ++segments;
    }
    read.dispose();
    EXPECT_EQ(read_text.size(), text.size()) << length;
    EXPECT_TRUE(read_text == text) << length;
    // The segment count is the ceiling of length over 65,531: 65531 gives 1, 65532 gives 2, 140000
    // gives 3.
    EXPECT_EQ(segments, (length + 65530) / 65531) << length;
    // The long comment must not disturb the coded image, checked with this library's decoder and
    // with each peer decoder.
    EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), image), 0) << length;
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(bytes, ::testing::TempDir() + "long_comment", 1)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer << " " << length;
      EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer << " " << length;
    }
  }
}

TEST(CommentTextTest, LibraryCommentsAreAddedOnce) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kImage, {"levels=1"});
  CodestreamState& state = *writing.codestream.state();
  // Called twice to show that the second call adds no further comment.
  state.ensure_identification_comment();
  state.ensure_identification_comment();
  int count = 0;
  for (CommentText c = writing.codestream.next_comment(); c.exists();
       c = writing.codestream.next_comment(c)) {
    ++count;
  }
  EXPECT_EQ(count, 1);
  // The size fixed by size_layer_comment for 3 layers must be the size of the segment that
  // emit_layer_comment then fills, read from the second comment after the identification one.
  state.size_layer_comment(3);
  const int size = state.layer_comment_size;
  const std::int64_t sizes[] = {100, 2000, 30000};
  const std::uint16_t thresholds[] = {0xFFFE, 0xFFFD, 0xFFFC};
  state.emit_layer_comment(3, sizes, thresholds);
  CommentText layers = writing.codestream.next_comment(writing.codestream.next_comment());
  ASSERT_TRUE(layers.exists());
  EXPECT_EQ(layers.write_segment(nullptr, 0), size);
  state.size_layer_comment(3);  // replaces the earlier one
  EXPECT_FALSE(writing.codestream.next_comment(writing.codestream.next_comment()).exists());
}

TEST(CodestreamHandleTest, IdentificationText) {
  // The identification text plus its terminating NUL must fit in 8 bytes.
  EXPECT_LE(std::strlen(codec_identification()) + 1, 8u);
}

// --- Settings ---------------------------------------------------------------------------

TEST(CodestreamHandleTest, ByteCountIncludesBufferedBytes) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kImage, {"levels=1"});
  // 700 bytes go straight to the target, more than one 512-byte store, so the count must add what
  // was stored and what is still buffered.
  for (int i = 0; i < 700; ++i) writing.codestream.state()->target->write_byte(0x11);
  EXPECT_EQ(writing.codestream.byte_count(), 700);
  writing.codestream.state()->main_header_bytes = 100;
  // With true, byte_count leaves out main_header_bytes: 700 - 100 = 600.
  EXPECT_EQ(writing.codestream.byte_count(true), 600);
}

TEST(CodestreamHandleTest, ReadingByteLimit) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(kImage));
  Codestream& cs = reading.codestream;
  const std::int64_t read = cs.byte_count();
  ASSERT_GT(read, 0);
  // The limit only moves down: a larger value is ignored, a value below what was already read is
  // an error, and a true second argument also sets count_beyond_limit.
  cs.limit_bytes(read + 100, false);
  cs.limit_bytes(std::int64_t{1} << 40, false);  // larger: no change
  EXPECT_EQ(cs.state()->source->limit(), read + 100);
  EXPECT_NE(error_text_of([&] { cs.limit_bytes(read - 1, false); }).find("already been read"),
            std::string::npos);
  cs.limit_bytes(read + 5, true);
  EXPECT_EQ(cs.state()->source->limit(), read + 5);
  EXPECT_TRUE(cs.state()->count_beyond_limit);
}

TEST(CodestreamHandleTest, SettingsThatMustComeBeforeTheFirstTile) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(kImage));
  Codestream& cs = reading.codestream;
  // Once a tile has been acquired and finished, these three settings are refused.
  cs.acquire_tile(CodecPoint(0, 0)).finish();
  EXPECT_NE(error_text_of([&] { cs.allow_reopen(); }), "");
  EXPECT_NE(error_text_of([&] { cs.keep_decoded_data(); }), "");
  EXPECT_NE(error_text_of([&] { cs.restrict_input(0, 0, 0, 0); }), "");
  // A tile of a one-pass reading cannot be opened twice.
  EXPECT_NE(error_text_of([&] { cs.acquire_tile(CodecPoint(0, 0)); }).find("closed already"),
            std::string::npos);
}

TEST(CodestreamHandleTest, SharedPoolOnlyBeforeAnyUse) {
  ScopedTestSinks sinks;
  WritingCodestream first(kImage, {"levels=1"});
  WritingCodestream second(kImage, {"levels=1"});
  // Sharing is accepted because neither codestream has processed anything yet; both then hold the
  // same pool, and memory taken for first's tile is reported by second's state_memory(true).
  second.codestream.use_shared_pool(first.codestream);
  EXPECT_EQ(first.codestream.state()->pool, second.codestream.state()->pool);
  first.codestream.acquire_tile(CodecPoint(0, 0)).finish();
  EXPECT_GT(second.codestream.state_memory(true), 0);
  WritingCodestream third(kImage, {"levels=1"});
  third.codestream.acquire_tile(CodecPoint(0, 0)).finish();
  // third has already processed a tile, so joining first's pool is refused.
  EXPECT_NE(error_text_of([&] { third.codestream.use_shared_pool(first.codestream); }), "");
}

TEST(CodestreamHandleTest, ReopenNeedsPermission) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kImage, {"levels=1"});
  testing::MemoryTarget other;
  // Without allow_reopen, reopen_target is an error whose text mentions reopening.
  EXPECT_NE(error_text_of([&] { writing.codestream.reopen_target(other); }).find("reopened"),
            std::string::npos);
  writing.codestream.allow_reopen();
  Tile tile = writing.codestream.acquire_tile(CodecPoint(0, 1));
  tile.finish();
  // Reopening after the tile is finished clears tile_acquired, so the tile at (0, 1), number 1,
  // can be acquired again.
  writing.codestream.reopen_target(other);
  EXPECT_FALSE(writing.codestream.state()->tile_acquired);
  // The closed tile waits for a new start and can be acquired again.
  Tile again = writing.codestream.acquire_tile(CodecPoint(0, 1));
  EXPECT_EQ(again.number(), 1);
  again.finish();
}

TEST(CodestreamHandleTest, ReopenSourceWithAnotherImage) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(kImage));
  reading.codestream.allow_reopen();
  // Recovery mode and reopen permission are set before the reopenings to show they survive both.
  reading.codestream.use_recovery_mode(true);
  testing::MemorySource same(codestream_bytes(kImage));
  reading.codestream.reopen_source(same);
  EXPECT_EQ(reading.codestream.tile_range().size, CodecPoint(2, 2));
  // An extent of {40,16} with 8 x 8 tiles gives 5 x 2 tiles, so the tile range follows the new
  // image.
  testing::MemorySource larger(codestream_bytes({"extent={40,16}", "tile_size={8,8}"}));
  reading.codestream.reopen_source(larger);
  EXPECT_EQ(reading.codestream.tile_range().size, CodecPoint(5, 2));
  EXPECT_TRUE(reading.codestream.state()->recovery_mode);
  EXPECT_TRUE(reading.codestream.state()->reopen_allowed);
}

// A source with another number of components: the components shown go on from the
// first one shown (its index kept where the new image has it), all of them when the
// old restriction reached the last component, else as many as before.
TEST(CodestreamHandleTest, ReopenSourceWithOtherComponentsKeepsTheRestriction) {
  ScopedTestSinks sinks;
  // Component c gets horizontal sub-sampling c + 1, so a shown component's index in the new image
  // is its sampling x minus 1.
  const auto image_of = [](int components) {
    // Component c is told by its horizontal sub-sampling, c + 1.
    std::string sampling = "subsampling=";
    for (int c = 0; c < components; ++c) sampling += (c ? ",{1," : "{1,") + std::to_string(c + 1) + "}";
    return codestream_bytes({"extent={16,16}", "tile_size={8,8}", "components=" + std::to_string(components),
                             sampling});
  };
  struct Case {
    int first, count;  // the restriction, on 3 components
    int components;    // of the new image
    std::vector<int> shown;
  };
  // Traced: {1, 2, 5} reached the last of 3 components, so every component from 1 on is shown, 1
  // to 4; {0, 2, 5} did not, so 2 components from 0 are shown; {2, 1, 2} finds no index 2 in a
  // 2-component image and shows component 1; count 0 means every component from first.
  const Case cases[] = {
      {0, 0, 5, {0, 1, 2, 3, 4}}, {0, 0, 2, {0, 1}},    {0, 1, 2, {0}},       {0, 1, 5, {0}},
      {0, 2, 5, {0, 1}},          {1, 2, 5, {1, 2, 3, 4}}, {2, 1, 2, {1}},    {2, 1, 5, {2, 3, 4}},
      {1, 1, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("components " + std::to_string(c.first) + " + " + std::to_string(c.count) + " of 3, then an image of " +
                 std::to_string(c.components));
    ReadingCodestream reading(image_of(3));
    reading.codestream.allow_reopen();
    // Only the component restriction varies; no levels are discarded.
    reading.codestream.restrict_input(c.first, c.count, 0, 0);
    testing::MemorySource other(image_of(c.components));
    reading.codestream.reopen_source(other);
    std::vector<int> shown;
    for (int v = 0; v < reading.codestream.component_count(); ++v) {
      shown.push_back(reading.codestream.component_sampling(v).x - 1);
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// --- Queries ----------------------------------------------------------------------------

TEST(CodestreamHandleTest, GridAnswersWithDiscardedLevels) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(
      {"extent={40,60}", "tile_size={16,16}", "components=2", "subsampling={1,1},{2,3}",
       "levels=2"}));
  Codestream& cs = reading.codestream;
  // From component 1 to the end with one level discarded: only component 1 is left, its sampling
  // (2, 3) doubled to (4, 6), so the 40 x 60 canvas holds 10 x 10 of its samples.
  cs.restrict_input(1, 0, 1, 2);
  EXPECT_EQ(cs.component_count(), 1);
  EXPECT_EQ(cs.component_sampling(0), CodecPoint(4, 6));
  EXPECT_EQ(cs.region_of(0), CodecRect(CodecPoint(0, 0), CodecPoint(10, 10)));
  // Index -1 names the canvas, so mapping the component's whole region back must give the whole
  // canvas region.
  EXPECT_EQ(cs.region_to_canvas(0, cs.region_of(0)), cs.region_of(-1));
  CodecPoint tile;
  ASSERT_TRUE(cs.tile_at(0, CodecPoint(5, 3), tile));  // canvas (20, 18)
  EXPECT_EQ(tile, CodecPoint(1, 1));
  // Sample 10 maps to canvas x 40, the first column past the 40-wide image, so no tile is found.
  EXPECT_FALSE(cs.tile_at(0, CodecPoint(10, 0), tile));
  EXPECT_EQ(cs.component_offset(0, 8, 8), CodecPoint(0, 0));
  Tile t = cs.acquire_tile(CodecPoint(0, 0));
  EXPECT_EQ(t.layer_count(), 1);
  EXPECT_FALSE(t.uses_colour_transform());
  TileComponent tc = t.component(0);
  EXPECT_EQ(tc.sampling(), CodecPoint(4, 6));
  // Two levels give 3 resolutions; discarding one leaves 2, and the highest kept one answers
  // level_index 1.
  EXPECT_EQ(tc.resolution_count(), 2);
  EXPECT_EQ(tc.resolution().level_index(), 1);
  EXPECT_EQ(tc.resolution().dwt_level(), 2);
  t.finish();
}

// More discarded levels than a factor of an int can hold: the factor sub-sampling x
// 2^levels stops at the largest int, which maps every canvas coordinate (all below
// 2^31) as the true factor does, instead of overflowing.
TEST(CodestreamHandleTest, DiscardingMoreLevelsThanAnIntScales) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(
      {"extent={40,60}", "image_origin={3,5}", "tile_size={16,16}", "components=2",
       "subsampling={1,1},{3,2}", "levels=2"}));
  Codestream& cs = reading.codestream;
  // Discard counts around the point where 3 or 2 times 2^discard passes INT_MAX, and far beyond
  // it.
  for (const int discard : {28, 29, 30, 31, 40, 2147483647}) {
    SCOPED_TRACE("discarding " + std::to_string(discard) + " levels");
    cs.restrict_input(0, 0, discard, 0);
    // Traced: discard 29 gives 3 << 29 = 1610612736 and 2 << 29 = 1073741824, both below INT_MAX;
    // discard 30 gives 3221225472 and 2147483648, both capped to INT_MAX; from 31 on the shift is
    // skipped and INT_MAX taken directly.
    const auto factor = [&](int sampling) {
      return discard >= 31 ? INT_MAX
                           : static_cast<int>(std::min<std::int64_t>(std::int64_t{sampling} << discard, INT_MAX));
    };
    EXPECT_EQ(cs.component_sampling(1), CodecPoint(factor(3), factor(2)));
    // Canvas samples 3..39 and 5..59 hold no multiple of the factor: nothing is left.
    EXPECT_EQ(cs.region_of(1), CodecRect(CodecPoint(1, 1), CodecPoint(0, 0)));
    EXPECT_EQ(cs.region_of(-1), CodecRect(CodecPoint(3, 5), CodecPoint(37, 55))) << "the canvas, unscaled";
    // Samples 0 and 1 of the coarsest grid span the whole image.
    EXPECT_EQ(cs.region_to_canvas(1, CodecRect(CodecPoint(0, 0), CodecPoint(2, 2))),
              CodecRect(CodecPoint(3, 5), CodecPoint(37, 55)));
    CodecPoint tile;
    // Grid sample 1 at the capped factor lies past the canvas in both directions, so no tile holds
    // it.
    EXPECT_FALSE(cs.tile_at(1, CodecPoint(1, 1), tile));  // beyond the canvas
    EXPECT_FALSE(cs.tile_at(0, CodecPoint(0, 0), tile));  // before the image
  }
  // A tile must still open and finish after the largest discard count.
  cs.acquire_tile(CodecPoint(0, 0)).finish();
}

TEST(CodestreamHandleTest, ATileComponentWithEveryLevelDiscardedScales) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(
      {"extent={40,60}", "tile_size={16,16}", "components=2", "subsampling={1,1},{3,2}", "levels=2"}));
  Codestream& cs = reading.codestream;
  // Lets the loop acquire tile (0, 0) again after finishing it and change the restriction between
  // passes.
  cs.keep_decoded_data();
  for (const int discard : {2, 29, 31, 2147483647}) {
    SCOPED_TRACE("discarding " + std::to_string(discard) + " levels");
    cs.restrict_input(0, 0, discard, 0);
    Tile tile = cs.acquire_tile(CodecPoint(0, 0));
    TileComponent component = tile.component(1);
    EXPECT_EQ(component.sampling(), cs.component_sampling(1));
    // Discarding both levels leaves only the lowest resolution; any larger count leaves none,
    // while the tile component's sampling still equals the codestream's capped factor.
    EXPECT_EQ(component.resolution_count(), discard == 2 ? 1 : 0);
    tile.finish();
  }
}

// A default-constructed handle addresses nothing: every operation on it is refused
// through the error sink (those the interface defines for empty handles answer).
TEST(CodestreamHandleTest, EmptyHandlesAreRefusedThroughTheErrorPath) {
  ScopedTestSinks sinks;
  struct Use {
    const char* handle;
    std::function<void()> call;
  };
  Codestream cs;
  Tile tile;
  TileComponent component;
  Resolution resolution;
  Subband band;
  Precinct precinct;
  testing::MemorySource source(codestream_bytes(kImage));
  testing::MemoryTarget target;
  // Each entry pairs a call with the handle name its error text must contain as "empty <name>
  // handle".
  const std::vector<Use> uses = {
      {"Codestream", [&] { cs.component_count(); }},
      {"Codestream", [&] { cs.tile_range(); }},
      {"Codestream", [&] { cs.acquire_tile(CodecPoint(0, 0)); }},
      {"Codestream", [&] { cs.restrict_input(0, 0, 0, 0); }},
      {"Codestream", [&] { cs.set_orientation(true, false, false); }},
      {"Codestream", [&] { cs.reopen_source(source); }},
      {"Codestream", [&] { cs.reopen_target(target); }},
      {"Codestream", [&] { cs.fewest_levels(); }},
      {"Codestream", [&] { cs.byte_count(); }},
      {"Codestream", [&] { cs.start_timing(1); }},
      {"Codestream", [&] { cs.write_out(nullptr, 1, nullptr, false, false, 0.0); }},
      {"Codestream", [&] { cs.write_out_by_size(0, nullptr, 0, false); }},
      {"Codestream", [&] {
         // An empty codestream given as the pool's owner to an empty one.
         Codestream other;
         cs.use_shared_pool(other);
       }},
      {"Tile", [&] { tile.number(); }},
      {"Tile", [&] { tile.component(0); }},
      {"TileComponent", [&] { component.resolution(); }},
      {"TileComponent", [&] { component.sampling(); }},
      {"Resolution", [&] { resolution.next_lower(); }},
      {"Resolution", [&] { resolution.region(); }},
      {"Resolution", [&] { resolution.precinct_packet_count(CodecPoint(0, 0), true); }},
      {"Subband", [&] { band.region(); }},
      {"Subband", [&] { band.take_block(CodecPoint(0, 0)); }},
      {"Subband", [&] { band.trim_slope_floor(); }},
      {"Precinct", [&] { precinct.key(); }},
      {"Precinct", [&] { precinct.take_block(0, CodecPoint(0, 0)); }},
      {"Precinct", [&] { precinct.rewind(); }},
  };
  for (const Use& use : uses) {
    EXPECT_NE(error_text_of(use.call).find(std::string("empty ") + use.handle + " handle"), std::string::npos)
        << use.handle;
  }
  // What the interface defines for empty handles.
  EXPECT_FALSE(cs.is_writing());
  EXPECT_FALSE(cs.next_comment().exists());
  EXPECT_FALSE(cs.new_comment().exists());
  // Disposing, finishing and releasing are accepted on empty handles and report no error.
  cs.dispose();
  tile.finish();
  precinct.release();
  // At r = 0 the next lower resolution is an empty handle, refused in turn.
  ReadingCodestream reading(codestream_bytes(kImage));
  Tile opened = reading.codestream.acquire_tile(CodecPoint(0, 0));
  // Resolution 0 is the lowest, so its next lower one is an empty handle.
  Resolution below = opened.component(0).resolution(0).next_lower();
  EXPECT_FALSE(below.exists());
  EXPECT_NE(error_text_of([&] { below.band(0); }).find("empty Resolution handle"), std::string::npos);
  opened.finish();
}

TEST(TileHandlesTest, PrecisionCarriesTheInternalBits) {
  ScopedTestSinks sinks;
  WritingCodestream writing({"extent={16,16}", "components=3", "precision=10"},
                            {"levels=1", "reversible=yes", "colour_transform=yes"});
  Tile tile = writing.codestream.acquire_tile(CodecPoint(0, 0));
  EXPECT_TRUE(tile.uses_colour_transform());
  EXPECT_EQ(tile.component(0).precision(), 10);
  // 15 for 10-bit samples coded reversibly with the colour transform; the irreversible 8-bit image
  // below also answers 8 + 7 = 15.
  EXPECT_EQ(tile.component(0).precision(true), 15);  // reversible with the colour transform
  tile.finish();
  WritingCodestream irreversible({"extent={16,16}"}, {"levels=1", "reversible=no"});
  Tile other = irreversible.codestream.acquire_tile(CodecPoint(0, 0));
  EXPECT_EQ(other.component(0).precision(true), 8 + 7);
  other.finish();
}

TEST(TileHandlesTest, ColourTransformNeedsLikeComponents) {
  // Components sampled (1,1), (2,2), (2,2) differ, so the colour transform is refused through the
  // error path when the tile is acquired.
  const std::string error = error_text_of([] {
    WritingCodestream writing({"extent={16,16}", "components=3", "subsampling={1,1},{2,2},{2,2}"},
                              {"levels=1", "colour_transform=yes"});
    writing.codestream.acquire_tile(CodecPoint(0, 0));
  });
  EXPECT_NE(error, "");
}

TEST(TileHandlesTest, PrecinctSampleCounts) {
  ScopedTestSinks sinks;
  WritingCodestream writing({"extent={10,12}"}, {"levels=1", "precinct_size={4,4},{4,4}"});
  Tile tile = writing.codestream.acquire_tile(CodecPoint(0, 0));
  // With levels=1, resolution 1 is the top one; each high-pass count is the cell's samples less
  // its low-pass ones, 16 - 4 = 12 and 8 - 2 = 6.
  Resolution top = tile.component(0).resolution(1);
  // Cell (0, 0) is 4 x 4 from the origin: 16 samples, 2 x 2 of them low-pass.
  EXPECT_EQ(top.precinct_highpass_samples(CodecPoint(0, 0)), 12);
  // Cell (2, 2) holds rows 8-9, columns 8-11: 8 samples, 1 x 2 low-pass.
  EXPECT_EQ(top.precinct_highpass_samples(CodecPoint(2, 2)), 6);
  EXPECT_DOUBLE_EQ(top.precinct_roi_share(CodecPoint(0, 0)), 1.0);
  EXPECT_EQ(top.precinct_packet_count(CodecPoint(0, 0), false), 1);
  Subband hh = top.band(3);
  EXPECT_GT(hh.msb_distortion_weight(), 0.0);
  float weight = 0.0f;
  EXPECT_FALSE(hh.roi_weight(weight));
  tile.finish();
}

TEST(TileHandlesTest, ReadingWeightsAreOne) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(kImage));
  Tile tile = reading.codestream.acquire_tile(CodecPoint(0, 0));
  // A reading answers 1.0 for the distortion weight, refuses acquire_precinct, and refuses
  // resolution index 9.
  EXPECT_EQ(tile.component(0).resolution(0).band(0).msb_distortion_weight(), 1.0);
  EXPECT_NE(error_text_of([&] { tile.component(0).resolution(0).acquire_precinct(CodecPoint(0, 0)); }),
            "");
  EXPECT_NE(error_text_of([&] { tile.component(0).resolution(9); }), "");
  tile.finish();
}

}  // namespace
}  // namespace jp2codec
