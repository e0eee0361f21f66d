// Irreversible bands of the shallowest and deepest precisions: the step sizes, guard
// bits and bit-planes that a precision of 1 to 38 bits gives, pushed as float lines and
// pulled back through the public stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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

constexpr int kWidth = 37;
constexpr int kHeight = 29;

// A smooth ramp with a fine ripple, in normalised units (-0.5 to 0.5).
double sample_at(int y, int x) {
  return 0.45 * std::sin(0.11 * x + 0.07 * y) + 0.04 * ((x * 7 + y * 3) % 5 - 2) / 2.0;
}

Bytes encode_floats(int precision, const std::vector<std::string>& texts) {
  Image image = testing::make_image(kWidth, kHeight, 8, true, 1, 1);
  std::vector<std::string> all = texts;
  all.insert(all.begin(), "precision=" + std::to_string(precision));
  all.push_back("reversible=no");
  testing::ImageEncoder encoder(image, all);
  Tile tile = encoder.acquire(0);
  testing::TileStages<PushStage> set(tile, [&](Resolution r, SampleArena& arena, bool use_16bit, float n) {
    return make_analysis_stage(r, arena, use_16bit, n, nullptr);
  });
  for (int y = 0; y < set.rows; ++y) {
    for (int i = 0; i < set.regions[0].size.x; ++i) set.lines[0].floats()[i] = static_cast<float>(sample_at(y, i));
    set.push_row(y);
  }
  set.finish(tile);
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  return encoder.finish();
}

// The largest difference between the lines pulled back and the pushed ones.
double largest_float_difference(const Bytes& bytes, testing::DecodeMode mode) {
  testing::MemorySource source(bytes, 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  if (mode == testing::DecodeMode::strict) codestream.use_strict_mode();
  if (mode == testing::DecodeMode::recovery) codestream.use_recovery_mode(false);
  Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
  double largest = 0.0;
  {
    testing::TileStages<PullStage> set(tile, [&](Resolution r, SampleArena& arena, bool use_16bit, float n) {
      return make_synthesis_stage(r, arena, use_16bit, n);
    });
    for (int y = 0; y < set.rows; ++y) {
      set.pull_row(y);
      for (int i = 0; i < set.regions[0].size.x; ++i) {
        largest = std::max(largest, std::fabs(set.lines[0].floats()[i] - sample_at(y, i)));
      }
    }
    set.finish(tile);
  }
  codestream.dispose();
  return largest;
}

// Steps of 10^-7 keep every precision within a step or two of the input, whatever the
// guard bits and levels (bands of up to 7 + 38 planes, more than the 31 a block codes);
// the default steps stay within the default's coarser bound. Strict mode reads the same.
TEST(DeepQuantisation, IrreversibleBandsOfEveryPrecisionComeBackWithinTheirSteps) {
  testing::ScopedTestSinks sinks;
  for (const int precision : {1, 2, 8, 31, 32, 38}) {
    for (const int levels : {0, 1, 5}) {
      for (const std::string guard : {"0", "2", "7"}) {
        for (const bool fine : {false, true}) {
          std::vector<std::string> texts = {"levels=" + std::to_string(levels), "guard_bits=" + guard};
          if (fine) texts.push_back("base_step=0.0000001");
          SCOPED_TRACE("precision " + std::to_string(precision) + ", levels " + std::to_string(levels) +
                       ", guard bits " + guard + (fine ? ", fine steps" : ", default steps"));
          const Bytes bytes = encode_floats(precision, texts);
          const double normal = largest_float_difference(bytes, testing::DecodeMode::normal);
          EXPECT_LT(normal, fine ? 1e-6 : 1e-2);
          EXPECT_EQ(largest_float_difference(bytes, testing::DecodeMode::strict), normal);
        }
      }
    }
  }
  EXPECT_EQ(sinks.warnings().text(), "");
}

// Reversible bands beyond 31 planes (a deep precision, a band's gain) are refused with
// the band's error; the deepest that fit come back exactly.
TEST(DeepQuantisation, ReversiblePrecisionsBeyondTheBlockPlanesAreRefusedAndTheDeepestThatFitAreExact) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(kWidth, kHeight, 8, true, 1, 1);
  struct Case {
    int precision;
    int levels;
    bool fits;
  };
  for (const Case& c : {Case{29, 0, true}, Case{28, 5, true}, Case{28, 32, true}, Case{30, 1, false},
                        Case{32, 0, false}, Case{38, 0, false}, Case{38, 5, false}}) {
    SCOPED_TRACE("precision " + std::to_string(c.precision) + ", levels " + std::to_string(c.levels));
    try {
      const Bytes bytes = testing::encode_image(
          image, {"precision=" + std::to_string(c.precision), "reversible=yes", "levels=" + std::to_string(c.levels)}, 2);
      EXPECT_TRUE(c.fits);
      for (const auto mode : {testing::DecodeMode::normal, testing::DecodeMode::strict}) {
        Image back = testing::decode_image(bytes, 0, mode);
        back[0].depth = image[0].depth;
        EXPECT_EQ(testing::largest_difference(back, image), 0);
      }
    } catch (const testing::SinkError& error) {
      EXPECT_FALSE(c.fits) << error.what();
      EXPECT_NE(std::string(error.what()).find("bit-planes"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace jp2codec
