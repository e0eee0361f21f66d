// The application's in-memory road, built from the public headers alone: every
// code-block of a peer's codestream is read and copied into a codestream kept in
// memory, whose precincts then give their packets; put in progression order behind
// the source's own main and tile headers, they make a codestream that decodes to the
// source's samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/code_block_record.h"
#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"

namespace {

using jp2codec::CodecPoint;
using jp2codec::CodecRect;
using jp2codec::Codestream;
using jp2codec::CodeBlockRecord;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
  Bytes bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
    std::fclose(file);
  }
  return bytes;
}

// A whole codestream held in memory, read from any position.
class BytesSource : public jp2codec::CodestreamSource {
 public:
  explicit BytesSource(const Bytes& bytes) : bytes_(bytes) {}
  std::uint32_t feature_flags() override { return seekable; }
  int fetch(std::uint8_t* buffer, int max_count) override {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(max_count), bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<int>(count);
  }
  bool jump_to(std::int64_t position) override {
    if (position < 0 || static_cast<std::size_t>(position) > bytes_.size()) return false;
    position_ = static_cast<std::size_t>(position);
    return true;
  }

 private:
  const Bytes& bytes_;
  std::size_t position_ = 0;
};

// Collects the packets a precinct hands out.
class PacketBytes : public jp2codec::ByteOutput {
 public:
  void drain_buffer() override {
    bytes_.insert(bytes_.end(), buffered_bytes(), buffered_bytes() + buffered_count());
    clear_buffer();
  }
  Bytes take() {
    drain_buffer();
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
};

std::uint16_t u16_at(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}
std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) << 16 | u16_at(bytes, at + 2);
}

// The source's headers: the main header, and each tile's header from its SOT to its
// SOD (the peer writes one tile-part per tile).
struct SourceHeaders {
  Bytes main;
  std::map<int, Bytes> tiles;
};

SourceHeaders headers_of(const Bytes& codestream) {
  SourceHeaders headers;
  std::size_t at = 2;  // after SOC
  while (u16_at(codestream, at) != 0xFF90) at += 2 + u16_at(codestream, at + 2);
  headers.main.assign(codestream.begin(), codestream.begin() + static_cast<long>(at));
  while (at + 12 <= codestream.size() && u16_at(codestream, at) == 0xFF90) {
    const int tile = u16_at(codestream, at + 4);
    const std::size_t end = at + u32_at(codestream, at + 6);
    std::size_t header_end = at;
    while (u16_at(codestream, header_end) != 0xFF93) header_end += 2 + u16_at(codestream, header_end + 2);
    headers.tiles[tile].assign(codestream.begin() + static_cast<long>(at),
                               codestream.begin() + static_cast<long>(header_end + 2));
    at = end;
  }
  return headers;
}

// Copies what a block's packets brought (read from the source) into a block taken
// for writing: its zero bit-planes, passes, pass lengths and slopes, and bytes.
void copy_block(const CodeBlockRecord& from, CodeBlockRecord& to) {
  to.missing_msbs = from.missing_msbs;
  to.num_passes = from.num_passes;
  to.reserve_passes(from.num_passes, false);
  std::int32_t bytes = 0;
  for (int p = 0; p < from.num_passes; ++p) {
    to.pass_lengths[p] = from.pass_lengths[p];
    to.pass_slopes[p] = from.pass_slopes[p];
    bytes += from.pass_lengths[p];
  }
  to.reserve_data(bytes, false);
  if (bytes > 0) std::memcpy(to.data, from.data, static_cast<std::size_t>(bytes));
}

// The packets of one tile of the copy: (component, resolution, precinct) -> one
// byte string per layer.
using TilePackets = std::map<std::tuple<int, int, int>, std::vector<Bytes>>;

// Copies every block of one precinct of the source into the in-memory precinct.
void copy_precinct(jp2codec::Resolution source, jp2codec::Precinct copy) {
  for (int b = source.level_index() == 0 ? 0 : 1; b <= (source.level_index() == 0 ? 0 : 3); ++b) {
    CodecRect blocks;
    if (!copy.block_range(b, blocks)) continue;
    jp2codec::Subband band = source.band(b);
    for (int y = blocks.origin.y; y < blocks.origin.y + blocks.size.y; ++y) {
      for (int x = blocks.origin.x; x < blocks.origin.x + blocks.size.x; ++x) {
        CodeBlockRecord* read = band.take_block(CodecPoint(y, x));
        CodeBlockRecord* written = copy.take_block(b, CodecPoint(y, x));
        copy_block(*read, *written);
        band.return_block(read);
        copy.return_block(written);
      }
    }
  }
}

// Takes the precinct's packets out one layer at a time.
std::vector<Bytes> packets_of(jp2codec::Precinct precinct, int layers) {
  std::vector<Bytes> packets;
  for (int l = 0; l < layers; ++l) {
    int reached = l + 1;
    std::int64_t bytes = 0;
    PacketBytes output;
    EXPECT_TRUE(precinct.produce_packets(l, 0, reached, bytes, output));
    packets.push_back(output.take());
  }
  return packets;
}

TilePackets copy_tile(jp2codec::Tile source, jp2codec::Tile copy) {
  TilePackets packets;
  for (int c = 0; c < source.component_count(); ++c) {
    for (int r = 0; r < source.component(c).resolution_count(); ++r) {
      jp2codec::Resolution from = source.component(c).resolution(r);
      jp2codec::Resolution to = copy.component(c).resolution(r);
      const CodecRect range = to.precinct_range();
      for (int p = 0; p < range.size.y * range.size.x; ++p) {
        jp2codec::Precinct precinct =
            to.acquire_precinct(CodecPoint(range.origin.y + p / range.size.x, range.origin.x + p % range.size.x));
        copy_precinct(from, precinct);
        EXPECT_TRUE(precinct.all_blocks_closed());
        packets[{c, r, p}] = packets_of(precinct, source.layer_count());
        precinct.release();
      }
    }
  }
  return packets;
}

// The tile's packets in RLCP order (the peer codestream's), behind its own header
// with the tile-part length set to what follows.
void append_tile(const Bytes& header, const TilePackets& packets, int layers, Bytes& out) {
  int resolutions = 0;
  for (const auto& entry : packets) resolutions = std::max(resolutions, std::get<1>(entry.first) + 1);
  Bytes body;
  for (int r = 0; r < resolutions; ++r) {
    for (int l = 0; l < layers; ++l) {
      for (const auto& entry : packets) {
        if (std::get<1>(entry.first) == r) body.insert(body.end(), entry.second[l].begin(), entry.second[l].end());
      }
    }
  }
  const std::size_t start = out.size();
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  const std::uint32_t length = static_cast<std::uint32_t>(header.size() + body.size());
  for (int i = 0; i < 4; ++i) out[start + 6 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
}

// Every tile-component's samples as the synthesis stages make them (before any
// colour transform), tile after tile.
std::vector<std::int32_t> decoded_samples(const Bytes& bytes, bool recovery = false) {
  BytesSource source(bytes);
  Codestream codestream;
  codestream.start_decoding(source);
  if (recovery) codestream.use_recovery_mode(false);
  std::vector<std::int32_t> samples;
  const CodecRect tiles = codestream.tile_range();
  for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
    jp2codec::Tile tile =
        codestream.acquire_tile(CodecPoint(tiles.origin.y + t / tiles.size.x, tiles.origin.x + t % tiles.size.x));
    for (int c = 0; c < tile.component_count(); ++c) {
      jp2codec::Resolution top = tile.component(c).resolution();
      const CodecRect region = top.region();
      const bool reversible = top.is_reversible();
      jp2codec::SampleArena arena;
      std::unique_ptr<jp2codec::PullStage> stage = jp2codec::make_synthesis_stage(top, arena, false, 1.0f);
      jp2codec::SampleLine line;
      line.reserve(arena, region.size.x, reversible, false);
      std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
      arena.attach_block(block.data());
      line.take_storage();
      for (int y = 0; y < region.size.y; ++y) {
        stage->pull_line(line, false);
        for (int x = 0; x < region.size.x; ++x) {
          std::int32_t value = 0;
          if (reversible) {
            value = line.ints()[x];
          } else {
            std::memcpy(&value, &line.floats()[x], sizeof value);
          }
          samples.push_back(value);
        }
      }
    }
    tile.finish();
  }
  codestream.dispose();
  return samples;
}

// Copies every block of the source codestream into an in-memory codestream and
// puts the packets taken out of it behind the source's own headers (those of the
// complete codestream: a cut source lacks some).
Bytes copied_in_memory(const Bytes& source_bytes, const SourceHeaders& headers, bool recovery) {
  BytesSource source_input(source_bytes);
  Codestream source;
  source.start_decoding(source_input);
  if (recovery) source.use_recovery_mode(false);
  jp2codec::ParameterGroup* source_root = source.get_parameter_root();
  Codestream copy;
  EXPECT_TRUE(copy.start_in_memory(*static_cast<jp2codec::SizParameters*>(source_root)));
  copy.get_parameter_root()->copy_list_from(source_root, 0, 0, false, false, false);
  copy.get_parameter_root()->finalize_list();

  Bytes rebuilt = headers.main;
  const CodecRect tiles = source.tile_range();
  for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
    const CodecPoint index(tiles.origin.y + t / tiles.size.x, tiles.origin.x + t % tiles.size.x);
    jp2codec::Tile from = source.acquire_tile(index);
    jp2codec::Tile to = copy.acquire_tile(index);
    EXPECT_EQ(from.layer_count(), 3);
    const TilePackets packets = copy_tile(from, to);
    append_tile(headers.tiles.at(from.number()), packets, from.layer_count(), rebuilt);
    from.finish();
    to.finish();
  }
  rebuilt.push_back(0xFF);
  rebuilt.push_back(0xD9);
  source.dispose();
  copy.dispose();
  return rebuilt;
}

const char kPeerCodestream[] = "/tier2/rlcp_precincts.j2k";

TEST(InMemoryCopy, EveryBlockOfAPeerCodestreamCopiedInMemoryGivesPacketsThatDecodeAlike) {
  const Bytes original = read_file(std::string(JP2CODEC_TEST_DATA) + kPeerCodestream);
  ASSERT_FALSE(original.empty());
  const SourceHeaders headers = headers_of(original);
  ASSERT_EQ(headers.tiles.size(), 4u);
  const Bytes rebuilt = copied_in_memory(original, headers, false);
  const std::vector<std::int32_t> expected = decoded_samples(original);
  ASSERT_EQ(expected.size(), 96u * 80u * 3u);
  EXPECT_EQ(decoded_samples(rebuilt), expected);
}

// Errors reach the test as exceptions carrying their text instead of ending the
// process; warnings (of the cut data) are kept apart.
class ErrorsThrown : public jp2codec::MessageSink {
 public:
  ErrorsThrown() {
    jp2codec::install_error_sink(this);
    jp2codec::install_warning_sink(&warnings_);
  }
  ~ErrorsThrown() override {
    jp2codec::install_error_sink(nullptr);
    jp2codec::install_warning_sink(nullptr);
  }
  void add_text(const char* text) override { text_ += text; }
  void flush_text(bool end_of_message) override {
    if (end_of_message) throw std::runtime_error(std::move(text_));
  }

 private:
  std::string text_;
  jp2codec::MessageSink warnings_;
};

// A codestream cut inside its last tile-part, read in recovery mode: every pass that
// came, those of the layer the cut runs through included, goes into the copy, which
// then decodes as the cut codestream does.
TEST(InMemoryCopy, ACutCodestreamCopiedInMemoryKeepsEveryPassThatCame) {
  ErrorsThrown errors;
  // One segment per contribution, and one per coding pass.
  for (const char* file : {kPeerCodestream, "/tier2/rlcp_terminated.j2k"}) {
    SCOPED_TRACE(file);
    const Bytes original = read_file(std::string(JP2CODEC_TEST_DATA) + file);
    ASSERT_FALSE(original.empty());
    const SourceHeaders headers = headers_of(original);
    std::size_t last_tile_part = 0;
    for (std::size_t at = 0; at + 1 < original.size(); ++at) {
      if (original[at] == 0xFF && original[at + 1] == 0x90) last_tile_part = at;
    }
    const std::size_t data_start = last_tile_part + headers.tiles.rbegin()->second.size();
    const std::size_t data_bytes = original.size() - 2 - data_start;
    for (const int percent : {20, 45, 70, 90, 99}) {
      SCOPED_TRACE("cut at " + std::to_string(percent) + "% of the last tile-part's data");
      const Bytes cut(original.begin(), original.begin() + static_cast<long>(data_start + data_bytes * percent / 100));
      const std::vector<std::int32_t> expected = decoded_samples(cut, true);
      EXPECT_EQ(decoded_samples(copied_in_memory(cut, headers, true)), expected);
    }
  }
}

}  // namespace
