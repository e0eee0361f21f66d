// What a tile's reading took from its tile-parts is held against everything the
// codestream said about that tile: every byte of every tile-part belongs to a packet,
// every tile-part that TNsot announces comes once, the progression gets all its
// packets (also with TNsot 0 or a last tile-part that runs to the end), a TLM entry
// names the tile whose tile-part lies at its address, and PLT lengths agree with the
// packets read at their addresses. Damage is an error in normal and strict mode and
// a warning in recovery mode, whatever the source. The codestreams are written by
// opj_compress at test time (a test skips when it is missing) and by this codec.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/image_files.h"
#include "support/io_memory_streams.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::ReadingPlan;
using testing::TilePartPlace;
using testing::TileSamples;

constexpr std::uint32_t kSeekable = CodestreamSource::seekable;
constexpr std::uint32_t kSequential = 0;

bool opj_compress_present() { return std::system("command -v opj_compress >/dev/null 2>&1") == 0; }

std::optional<Bytes> file_contents(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Bytes bytes;
  unsigned char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
  std::fclose(file);
  return bytes;
}

const testing::Image& grey_image() {
  static const testing::Image image = testing::make_image(97, 83, 8, false, 1, 66);
  return image;
}

// What opj_compress writes of the 97 x 83 grey image with the options (kept per
// option text for the whole run).
Bytes opj_written(const std::string& options) {
  static std::map<std::string, Bytes> written;
  const auto found = written.find(options);
  if (found != written.end()) return found->second;
  const std::string base = ::testing::TempDir() + "tile_part_account_" + std::to_string(written.size());
  testing::write_pnm(base + ".pgm", grey_image());
  const std::string command =
      "opj_compress -i " + base + ".pgm -o " + base + ".j2k " + options + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const std::optional<Bytes> bytes = file_contents(base + ".j2k");
  if (!bytes.has_value()) return {};
  return written[options] = *bytes;
}

std::uint32_t psot_of(const Bytes& bytes, std::size_t sot) {
  return (std::uint32_t{bytes[sot + 6]} << 24) | (bytes[sot + 7] << 16) | (bytes[sot + 8] << 8) | bytes[sot + 9];
}

void set_psot(Bytes& bytes, std::size_t sot, std::uint32_t psot) {
  for (int i = 0; i < 4; ++i) bytes[sot + 6 + i] = static_cast<std::uint8_t>(psot >> (24 - 8 * i));
}

// Where the tile-part's SOD ends (its packet data start).
std::size_t data_start(const Bytes& bytes, std::size_t sot) {
  std::size_t at = sot + 12;
  while (bytes[at] != 0xFF || bytes[at + 1] != 0x93) at += 2 + ((bytes[at + 2] << 8) | bytes[at + 3]);
  return at + 2;
}

// Every tile-part of a tile read in raster order (the places in codestream order).
std::vector<TilePartPlace> parts_of_tile(const Bytes& bytes, int tile) {
  std::vector<TilePartPlace> parts;
  for (const TilePartPlace& place : testing::tile_part_places(bytes)) {
    if (place.tile == tile) parts.push_back(place);
  }
  return parts;
}

void remove_tile_part(Bytes& bytes, std::size_t sot) {
  const std::size_t psot = psot_of(bytes, sot);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(sot),
              bytes.begin() + static_cast<std::ptrdiff_t>(sot + psot));
}

struct Reading {
  std::string error;
  std::string warnings;
  TileSamples samples;
};

// How the codestream is read: every tile once, only the tiles of a region (the
// others passed over), or with the decoded data kept (every tile, read twice).
enum class Kind { whole, region, persistent };

TileSamples read_persistently(const Bytes& bytes, std::uint32_t flags, const std::string& mode) {
  testing::MemorySource source(bytes, 512, flags);
  Codestream codestream;
  codestream.start_decoding(source);
  TileSamples samples;
  try {
    codestream.keep_decoded_data();
    if (mode == "recovery") codestream.use_recovery_mode(false);
    if (mode == "strict") codestream.use_strict_mode();
    const CodecRect tiles = codestream.tile_range();
    for (int pass = 0; pass < 2; ++pass) {
      samples.clear();
      for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
        Tile tile = codestream.acquire_tile(
            CodecPoint(tiles.origin.y + t / tiles.size.x, tiles.origin.x + t % tiles.size.x));
        samples.push_back(testing::TileDecoder(tile).finish());
      }
    }
  } catch (...) {
    codestream.dispose();
    throw;
  }
  codestream.dispose();
  return samples;
}

Reading read_in_mode(const Bytes& bytes, std::uint32_t flags, const std::string& mode,
                     testing::MemorySource* source = nullptr, Kind kind = Kind::whole,
                     const CodecRect& region = CodecRect()) {
  testing::ScopedTestSinks sinks;
  ReadingPlan plan;
  plan.source_flags = flags;
  plan.strict = mode == "strict";
  plan.recovery = mode == "recovery";
  plan.restrict_region = kind == Kind::region;
  plan.region = region;
  Reading reading;
  try {
    if (kind == Kind::persistent) {
      reading.samples = read_persistently(bytes, flags, mode);
    } else {
      reading.samples =
          source != nullptr ? read_codestream(*source, plan).samples : read_codestream(bytes, plan).samples;
    }
  } catch (const testing::SinkError& thrown) {
    reading.error = thrown.what();
  }
  reading.warnings = sinks.warnings().text();
  return reading;
}

void expect_reported_by(const Reading& reading, const std::string& mode, const std::string& expected) {
  if (mode != "recovery") {
    EXPECT_NE(reading.error, "");
    EXPECT_NE(reading.error.find(expected), std::string::npos) << "error: " << reading.error;
    return;
  }
  EXPECT_EQ(reading.error, "");
  EXPECT_NE(reading.warnings, "");
  EXPECT_NE(reading.warnings.find(expected), std::string::npos) << "warnings: " << reading.warnings;
}

// The damage is reported in every mode and from each source, whether the whole image,
// a region (when one is given) or the image with its data kept is read: an error in
// normal and strict mode (naming `expected`), a warning in recovery mode, which reads
// on.
void expect_reported(const Bytes& bytes, const std::string& expected,
                     std::vector<std::uint32_t> sources = {kSeekable, kSequential},
                     std::optional<CodecRect> region = std::nullopt) {
  for (const Kind kind : {Kind::whole, Kind::region, Kind::persistent}) {
    if (kind == Kind::region && !region.has_value()) continue;
    for (const std::uint32_t flags : sources) {
      for (const std::string mode : {"normal", "strict", "recovery"}) {
        SCOPED_TRACE(std::string(kind == Kind::whole ? "whole, " : kind == Kind::region ? "region, " : "kept, ") +
                     (flags == kSeekable ? "seekable, " : "sequential, ") + mode);
        expect_reported_by(read_in_mode(bytes, flags, mode, nullptr, kind, region.value_or(CodecRect())), mode,
                           expected);
      }
    }
  }
}

void expect_read_exactly(const Bytes& bytes, const TileSamples& reference,
                         std::vector<std::uint32_t> sources = {kSeekable, kSequential}) {
  for (const std::uint32_t flags : sources) {
    for (const std::string mode : {"normal", "strict", "recovery"}) {
      SCOPED_TRACE((flags == kSeekable ? "seekable, " : "sequential, ") + mode);
      const Reading reading = read_in_mode(bytes, flags, mode);
      EXPECT_EQ(reading.error, "");
      EXPECT_EQ(reading.warnings, "");
      EXPECT_EQ(reading.samples, reference);
    }
  }
}

TileSamples samples_of(const Bytes& bytes) {
  const Reading reading = read_in_mode(bytes, kSeekable, "strict");
  EXPECT_EQ(reading.error, "");
  return reading.samples;
}

// Regions of the 97 x 83 image: inside tile 0 (of 48 x 48 tiles), inside tile 1, and
// the top left corner.
const CodecRect kTile0(CodecPoint(10, 10), CodecPoint(20, 20));
const CodecRect kTile1(CodecPoint(10, 60), CodecPoint(20, 20));
const CodecRect kTopLeft(CodecPoint(0, 0), CodecPoint(16, 16));

// Tile 0 in four tile-parts by resolution, TNsot 4, two layers: 2 x 2 tiles.
const char kByResolution[] = "-t 48,48 -TP R -p RPCL -r 10,1 -n 4";
// 3 x 2 tiles, one tile-part each (TNsot 1).
const char kOnePartPerTile[] = "-t 48,48 -n 3";

// Two bytes 00 added at the end of tile 0's first tile-part (its Psot grown by 2) were
// read as two empty packets: tile 0's packets shifted by one resolution and its last
// two tile-parts were never read. With SOP or EPH markers, recovery mode passed the
// packets after them over without a word.
TEST(TilePartAccountTest, BytesNoPacketClaimsInAnEarlierTilePartAreReported) {
  if (!opj_compress_present()) GTEST_SKIP() << "opj_compress is not installed";
  for (const std::string markers : {"", " -SOP", " -EPH"}) {
    SCOPED_TRACE(markers);
    const Bytes original = opj_written(kByResolution + markers);
    ASSERT_FALSE(original.empty());
    expect_read_exactly(original, samples_of(original));
    const std::vector<TilePartPlace> parts = parts_of_tile(original, 0);
    ASSERT_EQ(parts.size(), 4u);
    ASSERT_EQ(original[parts[0].offset + 11], 4);  // TNsot
    Bytes bytes = original;
    const std::size_t end = parts[0].offset + psot_of(bytes, parts[0].offset);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(end), 2, 0x00);
    set_psot(bytes, parts[0].offset, psot_of(bytes, parts[0].offset) + 2);
    // The packet reader finds an SOP out of turn or a missing EPH first.
    expect_reported(bytes, markers.empty() ? "of tile 0" : "", {kSeekable, kSequential}, kTile0);
  }
}

// Psot 0 in tile 0's last tile-part, which other tiles' tile-parts follow: reported
// when the tile was read once, but with the decoded data kept the tile never asked
// for a packet after its last one, and the other tiles decoded empty without a word.
TEST(TilePartAccountTest, ATilePartThatRunsToTheEndButIsNotTheLastIsReported) {
  if (!opj_compress_present()) GTEST_SKIP() << "opj_compress is not installed";
  const Bytes original = opj_written(kByResolution);
  ASSERT_FALSE(original.empty());
  Bytes bytes = original;
  const TilePartPlace last_of_tile0 = parts_of_tile(original, 0).back();
  ASSERT_LT(last_of_tile0.offset, testing::tile_part_places(original).back().offset);
  set_psot(bytes, last_of_tile0.offset, 0);
  expect_reported(bytes, "whose length 0 claims the rest of the codestream", {kSeekable, kSequential}, kTile0);
}

// A TPsot out of order or a TNsot that disagrees with the tile's earlier one ended the
// decode in recovery mode too: now a warning there, and the other tiles decode as
// before.
TEST(TilePartAccountTest, TilePartNumbersOutOfOrderAreAWarningInRecoveryMode) {
  if (!opj_compress_present()) GTEST_SKIP() << "opj_compress is not installed";
  const Bytes original = opj_written(kByResolution);
  ASSERT_FALSE(original.empty());
  const TileSamples reference = samples_of(original);
  const std::vector<TilePartPlace> parts = parts_of_tile(original, 0);
  ASSERT_EQ(parts.size(), 4u);
  struct Case {
    const char* what;
    std::size_t at;  // the byte changed
    std::uint8_t value;
    const char* expected;
  };
  const Case cases[] = {
      {"TPsot 2 made 3", parts[2].offset + 10, 3, "tile-part 3 comes where 2 was expected"},
      {"TNsot 4 made 5", parts[1].offset + 11, 5, "announce 4 and 5 tile-parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = original;
    bytes[c.at] = c.value;
    expect_reported(bytes, c.expected, {kSeekable, kSequential}, kTile0);
    for (const std::uint32_t flags : {kSeekable, kSequential}) {
      const Reading reading = read_in_mode(bytes, flags, "recovery");
      ASSERT_EQ(reading.samples.size(), reference.size());
      for (std::size_t t = 1; t < reference.size(); ++t) EXPECT_EQ(reading.samples[t], reference[t]) << "tile " << t;
    }
  }
}

// The tile-parts that a tile's TNsot announces are all read, or the tile is reported;
// with TNsot 0 the progression must still get every packet. Our own writer puts
// TNsot 0 on every tile-part but the last.
TEST(TilePartAccountTest, ATileWhoseLastTilePartIsMissingIsReported) {
  if (!opj_compress_present()) GTEST_SKIP() << "opj_compress is not installed";
  const Bytes original = opj_written(kByResolution);
  ASSERT_FALSE(original.empty());
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "TNsot 4" : "TNsot 0");
    Bytes bytes = original;
    if (!announced) {
      for (const TilePartPlace& place : testing::tile_part_places(bytes)) bytes[place.offset + 11] = 0;
      expect_read_exactly(bytes, samples_of(original));
    }
    remove_tile_part(bytes, parts_of_tile(bytes, 0)[3].offset);
    expect_reported(bytes, "tile 0", {kSeekable, kSequential}, kTile0);
  }
  // Our own: tile-parts by resolution, TNsot 0 but on the last.
  const Bytes own = testing::encode_image(grey_image(), {"tile_size={48,48}", "levels=3", "tile_part_division=R"});
  const std::vector<TilePartPlace> parts = parts_of_tile(own, 1);
  ASSERT_EQ(parts.size(), 4u);
  ASSERT_EQ(own[parts[0].offset + 11], 0);
  expect_read_exactly(own, samples_of(own));
  for (const int removed : {1, 2}) {
    SCOPED_TRACE(std::to_string(removed) + " last tile-parts of tile 1 removed");
    Bytes bytes = own;
    for (int r = 0; r < removed; ++r) remove_tile_part(bytes, parts_of_tile(bytes, 1).back().offset);
    expect_reported(bytes, "tile 1", {kSeekable, kSequential}, kTile1);
  }
}

// The second tile-part's Isot 1 changed to 0: a tile-part of tile 0, whose one
// announced tile-part was read, and tile 1 decoded empty without a word.
TEST(TilePartAccountTest, ATilePartOfATileAlreadyCompleteIsReported) {
  if (!opj_compress_present()) GTEST_SKIP() << "opj_compress is not installed";
  const Bytes original = opj_written(kOnePartPerTile);
  ASSERT_FALSE(original.empty());
  const std::vector<TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 6u);
  ASSERT_EQ(original[places[1].offset + 5], 1);
  Bytes bytes = original;
  bytes[places[1].offset + 5] = 0;
  expect_reported(bytes, "tile 0", {kSeekable, kSequential}, kTile1);
}

// Our own codestream with one TLM entry per tile, entry 2's Ttlm lowered from 2 to 1:
// tile 1 took tile 2's tile-part address as its second and tile 2 decoded empty. A
// sequential source does not use TLM and reads the image exactly.
TEST(TilePartAccountTest, ATileLengthEntryThatNamesAnotherTileIsReported) {
  const Bytes original =
      testing::encode_image(grey_image(), {"tile_size={48,48}", "tlm_entries=1", "levels=3"});
  const TileSamples reference = samples_of(original);
  std::size_t tlm = 2;
  while (!(original[tlm] == 0xFF && original[tlm + 1] == 0x55)) {
    tlm += 2 + ((original[tlm + 2] << 8) | original[tlm + 3]);
  }
  const std::size_t entry2 = tlm + 6 + 2 * 6;
  ASSERT_EQ(original[tlm + 5], 0x60);
  ASSERT_EQ(original[entry2 + 1], 2);
  Bytes bytes = original;
  bytes[entry2 + 1] = 1;
  expect_reported(bytes, "tile 2", {kSeekable});
  // Read alone, the tile that TLM lists no tile-part for finds it out too.
  expect_reported(bytes, "tile 2", {kSeekable}, CodecRect(CodecPoint(0, 96), CodecPoint(48, 1)));
  expect_read_exactly(bytes, reference, {kSequential});
}

// PLT: the first packet-header byte set to 0 was read at its PLT address without a
// word from a seekable source (the sequential one reports bytes left over), and so
// were two adjacent PLT lengths shifted in opposite directions.
TEST(TilePartAccountTest, PacketsReadAtTheirPacketLengthAddressesAreHeldAgainstTheLengths) {
  if (!opj_compress_present()) GTEST_SKIP() << "opj_compress is not installed";
  const Bytes original = opj_written("-PLT -p RPCL -n 3 -b 16,16 -c [16,16] -r 1");
  ASSERT_FALSE(original.empty());
  expect_read_exactly(original, samples_of(original));
  const std::vector<TilePartPlace> places = testing::tile_part_places(original);
  ASSERT_EQ(places.size(), 1u);
  const std::size_t sot = places[0].offset;
  {
    SCOPED_TRACE("first packet-header byte 0");
    Bytes bytes = original;
    ASSERT_NE(bytes[data_start(bytes, sot)], 0);
    bytes[data_start(bytes, sot)] = 0;
    expect_reported(bytes, "bytes", {kSeekable}, kTopLeft);
    // Read in codestream order, the packets after it are misread: any error will do.
    expect_reported(bytes, "", {kSequential});
  }
  {
    // With SOP markers, recovery mode passed the packets after it over without a word.
    SCOPED_TRACE("first packet-header byte 0, SOP markers, tile-parts");
    const Bytes with_sop = opj_written("-t 48,48 -TP L -PLT -SOP -p LRCP -r 8,3,1 -n 3");
    ASSERT_FALSE(with_sop.empty());
    expect_read_exactly(with_sop, samples_of(with_sop));
    Bytes bytes = with_sop;
    const std::size_t header = data_start(bytes, testing::tile_part_places(bytes)[0].offset) + 6;  // after SOP
    ASSERT_NE(bytes[header], 0);
    bytes[header] = 0;
    expect_reported(bytes, "", {kSeekable, kSequential}, kTile0);
  }
  // Two adjacent one-byte lengths (below 128), the first grown and the second lowered.
  std::size_t plt = sot + 12;
  while (!(original[plt] == 0xFF && original[plt + 1] == 0x58)) {
    plt += 2 + ((original[plt + 2] << 8) | original[plt + 3]);
  }
  const std::size_t plt_end = plt + 2 + ((original[plt + 2] << 8) | original[plt + 3]);
  std::size_t first = 0;
  std::size_t previous_start = plt + 5;  // after Zplt
  for (std::size_t at = plt + 5; at < plt_end; ++at) {
    const bool single = at == previous_start && (original[at] & 0x80) == 0;
    if (single && at + 1 < plt_end && (original[at + 1] & 0x80) == 0 && original[at + 1] > 3 && original[at] < 120) {
      first = at;
      break;
    }
    if ((original[at] & 0x80) == 0) previous_start = at + 1;
  }
  ASSERT_NE(first, 0u) << "no two adjacent one-byte lengths";
  for (const int shift : {1, 3}) {
    SCOPED_TRACE("lengths shifted by " + std::to_string(shift));
    Bytes bytes = original;
    bytes[first] = static_cast<std::uint8_t>(bytes[first] + shift);
    bytes[first + 1] = static_cast<std::uint8_t>(bytes[first + 1] - shift);
    expect_reported(bytes, "PLT", {kSeekable}, CodecRect(CodecPoint(0, 0), CodecPoint(83, 97)));
  }
}

// A last tile-part whose Psot is 0 (it runs to EOC), cut: what is reported with a known
// Psot was read without a word. (Only EOC missing, the data are whole.)
TEST(TilePartAccountTest, ACutInsideALastTilePartThatRunsToTheEndIsReported) {
  if (!opj_compress_present()) GTEST_SKIP() << "opj_compress is not installed";
  for (const char* options : {"-n 3", kOnePartPerTile}) {
    SCOPED_TRACE(options);
    const Bytes original = opj_written(options);
    ASSERT_FALSE(original.empty());
    const std::vector<TilePartPlace> places = testing::tile_part_places(original);
    const TilePartPlace last = places.back();
    Bytes open_ended = original;
    set_psot(open_ended, last.offset, 0);
    const TileSamples reference = samples_of(original);
    expect_read_exactly(open_ended, reference);
    expect_read_exactly(Bytes(open_ended.begin(), open_ended.end() - 2), reference);
    const std::size_t start = data_start(open_ended, last.offset);
    std::vector<std::size_t> lengths = {open_ended.size() - 10};
    for (std::size_t cut = 1; cut <= 40 && start + cut < open_ended.size() - 2; cut += 3) {
      lengths.push_back(start + cut);
    }
    for (const std::size_t length : lengths) {
      SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
      const Bytes bytes(open_ended.begin(), open_ended.begin() + static_cast<std::ptrdiff_t>(length));
      expect_reported(bytes, "of tile " + std::to_string(last.tile));
    }
    // The last one or two data bytes cut and EOC put after the cut: the last packet
    // takes EOC in as its data.
    for (const std::size_t cut : {1, 2}) {
      SCOPED_TRACE(std::to_string(cut) + " data bytes cut, EOC after them");
      Bytes bytes(open_ended.begin(), open_ended.end() - 2 - static_cast<std::ptrdiff_t>(cut));
      bytes.insert(bytes.end(), {0xFF, 0xD9});
      expect_reported(bytes, "");
    }
  }
}

// A seekable source that cannot jump beyond the end of its data (as a stream whose
// length is fixed).
class EndBoundSource : public testing::MemorySource {
 public:
  EndBoundSource(const Bytes& data) : MemorySource(data, 512, CodestreamSource::seekable), size_(data.size()) {}
  bool jump_to(std::int64_t position) override {
    return position <= static_cast<std::int64_t>(size_) && MemorySource::jump_to(position);
  }

 private:
  std::size_t size_;
};

// Cut after 3000 bytes and read in recovery mode from a seekable source that refuses
// to jump past its data: the decode ended with "could not jump"; now it ends as from a
// sequential source, with the cut's warnings.
TEST(TilePartAccountTest, RecoveryFromACutSeekableSourceEndsWithTheCutsWarnings) {
  if (!opj_compress_present()) GTEST_SKIP() << "opj_compress is not installed";
  const Bytes original = opj_written(kOnePartPerTile);
  ASSERT_GT(original.size(), 3000u);
  const Bytes bytes(original.begin(), original.begin() + 3000);
  const Reading sequential = read_in_mode(bytes, kSequential, "recovery");
  ASSERT_EQ(sequential.error, "");
  ASSERT_NE(sequential.warnings, "");
  EndBoundSource source(bytes);
  const Reading seekable = read_in_mode(bytes, kSeekable, "recovery", &source);
  EXPECT_EQ(seekable.error, "");
  EXPECT_EQ(seekable.warnings, sequential.warnings);
  EXPECT_EQ(seekable.samples, sequential.samples);
}


// A codestream whose packet headers lie in PPM segments, taken apart: the main
// header before the PPM segments, each tile-part's share of the headers (Nppm
// left out), and the rest (the tile-parts and EOC).
struct PackedCodestream {
  Bytes head;
  std::vector<Bytes> shares;
  Bytes rest;
};

PackedCodestream take_apart_ppm(const Bytes& bytes) {
  PackedCodestream parts;
  Bytes headers;
  std::size_t at = 2;
  parts.head.assign(bytes.begin(), bytes.begin() + 2);
  while (!(bytes[at] == 0xFF && bytes[at + 1] == 0x90)) {
    const std::size_t end = at + 2 + ((bytes[at + 2] << 8) | bytes[at + 3]);
    if (bytes[at + 1] == 0x60) {
      headers.insert(headers.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 5),
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      parts.head.insert(parts.head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at = end;
  }
  parts.rest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  for (std::size_t h = 0; h + 4 <= headers.size();) {
    const std::size_t n = (std::size_t{headers[h]} << 24) | (headers[h + 1] << 16) | (headers[h + 2] << 8) |
                          headers[h + 3];
    parts.shares.emplace_back(headers.begin() + static_cast<std::ptrdiff_t>(h + 4),
                              headers.begin() + static_cast<std::ptrdiff_t>(h + 4 + n));
    h += 4 + n;
  }
  return parts;
}

// The codestream again, the shares in PPM segments of at most 60,000 bytes (Zppm 0,
// 1, ...), each share whole in one segment (none without shares).
Bytes put_together(const PackedCodestream& parts) {
  Bytes bytes = parts.head;
  std::vector<Bytes> bodies(parts.shares.empty() ? 0 : 1);
  for (const Bytes& share : parts.shares) {
    if (bodies.back().size() + 4 + share.size() > 60000) bodies.emplace_back();
    Bytes& body = bodies.back();
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(share.size() >> shift));
    body.insert(body.end(), share.begin(), share.end());
  }
  for (std::size_t z = 0; z < bodies.size(); ++z) {
    const std::size_t length = bodies[z].size() + 3;
    bytes.insert(bytes.end(), {0xFF, 0x60, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                               static_cast<std::uint8_t>(z)});
    bytes.insert(bytes.end(), bodies[z].begin(), bodies[z].end());
  }
  bytes.insert(bytes.end(), parts.rest.begin(), parts.rest.end());
  return bytes;
}

// The same codestream with each tile-part's PPT segments taken out and their
// headers put in PPM segments of the main header, one share per tile-part.
Bytes ppt_moved_to_ppm(const Bytes& bytes) {
  PackedCodestream parts;
  const std::vector<TilePartPlace> places = testing::tile_part_places(bytes);
  parts.head.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(places[0].offset));
  std::size_t end = places[0].offset;
  for (const TilePartPlace& place : places) {
    const std::size_t sot = place.offset;
    end = sot + psot_of(bytes, sot);
    Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(sot), bytes.begin() + static_cast<std::ptrdiff_t>(sot + 12));
    std::map<int, Bytes> by_index;  // PPT bodies by Zppt
    std::size_t at = sot + 12;
    while (!(bytes[at] == 0xFF && bytes[at + 1] == 0x93)) {
      const std::size_t segment_end = at + 2 + ((bytes[at + 2] << 8) | bytes[at + 3]);
      if (bytes[at + 1] == 0x61) {
        by_index[bytes[at + 4]].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 5),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(segment_end));
      } else {
        part.insert(part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(segment_end));
      }
      at = segment_end;
    }
    part.insert(part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    set_psot(part, 0, static_cast<std::uint32_t>(part.size()));
    Bytes share;
    for (const auto& [index, body] : by_index) share.insert(share.end(), body.begin(), body.end());
    parts.shares.push_back(share);
    parts.rest.insert(parts.rest.end(), part.begin(), part.end());
  }
  parts.rest.insert(parts.rest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
  return put_together(parts);
}

// Tile 0 of a codestream whose packet headers lie in PPM (or PPT) segments gets a
// second tile-part without data bytes (TNsot 0 on both), placed right after its
// first one or last before EOC. Without packet headers it holds nothing, as the
// tile-parts that fill a TLM reservation, and the codestream reads exactly. With
// headers in PPM or in a PPT segment of its own (an empty packet's: 00 and EPH) it
// holds packets beyond the tile's last: damage, also when no data byte follows its
// SOD. (16 tiles with SOP and EPH, PPT in every tile-part, and the same with PPM.)
TEST(TilePartAccountTest, ALaterTilePartWhosePacketHeadersArePackedCarriesPackets) {
  const Bytes with_ppt = testing::file_bytes(JP2CODEC_TEST_DATA "/conformance/codestreams/p1_06.j2k");
  const Bytes with_ppm = ppt_moved_to_ppm(with_ppt);
  const TileSamples reference = samples_of(with_ppt);
  ASSERT_EQ(reference.size(), 16u);
  expect_read_exactly(with_ppm, reference);
  const Bytes empty_packet = {0x00, 0xFF, 0x92};
  for (const bool ppm : {true, false}) {
    const Bytes& original = ppm ? with_ppm : with_ppt;
    const PackedCodestream parts = take_apart_ppm(original);
    const std::vector<TilePartPlace> places = testing::tile_part_places(original);
    ASSERT_EQ(places[0].tile, 0);
    if (ppm) ASSERT_EQ(parts.shares.size(), places.size());
    const std::size_t first_sot = original.size() - parts.rest.size();
    for (const bool at_end : {false, true}) {
      for (const bool with_headers : {false, true}) {
        SCOPED_TRACE(std::string(ppm ? "PPM, " : "PPT, ") + (at_end ? "last before EOC" : "after its first") +
                     (with_headers ? ", an empty packet's header" : ", no header"));
        PackedCodestream changed = parts;
        changed.rest[places[0].offset - first_sot + 11] = 0;  // TNsot
        Bytes extra = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x00};
        if (!ppm && with_headers) {
          extra.insert(extra.end(), {0xFF, 0x61, 0x00, 0x06, 0x01});  // Zppt 1
          extra.insert(extra.end(), empty_packet.begin(), empty_packet.end());
          extra[9] = static_cast<std::uint8_t>(extra.size() + 2);
        }
        extra.insert(extra.end(), {0xFF, 0x93});
        const std::size_t place = at_end ? changed.rest.size() - 2 : places[1].offset - first_sot;
        changed.rest.insert(changed.rest.begin() + static_cast<std::ptrdiff_t>(place), extra.begin(), extra.end());
        if (ppm) {
          changed.shares.insert(changed.shares.begin() + static_cast<std::ptrdiff_t>(at_end ? changed.shares.size() : 1),
                                with_headers ? empty_packet : Bytes{});
        }
        const Bytes bytes = put_together(changed);
        if (with_headers) {
          expect_reported(bytes, "tile 0");
        } else {
          expect_read_exactly(bytes, reference);
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
