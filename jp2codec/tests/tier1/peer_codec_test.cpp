// Peer checks of the block coders with OpenJPEG's tools as black boxes, on one
// 64x64 code-block in a minimal codestream (one tile, one component, no
// decomposition, one layer): a block coded here must decode losslessly with
// opj_decompress, and a block coded by opj_compress must decode losslessly here,
// with every termination check passing in strict mode. Skipped where the tools
// are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier1/block_decoder.h"
#include "tier1/block_encoder.h"
#include "tier1/code_block_record.h"

namespace jp2codec {
namespace {

// The test image and the code-block are both kSide square, so the whole image is one block; kDepth
// is the sample precision written into the header and the number of magnitude bits given to the
// encoder.
constexpr int kSide = 64;
constexpr int kDepth = 8;

// Builds a big-endian byte vector: u16 and u32 split their value and end in u8, which keeps only
// the low 8 bits, so u16(0xFF4F) appends 0xFF then 0x4F.
class Bytes {
 public:
  void u8(uint32_t v) { data_.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) { u8(v >> 8); u8(v); }
  void u32(uint32_t v) { u16(v >> 16); u16(v); }
  void append(const std::vector<uint8_t>& more) { data_.insert(data_.end(), more.begin(), more.end()); }
  std::vector<uint8_t>& data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// Packet-header bits with the stuffing rule: after 0xFF only 7 bits go in a byte.
class HeaderBits {
 public:
  // Each bit is shifted in at the bottom of current_, so the first bit of a byte ends up as its
  // most significant bit; a byte is flushed only when the next bit arrives, which lets finish pad
  // the last one.
  void bit(int b) {
    if (free_ == 0) flush_byte();
    current_ = (current_ << 1) | static_cast<uint32_t>(b & 1);
    --free_;
  }
  // Writes the low count bits of value, most significant first: bits(0b10, 2) writes 1 and then 0.
  void bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit(static_cast<int>((value >> i) & 1));
  }
  // A partial last byte is padded with zero bits on its low side by shifting left by the free
  // count. If the header would end on 0xFF, a 0x00 is appended, and HeaderReader::body_start steps
  // over that byte. With nothing written, the result is empty.
  std::vector<uint8_t> finish() {
    if (free_ != capacity_) {
      current_ <<= free_;
      free_ = 0;
      flush_byte();
    }
    if (!bytes_.empty() && bytes_.back() == 0xFF) bytes_.push_back(0x00);
    return bytes_;
  }

 private:
  // Pushes a byte only if bits went into it. The next byte's capacity becomes 7 when the byte just
  // pushed is 0xFF, so that byte stays below 0x80.
  void flush_byte() {
    if (free_ != capacity_) bytes_.push_back(static_cast<uint8_t>(current_));
    capacity_ = (!bytes_.empty() && bytes_.back() == 0xFF) ? 7 : 8;
    free_ = capacity_;
    current_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint32_t current_ = 0;
  int capacity_ = 8;
  int free_ = 8;
};

// Index of the highest set bit, found by counting shifts until v is zero: 10 gives 3, 1 gives 0
// and 0 gives -1.
int floor_log2(uint32_t v) {
  int n = -1;
  while (v != 0) { v >>= 1; ++n; }
  return n;
}

// Prefix code for the pass count: 1 is 0, 2 is 10, 3..5 are 11 plus n-3 in 2 bits, 6..36 are 1111
// plus n-6 in 5 bits, and 37 and up are nine ones plus n-37 in 7 bits. For example, 22 writes 1111
// then 10000. The all-ones values 3 and 31 never occur in the shorter fields, so read_pass_count
// uses them to tell when to read further.
void code_pass_count(HeaderBits& header, int n) {
  if (n == 1) header.bit(0);
  else if (n == 2) header.bits(0b10, 2);
  else if (n <= 5) { header.bits(0b11, 2); header.bits(static_cast<uint32_t>(n - 3), 2); }
  else if (n <= 36) { header.bits(0b1111, 4); header.bits(static_cast<uint32_t>(n - 6), 5); }
  else { header.bits(0x1FF, 9); header.bits(static_cast<uint32_t>(n - 37), 7); }
}

// The passes of each codeword segment of a single contribution holding all passes.
std::vector<int> segment_passes(int passes, int modes) {
  // With kModeTerminate every pass is a segment of its own. With kModeBypass the first 10 passes
  // form one segment and later segments alternate between 2 and 1 passes; for 16 passes this gives
  // 10, 2, 1, 2, 1. Otherwise there is one segment, and the last span is always clamped to the
  // passes left.
  std::vector<int> segments;
  for (int first = 0; first < passes;) {
    int span = passes - first;
    if (modes & kModeTerminate) {
      span = 1;
    } else if (modes & kModeBypass) {
      span = first < 10 ? 10 - first : ((first + 2) % 3 == 2 ? 1 : 2);
    }
    span = std::min(span, passes - first);
    segments.push_back(span);
    first += span;
  }
  return segments;
}

// Wraps the record's coded bytes in a codestream: main-header segments built from the constants
// above and the modes byte, then one tile-part holding one packet. That packet's header is written
// here from missing_msbs, num_passes and the segment lengths.
std::vector<uint8_t> codestream(const CodeBlockRecord& record, int modes) {
  Bytes out;
  out.u16(0xFF4F);
  out.u16(0xFF51); out.u16(41); out.u16(0);
  out.u32(kSide); out.u32(kSide); out.u32(0); out.u32(0);
  out.u32(kSide); out.u32(kSide); out.u32(0); out.u32(0);
  out.u16(1); out.u8(kDepth - 1); out.u8(1); out.u8(1);
  out.u16(0xFF52); out.u16(12); out.u8(0); out.u8(0); out.u16(1); out.u8(0);
  out.u8(0); out.u8(4); out.u8(4); out.u8(static_cast<uint32_t>(modes)); out.u8(1);
  // The top 3 bits of the first byte hold the guard bits (1 << 5 is one) and the next byte holds
  // kDepth in its top 5 bits; load_peer_block reads these back as magnitude_bits = 1 + 8 - 1 = 8.
  out.u16(0xFF5C); out.u16(4); out.u8(1 << 5); out.u8(kDepth << 3);  // one guard bit

  HeaderBits header;
  std::vector<uint8_t> body;
  const int passes = record.num_passes;
  header.bit(1);  // non-empty packet
  header.bit(1);  // included in layer 0
  // The zero bit-planes are sent as that many 0 bits followed by a 1; load_peer_block counts the
  // zeros in the same way.
  for (int i = 0; i < record.missing_msbs; ++i) header.bit(0);
  header.bit(1);  // zero bit-planes
  code_pass_count(header, passes);
  const std::vector<int> segments = segment_passes(passes, modes);
  std::vector<uint32_t> lengths;
  int pass = 0;
  // pass runs through every pass in order, so the segments must add up to num_passes exactly,
  // which segment_passes ensures.
  for (int span : segments) {
    uint32_t length = 0;
    for (int k = 0; k < span; ++k) length += static_cast<uint32_t>(record.pass_lengths[pass++]);
    lengths.push_back(length);
  }
  // lblock grows until each segment length fits in lblock + floor_log2(span) bits. For example, a
  // 10-pass segment of 700 bytes gives floor_log2 of 3 and needs 700 < 2^(lblock + 3), so lblock
  // becomes 7. The increase over 3 is sent as ones followed by a zero.
  int lblock = 3;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    while (lengths[s] >= (1u << (lblock + floor_log2(static_cast<uint32_t>(segments[s]))))) ++lblock;
  }
  for (int i = 3; i < lblock; ++i) header.bit(1);
  header.bit(0);
  uint32_t total = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    header.bits(lengths[s], lblock + floor_log2(static_cast<uint32_t>(segments[s])));
    total += lengths[s];
  }
  const std::vector<uint8_t> header_bytes = header.finish();

  // The length covers the 12 bytes that run from the 0xFF90 marker through the last u8, the 2-byte
  // marker after them, the packet header and the body.
  const uint32_t tile_part = 12 + 2 + static_cast<uint32_t>(header_bytes.size()) + total;
  out.u16(0xFF90); out.u16(10); out.u16(0); out.u32(tile_part); out.u8(0); out.u8(1);
  out.u16(0xFF93);
  out.append(header_bytes);
  // Only the sum of the pass lengths is copied from record.data, so any bytes after the last pass
  // stay out of the stream.
  out.append(std::vector<uint8_t>(record.data, record.data + total));
  out.u16(0xFFD9);
  return out.data();
}

// Takes the size from the last two header tokens and then reads one byte per sample, which fits
// 8-bit output. A file with too few bytes gives a shorter vector, so a comparison with the image
// fails. A header with fewer than two tokens gives an empty result.
std::vector<int> read_pgx(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  std::getline(file, line);
  // Header spacing varies ("PG ML +8 w h", "PG ML + 8 w h"): the size is last.
  std::istringstream fields(line);
  std::vector<std::string> tokens;
  for (std::string token; fields >> token;) tokens.push_back(token);
  if (tokens.size() < 2) return {};
  const int width = std::atoi(tokens[tokens.size() - 2].c_str());
  const int height = std::atoi(tokens.back().c_str());
  std::vector<int> samples;
  for (int i = 0; i < width * height && file; ++i) {
    const int value = file.get();
    if (value >= 0) samples.push_back(value);
  }
  return samples;
}

// A fixed seed gives the same image in both tests and in every run: a sine-cosine surface around
// 128 plus noise in -8..8 (rng() % 17 - 8), clamped to 0..255.
std::vector<int> test_image() {
  std::mt19937 rng(64);
  std::vector<int> image(kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const int value = 128 + static_cast<int>(90 * std::sin(x * 0.11) * std::cos(y * 0.07)) +
                        static_cast<int>(rng() % 17) - 8;
      image[y * kSide + x] = std::max(0, std::min(255, value));
    }
  }
  return image;
}

// Files of one test run: a random part keeps concurrent runs (native and
// sanitizer builds) apart.
std::string scratch_stem(const std::string& name) {
  // Drawn once per process because it is static, so every file of one run shares the same number.
  static const std::string run = std::to_string(std::random_device{}());
  return ::testing::TempDir() + "jp2codec_" + run + "_" + name;
}

// Uses the shell's command -v, which exits with 0 only when the tool is found on the path.
bool tool_installed(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Reads packet-header bits, skipping the stuffed bit after 0xFF.
class HeaderReader {
 public:
  // Reads the bits that HeaderBits writes. It keeps a reference, so the vector must outlive the
  // reader.
  HeaderReader(const std::vector<uint8_t>& bytes, std::size_t position)
      : bytes_(bytes), position_(position) {}
  int bit() {
    if (left_ == 0) {
      // If the byte just consumed was 0xFF, the next byte carries only 7 bits: starting left_ at 7
      // skips its top bit. at() throws rather than reading past the end.
      const bool after_ff = position_ > 0 && last_ == 0xFF;
      last_ = bytes_.at(position_++);
      left_ = after_ff ? 7 : 8;
    }
    return (last_ >> --left_) & 1;
  }
  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | static_cast<uint32_t>(bit());
    return value;
  }
  // The body starts after the header's last byte and, after 0xFF, its stuffing byte.
  std::size_t body_start() const { return position_ + (last_ == 0xFF ? 1 : 0); }

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t position_;
  uint32_t last_ = 0;
  int left_ = 0;
};

// Reverses code_pass_count: the bits 1, 1, 1, 0 give two = 2 and a count of 5, and five = 31
// escapes to the 7-bit field.
int read_pass_count(HeaderReader& header) {
  if (header.bit() == 0) return 1;
  if (header.bit() == 0) return 2;
  const uint32_t two = header.bits(2);
  if (two != 3) return 3 + static_cast<int>(two);
  const uint32_t five = header.bits(5);
  if (five != 31) return 6 + static_cast<int>(five);
  return 37 + static_cast<int>(header.bits(7));
}

// Fills the record from the codestream's one packet; returns false if the stream
// does not have the expected shape.
bool load_peer_block(const std::vector<uint8_t>& stream, int modes, CodeBlockRecord& record) {
  // Walks the main-header segments by their length fields until the 0xFF93 marker. It takes the
  // guard bits and exponent from the 0xFF5C segment and steps over the 0xFF90 segment by a fixed
  // 12 bytes.
  std::size_t position = 2;  // after SOC
  int guard_bits = 0;
  int exponent = 0;
  while (position + 4 <= stream.size()) {
    const uint32_t marker = (stream[position] << 8) | stream[position + 1];
    const uint32_t length = (stream[position + 2] << 8) | stream[position + 3];
    if (marker == 0xFF93) break;
    if (marker == 0xFF5C) {
      guard_bits = stream[position + 4] >> 5;
      exponent = stream[position + 5] >> 3;
    }
    position += (marker == 0xFF90) ? 2 + 10 : 2 + length;
  }
  position += 2;  // SOD
  if (position >= stream.size()) return false;
  HeaderReader header(stream, position);
  // The packet must be marked non-empty and its block included, because the decoded record assumes
  // both.
  if (header.bit() != 1 || header.bit() != 1) return false;  // non-empty, included
  int zero_planes = 0;
  while (header.bit() == 0) ++zero_planes;
  const int passes = read_pass_count(header);
  int lblock = 3;
  while (header.bit() == 1) ++lblock;
  // One entry more than the pass count is reserved.
  record.reserve_passes(passes + 1, false);
  int pass = 0;
  uint32_t total = 0;
  for (int span : segment_passes(passes, modes)) {
    const uint32_t length = header.bits(lblock + floor_log2(static_cast<uint32_t>(span)));
    // The header gives only segment lengths, so the whole length is put on the segment's first
    // pass and 0 on the others; the lengths still add up to total.
    for (int k = 0; k < span; ++k) record.pass_lengths[pass + k] = k == 0 ? static_cast<int32_t>(length) : 0;
    pass += span;
    total += length;
  }
  const std::size_t body = header.body_start();
  if (body + total > stream.size()) return false;
  record.rows = kSide;
  record.cols = kSide;
  record.modes = modes;
  record.orientation = 0;
  // One guard bit and exponent 8 give 8 magnitude bits, the count the encoding test writes.
  record.magnitude_bits = guard_bits + exponent - 1;
  record.missing_msbs = zero_planes;
  record.num_passes = passes;
  // Two bytes more than the coded data, the same room that load_truncated leaves behind a prefix.
  record.reserve_data(static_cast<int32_t>(total) + 2, false);
  std::copy(stream.begin() + static_cast<std::ptrdiff_t>(body),
            stream.begin() + static_cast<std::ptrdiff_t>(body + total), record.data);
  return true;
}

TEST(PeerCodecTest, BlocksCodedByOpenJpegDecodeLosslesslyHere) {
  if (!tool_installed("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  const std::vector<int> image = test_image();
  const std::string stem = scratch_stem("peer_source");
  {
    std::ofstream pgx(stem + ".pgx", std::ios::binary);
    pgx << "PG ML +8 " << kSide << " " << kSide << "\n";
    for (int value : image) pgx.put(static_cast<char>(value));
  }
  testing::ScopedTestSinks sinks;
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::create();
  // No mode, each of the six single flag bits, and 63 with all of them set.
  for (int modes : {0, 1, 2, 4, 8, 16, 32, 63}) {
    const std::string command = "opj_compress -i " + stem + ".pgx -o " + stem + ".j2k -n 1 -b 64,64 -M " +
                                std::to_string(modes) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "modes " << modes;
    std::ifstream file(stem + ".j2k", std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CodeBlockRecord record;
    ASSERT_TRUE(load_peer_block(stream, modes, record)) << "modes " << modes;
    record.strict_mode = 1;  // every predictable termination must check out
    decoder->decode_block(record);
    // Decoded magnitudes sit from bit 30 down, so with 8 magnitude bits the shift is 23; the sign
    // is in bit 31, and adding 128 undoes the level shift.
    const int shift = 31 - record.magnitude_bits;
    std::vector<int> decoded(kSide * kSide);
    for (int i = 0; i < kSide * kSide; ++i) {
      const uint32_t word = static_cast<uint32_t>(record.samples[i]);
      const int magnitude = static_cast<int>((word & 0x7FFFFFFFu) >> shift);
      decoded[i] = 128 + ((word >> 31) != 0 ? -magnitude : magnitude);
    }
    EXPECT_EQ(decoded, image) << "modes " << modes;
  }
  std::remove((stem + ".pgx").c_str());
  std::remove((stem + ".j2k").c_str());
}

TEST(PeerCodecTest, BlocksCodedHereDecodeLosslesslyWithOpenJpeg) {
  if (!tool_installed("opj_decompress")) GTEST_SKIP() << "opj_decompress is not installed";
  const std::vector<int> image = test_image();

  for (int modes : {0, 1, 2, 4, 8, 16, 32, 63}) {
    CodeBlockRecord record;
    record.rows = kSide;
    record.cols = kSide;
    record.modes = modes;
    record.orientation = 0;
    record.magnitude_bits = kDepth;
    record.reserve_samples(kSide * kSide);
    int largest = 0;
    for (int i = 0; i < kSide * kSide; ++i) {
      // Level-shifted into -128..127 and stored in sign-magnitude form with the magnitude just
      // below the sign bit, as the decoding test expects to read it.
      const int v = image[i] - 128;
      const uint32_t magnitude = static_cast<uint32_t>(std::abs(v));
      largest = std::max(largest, std::abs(v));
      record.samples[i] = static_cast<int32_t>((v < 0 ? 0x80000000u : 0u) | (magnitude << (31 - kDepth)));
    }
    // Planes above the largest magnitude are missing: a largest value of 100 has floor_log2 6,
    // which gives 8 - 7 = 1.
    record.missing_msbs = kDepth - (floor_log2(static_cast<uint32_t>(largest)) + 1);
    // Three passes per coded plane minus two, because the top plane has only a cleanup pass: 7
    // planes give 19 passes.
    record.num_passes = 3 * (kDepth - record.missing_msbs) - 2;
    // The arguments are in encode_samples' order: reversible, msb_weight 1.0 and slope_floor 0.
    BlockEncoder::create()->encode_block(record, true, 1.0, 0);

    // A stem per mode keeps the files of different modes apart.
    const std::string stem = scratch_stem("peer_" + std::to_string(modes));
    const std::vector<uint8_t> stream = codestream(record, modes);
    std::ofstream(stem + ".j2k", std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const std::string command = "opj_decompress -i " + stem + ".j2k -o " + stem +
                                ".pgx >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "modes " << modes;
    // One PGX file per component, named with the component index.
    EXPECT_EQ(read_pgx(stem + "_0.pgx"), image) << "modes " << modes;
    std::remove((stem + ".j2k").c_str());
    std::remove((stem + "_0.pgx").c_str());
  }
}

}  // namespace
}  // namespace jp2codec
