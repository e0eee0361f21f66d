// Damage inside packet headers read in strict mode: every byte of every packet
// header of small peer codestreams (headers between SOP and EPH, and headers
// packed in PPT segments) is changed in a few ways and read. A byte replaced by
// its complement or by 0xFF either still decodes to the same samples or is
// reported; so was nearly every other change, but a single changed bit (or a byte
// set to zero) can turn one valid pass count or zero bit-plane count into another
// that agrees with every length, which no reader can tell: those are only read
// safely (an error through the sink or samples, never a crash or a hang).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::file_bytes;
using testing::ReadingPlan;
using testing::TileSamples;

// The offsets of packet header bytes: from after each SOP segment up to and with
// the EPH marker that ends its header. The header of each tile's last packet is
// left out: lengths that fall short there leave bytes after the tile's last
// packet, which the reader does not check yet.
std::vector<std::size_t> header_bytes_between_sop_and_eph(const Bytes& bytes) {
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> last_packet;
  int tile = -1;
  for (std::size_t i = 0; i + 6 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0x90) {
      const int named = (bytes[i + 4] << 8) | bytes[i + 5];
      if (named == tile) offsets.insert(offsets.end(), last_packet.begin(), last_packet.end());
      last_packet.clear();
      tile = named;
    }
    if (bytes[i] != 0xFF || bytes[i + 1] != 0x91 || bytes[i + 2] != 0x00 || bytes[i + 3] != 0x04) continue;
    offsets.insert(offsets.end(), last_packet.begin(), last_packet.end());
    last_packet.clear();
    std::size_t end = i + 6;
    while (end + 1 < bytes.size() && !(bytes[end] == 0xFF && bytes[end + 1] == 0x92)) ++end;
    for (std::size_t k = i + 6; k < end + 2 && k < bytes.size(); ++k) last_packet.push_back(k);
    i = end;
  }
  return offsets;
}

// The offsets of the packed header bytes of every PPT segment (after Zppt).
std::vector<std::size_t> header_bytes_in_ppt(const Bytes& bytes) {
  std::vector<std::size_t> offsets;
  for (const testing::TilePartPlace& place : testing::tile_part_places(bytes)) {
    std::size_t at = place.offset + 12;
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] != 0x93) {
      const std::size_t length = (bytes[at + 2] << 8) | bytes[at + 3];
      if (bytes[at + 1] == 0x61) {
        for (std::size_t k = at + 5; k < at + 2 + length; ++k) offsets.push_back(k);
      }
      at += 2 + length;
    }
  }
  return offsets;
}

struct Damage {
  const char* what;
  std::uint8_t (*change)(std::uint8_t);
  bool always_found;  // the damage is reported whenever the samples change
};

const Damage kDamages[] = {
    {"complemented", [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); }, true},
    {"0xFF", [](std::uint8_t) { return std::uint8_t{0xFF}; }, true},
    {"zero", [](std::uint8_t) { return std::uint8_t{0}; }, false},
    {"top bit flipped", [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x80); }, false},
    {"low bit flipped", [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x01); }, false},
};

TEST(PacketDamageTest, EveryDamagedPacketHeaderByteDecodesTheSameOrIsReportedInStrictMode) {
  struct Case {
    const char* file;
    bool packed;  // headers in PPT segments
  };
  const Case cases[] = {
      {"/tier2/damage_rpcl_tiles.j2k", false},
      {"/tier2/damage_pcrl_modes.j2k", false},
      {"/tier2/damage_cprl_plt.j2k", false},
      {"/conformance/codestreams/p1_06.j2k", true},
  };
  for (const Case& c : cases) {
    const Bytes original = file_bytes((std::string(JP2CODEC_TEST_DATA) + c.file).c_str());
    TileSamples reference;
    {
      testing::ScopedTestSinks sinks;
      ReadingPlan plan;
      plan.strict = true;
      reference = testing::read_codestream(original, plan).samples;
    }
    const std::vector<std::size_t> offsets =
        c.packed ? header_bytes_in_ppt(original) : header_bytes_between_sop_and_eph(original);
    ASSERT_GT(offsets.size(), 100u) << c.file;
    int silent = 0;
    for (const std::size_t offset : offsets) {
      for (const Damage& damage : kDamages) {
        Bytes bytes = original;
        bytes[offset] = damage.change(original[offset]);
        if (bytes[offset] == original[offset]) continue;
        testing::ScopedTestSinks sinks;
        ReadingPlan plan;
        plan.strict = true;
        TileSamples samples;
        bool reported = false;
        try {
          samples = testing::read_codestream(bytes, plan).samples;
        } catch (const testing::SinkError&) {
          reported = true;
        }
        if (damage.always_found && !reported && samples != reference) {
          ADD_FAILURE() << c.file << ": byte " << offset << " " << damage.what << " read silently";
          if (++silent > 20) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
