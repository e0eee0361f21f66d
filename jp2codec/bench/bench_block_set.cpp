/*
 * Builds the tier-1 benchmark's block set and moves blocks into and out of a CodeBlockRecord.
 * make_block_set reads a PGX image, or makes a synthetic one, and runs three in-place 5/3 lifting
 * levels with lift_53. It hands each level's three high bands, then the final LL band, to
 * add_band, which cuts them into 64x64 blocks of sign-magnitude words. load_for_encoding fills a
 * record from a block; after encoding, coded_form copies the passes out, and load_for_decoding
 * puts them back into a record for decoding.
 */
#include "bench_block_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace jp2codec::bench {

namespace {

// Samples are row-major, height * width signed values.
struct Image {
  int32_t height = 0;
  int32_t width = 0;
  std::vector<int32_t> samples;
};

// Reads an 8-bit unsigned PGX image ("PG ML +8 w h" header then raw bytes).
bool read_pgx(const std::string& path, Image& image) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string header;
  std::getline(file, header);
  std::istringstream fields(header);
  std::string pg, endian, depth;
  // Width is read before height. The endianness word is read but never checked, and atoi with abs
  // accepts a depth of "+8" or "-8".
  fields >> pg >> endian >> depth >> image.width >> image.height;
  if (pg != "PG" || std::abs(std::atoi(depth.c_str())) != 8 || image.width <= 0 ||
      image.height <= 0) {
    return false;
  }
  // The raw bytes follow the header line directly; a file shorter than width * height bytes makes
  // the read fail and the function return false.
  std::vector<char> bytes(static_cast<std::size_t>(image.width) * image.height);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) return false;
  image.samples.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each byte is centred on zero: 0 becomes -128 and 255 becomes 127.
    image.samples[i] = static_cast<int32_t>(static_cast<uint8_t>(bytes[i])) - 128;
  }
  return true;
}

// A fixed 640x480 image of smooth sinusoids plus small noise, the same on every run.
Image synthetic_image() {
  Image image;
  image.height = 480;
  image.width = 640;
  image.samples.resize(static_cast<std::size_t>(image.height) * image.width);
  uint32_t noise = 1;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // A linear congruential step; only its top four bits are used below, so the noise term lies
      // in -8..7.
      noise = noise * 1664525u + 1013904223u;
      const double value = 60 * std::sin(x * 0.02) * std::cos(y * 0.03) + 30 * std::sin(x * y * 1e-4) +
                           static_cast<double>(noise >> 28) - 8;
      image.samples[static_cast<std::size_t>(y) * image.width + x] = static_cast<int32_t>(value);
    }
  }
  return image;
}

// One reversible 5/3 lifting step over a line of n values with the given stride.
void lift_53(int32_t* line, int32_t n, int32_t stride, std::vector<int32_t>& scratch) {
  // A line shorter than two values is left unchanged.
  if (n < 2) return;
  scratch.resize(n);
  for (int32_t i = 0; i < n; ++i) scratch[i] = line[i * stride];
  // Symmetric extension: index -1 reads index 1 and index n reads n-2, so the edges mirror without
  // repeating the end sample.
  auto at = [&](int32_t i) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return scratch[i];
  };
  // The odd samples are predicted first, from even neighbours that are still unchanged. The evens
  // are then updated from the odd values already predicted. This order is what keeps the integer
  // transform exactly invertible.
  for (int32_t i = 1; i < n; i += 2) scratch[i] -= (at(i - 1) + at(i + 1)) >> 1;
  for (int32_t i = 0; i < n; i += 2) scratch[i] += (at(i - 1) + at(i + 1) + 2) >> 2;
  // Deinterleaves the line. For n = 5, low = 3: evens 0, 2 and 4 go to positions 0..2, and odds 1
  // and 3 go to positions 3..4.
  const int32_t low = (n + 1) / 2;
  for (int32_t i = 0; i < n; ++i) {
    line[(i % 2 == 0 ? i / 2 : low + i / 2) * stride] = scratch[i];
  }
}

// Cuts the band at (y0, x0) into 64x64 blocks, which are smaller at the right and bottom edges. It
// appends each block to the set and adds its sample count to set.coefficients.
void add_band(BlockSet& set, const Image& image, int32_t y0, int32_t x0, int32_t height,
              int32_t width, int32_t orientation) {
  constexpr int32_t kBlock = 64;
  constexpr int32_t kMagnitudeBits = 12;
  for (int32_t by = 0; by < height; by += kBlock) {
    for (int32_t bx = 0; bx < width; bx += kBlock) {
      BenchBlock block;
      block.rows = std::min(kBlock, height - by);
      block.cols = std::min(kBlock, width - bx);
      block.orientation = orientation;
      block.magnitude_bits = kMagnitudeBits;
      // Rows are padded to a multiple of four (30 rows give 32 * cols words), and the padding
      // stays zero. Samples fill the vector row-major from its start.
      block.words.assign(static_cast<std::size_t>((block.rows + 3) / 4 * 4) * block.cols, 0);
      uint32_t largest = 0;
      for (int32_t y = 0; y < block.rows; ++y) {
        for (int32_t x = 0; x < block.cols; ++x) {
          const int32_t value =
              image.samples[static_cast<std::size_t>(y0 + by + y) * image.width + x0 + bx + x];
          // Magnitudes are clamped to 12 bits, that is, to 4095.
          const uint32_t magnitude = std::min<uint32_t>(static_cast<uint32_t>(std::abs(value)), 4095);
          largest = std::max(largest, magnitude);
          // The sign goes in bit 31 and the magnitude in bits 19..30, shifted left by 31 - 12.
          block.words[static_cast<std::size_t>(y) * block.cols + x] = static_cast<int32_t>(
              (value < 0 ? 0x80000000u : 0u) | (magnitude << (31 - kMagnitudeBits)));
        }
      }
      // bits counts the significant bits of the largest magnitude. A largest value of 100 gives 7
      // bits and 5 missing MSBs; an all-zero block gives 12.
      int bits = 0;
      while ((largest >> bits) != 0) ++bits;
      block.missing_msbs = kMagnitudeBits - bits;
      set.coefficients += static_cast<int64_t>(block.rows) * block.cols;
      set.blocks.push_back(std::move(block));
    }
  }
}

}  // namespace

// Each level lifts every row and then every column of the current low region in place, using the
// full image's row stride. The next level's input is therefore the top-left low quarter. For
// 640x480 the low region goes 320x240, 160x120 and 80x60, and 80x60 becomes the LL band.
BlockSet make_block_set(const std::string& pgx_path) {
  BlockSet set;
  Image image;
  if (read_pgx(pgx_path, image)) {
    set.source = pgx_path;
  } else {
    image = synthetic_image();
    set.source = "synthetic";
  }
  std::vector<int32_t> scratch;
  int32_t height = image.height;
  int32_t width = image.width;
  for (int level = 0; level < 3; ++level) {
    for (int32_t y = 0; y < height; ++y) lift_53(&image.samples[static_cast<std::size_t>(y) * image.width], width, 1, scratch);
    for (int32_t x = 0; x < width; ++x) lift_53(&image.samples[x], height, image.width, scratch);
    // An odd size gives the low half the extra sample: a width of 5 gives low_w = 3.
    const int32_t low_h = (height + 1) / 2;
    const int32_t low_w = (width + 1) / 2;
    add_band(set, image, 0, low_w, low_h, width - low_w, 1);        // HL
    add_band(set, image, low_h, 0, height - low_h, low_w, 2);       // LH
    add_band(set, image, low_h, low_w, height - low_h, width - low_w, 3);  // HH
    height = low_h;
    width = low_w;
  }
  add_band(set, image, 0, 0, height, width, 0);  // LL
  return set;
}

namespace {

// What both coders need to know of the block.
void describe(CodeBlockRecord& record, const BenchBlock& block, int32_t modes) {
  record.rows = block.rows;
  record.cols = block.cols;
  record.orientation = block.orientation;
  record.modes = modes;
  record.magnitude_bits = block.magnitude_bits;
  record.missing_msbs = block.missing_msbs;
}

}  // namespace

void load_for_encoding(CodeBlockRecord& record, const BenchBlock& block, int32_t modes) {
  describe(record, block, modes);
  // The pass count is 3 * planes - 2, clamped at zero. Seven planes give 19 passes; an all-zero
  // block gives 0 rather than -2.
  record.num_passes = std::max(3 * (block.magnitude_bits - block.missing_msbs) - 2, 0);
  record.reserve_samples(static_cast<int32_t>(block.words.size()));
  // All words are copied into the record's reserved samples, padding rows included.
  std::copy(block.words.begin(), block.words.end(), record.samples);
}

CodedBlock coded_form(const CodeBlockRecord& record) {
  CodedBlock coded;
  int32_t total = 0;
  for (int32_t i = 0; i < record.num_passes; ++i) {
    coded.lengths.push_back(record.pass_lengths[i]);
    coded.slopes.push_back(record.pass_slopes[i]);
    total += record.pass_lengths[i];
  }
  // The passes' bytes lie contiguously from record.data, so the sum of their lengths is the coded
  // size.
  coded.bytes.assign(record.data, record.data + total);
  // resize appends two zero bytes after the passes.
  coded.bytes.resize(total + 2);
  return coded;
}

void load_for_decoding(CodeBlockRecord& record, const BenchBlock& block, int32_t modes, const CodedBlock& coded) {
  describe(record, block, modes);
  record.num_passes = static_cast<int32_t>(coded.lengths.size());
  std::copy(coded.lengths.begin(), coded.lengths.end(), record.pass_lengths);
  // record.data must already hold coded.bytes.size() bytes; both decoding callers reserve 1 << 16
  // bytes beforehand.
  std::copy(coded.bytes.begin(), coded.bytes.end(), record.data);
}

}  // namespace jp2codec::bench
