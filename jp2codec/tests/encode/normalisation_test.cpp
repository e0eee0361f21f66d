// The normalisation of irreversible lines, as an application uses it: float lines hold
// the level-shifted samples divided by 2^precision and multiplied by the normalisation
// it gives the stages, 16-bit lines the same in units of 2^-13. The codestream does not
// depend on it (exactly the same for powers of two on float lines), and a reading
// stage gives the samples back at its own normalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/tile_stages.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

struct Shape {
  int width, height;
  const char* origin;
};

const Shape kShapes[] = {{17, 9, "{7,5}"}, {1, 7, "{1,3}"}, {6, 1, "{3,1}"}, {32, 32, "{0,0}"}};

// A stage made with the test's normalisation and line kind.
template <class Stage>
testing::TileStages<Stage> stages_of(Tile tile, bool use_16bit, float normalisation) {
  return testing::TileStages<Stage>(tile, [&](Resolution r, SampleArena& arena, bool, float) {
    if constexpr (std::is_same_v<Stage, PushStage>) {
      return make_analysis_stage(r, arena, use_16bit, normalisation);
    } else {
      return make_synthesis_stage(r, arena, use_16bit, normalisation);
    }
  });
}

// TileStages reserves 32-bit lines; 16-bit stages take lines of their own.
struct Lines {
  SampleArena arena;
  std::vector<SampleLine> lines;
  std::vector<std::uint64_t> block;
  Lines(const std::vector<CodecRect>& regions, bool use_16bit) : lines(regions.size()) {
    for (std::size_t c = 0; c < regions.size(); ++c) lines[c].reserve(arena, regions[c].size.x, false, use_16bit);
    block.resize(arena.total_reserved() / 8 + 1);
    arena.attach_block(block.data());
    for (SampleLine& line : lines) line.take_storage();
  }
};

double unit_of(bool use_16bit) { return use_16bit ? std::ldexp(1.0, kFixedPointBits) : 1.0; }

Bytes encode(const Image& image, const std::vector<std::string>& texts, bool use_16bit, float normalisation) {
  testing::ImageEncoder encoder(image, texts);
  Tile tile = encoder.acquire(0);
  {
    auto set = stages_of<PushStage>(tile, use_16bit, normalisation);
    Lines lines(set.regions, use_16bit);
    const CodecRect& region = set.regions[0];
    for (int y = 0; y < region.size.y; ++y) {
      for (int x = 0; x < region.size.x; ++x) {
        const double nominal = (image[0].at(y, x) - 128) / 256.0 * normalisation;
        if (use_16bit) {
          lines.lines[0].fixed()[x] = static_cast<std::int16_t>(std::lround(nominal * unit_of(true)));
        } else {
          lines.lines[0].floats()[x] = static_cast<float>(nominal);
        }
      }
      set.stages[0]->push_line(lines.lines[0], false);
    }
    set.finish(tile);
  }
  std::int64_t target = 0;
  encoder.codestream().write_out(&target, 1, nullptr, false, false, 0.0);
  return encoder.finish();
}

// The samples read at the normalisation, brought back to the image's scale.
std::vector<double> decode(const Bytes& bytes, bool use_16bit, float normalisation) {
  testing::MemorySource source(bytes);
  Codestream codestream;
  codestream.start_decoding(source);
  Tile tile = codestream.acquire_tile(CodecPoint(0, 0));
  std::vector<double> samples;
  {
    auto set = stages_of<PullStage>(tile, use_16bit, normalisation);
    Lines lines(set.regions, use_16bit);
    const CodecRect& region = set.regions[0];
    for (int y = 0; y < region.size.y; ++y) {
      set.stages[0]->pull_line(lines.lines[0], false);
      for (int x = 0; x < region.size.x; ++x) {
        const double value = use_16bit ? lines.lines[0].fixed()[x] / unit_of(true) : lines.lines[0].floats()[x];
        samples.push_back(value / normalisation * 256.0 + 128);
      }
    }
    set.finish(tile);
  }
  codestream.dispose();
  return samples;
}

TEST(Normalisation, LinesCarryTheNormalisationAndTheCodestreamDoesNot) {
  testing::ScopedTestSinks sinks;
  for (const Shape& shape : kShapes) {
    const Image image = testing::make_image(shape.width, shape.height, 8, false, 1, 7);
    for (const char* kernel : {"kernel=cdf97", "kernel=legall53"}) {
      const std::vector<std::string> texts = {"reversible=no", kernel, "levels=3", "base_step=0.0001",
                                              std::string("image_origin=") + shape.origin, "layers=1"};
      for (const bool use_16bit : {false, true}) {
        const Bytes plain = encode(image, texts, use_16bit, 1.0f);
        for (const float normalisation : {1.0f, 4.0f, 0.25f, 3.0f, 0.7f}) {
          SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " " + kernel +
                       (use_16bit ? " 16-bit" : " float") + " normalisation " + std::to_string(normalisation));
          const Bytes scaled = encode(image, texts, use_16bit, normalisation);
          const bool power_of_two = normalisation == 4.0f || normalisation == 0.25f || normalisation == 1.0f;
          if (!use_16bit && power_of_two) EXPECT_EQ(scaled, plain);
          for (const float reading : {1.0f, normalisation}) {
            const std::vector<double> samples = decode(scaled, use_16bit, reading);
            ASSERT_EQ(samples.size(), image[0].samples.size());
            double worst = 0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
              worst = std::max(worst, std::fabs(samples[i] - image[0].samples[i]));
            }
            // 16-bit lines hold 2^13 units per nominal range (1/32 of a sample at
            // normalisation 1), and each level rounds: less precise below 1, and no
            // more precise above it, where the stages shift for headroom.
            EXPECT_LE(worst, use_16bit ? 1.0 / std::min({1.0f, normalisation, reading}) : 0.6)
                << "read at " << reading;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
