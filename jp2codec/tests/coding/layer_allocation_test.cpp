// Layer thresholds from byte targets, open targets filled in, the by-size search
// and the trimming histogram. Oracle: a model codestream written here whose passes
// have known slopes and sizes, so every layer's bytes at any threshold are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "coding/layer_allocation.h"
#include "coding/trimming_histogram.h"

namespace jp2codec {
namespace {

// Passes with slopes and sizes; a layer takes every untaken pass whose slope
// reaches its threshold. With a slack, the layer takes what one threshold higher
// admits and then further passes, highest slope first, while they fit the slack.
class ModelCodestream : public LayerSizer {
 public:
  ModelCodestream(int passes, unsigned seed, std::int64_t header, std::int64_t per_layer)
      : header_(header), per_layer_(per_layer) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> slope(1, 0xFFFF), size(1, 40);
    for (int i = 0; i < passes; ++i) passes_.push_back({static_cast<std::uint16_t>(slope(random)), size(random), false});
    std::sort(passes_.begin(), passes_.end(),
              [](const Pass& a, const Pass& b) { return a.slope > b.slope; });
  }

  std::int64_t simulate_bytes(int layer, std::uint16_t threshold, bool commit, bool,
                              std::int64_t, std::int64_t* slack) override {
    ++calls;
    std::int64_t bytes = per_layer_ + (layer == 0 ? header_ : 0);
    std::vector<Pass*> taken;
    const int admitted = slack != nullptr ? threshold + 1 : threshold;
    for (Pass& p : passes_) {
      if (!p.taken && p.slope >= admitted) {
        bytes += p.size;
        taken.push_back(&p);
      }
    }
    if (slack != nullptr) {
      for (Pass& p : passes_) {
        if (p.taken || p.slope >= admitted || p.size > *slack) continue;
        *slack -= p.size;
        bytes += p.size;
        taken.push_back(&p);
      }
    }
    if (commit) {
      for (Pass* p : taken) p->taken = true;
    }
    return bytes;
  }

  std::int64_t all_data() const {
    std::int64_t sum = 0;
    for (const Pass& p : passes_) sum += p.size;
    return sum;
  }
  bool all_taken() const {
    return std::all_of(passes_.begin(), passes_.end(), [](const Pass& p) { return p.taken; });
  }
  int calls = 0;

 private:
  struct Pass {
    std::uint16_t slope;
    int size;
    bool taken;
  };
  std::vector<Pass> passes_;
  std::int64_t header_, per_layer_;
};

TEST(LayerAllocationTest, OpenTargetsLieOnTheGeometricPathOfTheirNeighbours) {
  const LayerOverhead overhead{100, 10};
  std::vector<std::int64_t> targets{1000, 0, 0, 8000};
  fill_missing_targets(targets, overhead, 0);
  EXPECT_EQ(targets[0], 1000 + 100 + 10);
  const double d0 = 1000, d3 = 8000 - 100 - 40;
  for (int l = 1; l <= 2; ++l) {
    const double f = l / 3.0;
    const double expected = std::exp((1 - f) * std::log(d0) + f * std::log(d3)) + 100 + 10 * (l + 1);
    EXPECT_NEAR(static_cast<double>(targets[l]), expected, 1.0) << l;
  }
  EXPECT_EQ(targets[3], 8000);

  // Without a known layer before them, the data bytes halve every two layers.
  std::vector<std::int64_t> leading{0, 0, 4130};
  fill_missing_targets(leading, overhead, 0);
  const double d2 = 4130 - 100 - 30;
  EXPECT_NEAR(static_cast<double>(leading[1]), d2 * std::pow(0.5, 0.5) + 100 + 20, 1.0);
  EXPECT_NEAR(static_cast<double>(leading[0]), d2 * 0.5 + 100 + 10, 1.0);

  std::vector<std::int64_t> complete{500, 900};
  fill_missing_targets(complete, overhead, 0);
  EXPECT_EQ(complete, (std::vector<std::int64_t>{500, 900}));
}

TEST(LayerAllocationTest, LayersMeetTheirCumulativeTargetsWithinTheTolerance) {
  for (unsigned seed : {1u, 2u, 3u}) {
    ModelCodestream model(3000, seed, 200, 20);
    AllocationRequest request;
    const std::int64_t total = model.all_data();
    request.targets = {total / 10, total / 3, total * 2 / 3};
    request.overhead = {200, 20};
    request.tolerance = 0.02;
    const AllocationResult result = allocate_thresholds(model, request);
    std::int64_t cumulative = 0;
    for (int l = 0; l < 3; ++l) {
      cumulative += result.sizes[l];
      EXPECT_LE(cumulative, request.targets[l] - 2) << "layer " << l;
      EXPECT_GE(cumulative, request.targets[l] * 0.97) << "layer " << l;
      if (l > 0) EXPECT_LE(result.thresholds[l], result.thresholds[l - 1]);
    }
    // A binary search: at most 17 simulations per layer, plus the commit.
    EXPECT_LE(model.calls, 3 * 19);
  }
}

TEST(LayerAllocationTest, ToleranceAboveOneHalfActsAsOneHalf) {
  AllocationRequest request;
  request.targets = {2000, 9000};
  request.tolerance = 0.8;
  ModelCodestream a(2000, 7, 50, 5), b(2000, 7, 50, 5);
  const AllocationResult loose = allocate_thresholds(a, request);
  request.tolerance = 0.5;
  const AllocationResult half = allocate_thresholds(b, request);
  EXPECT_EQ(loose.thresholds, half.thresholds);
}

TEST(LayerAllocationTest, AnOpenLastTargetTakesEverythingAndReportsItsSize) {
  ModelCodestream model(500, 4, 30, 3);
  AllocationRequest request;
  request.targets = {1500, 0};
  const AllocationResult result = allocate_thresholds(model, request);
  EXPECT_EQ(result.thresholds[1], 0);
  EXPECT_TRUE(model.all_taken());
  EXPECT_EQ(result.targets[1], result.sizes[0] + result.sizes[1]);
  EXPECT_EQ(result.targets[1], model.all_data() + 30 + 2 * 3);
}

TEST(LayerAllocationTest, FillingExactlyUsesTheLastLayersSlack) {
  ModelCodestream plain(3000, 9, 0, 0), filled(3000, 9, 0, 0);
  AllocationRequest request;
  request.targets = {plain.all_data() / 4, plain.all_data() / 2};
  const AllocationResult a = allocate_thresholds(plain, request);
  request.fill_exactly = true;
  const AllocationResult b = allocate_thresholds(filled, request);
  const std::int64_t budget = request.targets[1] - 2;
  EXPECT_GE(b.sizes[0] + b.sizes[1], a.sizes[0] + a.sizes[1]);
  EXPECT_LE(b.sizes[0] + b.sizes[1], budget);
  EXPECT_GE(b.sizes[0] + b.sizes[1], budget - 40);  // within one pass of the budget
}

TEST(LayerAllocationTest, BySizeWithNoLimitWritesEveryPassInDefaultLayers) {
  ModelCodestream model(800, 5, 40, 4);
  std::vector<std::uint16_t> thresholds;
  std::vector<std::int64_t> sizes;
  EXPECT_EQ(allocate_by_size(model, 3, kUnlimitedBytes, thresholds, sizes), 3);
  EXPECT_EQ(thresholds, (std::vector<std::uint16_t>{0xFFFE, 0xFFFD, 0xFFFC}));
  EXPECT_TRUE(model.all_taken());
}

TEST(LayerAllocationTest, BySizeDropsLayersThatDoNotFitAndFillsTheLastOne) {
  ModelCodestream model(800, 6, 40, 4);
  std::vector<std::uint16_t> thresholds;
  std::vector<std::int64_t> sizes;
  const std::int64_t limit = model.all_data() / 2;
  const int n = allocate_by_size(model, 4, limit, thresholds, sizes);
  ASSERT_GE(n, 1);
  std::int64_t sum = 0;
  for (std::int64_t s : sizes) sum += s;
  EXPECT_LE(sum, limit);
  EXPECT_GE(sum, limit - 40);
  ModelCodestream tiny(10, 6, 40, 4);
  EXPECT_EQ(allocate_by_size(tiny, 2, 30, thresholds, sizes), 0);
}

TEST(TrimmingHistogramTest, BinsCountPassBytesAndCheckPointsMoveBySixteenths) {
  TrimmingHistogram histogram(0.5, 1600);
  const std::int32_t lengths[] = {10, 5, 7, 3};
  const std::uint16_t slopes[] = {0xF000, 0, 0x8010, 0x0005};
  EXPECT_FALSE(histogram.add_block(100, lengths, slopes, 4));
  EXPECT_EQ(histogram.bin_bytes(0xF00), 10);
  EXPECT_EQ(histogram.bin_bytes(0x801), 12);  // the slope-less pass joins the next
  EXPECT_EQ(histogram.bin_bytes(0), 3);
  EXPECT_EQ(histogram.next_check_point(), (1600 + 7) >> 3);
  EXPECT_TRUE(histogram.add_block(150, lengths, slopes, 0));
  EXPECT_EQ(histogram.next_check_point(), 200 + ((1600 + 7) >> 4) * 1);
}

// A block that passes several check points moves the check point on once, so the
// next block reaches the following one and trimming runs again.
TEST(TrimmingHistogramTest, ABlockPassingSeveralCheckPointsMovesItOnOnce) {
  TrimmingHistogram histogram(0.5, 1600);  // first check point 200, then every 100
  EXPECT_TRUE(histogram.add_block(450, nullptr, nullptr, 0));
  EXPECT_EQ(histogram.next_check_point(), 300);
  EXPECT_TRUE(histogram.add_block(1, nullptr, nullptr, 0));
  EXPECT_EQ(histogram.next_check_point(), 400);
  EXPECT_TRUE(histogram.add_block(1, nullptr, nullptr, 0));
  EXPECT_FALSE(histogram.add_block(1, nullptr, nullptr, 0));
}

TEST(TrimmingHistogramTest, FloorAndThresholdFollowTheBudget) {
  // Budget for the whole image: 100 samples x 1 byte.
  TrimmingHistogram histogram(1.0, 100);
  EXPECT_EQ(histogram.slope_floor(1), 1);
  EXPECT_EQ(histogram.slope_floor(300), 300);
  const std::int32_t lengths[] = {60, 60, 60};
  const std::uint16_t slopes[] = {0x9000, 0x5000, 0x1000};
  histogram.add_block(10, lengths, slopes, 3);
  // 60 fits 100, 120 does not: bin 0x500 is the first over.
  EXPECT_EQ(histogram.trim_threshold(), 16 * 0x500 - 1);
  // The look-ahead budget (10 + 4096 samples) holds everything.
  EXPECT_EQ(histogram.slope_floor(1), 1);
}

}  // namespace
}  // namespace jp2codec
