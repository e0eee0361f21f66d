// Lines given to the coding stages in other numbers and orders than a tile has,
// lines the stages cannot read or fill, and a coding error thrown in the middle of a
// stage: each either codes the image exactly or is refused with an error. Never a
// codestream written out as if it were complete, a crash, or a line read or written
// beyond its storage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "jp2codec/stages.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"
#include "support/tile_stages.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

constexpr int kSide = 32;
const std::vector<std::string> kTexts = {"reversible=yes", "levels=2", "block_size={8,8}"};

const Image& square() {
  static const Image image = testing::make_image(kSide, kSide, 8, false, 1, 5);
  return image;
}

// Row y of the image (rows beyond it repeat it from the top), DC-shifted, in the line.
void fill_row(testing::TileStages<PushStage>& set, int y) {
  const testing::ImageComponent& source = square()[0];
  for (int x = 0; x < kSide; ++x) set.lines[0].ints()[x] = source.at(y % kSide, x) - 128;
}

void write_out(Codestream codestream) {
  std::int64_t targets[1] = {0};
  codestream.write_out(targets, 1, nullptr, false, false, 0.0);
}

// Pushes `rows` rows into the tile's stages, ends the stages and finishes the tile.
void push_rows(testing::ImageEncoder& encoder, int rows) {
  Tile tile = encoder.acquire(0);
  auto set = testing::analysis_stages(tile);
  for (int y = 0; y < rows; ++y) {
    fill_row(set, y);
    set.push_row(y);
  }
  set.finish(tile);
}

// A tile finished with lines missing can never be completed (it cannot be opened
// again): writing out reports it instead of a codestream without the tile's packets
// (before: 100 bytes of main header, no tile-part, no EOC, and no message). Lines
// beyond the tile's rows are passed over.
TEST(StageLines, ATileFinishedWithLinesMissingIsReportedWhenWritingOut) {
  for (const int rows : {0, 1, 20, kSide - 1}) {
    SCOPED_TRACE(std::to_string(rows) + " rows pushed");
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(square(), kTexts);
    push_rows(encoder, rows);
    EXPECT_NE(testing::error_text_of([&] { write_out(encoder.codestream()); })
                  .find("Tile 0 was finished before all its code-blocks were coded"),
              std::string::npos);
  }
  for (const int rows : {kSide, kSide + 9}) {
    SCOPED_TRACE(std::to_string(rows) + " rows pushed");
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(square(), kTexts);
    push_rows(encoder, rows);
    write_out(encoder.codestream());
    const Bytes codestream = encoder.finish();
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), square()), 0);
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(codestream, ::testing::TempDir() + "stage_lines_extra_rows", 1)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, square()), 0) << peer.peer;
    }
  }
}

// A band error thrown by the error sink in the middle of a row (a sample beyond the
// component's precision): the stage refuses further lines with an error of its own
// (before: "internal error: a wavelet stage ran out of row buffers" on every later
// line, its half-lifted rows held by no one), writing out reports the unfinished
// tile, and the image written again through reopen_target comes out as if the error
// had never happened.
TEST(StageLines, ACodingErrorInTheMiddleOfAStageLeavesTheCodestreamToBeWrittenAgain) {
  testing::ScopedTestSinks sinks;
  const Bytes clean = testing::encode_image(square(), kTexts, 1);
  testing::ImageEncoder encoder(square(), kTexts);
  encoder.codestream().allow_reopen();
  Tile tile = encoder.acquire(0);
  {
    auto set = testing::analysis_stages(tile);
    int first_error = -1;
    for (int y = 0; y < kSide; ++y) {
      fill_row(set, y);
      if (y == 5) set.lines[0].ints()[3] = 1 << 20;
      const std::string error = testing::error_text_of([&] { set.push_row(y); });
      if (first_error < 0 && !error.empty()) {
        first_error = y;
        EXPECT_NE(error.find("more magnitude bit-planes than its exponent and guard bits give"), std::string::npos)
            << error;
      } else if (first_error >= 0) {
        EXPECT_EQ(error, "jp2codec error: A wavelet stage whose coding ended in an error takes no more lines.")
            << "row " << y;
      }
    }
    EXPECT_GT(first_error, 5);
    EXPECT_LT(first_error, kSide - 1);
    set.finish(tile);
  }
  EXPECT_NE(testing::error_text_of([&] { write_out(encoder.codestream()); }).find("was finished before"),
            std::string::npos);
  testing::PatchableTarget again;
  encoder.codestream().reopen_target(again);
  encoder.encode_all_tiles();
  write_out(encoder.codestream());
  EXPECT_TRUE(again.data() == clean) << again.data().size() << " bytes, " << clean.size() << " clean";
}

// Pushes the band's rows into a band encoder the application feeds itself, each row
// filled by fill(x, y), and checks that only row 7, the end of the block row holding
// the sample row 2 gives at x = 1, reports too many magnitude bit-planes.
void expect_only_the_block_row_of_the_outlier_fails(
    const Subband& band, const std::function<std::int32_t(int, int)>& fill,
    std::int32_t outlier) {
  const CodecRect region = band.region();
  SampleArena arena;
  std::unique_ptr<PushStage> stage = make_subband_encoder(band, arena, false, 1.0f);
  SampleLine line;
  line.reserve(arena, region.size.x, band.is_reversible(), false);
  std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
  arena.attach_block(block.data());
  line.take_storage();
  std::vector<std::string> errors;
  for (int y = 0; y < region.size.y; ++y) {
    for (int x = 0; x < region.size.x; ++x) line.ints()[x] = fill(x, y);
    if (y == 2) line.ints()[1] = outlier;
    errors.push_back(testing::error_text_of([&] { stage->push_line(line, false); }));
  }
  ASSERT_EQ(region.size.y, 16);
  for (int y = 0; y < region.size.y; ++y) {
    if (y == 7) {
      EXPECT_NE(errors[y].find("more magnitude bit-planes"), std::string::npos) << errors[y];
    } else {
      EXPECT_EQ(errors[y], "") << "row " << y;
    }
  }
}

// The same error in a band encoder the application feeds itself: the block row whose
// coding failed is dropped, and the encoder goes on with the next one (before: the
// next line was copied into a line table entry past its end).
TEST(StageLines, ABandEncoderGoesOnWithTheNextBlockRowAfterACodingError) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(square(), kTexts);
  Tile tile = encoder.acquire(0);
  expect_only_the_block_row_of_the_outlier_fails(
      tile.component(0).resolution().band(1), [](int x, int y) { return (x + y) % 7 - 3; },
      1 << 20);
  tile.finish();
}

// A reversible band of 31 magnitude bit-planes holds every 32-bit sample but the
// lowest, -2^31, whose magnitude needs a 32nd plane: it is refused like any sample
// beyond its band's planes (before: coded as a negative zero without a word, and
// decoded as 0).
TEST(StageLines, ABandOfThirtyOnePlanesRefusesTheLowestSample) {
  testing::ScopedTestSinks sinks;
  const Image deep = testing::make_image(kSide, kSide, 29, false, 1, 5);
  testing::ImageEncoder encoder(deep, {"reversible=yes", "levels=2", "block_size={8,8}"});
  Tile tile = encoder.acquire(0);
  const Subband band = tile.component(0).resolution().band(1);
  ASSERT_EQ(band.magnitude_bits(), 31);
  expect_only_the_block_row_of_the_outlier_fails(
      band, [](int x, int) { return x % 2 == 0 ? INT32_MAX : -INT32_MAX; }, INT32_MIN);
  tile.finish();
}

// --- Reversible coding on 16-bit lines ------------------------------------------------

// A checkerboard of 2 x 2 squares of the lowest and highest samples (inverted in
// component 1): wavelet coefficients far beyond the samples' range.
Image checkerboard(int depth, int components) {
  Image image = testing::make_image(64, 64, depth, false, components, 3);
  for (int c = 0; c < components; ++c) {
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) image[c].at(y, x) = ((((x >> 1) + (y >> 1)) & 1) != (c == 1)) ? (1 << depth) - 1 : 0;
    }
  }
  return image;
}

// The image pushed through analysis stages of 16-bit lines.
Bytes encode_on_16bit_lines(const Image& image, const std::vector<std::string>& texts) {
  testing::ImageEncoder encoder(image, texts);
  Tile tile = encoder.acquire(0);
  {
    testing::TileStages<PushStage> set(tile, [](Resolution r, SampleArena& a, bool, float n) {
      return make_analysis_stage(r, a, true, n);
    });
    SampleArena arena;
    std::vector<SampleLine> lines(static_cast<std::size_t>(set.count));
    for (int c = 0; c < set.count; ++c) lines[c].reserve(arena, set.regions[c].size.x, set.reversible[c], true);
    std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
    arena.attach_block(block.data());
    for (int y = 0; y < set.rows; ++y) {
      for (int c = 0; c < set.count; ++c) {
        lines[c].take_storage();
        for (int x = 0; x < set.regions[c].size.x; ++x) {
          lines[c].fixed()[x] = static_cast<std::int16_t>(image[c].at(y, x) - (1 << (image[c].depth - 1)));
        }
      }
      if (set.colour) forward_component_transform(lines[0], lines[1], lines[2]);
      for (int c = 0; c < set.count; ++c) set.stages[c]->push_line(lines[c], false);
    }
    set.finish(tile);
  }
  write_out(encoder.codestream());
  return encoder.finish();
}

// The reversible path has no headroom shift: samples of 12 bits (11 with the colour
// transform) come back exactly through 16-bit lines; deeper ones are refused (before:
// written as lossless and decoded 1084 off at 13 bits, 542 off at 12 bits with the
// colour transform).
TEST(StageLines, SixteenBitLinesCarryTheReversiblePathUpToTwelveBits) {
  struct Depth {
    int depth;
    int components;
    bool refused;
  };
  for (const Depth& d : {Depth{12, 1, false}, Depth{11, 3, false}, Depth{13, 1, true}, Depth{12, 3, true}}) {
    SCOPED_TRACE(std::to_string(d.depth) + " bits, " + std::to_string(d.components) + " components");
    testing::ScopedTestSinks sinks;
    const Image image = checkerboard(d.depth, d.components);
    std::vector<std::string> texts = {"reversible=yes", "levels=5"};
    if (d.components == 3) texts.push_back("colour_transform=yes");
    Bytes codestream;
    const std::string error = testing::error_text_of([&] { codestream = encode_on_16bit_lines(image, texts); });
    if (d.refused) {
      EXPECT_NE(error.find("16-bit lines hold at most 12"), std::string::npos) << error;
    } else {
      ASSERT_EQ(error, "");
      EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
    }
  }
}

// --- Reversible samples on 16-bit lines without a level between band and line ---------

// A codestream being read, disposed of at the end of the scope (also when a stage is
// refused in the middle).
struct Reading {
  Reading(const Bytes& bytes, int discard_levels) : source(bytes, 512, CodestreamSource::seekable) {
    codestream.start_decoding(source);
    codestream.restrict_input(0, 0, discard_levels, 0, nullptr);
  }
  ~Reading() { codestream.dispose(); }
  testing::MemorySource source;
  Codestream codestream;
};

// The image pulled out of synthesis stages on lines of 16 or 32 bits, with levels
// discarded: each component at the size it has then, the DC shift undone.
Image decode_through_lines(const Bytes& bytes, int discard_levels, bool use_16bit) {
  Reading reading(bytes, discard_levels);
  Tile tile = reading.codestream.acquire_tile(CodecPoint(0, 0));
  const int count = tile.component_count();
  SampleArena arena;
  std::vector<std::unique_ptr<PullStage>> stages;
  std::vector<SampleLine> lines(static_cast<std::size_t>(count));
  Image image(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    const Resolution resolution = tile.component(c).resolution();
    stages.push_back(make_synthesis_stage(resolution, arena, use_16bit, 1.0f));
    image[c].width = resolution.region().size.x;
    image[c].height = resolution.region().size.y;
    image[c].depth = tile.component(c).precision();
    image[c].samples.assign(static_cast<std::size_t>(image[c].width) * image[c].height, 0);
    lines[c].reserve(arena, image[c].width, tile.component(c).is_reversible(), use_16bit);
  }
  std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
  arena.attach_block(block.data());
  for (SampleLine& line : lines) line.take_storage();
  for (int y = 0; y < image[0].height; ++y) {
    for (int c = 0; c < count; ++c) stages[c]->pull_line(lines[c], false);
    if (tile.uses_colour_transform()) inverse_component_transform(lines[0], lines[1], lines[2]);
    for (int c = 0; c < count; ++c) {
      for (int x = 0; x < image[c].width; ++x) {
        const std::int32_t v = use_16bit ? lines[c].fixed()[x] : lines[c].ints()[x];
        image[c].at(y, x) = v + (1 << (image[c].depth - 1));
      }
    }
  }
  stages.clear();
  tile.finish();
  return image;
}

// The rows of band 1 (HL) of component 0's top resolution, pulled out of a band decoder.
std::vector<std::int32_t> decode_band(const Bytes& bytes, bool use_16bit) {
  Reading reading(bytes, 0);
  Tile tile = reading.codestream.acquire_tile(CodecPoint(0, 0));
  const Subband band = tile.component(0).resolution().band(1);
  const CodecRect region = band.region();
  SampleArena arena;
  std::unique_ptr<PullStage> stage = make_subband_decoder(band, arena, use_16bit, 1.0f);
  SampleLine line;
  line.reserve(arena, region.size.x, band.is_reversible(), use_16bit);
  std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
  arena.attach_block(block.data());
  line.take_storage();
  std::vector<std::int32_t> values;
  for (int y = 0; y < region.size.y; ++y) {
    stage->pull_line(line, false);
    for (int x = 0; x < region.size.x; ++x) values.push_back(use_16bit ? line.fixed()[x] : line.ints()[x]);
  }
  stage.reset();
  tile.finish();
  return values;
}

struct DeepLines {
  const char* name;
  int depth;
  int components;  // 3: with the colour transform
  int levels;
  int discard_levels;
  bool band_decoder;  // the HL band's own decoder instead of the synthesis stages
  const char* refusal;  // empty: the lines carry the samples exactly
};

// Where no wavelet level lies between band and line, the line holds the band's values
// as they are: 16-bit lines take samples of up to 16 bits (15 with the colour
// transform); bands that went through levels keep the limit of 12 bits. Each case is
// compared with the same decoding on 32-bit lines (before: no error, and the deep
// samples came back wrapped to 16 bits: 2 for -524286, 4 for -8388604, -2000 for
// 1046576).
TEST(StageLines, SixteenBitLinesRefuseDeepReversibleSamplesWithoutALevelBetween) {
  const DeepLines cases[] = {
      {"20 bits, no levels", 20, 1, 0, 0, false, "16-bit lines hold at most 16 of its samples"},
      {"24 bits, both levels discarded", 24, 1, 2, 2, false, "16-bit lines hold at most 12 through the wavelet"},
      {"17 bits, its one level discarded", 17, 1, 1, 1, false, "16-bit lines hold at most 12 through the wavelet"},
      {"20 bits, the HL band's decoder", 20, 1, 2, 0, true, "16-bit lines hold at most 12 through the wavelet"},
      {"15 bits with the colour transform, no levels", 15, 3, 0, 0, false,
       "16-bit lines hold at most 15 of its samples with the colour transform"},
      {"16 bits, no levels", 16, 1, 0, 0, false, ""},
      {"14 bits with the colour transform, no levels", 14, 3, 0, 0, false, ""},
      {"12 bits, both levels discarded", 12, 1, 2, 2, false, ""},
      {"12 bits, the HL band's decoder", 12, 1, 2, 0, true, ""},
  };
  for (const DeepLines& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTestSinks sinks;
    const Image image = testing::make_image(24, 20, c.depth, false, c.components, 7);
    std::vector<std::string> texts = {"reversible=yes", "levels=" + std::to_string(c.levels)};
    if (c.components == 3) texts.push_back("colour_transform=yes");
    const Bytes codestream = testing::encode_image(image, texts, 1);
    const std::string error = testing::error_text_of([&] {
      if (c.band_decoder) {
        EXPECT_EQ(decode_band(codestream, true), decode_band(codestream, false));
      } else {
        EXPECT_EQ(testing::largest_difference(decode_through_lines(codestream, c.discard_levels, true),
                                              decode_through_lines(codestream, c.discard_levels, false)),
                  0);
      }
    });
    if (*c.refusal == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
  }
}

// The writing side: an analysis stage of a component without levels and a band encoder
// the application makes refuse 16-bit lines for samples they cannot hold (before: a
// 20-bit image had to be cut to 16 bits to be pushed at all, and the band encoder took
// the wrapped values as the image's); 16-bit samples without levels go through exactly.
TEST(StageLines, SixteenBitLinesRefuseDeepReversibleSamplesWhenWriting) {
  {
    testing::ScopedTestSinks sinks;
    const Image image = checkerboard(16, 1);
    const Bytes codestream = encode_on_16bit_lines(image, {"reversible=yes", "levels=0"});
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
  }
  {
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(checkerboard(20, 1), {"reversible=yes", "levels=0"});
    SampleArena arena;
    const std::string error = testing::error_text_of(
        [&] { make_analysis_stage(encoder.acquire(0).component(0).resolution(), arena, true, 1.0f); });
    EXPECT_NE(error.find("16-bit lines hold at most 16 of its samples"), std::string::npos) << error;
  }
  {
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(checkerboard(20, 1), {"reversible=yes", "levels=2"});
    SampleArena arena;
    const std::string error = testing::error_text_of(
        [&] { make_subband_encoder(encoder.acquire(0).component(0).resolution().band(1), arena, true, 1.0f); });
    EXPECT_NE(error.find("16-bit lines hold at most 12 through the wavelet"), std::string::npos) << error;
  }
}

// --- More lines than a stage has --------------------------------------------------------

struct ExtraLine {
  const char* name;
  int levels;
  bool band;  // the HL band's own coder instead of the wavelet stages
  const char* error;
};

const ExtraLine kExtraLines[] = {
    {"wavelet stage", 2, false, "A wavelet stage was given more lines than its 30 rows."},
    {"component without levels", 0, false, "A band encoder was given more lines than its 30 rows."},
    {"band encoder", 2, true, "A band encoder was given more lines than its 15 rows."},
};

// A line pushed beyond the last row of a 30-row tile-component is reported instead of
// dropped without a word (the reading side refuses the same mistake); the rows before
// it are coded as if it had never come (before: no error).
TEST(StageLines, ALinePushedBeyondTheLastRowIsReported) {
  const Image image = testing::make_image(24, 30, 8, false, 1, 9);
  for (const ExtraLine& c : kExtraLines) {
    SCOPED_TRACE(c.name);
    testing::ScopedTestSinks sinks;
    const std::vector<std::string> texts = {"reversible=yes", "levels=" + std::to_string(c.levels)};
    testing::ImageEncoder encoder(image, texts);
    Tile tile = encoder.acquire(0);
    const Resolution top = tile.component(0).resolution();
    SampleArena arena;
    std::unique_ptr<PushStage> stage = c.band ? make_subband_encoder(top.band(1), arena, false, 1.0f)
                                              : make_analysis_stage(top, arena, false, 1.0f);
    const CodecRect region = c.band ? top.band(1).region() : top.region();
    SampleLine line;
    line.reserve(arena, region.size.x, true, false);
    std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
    arena.attach_block(block.data());
    line.take_storage();
    for (int y = 0; y <= region.size.y; ++y) {
      for (int x = 0; x < region.size.x; ++x) line.ints()[x] = c.band ? 0 : image[0].at(y % 30, x) - 128;
      const std::string error = testing::error_text_of([&] { stage->push_line(line, false); });
      EXPECT_EQ(error, y < region.size.y ? "" : std::string("jp2codec error: ") + c.error) << "row " << y;
    }
    stage.reset();
    if (c.band) continue;
    tile.finish();
    write_out(encoder.codestream());
    EXPECT_EQ(testing::largest_difference(testing::decode_image(encoder.finish()), image), 0);
  }
}

// The reading side: one line more than the rows is refused by every stage (before: a
// band decoder, which is the whole stage of a component without levels, left the
// line as it was without a word).
TEST(StageLines, ALinePulledBeyondTheLastRowIsRefused) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(24, 30, 8, false, 1, 9);
  const ExtraLine cases[] = {
      {"wavelet stage", 2, false, "A wavelet stage was asked for more lines than its 30 rows."},
      {"component without levels", 0, false, "A band decoder was asked for more lines than its 30 rows."},
      {"band decoder", 2, true, "A band decoder was asked for more lines than its 15 rows."},
  };
  for (const ExtraLine& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes codestream = testing::encode_image(image, {"reversible=yes", "levels=" + std::to_string(c.levels)});
    Reading reading(codestream, 0);
    Tile tile = reading.codestream.acquire_tile(CodecPoint(0, 0));
    const Resolution top = tile.component(0).resolution();
    SampleArena arena;
    std::unique_ptr<PullStage> stage = c.band ? make_subband_decoder(top.band(1), arena, false, 1.0f)
                                              : make_synthesis_stage(top, arena, false, 1.0f);
    const CodecRect region = c.band ? top.band(1).region() : top.region();
    SampleLine line;
    line.reserve(arena, region.size.x, true, false);
    std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
    arena.attach_block(block.data());
    line.take_storage();
    for (int y = 0; y <= region.size.y; ++y) {
      const std::string error = testing::error_text_of([&] { stage->pull_line(line, false); });
      EXPECT_EQ(error, y < region.size.y ? "" : std::string("jp2codec error: ") + c.error) << "row " << y;
      if (!c.band && y < region.size.y) {
        for (int x = 0; x < region.size.x; ++x) ASSERT_EQ(line.ints()[x] + 128, image[0].at(y, x)) << y << "," << x;
      }
    }
    stage.reset();
    tile.finish();
  }
}

// --- Lines the stages cannot use ----------------------------------------------------

// A line without storage, a narrower one, one of the other sample size, or one of the
// other kind (integers where the stage holds floats or fixed point, or the reverse):
// the stage would read or write a whole row of its own size and kind from it (before:
// a null pointer read, reads and writes past the line's storage, or samples read as
// the other kind without a word). Every case runs on a reversible and an irreversible
// tile, on stages of 32-bit and of 16-bit lines.
struct BadLine {
  const char* name;
  int width;
  bool is_16bit;  // against a stage of 32-bit lines; the other size against 16-bit ones
  bool reserved;
  bool other_kind;  // reversible where the stage is irreversible, or the reverse
  const char* error;  // %s: the stage's kind, %l: the line's kind
};

const BadLine kBadLines[] = {
    {"no storage", kSide, false, false, false, "has no storage"},
    {"three samples", 3, false, true, false, "A line of 3 samples was given to a coding stage whose rows hold"},
    {"other sample size", kSide, true, true, false, "-bit samples was given to a coding stage of "},
    {"other kind", kSide, false, true, true, "A line of %l samples was given to a coding stage of %s samples"},
};

// The kind of samples a line or stage holds, as the stages' errors name it.
std::string kind_of(bool reversible, bool use_16bit) {
  if (use_16bit) return reversible ? "16-bit integer" : "16-bit fixed-point";
  return reversible ? "integer" : "float";
}

// The case's error text for a stage of that kind.
std::string expected_error(const BadLine& bad, bool reversible, bool use_16bit) {
  std::string text = bad.error;
  const std::pair<const char*, std::string> fields[] = {
      {"%s", kind_of(reversible, use_16bit)}, {"%l", kind_of(reversible != bad.other_kind, use_16bit)}};
  for (const auto& [field, value] : fields) {
    const std::size_t at = text.find(field);
    if (at != std::string::npos) text.replace(at, 2, value);
  }
  return text;
}

// The line of the case for a stage of that kind, its storage (when it has any) in the
// arena.
class BadLineHolder {
 public:
  BadLineHolder(const BadLine& bad, bool reversible, bool use_16bit) {
    if (!bad.reserved) return;
    line.reserve(arena_, bad.width, reversible != bad.other_kind, use_16bit != bad.is_16bit);
    block_.resize(arena_.total_reserved() / 8 + 1);
    arena_.attach_block(block_.data());
  }
  SampleLine line;

 private:
  SampleArena arena_;
  std::vector<std::uint64_t> block_;
};

// A stage of tile 0's only component, built in an arena of its own on lines of 16 or
// 32 bits, is given the line of every case: pushed into a push stage, filled by a pull
// stage.
template <class Stage>
using MakeStage = std::function<std::unique_ptr<Stage>(Tile, SampleArena&, bool use_16bit)>;
// A tile of an image coded with the texts, with what keeps it open (until the case ends).
struct OpenedTile {
  std::shared_ptr<void> owner;
  Tile tile;
};
using OpenTile = std::function<OpenedTile(const std::vector<std::string>& texts)>;

template <class Stage>
void give_line(Stage& stage, SampleLine& line) {
  if constexpr (std::is_same_v<Stage, PushStage>) {
    stage.push_line(line, false);
  } else {
    stage.pull_line(line, false);
  }
}

template <class Stage>
void expect_refused(const char* what, const OpenTile& open, const MakeStage<Stage>& make) {
  for (const bool reversible : {true, false}) {
    const std::vector<std::string> texts = {reversible ? "reversible=yes" : "reversible=no", "levels=2",
                                            "block_size={8,8}"};
    for (const bool use_16bit : {false, true}) {
      for (const BadLine& bad : kBadLines) {
        SCOPED_TRACE(std::string(what) + ", " + kind_of(reversible, use_16bit) + " stage, " + bad.name);
        testing::ScopedTestSinks sinks;
        OpenedTile opened = open(texts);
        BadLineHolder holder(bad, reversible, use_16bit);
        const std::string error = testing::error_text_of([&] {
          SampleArena arena;
          std::unique_ptr<Stage> stage = make(opened.tile, arena, use_16bit);
          std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
          arena.attach_block(block.data());
          give_line(*stage, holder.line);
        });
        EXPECT_NE(error.find(expected_error(bad, reversible, use_16bit)), std::string::npos) << error;
      }
    }
  }
}

TEST(StageLines, LinesTheWritingStagesCannotReadAreRefused) {
  const OpenTile open = [](const std::vector<std::string>& texts) {
    auto encoder = std::make_shared<testing::ImageEncoder>(square(), texts);
    return OpenedTile{encoder, encoder->acquire(0)};
  };
  expect_refused<PushStage>("analysis stage", open, [](Tile tile, SampleArena& arena, bool use_16bit) {
    return make_analysis_stage(tile.component(0).resolution(), arena, use_16bit, 1.0f);
  });
  expect_refused<PushStage>("band encoder", open, [](Tile tile, SampleArena& arena, bool use_16bit) {
    return make_subband_encoder(tile.component(0).resolution().band(1), arena, use_16bit, 1.0f);
  });
}

TEST(StageLines, LinesTheReadingStagesCannotFillAreRefused) {
  struct Reading {
    explicit Reading(const Bytes& bytes) : source(bytes) { codestream.start_decoding(source); }
    ~Reading() { codestream.dispose(); }
    testing::MemorySource source;
    Codestream codestream;
  };
  const OpenTile open = [](const std::vector<std::string>& texts) {
    auto reading = std::make_shared<Reading>(testing::encode_image(square(), texts, 1));
    return OpenedTile{reading, reading->codestream.acquire_tile(CodecPoint(0, 0))};
  };
  expect_refused<PullStage>("synthesis stage", open, [](Tile tile, SampleArena& arena, bool use_16bit) {
    return make_synthesis_stage(tile.component(0).resolution(), arena, use_16bit, 1.0f);
  });
  expect_refused<PullStage>("band decoder", open, [](Tile tile, SampleArena& arena, bool use_16bit) {
    return make_subband_decoder(tile.component(0).resolution().band(1), arena, use_16bit, 1.0f);
  });
}

// The irreversible stages and band coders scale by the application's normalisation:
// one that is not a finite number above 0 is refused where the stage is made (before:
// infinity kept the wavelet stages halving their headroom bound forever, and 0 or
// not-a-number gave the band coders quantisers whose words are undefined). The
// reversible path does not scale and takes any normalisation.
TEST(StageLines, NormalisationsTheIrreversibleStagesCannotScaleByAreRefused) {
  testing::ScopedTestSinks sinks;
  const std::vector<std::string> texts = {"reversible=no", "levels=2"};
  const Bytes codestream = testing::encode_image(square(), texts, 1);
  const float nan = std::nanf("");
  const float infinity = HUGE_VALF;
  for (const float normalisation : {infinity, -infinity, nan, 0.0f, -1.0f, 2.3e-10f, 4.3e9f, 3e38f}) {
    SCOPED_TRACE("normalisation " + std::to_string(normalisation));
    for (const bool use_16bit : {false, true}) {
      testing::ImageEncoder encoder(square(), texts);
      Tile writing = encoder.acquire(0);
      testing::MemorySource source(codestream);
      Codestream reading;
      reading.start_decoding(source);
      Tile read = reading.acquire_tile(CodecPoint(0, 0));
      SampleArena arena;
      const std::pair<const char*, std::function<void()>> makers[] = {
          {"make_analysis_stage",
           [&] { make_analysis_stage(writing.component(0).resolution(), arena, use_16bit, normalisation); }},
          {"make_subband_encoder",
           [&] { make_subband_encoder(writing.component(0).resolution().band(1), arena, use_16bit, normalisation); }},
          {"make_synthesis_stage",
           [&] { make_synthesis_stage(read.component(0).resolution(), arena, use_16bit, normalisation); }},
          {"make_subband_decoder",
           [&] { make_subband_decoder(read.component(0).resolution().band(1), arena, use_16bit, normalisation); }},
      };
      for (const auto& [name, make] : makers) {
        const std::string error = testing::error_text_of(make);
        EXPECT_NE(error.find(std::string("The normalisation given to ") + name + " for component 0 of tile 0 must lie "
                             "between 2^-32 and 2^32"),
                  std::string::npos)
            << name << ": " << error;
      }
      reading.dispose();
    }
  }
  testing::ImageEncoder encoder(square(), kTexts);
  SampleArena arena;
  EXPECT_EQ(testing::error_text_of([&] { make_analysis_stage(encoder.acquire(0).component(0).resolution(), arena, false, 0.0f); }),
            "");
}

// The smallest and largest normalisations taken, with the finest and coarsest steps:
// every sample is turned into a word and back without an undefined conversion or
// product (the sanitizers end the run on either), on 32-bit and 16-bit lines.
TEST(StageLines, ExtremeNormalisationsCodeWithoutUndefinedArithmetic) {
  testing::ScopedTestSinks sinks;
  for (const char* step : {"base_step=1e-12", "base_step=1.9"}) {
    const std::vector<std::string> texts = {"reversible=no", "levels=2", step};
    for (const float normalisation : {2.33e-10f, 4.29e9f}) {
      for (const bool use_16bit : {false, true}) {
        SCOPED_TRACE("normalisation " + std::to_string(normalisation) + (use_16bit ? ", 16-bit lines" : ""));
        testing::ImageEncoder encoder(square(), texts);
        Tile tile = encoder.acquire(0);
        {
          testing::TileStages<PushStage> set(tile, [&](Resolution r, SampleArena& a, bool, float) {
            return make_analysis_stage(r, a, use_16bit, normalisation);
          });
          SampleArena arena;
          SampleLine line;
          line.reserve(arena, kSide, false, use_16bit);
          std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
          arena.attach_block(block.data());
          line.take_storage();
          for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
              const int value = square()[0].at(y, x) - 128;
              if (use_16bit) {
                line.fixed()[x] = static_cast<std::int16_t>(value * 32);
              } else {
                line.floats()[x] = static_cast<float>(value) / 256.0f * normalisation;
              }
            }
            set.stages[0]->push_line(line, false);
          }
          set.finish(tile);
        }
        write_out(encoder.codestream());
        const Bytes codestream = encoder.finish();
        ASSERT_FALSE(codestream.empty());
        testing::MemorySource source(codestream);
        Codestream reading;
        reading.start_decoding(source);
        Tile read = reading.acquire_tile(CodecPoint(0, 0));
        {
          SampleArena arena;
          std::unique_ptr<PullStage> stage =
              make_synthesis_stage(read.component(0).resolution(), arena, use_16bit, normalisation);
          SampleLine line;
          line.reserve(arena, kSide, false, use_16bit);
          std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
          arena.attach_block(block.data());
          line.take_storage();
          for (int y = 0; y < kSide; ++y) stage->pull_line(line, false);
        }
        read.finish();
        reading.dispose();
      }
    }
  }
}

// Asked for a line past the last row, a synthesis stage says so (before: an internal
// error, as if the library had failed).
TEST(StageLines, ASynthesisStageAskedForMoreLinesThanItHasSaysSo) {
  testing::ScopedTestSinks sinks;
  testing::MemorySource source(testing::encode_image(square(), kTexts, 1));
  Codestream codestream;
  codestream.start_decoding(source);
  Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
  {
    auto set = testing::synthesis_stages(tile);
    for (int y = 0; y < kSide; ++y) set.pull_row(y);
    EXPECT_EQ(testing::error_text_of([&] { set.stages[0]->pull_line(set.lines[0], false); }),
              "jp2codec error: A wavelet stage was asked for more lines than its 32 rows.");
    set.finish(tile);
  }
  codestream.dispose();
}

}  // namespace
}  // namespace jp2codec
