// Speed of the MQ decoder and of tier-1 block decoding and encoding, in ns per
// coefficient of a natural-image block set (ns per symbol for the MQ decoder). The
// run ends with OpenJPEG's whole lossless pipeline timed on the same image and our
// tier-1 figures (default decoder, plain modes) as ratios to it: to its medians, and
// run by run, ours timed just before each of its runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_block_set.h"
#include "openjpeg_rival.h"
#include "tier1/block_decoder.h"
#include "tier1/block_encoder.h"
#include "tier1/mq_decoder.h"
#include "tier1/mq_encoder.h"

namespace jp2codec::bench {
namespace {

const BlockSet& block_set() {
  static const BlockSet set = make_block_set(JP2CODEC_BENCH_IMAGE);
  return set;
}

// The coded form of every block, kept for the decoding benchmarks.
std::vector<CodedBlock> encode_all(int32_t modes) {
  std::vector<CodedBlock> coded;
  std::unique_ptr<BlockEncoder> encoder = BlockEncoder::create();
  CodeBlockRecord record;
  for (const BenchBlock& block : block_set().blocks) {
    load_for_encoding(record, block, modes);
    encoder->encode_block(record, true, 1.0, 0);
    coded.push_back(coded_form(record));
  }
  return coded;
}

// Time per coefficient of the whole block set, labelled with where the set came from.
void report_per_coefficient(benchmark::State& state) {
  state.counters["ns_per_coefficient"] = benchmark::Counter(
      static_cast<double>(state.iterations() * block_set().coefficients) / 1e9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(block_set().source);
}

// Encodes every block of the set, once per call.
class SetEncoder {
 public:
  explicit SetEncoder(int32_t modes) : modes_(modes), encoder_(BlockEncoder::create()) {}

  void encode_set() {
    for (const BenchBlock& block : block_set().blocks) {
      load_for_encoding(record_, block, modes_);
      encoder_->encode_block(record_, true, 1.0, 0);
      benchmark::DoNotOptimize(record_.data);
    }
  }

 private:
  int32_t modes_;
  std::unique_ptr<BlockEncoder> encoder_;
  CodeBlockRecord record_;
};

// Decodes every block of the set, coded once beforehand, once per call.
class SetDecoder {
 public:
  explicit SetDecoder(int32_t modes)
      : modes_(modes), coded_(encode_all(modes)), decoder_(BlockDecoder::create()) {
    record_.reserve_data(1 << 16, false);
    record_.reserve_passes(128, false);
  }

  void decode_set() {
    for (std::size_t b = 0; b < coded_.size(); ++b) {
      load_for_decoding(record_, block_set().blocks[b], modes_, coded_[b]);
      decoder_->decode_block(record_);
      benchmark::DoNotOptimize(record_.samples);
    }
  }

 private:
  int32_t modes_;
  std::vector<CodedBlock> coded_;
  std::unique_ptr<BlockDecoder> decoder_;
  CodeBlockRecord record_;
};

void BM_Tier1Encode(benchmark::State& state) {
  SetEncoder encoder(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) encoder.encode_set();
  report_per_coefficient(state);
}

void BM_Tier1Decode(benchmark::State& state) {
  fast_passes_enabled = state.range(1) != 0;
  SetDecoder decoder(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) decoder.decode_set();
  report_per_coefficient(state);
}

// MQ decoding alone: a stream of symbols over 18 contexts with skewed statistics
// like those of tier-1 (most contexts strongly biased, a few near even). Argument:
// 0 the plain decoder, 1 its look-ahead registers (the fast pass decoders' form).
void BM_MqDecode(benchmark::State& state) {
  const bool lookahead = state.range(0) != 0;
  constexpr int kSymbols = 1 << 20;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<uint8_t> contexts(kSymbols);
  std::vector<uint8_t> symbols(kSymbols);
  for (int i = 0; i < kSymbols; ++i) {
    contexts[i] = static_cast<uint8_t>(rng() % 18);
    const double bias = contexts[i] < 9 ? 0.05 : (contexts[i] < 15 ? 0.4 : 0.2);
    symbols[i] = unit(rng) < bias ? 1 : 0;
  }
  std::vector<uint8_t> buffer(kSymbols + 64, 0);
  MqEncoder encoder;
  encoder.open_segment(buffer.data() + 1, 0, true);
  MqContext encoder_contexts[18];
  reset_encoder_contexts(encoder_contexts);
  for (int i = 0; i < kSymbols; ++i) {
    encoder.encode_symbol(static_cast<uint32_t>(symbols[i]) << 31, encoder_contexts[contexts[i]]);
  }
  const int32_t length = encoder.close_segment(false);
  MqDecoder decoder;
  for (auto _ : state) {
    MqContext decoder_contexts[18];
    reset_decoder_contexts(decoder_contexts);
    decoder.open_segment(buffer.data() + 1, length, true);
    int sum = 0;
    if (lookahead) {
      MqLookaheadRegisters registers = decoder.lookahead_registers();
      for (int i = 0; i < kSymbols; ++i) sum += registers.decode(decoder_contexts[contexts[i]]);
      decoder.set_registers(registers);
    } else {
      for (int i = 0; i < kSymbols; ++i) sum += decoder.decode_symbol(decoder_contexts[contexts[i]]);
    }
    decoder.close_segment(false);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_symbol"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSymbols / 1e9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_MqDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Modes 0 (plain) and 1 (bypass); second argument: fast pass decoders off/on.
BENCHMARK(BM_Tier1Decode)->Args({0, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tier1Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The console report, with the ns-per-coefficient figure of every run kept.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto counter = run.counters.find("ns_per_coefficient");
      if (counter == run.counters.end()) continue;
      if (run.run_type == Run::RT_Iteration) {
        figures_[run.benchmark_name()].push_back(counter->second);
      } else if (run.aggregate_name == "median") {  // only aggregates are reported
        medians_[run.run_name.str()] = counter->second;
      }
    }
  }
  // Median over the repetitions, or 0 when the benchmark did not run.
  double median(const std::string& name) const {
    const auto found = figures_.find(name);
    if (found == figures_.end() || found->second.empty()) {
      const auto aggregate = medians_.find(name);
      return aggregate == medians_.end() ? 0 : aggregate->second;
    }
    return median_of(found->second);
  }

 private:
  std::map<std::string, std::vector<double>> figures_;
  std::map<std::string, double> medians_;
};

double processor_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Our processor time per coefficient over `repeats` calls of work, each a pass over
// the whole set.
template <typename Work>
double ns_per_coefficient(Work&& work, int repeats) {
  const double start = processor_seconds();
  for (int i = 0; i < repeats; ++i) work();
  const double seconds = processor_seconds() - start;
  return seconds * 1e9 / (static_cast<double>(repeats) * static_cast<double>(block_set().coefficients));
}

// Our figures timed just before each OpenJPEG run, so that each ratio compares
// times taken under the same load: on a shared machine, load that changes between
// our benchmarks and OpenJPEG's runs a few seconds later moves a ratio of separate
// medians by more than a change to the code does.
struct PairedFigures {
  std::vector<double> decode;  // ns per coefficient, one per OpenJPEG run
  std::vector<double> encode;
};

void print_paired(const char* what, const std::vector<double>& ours, const std::vector<double>& rival) {
  if (ours.size() != rival.size() || ours.empty()) return;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / rival[i]);
  const double fastest_ratio = *std::min_element(ours.begin(), ours.end()) /
                               *std::min_element(rival.begin(), rival.end());
  std::printf("  tier-1 %s: ratio %.3f, the median of the runs' ratios (%.3f to %.3f); %.3f fastest to "
              "fastest (%.1f ns/coefficient, median of ours)\n",
              what, median_of(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), fastest_ratio, median_of(ours));
}

void report_ratios(const KeepingReporter& reporter, bool default_fast) {
  const std::string decode_name = std::string("BM_Tier1Decode/0/") + (default_fast ? "1" : "0");
  const double decode = reporter.median(decode_name);
  const double encode = reporter.median("BM_Tier1Encode/0");
  if (decode <= 0 && encode <= 0) return;
  constexpr int kRivalRuns = 11;
  constexpr int kSetsPerRun = 3;  // about as long as one OpenJPEG run
  SetDecoder set_decoder(0);
  SetEncoder set_encoder(0);
  PairedFigures paired;
  const RivalTimes rival =
      time_openjpeg(JP2CODEC_BENCH_IMAGE, block_set().coefficients, kRivalRuns, [&](int) {
        paired.decode.push_back(ns_per_coefficient([&] { set_decoder.decode_set(); }, kSetsPerRun));
        paired.encode.push_back(ns_per_coefficient([&] { set_encoder.encode_set(); }, kSetsPerRun));
      });
  std::printf("\nOpenJPEG whole pipeline on %s\n", block_set().source.c_str());
  if (!rival.measured) {
    std::printf("  not measured: %s\n", rival.reason.c_str());
    return;
  }
  std::printf("  opj_decompress -threads 1: %.1f ns/pixel as it reports (fastest run %.1f; "
              "whole process %.1f wall, %.1f processor time)\n"
              "  opj_compress, lossless:    %.1f ns/pixel as it reports (fastest run %.1f; "
              "whole process %.1f wall, %.1f processor time)\n"
              "  (medians of %d runs; the whole-process figures include start-up and file writing)\n",
              rival.decode_ns_per_pixel, rival.decode_fastest_ns_per_pixel,
              rival.decode_wall_ns_per_pixel, rival.decode_cpu_ns_per_pixel, rival.encode_ns_per_pixel,
              rival.encode_fastest_ns_per_pixel, rival.encode_wall_ns_per_pixel,
              rival.encode_cpu_ns_per_pixel, rival.runs);
  // Our figures are processor time per coefficient (the benchmark's rate counters).
  if (decode > 0) {
    std::printf("  tier-1 decode (%s decoder): %.1f ns/coefficient, ratio %.3f to its own time (%.3f to "
                "the fastest run; %.3f to whole-process wall, %.3f to processor time)\n",
                default_fast ? "fast" : "plain", decode, decode / rival.decode_ns_per_pixel,
                decode / rival.decode_fastest_ns_per_pixel, decode / rival.decode_wall_ns_per_pixel,
                decode / rival.decode_cpu_ns_per_pixel);
  }
  if (encode > 0) {
    std::printf("  tier-1 encode: %.1f ns/coefficient, ratio %.3f to its own time (%.3f to the fastest "
                "run; %.3f to whole-process wall, %.3f to processor time)\n",
                encode, encode / rival.encode_ns_per_pixel, encode / rival.encode_fastest_ns_per_pixel,
                encode / rival.encode_wall_ns_per_pixel, encode / rival.encode_cpu_ns_per_pixel);
  }
  std::printf("\nPaired runs: our tier-1 (%s decoder) timed on %d passes over the set just before each "
              "OpenJPEG run, ratios to its own time\n",
              default_fast ? "fast" : "plain", kSetsPerRun);
  print_paired("decode", paired.decode, rival.decode_runs_ns_per_pixel);
  print_paired("encode", paired.encode, rival.encode_runs_ns_per_pixel);
}

}  // namespace
}  // namespace jp2codec::bench

int main(int argc, char** argv) {
  const bool default_fast = jp2codec::fast_passes_enabled;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  jp2codec::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  jp2codec::fast_passes_enabled = default_fast;
  jp2codec::bench::report_ratios(reporter, default_fast);
  benchmark::Shutdown();
  return 0;
}
