// SIZ and coding-style values at and beyond their limits, given through the public
// interface on the main object, per component, per tile and per tile-component: each
// either comes back exactly from our strict decoder and the peers' decoders, or is
// refused before anything is coded with it (when the codestream is started or the
// list finalized), never after the tiles were coded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/params.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using ::testing::HasSubstr;
using testing::Bytes;
using testing::error_text_of;
using testing::Image;

// Where an encode stopped: "" when the codestream was completed.
struct EncodeOutcome {
  std::string stage;  // "setup" (start and finalize), "tiles" or "write"
  std::string error;
  Bytes codestream;
};

EncodeOutcome encode_in_stages(const Image& image, const std::vector<std::string>& texts) {
  EncodeOutcome outcome;
  outcome.stage = "setup";
  // SIZ texts go to the encoder's start; the others are given and finalized here, so
  // that a refusal leaves a complete encoder, whose end disposes of the codestream.
  std::vector<std::string> siz_texts, later;
  for (const std::string& text : texts) {
    SizParameters probe;
    (probe.apply_text(text.c_str()) ? siz_texts : later).push_back(text);
  }
  std::unique_ptr<testing::ImageEncoder> encoder;
  outcome.error = error_text_of([&] { encoder = std::make_unique<testing::ImageEncoder>(image, siz_texts); });
  if (!outcome.error.empty()) return outcome;
  outcome.error = error_text_of([&] {
    ParameterGroup* root = encoder->codestream().get_parameter_root();
    for (const std::string& text : later) ASSERT_TRUE(root->apply_text(text.c_str())) << text;
    root->finalize_list();
    outcome.stage = "tiles";
    encoder->encode_all_tiles();
    outcome.stage = "write";
    std::int64_t target = 0;
    encoder->codestream().write_out(&target, 1, nullptr, false, false, 0.0);
    outcome.codestream = encoder->finish();
    outcome.stage.clear();
  });
  return outcome;
}

TEST(ParameterRanges, SizValuesNoSegmentCarriesAreRefusedWhenTheCodestreamIsStarted) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"precision=0", "precision 0 of component 0"},
      {"precision=-3", "precision -3 of component 0"},
      {"precision=39", "precision 39 of component 0"},
      {"precision=8,39", "precision 39 of component 1"},
      {"subsampling={1,1},{1,256}", "sub-sampling {1,256} of component 1"},
      {"subsampling={1,1},{256,1}", "sub-sampling {256,1} of component 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SizParameters siz;
    const std::string name = std::string(c.text).substr(0, std::string(c.text).find('='));
    for (const char* text : {"extent={8,600}", "components=2", "precision=8", "signed=no",
                             "subsampling={1,1}"}) {
      if (std::string(text).rfind(name + "=", 0) != 0) ASSERT_TRUE(siz.apply_text(text));
    }
    ASSERT_TRUE(siz.apply_text(c.text));
    ASSERT_EQ(error_text_of([&] { siz.finalize(); }), "");
    testing::PatchableTarget target;
    Codestream codestream;
    EXPECT_THAT(error_text_of([&] { codestream.start_encoding(siz, target); }),
                HasSubstr(c.expected));
    EXPECT_TRUE(target.data().empty());
  }
}

// Each value is given on the main object and, in turn, on component 1, tile 1 and tile
// 1's component 0 only (a 37 x 29 image of two components in four tiles).
TEST(ParameterRanges, CodingValuesNoSegmentCarriesAreRefusedByFinalize) {
  struct Case {
    std::vector<std::string> texts;  // "@" stands for the object's indices
    const char* expected;
  };
  const Case cases[] = {
      {{"block_size@={64,128}"}, "code-block size {64,128}"},
      {{"block_size@={48,64}"}, "code-block size {48,64}"},
      {{"block_size@={2,64}"}, "code-block size {2,64}"},
      {{"block_size@={0,64}"}, "code-block size {0,64}"},
      {{"block_size@={4,2048}"}, "code-block size {4,2048}"},
      {{"precinct_size@={65536,65536}"}, "precinct size {65536,65536}"},
      {{"precinct_size@={3,4}"}, "precinct size {3,4}"},
      {{"levels@=2", "precinct_size@={32,32},{1,1},{1,1}"}, "precinct size {1,1}"},
      {{"levels@=2", "precinct_size@={1,64}"}, "of resolution 1 is invalid"},
      {{"use_precincts@=yes"}, "precinct size of resolution 0"},
      {{"kernel@=cdf97"}, "9/7 kernel"},
  };
  const char* positions[] = {"", ":C1", ":T1", ":T1C0"};
  const Image image = testing::make_image(37, 29, 8, false, 2, 3);
  for (const Case& c : cases) {
    for (const char* position : positions) {
      std::vector<std::string> texts = {"reversible=yes", "tile_size={16,24}"};
      for (std::string text : c.texts) {
        text.replace(text.find('@'), 1, position);
        texts.push_back(text);
      }
      SCOPED_TRACE(texts.back());
      const EncodeOutcome outcome = encode_in_stages(image, texts);
      EXPECT_EQ(outcome.stage, "setup") << outcome.error;
      EXPECT_THAT(outcome.error, HasSubstr(c.expected));
    }
  }
}

TEST(ParameterRanges, AColourTransformGivenForComponentsOfOtherPrecisionsIsRefusedByFinalize) {
  const Image image = testing::make_image(37, 29, 8, false, 3, 5);
  for (const char* transform : {"colour_transform=yes", "colour_transform:T1=yes"}) {
    SCOPED_TRACE(transform);
    const EncodeOutcome outcome = encode_in_stages(
        image, {"reversible=yes", "tile_size={16,24}", "precision=8,8,10",
                transform});
    EXPECT_EQ(outcome.stage, "setup") << outcome.error;
    EXPECT_THAT(outcome.error, HasSubstr("agree in reversibility and precision"));
  }
}

// Shifting a negative origin by the common multiple of the tile size and the precinct
// spans (2^31 with 16 levels) takes the grid beyond the 31 bits our reader takes.
TEST(ParameterRanges, AShiftedOriginBeyond31BitsIsRefusedRatherThanWrittenUnreadable) {
  const Image image = testing::make_image(10, 10, 8, false, 1, 9);
  const std::vector<std::string> base = {"reversible=yes", "image_origin={-5,-5}",
                                         "tile_size={16,16}", "tile_origin={-8,-8}"};
  std::vector<std::string> deep = base;
  deep.push_back("levels=16");
  const EncodeOutcome refused = encode_in_stages(image, deep);
  EXPECT_EQ(refused.stage, "write");
  EXPECT_THAT(refused.error, HasSubstr("grid values lie in 0 to 2147483647"));
  std::vector<std::string> shallow = base;
  shallow.push_back("levels=15");
  const EncodeOutcome written = encode_in_stages(image, shallow);
  ASSERT_EQ(written.error, "");
  EXPECT_EQ(testing::largest_difference(image, testing::decode_image(written.codestream, 0,
                                                                     testing::DecodeMode::strict)),
            0);
}

// A precinct exponent of 0 above resolution 0 in a COD or COC is reported while the
// main header is read, in every mode.
TEST(ParameterRanges, APrecinctOfOneSampleAboveResolution0IsReportedWhenRead) {
  const Image image = testing::make_image(37, 29, 8, false, 2, 4);
  const Bytes good = testing::encode_image(
      image, {"reversible=yes", "levels=2", "precinct_size={32,32},{16,16},{8,8}",
              "precinct_size:C1={64,64},{32,32},{16,16}"});
  for (const std::uint16_t code : {std::uint16_t{0xFF52}, std::uint16_t{0xFF53}}) {
    Bytes bad = good;
    std::size_t at = 2;
    while (at + 4 <= bad.size() && ((bad[at] << 8) | bad[at + 1]) != code) {
      at += 2 + ((bad[at + 2] << 8) | bad[at + 3]);
    }
    ASSERT_LT(at + 4, bad.size());
    const std::size_t end = at + 2 + ((bad[at + 2] << 8) | bad[at + 3]);
    bad[end - 2] &= 0xF0;  // resolution 1's width exponent
    for (auto mode : {testing::DecodeMode::normal, testing::DecodeMode::strict,
                      testing::DecodeMode::recovery}) {
      SCOPED_TRACE(static_cast<int>(mode));
      EXPECT_THAT(error_text_of([&] { testing::decode_image(bad, 0, mode); }),
                  HasSubstr("resolution 1 a precinct exponent of 0"));
    }
  }
}

// The limits themselves work end to end: our strict decoder and both peers give back
// every sample.
TEST(ParameterRanges, ValuesAtTheirLimitsComeBackExactlyInOursAndThePeers) {
  struct Case {
    const char* label;
    int width, height, depth, components;
    std::vector<std::string> texts;
    bool peers;
  };
  const Case cases[] = {
      {"precision 1", 37, 29, 1, 1, {}, true},
      {"precision 16", 37, 29, 16, 1, {}, true},
      {"no levels", 37, 29, 8, 1, {"levels=0"}, true},
      {"32 levels", 37, 29, 8, 1, {"levels=32"}, true},
      {"blocks 4 x 1024", 37, 29, 8, 1, {"block_size={4,1024}"}, true},
      {"blocks 1024 x 4", 37, 29, 8, 1, {"block_size={1024,4}"}, true},
      {"blocks 4 x 4", 37, 29, 8, 1, {"block_size={4,4}"}, true},
      {"one-sample precincts at resolution 0", 37, 29, 8, 1,
       {"levels=2", "precinct_size={32,32},{16,16},{1,1}"}, true},
      {"two-sample precincts", 37, 29, 8, 1, {"levels=2", "precinct_size={2,2}"}, true},
      {"largest precincts", 37, 29, 8, 1, {"precinct_size={32768,32768}"}, true},
      {"one-sample tiles", 7, 5, 8, 1, {"tile_size={1,1}", "levels=2"}, true},
      {"origin near 2^31", 37, 29, 8, 1,
       {"image_origin={2147483000,2147483000}", "tile_size={16,16}",
        "tile_origin={2147482990,2147482999}"},
       false},  // opj_decompress 2.5 refuses such origins
      {"257 components", 5, 4, 8, 257, {"levels:C256=2", "block_size:T0C255={4,8}"}, false},
      {"every block mode", 37, 29, 8, 1,
       {"block_modes=bypass|reset|terminate|causal|predictable|segmentation"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Image image = testing::make_image(c.width, c.height, c.depth, false, c.components, 11);
    std::vector<std::string> texts = {"reversible=yes"};
    texts.insert(texts.end(), c.texts.begin(), c.texts.end());
    const EncodeOutcome outcome = encode_in_stages(image, texts);
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(testing::largest_difference(
                  image, testing::decode_image(outcome.codestream, 0, testing::DecodeMode::strict)),
              0);
    if (!c.peers) continue;
    for (const auto& peer : testing::peer_decodings(outcome.codestream,
                                                    "/tmp/parameter_ranges", c.components)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(image, *peer.image), 0) << peer.peer;
    }
  }
}

}  // namespace
}  // namespace jp2codec
