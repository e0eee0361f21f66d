#include "openjpeg_rival.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

namespace jp2codec::bench {

namespace {

// Runs a command and returns the milliseconds it reports on its "<what> time: N ms"
// line, or a negative value when it failed or reported none.
double reported_milliseconds(const std::string& command, const std::string& what) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  const std::string key = what + " time:";
  double ms = -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    const std::size_t at = text.find(key);
    if (at != std::string::npos) ms = std::atof(text.c_str() + at + key.size());
  }
  const int status = pclose(pipe);
  return status == 0 ? ms : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool tool_present(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

RivalTimes time_openjpeg(const std::string& pgx_path, long long pixels, int runs) {
  RivalTimes times;
  if (!tool_present("opj_compress") || !tool_present("opj_decompress")) {
    times.reason = "opj_compress or opj_decompress not found";
    return times;
  }
  if (!std::filesystem::exists(pgx_path) || pixels <= 0) {
    times.reason = "benchmark image not found";
    return times;
  }
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("jp2codec_rival_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder, error);
  const std::string coded = (folder / "image.j2k").string();
  const std::string decoded = (folder / "image.pgx").string();
  const std::string compress = "opj_compress -threads 1 -n 4 -b 64,64 -i '" + pgx_path +
                               "' -o '" + coded + "'";
  const std::string decompress = "opj_decompress -threads 1 -i '" + coded + "' -o '" + decoded + "'";
  std::vector<double> encode_ms, decode_ms;
  for (int run = 0; run < runs; ++run) {
    const double e = reported_milliseconds(compress, "encode");
    const double d = reported_milliseconds(decompress, "decode");
    if (e <= 0 || d <= 0) {
      times.reason = "an OpenJPEG tool failed or reported no time";
      std::filesystem::remove_all(folder, error);
      return times;
    }
    encode_ms.push_back(e);
    decode_ms.push_back(d);
  }
  std::filesystem::remove_all(folder, error);
  times.measured = true;
  times.runs = runs;
  times.encode_ns_per_pixel = median(encode_ms) * 1e6 / static_cast<double>(pixels);
  times.decode_ns_per_pixel = median(decode_ms) * 1e6 / static_cast<double>(pixels);
  return times;
}

}  // namespace jp2codec::bench
