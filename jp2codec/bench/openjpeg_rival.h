// OpenJPEG's command-line tools run as black-box rivals on the benchmark image: the
// whole single-threaded lossless pipeline (file reading, tier-1, tier-2, wavelet and
// file writing), timed per pixel, for comparison with our tier-1 figures.
#ifndef JP2CODEC_BENCH_OPENJPEG_RIVAL_H
#define JP2CODEC_BENCH_OPENJPEG_RIVAL_H

#include <string>

namespace jp2codec::bench {

struct RivalTimes {
  bool measured = false;
  std::string reason;            // why not measured
  double decode_ns_per_pixel = 0;  // opj_decompress -threads 1
  double encode_ns_per_pixel = 0;  // opj_compress, lossless
  int runs = 0;
};

// Runs each tool `runs` times (5/3 wavelet, 3 levels, 64x64 blocks) and keeps the
// median of the times the tools report themselves (process start-up excluded).
RivalTimes time_openjpeg(const std::string& pgx_path, long long pixels, int runs);

}  // namespace jp2codec::bench

#endif  // JP2CODEC_BENCH_OPENJPEG_RIVAL_H
