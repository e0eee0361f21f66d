// A codestream reopened onto another source: a reopening that fails (no SOC, no
// SIZ, a main header that cannot be read, whether the new SIZ differs or not)
// leaves a codestream that refuses to read tiles but can be reopened onto a good
// source, which it then reads as a fresh read does. Whatever the previous
// source's headers and tiles left in the state goes with it: the levels and layers
// seen, the profile checks, the counting of bytes beyond a byte limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemorySource;
using testing::read_codestream;
using testing::ReadingPlan;
using testing::SinkError;
using testing::TileDecoder;
using testing::TileSamples;

constexpr std::uint32_t kSeekable = CodestreamSource::seekable;

// 2 x 2 tiles of 32 x 40 (a 72 x 60 image) or, for another SIZ, one 48 x 40 tile.
Bytes encode_tiled(int levels, int layers, const std::vector<std::string>& extra = {}) {
  const testing::Image image = testing::make_image(72, 60, 8, false, 1, 31);
  std::vector<std::string> texts = {"reversible=yes", "tile_size={32,40}", "block_size={8,8}",
                                    "levels=" + std::to_string(levels)};
  texts.insert(texts.end(), extra.begin(), extra.end());
  return testing::encode_image(image, texts, layers);
}

Bytes encode_other_size() {
  const testing::Image image = testing::make_image(48, 40, 8, false, 1, 7);
  return testing::encode_image(image, {"reversible=yes", "levels=1", "block_size={8,8}"}, 1);
}

// After SIZ, a COM segment whose length field is 1: the main header cannot be read.
Bytes with_unreadable_main_header(Bytes bytes) {
  const std::size_t siz_end = 4 + ((std::size_t{bytes[4]} << 8) | bytes[5]);
  const Bytes broken = {0xFF, 0x64, 0x00, 0x01};
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(siz_end), broken.begin(), broken.end());
  return bytes;
}

TileSamples read_all_tiles(Codestream codestream) {
  const CodecRect range = codestream.tile_range();
  TileSamples samples;
  for (int t = 0; t < range.size.y * range.size.x; ++t) {
    const CodecPoint index(range.origin.y + t / range.size.x, range.origin.x + t % range.size.x);
    samples.push_back(TileDecoder(codestream.acquire_tile(index)).finish());
  }
  return samples;
}

std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const SinkError& error) {
    return error.what();
  }
  return "no error";
}

TEST(ReopenedSourceTest, AFailedReopeningLeavesTheCodestreamReopenableOntoAGoodSource) {
  testing::ScopedTestSinks sinks;
  const Bytes first = encode_tiled(2, 2);
  const Bytes same_size = encode_tiled(1, 1);
  const Bytes other_size = encode_other_size();
  struct Failure {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  const Failure failures[] = {
      {"no SOC", Bytes{0x00, 0x01, 0x02, 0x03}, "does not start with an SOC marker"},
      {"no SIZ", Bytes{0xFF, 0x4F, 0xFF, 0x64, 0x00, 0x01}, "The SIZ segment after SOC is missing"},
      {"another SIZ, an unreadable main header", with_unreadable_main_header(other_size),
       "A marker segment of the main header cannot be read."},
      {"the same SIZ, an unreadable main header", with_unreadable_main_header(same_size),
       "A marker segment of the main header cannot be read."},
  };
  const Bytes* const goods[] = {&first, &same_size, &other_size};
  for (const Failure& failure : failures) {
    for (const Bytes* good : goods) {
      for (bool keep : {false, true}) {
        SCOPED_TRACE(std::string(failure.what) + ", then a source of " +
                     (good == &other_size ? "another size" : "the same size") + (keep ? ", data kept" : ""));
        MemorySource source(first, 512, kSeekable);
        MemorySource next(*good, 512, kSeekable);
        Codestream codestream;
        codestream.start_decoding(source);
        codestream.allow_reopen();
        if (keep) codestream.keep_decoded_data();
        read_all_tiles(codestream);
        for (int attempt = 0; attempt < 2; ++attempt) {
          MemorySource failing(failure.bytes, 512, kSeekable);
          const std::string error = error_of([&] { codestream.reopen_source(failing); });
          EXPECT_NE(error.find(failure.error), std::string::npos) << error;
          const std::string refusal = error_of([&] { codestream.acquire_tile(CodecPoint(0, 0)); });
          EXPECT_NE(refusal.find("its reopening failed"), std::string::npos) << refusal;
        }
        codestream.reopen_source(next);
        ReadingPlan fresh;
        EXPECT_EQ(read_all_tiles(codestream), read_codestream(*good, fresh).samples);
        codestream.dispose();
      }
    }
  }
}

// The counts of levels and layers that the tiles showed, the profile checks and the
// counting of unwanted bytes apart from the read limit start again with the next
// source, as they do in a fresh read of it.
TEST(ReopenedSourceTest, TheNextSourceIsJudgedByItsOwnHeadersAlone) {
  testing::ScopedTestSinks sinks;
  const Bytes deep = encode_tiled(4, 3, {"levels:T3=2"});
  const Bytes shallow = encode_tiled(1, 1);
  MemorySource source(deep, 512, kSeekable);
  Codestream codestream;
  codestream.start_decoding(source);
  codestream.allow_reopen();
  EXPECT_EQ(codestream.fewest_levels(), 4);
  EXPECT_EQ(codestream.most_layers_seen(), 1);
  read_all_tiles(codestream);
  EXPECT_EQ(codestream.fewest_levels(), 2);
  EXPECT_EQ(codestream.most_layers_seen(), 3);
  for (const Bytes* next_bytes : {&shallow, &deep}) {
    SCOPED_TRACE(next_bytes == &shallow ? "one level, one layer" : "four levels (two in tile 3), three layers");
    MemorySource next(*next_bytes, 512, kSeekable);
    codestream.reopen_source(next);
    const bool is_deep = next_bytes == &deep;
    EXPECT_EQ(codestream.fewest_levels(), is_deep ? 4 : 1) << "from the main header";
    EXPECT_EQ(codestream.most_layers_seen(), 1) << "before any tile";
    read_all_tiles(codestream);
    EXPECT_EQ(codestream.fewest_levels(), is_deep ? 2 : 1);
    EXPECT_EQ(codestream.most_layers_seen(), is_deep ? 3 : 1);
  }
  codestream.dispose();
}

// A Profile-0 codestream whose code-blocks break the profile warns when its tiles
// are read; a second one of the same SIZ read after reopening warns as well (the
// first one's violation once ended the checks for good).
TEST(ReopenedSourceTest, ProfileChecksStartAgainWithTheNextSource) {
  testing::ScopedTestSinks sinks;
  const testing::Image image = testing::make_image(64, 64, 8, false, 1, 3);
  const Bytes bytes = testing::encode_image(image, {"profile=0", "reversible=yes", "levels=2", "block_size={16,16}"}, 1);
  const char kWarning[] = "Profile-0 code-blocks must be 32 x 32 or 64 x 64.";
  sinks.warnings().clear();
  MemorySource source(bytes, 512, kSeekable);
  MemorySource next(bytes, 512, kSeekable);
  Codestream codestream;
  codestream.start_decoding(source);
  codestream.allow_reopen();
  read_all_tiles(codestream);
  EXPECT_NE(sinks.warnings().text().find(kWarning), std::string::npos) << sinks.warnings().text();
  sinks.warnings().clear();
  codestream.reopen_source(next);
  read_all_tiles(codestream);
  EXPECT_NE(sinks.warnings().text().find(kWarning), std::string::npos) << sinks.warnings().text();
  codestream.dispose();
}

// Bytes of unwanted packets read past a byte limit are counted apart from the
// limit; the next source has no limit, and its bytes all count as a fresh read's do.
TEST(ReopenedSourceTest, TheByteLimitAndItsCountingApartStayWithTheirSource) {
  testing::ScopedTestSinks sinks;
  const Bytes bytes = encode_tiled(2, 3, {"progression=RPCL"});
  ReadingPlan one_layer;
  one_layer.layer_limit = 1;
  const std::int64_t fresh_count = read_codestream(bytes, one_layer).byte_count;
  MemorySource source(bytes, 512, kSeekable);
  MemorySource next(bytes, 512, kSeekable);
  Codestream codestream;
  codestream.start_decoding(source);
  codestream.allow_reopen();
  codestream.restrict_input(0, 0, 0, 1, nullptr);
  codestream.limit_bytes(static_cast<std::int64_t>(bytes.size()) - 1, true);
  read_all_tiles(codestream);
  EXPECT_LT(codestream.byte_count(false), fresh_count) << "bytes of unwanted layers counted apart";
  codestream.reopen_source(next);
  read_all_tiles(codestream);
  EXPECT_EQ(codestream.byte_count(false), fresh_count);
  codestream.dispose();
}


// A source that fails part way: it throws the application's own exception once a
// chosen number of bytes has been handed out, or refuses every jump.
class FailingSource : public MemorySource {
 public:
  FailingSource(Bytes data, std::uint32_t flags, std::int64_t fail_after, bool refuse_jumps)
      : MemorySource(std::move(data), 97, flags), fail_after_(fail_after), refuse_jumps_(refuse_jumps) {}
  int fetch(std::uint8_t* buffer, int max_count) override {
    if (fail_after_ >= 0 && bytes_fetched() >= fail_after_) throw std::runtime_error("source failed");
    return MemorySource::fetch(buffer, max_count);
  }
  bool jump_to(std::int64_t position) override { return !refuse_jumps_ && MemorySource::jump_to(position); }

 private:
  std::int64_t fail_after_;
  bool refuse_jumps_;
};

// Whatever stops the reading of a tile part way (a source that throws, a source that
// refuses a jump, data cut inside a tile-part): once the application has finished
// the tile it held, the codestream reopens onto a good source and reads it as a
// fresh read does.
TEST(ReopenedSourceTest, ReadingStoppedByAFailureResumesOnAGoodSourceAfterReopening) {
  testing::ScopedTestSinks sinks;
  const Bytes bytes = encode_tiled(2, 2, {"progression=RPCL"});
  ReadingPlan fresh;
  const TileSamples expected = read_codestream(bytes, fresh).samples;
  for (std::uint32_t flags : {std::uint32_t{0}, kSeekable}) {
    for (bool keep : {false, true}) {
      for (std::int64_t fail_after = 0; fail_after < static_cast<std::int64_t>(bytes.size()); fail_after += 97) {
        for (int how = 0; how < 3; ++how) {
          SCOPED_TRACE("flags " + std::to_string(flags) + (keep ? ", kept" : "") + ", after " +
                       std::to_string(fail_after) + ", how " + std::to_string(how));
          const Bytes data = how == 2 ? Bytes(bytes.begin(), bytes.begin() + fail_after + 1) : bytes;
          FailingSource failing(data, flags, how == 0 ? fail_after : -1, how == 1);
          Codestream codestream;
          try {
            codestream.start_decoding(failing);
          } catch (...) {
            continue;
          }
          codestream.allow_reopen();
          if (keep) codestream.keep_decoded_data();
          std::vector<Tile> held;
          try {
            const CodecRect range = codestream.tile_range();
            for (int t = 0; t < range.size.y * range.size.x; ++t) {
              Tile tile = codestream.acquire_tile(CodecPoint(t / range.size.x, t % range.size.x));
              held.push_back(tile);
              TileDecoder(tile).finish();
              held.pop_back();
            }
          } catch (...) {
          }
          for (Tile& tile : held) {
            try {
              tile.finish();
            } catch (...) {
            }
          }
          MemorySource good(bytes, 512, flags);
          codestream.reopen_source(good);
          EXPECT_EQ(read_all_tiles(codestream), expected);
          codestream.dispose();
        }
      }
    }
  }
}

// Timing runs from the application's start_timing across reopenings, whether the
// next source has the same SIZ (the state is reset) or another (a state is built):
// the samples block-coded go on.
TEST(ReopenedSourceTest, TimingRunsFromStartTimingAcrossEveryReopening) {
  testing::ScopedTestSinks sinks;
  const Bytes tiled = encode_tiled(2, 1);
  const Bytes other = encode_other_size();
  for (const Bytes* next_bytes : {&tiled, &other}) {
    SCOPED_TRACE(next_bytes == &tiled ? "the same SIZ" : "another SIZ");
    MemorySource source(tiled, 512, kSeekable);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.allow_reopen();
    codestream.start_timing(2);
    read_all_tiles(codestream);
    std::int64_t first = 0;
    codestream.elapsed_seconds(first, true);
    EXPECT_EQ(first, 72 * 60) << "every sample of every band";
    MemorySource next(*next_bytes, 512, kSeekable);
    codestream.reopen_source(next);
    std::int64_t after_reopening = 0;
    codestream.elapsed_seconds(after_reopening, true);
    EXPECT_EQ(after_reopening, first);
    read_all_tiles(codestream);
    std::int64_t both = 0;
    codestream.elapsed_seconds(both, true);
    EXPECT_EQ(both, first + (next_bytes == &tiled ? first : 48 * 40));
    codestream.dispose();
  }
}

// The packet data of each tile-part: (tile, first byte, end), the SOT segments walked
// by their lengths.
struct TilePartData {
  int tile;
  std::size_t first, end;
};
std::vector<TilePartData> packet_data(const Bytes& bytes) {
  std::vector<TilePartData> parts;
  std::size_t sot = 2;
  while (bytes[sot + 1] != 0x90) sot += 2 + ((std::size_t{bytes[sot + 2]} << 8) | bytes[sot + 3]);
  while (sot + 1 < bytes.size() && bytes[sot + 1] == 0x90) {
    const std::size_t length = (std::size_t{bytes[sot + 6]} << 24) | (std::size_t{bytes[sot + 7]} << 16) |
                               (std::size_t{bytes[sot + 8]} << 8) | bytes[sot + 9];
    std::size_t sod = sot + 12;
    while (bytes[sod + 1] != 0x93) sod += 2 + ((std::size_t{bytes[sod + 2]} << 8) | bytes[sod + 3]);
    parts.push_back({(bytes[sot + 4] << 8) | bytes[sot + 5], sod + 2, sot + length});
    sot += length;
  }
  return parts;
}

// Damage met inside packets in strict mode (a byte set to 0xFF or cleared, every 9th byte of
// each tile-part's packet data) throws out of the packet reader through the error sink; from a
// seekable source the tiles after the damaged one then read exactly, and whether they are read
// or not, reopening onto the intact codestream reads it exactly: nothing of the failed packet
// reading (precincts parked or half read, SOP numbers, marker watches) carries over.
TEST(ReopenedSourceTest, AStrictModeErrorInsidePacketsLeavesNothingForTheNextSource) {
  testing::ScopedTestSinks sinks;
  const Bytes bytes = encode_tiled(2, 2,
                                   {"progression=RPCL", "sop_markers=yes", "eph_markers=yes",
                                    "use_precincts=yes", "precinct_size={8,8}", "write_plt=yes"});
  ReadingPlan fresh;
  const TileSamples expected = read_codestream(bytes, fresh).samples;
  int errors = 0;
  for (std::uint32_t flags : {std::uint32_t{0}, kSeekable}) {
    for (const TilePartData& part : packet_data(bytes)) {
      for (std::size_t at = part.first; at < part.end; at += 9) {
        for (std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
          SCOPED_TRACE("flags " + std::to_string(flags) + ", byte " + std::to_string(at) + " set to " +
                       std::to_string(value));
          Bytes damaged = bytes;
          damaged[at] = value;
          MemorySource source(damaged, 512, flags);
          Codestream codestream;
          codestream.start_decoding(source);
          codestream.allow_reopen();
          codestream.use_strict_mode();
          std::vector<Tile> held;
          int failed = -1;  // the tile whose reading failed
          const int tiles = static_cast<int>(expected.size());
          for (int t = 0; t < tiles && failed < 0; ++t) {
            try {
              held.push_back(codestream.acquire_tile(CodecPoint(t / 2, t % 2)));
              TileDecoder(held.back()).finish();
              held.pop_back();
            } catch (const SinkError&) {
              failed = t;
              ++errors;
            }
          }
          for (Tile& tile : held) tile.finish();
          if (failed >= 0 && flags == kSeekable) {
            // The tiles not read yet read on exactly.
            EXPECT_EQ(failed, part.tile);
            for (int t = failed + 1; t < tiles; ++t) {
              EXPECT_EQ(TileDecoder(codestream.acquire_tile(CodecPoint(t / 2, t % 2))).finish(), expected[t])
                  << t;
            }
          }
          MemorySource good(bytes, 512, flags);
          codestream.reopen_source(good);
          EXPECT_EQ(read_all_tiles(codestream), expected);
          codestream.dispose();
        }
      }
    }
  }
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace jp2codec
