/*
 * Times OpenJPEG's command-line encoder and decoder on the benchmark image by running them through
 * the shell. time_openjpeg first checks that both tools and the image exist. For each run it then
 * calls before_run and runs opj_compress and opj_decompress through reported_milliseconds. It
 * collects the time each tool prints, the child processor time from getrusage and the wall time.
 * It reduces them to medians, fastest runs and per-run figures in ns per pixel, and removes its
 * temporary folder whether the runs succeed or fail.
 */
#include "openjpeg_rival.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace jp2codec::bench {

namespace {

// RUSAGE_CHILDREN counts only children that have ended and been waited for. Callers therefore read
// it before popen and after pclose and subtract. The result sums user and system time.
double children_cpu_milliseconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs a command and returns the milliseconds it reports on its "<what> time: N ms"
// line, or a negative value when it failed or reported none; cpu_ms receives the
// processor time it used and wall_ms the wall-clock time of the whole run.
double reported_milliseconds(const std::string& command, const std::string& what, double& cpu_ms,
                             double& wall_ms) {
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_before = children_cpu_milliseconds();
  // 2>&1 lets the timing line be found whether the tool prints it to standard output or to
  // standard error.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  const std::string key = what + " time:";
  double ms = -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    const std::size_t at = text.find(key);
    // Every line is scanned and the last matching line wins. atof takes the number after the key,
    // so "encode time: 30 ms" gives 30.
    if (at != std::string::npos) ms = std::atof(text.c_str() + at + key.size());
  }
  const int status = pclose(pipe);
  cpu_ms = children_cpu_milliseconds() - cpu_before;
  wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
  // A nonzero exit status discards any time that was read.
  return status == 0 ? ms : -1;
}

bool tool_present(const char* name) {
  // Asks the shell whether name resolves to a command, with all output discarded.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// values is taken by copy, so sorting it leaves the caller's order intact. {3,1,2} gives 2, and
// {4,1,3,2} gives 2.5.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

RivalTimes time_openjpeg(const std::string& pgx_path, long long pixels, int runs,
                         const std::function<void(int)>& before_run) {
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
  // -n 4 resolutions with 64x64 blocks matches the block set's three levels. The paths are
  // single-quoted for the shell.
  const std::string compress = "opj_compress -threads 1 -n 4 -b 64,64 -i '" + pgx_path +
                               "' -o '" + coded + "'";
  const std::string decompress = "opj_decompress -threads 1 -i '" + coded + "' -o '" + decoded + "'";
  std::vector<double> encode_ms, decode_ms, encode_cpu_ms, decode_cpu_ms, encode_wall_ms, decode_wall_ms;
  for (int run = 0; run < runs; ++run) {
    double e_cpu = 0;
    double d_cpu = 0;
    double e_wall = 0;
    double d_wall = 0;
    // before_run is called just before this run's encode, so the caller's timing and the tools'
    // runs happen under the same machine load.
    if (before_run) before_run(run);
    const double e = reported_milliseconds(compress, "encode", e_cpu, e_wall);
    const double d = reported_milliseconds(decompress, "decode", d_cpu, d_wall);
    // A reported time of zero also counts as failure, and one bad run abandons the whole
    // measurement.
    if (e <= 0 || d <= 0) {
      times.reason = "an OpenJPEG tool failed or reported no time";
      std::filesystem::remove_all(folder, error);
      return times;
    }
    encode_ms.push_back(e);
    decode_ms.push_back(d);
    encode_cpu_ms.push_back(e_cpu);
    decode_cpu_ms.push_back(d_cpu);
    encode_wall_ms.push_back(e_wall);
    decode_wall_ms.push_back(d_wall);
  }
  std::filesystem::remove_all(folder, error);
  times.measured = true;
  times.runs = runs;
  // ms * 1e6 / pixels gives ns per pixel: a 30 ms median over 307200 pixels gives about 97.7.
  times.encode_ns_per_pixel = median_of(encode_ms) * 1e6 / static_cast<double>(pixels);
  times.decode_ns_per_pixel = median_of(decode_ms) * 1e6 / static_cast<double>(pixels);
  const double per_pixel = 1e6 / static_cast<double>(pixels);
  times.encode_fastest_ns_per_pixel = *std::min_element(encode_ms.begin(), encode_ms.end()) * per_pixel;
  times.decode_fastest_ns_per_pixel = *std::min_element(decode_ms.begin(), decode_ms.end()) * per_pixel;
  // These processor figures include the child's start-up, which the tools' own times leave out.
  times.encode_cpu_ns_per_pixel = median_of(encode_cpu_ms) * 1e6 / static_cast<double>(pixels);
  times.decode_cpu_ns_per_pixel = median_of(decode_cpu_ms) * 1e6 / static_cast<double>(pixels);
  times.encode_wall_ns_per_pixel = median_of(encode_wall_ms) * per_pixel;
  times.decode_wall_ns_per_pixel = median_of(decode_wall_ms) * per_pixel;
  for (const double ms : decode_ms) times.decode_runs_ns_per_pixel.push_back(ms * per_pixel);
  for (const double ms : encode_ms) times.encode_runs_ns_per_pixel.push_back(ms * per_pixel);
  return times;
}

}  // namespace jp2codec::bench
