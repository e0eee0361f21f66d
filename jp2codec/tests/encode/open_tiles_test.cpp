// Tiles written while others are open: every tile acquired first, in reverse order,
// then coded in another order with the codestream written out after each, so that
// tile-parts of finished tiles go out while earlier tiles still wait. The codestream
// decodes exactly in ours and in the peers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

TEST(OpenTiles, TilesCodedInAnyOrderWhileAllAreOpenDecodeExactly) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(70, 50, 8, false, 3, 21);
  const std::vector<std::vector<std::string>> layouts = {
      {"tile_size={16,24}", "progression=RPCL", "tile_part_division=R", "write_plt=yes", "tlm_entries=3",
       "use_precincts=yes", "precinct_size={8,8},{4,4}", "layers:T4=1", "levels:T2=1"},
      {"tile_size={16,16}", "tile_origin={0,0}", "image_origin={0,0}", "progression=CPRL", "tile_part_division=C",
       "progression_changes:T3={0,0,1,33,3,PCRL},{0,0,2,33,3,LRCP}"},
  };
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE("layout " + std::to_string(i));
    std::vector<std::string> texts = {"reversible=yes", "colour_transform=no", "levels=2", "block_size={4,4}",
                                      "layers=2"};
    texts.insert(texts.end(), layouts[i].begin(), layouts[i].end());
    testing::ImageEncoder encoder(image, texts);
    const int tiles = encoder.tile_count();
    std::vector<Tile> open(static_cast<std::size_t>(tiles));
    for (int t = tiles - 1; t >= 0; --t) open[static_cast<std::size_t>(t)] = encoder.acquire(t);
    for (int step = 0; step < tiles; ++step) {
      const int t = (step * 7 + 2) % tiles;  // 7 and the tile counts share no factor
      encoder.push(open[static_cast<std::size_t>(t)], true);
      std::vector<std::int64_t> sizes(2, 0);  // no targets; the sizes written come back
      encoder.codestream().write_out(sizes.data(), 2, nullptr, false, false, 0.0);
    }
    const Bytes codestream = encoder.finish();
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, testing::DecodeMode::strict), image),
              0);
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(codestream, ::testing::TempDir() + "open_tiles_" + std::to_string(i), 3)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
    }
  }
}

}  // namespace
}  // namespace jp2codec
