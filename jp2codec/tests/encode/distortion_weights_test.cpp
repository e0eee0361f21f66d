// Distortion weights of 0 (a component, a level or a band that rate allocation should
// not spend bytes on): the blocks are still coded, and a codestream written without
// byte targets or thresholds still carries every coded pass in its last layer, so
// the image comes back (exactly on the reversible path), by our reader and by both
// peer decoders. A weight of 0 for one component leaves the others' layers as they
// are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

struct WeightCase {
  const char* name;
  std::vector<std::string> texts;
  int tolerance;  // largest sample difference after the last layer
};

TEST(DistortionWeights, ZeroWeightsKeepEveryCodedPassInTheLastLayer) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(64, 48, 8, false, 3, 41);
  const std::vector<std::string> blocks = {"block_size={16,16}", "levels=3", "colour_transform=no"};
  const WeightCase cases[] = {
      {"every component, reversible", {"reversible=yes", "component_weight=0"}, 0},
      {"one component, reversible", {"reversible=yes", "component_weight:C1=0"}, 0},
      {"one level, reversible", {"reversible=yes", "level_weights=1,0,1"}, 0},
      {"one band, reversible", {"reversible=yes", "band_weights=1,0,1"}, 0},
      {"every component, irreversible", {"reversible=no", "base_step=0.0001", "component_weight=0"}, 1},
      {"one component, irreversible", {"reversible=no", "base_step=0.0001", "component_weight:C2=0"}, 1},
  };
  for (const WeightCase& c : cases) {
    for (const int layers : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", layers " + std::to_string(layers));
      std::vector<std::string> texts = blocks;
      texts.insert(texts.end(), c.texts.begin(), c.texts.end());
      try {
        const Bytes codestream = testing::encode_image(image, texts, layers);
        EXPECT_LE(testing::largest_difference(testing::decode_image(codestream, 0, testing::DecodeMode::strict), image),
                  c.tolerance);
        for (const testing::PeerDecoding& peer :
             testing::peer_decodings(codestream, "distortion_weights_" + std::to_string(layers), 3)) {
          SCOPED_TRACE(peer.peer);
          ASSERT_TRUE(peer.image.has_value());
          EXPECT_LE(testing::largest_difference(*peer.image, image), c.tolerance);
        }
      } catch (const testing::SinkError& error) {
        ADD_FAILURE() << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
