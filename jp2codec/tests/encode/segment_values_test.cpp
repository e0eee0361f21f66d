// Values of the quantisation, region, progression-change and registration groups at
// and beyond what their marker segments can carry, given through the public
// interface: each either codes and decodes (ours, opj_decompress, grk_decompress) or
// is refused with an error that names it by finalize_list, before any tile is coded.
// Given values of a component hold in tiles that have objects of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;
using ::testing::HasSubstr;

constexpr int kLossy = 8;

int u16(const Bytes& bytes, std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }

// The bodies of the segments with this code in the first tile-part header of a tile,
// or in the main header for tile -1.
std::vector<Bytes> segment_bodies(const Bytes& codestream, int tile, int code) {
  std::vector<Bytes> bodies;
  std::size_t at = 2;
  while (at + 4 <= codestream.size()) {
    const int marker = u16(codestream, at);
    if (marker == 0xFF90) break;
    if (marker == code && tile < 0) {
      bodies.emplace_back(codestream.begin() + at + 4, codestream.begin() + at + 2 + u16(codestream, at + 2));
    }
    at += 2 + u16(codestream, at + 2);
  }
  while (tile >= 0 && at + 12 <= codestream.size() && u16(codestream, at) == 0xFF90) {
    const std::uint32_t psot = (std::uint32_t{codestream[at + 6]} << 24) | (codestream[at + 7] << 16) |
                               (codestream[at + 8] << 8) | codestream[at + 9];
    if (u16(codestream, at + 4) == tile && codestream[at + 10] == 0) {
      for (std::size_t p = at + 12; p + 4 <= codestream.size() && u16(codestream, p) != 0xFF93;
           p += 2 + u16(codestream, p + 2)) {
        if (u16(codestream, p) == code) {
          bodies.emplace_back(codestream.begin() + p + 4, codestream.begin() + p + 2 + u16(codestream, p + 2));
        }
      }
      break;
    }
    if (psot == 0) break;
    at += psot;
  }
  return bodies;
}

// The QCC body for one component (8-bit component numbers), empty when none.
Bytes qcc_body(const Bytes& codestream, int tile, int component) {
  for (const Bytes& body : segment_bodies(codestream, tile, 0xFF5D)) {
    if (!body.empty() && body[0] == component) return body;
  }
  return {};
}

// Encodes with the texts (2 x 1 tiles of 32 x 32, three 8-bit components); the
// decoded image must match within the tolerance in ours and the peers.
Bytes encode_and_check(const std::vector<std::string>& texts, int tolerance, const std::string& skipped_peer = "") {
  const Image image = testing::make_image(64, 32, 8, false, 3, 21);
  std::vector<std::string> all = {"tile_size={32,32}", "levels=2"};
  all.insert(all.end(), texts.begin(), texts.end());
  SCOPED_TRACE(all.back());
  Bytes codestream;
  EXPECT_EQ(testing::error_text_of([&] { codestream = testing::encode_image(image, all); }), "");
  if (codestream.empty()) return codestream;
  EXPECT_LE(testing::largest_difference(testing::decode_image(codestream, 0, testing::DecodeMode::strict), image),
            tolerance);
  for (const testing::PeerDecoding& peer : testing::peer_decodings(codestream, ::testing::TempDir() + "segment_values", 3)) {
    if (peer.peer == skipped_peer) continue;
    EXPECT_TRUE(peer.image.has_value()) << peer.peer;
    if (peer.image) EXPECT_LE(testing::largest_difference(*peer.image, image), tolerance) << peer.peer;
  }
  return codestream;
}

// A component's given exponents, steps or derived-steps choice hold in a tile whose
// own object's finalize derived values of its own: before, the tile's derived values
// took their place there (the given ones were dropped without a word), or the
// component's derived choice met the tile's list (refused when the tile was coded).
TEST(SegmentValuesTest, GivenQuantisationOfAComponentHoldsInATileWithItsOwnObject) {
  {
    SCOPED_TRACE("exponents of component 1, guard bits of tile 1");
    const Bytes codestream =
        encode_and_check({"reversible=yes", "exponents:C1=12,13,13,13,14,14,14", "guard_bits:T1=2"}, 0);
    const Bytes body = qcc_body(codestream, 1, 1);
    EXPECT_EQ(testing::hex_of(body), "014060686868707070");
  }
  {
    SCOPED_TRACE("steps of component 1, guard bits of tile 1");
    const Bytes codestream = encode_and_check(
        {"reversible=no", "step_sizes:C1=0.0078125,0.00390625,0.00390625,0.00390625,0.001953125,0.001953125,0.001953125",
         "guard_bits:T1=2"},
        kLossy);
    EXPECT_EQ(testing::hex_of(qcc_body(codestream, 1, 1)), "01423800400040004000480048004800");
  }
  {
    SCOPED_TRACE("derived steps of component 1, base step of tile 1");
    const Bytes codestream = encode_and_check(
        {"reversible=no", "derived_steps:C1=yes", "step_sizes:C1=0.001", "base_step:T1=0.002"}, kLossy);
    const Bytes body = qcc_body(codestream, 1, 1);
    ASSERT_EQ(body.size(), 4u);
    EXPECT_EQ(body[1], 0x21);  // scalar derived, one guard bit
  }
}

std::string exponents(int value) {
  std::string text = "exponents=" + std::to_string(value);
  for (int i = 1; i < 7; ++i) text += "," + std::to_string(value);
  return text;
}

struct RefusedCase {
  std::vector<std::string> texts;
  const char* error;
};

// Before, each of these was accepted, the tiles were coded with it, and only the
// first write_out refused it (or coding failed with an error that named another
// cause, such as more coding passes than planes for a negative shift).
TEST(SegmentValuesTest, ValuesNoSegmentCanCarryAreRefusedByFinalize) {
  const std::string reversible = "reversible=yes";
  const std::vector<RefusedCase> cases = {
      {{"guard_bits=8"}, "The number of guard bits 8 lies outside 0 to 7."},
      {{"guard_bits:T1=-1"}, "The number of guard bits -1 of tile 1 lies outside 0 to 7."},
      {{reversible, exponents(32)}, "The exponent of subband 0 lies outside 0 to 31."},
      {{reversible, "exponents:C2=10,11,11,11,12,12,-1"}, "The exponent of subband 6 of component 2 is not given."},
      {{reversible, "roi_shift=256"}, "The region-of-interest shift 256 lies outside 0 to 255."},
      {{reversible, "roi_shift:T1C2=-1"}, "The region-of-interest shift -1 of tile 1 of component 2 lies outside 0 to 255."},
      {{"progression_changes={0,0,1,34,3,RPCL}"}, "Progression change 0 {0,0,1,34,3,...} is out of range"},
      {{"progression_changes:T1={0,0,1,3,3,RPCL},{0,0,65536,3,3,LRCP}"},
       "Progression change 1 of tile 1 {0,0,65536,3,3,...} is out of range"},
      {{"progression_changes={0,0,1,3,257,RPCL}"}, "Progression change 0 {0,0,1,3,257,...} is out of range"},
      {{"progression_changes={2,0,1,1,3,RPCL}"}, "Progression change 0 {2,0,1,1,3,...} is out of range"},
      {{"registration={1,0}"}, "The registration offset {1,0} of component 0 lies outside 0 <= v < 1."},
      {{"registration={0.5,0.5},{0.25,-0.25}"},
       "The registration offset {0.25,-0.25} of component 1 lies outside 0 <= v < 1."},
  };
  const Image image = testing::make_image(64, 32, 8, false, 3, 21);
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.texts.back());
    std::vector<std::string> texts = {"tile_size={32,32}", "levels=2"};
    texts.insert(texts.end(), c.texts.begin(), c.texts.end());
    bool finalized = false;
    const std::string error = testing::error_text_of([&] {
      testing::ImageEncoder encoder(image, texts);  // the texts, then finalize_list
      finalized = true;
      encoder.encode_all_tiles();
      encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    });
    EXPECT_FALSE(finalized);
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

// The same values stored after a first finalize: the next finalize refuses them.
TEST(SegmentValuesTest, ValuesStoredAfterAFinalizeAreRefusedByTheNextOne) {
  const Image image = testing::make_image(64, 32, 8, false, 3, 21);
  testing::ImageEncoder encoder(image, {"tile_size={32,32}", "levels=2", "reversible=yes"});
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  const struct {
    const char* group;
    int tile, component;
    const char* name;
    int record, field, value;
    const char* error;
  } stores[] = {
      {"QCD", 1, -1, "guard_bits", 0, 0, 9, "guard bits 9 of tile 1"},
      {"RGN", -1, 1, "roi_shift", 0, 0, 300, "shift 300 of component 1"},
      {"POC", -1, -1, "progression_changes", 0, 0, 0, "Progression change 0 is incomplete."},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name);
    ParameterGroup* object = root->lookup_group(store.group)->object_for(store.tile, store.component, 0, false);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(testing::error_text_of([&] { object->store_int(store.name, store.record, store.field, store.value); }),
              "");
    EXPECT_THAT(testing::error_text_of([&] { root->finalize_list(); }), HasSubstr(store.error));
    object->forget_attribute(store.name);
  }
  EXPECT_EQ(testing::error_text_of([&] { root->finalize_list(); }), "");
}

// The limits themselves code end to end. grk_decompress (10.0.5) is left out where it
// reads otherwise: it decodes bands of 31 magnitude bit-planes to other samples without
// a word, and moves components by their registration offsets.
TEST(SegmentValuesTest, ValuesAtTheLimitsCodeEndToEnd) {
  encode_and_check({"reversible=yes", "guard_bits=0"}, 0);
  encode_and_check({"reversible=yes", "guard_bits=7"}, 0);
  encode_and_check({"reversible=yes", exponents(31)}, 0, "grk_decompress");
  encode_and_check({"reversible=yes", "progression_changes={0,0,65535,33,256,RPCL}"}, 0);
  encode_and_check({"reversible=yes", "registration={0.99999,0},{0,0.5},{0.25,0}"}, 0, "grk_decompress");
}

}  // namespace
}  // namespace jp2codec
