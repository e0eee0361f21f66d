// The ROI mask tree. Oracle: the dilation written directly here: a band sample is
// inside when any resolution sample within the synthesis filter's half-length of
// its position (per direction, clipped to the region) is inside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coding/roi_mask.h"
#include "transform/wavelet_level.h"

namespace jp2codec {
namespace {

using Mask = std::vector<std::vector<std::uint8_t>>;

// Hands out the mask's rows in order and fails the test if a row is fetched past the end or with
// another width. It keeps only a reference, so the mask must outlive it.
class MaskSource : public RoiSource {
 public:
  explicit MaskSource(const Mask& mask) : mask_(mask) {}
  void detach() override { ++detached; }
  void fetch_mask_line(std::uint8_t* buffer, int width) override {
    ASSERT_LT(next_, static_cast<int>(mask_.size()));
    ASSERT_EQ(width, static_cast<int>(mask_[next_].size()));
    std::copy(mask_[next_].begin(), mask_[next_].end(), buffer);
    ++next_;
  }
  int detached = 0;
  int fetched() const { return next_; }

 private:
  const Mask& mask_;
  int next_ = 0;
};

// Oracle for one band. Band sample (by, bx) sits at resolution position 2*(origin+b), plus 1 in
// each high direction. Its neighbourhood reaches high_half or low_half in each direction, clipped
// to the region, and the sample is 1 if any mask value there is non-zero.
Mask expected_band(const Mask& mask, const CodecRect& region, int band, int low_half,
                   int high_half) {
  const CodecRect b = band_region(region, band);
  const bool high_y = band == kBandLH || band == kBandHH;
  const bool high_x = band == kBandHL || band == kBandHH;
  const int reach_y = high_y ? high_half : low_half;
  const int reach_x = high_x ? high_half : low_half;
  Mask result(b.size.y, std::vector<std::uint8_t>(b.size.x, 0));
  for (int by = 0; by < b.size.y; ++by) {
    for (int bx = 0; bx < b.size.x; ++bx) {
      // For example, the first sample of a band that is high vertically and whose origin row is 0
      // sits at resolution row 1.
      const int y = 2 * (b.origin.y + by) + (high_y ? 1 : 0);
      const int x = 2 * (b.origin.x + bx) + (high_x ? 1 : 0);
      for (int yy = std::max(y - reach_y, region.origin.y);
           yy <= std::min(y + reach_y, region.origin.y + region.size.y - 1); ++yy) {
        for (int xx = std::max(x - reach_x, region.origin.x);
             xx <= std::min(x + reach_x, region.origin.x + region.size.x - 1); ++xx) {
          if (mask[yy - region.origin.y][xx - region.origin.x] != 0) result[by][bx] = 1;
        }
      }
    }
  }
  return result;
}

// Roughly percent of samples are non-zero, with values 1 to 100, so the splitter is checked for
// any non-zero value rather than for 1. A second roll is drawn only for inside samples.
Mask random_mask(const CodecRect& region, unsigned seed, int percent) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> roll(0, 99);
  Mask mask(region.size.y, std::vector<std::uint8_t>(region.size.x));
  for (auto& row : mask) {
    for (auto& v : row) v = roll(random) < percent ? static_cast<std::uint8_t>(1 + roll(random)) : 0;
  }
  return mask;
}

// Each fetched value is folded to 0 or 1 so that results compare with expected_band whatever
// magnitude the splitter passes on.
Mask read_band(RoiSource* source, const CodecRect& band, int rows) {
  Mask lines;
  for (int r = 0; r < rows; ++r) {
    std::vector<std::uint8_t> line(band.size.x);
    source->fetch_mask_line(line.data(), band.size.x);
    for (auto& v : line) v = v != 0 ? 1 : 0;
    lines.push_back(line);
  }
  return lines;
}

// The regions include odd origins and single-row and single-column regions, where some bands have
// no width or no height.
TEST(RoiMaskTest, BandMasksAreTheDilatedResolutionMask) {
  const CodecRect regions[] = {CodecRect({0, 0}, {20, 17}), CodecRect({3, 5}, {13, 11}),
                               CodecRect({1, 1}, {2, 2}), CodecRect({0, 0}, {1, 9}),
                               CodecRect({7, 0}, {9, 1})};
  const int halves[][2] = {{1, 2}, {3, 4}, {2, 2}};
  for (const CodecRect& region : regions) {
    for (const auto& half : halves) {
      SCOPED_TRACE(std::to_string(region.origin.y) + "," + std::to_string(region.origin.x) + " " +
                   std::to_string(region.size.y) + "x" + std::to_string(region.size.x) +
                   " halves " + std::to_string(half[0]) + "/" + std::to_string(half[1]));
      // A sparse 4% mask, so dilation visibly widens the inside area.
      const Mask mask = random_mask(region, 5, 4);
      MaskSource source(mask);
      RoiMaskSplitter splitter(region, half[0], half[1], &source);
      RoiSource* bands[4];
      for (int b = 0; b < 4; ++b) bands[b] = splitter.band_source(b);
      // The consumers run at different rates: the LL band first, all of it.
      Mask got[4];
      const CodecRect ll = band_region(region, kBandLL);
      // A band with no width is read with zero rows, even if band_region gives it a height.
      got[kBandLL] = read_band(bands[kBandLL], ll, ll.size.x > 0 ? ll.size.y : 0);
      for (int b = kBandHL; b <= kBandHH; ++b) {
        const CodecRect r = band_region(region, b);
        got[b] = read_band(bands[b], r, r.size.x > 0 ? r.size.y : 0);
      }
      for (int b = 0; b < 4; ++b) {
        const CodecRect r = band_region(region, b);
        if (r.size.x == 0) continue;
        EXPECT_EQ(got[b], expected_band(mask, region, b, half[0], half[1])) << "band " << b;
      }
      // Whatever order the bands are read in, each resolution row is fetched from the source
      // exactly once.
      EXPECT_EQ(source.fetched(), region.size.y);
    }
  }
}

// With low half-length 2, LL sample (y, x) sits at (2y, 2x) and is inside when both lie within 2
// of 10. That means 2y is in 8 to 12, so y and x run 4 to 6.
TEST(RoiMaskTest, OneInsideSampleMarksTheLowBandAroundIt) {
  const CodecRect region({0, 0}, {24, 24});
  Mask mask(24, std::vector<std::uint8_t>(24, 0));
  mask[10][10] = 1;
  MaskSource source(mask);
  RoiMaskSplitter splitter(region, 2, 2, &source);
  const Mask ll = read_band(splitter.band_source(kBandLL), band_region(region, kBandLL), 12);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(ll[y][x], y >= 4 && y <= 6 && x >= 4 && x <= 6 ? 1 : 0) << y << "," << x;
    }
  }
}

// The only row, 4, is even, so it feeds only the vertically low bands LL and HL, and LH has no
// rows. Each of those bands gets 4 of the 8 columns, all inside.
TEST(RoiMaskTest, ASingleEvenRowFeedsOnlyTheVerticallyLowBands) {
  const CodecRect region({4, 0}, {1, 8});
  const Mask mask(1, std::vector<std::uint8_t>(8, 1));
  MaskSource source(mask);
  RoiMaskSplitter splitter(region, 1, 2, &source);
  EXPECT_EQ(band_region(region, kBandLH).size.y, 0);
  RoiSource* ll = splitter.band_source(kBandLL);
  RoiSource* hl = splitter.band_source(kBandHL);
  EXPECT_EQ(read_band(ll, band_region(region, kBandLL), 1)[0], std::vector<std::uint8_t>(4, 1));
  EXPECT_EQ(read_band(hl, band_region(region, kBandHL), 1)[0], std::vector<std::uint8_t>(4, 1));
}

// The source is detached only once all four band sources have detached. A second detach of the
// last band and the splitter's destruction add nothing.
TEST(RoiMaskTest, DetachingAllFourBandsDetachesTheSourceOnce) {
  const CodecRect region({0, 0}, {8, 8});
  const Mask mask(8, std::vector<std::uint8_t>(8, 0));
  MaskSource source(mask);
  {
    RoiMaskSplitter splitter(region, 1, 2, &source);
    RoiSource* bands[4];
    for (int b = 0; b < 4; ++b) bands[b] = splitter.band_source(b);
    // An all-zero mask gives all-zero band masks.
    EXPECT_EQ(read_band(bands[kBandHH], band_region(region, kBandHH), 4),
              Mask(4, std::vector<std::uint8_t>(4, 0)));
    for (int b = 0; b < 3; ++b) bands[b]->detach();
    EXPECT_EQ(source.detached, 0);
    bands[3]->detach();
    bands[3]->detach();
    EXPECT_EQ(source.detached, 1);
  }
  EXPECT_EQ(source.detached, 1);
}

// A splitter destroyed with no band detached still detaches its source once.
TEST(RoiMaskTest, ASplitterThatEndsDetachesItsSource) {
  const Mask mask(4, std::vector<std::uint8_t>(4, 0));
  MaskSource source(mask);
  { auto splitter = make_roi_splitter(CodecRect({0, 0}, {4, 4}), 0, false, &source); }
  EXPECT_EQ(source.detached, 1);
}

}  // namespace
}  // namespace jp2codec
