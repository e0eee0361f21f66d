// OpenJPEG's command-line tools run as black-box rivals on the benchmark image: the
// whole single-threaded lossless pipeline (file reading, tier-1, tier-2, wavelet and
// file writing), timed per pixel, for comparison with our tier-1 figures.
#ifndef JP2CODEC_BENCH_OPENJPEG_RIVAL_H
#define JP2CODEC_BENCH_OPENJPEG_RIVAL_H

#include <functional>
#include <string>
#include <vector>

namespace jp2codec::bench {

struct RivalTimes {
  bool measured = false;
  std::string reason;            // why not measured
  double decode_ns_per_pixel = 0;  // opj_decompress -threads 1, its own timing
  double encode_ns_per_pixel = 0;  // opj_compress, lossless, its own timing
  // The fastest run of each, the one least disturbed on a busy machine.
  double decode_fastest_ns_per_pixel = 0;
  double encode_fastest_ns_per_pixel = 0;
  // Processor time of the same runs (process start-up included): steadier than the
  // tools' own wall-clock timings on a busy machine.
  double decode_cpu_ns_per_pixel = 0;
  double encode_cpu_ns_per_pixel = 0;
  // Wall-clock time of the whole process, start-up and file writing included.
  double decode_wall_ns_per_pixel = 0;
  double encode_wall_ns_per_pixel = 0;
  int runs = 0;
  // Every run's own timing, in the order run.
  std::vector<double> decode_runs_ns_per_pixel;
  std::vector<double> encode_runs_ns_per_pixel;
};

// The median of values (the mean of the middle two when their number is even).
double median_of(std::vector<double> values);

// Runs each tool `runs` times (5/3 wavelet, 3 levels, 64x64 blocks) and keeps the
// medians of the times the tools report themselves (process start-up excluded),
// of their processor times and of their whole-process wall-clock times.
// before_run, when given, is called before each run, with the run's number.
RivalTimes time_openjpeg(const std::string& pgx_path, long long pixels, int runs,
                         const std::function<void(int)>& before_run = {});

}  // namespace jp2codec::bench

#endif  // JP2CODEC_BENCH_OPENJPEG_RIVAL_H
