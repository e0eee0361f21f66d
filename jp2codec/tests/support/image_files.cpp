/*
 * Reads and writes the PGX and binary PGM/PPM files the tests and drivers use, and reports every
 * failure by throwing a runtime_error that starts with the file's path. A PGX file is read whole:
 * its first line is parsed as the header, and the samples that follow are put together in the
 * header's byte order and sign-extended. A PNM header is read through stdio by read_pnm_layout,
 * which checks the header's size against the file's length. read_pnm then reads the whole file and
 * splits the interleaved body into components. The writers build a header string and a byte body
 * and hand both to write_all.
 */
#include "support/image_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace jp2codec::testing {

namespace {

// Largest width times height that check_size accepts.
constexpr long long kMaxSamples = 1LL << 31;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

// One read of the file's size: a byte-wise stream iterator into a growing vector costs
// several times the read and twice the memory.
std::vector<unsigned char> read_all(const std::string& path) {
  // The size comes from seeking to the end. An empty file gives an empty vector, and a failed seek
  // or ftell leaves size at -1.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) fail(path, "cannot be opened");
  std::vector<unsigned char> data;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    data.resize(static_cast<std::size_t>(size));
    // Shrinks to what fread returned, so a file that delivers fewer bytes than ftell reported
    // yields only the bytes read.
    data.resize(std::fread(data.data(), 1, data.size(), file));
  }
  std::fclose(file);
  // The file is already closed here, so this throw leaves no handle open.
  if (size < 0) fail(path, "cannot be read");
  return data;
}

void write_all(const std::string& path, const std::string& header,
               const std::vector<unsigned char>& body) {
  std::ofstream file(path, std::ios::binary);
  if (!file) fail(path, "cannot be created");
  file.write(header.data(), static_cast<std::streamsize>(header.size()));
  file.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  // The stream state covers both writes, so a failure in either one is reported.
  if (!file) fail(path, "cannot be written");
}

// Depths 1 to 8 take one byte, 9 to 16 two and anything above four; for example depth 12 gives 2.
int bytes_for_depth(int depth) { return depth <= 8 ? 1 : (depth <= 16 ? 2 : 4); }

void check_size(const std::string& path, long long width, long long height) {
  if (width <= 0 || height <= 0 || width * height > kMaxSamples) fail(path, "has an invalid size");
}

// Reads the next number of a PNM header, skipping blanks and comments; the character
// after it stays unread.
long long pnm_number(const std::string& path, std::FILE* file) {
  int c = std::getc(file);
  // Repeats until neither a blank nor a '#' comment (skipped up to its newline) starts the text,
  // so blanks and comments may follow each other in any order.
  for (;;) {
    while (c != EOF && std::isspace(c)) c = std::getc(file);
    if (c == '#') {
      while (c != EOF && c != '\n') c = std::getc(file);
      continue;
    }
    break;
  }
  long long value = 0;
  bool any = false;
  // Growth stops once the value reaches 2^40, which keeps it inside a long long.
  while (c != EOF && std::isdigit(c) && value < (1LL << 40)) {
    value = value * 10 + (c - '0');
    any = true;
    c = std::getc(file);
  }
  // Pushes back the character that ended the number, so read_pnm_layout's ftell after the maximum
  // points at the blank that follows it.
  if (c != EOF) std::ungetc(c, file);
  // A header with no digits where a number belongs, such as a letter or the end of the file, is
  // rejected.
  if (!any) fail(path, "has a damaged header");
  return value;
}

// Closes the file however the header reading ends.
struct FileCloser {
  std::FILE* file;
  // Closes the file both when read_pnm_layout returns and when fail throws.
  ~FileCloser() { std::fclose(file); }
};

}  // namespace

ImageComponent read_pgx(const std::string& path) {
  const std::vector<unsigned char> data = read_all(path);
  // The header is the first line; the samples start right after its newline.
  const auto end = std::find(data.begin(), data.end(), '\n');
  if (end == data.end()) fail(path, "has no PGX header");
  std::string header(data.begin(), end);
  // "PG ML +8 w h", "PG ML -12 w h" and "PG ML  8 w h" all occur.
  std::string spaced;
  // Surrounds each sign with blanks so that it becomes a word of its own. For example "PG ML -12 4
  // 3" splits into PG, ML, -, 12, 4 and 3.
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
  // Without a sign word, the third word is already the depth and the component stays unsigned.
  if (word == "+" || word == "-") {
    component.is_signed = word == "-";
    words >> word;
  }
  long long width = 0, height = 0;
  try {
    // stoi throws on a word that does not start with a number; the catch turns this into the
    // file's own error.
    component.depth = std::stoi(word);
  } catch (const std::exception&) {
    fail(path, "has a damaged PGX header");
  }
  words >> width >> height;
  // The stream state catches a missing or non-numeric width or height.
  if (!words || component.depth < 1 || component.depth > 32) fail(path, "has a damaged PGX header");
  check_size(path, width, height);
  component.width = static_cast<int>(width);
  component.height = static_cast<int>(height);
  const int size = bytes_for_depth(component.depth);
  const std::size_t count = static_cast<std::size_t>(width * height);
  const std::size_t first = static_cast<std::size_t>(end - data.begin()) + 1;
  // For example, 4 by 3 samples at depth 12 need 12 × 2 = 24 bytes after the header.
  if (data.size() - first < count * size) fail(path, "holds fewer samples than its header says");
  component.samples.resize(count);
  const bool big = order == "ML";
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t raw = 0;
    for (int b = 0; b < size; ++b) {
      // In ML order the most significant byte comes first; in LM order the bytes of each sample
      // are taken in reverse.
      const unsigned char byte = data[first + i * size + (big ? b : size - 1 - b)];
      raw = (raw << 8) | byte;
    }
    std::int64_t value = raw;
    // Sign-extends one- and two-byte samples from their top bit, so a two-byte raw value of 65534
    // becomes -2. Four-byte samples get their sign from the cast to int32.
    if (component.is_signed && size < 4 && (raw & (1u << (8 * size - 1))) != 0) {
      value -= std::int64_t{1} << (8 * size);
    }
    component.samples[i] = static_cast<std::int32_t>(value);
  }
  return component;
}

std::string pgx_header(const ImageComponent& component) {
  // For a signed 12-bit component of 640 by 480 this gives "PG ML -12 640 480\n".
  return "PG ML " + std::string(component.is_signed ? "-" : "+") + std::to_string(component.depth) + " " +
         std::to_string(component.width) + " " + std::to_string(component.height) + "\n";
}

int pgx_sample_bytes(int depth) { return bytes_for_depth(depth); }

unsigned char* put_pgx_sample(unsigned char* out, std::int32_t sample, int bytes) {
  const auto raw = static_cast<std::uint32_t>(sample);
  // Writes the low bytes of the two's-complement value, most significant first, so -2 in two bytes
  // is written as 255 then 254.
  for (int b = bytes - 1; b >= 0; --b) *out++ = static_cast<unsigned char>(raw >> (8 * b));
  return out;
}

void write_pgx(const std::string& path, const ImageComponent& component) {
  const int size = bytes_for_depth(component.depth);
  std::vector<unsigned char> body(component.samples.size() * size);
  unsigned char* out = body.data();
  for (std::int32_t v : component.samples) out = put_pgx_sample(out, v, size);
  write_all(path, pgx_header(component), body);
}

PnmLayout read_pnm_layout(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) fail(path, "cannot be opened");
  const FileCloser closer{file};
  // Only the binary forms P5 (one component) and P6 (three components) are accepted.
  const int first = std::getc(file);
  const int second = std::getc(file);
  if (first != 'P' || (second != '5' && second != '6')) {
    fail(path, "is not a binary PGM or PPM file");
  }
  const int count = second == '5' ? 1 : 3;
  const long long width = pnm_number(path, file);
  const long long height = pnm_number(path, file);
  const long long maximum = pnm_number(path, file);
  check_size(path, width, height);
  if (maximum < 1 || maximum > 65535) fail(path, "has an invalid maximum value");
  // The samples start after the single blank that follows the maximum.
  const long long body = static_cast<long long>(std::ftell(file)) + 1;
  long long end = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) end = std::ftell(file);
  int depth = 1;
  while ((1LL << depth) - 1 < maximum) ++depth;
  const int size = maximum > 255 ? 2 : 1;
  const long long needed = width * height * count * size;
  // A failed ftell makes body 0 or end -1, and both are caught here together with a short body.
  if (body <= 0 || end < body || end - body < needed) {
    fail(path, "holds fewer samples than its header says");
  }
  PnmLayout layout;
  layout.components.resize(count);
  for (ImageComponent& c : layout.components) {
    c.width = static_cast<int>(width);
    c.height = static_cast<int>(height);
    c.depth = depth;
  }
  layout.body = static_cast<std::size_t>(body);
  layout.sample_bytes = size;
  return layout;
}

std::vector<ImageComponent> read_pnm(const std::string& path) {
  const PnmLayout layout = read_pnm_layout(path);
  const std::vector<unsigned char> data = read_all(path);
  // The layout's components carry size and depth but no samples yet.
  std::vector<ImageComponent> components = layout.components;
  const std::size_t samples =
      static_cast<std::size_t>(components[0].width) * components[0].height;
  const std::size_t count = components.size();
  // Checked again against the bytes actually read, since the file may have changed since the
  // layout was read.
  if (data.size() < layout.body + samples * count * layout.sample_bytes) {
    fail(path, "holds fewer samples than its header says");
  }
  for (ImageComponent& c : components) c.samples.resize(samples);
  const unsigned char* in = data.data() + layout.body;
  // The samples of one pixel lie next to each other, one per component (R, G, B for P6), pixel
  // after pixel.
  for (std::size_t i = 0; i < samples; ++i) {
    for (std::size_t k = 0; k < count; ++k) {
      components[k].samples[i] =
          layout.sample_bytes == 2 ? (in[0] << 8) | in[1] : in[0];
      in += layout.sample_bytes;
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
  // For example, depth 10 gives 2 bytes per sample and a maximum of 1023.
  const int size = first.depth > 8 ? 2 : 1;
  const std::int32_t maximum = (1 << first.depth) - 1;
  std::vector<unsigned char> body;
  body.reserve(first.samples.size() * components.size() * size);
  for (std::size_t i = 0; i < first.samples.size(); ++i) {
    for (const ImageComponent& c : components) {
      // Values outside 0 to maximum are clamped, never wrapped.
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
  // The text after the last dot. A path without a dot gives an empty extension, which matches no
  // format.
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
  // A PGX file always gives a one-element vector.
  if (lower_extension(path) == "pgx") return {read_pgx(path)};
  if (is_pnm_path(path)) return read_pnm(path);
  fail(path, "is neither PGX, PGM nor PPM");
}

}  // namespace jp2codec::testing
