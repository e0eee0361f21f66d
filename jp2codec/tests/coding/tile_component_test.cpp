// One tile-component end to end below the codestream: samples through the
// analysis stages, quantised and block-coded per band, decoded and synthesised
// back. Oracle: the input itself (exact on the reversible path, within the
// quantiser's reach on the irreversible one), also with a region of interest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coding/memory_band.h"
#include "support/sample_line_values.h"
#include "coding/subband_decoder.h"
#include "coding/subband_encoder.h"
#include "transform/analysis_stage.h"
#include "transform/synthesis_stage.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {
namespace {

using testing::ArenaBlock;
using testing::BandSetup;
using testing::MemoryBand;
using testing::read_sample;
using testing::RectangleMask;
using testing::StoredCode;
using testing::write_sample;

using BlockStore = std::map<std::pair<int, int>, StoredCode>;

struct TileCase {
  const char* name;
  CodecRect image;
  int levels;
  // Passed on to each WaveletLevel as kernel_id. The reversible cases use 1 and the irreversible
  // ones 0.
  int kernel;
  bool reversible;
  bool use_16bit;
  bool with_roi;
};

// Holds the wavelet levels and the block stores that encode fills and decode reads. Stores are
// keyed by (resolution, band), each holding that band's blocks by index, so encode must run before
// decode on the same object.
class TileComponentRun {
 public:
  explicit TileComponentRun(const TileCase& c) : case_(c) {
    CodecRect region = c.image;
    // Level d splits region, and the next level splits this level's LL band, so levels run from
    // the full image inward.
    for (int d = 1; d <= c.levels; ++d) {
      WaveletLevel level;
      level.region = region;
      level.kernel_id = c.kernel;
      level.reversible = c.reversible;
      level.dwt_level = d;
      level.needs_roi_mask = c.with_roi;
      level.low_band = band_region(region, kBandLL);
      level.high_band = band_region(region, kBandHH);
      levels_.push_back(level);
      region = band_region(region, kBandLL);
    }
  }

  // Every band is coded in 8x8 blocks. With ROI the shift equals the plane count, so ROI samples
  // are coded wholly above the background planes.
  BandSetup setup_for(const CodecRect& region) const {
    BandSetup setup;
    setup.region = region;
    setup.block = CodecPoint(8, 8);
    setup.reversible = case_.reversible;
    // The reversible path keeps one plane more than the irreversible one.
    setup.planes = case_.reversible ? 13 : 12;
    setup.step = 1.0f / 512;
    setup.roi_shift = case_.with_roi ? setup.planes : 0;
    return setup;
  }

  // Input values: integers on the reversible path, nominal values (-0.5 .. 0.5)
  // on the irreversible one (times 2^13 on 16-bit lines).
  std::vector<std::vector<double>> encode(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-128, 127);
    // Reversible samples are the integers -128 to 127 themselves. Irreversible ones are divided by
    // 256, and on 16-bit lines multiplied by 8192 as well, so 127 becomes 127 * 32 = 4064.
    const double unit = case_.reversible ? 1.0 : (case_.use_16bit ? 8192.0 / 256 : 1.0 / 256);
    std::vector<std::vector<double>> image(case_.image.size.y,
                                           std::vector<double>(case_.image.size.x));
    for (auto& row : image) {
      for (double& v : row) v = value(random) * unit;
    }
    // The ROI is a 9x7 rectangle offset by (4, 3) from the image origin.
    RectangleMask mask(case_.image, CodecRect({case_.image.origin.y + 4, case_.image.origin.x + 3},
                                              {9, 7}));
    SampleArena arena;
    auto tree = build_analysis_tree(
        levels_, arena, case_.use_16bit, 1.0f,
        [&](int resolution, int band, const CodecRect& region, float scale, RoiSource* roi) {
          return make_subband_encoder(
              std::make_unique<MemoryBand>(setup_for(region), &stores_[{resolution, band}]),
              arena, case_.use_16bit, scale, roi);
        },
        case_.with_roi ? &mask : nullptr);
    SampleLine line;
    line.reserve(arena, case_.image.size.x, case_.reversible, case_.use_16bit);
    ArenaBlock block;
    block.attach(arena);
    line.take_storage();
    // One push per image row, top to bottom.
    for (const auto& row : image) {
      for (int i = 0; i < line.width(); ++i) write_sample(line, i, row[i]);
      tree->push_line(line, false);
    }
    // The tree is destroyed before the check, so the ROI mask must already be detached once.
    tree.reset();
    if (case_.with_roi) {
      EXPECT_EQ(mask.detached, 1);
    }
    return image;
  }

  // Builds a synthesis tree over the same levels and stores. Each band is marked as decoding so
  // returned blocks never overwrite the stored code. The tree then pulls one row per image row.
  std::vector<std::vector<double>> decode() {
    SampleArena arena;
    auto tree = build_synthesis_tree(
        levels_, arena, case_.use_16bit, 1.0f,
        [&](int resolution, int band, const CodecRect& region, float scale) {
          auto memory = std::make_unique<MemoryBand>(setup_for(region), &stores_[{resolution, band}]);
          memory->set_decoding();
          return make_subband_decoder(std::move(memory), arena, case_.use_16bit, scale);
        });
    SampleLine line;
    line.reserve(arena, case_.image.size.x, case_.reversible, case_.use_16bit);
    ArenaBlock block;
    block.attach(arena);
    line.take_storage();
    std::vector<std::vector<double>> image;
    for (int r = 0; r < case_.image.size.y; ++r) {
      tree->pull_line(line, false);
      std::vector<double> row(line.width());
      for (int i = 0; i < line.width(); ++i) row[i] = read_sample(line, i);
      image.push_back(row);
    }
    return image;
  }

 private:
  TileCase case_;
  std::vector<WaveletLevel> levels_;
  std::map<std::pair<int, int>, BlockStore> stores_;
};

// Cases include an odd origin, 16-bit lines, single rows, columns and samples, and an ROI. Exact
// equality holds only because the path is reversible.
TEST(TileComponentTest, ReversibleTileComponentsComeBackExactly) {
  const TileCase cases[] = {
      {"33x17 odd origin", CodecRect({3, 5}, {33, 17}), 3, 1, true, false, false},
      {"33x17 16-bit", CodecRect({3, 5}, {33, 17}), 3, 1, true, true, false},
      {"one column", CodecRect({1, 1}, {20, 1}), 2, 1, true, false, false},
      {"one row", CodecRect({1, 0}, {1, 20}), 2, 1, true, false, false},
      {"one sample", CodecRect({1, 1}, {1, 1}), 1, 1, true, false, false},
      {"region of interest", CodecRect({2, 3}, {40, 24}), 3, 1, true, false, true},
  };
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TileComponentRun run(c);
    const auto image = run.encode(17);
    EXPECT_EQ(run.decode(), image);
  }
}

TEST(TileComponentTest, IrreversibleTileComponentsComeBackWithinTheQuantiser) {
  const TileCase cases[] = {
      {"9/7 floats", CodecRect({3, 5}, {33, 17}), 3, 0, false, false, false},
      {"9/7 16-bit", CodecRect({0, 0}, {32, 32}), 2, 0, false, true, false},
      {"9/7 region of interest", CodecRect({2, 3}, {40, 24}), 3, 0, false, false, true},
      {"one column", CodecRect({0, 3}, {16, 1}), 2, 0, false, false, false},
  };
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TileComponentRun run(c);
    const auto image = run.encode(23);
    const auto decoded = run.decode();
    // Steps of 2^-9 of the nominal range in every band: a few 8-bit levels at most.
    const double level = c.use_16bit ? 8192.0 / 256 : 1.0 / 256;
    double worst = 0;
    for (std::size_t r = 0; r < image.size(); ++r) {
      for (std::size_t i = 0; i < image[r].size(); ++i) {
        worst = std::max(worst, std::fabs(decoded[r][i] - image[r][i]) / level);
      }
    }
    // Region samples in blocks that also hold background are coded down to the
    // background's last plane, so they come back as the bare index rather than
    // the mid-point: up to a whole step instead of half.
    EXPECT_LT(worst, c.with_roi ? 3.0 : 2.0);
  }
}

}  // namespace
}  // namespace jp2codec
