// The line-by-line analysis and synthesis stages. Oracle: a whole-array wavelet
// transform written here from ISO/IEC 15444-1 Annex F: the reversible 5/3 by its
// integer equations and the irreversible kernels by convolution with the standard's
// filter taps, both on the periodically symmetric extension of each row and column,
// columns first. The irreversible high band is compared at unit Nyquist gain
// (the standard's high band divided by 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jp2codec/samples.h"
#include "support/messages_throwing_sink.h"
#include "support/sample_line_values.h"
#include "transform/analysis_stage.h"
#include "transform/processor_features.h"
#include "transform/synthesis_stage.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {
namespace {

using testing::ArenaBlock;
using testing::read_sample;
using testing::write_sample;

constexpr double kFixedScale = 8192.0;  // 16-bit irreversible lines: value * 2^13

// A rectangle of samples on an absolute grid.
struct Plane {
  CodecRect rect;
  std::vector<double> values;

  explicit Plane(const CodecRect& r = CodecRect())
      : rect(r), values(static_cast<std::size_t>(std::max(r.size.y, 0)) * std::max(r.size.x, 0)) {}
  double& at(int row, int col) { return values[static_cast<std::size_t>(row) * rect.size.x + col]; }
  double at(int row, int col) const {
    return values[static_cast<std::size_t>(row) * rect.size.x + col];
  }
};

// ---- the oracle -------------------------------------------------------------

// Index i mirrored into [first, first + n) (periodic symmetric extension).
int mirror(int i, int first, int n) {
  if (n == 1) return first;
  const int period = 2 * (n - 1);
  int k = (i - first) % period;
  if (k < 0) k += period;
  return first + (k < n ? k : period - k);
}

enum class Oracle { reversible53, conv53, conv97 };

// One-dimensional analysis of x (positions first .. first + n - 1) in place:
// afterwards position p holds the low band sample p / 2 (p even) or the high band
// sample (p odd).
void direct_1d(std::vector<double>& x, int first, Oracle oracle) {
  const int n = static_cast<int>(x.size());
  auto X = [&](int i) { return x[mirror(i, first, n) - first]; };
  std::vector<double> y(n);
  if (n == 1) {
    const bool odd = (first & 1) != 0;
    // The standard doubles a lone odd sample; at unit Nyquist gain that is undone
    // for the irreversible kernels.
    y[0] = odd && oracle == Oracle::reversible53 ? 2 * x[0] : x[0];
    x = y;
    return;
  }
  if (oracle == Oracle::reversible53) {
    auto high = [&](int p) {  // p odd
      return X(p) - std::floor((X(p - 1) + X(p + 1)) / 2);
    };
    for (int p = first; p < first + n; ++p) {
      if ((p & 1) != 0) {
        y[p - first] = high(p);
      } else {
        y[p - first] = X(p) + std::floor((high(p - 1) + high(p + 1) + 2) / 4);
      }
    }
  } else {
    static const std::vector<double> low53 = {3.0 / 4, 1.0 / 4, -1.0 / 8};
    static const std::vector<double> high53 = {1.0, -1.0 / 2};
    static const std::vector<double> low97 = {0.6029490182363579, 0.2668641184428723,
                                              -0.07822326652898785, -0.01686411844287495,
                                              0.02674875741080976};
    static const std::vector<double> high97 = {1.115087052456994, -0.5912717631142470,
                                               -0.05754352622849957, 0.09127176311424948};
    const auto& low = oracle == Oracle::conv53 ? low53 : low97;
    const auto& high = oracle == Oracle::conv53 ? high53 : high97;
    for (int p = first; p < first + n; ++p) {
      const auto& taps = (p & 1) != 0 ? high : low;
      double sum = taps[0] * X(p);
      for (std::size_t k = 1; k < taps.size(); ++k) {
        sum += taps[k] * (X(p - static_cast<int>(k)) + X(p + static_cast<int>(k)));
      }
      y[p - first] = (p & 1) != 0 ? sum / 2 : sum;
    }
  }
  x = y;
}

// One level on a whole plane: columns, then rows (rows first where the plane's rows
// are the canvas's columns); returns the four bands.
std::vector<Plane> direct_level(const Plane& input, Oracle oracle, bool rows_first = false) {
  Plane work = input;
  const CodecRect& r = input.rect;
  const auto columns = [&] {
    for (int c = 0; c < r.size.x; ++c) {
      std::vector<double> column(r.size.y);
      for (int i = 0; i < r.size.y; ++i) column[i] = work.at(i, c);
      direct_1d(column, r.origin.y, oracle);
      for (int i = 0; i < r.size.y; ++i) work.at(i, c) = column[i];
    }
  };
  const auto rows = [&] {
    for (int i = 0; i < r.size.y; ++i) {
      std::vector<double> row(work.values.begin() + static_cast<long>(i) * r.size.x,
                              work.values.begin() + static_cast<long>(i + 1) * r.size.x);
      direct_1d(row, r.origin.x, oracle);
      std::copy(row.begin(), row.end(), work.values.begin() + static_cast<long>(i) * r.size.x);
    }
  };
  if (rows_first) {
    rows();
    columns();
  } else {
    columns();
    rows();
  }
  std::vector<Plane> bands;
  for (int b = 0; b < 4; ++b) bands.emplace_back(band_region(r, b));
  for (int i = 0; i < r.size.y; ++i) {
    for (int c = 0; c < r.size.x; ++c) {
      const int y = r.origin.y + i, x = r.origin.x + c;
      const int b = ((y & 1) != 0 ? 2 : 0) + ((x & 1) != 0 ? 1 : 0);
      Plane& band = bands[b];
      const int by = (y & 1) != 0 ? floor_half(y) : ceil_half(y);
      const int bx = (x & 1) != 0 ? floor_half(x) : ceil_half(x);
      band.at(by - band.rect.origin.y, bx - band.rect.origin.x) = work.at(i, c);
    }
  }
  return bands;
}

// ---- the stages under test ---------------------------------------------------

struct PathCase {
  const char* name;
  int kernel;
  bool reversible;
  bool use_16bit;
  bool mmx;
};

// A band encoder stand-in: keeps every line it receives, as raw values.
class BandCollector : public PushStage {
 public:
  BandCollector(Plane* plane, int* rows) : plane_(plane), rows_(rows) {}
  void push_line(SampleLine& line, bool) override {
    ASSERT_EQ(line.width(), plane_->rect.size.x);
    ASSERT_LT(*rows_, plane_->rect.size.y);
    for (int i = 0; i < line.width(); ++i) plane_->at(*rows_, i) = read_sample(line, i);
    ++*rows_;
  }

 private:
  Plane* plane_;
  int* rows_;
};

// A band decoder stand-in: hands out the rows of a plane.
class BandFeeder : public PullStage {
 public:
  BandFeeder(const Plane* plane, int* rows) : plane_(plane), rows_(rows) {}
  void pull_line(SampleLine& line, bool) override {
    ASSERT_EQ(line.width(), plane_->rect.size.x);
    ASSERT_LT(*rows_, plane_->rect.size.y);
    for (int i = 0; i < line.width(); ++i) write_sample(line, i, plane_->at(*rows_, i));
    ++*rows_;
  }

 private:
  const Plane* plane_;
  int* rows_;
};

struct Band {
  int resolution;
  int band;
  Plane plane;
  float scale;
  int rows = 0;
};

std::vector<WaveletLevel> levels_for(const CodecRect& image, int count, const PathCase& path,
                                     bool transposed = false) {
  std::vector<WaveletLevel> levels;
  CodecRect region = image;
  for (int d = 1; d <= count; ++d) {
    WaveletLevel level;
    level.region = region;
    level.kernel_id = path.kernel;
    level.reversible = path.reversible;
    level.dwt_level = d;
    level.transposed = transposed;
    level.low_band = band_region(region, kBandLL);
    level.high_band = band_region(region, kBandHH);
    levels.push_back(level);
    region = band_region(region, kBandLL);
  }
  return levels;
}

struct RunResult {
  std::vector<Band> bands;  // in the order the factory made them
  std::vector<Plane> synthesis_input;
  Plane output;
};

class ScopedMmx {
 public:
  explicit ScopedMmx(bool enable)
      : analysis_(use_mmx(SampleUnit::analysis, enable)),
        synthesis_(use_mmx(SampleUnit::synthesis, enable)) {}
  ~ScopedMmx() {
    use_mmx(SampleUnit::analysis, analysis_);
    use_mmx(SampleUnit::synthesis, synthesis_);
  }

 private:
  bool analysis_, synthesis_;
};

// Pushes the image through an analysis tree, then pulls it back through a
// synthesis tree fed with exactly the band lines the analysis produced.
RunResult round_trip(const Plane& image, int level_count, const PathCase& path,
                     float normalisation, bool transposed = false) {
  ScopedMmx mmx(path.mmx);
  RunResult result;
  result.bands.reserve(4 * level_count + 1);
  const auto levels = levels_for(image.rect, level_count, path, transposed);

  SampleArena analysis_arena;
  auto analysis = build_analysis_tree(
      levels, analysis_arena, path.use_16bit, normalisation,
      [&](int resolution, int band, const CodecRect& region, float scale,
          RoiSource*) -> std::unique_ptr<PushStage> {
        result.bands.push_back(Band{resolution, band, Plane(region), scale});
        Band& kept = result.bands.back();
        return std::make_unique<BandCollector>(&kept.plane, &kept.rows);
      });
  SampleLine input;
  input.reserve(analysis_arena, image.rect.size.x, path.reversible, path.use_16bit);
  ArenaBlock analysis_block;
  analysis_block.attach(analysis_arena);
  input.take_storage();
  for (int i = 0; i < image.rect.size.y; ++i) {
    for (int c = 0; c < image.rect.size.x; ++c) write_sample(input, c, image.at(i, c));
    analysis->push_line(input, false);
  }
  for (const Band& band : result.bands) {
    EXPECT_EQ(band.rows, std::max(band.plane.rect.size.y, 0) * (band.plane.rect.size.x > 0 ? 1 : 0))
        << "resolution " << band.resolution << " band " << band.band;
  }

  SampleArena synthesis_arena;
  std::vector<int> fed(result.bands.size(), 0);
  result.synthesis_input.resize(result.bands.size());
  std::size_t next = 0;
  auto synthesis = build_synthesis_tree(
      levels, synthesis_arena, path.use_16bit, normalisation,
      [&](int resolution, int band, const CodecRect& region, float scale)
          -> std::unique_ptr<PullStage> {
        const Band& kept = result.bands[next];
        EXPECT_EQ(kept.resolution, resolution);
        EXPECT_EQ(kept.band, band);
        EXPECT_EQ(kept.plane.rect, region);
        // The two sides may shift by different amounts: the band values are the
        // same relative to each side's scale.
        Plane& rescaled = result.synthesis_input[next];
        rescaled = kept.plane;
        if (!path.reversible) {
          for (double& v : rescaled.values) v = v / kept.scale * scale;
        }
        return std::make_unique<BandFeeder>(&rescaled, &fed[next++]);
      });
  SampleLine output;
  output.reserve(synthesis_arena, image.rect.size.x, path.reversible, path.use_16bit);
  ArenaBlock synthesis_block;
  synthesis_block.attach(synthesis_arena);
  output.take_storage();
  result.output = Plane(image.rect);
  for (int i = 0; i < image.rect.size.y; ++i) {
    synthesis->pull_line(output, false);
    for (int c = 0; c < image.rect.size.x; ++c) result.output.at(i, c) = read_sample(output, c);
  }
  return result;
}

// The oracle's bands of every level, in the factory's order (HL, LH, HH per
// level from the top, then the last LL).
std::vector<Plane> direct_bands(const Plane& image, int level_count, Oracle oracle,
                                bool rows_first = false) {
  std::vector<Plane> bands;
  Plane current = image;
  for (int d = 0; d < level_count; ++d) {
    auto level = direct_level(current, oracle, rows_first);
    for (int b = 1; b < 4; ++b) bands.push_back(level[b]);
    current = level[0];
  }
  bands.push_back(current);
  return bands;
}

Plane random_image(const CodecRect& rect, int magnitude, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-magnitude, magnitude - 1);
  Plane image(rect);
  for (double& v : image.values) v = value(random);
  return image;
}

struct Geometry {
  int y0, x0, height, width, levels;
};

const Geometry kGeometries[] = {
    {0, 0, 1, 1, 1},    {1, 1, 1, 1, 2},   {0, 0, 1, 9, 2},   {3, 0, 1, 9, 2},
    {0, 0, 9, 1, 2},    {0, 5, 9, 1, 2},   {0, 0, 17, 33, 1}, {0, 0, 17, 33, 3},
    {3, 5, 17, 33, 3},  {1, 0, 17, 33, 2}, {0, 1, 33, 17, 4}, {7, 9, 2, 2, 1},
    {-5, -3, 12, 10, 2}, {5, 7, 3, 3, 2},  {0, 0, 64, 64, 5}, {11, 0, 2, 31, 3},
};

std::string describe(const Geometry& g) {
  return std::to_string(g.height) + "x" + std::to_string(g.width) + " at (" + std::to_string(g.y0) +
         "," + std::to_string(g.x0) + ") levels " + std::to_string(g.levels);
}

// ---- reversible paths: exact ---------------------------------------------------

const PathCase kReversiblePaths[] = {
    {"integers32", 1, true, false, false},
    {"integers16", 1, true, true, false},
    {"integers16_mmx", 1, true, true, true},
};

TEST(WaveletStagesTest, ReversibleBandsEqualTheStandardsEquationsAndComeBackExactly) {
  for (const PathCase& path : kReversiblePaths) {
    if (path.mmx && !JP2CODEC_HAS_MMX_FORMS) continue;
    for (const Geometry& g : kGeometries) {
      SCOPED_TRACE(std::string(path.name) + " " + describe(g));
      const Plane image = random_image(CodecRect({g.y0, g.x0}, {g.height, g.width}), 128, 7);
      const RunResult run = round_trip(image, g.levels, path, 1.0f);
      const auto expected = direct_bands(image, g.levels, Oracle::reversible53);
      ASSERT_EQ(run.bands.size(), expected.size());
      for (std::size_t b = 0; b < expected.size(); ++b) {
        ASSERT_EQ(run.bands[b].plane.rect, expected[b].rect) << "band " << b;
        EXPECT_EQ(run.bands[b].plane.values, expected[b].values) << "band " << b;
      }
      EXPECT_EQ(run.output.values, image.values);
    }
  }
}

TEST(WaveletStagesTest, TwoByTwoImageGivesTheStandardsFourValues) {
  // x = [[a, b], [c, d]] at the origin: one vertical then one horizontal 5/3 step.
  Plane image(CodecRect({0, 0}, {2, 2}));
  image.values = {10, 3, 7, 20};
  const RunResult run = round_trip(image, 1, kReversiblePaths[0], 1.0f);
  // Columns: high = x1 - x0 (a lone neighbour mirrored), low = x0 + floor((2h + 2) / 4).
  const double h0 = 7 - 10, h1 = 20 - 3;
  const double l0 = 10 + std::floor((2 * h0 + 2) / 4), l1 = 3 + std::floor((2 * h1 + 2) / 4);
  auto row = [](double a, double b, double& low, double& high) {
    high = b - a;
    low = a + std::floor((2 * high + 2) / 4);
  };
  double ll, hl, lh, hh;
  row(l0, l1, ll, hl);
  row(h0, h1, lh, hh);
  ASSERT_EQ(run.bands.size(), 4u);
  EXPECT_EQ(run.bands[0].plane.values, std::vector<double>{hl});
  EXPECT_EQ(run.bands[1].plane.values, std::vector<double>{lh});
  EXPECT_EQ(run.bands[2].plane.values, std::vector<double>{hh});
  EXPECT_EQ(run.bands[3].plane.values, std::vector<double>{ll});
}

// ---- irreversible paths: within rounding ----------------------------------------

struct LossyCase {
  PathCase path;
  Oracle oracle;
  double band_tolerance;    // in nominal units (the input spans -0.5 .. 0.5)
  double output_tolerance;  // in line units
};

const LossyCase kLossyCases[] = {
    {{"floats32_97", 0, false, false, false}, Oracle::conv97, 1e-6, 1e-6},
    {{"floats32_53", 1, false, false, false}, Oracle::conv53, 1e-6, 1e-6},
    // 16-bit lines hold 2^13 units per nominal range; the top level of the 9/7
    // shifts its input down by one bit for headroom, and every level rounds.
    {{"fixed16_97", 0, false, true, false}, Oracle::conv97, 0.002, 32},
    {{"fixed16_97_mmx", 0, false, true, true}, Oracle::conv97, 0.002, 32},
    {{"fixed16_53", 1, false, true, false}, Oracle::conv53, 0.002, 32},
};

TEST(WaveletStagesTest, IrreversibleBandsMatchTheFilterBankAndComeBackClosely) {
  for (const LossyCase& c : kLossyCases) {
    if (c.path.mmx && !JP2CODEC_HAS_MMX_FORMS) continue;
    for (const Geometry& g : kGeometries) {
      SCOPED_TRACE(std::string(c.path.name) + " " + describe(g));
      const CodecRect rect({g.y0, g.x0}, {g.height, g.width});
      // Inputs: the nominal range -0.5 .. 0.5, in 2^13 units on the 16-bit path.
      Plane nominal = random_image(rect, 128, 11);
      for (double& v : nominal.values) v /= 256;
      Plane image = nominal;
      const double unit = c.path.use_16bit ? kFixedScale : 1.0;
      if (c.path.use_16bit) {
        for (double& v : image.values) v = std::round(v * unit);
      }
      const RunResult run = round_trip(image, g.levels, c.path, 1.0f);
      const auto expected = direct_bands(nominal, g.levels, c.oracle);
      ASSERT_EQ(run.bands.size(), expected.size());
      for (std::size_t b = 0; b < expected.size(); ++b) {
        const Band& band = run.bands[b];
        double worst = 0;
        for (std::size_t i = 0; i < expected[b].values.size(); ++i) {
          const double value = band.plane.values[i] / (band.scale * unit);
          worst = std::max(worst, std::fabs(value - expected[b].values[i]));
        }
        EXPECT_LE(worst, c.band_tolerance) << "band " << b;
      }
      double worst = 0;
      for (std::size_t i = 0; i < image.values.size(); ++i) {
        worst = std::max(worst, std::fabs(run.output.values[i] - image.values[i]));
      }
      EXPECT_LE(worst, c.output_tolerance);
    }
  }
}

// Every small geometry: heights and widths 1 to 6 at even and odd origins, one to
// three levels (the lower ones down to single and empty rows and columns), on every
// numeric path, also with the directions taken in the other order (a transposed
// codestream's rows are the canvas's columns).
TEST(WaveletStagesTest, EverySmallGeometryFollowsTheStandardOnEveryPath) {
  struct SweepPath {
    PathCase path;
    Oracle oracle;
    double band_tolerance;
    double output_tolerance;
  };
  std::vector<SweepPath> paths;
  for (const PathCase& path : kReversiblePaths) paths.push_back({path, Oracle::reversible53, 0, 0});
  for (const LossyCase& c : kLossyCases) {
    paths.push_back({c.path, c.oracle, c.band_tolerance, c.output_tolerance});
  }
  for (const SweepPath& sweep : paths) {
    if (sweep.path.mmx && !JP2CODEC_HAS_MMX_FORMS) continue;
    const bool exact = sweep.path.reversible;
    const double unit = sweep.path.use_16bit && !exact ? kFixedScale : 1.0;
    for (const bool transposed : {false, true}) {
      for (int y0 = 0; y0 < 2; ++y0) {
        for (int x0 = 0; x0 < 2; ++x0) {
          for (int height = 1; height <= 6; ++height) {
            for (int width = 1; width <= 6; ++width) {
              for (int levels = 1; levels <= 3; ++levels) {
                const Geometry g{y0 + 2, x0 + 4, height, width, levels};
                SCOPED_TRACE(std::string(sweep.path.name) + " " + describe(g) + (transposed ? " transposed" : ""));
                const CodecRect rect({g.y0, g.x0}, {g.height, g.width});
                Plane nominal = random_image(rect, 128, 13 + static_cast<unsigned>(height * 7 + width));
                if (!exact) {
                  for (double& v : nominal.values) v /= 256;
                }
                Plane image = nominal;
                if (unit != 1.0) {
                  for (double& v : image.values) v = std::round(v * unit);
                }
                const RunResult run = round_trip(image, levels, sweep.path, 1.0f, transposed);
                const auto expected = direct_bands(nominal, levels, sweep.oracle, transposed);
                ASSERT_EQ(run.bands.size(), expected.size());
                for (std::size_t b = 0; b < expected.size(); ++b) {
                  const Band& band = run.bands[b];
                  ASSERT_EQ(band.plane.rect, expected[b].rect) << "band " << b;
                  double worst = 0;
                  for (std::size_t i = 0; i < expected[b].values.size(); ++i) {
                    const double value = exact ? band.plane.values[i] : band.plane.values[i] / (band.scale * unit);
                    worst = std::max(worst, std::fabs(value - expected[b].values[i]));
                  }
                  EXPECT_LE(worst, sweep.band_tolerance) << "band " << b;
                }
                double worst = 0;
                for (std::size_t i = 0; i < image.values.size(); ++i) {
                  worst = std::max(worst, std::fabs(run.output.values[i] - image.values[i]));
                }
                EXPECT_LE(worst, sweep.output_tolerance);
              }
            }
          }
        }
      }
    }
  }
}

TEST(WaveletStagesTest, LargeNormalisationShiftsThe16BitInputAndHalvesEveryScale) {
  WaveletLevel level;
  level.region = CodecRect({0, 0}, {16, 16});
  level.kernel_id = WaveletKernel::kernel_9_7;
  level.reversible = false;
  SampleArena arena;
  MagnitudeBounds bounds;
  const AnalysisStage plain(level, arena, true, 1.0f, bounds);
  const AnalysisStage loud(level, arena, true, 64.0f, bounds);
  // The top 9/7 level needs one bit of headroom already at unit normalisation.
  EXPECT_EQ(plain.input_shift(), 1);
  EXPECT_EQ(loud.input_shift(), plain.input_shift() + 6);
  for (int b = 0; b < 4; ++b) {
    EXPECT_FLOAT_EQ(std::ldexp(loud.child_normalisation(b), loud.input_shift()),
                    64.0f * std::ldexp(plain.child_normalisation(b), plain.input_shift()));
  }
}

// Synthesis scales its children by the same rule as analysis, including the
// directions that a single row or column does not split; otherwise a 1-pixel-wide
// irreversible image comes back scaled by the kernel's gain.
TEST(WaveletStagesTest, SynthesisScalesLikeAnalysisForSingleRowsAndColumns) {
  const CodecRect regions[] = {CodecRect({0, 0}, {1, 1}), CodecRect({0, 0}, {1, 9}),
                               CodecRect({0, 3}, {9, 1}), CodecRect({1, 0}, {1, 7}),
                               CodecRect({0, 0}, {8, 8})};
  for (const CodecRect& region : regions) {
    WaveletLevel level;
    level.region = region;
    level.kernel_id = WaveletKernel::kernel_9_7;
    level.reversible = false;
    SampleArena arena;
    MagnitudeBounds bounds;
    const AnalysisStage analysis(level, arena, false, 1.0f, bounds);
    const SynthesisStage synthesis(level, band_region(region, kBandLL),
                                   band_region(region, kBandHH), arena, false, 1.0f, bounds);
    for (int b = 0; b < 4; ++b) {
      EXPECT_FLOAT_EQ(std::ldexp(analysis.child_normalisation(b), analysis.input_shift()),
                      std::ldexp(synthesis.child_normalisation(b), synthesis.output_shift()))
          << region.size.y << "x" << region.size.x << " band " << b;
    }
  }
  // One-pixel-wide images through two levels come back within float rounding.
  for (const CodecRect& region : {CodecRect({0, 0}, {1, 9}), CodecRect({0, 1}, {9, 1})}) {
    Plane image = random_image(region, 128, 5);
    const RunResult run = round_trip(image, 2, kLossyCases[0].path, 1.0f);
    for (std::size_t i = 0; i < image.values.size(); ++i) {
      EXPECT_NEAR(run.output.values[i], image.values[i], 1e-4);
    }
  }
}

TEST(WaveletStagesTest, AnEmptyResolutionAcceptsLinesAndEmitsNothing) {
  const PathCase path = kReversiblePaths[0];
  for (const CodecRect rect : {CodecRect({0, 0}, {3, 0}), CodecRect({2, 2}, {0, 4})}) {
    int made = 0;
    SampleArena arena;
    auto stage = build_analysis_tree(levels_for(rect, 1, path), arena, false, 1.0f,
                                     [&](int, int, const CodecRect&, float, RoiSource*) {
                                       ++made;
                                       return std::unique_ptr<PushStage>(
                                           new BandCollector(nullptr, nullptr));
                                     });
    SampleLine line;
    line.reserve(arena, 4, true, false);
    ArenaBlock block;
    block.attach(arena);
    line.take_storage();
    for (int i = 0; i < 3; ++i) stage->push_line(line, false);
    EXPECT_EQ(made, 4);
  }
}

TEST(WaveletStagesTest, OddFirstColumnPutsTheFirstSampleInTheHighHalf) {
  EXPECT_EQ(band_region(CodecRect({0, 1}, {1, 4}), kBandLL).size.x, 2);
  EXPECT_EQ(band_region(CodecRect({0, 1}, {1, 4}), kBandHL).size.x, 2);
  EXPECT_EQ(band_region(CodecRect({0, 1}, {1, 3}), kBandLL).size.x, 1);
  EXPECT_EQ(band_region(CodecRect({0, 1}, {1, 3}), kBandHL).size.x, 2);
  EXPECT_EQ(band_region(CodecRect({-3, -3}, {3, 3}), kBandHH).origin, CodecPoint(-2, -2));
}

}  // namespace
}  // namespace jp2codec
