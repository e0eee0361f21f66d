// Position-driven orders over a fine sweep grid that holds few precincts: one
// component has one-row precincts, another one-column precincts, so the smallest
// steps make a grid of one canvas sample while the precincts lie on two of its
// lines. The walk must not visit the empty positions one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/codestream_fixtures.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

TEST(PositionSweepTest, SparsePrecinctsOnAFineGridDecodeInEveryPositionOrder) {
  testing::ScopedTestSinks sinks;
  constexpr int kExtent = 16384;
  constexpr int kComponents = 16;
  std::string sampling = "subsampling={1,128},{128,1}";
  for (int c = 2; c < kComponents; ++c) sampling += ",{128,128}";
  for (const char* order : {"RPCL", "PCRL", "CPRL"}) {
    SCOPED_TRACE(order);
    const testing::Bytes codestream = testing::codestream_bytes(
        {"extent={" + std::to_string(kExtent) + "," + std::to_string(kExtent) + "}",
         "components=" + std::to_string(kComponents), sampling, "levels=0",
         std::string("progression=") + order, "use_precincts=yes", "precinct_size={32768,32768}",
         "precinct_size:C0={1,32768}", "precinct_size:C1={32768,1}"});
    const testing::Image image = testing::decode_image(codestream);
    ASSERT_EQ(image.size(), static_cast<std::size_t>(kComponents));
    // Empty packets everywhere: every sample is the mid value.
    for (const testing::ImageComponent& component : image) {
      for (const int sample : component.samples) ASSERT_EQ(sample, 128);
    }
    EXPECT_EQ(image[0].height, kExtent);
    EXPECT_EQ(image[1].width, kExtent);
  }
}

// Many packets at one position: a tile of one sample whose 8,192 components each have
// five resolutions of one precinct, all with their corner at the tile's origin. The
// walk takes the packets of a position one after the other; it must not look for the
// next position again before each of them (a search over every component and
// resolution per packet makes this tile's 40,960 packets take billions of steps).
TEST(PositionSweepTest, ManyPacketsAtOnePositionAreTakenWithoutSearchingAgain) {
  testing::ScopedTestSinks sinks;
  constexpr int kComponents = 8192;
  for (const char* order : {"RPCL", "PCRL", "CPRL"}) {
    SCOPED_TRACE(order);
    const testing::Bytes codestream = testing::codestream_bytes(
        {"extent={1,1}", "components=" + std::to_string(kComponents), "levels=4", "layers=2",
         std::string("progression=") + order});
    const testing::Image image = testing::decode_image(codestream);
    ASSERT_EQ(image.size(), static_cast<std::size_t>(kComponents));
    for (const testing::ImageComponent& component : image) {
      ASSERT_EQ(component.samples.size(), 1u);
      ASSERT_EQ(component.samples[0], 128);
    }
  }
}

// Many positions with one packet each beside many components with one packet in all:
// component 0 has a precinct at every sample of a row of 131,072, the 4,095 others
// one precinct each. The walk must not look at every component at every position
// (131,072 x 4,096 steps).
TEST(PositionSweepTest, PositionsOfOneComponentDoNotVisitEveryOtherComponent) {
  testing::ScopedTestSinks sinks;
  constexpr int kWidth = 131072;
  constexpr int kComponents = 4096;
  std::string sampling = "subsampling={1,1}";
  for (int c = 1; c < kComponents; ++c) sampling += ",{1,128}";
  for (const char* order : {"RPCL", "PCRL"}) {
    SCOPED_TRACE(order);
    const testing::Bytes codestream = testing::codestream_bytes(
        {"extent={1," + std::to_string(kWidth) + "}", "components=" + std::to_string(kComponents), sampling,
         "levels=0", std::string("progression=") + order, "use_precincts=yes", "precinct_size={32768,32768}",
         "precinct_size:C0={1,1}"});
    const testing::Image image = testing::decode_image(codestream);
    ASSERT_EQ(image.size(), static_cast<std::size_t>(kComponents));
    EXPECT_EQ(image[0].width, kWidth);
    for (const int sample : image[0].samples) ASSERT_EQ(sample, 128);
  }
}

}  // namespace
}  // namespace jp2codec
