/*
 * Produces blocks of sign-magnitude words with their missing MSB count, encodes such a block into
 * a record with BlockEncoder, copies a prefix of the coded passes into another record for
 * decoding, and models the words expected after each number of passes. make_samples feeds both
 * encode_samples and expected_after_passes. load_truncated reads the pass_lengths and data that
 * encode_samples left in the source record, so it must run after encoding.
 */
#include "tier1/tier1_blocks.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "tier1/block_encoder.h"

namespace jp2codec::testing {

namespace {
// Rounds up to a whole number of 4-row stripes: 5 gives 8, and 8 stays 8.
int32_t padded_rows(int32_t rows) { return (rows + 3) / 4 * 4; }
}  // namespace

SampleBlock make_samples(const BlockShape& shape, std::mt19937& rng, double sparsity) {
  SampleBlock block;
  // Words are laid out row by row with a stride of cols; the padding rows stay zero.
  block.words.assign(static_cast<std::size_t>(padded_rows(shape.rows)) * shape.cols, 0);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // limit is the largest K-bit magnitude. amplitude is 2^(K-3) times 0.2..1.2, so for K = 8 it is
  // 6.4..38.4 before noise, well under 255.
  const double limit = std::ldexp(1.0, shape.magnitude_bits) - 1;
  const double amplitude = std::ldexp(1.0, shape.magnitude_bits - 3) * (0.2 + unit(rng));
  const double fy = unit(rng) * 0.3;
  const double fx = unit(rng) * 0.3;
  uint32_t largest = 0;
  for (int32_t y = 0; y < shape.rows; ++y) {
    for (int32_t x = 0; x < shape.cols; ++x) {
      double value = amplitude * std::sin(fy * y + 0.7) * std::cos(fx * x) +
                     amplitude * 0.3 * noise(rng) * std::exp(-0.05 * (x + y));
      // About a sparsity fraction of the samples is forced to zero.
      if (unit(rng) < sparsity) value = 0;
      const uint32_t magnitude = static_cast<uint32_t>(std::min(std::fabs(value), limit));
      largest = std::max(largest, magnitude);
      // The sign is set only when the magnitude is non-zero, so no word carries a sign bit without
      // a magnitude.
      const uint32_t sign = value < 0 && magnitude != 0 ? 1u : 0u;
      block.words[static_cast<std::size_t>(y) * shape.cols + x] =
          static_cast<int32_t>((sign << 31) | (magnitude << (31 - shape.magnitude_bits)));
    }
  }
  // bits is the bit length of the largest magnitude: 37 gives 6, so missing_msbs = K - 6. An
  // all-zero block gives missing_msbs = K.
  int bits = 0;
  while (bits < 31 && (largest >> bits) != 0) ++bits;
  block.missing_msbs = shape.magnitude_bits - bits;
  return block;
}

int32_t encode_samples(CodeBlockRecord& record, const BlockShape& shape, const SampleBlock& block,
                       bool reversible, double msb_weight, uint16_t slope_floor) {
  record.rows = shape.rows;
  record.cols = shape.cols;
  record.orientation = shape.orientation;
  record.modes = shape.modes;
  record.magnitude_bits = shape.magnitude_bits;
  record.missing_msbs = block.missing_msbs;
  // Three passes per coded plane minus two; clamped at 0 when no plane is coded.
  record.num_passes = std::max(3 * (shape.magnitude_bits - block.missing_msbs) - 2, 0);
  record.reserve_samples(static_cast<int32_t>(block.words.size()));
  std::copy(block.words.begin(), block.words.end(), record.samples);
  std::unique_ptr<BlockEncoder> encoder = BlockEncoder::create();
  encoder->encode_block(record, reversible, msb_weight, slope_floor);
  // Returns num_passes as it stands after encode_block.
  return record.num_passes;
}

void load_truncated(CodeBlockRecord& target, const CodeBlockRecord& source,
                    const BlockShape& shape, int32_t passes) {
  target.rows = shape.rows;
  target.cols = shape.cols;
  target.orientation = shape.orientation;
  target.modes = shape.modes;
  target.magnitude_bits = shape.magnitude_bits;
  target.missing_msbs = source.missing_msbs;
  target.num_passes = passes;
  // At least one entry is reserved, even for zero passes.
  target.reserve_passes(std::max(passes, 1), false);
  int32_t bytes = 0;
  for (int32_t i = 0; i < passes; ++i) {
    target.pass_lengths[i] = source.pass_lengths[i];
    bytes += source.pass_lengths[i];
  }
  // Exactly the bytes and the two spare ones: a fresh array each time, so that a
  // read beyond them is caught by the sanitizers.
  delete[] (target.data != nullptr ? target.data - 1 : nullptr);
  target.data = nullptr;
  target.data_capacity = 0;
  target.reserve_data(bytes + 2, false);
  std::copy(source.data, source.data + bytes, target.data);
  // Fixed non-zero values after the prefix mean that a decoder reading into the spare bytes sees
  // the same values on every run.
  target.data[bytes] = 0xA5;
  target.data[bytes + 1] = 0x5A;
}

std::vector<std::vector<int32_t>> expected_after_passes(const BlockShape& shape,
                                                        const SampleBlock& block,
                                                        int32_t count) {
  const int32_t rows = shape.rows;
  const int32_t cols = shape.cols;
  const bool causal = (shape.modes & kModeCausal) != 0;
  auto index = [cols](int32_t y, int32_t x) { return static_cast<std::size_t>(y) * cols + x; };
  std::vector<uint8_t> significant(block.words.size(), 0);
  // lowest holds the lowest plane coded so far for each sample; it is used only once the sample is
  // significant.
  std::vector<int> lowest(block.words.size(), 31);
  auto magnitude = [&](int32_t y, int32_t x) {
    return static_cast<uint32_t>(block.words[index(y, x)]) & 0x7FFFFFFFu;
  };
  auto has_significant_neighbour = [&](int32_t y, int32_t x) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t ny = y + dy;
        const int32_t nx = x + dx;
        if ((dy == 0 && dx == 0) || ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
        // With the causal mode, the last row of a stripe ignores the row below it, which belongs
        // to the next stripe.
        if (causal && dy == 1 && y % 4 == 3) continue;  // the stripe below is unseen
        if (significant[index(ny, nx)]) return true;
      }
    }
    return false;
  };
  auto snapshot = [&]() {
    std::vector<int32_t> out(block.words.size(), 0);
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < cols; ++x) {
        if (!significant[index(y, x)]) continue;
        const int q = lowest[index(y, x)];
        const uint32_t word = static_cast<uint32_t>(block.words[index(y, x)]);
        // Bits from plane q up are kept, and half adds the midpoint of the unknown range below
        // them. For example, q = 23 keeps bits 23..30 and adds 1 << 22.
        const uint32_t known = (word & 0x7FFFFFFFu) >> q << q;
        const uint32_t half = q > 0 ? 1u << (q - 1) : 0u;  // plane 0 has no mid-point
        out[index(y, x)] = static_cast<int32_t>((word & 0x80000000u) | known | half);
      }
    }
    return out;
  };
  // Visits the samples in stripe order.
  auto scan = [&](auto&& visit) {
    for (int32_t s = 0; s < (rows + 3) / 4; ++s) {
      for (int32_t x = 0; x < cols; ++x) {
        for (int32_t y = 4 * s; y < std::min(4 * s + 4, rows); ++y) visit(y, x);
      }
    }
  };
  // Entry n holds the words after n passes, so entry 0 is all zeros.
  std::vector<std::vector<int32_t>> result{snapshot()};
  std::vector<uint8_t> visited(block.words.size(), 0);
  std::vector<uint8_t> significant_before(block.words.size(), 0);
  // Pass 0 is a cleanup that does not decrement t, so it codes plane 30 - missing_msbs (bit 29
  // when one MSB is missing); each significance pass then moves one plane down.
  int t = 30 - block.missing_msbs;
  for (int32_t pass = 0; pass < count; ++pass) {
    // The passes run cleanup, then significance, refinement and cleanup, repeating.
    const int kind = (pass + 2) % 3;  // 0 significance, 1 refinement, 2 cleanup
    if (kind == 0) {
      --t;
      // Refinement covers only the samples that were significant before this plane's significance
      // pass.
      significant_before = significant;
      std::fill(visited.begin(), visited.end(), 0);
      scan([&](int32_t y, int32_t x) {
        // significant is updated during the scan, so a sample can become significant because of a
        // neighbour found earlier in the same pass.
        if (significant[index(y, x)] || !has_significant_neighbour(y, x)) return;
        visited[index(y, x)] = 1;
        if ((magnitude(y, x) >> t) & 1) {
          significant[index(y, x)] = 1;
          lowest[index(y, x)] = t;
        }
      });
    } else if (kind == 1) {
      scan([&](int32_t y, int32_t x) {
        if (significant_before[index(y, x)]) lowest[index(y, x)] = t;
      });
    } else {
      scan([&](int32_t y, int32_t x) {
        // Cleanup skips samples that this plane's significance pass already visited; before the
        // first such pass, visited is all zero.
        if (significant[index(y, x)] || visited[index(y, x)]) return;
        if ((magnitude(y, x) >> t) & 1) {
          significant[index(y, x)] = 1;
          lowest[index(y, x)] = t;
        }
      });
    }
    result.push_back(snapshot());
  }
  return result;
}

}  // namespace jp2codec::testing
