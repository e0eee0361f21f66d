// Reversibility given per tile, per component or per tile-component against the main
// setting, with no quantisation given anywhere: every reversible tile-component comes
// back exactly and every irreversible one within the 9/7 round trip's tolerance, with
// the colour transform on, off or by default. The peer decoders read the same kind of
// codestreams in tools/interop.py.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kTileSide = 32;  // 2 x 2 tiles; tile 1 is the top right one
constexpr int kLossyTolerance = 4;

// Where the reversibility differs from the main setting: one tile, one component or
// one tile-component (tile < 0 or component < 0: every one).
struct Exception {
  const char* text_indices;
  int tile;
  int component;
};

struct MixedCase {
  bool main_reversible;
  Exception exception;
  int components;
  const char* colour_transform;  // a text, or "" for the default
  std::string label() const {
    return std::string(main_reversible ? "reversible" : "irreversible") + " main, the other at " +
           exception.text_indices + ", " + std::to_string(components) + " component(s)" +
           (*colour_transform != '\0' ? std::string(", ") + colour_transform : "");
  }
  bool reversible_at(int tile, int component) const {
    const bool tile_matches = exception.tile < 0 || exception.tile == tile;
    const bool component_matches = exception.component < 0 || exception.component == component;
    return tile_matches && component_matches ? !main_reversible : main_reversible;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> texts = {
        std::string("reversible=") + (main_reversible ? "yes" : "no"),
        "tile_size={" + std::to_string(kTileSide) + "," + std::to_string(kTileSide) + "}",
        std::string("reversible:") + exception.text_indices + "=" + (main_reversible ? "no" : "yes")};
    if (*colour_transform != '\0') texts.push_back(colour_transform);
    return texts;
  }
  // The colour transform needs components 0 to 2 alike in reversibility.
  bool asks_for_an_unequal_colour_transform() const {
    return components == 3 && exception.component >= 0 &&
           std::string(colour_transform) == "colour_transform=yes";
  }
};

std::vector<MixedCase> mixed_cases() {
  std::vector<MixedCase> cases;
  for (const bool main_reversible : {true, false}) {
    for (const int components : {1, 3}) {
      const int last = components - 1;
      // By default the colour transform is off in a tile whose component 2 differs,
      // though on in the main header.
      const std::vector<Exception> exceptions = {{"T1", 1, -1},
                                                 {components == 1 ? "C0" : "C2", -1, last},
                                                 {components == 1 ? "T1C0" : "T1C2", 1, last}};
      const std::vector<const char*> colours =
          components == 3 ? std::vector<const char*>{"", "colour_transform=yes", "colour_transform=no"}
                          : std::vector<const char*>{""};
      for (const Exception& exception : exceptions) {
        for (const char* colour : colours) {
          cases.push_back({main_reversible, exception, components, colour});
        }
      }
    }
  }
  return cases;
}

// The largest difference inside one tile of one component.
int tile_difference(const Image& decoded, const Image& image, int tile, int component) {
  const CodecRect area(CodecPoint(tile / 2 * kTileSide, tile % 2 * kTileSide), CodecPoint(kTileSide, kTileSide));
  return testing::largest_difference_in(decoded, image, component, area);
}

TEST(MixedReversibilityTest, EveryTileComponentDecodesByItsOwnPath) {
  for (const MixedCase& c : mixed_cases()) {
    SCOPED_TRACE(c.label());
    const Image image = testing::make_image(kWidth, kHeight, 8, false, c.components, 13);
    Bytes codestream;
    const std::string error = testing::error_text_of([&] { codestream = testing::encode_image(image, c.texts()); });
    if (c.asks_for_an_unequal_colour_transform()) {
      EXPECT_THAT(error, ::testing::HasSubstr("colour transform"));
      continue;
    }
    EXPECT_EQ(error, "");
    if (!error.empty()) continue;
    Image decoded;
    EXPECT_EQ(testing::error_text_of([&] { decoded = testing::decode_image(codestream); }), "");
    if (decoded.size() != image.size()) continue;
    for (int tile = 0; tile < 4; ++tile) {
      for (int component = 0; component < c.components; ++component) {
        const int difference = tile_difference(decoded, image, tile, component);
        if (c.reversible_at(tile, component)) {
          EXPECT_EQ(difference, 0) << "tile " << tile << ", component " << component;
        } else {
          EXPECT_LE(difference, kLossyTolerance) << "tile " << tile << ", component " << component;
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
