// decode_block: segments, modes, damage checks and recovery around the passes.
#include "tier1/block_decoder.h"

#include <algorithm>

#include "jp2codec/messages.h"
#include "tier1/context_tables.h"
#include "tier1/mq_decoder.h"
#include "tier1/mq_tables.h"
#include "tier1/pass_schedule.h"

namespace jp2codec {

namespace {

constexpr int32_t kMinSampleWords = 4096;
constexpr int32_t kSegmentationSymbols = 10;  // 1010 in four uniform decisions


// Passes whose bytes lie wholly inside data with the two spare bytes behind them;
// a negative length ends them too. Lengths that reach beyond are malformed input
// and never read.
int32_t passes_within_data(const CodeBlockRecord& record, int32_t passes) {
  const int64_t limit = static_cast<int64_t>(record.data_capacity) - 2;
  int64_t end = 0;
  for (int32_t i = 0; i < passes; ++i) {
    if (record.pass_lengths[i] < 0) return i;
    end += record.pass_lengths[i];
    if (end > limit) return i;
  }
  return passes;
}

class PlainBlockDecoder : public BlockDecoder {
 public:
  void decode_block(CodeBlockRecord& record) override;

 private:
  // One decoding of the record's passes; returns the passes to keep when damage
  // was found, else -1.
  int32_t decode_once(CodeBlockRecord& record, int32_t passes_to_decode,
                      int32_t possible_passes);
  void report_damage(CodeBlockRecord& record);

  MqDecoder decoder_;
  MqContext contexts_[kDecoderContexts];
};

void PlainBlockDecoder::decode_block(CodeBlockRecord& record) {
  if (record.rows <= 0 || record.cols <= 0) return;
  const ContextLayout layout(record.rows, record.cols);
  const int32_t sample_words = 4 * layout.stripes * record.cols;
  record.reserve_samples(std::max(kMinSampleWords, sample_words));
  record.reserve_contexts(std::max(kMinContextWords, layout.total_words));

  const int32_t missing = std::max(record.missing_msbs, 0);
  const int32_t possible = 3 * (record.magnitude_bits - missing) - 2;
  // Every plane of the magnitude is decoded, bit 0 included: a reversible band of 31
  // planes needs its last one to come back exactly.
  // More passes than the band's planes below the missing ones allow come from a
  // damaged packet header: checked like damaged data, the extra passes dropped.
  if ((record.strict_mode || record.recovery_mode) && record.num_passes > std::max(possible, 0)) {
    record.num_passes = std::max(possible, 0);
    report_damage(record);
  }
  const int32_t planned = std::min(record.num_passes, 3 * (kMagnitudePlanes - missing) - 2);
  int32_t wanted = std::min(planned, record.pass_capacity);
  wanted = std::min(wanted, passes_within_data(record, wanted));
  // Passes whose lengths or bytes are not there are malformed input: they are not
  // decoded, and the record must not claim them as decoded either.
  if (possible > 0 && wanted < planned) record.num_passes = std::max(wanted, 0);

  const bool timing = record.repeat_count > 0;
  if (timing) record.clock_start = block_clock_now();
  const int32_t repetitions = timing ? record.repeat_count : 1;
  for (int32_t repetition = 0; repetition < repetitions; ++repetition) {
    for (;;) {
      std::fill(record.samples, record.samples + sample_words, 0);
      prepare_context_words(reinterpret_cast<uint32_t*>(record.contexts), layout, record.rows);
      if (possible <= 0 || wanted <= 0) break;
      const int32_t kept = decode_once(record, wanted, possible);
      if (kept < 0) break;
      // Damage: keep fewer passes (always fewer, so this ends) and decode again.
      record.num_passes = std::min(kept, wanted - 1);
      wanted = record.num_passes;
      report_damage(record);
    }
  }
  if (timing) {
    record.clock_total += block_clock_now() - record.clock_start;
    record.sample_count += static_cast<uint64_t>(record.rows) * static_cast<uint64_t>(record.cols);
  }
}

void PlainBlockDecoder::report_damage(CodeBlockRecord& record) {
  if (record.strict_mode) {
    ErrorMessage error(kCodecErrorLead);
    error.add_text("The coded data of a code-block are corrupt.");
    return;
  }
  if (record.damage_reported) return;
  record.damage_reported = 1;
  WarningMessage warning(kCodecWarningLead);
  warning.add_text("Damaged code-block data were found; the affected coding passes "
                   "are discarded.");
}

int32_t PlainBlockDecoder::decode_once(CodeBlockRecord& record, int32_t passes_to_decode,
                                       int32_t possible_passes) {
  const int32_t modes = record.modes;
  const bool checking = record.recovery_mode || record.strict_mode;
  const ContextLayout layout(record.rows, record.cols);
  auto* words = reinterpret_cast<uint32_t*>(record.contexts);
  PassArguments pass{&decoder_, contexts_, kTopPlane - std::max(record.missing_msbs, 0),
                     (modes & kModeCausal) != 0, record.samples, words + layout.first_word,
                     record.cols, layout.stripes, layout.row_length, (record.rows & 3) != 0,
                     significance_table_by_orientation[record.orientation & 3],
                     candidate_table_by_orientation[record.orientation & 3]};
  const bool fast = fast_passes_enabled;

  int64_t position = 0;
  int32_t segment_first = 0;
  int32_t segment_last = -1;
  bool segment_truncated = false;
  bool segment_raw = false;
  for (int32_t i = 0; i < passes_to_decode; ++i) {
    const PassKind kind = kind_of_pass(i);
    if (i > segment_last) {
      int32_t span = segment_span(i, modes);
      segment_truncated = false;
      if (span > passes_to_decode - i) {
        span = passes_to_decode - i;
        segment_truncated = passes_to_decode < possible_passes;
      }
      int64_t length = 0;
      for (int32_t k = i; k < i + span; ++k) length += record.pass_lengths[k];
      segment_first = i;
      segment_last = i + span - 1;
      segment_raw = (modes & kModeBypass) && i >= 10 && kind != kCleanup;
      decoder_.open_segment(record.data + position, static_cast<int32_t>(length), !segment_raw);
      position += length;
    }
    if (i == 0 || (modes & kModeReset)) {
      reset_decoder_contexts(contexts_);
      contexts_[kNoOpContext] = kNoOpDecoderContext;
    }
    if (kind == kSignificance && i > 0) --pass.t;
    if (pass.t < 0) {  // no bit-plane left below the magnitude's lowest bit
      decoder_.close_segment(false);
      return -1;
    }
    switch (kind) {
      case kSignificance:
        segment_raw ? decode_sp_pass_raw(pass) : fast ? decode_sp_pass_fast(pass) : decode_sp_pass(pass);
        break;
      case kRefinement:
        segment_raw ? decode_mr_pass_raw(pass) : fast ? decode_mr_pass_fast(pass) : decode_mr_pass(pass);
        break;
      case kCleanup:
        fast ? decode_cu_pass_fast(pass) : decode_cu_pass(pass);
        break;
    }
    if (kind == kCleanup && (modes & kModeSegmentation)) {
      const int32_t symbols = 4 * decoder_.decode_pair() + decoder_.decode_pair();
      // Where a layer ends inside a segment, its last pass ends with a codeword cut
      // short: the symbol decoded from it tells nothing, as the termination check
      // of such a segment would not either.
      const bool codeword_cut = segment_truncated && i == segment_last;
      if (symbols != kSegmentationSymbols && checking && !codeword_cut) {
        int32_t kept = std::max(i - 2, 0);
        if ((modes & kModePredictable) && segment_first > kept) kept = segment_first;
        decoder_.close_segment(false);
        return kept;
      }
    }
    if (i == segment_last) {
      const bool check = (modes & kModePredictable) && checking && !segment_truncated;
      if (!decoder_.close_segment(check)) {
        int32_t kept = segment_first;
        const int32_t last_cleanup = i - static_cast<int32_t>(kind) - 1;
        if ((modes & kModeSegmentation) && last_cleanup >= segment_first) kept = last_cleanup + 1;
        return kept;
      }
    }
  }
  if (decoder_.is_open()) decoder_.close_segment(false);
  return -1;
}

}  // namespace

std::unique_ptr<BlockDecoder> BlockDecoder::create() {
  return std::make_unique<PlainBlockDecoder>();
}

// CPUID leaf 1 through the compiler's processor-feature query, which cannot fault;
// elsewhere the features count as absent.
bool probe_cmov_mmx() {
#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("cmov") && __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

// Chosen by measurement on the benchmark's block set: deciding on the look-ahead
// MQ registers (no branch on a decision's outcome) the fast decoders run about a
// quarter faster than the plain ones, though they execute more instructions; on
// 32-bit processors they make the MPS/LPS choice by masks instead, which measured
// 3-5% faster. The plain ones stay for processors without the features.
constexpr bool kSelectDecodersByDefault = true;
bool fast_passes_enabled = kSelectDecodersByDefault && probe_cmov_mmx();

}  // namespace jp2codec
