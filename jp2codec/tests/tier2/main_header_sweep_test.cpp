// The main header of peer and own codestreams changed as a writer or a damaged file
// may change it: its segments after SIZ in other orders, repeated, with segments the
// codec does not know put in between, with a length one short or one long, and the
// codestream cut at every byte up to the first tile-part's data. Each is read in
// normal, strict and recovery mode from a seekable source, a sequential one, one that
// delivers one byte a fetch and one that refuses jumps past its data: it decodes to
// the undamaged codestream's samples, or the damage is reported (an error in normal
// and strict mode, an error or a warning in recovery mode). Sources that throw on
// any fetch or refuse every jump end the read through the application's own error,
// and the codestream is disposed of cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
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
using testing::TileSamples;

bool tool_present(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A 3-component 40 x 30 image, and a grey one.
const testing::Image& colour_image() {
  static const testing::Image image = testing::make_image(40, 30, 8, false, 3, 71);
  return image;
}
const testing::Image& grey_image() {
  static const testing::Image image = testing::make_image(40, 30, 8, false, 1, 72);
  return image;
}

struct Fixture {
  const char* name;
  const char* peer;  // null: this codec with texts
  const char* options;
  std::vector<std::string> texts;
  bool colour;
};

// Main headers with COM, TLM, RGN, COC/QCC, POC, SOP/EPH flags and several tiles.
const Fixture kFixtures[] = {
    {"opj_com_tlm_roi", "opj_compress", "-t 16,16 -TLM -PLT -SOP -EPH -C probe -ROI c=1,U=2 -n 3", {}, true},
    {"grk_com_tlm_plt", "grk_compress", "-H 1 -t 16,16 -X -L -C probe -p RPCL -n 3", {}, false},
    {"own_coc_qcc_poc", nullptr, "",
     {"reversible=yes", "colour_transform=no", "tile_size={16,16}", "levels=2", "levels:C1=1", "guard_bits:C2=1",
      "roi_shift:C2=12", "tlm_entries=1", "progression_changes={0,0,1,33,3,RPCL},{0,0,2,33,3,LRCP}"},
     true},
};

std::optional<Bytes> fixture_bytes(const Fixture& fixture) {
  const testing::Image& image = fixture.colour ? colour_image() : grey_image();
  if (fixture.peer == nullptr) return testing::encode_image(image, fixture.texts, 2);
  if (!tool_present(fixture.peer)) return std::nullopt;
  const std::string base = ::testing::TempDir() + "main_header_sweep_" + fixture.name;
  const std::string input = base + (fixture.colour ? ".ppm" : ".pgm");
  testing::write_pnm(input, image);
  const std::string command = std::string(fixture.peer) + " -i " + input + " -o " + base + ".j2k " +
                              fixture.options + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return Bytes{};
  return testing::file_bytes((base + ".j2k").c_str());
}

std::uint16_t two_bytes(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// SOC + SIZ, the other main-header segments, and the rest from the first SOT on.
struct MainHeader {
  Bytes start;
  std::vector<Bytes> segments;
  Bytes rest;
};

MainHeader main_header_of(const Bytes& bytes) {
  MainHeader header;
  std::size_t at = 4 + two_bytes(bytes, 4);
  header.start.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  while (two_bytes(bytes, at) != 0xFF90) {
    const std::size_t end = at + 2 + two_bytes(bytes, at + 2);
    header.segments.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  header.rest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return header;
}

Bytes joined(const MainHeader& header) {
  Bytes bytes = header.start;
  for (const Bytes& segment : header.segments) bytes.insert(bytes.end(), segment.begin(), segment.end());
  bytes.insert(bytes.end(), header.rest.begin(), header.rest.end());
  return bytes;
}

std::string segment_name(const Bytes& segment) {
  static const std::map<std::uint16_t, const char*> kNames = {
      {0xFF52, "COD"}, {0xFF53, "COC"}, {0xFF55, "TLM"}, {0xFF57, "PLM"}, {0xFF5C, "QCD"}, {0xFF5D, "QCC"},
      {0xFF5E, "RGN"}, {0xFF5F, "POC"}, {0xFF60, "PPM"}, {0xFF63, "CRG"}, {0xFF64, "COM"}};
  const auto found = kNames.find(two_bytes(segment, 0));
  return found != kNames.end() ? found->second : "marker " + std::to_string(two_bytes(segment, 0));
}

struct Variant {
  std::string what;
  Bytes bytes;
  bool whole;  // must read exactly, without an error
};

std::vector<Variant> variants_of(const Bytes& original) {
  const MainHeader header = main_header_of(original);
  std::vector<Variant> variants;
  // Other orders after SIZ: reversed, and each segment moved to the front.
  MainHeader reversed = header;
  std::reverse(reversed.segments.begin(), reversed.segments.end());
  variants.push_back({"segments reversed", joined(reversed), true});
  for (std::size_t i = 1; i < header.segments.size(); ++i) {
    MainHeader moved = header;
    std::rotate(moved.segments.begin(), moved.segments.begin() + static_cast<std::ptrdiff_t>(i),
                moved.segments.begin() + static_cast<std::ptrdiff_t>(i + 1));
    variants.push_back({segment_name(header.segments[i]) + " moved to the front", joined(moved), true});
  }
  // Segments the codec does not know (Part 2 and Part 15 codes, a code without a
  // name) put in front of, between and after the others: passed over with a warning.
  const std::uint16_t unknown[] = {0xFF50, 0xFF59, 0xFF74, 0xFF65};
  for (std::size_t i = 0; i <= header.segments.size(); ++i) {
    MainHeader with = header;
    const std::uint16_t code = unknown[i % std::size(unknown)];
    with.segments.insert(with.segments.begin() + static_cast<std::ptrdiff_t>(i),
                         Bytes{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), 0x00, 0x06, 0x00,
                               0x02, 0xFF, 0x00});
    variants.push_back({"unknown segment " + std::to_string(code) + " at " + std::to_string(i), joined(with), true});
    // A reserved marker without a segment (0xFF30-0xFF3F), twice.
    MainHeader reserved = header;
    reserved.segments.insert(reserved.segments.begin() + static_cast<std::ptrdiff_t>(i), Bytes{0xFF, 0x30, 0xFF, 0x3F});
    variants.push_back({"reserved markers at " + std::to_string(i), joined(reserved), true});
  }
  // Each segment repeated: the same values again, which may be read or refused.
  for (std::size_t i = 0; i < header.segments.size(); ++i) {
    MainHeader twice = header;
    twice.segments.insert(twice.segments.begin() + static_cast<std::ptrdiff_t>(i + 1), header.segments[i]);
    variants.push_back({segment_name(header.segments[i]) + " repeated", joined(twice), false});
  }
  // Each segment's length one short and one long (the bytes stay where they are).
  for (std::size_t i = 0; i < header.segments.size(); ++i) {
    for (const int change : {-1, 1}) {
      MainHeader changed = header;
      Bytes& segment = changed.segments[i];
      const std::uint16_t length = static_cast<std::uint16_t>(two_bytes(segment, 2) + change);
      segment[2] = static_cast<std::uint8_t>(length >> 8);
      segment[3] = static_cast<std::uint8_t>(length);
      variants.push_back({segment_name(header.segments[i]) + " length " + (change < 0 ? "one short" : "one long"),
                          joined(changed), false});
    }
  }
  // Cut at every byte up to the first tile-part's SOD, and just after it.
  const std::size_t first_sot = original.size() - header.rest.size();
  std::size_t sod = first_sot + 12;
  while (two_bytes(original, sod) != 0xFF93) sod += 2 + two_bytes(original, sod + 2);
  for (std::size_t cut = 0; cut <= sod + 3; ++cut) {
    variants.push_back({"cut to " + std::to_string(cut) + " bytes",
                        Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)), false});
  }
  return variants;
}

struct SourceKind {
  const char* name;
  std::uint32_t flags;
  int bytes_per_fetch;
  bool file_like;
};
const SourceKind kSources[] = {
    {"seekable", CodestreamSource::seekable, 512, true},
    {"sequential", 0, 512, false},
    {"one byte a fetch", 0, 1, false},
    {"seekable, one byte a fetch", CodestreamSource::seekable, 1, false},
};

using Reading = testing::ReportedReading;

Reading read_as(const Bytes& bytes, const SourceKind& source, const char* mode) {
  testing::ScopedTestSinks sinks;
  ReadingPlan plan;
  plan.source_flags = source.flags;
  plan.bytes_per_fetch = source.bytes_per_fetch;
  plan.refuse_jumps_past_end = source.file_like;
  plan.strict = mode[0] == 's';
  plan.recovery = mode[0] == 'r';
  return testing::read_reporting(bytes, plan, sinks);
}

const char* const kModes[] = {"normal", "strict", "recovery"};

TEST(MainHeaderSweepTest, EveryChangeOfTheMainHeaderDecodesTheSameOrIsReportedInEveryModeAndSource) {
  std::string skipped;
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    std::optional<Bytes> original;
    {
      testing::ScopedTestSinks sinks;
      try {
        original = fixture_bytes(fixture);
      } catch (const testing::SinkError& error) {
        FAIL() << "not written: " << error.what();
      }
    }
    if (!original) {
      skipped += std::string(" ") + fixture.name;
      continue;
    }
    ASSERT_GT(original->size(), 100u);
    const Reading reference = read_as(*original, kSources[0], "strict");
    ASSERT_EQ(reference.error + reference.thrown + reference.warnings, "");
    std::string listed;
    int faulty = 0;
    for (const Variant& variant : variants_of(*original)) {
      std::string faults;
      for (const char* mode : kModes) {
        for (const SourceKind& source : kSources) {
          const Reading reading = read_as(variant.bytes, source, mode);
          std::string fault;
          if (!reading.thrown.empty()) {
            fault = "threw " + reading.thrown;
          } else if (variant.whole) {
            if (!reading.error.empty()) {
              fault = "refused: " + reading.error;
            } else if (reading.samples != reference.samples) {
              fault = "other samples";
            }
          } else if (reading.error.empty() && reading.samples != reference.samples &&
                     (mode[0] != 'r' || reading.warnings.empty())) {
            fault = "other samples without " + std::string(mode[0] == 'r' ? "a warning" : "an error");
          }
          if (!fault.empty()) faults += std::string(" ") + mode + ", " + source.name + ": " + fault + ";";
        }
      }
      if (faults.empty()) continue;
      if (++faulty <= 30) listed += "\n  " + variant.what + ":" + faults.substr(0, 600);
    }
    EXPECT_EQ(faulty, 0) << listed;
  }
  if (!skipped.empty()) std::printf("peer tools missing, fixtures left out:%s\n", skipped.c_str());
}

// A source whose fetch throws the application's own exception at its n-th call, or
// whose every jump fails although it claims to be seekable.
class FailingSource : public testing::MemorySource {
 public:
  FailingSource(const Bytes& data, std::uint32_t flags, int failing_fetch, bool refuse_jumps)
      : MemorySource(data, 64, flags), failing_fetch_(failing_fetch), refuse_jumps_(refuse_jumps) {}
  int fetch(std::uint8_t* buffer, int max_count) override {
    if (++fetches_ == failing_fetch_) throw std::runtime_error("source failed");
    return MemorySource::fetch(buffer, max_count);
  }
  bool jump_to(std::int64_t position) override { return !refuse_jumps_ && MemorySource::jump_to(position); }
  int fetches() const { return fetches_; }

 private:
  int failing_fetch_;
  bool refuse_jumps_;
  int fetches_ = 0;
};

// A source that fails at any fetch ends the read with its own exception, whatever
// the place (main header, tile-part header, packet header or body); one that refuses
// every jump is reported. Either way the codestream is then disposed of without a
// leak or a crash (the sanitizers watch), in every mode.
TEST(MainHeaderSweepTest, ASourceThatThrowsOrRefusesJumpsEndsTheReadCleanly) {
  const Bytes bytes = testing::encode_image(colour_image(), {"tile_size={16,16}", "levels=2", "tlm_entries=1",
                                                             "write_plt=yes", "progression=RPCL"}, 2);
  int fetches = 0;
  {
    testing::ScopedTestSinks sinks;
    FailingSource counting(bytes, CodestreamSource::seekable, -1, false);
    ReadingPlan plan;
    ASSERT_NO_THROW(read_codestream(counting, plan));
    fetches = counting.fetches();
  }
  ASSERT_GT(fetches, 20);
  for (const std::uint32_t flags : {std::uint32_t{CodestreamSource::seekable}, std::uint32_t{0}}) {
    for (const char* mode : kModes) {
      for (int failing = 1; failing <= fetches + 1; ++failing) {
        SCOPED_TRACE(std::string(flags != 0 ? "seekable, " : "sequential, ") + mode + ", fetch " +
                     std::to_string(failing));
        testing::ScopedTestSinks sinks;
        FailingSource source(bytes, flags, failing, false);
        ReadingPlan plan;
        plan.strict = mode[0] == 's';
        plan.recovery = mode[0] == 'r';
        plan.keep_decoded_data = failing % 2 == 0;
        try {
          read_codestream(source, plan);
          EXPECT_GT(failing, source.fetches());
        } catch (const std::runtime_error& thrown) {
          EXPECT_EQ(std::string(thrown.what()), "source failed");
        }
      }
    }
  }
  for (const char* mode : kModes) {
    SCOPED_TRACE(std::string("every jump refused, ") + mode);
    testing::ScopedTestSinks sinks;
    FailingSource source(bytes, CodestreamSource::seekable, -1, true);
    ReadingPlan plan;
    plan.strict = mode[0] == 's';
    plan.recovery = mode[0] == 'r';
    try {
      read_codestream(source, plan);
      ADD_FAILURE() << "read without a word";
    } catch (const testing::SinkError& thrown) {
      EXPECT_NE(std::string(thrown.what()).find("could not jump"), std::string::npos) << thrown.what();
    }
  }
}

}  // namespace
}  // namespace jp2codec
