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

#include "jp2codec/byte_io.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::file_bytes;
using testing::ReadingPlan;
using testing::TileSamples;

// The offsets of packet header bytes: from after each SOP segment up to and with
// the EPH marker that ends its header (the header of each tile's last packet too:
// lengths that fall short there leave bytes after the tile's last packet).
std::vector<std::size_t> header_bytes_between_sop_and_eph(const Bytes& bytes) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i + 6 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0x91 || bytes[i + 2] != 0x00 || bytes[i + 3] != 0x04) continue;
    std::size_t end = i + 6;
    while (end + 1 < bytes.size() && !(bytes[end] == 0xFF && bytes[end + 1] == 0x92)) ++end;
    for (std::size_t k = i + 6; k < end + 2 && k < bytes.size(); ++k) offsets.push_back(k);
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

// The offsets of the packet bodies in [from, to): from after each EPH marker up to
// the next SOP segment (or to).
std::vector<bool> body_bytes(const Bytes& bytes, std::size_t from, std::size_t to) {
  std::vector<bool> body(bytes.size(), false);
  bool in_body = false;
  for (std::size_t i = from; i < to; ++i) {
    if (i + 1 < to && bytes[i] == 0xFF && bytes[i + 1] == 0x91) in_body = false;
    body[i] = in_body;
    if (i >= 1 && bytes[i - 1] == 0xFF && bytes[i] == 0x92 && !body[i - 1]) in_body = true;
  }
  return body;
}

// Every byte of the last tile-part of small peer codestreams (SOP and EPH around
// every packet header; tile-parts by resolution with TLM and PLT; Grok's TLM),
// complemented or set to 0xFF and read in strict mode from a seekable and from a
// sequential source: a change outside the packet bodies (SOT, tile-part header,
// SOD, SOP, packet headers, EPH) decodes to the same samples or is reported, so no
// byte of the tile-part is left unread or read twice without a word; a change in a
// body is read safely.
TEST(PacketDamageTest, EveryDamagedByteOfTheLastTilePartIsReportedOrHarmlessInStrictMode) {
  const char* const files[] = {
      "/tier2/damage_rpcl_tiles.j2k",
      "/tier2/rpcl_indexed_small.j2k",
      "/tier2/damage_cprl_plt.j2k",
  };
  for (const char* file : files) {
    const Bytes original = file_bytes((std::string(JP2CODEC_TEST_DATA) + file).c_str());
    const std::vector<testing::TilePartPlace> places = testing::tile_part_places(original);
    ASSERT_FALSE(places.empty());
    const std::size_t from = places.back().offset;
    const std::size_t to = original.size() - 2;  // EOC stays
    const std::vector<bool> body = body_bytes(original, from, to);
    for (const std::uint32_t flags : {CodestreamSource::seekable, std::uint32_t{0}}) {
      TileSamples reference;
      {
        testing::ScopedTestSinks sinks;
        ReadingPlan plan;
        plan.strict = true;
        plan.source_flags = flags;
        reference = testing::read_codestream(original, plan).samples;
      }
      int silent = 0;
      for (std::size_t offset = from; offset < to; ++offset) {
        for (const Damage& damage : kDamages) {
          if (!damage.always_found) continue;
          Bytes bytes = original;
          bytes[offset] = damage.change(original[offset]);
          if (bytes[offset] == original[offset]) continue;
          testing::ScopedTestSinks sinks;
          ReadingPlan plan;
          plan.strict = true;
          plan.source_flags = flags;
          TileSamples samples;
          bool reported = false;
          try {
            samples = testing::read_codestream(bytes, plan).samples;
          } catch (const testing::SinkError&) {
            reported = true;
          }
          if (!body[offset] && !reported && samples != reference) {
            ADD_FAILURE() << file << ", flags " << flags << ": byte " << offset << " " << damage.what
                          << " read silently";
            if (++silent > 20) return;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
