#include "support/image_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace jp2codec::testing {

namespace {

constexpr long long kMaxSamples = 1LL << 31;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

std::vector<unsigned char> read_all(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail(path, "cannot be opened");
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

void write_all(const std::string& path, const std::string& header,
               const std::vector<unsigned char>& body) {
  std::ofstream file(path, std::ios::binary);
  if (!file) fail(path, "cannot be created");
  file.write(header.data(), static_cast<std::streamsize>(header.size()));
  file.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  if (!file) fail(path, "cannot be written");
}

int bytes_for_depth(int depth) { return depth <= 8 ? 1 : (depth <= 16 ? 2 : 4); }

void check_size(const std::string& path, long long width, long long height) {
  if (width <= 0 || height <= 0 || width * height > kMaxSamples) fail(path, "has an invalid size");
}

// Reads the next number of a PNM header, skipping blanks and comments.
long long pnm_number(const std::string& path, const std::vector<unsigned char>& data,
                     std::size_t& at) {
  for (;;) {
    while (at < data.size() && std::isspace(data[at])) ++at;
    if (at < data.size() && data[at] == '#') {
      while (at < data.size() && data[at] != '\n') ++at;
      continue;
    }
    break;
  }
  long long value = 0;
  const std::size_t start = at;
  while (at < data.size() && std::isdigit(data[at]) && value < (1LL << 40)) {
    value = value * 10 + (data[at++] - '0');
  }
  if (at == start) fail(path, "has a damaged header");
  return value;
}

}  // namespace

ImageComponent read_pgx(const std::string& path) {
  const std::vector<unsigned char> data = read_all(path);
  const auto end = std::find(data.begin(), data.end(), '\n');
  if (end == data.end()) fail(path, "has no PGX header");
  std::string header(data.begin(), end);
  // "PG ML +8 w h", "PG ML -12 w h" and "PG ML  8 w h" all occur.
  std::string spaced;
  for (char c : header) {
    if (c == '+' || c == '-') {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  std::istringstream words(spaced);
  std::string magic, order, word;
  words >> magic >> order >> word;
  if (magic != "PG" || (order != "ML" && order != "LM")) fail(path, "is not a PGX file");
  ImageComponent component;
  if (word == "+" || word == "-") {
    component.is_signed = word == "-";
    words >> word;
  }
  long long width = 0, height = 0;
  try {
    component.depth = std::stoi(word);
  } catch (const std::exception&) {
    fail(path, "has a damaged PGX header");
  }
  words >> width >> height;
  if (!words || component.depth < 1 || component.depth > 32) fail(path, "has a damaged PGX header");
  check_size(path, width, height);
  component.width = static_cast<int>(width);
  component.height = static_cast<int>(height);
  const int size = bytes_for_depth(component.depth);
  const std::size_t count = static_cast<std::size_t>(width * height);
  const std::size_t first = static_cast<std::size_t>(end - data.begin()) + 1;
  if (data.size() - first < count * size) fail(path, "holds fewer samples than its header says");
  component.samples.resize(count);
  const bool big = order == "ML";
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t raw = 0;
    for (int b = 0; b < size; ++b) {
      const unsigned char byte = data[first + i * size + (big ? b : size - 1 - b)];
      raw = (raw << 8) | byte;
    }
    std::int64_t value = raw;
    if (component.is_signed && size < 4 && (raw & (1u << (8 * size - 1))) != 0) {
      value -= std::int64_t{1} << (8 * size);
    }
    component.samples[i] = static_cast<std::int32_t>(value);
  }
  return component;
}

void write_pgx(const std::string& path, const ImageComponent& component) {
  const int size = bytes_for_depth(component.depth);
  std::vector<unsigned char> body;
  body.reserve(component.samples.size() * size);
  for (std::int32_t v : component.samples) {
    const auto raw = static_cast<std::uint32_t>(v);
    for (int b = size - 1; b >= 0; --b) body.push_back(static_cast<unsigned char>(raw >> (8 * b)));
  }
  const std::string header = "PG ML " + std::string(component.is_signed ? "-" : "+") +
                             std::to_string(component.depth) + " " +
                             std::to_string(component.width) + " " +
                             std::to_string(component.height) + "\n";
  write_all(path, header, body);
}

PackedPnm read_pnm_packed(const std::string& path) {
  PackedPnm packed;
  packed.data = read_all(path);
  const std::vector<unsigned char>& data = packed.data;
  if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) {
    fail(path, "is not a binary PGM or PPM file");
  }
  const int count = data[1] == '5' ? 1 : 3;
  std::size_t at = 2;
  const long long width = pnm_number(path, data, at);
  const long long height = pnm_number(path, data, at);
  const long long maximum = pnm_number(path, data, at);
  check_size(path, width, height);
  if (maximum < 1 || maximum > 65535) fail(path, "has an invalid maximum value");
  ++at;  // the single blank after the maximum
  int depth = 1;
  while ((1LL << depth) - 1 < maximum) ++depth;
  const int size = maximum > 255 ? 2 : 1;
  const std::size_t samples = static_cast<std::size_t>(width * height);
  if (at > data.size() || data.size() - at < samples * count * size) {
    fail(path, "holds fewer samples than its header says");
  }
  packed.components.resize(count);
  for (ImageComponent& c : packed.components) {
    c.width = static_cast<int>(width);
    c.height = static_cast<int>(height);
    c.depth = depth;
  }
  packed.body = at;
  packed.sample_bytes = size;
  return packed;
}

std::vector<ImageComponent> read_pnm(const std::string& path) {
  const PackedPnm packed = read_pnm_packed(path);
  std::vector<ImageComponent> components = packed.components;
  const std::size_t samples =
      static_cast<std::size_t>(components[0].width) * components[0].height;
  for (ImageComponent& c : components) c.samples.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    for (int k = 0; k < static_cast<int>(components.size()); ++k) {
      components[k].samples[i] = packed.sample(i, k);
    }
  }
  return components;
}

void write_pnm(const std::string& path, const std::vector<ImageComponent>& components) {
  if (components.size() != 1 && components.size() != 3) fail(path, "needs one or three components");
  const ImageComponent& first = components[0];
  for (const ImageComponent& c : components) {
    if (c.width != first.width || c.height != first.height || c.depth != first.depth ||
        c.depth > 16 || c.is_signed) {
      fail(path, "cannot hold components of different sizes, signed or above 16 bits");
    }
  }
  const int size = first.depth > 8 ? 2 : 1;
  const std::int32_t maximum = (1 << first.depth) - 1;
  std::vector<unsigned char> body;
  body.reserve(first.samples.size() * components.size() * size);
  for (std::size_t i = 0; i < first.samples.size(); ++i) {
    for (const ImageComponent& c : components) {
      const std::int32_t v = std::clamp(c.samples[i], 0, maximum);
      if (size == 2) body.push_back(static_cast<unsigned char>(v >> 8));
      body.push_back(static_cast<unsigned char>(v));
    }
  }
  const std::string header = std::string(components.size() == 1 ? "P5\n" : "P6\n") +
                             std::to_string(first.width) + " " + std::to_string(first.height) +
                             "\n" + std::to_string(maximum) + "\n";
  write_all(path, header, body);
}

namespace {

std::string lower_extension(const std::string& path) {
  std::string extension = path.substr(path.find_last_of('.') == std::string::npos
                                          ? path.size()
                                          : path.find_last_of('.') + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

bool is_pnm_path(const std::string& path) {
  const std::string extension = lower_extension(path);
  return extension == "pgm" || extension == "ppm" || extension == "pnm";
}

std::vector<ImageComponent> read_image(const std::string& path) {
  if (lower_extension(path) == "pgx") return {read_pgx(path)};
  if (is_pnm_path(path)) return read_pnm(path);
  fail(path, "is neither PGX, PGM nor PPM");
}

}  // namespace jp2codec::testing
