/*
 * Chooses slope thresholds for each quality layer, asking a LayerSizer how many bytes a layer
 * would take at a given threshold. fill_missing_targets turns unset (zero) byte targets before the
 * last layer into sizes between the known ones. allocate_thresholds then goes from the lowest
 * layer up, binary-searching the lowest threshold whose layer fits what is left of its target.
 * allocate_by_size instead keeps the fixed default thresholds and drops top layers until all of
 * them fit one limit.
 */
#include "coding/layer_allocation.h"

#include <algorithm>
#include <cmath>

namespace jp2codec {

namespace {

// The header once plus per_layer for each layer up to this one; e.g. header 100 and per_layer 20
// give 160 at layer 2.
std::int64_t layer_overhead(const LayerOverhead& overhead, int layer) {
  return overhead.header + (layer + 1) * overhead.per_layer;
}

// At least one byte, so the logarithms in fill_missing_targets stay defined.
double data_bytes(std::int64_t target, const LayerOverhead& overhead, int layer) {
  return std::max(1.0, static_cast<double>(target - layer_overhead(overhead, layer)));
}

struct SearchOutcome {
  std::uint16_t threshold;
  std::int64_t size;
};

// The lowest threshold below upper whose layer fits budget, stopping early at one
// that reaches minimum; upper - 1 when none fits.
SearchOutcome search_threshold(LayerSizer& sizer, int layer, bool last, int upper,
                               std::int64_t budget, std::int64_t minimum) {
  // The search takes sizes to fall as the threshold rises: a size that fits sends it lower for
  // more bytes, an oversized one higher, and the lowest fitting threshold seen is kept in case
  // none reaches minimum.
  int low = 0, high = upper;
  int remembered = -1;
  std::int64_t remembered_size = 0;
  while (low < high) {
    const int mid = (low + high) / 2;
    const std::int64_t size =
        sizer.simulate_bytes(layer, static_cast<std::uint16_t>(mid), false, last, budget, nullptr);
    if (size <= budget && size >= minimum) return {static_cast<std::uint16_t>(mid), size};
    if (size <= budget) {
      remembered = mid;
      remembered_size = size;
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (remembered >= 0) return {static_cast<std::uint16_t>(remembered), remembered_size};
  const auto fallback = static_cast<std::uint16_t>(std::max(upper - 1, 0));
  return {fallback, sizer.simulate_bytes(layer, fallback, false, last, budget, nullptr)};
}

}  // namespace

void fill_missing_targets(std::vector<std::int64_t>& targets, const LayerOverhead& overhead,
                          std::int64_t full_size) {
  const int count = static_cast<int>(targets.size());
  bool open_before_last = false;
  for (int l = 0; l + 1 < count; ++l) open_before_last = open_before_last || targets[l] == 0;
  if (!open_before_last) return;
  for (int l = 0; l < count && targets[l] != 0; ++l) targets[l] += layer_overhead(overhead, l);
  std::vector<double> data(count, 0.0);
  for (int l = 0; l < count; ++l) {
    if (targets[l] != 0) data[l] = data_bytes(targets[l], overhead, l);
  }
  // An unset last layer takes the full size; a set one keeps back the bytes that come above the
  // last layer.
  if (targets[count - 1] == 0) {
    data[count - 1] = data_bytes(full_size, overhead, count - 1);
  } else {
    data[count - 1] = std::max(1.0, data[count - 1] - static_cast<double>(overhead.above_last));
  }
  int l = 0;
  while (l < count - 1) {
    if (targets[l] != 0) {
      ++l;
      continue;
    }
    int b = l;
    while (b < count - 1 && targets[b] == 0) ++b;  // the next known layer (or the last)
    const int a = l - 1;
    // A gap from layer 0 has no lower neighbour, so one is made by halving per two layers below b.
    // The sizes in between are geometric: layers 0 and 1 unset with data[2] = 8000 give low ≈
    // 2828, then 4000 and 5657, each step ×√2.
    const double low = a >= 0 ? data[a] : data[b] * std::pow(0.5, (b - a) * 0.5);
    for (int m = l; m < b; ++m) {
      const double f = static_cast<double>(m - a) / (b - a);
      const double d = std::exp((1 - f) * std::log(low) + f * std::log(data[b]));
      targets[m] = static_cast<std::int64_t>(d) + layer_overhead(overhead, m);
      data[m] = d;
    }
    l = b;
  }
}

AllocationResult allocate_thresholds(LayerSizer& sizer, const AllocationRequest& request) {
  const int count = static_cast<int>(request.targets.size());
  const double tolerance = std::min(request.tolerance, 0.5);
  AllocationResult result;
  result.thresholds.assign(count, 0);
  result.sizes.assign(count, 0);
  result.targets = request.targets;
  std::int64_t generated = 0, chosen = 0, cumulative = 0;
  std::int64_t generated_in_all = 0;
  for (const std::int64_t bytes : request.generated_before) generated_in_all += bytes;
  // What each later layer needs at the least under the last target: its empty
  // packets, with the last one those of the layers above (whatever came before).
  std::vector<std::int64_t> least(count, 0);
  std::int64_t later = 0;
  // least[m] is layer m's size at threshold 0xFFFF; later sums it over the layers above the
  // current one, and least[0] stays 0.
  for (int m = 1; m < count && request.targets.back() != 0; ++m) {
    least[m] = sizer.simulate_bytes(m, 0xFFFF, false, m == count - 1, kUnlimitedBytes, nullptr);
    later += least[m];
  }
  for (int l = 0; l < count; ++l) {
    const bool last = l == count - 1;
    later -= least[l];
    generated += l < static_cast<int>(request.generated_before.size()) ? request.generated_before[l] : 0;
    // The search stays below upper, so no threshold exceeds the one beneath it; an unset target
    // searches only threshold 0.
    int upper = l == 0 ? 0x10000 : result.thresholds[l - 1] + 1;
    std::int64_t budget;
    const std::int64_t target = request.targets[l];
    if (target == 0) {
      budget = kUnlimitedBytes;
      upper = 1;
    } else {
      // final_fragment keeps two bytes back; the bytes generated so far and those given to lower
      // layers come off the target.
      budget = target - (request.final_fragment ? 2 : 0) - generated - chosen;
      // An earlier layer does not take the room the later ones need at the least.
      if (!last && request.targets.back() != 0) {
        budget = std::min(budget, request.targets.back() - (request.final_fragment ? 2 : 0) - generated_in_all -
                                      chosen - later);
      }
      if (!last) {
        const std::int64_t above = request.targets.back() != 0 ? request.targets.back() - target : kUnlimitedBytes;
        budget -= sizer.bytes_added_by_layers_above(l, std::max<std::int64_t>(0, above));
      }
    }
    std::int64_t overhead_share = request.overhead.per_layer + (l == 0 ? request.overhead.header : 0);
    if (target > 0 && generated > 0) {
      overhead_share = static_cast<std::int64_t>(
          overhead_share * std::max(0.0, 1.0 - static_cast<double>(generated) / target));
    }
    // The search may stop at any size within tolerance of the budget, measured beyond the overhead
    // share; e.g. budget 10000, share 200 and tolerance 0.1 give a minimum of 9020.
    const std::int64_t minimum =
        tolerance > 0 && budget > overhead_share
            ? budget - static_cast<std::int64_t>((budget - overhead_share) * tolerance)
            : budget;
    SearchOutcome outcome = search_threshold(sizer, l, last, upper, budget, minimum);
    std::int64_t size;
    std::int64_t slack = budget - outcome.size;
    // Filling exactly, the last layer goes one threshold lower, and the sizer is handed the slack
    // left at the threshold found.
    if (last && request.fill_exactly && target != 0 && slack > 0 && outcome.threshold >= 1) {
      --outcome.threshold;
      size = sizer.simulate_bytes(l, outcome.threshold, true, last, budget, &slack);
    } else {
      size = sizer.simulate_bytes(l, outcome.threshold, true, last, budget, nullptr);
    }
    result.thresholds[l] = outcome.threshold;
    result.sizes[l] = size;
    chosen += size;
    cumulative += size + (l < static_cast<int>(request.generated_before.size())
                              ? request.generated_before[l]
                              : 0);
    if (target == 0) result.targets[l] = cumulative;
  }
  return result;
}

std::uint16_t default_threshold(int layer) { return static_cast<std::uint16_t>(0xFFFE - layer); }

int allocate_by_size(LayerSizer& sizer, int layer_count, std::int64_t limit,
                     std::vector<std::uint16_t>& thresholds, std::vector<std::int64_t>& sizes) {
  int n = layer_count;
  // Retries with fewer layers until the default thresholds, with 0xFFFF on top, fit limit:
  // overflowing at the top layer drops that layer, overflowing lower keeps the layers up to that
  // one.
  for (;;) {
    if (n <= 0) return 0;
    std::int64_t sum = 0;
    int ended = -1;
    for (int l = 0; l < n; ++l) {
      const std::uint16_t t = l == n - 1 ? 0xFFFF : default_threshold(l);
      sum += sizer.simulate_bytes(l, t, false, l == n - 1, limit - sum, nullptr);
      if (sum >= limit) {
        ended = l;
        break;
      }
    }
    if (ended < 0) break;
    n = ended == n - 1 ? ended : ended + 1;
  }
  thresholds.assign(n, 0);
  sizes.assign(n, 0);
  std::int64_t used = 0;
  for (int l = 0; l + 1 < n; ++l) {
    thresholds[l] = default_threshold(l);
    sizes[l] = sizer.simulate_bytes(l, thresholds[l], true, false, limit - used, nullptr);
    used += sizes[l];
  }
  // The last layer: one step above its threshold, then fill the rest exactly.
  const int last = n - 1;
  const std::uint16_t threshold = default_threshold(last);
  const std::int64_t remaining = limit - used;
  // The size one threshold higher bounds the slack the last layer may fill at its own threshold.
  const std::int64_t above = sizer.simulate_bytes(
      last, static_cast<std::uint16_t>(std::min(0xFFFF, threshold + 1)), false, true, remaining,
      nullptr);
  std::int64_t slack = std::max<std::int64_t>(0, remaining - above);
  thresholds[last] = threshold;
  sizes[last] = sizer.simulate_bytes(last, threshold, true, true, remaining, &slack);
  return n;
}

}  // namespace jp2codec
