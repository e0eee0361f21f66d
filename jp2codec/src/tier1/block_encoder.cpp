// encode_block: the pass loop with segments, termination, settled lengths,
// distortions, slopes and the early stop.
#include "tier1/block_encoder.h"

#include <algorithm>
#include <cmath>

#include "tier1/context_tables.h"
#include "tier1/mq_encoder.h"
#include "tier1/mq_tables.h"
#include "tier1/pass_schedule.h"
#include "tier1/pass_slopes.h"

namespace jp2codec {

namespace {

static_assert(kUniformContext == kBlockContexts, "the uniform context follows the block's");

constexpr int32_t kFreeBytesPerPass = 4096;
constexpr int32_t kDataGrowth = 8192;
constexpr int32_t kSettleDistance = 5;
constexpr int64_t kMinEarlyStopBytes = 8;

class PlainBlockEncoder : public BlockEncoder {
 public:
  void encode_block(CodeBlockRecord& record, bool reversible, double msb_weight,
                    uint16_t slope_floor) override;

 private:
  // Lengths of passes first..last of the segment that starts with pass segment_first.
  void update_lengths(int32_t* lengths, int32_t first, int32_t last, int32_t segment_first) const {
    for (int32_t k = first; k <= last; ++k) {
      const int32_t previous_end =
          k == segment_first ? coders_[k].segment_start() : coders_[k - 1].end();
      lengths[k] = std::max(coders_[k].end() - previous_end, 0);
    }
  }
  // Codes the wanted passes once; returns the passes coded.
  int32_t encode_once(CodeBlockRecord& record, int32_t wanted, bool reversible,
                      double msb_weight, double lambda_floor);

  MqContext contexts_[kEncoderContexts];
  MqEncoder coders_[kMaxCodingPasses];
  double distortions_[kMaxCodingPasses];
};

void PlainBlockEncoder::encode_block(CodeBlockRecord& record, bool reversible,
                                     double msb_weight, uint16_t slope_floor) {
  const double lambda_floor = (slope_floor > 1 && msb_weight > 0 && record.orientation != 0)
                                  ? lambda_from_slope(slope_floor)
                                  : -1.0;
  const int32_t missing = std::clamp(record.missing_msbs, 0, kTopPlane + 1);
  int32_t wanted = std::clamp(record.num_passes, 0, std::max(0, kMaxCodingPasses - 3 * missing));
  if (record.rows <= 0 || record.cols <= 0) wanted = 0;
  record.reserve_passes(wanted + 10, false);
  const ContextLayout layout(std::max(record.rows, 0), std::max(record.cols, 0));
  record.reserve_contexts(std::max(kMinContextWords, layout.total_words));

  const bool timing = record.repeat_count > 0;
  if (timing) record.clock_start = block_clock_now();
  const int32_t repetitions = timing ? record.repeat_count : 1;
  int32_t coded = 0;
  for (int32_t repetition = 0; repetition < repetitions; ++repetition) {
    coded = encode_once(record, wanted, reversible, msb_weight, lambda_floor);
  }
  record.num_passes = coded;
  if (msb_weight > 0) {
    derive_pass_slopes(record.pass_lengths, distortions_, record.pass_slopes, coded);
  } else if (coded > 0) {
    // A band weighted 0 has no distortions to rank its passes by. Its slopes are still
    // written, or those of the record's previous block would place its passes: none
    // is a truncation point but the last, with the lowest slope, so that the block
    // comes last and whole, in a layer that takes every pass.
    std::fill(record.pass_slopes, record.pass_slopes + coded, uint16_t{0});
    record.pass_slopes[coded - 1] = 1;
  }
  if (reversible && coded == wanted && coded > 0 && record.pass_slopes[coded - 1] == 0) {
    record.pass_slopes[coded - 1] = 1;
  }
  if (timing) {
    record.clock_total += block_clock_now() - record.clock_start;
    record.sample_count += static_cast<uint64_t>(record.rows) * static_cast<uint64_t>(record.cols);
  }
}

// True when each of the three newest passes ends a run of passes whose distortion
// per byte lies below the floor, and the largest such run holds at least 8 bytes.
bool should_stop_early(const int32_t* lengths, const double* distortions, int32_t i,
                       double lambda_floor) {
  if (lambda_floor <= 0 || i < 2) return false;
  int64_t largest_run = 0;
  for (int32_t k = i; k >= i - 2; --k) {
    double distortion = 0;
    int64_t bytes = 0;
    bool found = false;
    for (int32_t m = k; m >= 0; --m) {
      distortion += distortions[m];
      bytes += lengths[m];
      if (static_cast<double>(bytes) * lambda_floor > distortion) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    largest_run = std::max(largest_run, bytes);
  }
  return largest_run >= kMinEarlyStopBytes;
}

int32_t PlainBlockEncoder::encode_once(CodeBlockRecord& record, int32_t wanted,
                                       bool reversible, double msb_weight,
                                       double lambda_floor) {
  const int32_t modes = record.modes;
  const ContextLayout layout(std::max(record.rows, 0), std::max(record.cols, 0));
  auto* words = reinterpret_cast<uint32_t*>(record.contexts);
  prepare_context_words(words, layout, record.rows);
  const int32_t missing = std::clamp(record.missing_msbs, 0, kTopPlane + 1);
  const int32_t free_needed = kFreeBytesPerPass + 2 * record.rows * record.cols;
  if (record.data_capacity < free_needed + kDataGrowth) record.reserve_data(free_needed + kDataGrowth, false);

  EncodePassArguments pass{nullptr, contexts_, kTopPlane - missing, (modes & kModeCausal) != 0,
                           false, record.samples, words + layout.first_word, record.cols,
                           layout.stripes, layout.row_length,
                           significance_table_by_orientation[record.orientation & 3]};
  const int lossless_plane = 31 - record.magnitude_bits;
  double weight = msb_weight * kPlaneWeightScale * kPlaneWeightScale *
                  std::pow(kPlaneWeightRatio, missing);

  int32_t segment_start = 0;     // where the open segment began
  int32_t segment_first = 0;     // its first pass
  int32_t segment_last = -1;     // its last pass
  int32_t first_not_final = 0;   // first pass whose length may still change
  int32_t coded = 0;
  for (int32_t i = 0; i < wanted; ++i) {
    const PassKind kind = kind_of_pass(i);
    if (kind == kSignificance && i > 0) {
      --pass.t;
      weight *= kPlaneWeightRatio;
    }
    const int32_t written = i > segment_last ? segment_start : coders_[i - 1].write_position();
    if (record.data_capacity - written < free_needed) {
      record.reserve_data(record.data_capacity + std::max(kDataGrowth, free_needed), true);
      for (int32_t k = segment_first; k < i; ++k) coders_[k].rebase(record.data);
    }
    MqEncoder& coder = coders_[i];
    const bool raw = (modes & kModeBypass) && i >= 10 && kind != kCleanup;
    if (i > segment_last) {
      segment_first = i;
      segment_last = i + std::min(segment_span(i, modes), wanted - i) - 1;
      coder.open_segment(record.data, segment_start, !raw);
    } else {
      coder.continue_from(coders_[i - 1]);
    }
    if (i == 0 || (modes & kModeReset)) {
      reset_encoder_contexts(contexts_);
      contexts_[kUniformContext] = encoder_context(kUniformState, 0);
    }
    pass.coder = &coder;
    pass.lossless = reversible && pass.t == lossless_plane;
    int64_t sum = 0;
    switch (kind) {
      case kSignificance: sum = raw ? encode_sp_pass_raw(pass) : encode_sp_pass(pass); break;
      case kRefinement: sum = raw ? encode_mr_pass_raw(pass) : encode_mr_pass(pass); break;
      case kCleanup: sum = encode_cu_pass(pass); break;
    }
    distortions_[i] = static_cast<double>(sum) * weight;
    if (kind == kCleanup && (modes & kModeSegmentation)) {
      coder.encode_pair(2);
      coder.encode_pair(2);
    }
    coded = i + 1;

    // Early settling of the segment's finished passes.
    const int32_t newest = coder.write_position();
    for (int32_t k = i - 1; k >= segment_first && !coders_[k].settled(); --k) {
      if (coders_[k].write_position() + kSettleDistance <= newest) coders_[k].settle_length(newest);
    }
    const bool ends_segment = i == segment_last;
    if (!ends_segment) {
      update_lengths(record.pass_lengths, first_not_final, i, segment_first);
      if (!should_stop_early(record.pass_lengths, distortions_, i, lambda_floor)) {
        while (first_not_final <= i && coders_[first_not_final].settled()) ++first_not_final;
        continue;
      }
    }
    // The segment ends here (by the modes or by the early stop): closing it settles
    // all its passes, and may pull earlier ends back, so all its lengths are redone.
    segment_start = coder.close_segment((modes & kModePredictable) == 0);
    update_lengths(record.pass_lengths, segment_first, i, segment_first);
    first_not_final = i + 1;
    segment_last = i;
    if (!ends_segment) break;
    if (should_stop_early(record.pass_lengths, distortions_, i, lambda_floor)) break;
  }
  return coded;
}

}  // namespace

std::unique_ptr<BlockEncoder> BlockEncoder::create() {
  return std::make_unique<PlainBlockEncoder>();
}

}  // namespace jp2codec
