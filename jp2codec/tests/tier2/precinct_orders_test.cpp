// Packet orders where the components disagree: precinct sizes of their own per
// component and resolution, sub-sampled components, tiles with layer counts and
// progression changes of their own, tile-parts divided along the way. Each codestream
// we write decodes exactly in ours and is read to the same image by opj_decompress
// (run as a black box; skipped when missing). grk_decompress is asked only of one
// tile without precincts 2 samples wide and in orders other than CPRL: it refuses
// precincts 2 wide ("invalid precinct bounds"), places the tiles of sub-sampled
// components elsewhere and reads CPRL with precincts of their own per component in
// another order, where opj_decompress and ours agree with the standard's loops.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

int ceil_div(int a, int b) { return (a + b - 1) / b; }

// Each component on its own grid of an image at (y0, x0) of the given size.
Image sampled_image(int y0, int x0, int height, int width, const std::vector<CodecPoint>& factors) {
  Image image;
  for (std::size_t c = 0; c < factors.size(); ++c) {
    const int h = ceil_div(y0 + height, factors[c].y) - ceil_div(y0, factors[c].y);
    const int w = ceil_div(x0 + width, factors[c].x) - ceil_div(x0, factors[c].x);
    image.push_back(testing::make_image(w, h, 8, false, 1, 70 + static_cast<std::uint32_t>(c))[0]);
  }
  return image;
}

std::string sampling_text(const std::vector<CodecPoint>& factors) {
  std::string text = "subsampling=";
  for (std::size_t c = 0; c < factors.size(); ++c) {
    text += (c > 0 ? ",{" : "{") + std::to_string(factors[c].y) + "," + std::to_string(factors[c].x) + "}";
  }
  return text;
}

void expect_read_exactly_by_everyone(const Bytes& codestream, const Image& image, const std::string& name,
                                     bool ask_grk) {
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, testing::DecodeMode::strict), image),
            0);
  const std::string base = ::testing::TempDir() + "precinct_orders_" + name;
  const int components = static_cast<int>(image.size());
  if (testing::opj_decompress_present()) {
    const std::optional<Image> peer = testing::opj_decompressed(codestream, base + "_opj", components, true);
    ASSERT_TRUE(peer.has_value()) << "opj_decompress";
    EXPECT_EQ(testing::largest_difference(*peer, image), 0) << "opj_decompress";
  }
  if (ask_grk && testing::grk_decompress_present()) {
    const std::optional<Image> peer = testing::grk_decompressed(codestream, base + "_grk", components, true);
    ASSERT_TRUE(peer.has_value()) << "grk_decompress";
    EXPECT_EQ(testing::largest_difference(*peer, image), 0) << "grk_decompress";
  }
}

struct OrderCase {
  const char* name;
  CodecPoint origin;
  std::vector<CodecPoint> factors;
  std::vector<std::string> texts;
  bool ask_grk;
};

// The position orders meet each component's precincts at corners of its own grid:
// precinct sizes that differ per component and per resolution put those corners on
// grids that interleave.
TEST(PrecinctOrders, PrecinctSizesOfTheirOwnPerComponentAreReadByThePeersInEveryOrder) {
  testing::ScopedTestSinks sinks;
  const std::vector<OrderCase> cases = {
      {"sampled_own_sizes",
       {3, 5},
       {{1, 1}, {2, 1}, {1, 4}},
       {"precinct_size={8,8},{4,8},{8,4},{16,16}", "precinct_size:C1={2,2},{4,4}",
        "precinct_size:C2={16,4},{2,8},{32,2}", "levels:C2=2"},
       false},
      {"one_tile_own_sizes",
       {5, 2},
       {{1, 1}, {2, 2}, {1, 2}},
       {"precinct_size={8,8},{4,4}", "precinct_size:C1={4,8},{8,4},{16,16}", "precinct_size:C2={16,4},{4,8}",
        "levels:C1=2"},
       true},
      {"tiled_own_sizes",
       {7, 2},
       {{1, 1}, {2, 2}, {4, 2}},
       {"tile_size={24,20}", "tile_origin={5,1}", "precinct_size={4,4},{8,8}",
        "precinct_size:C1={2,8},{8,2}", "precinct_size:C2={32,32},{2,2},{4,4}", "levels:C1=1"},
       false},
      {"tile_of_its_own",
       {0, 0},
       {{1, 1}, {1, 1}, {2, 2}},
       {"tile_size={16,32}", "precinct_size={4,4}", "precinct_size:T1C0={2,2},{8,8}",
        "precinct_size:T1C2={16,16},{4,4}", "levels:T2=1"},
       false},
  };
  for (const OrderCase& k : cases) {
    const Image image = sampled_image(k.origin.y, k.origin.x, 45, 53, k.factors);
    for (const char* order : {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"}) {
      SCOPED_TRACE(std::string(k.name) + " " + order);
      std::vector<std::string> texts = {"reversible=yes", "colour_transform=no", sampling_text(k.factors),
                                        "levels=3", "use_precincts=yes", "block_size={4,4}",
                                        std::string("progression=") + order,
                                        "image_origin={" + std::to_string(k.origin.y) + "," +
                                            std::to_string(k.origin.x) + "}"};
      texts.insert(texts.end(), k.texts.begin(), k.texts.end());
      const Bytes codestream = testing::encode_image(image, texts, 2);
      expect_read_exactly_by_everyone(codestream, image, std::string(k.name) + "_" + order,
                                      k.ask_grk && std::string(order) != "CPRL");
    }
  }
}


// Tiles with layer counts and progression changes of their own, the records ending
// beyond what a tile has and overlapping one another, their tile-parts divided by
// resolution or layer: every packet once, in the order the peers read.
TEST(PrecinctOrders, TilesWithLayersAndChangesOfTheirOwnAreReadByThePeers) {
  testing::ScopedTestSinks sinks;
  const std::vector<CodecPoint> factors = {{1, 1}, {2, 1}, {2, 2}};
  const Image image = sampled_image(0, 0, 40, 44, factors);
  const std::vector<std::vector<std::string>> cases = {
      {"layers:T0=1", "layers:T2=2", "progression_changes:T1={0,0,2,2,3,RPCL},{1,1,3,33,3,PCRL},{0,0,9,33,9,CPRL}",
       "progression_changes:T3={0,0,1,33,3,CPRL},{0,0,3,33,3,RPCL}", "tile_part_division=R"},
      {"layers:T1=1", "layers:T3=3", "progression:T0=CPRL", "progression:T2=PCRL",
       "progression_changes:T3={0,2,3,33,3,RPCL},{0,0,3,1,2,LRCP},{0,0,3,33,3,PCRL}", "tile_part_division=L"},
      {"layers:T2=1", "progression_changes:T0={0,0,1,33,3,PCRL}", "progression_changes:T0={0,0,3,33,3,CPRL}",
       "progression_changes:T1={2,0,3,33,3,RLCP},{0,0,3,2,3,RPCL}", "tile_part_division=C"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    std::vector<std::string> texts = {"reversible=yes", "colour_transform=no", sampling_text(factors),
                                      "tile_size={20,24}", "levels=3", "use_precincts=yes", "block_size={4,4}",
                                      "precinct_size={8,8},{4,4}", "precinct_size:C1={2,4},{8,8}",
                                      "progression=RPCL"};
    texts.insert(texts.end(), cases[i].begin(), cases[i].end());
    const Bytes codestream = testing::encode_image(image, texts, 3);
    expect_read_exactly_by_everyone(codestream, image, "tile_changes_" + std::to_string(i), false);
  }
}

}  // namespace
}  // namespace jp2codec
