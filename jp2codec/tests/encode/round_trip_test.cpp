// Images written by the codec and read back by its own decoder: every sample comes
// back exactly with the reversible 5/3 path, whatever the geometry, progression,
// markers, code-block styles and layers; the 9/7 path comes back close. A few
// codestreams are also read by OpenJPEG's decoder (run as a black box).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

struct RoundTripCase {
  const char* name;
  int width, height, depth;
  bool is_signed;
  int components;
  std::vector<std::string> texts;
  int layers;
};

const std::vector<std::string> kLossless = {"reversible=yes"};

std::vector<std::string> with(std::vector<std::string> texts, const std::vector<std::string>& more) {
  texts.insert(texts.end(), more.begin(), more.end());
  return texts;
}

std::vector<RoundTripCase> lossless_cases() {
  return {
      {"grey8", 67, 45, 8, false, 1, kLossless, 1},
      {"grey16", 29, 23, 16, false, 1, kLossless, 1},
      {"signed12", 40, 31, 12, true, 1, kLossless, 1},
      {"grey1", 33, 17, 1, false, 1, kLossless, 1},
      {"rgb_colour_transform", 64, 48, 8, false, 3, with(kLossless, {"colour_transform=yes"}), 1},
      {"one_sample", 1, 1, 8, false, 1, kLossless, 1},
      {"one_row", 37, 1, 8, false, 1, kLossless, 1},
      {"one_column", 1, 37, 8, false, 1, kLossless, 1},
      {"odd_17x33", 33, 17, 8, false, 1, kLossless, 1},
      {"odd_origins", 33, 17, 8, false, 1,
       with(kLossless, {"image_origin={3,5}", "tile_size={16,16}", "tile_origin={1,2}"}), 1},
      {"tiles", 67, 45, 8, false, 3, with(kLossless, {"tile_size={16,24}", "tile_origin={0,0}"}), 2},
      {"precincts", 67, 45, 8, false, 1, with(kLossless, {"use_precincts=yes", "precinct_size={16,16}"}), 2},
      {"LRCP_layers", 67, 45, 8, false, 3, with(kLossless, {"progression=LRCP"}), 4},
      {"RLCP", 67, 45, 8, false, 3, with(kLossless, {"progression=RLCP"}), 3},
      {"RPCL_precincts", 67, 45, 8, false, 3,
       with(kLossless, {"progression=RPCL", "use_precincts=yes", "precinct_size={16,16}"}), 2},
      {"PCRL_precincts", 67, 45, 8, false, 3,
       with(kLossless, {"progression=PCRL", "use_precincts=yes", "precinct_size={32,32}"}), 2},
      {"CPRL", 67, 45, 8, false, 3, with(kLossless, {"progression=CPRL"}), 2},
      {"sop_eph", 67, 45, 8, false, 1, with(kLossless, {"sop_markers=yes", "eph_markers=yes"}), 3},
      {"all_block_styles", 67, 45, 8, false, 1,
       with(kLossless, {"block_modes=bypass|reset|terminate|causal|predictable|segmentation"}), 2},
      {"bypass_causal", 67, 45, 12, false, 1, with(kLossless, {"block_modes=bypass|causal"}), 3},
      {"terminate_small_blocks", 67, 45, 8, false, 1,
       with(kLossless, {"block_modes=terminate", "block_size={8,16}"}), 2},
      {"no_levels", 31, 22, 8, false, 1, with(kLossless, {"levels=0"}), 1},
      {"tile_parts_by_resolution", 67, 45, 8, false, 1,
       with(kLossless, {"tile_size={32,32}", "tile_part_division=R", "write_plt=yes"}), 2},
      // More levels than the size allows: the deeper resolutions are single samples or empty.
      {"one_sample_32_levels", 1, 1, 8, false, 1, with(kLossless, {"levels=32"}), 1},
      {"odd_origin_32_levels", 70, 67, 8, false, 1, with(kLossless, {"levels=32", "image_origin={1,1}"}), 2},
      {"one_sample_tiles_odd_origins", 5, 4, 8, false, 3,
       with(kLossless, {"levels=3", "tile_size={1,1}", "image_origin={1,3}", "tile_origin={1,3}"}), 1},
      {"one_column_rgb_6_levels", 1, 33, 8, false, 3,
       with(kLossless, {"levels=6", "colour_transform=yes", "image_origin={7,3}"}), 1},
  };
}

class LosslessRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LosslessRoundTrip, DecodesToTheInputExactly) {
  testing::ScopedTestSinks sinks;
  const RoundTripCase& c = GetParam();
  const Image image = testing::make_image(c.width, c.height, c.depth, c.is_signed, c.components, 7);
  const Bytes codestream = testing::encode_image(image, c.texts, c.layers);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, LosslessRoundTrip, ::testing::ValuesIn(lossless_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LossyRoundTrip, NineSevenDecodesCloseToTheInput) {
  testing::ScopedTestSinks sinks;
  for (const int components : {1, 3}) {
    const Image image = testing::make_image(64, 48, 8, false, components, 3);
    std::vector<std::string> texts = {"reversible=no"};
    if (components == 3) texts.push_back("colour_transform=yes");
    const Image decoded = testing::decode_image(testing::encode_image(image, texts, 1));
    EXPECT_LE(testing::largest_difference(decoded, image), 4) << components << " components";
    EXPECT_LT(testing::mean_squared_error(decoded, image), 1.0) << components << " components";
  }
}

// With a step far finer than a sample, the 9/7 path loses nothing the rounding to
// integers does not hide: every depth, 16 bits included, comes back within 1. A
// precision lost in dequantisation or synthesis grows with the depth and shows here.
TEST(LossyRoundTrip, FineStepNineSevenKeepsEveryDepthWithinOne) {
  testing::ScopedTestSinks sinks;
  for (const bool is_signed : {false, true}) {
    for (int depth = 8; depth <= 16; ++depth) {
      const Image image = testing::make_image(29, 23, depth, is_signed, 1, 7);
      const std::vector<std::string> texts = {"reversible=no", "levels=5", "base_step=0.0000001"};
      const Image decoded = testing::decode_image(testing::encode_image(image, texts, 1));
      EXPECT_LE(testing::largest_difference(decoded, image), 1)
          << depth << " bits" << (is_signed ? ", signed" : "");
    }
  }
}

TEST(LayeredRoundTrip, FewerLayersDecodeCoarserAndAllLayersExactly) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(64, 64, 8, false, 1, 11);
  const Bytes codestream = testing::encode_image(image, {"reversible=yes"}, 4);
  const int first_layer_error = testing::largest_difference(testing::decode_image(codestream, 1), image);
  EXPECT_GT(first_layer_error, 0);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
}

// Components on their own sub-sampled grids, with odd origins and sizes across tiles:
// each comes back exactly, at its own size (a chroma plane has fewer rows and columns
// than the luma plane whose rows drive the tiles).
TEST(SubsampledRoundTrip, EveryComponentComesBackOnItsOwnGrid) {
  testing::ScopedTestSinks sinks;
  struct Sampling {
    const char* text;
    std::vector<CodecPoint> factors;  // (y, x) per component
  };
  const Sampling samplings[] = {
      {"subsampling={1,1},{2,2},{2,2}", {{1, 1}, {2, 2}, {2, 2}}},
      {"subsampling={1,1},{1,2}", {{1, 1}, {1, 2}}},
      {"subsampling={1,1},{3,1},{4,3}", {{1, 1}, {3, 1}, {4, 3}}},
  };
  const CodecPoint origin(3, 5), size(37, 45);
  const auto ceil_div = [](int a, int b) { return (a + b - 1) / b; };
  for (const Sampling& sampling : samplings) {
    Image image;
    for (std::size_t c = 0; c < sampling.factors.size(); ++c) {
      const CodecPoint f = sampling.factors[c];
      const int height = ceil_div(origin.y + size.y, f.y) - ceil_div(origin.y, f.y);
      const int width = ceil_div(origin.x + size.x, f.x) - ceil_div(origin.x, f.x);
      image.push_back(testing::make_image(width, height, 8, false, 1, 20 + static_cast<int>(c))[0]);
    }
    const std::vector<std::string> texts = {"reversible=yes", sampling.text, "image_origin={3,5}",
                                            "tile_size={16,24}", "tile_origin={1,2}", "levels=2"};
    const Image decoded = testing::decode_image(testing::encode_image(image, texts, 1));
    EXPECT_EQ(testing::largest_difference(decoded, image), 0) << sampling.text;
  }
}

// --- The deepest reversible images ----------------------------------------------------

// Reversible images whose deepest band has 31 magnitude bit-planes, the most a band may
// have: 28 bits with wavelet levels (the HH bands of the first level carry 3 bits more
// than the samples), and 30 bits, the deepest precision accepted, without levels (the LL
// band carries 1 bit more). Every plane down to the last must be decoded for the samples
// to come back exactly, in each decoding mode and in OpenJPEG's decoder (the oracle);
// the damage checks of strict and recovery modes run over every segment of all 91
// passes with the predictable and segmentation styles.
struct DeepCase {
  const char* name;
  int depth;
  bool is_signed;
  std::vector<std::string> texts;
};

std::vector<DeepCase> deep_cases() {
  const std::vector<std::string> all_styles = {
      "reversible=yes", "block_modes=bypass|reset|terminate|causal|predictable|segmentation"};
  return {
      {"unsigned28", 28, false, kLossless},
      {"signed28", 28, true, kLossless},
      {"unsigned28_all_block_styles", 28, false, all_styles},
      {"signed28_all_block_styles", 28, true, all_styles},
      {"unsigned30_no_levels", 30, false, with(kLossless, {"levels=0"})},
      {"signed30_no_levels_all_block_styles", 30, true, with(all_styles, {"levels=0"})},
      // The flattest and the narrowest blocks the code-block size allows.
      {"signed28_blocks_of_one_stripe", 28, true, with(all_styles, {"block_size={4,1024}"})},
      {"unsigned28_blocks_four_wide", 28, false, with(all_styles, {"block_size={1024,4}"})},
  };
}

class DeepRoundTrip : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepRoundTrip, EveryModeAndThePeerDecodeExactly) {
  testing::ScopedTestSinks sinks;
  const DeepCase& c = GetParam();
  const Image image = testing::make_image(61, 43, c.depth, c.is_signed, 1, 29);
  const Bytes codestream = testing::encode_image(image, c.texts, 1);
  const std::pair<testing::DecodeMode, const char*> modes[] = {{testing::DecodeMode::normal, "normal"},
                                                               {testing::DecodeMode::strict, "strict"},
                                                               {testing::DecodeMode::recovery, "recovery"}};
  for (const auto& [mode, name] : modes) {
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, mode), image), 0) << name;
  }
  EXPECT_EQ(sinks.warnings().text(), "");
  if (!testing::opj_decompress_present()) GTEST_SKIP() << "opj_decompress is not installed";
  const std::optional<Image> peer =
      testing::opj_decompressed(codestream, ::testing::TempDir() + "deep_" + c.name, 1, true);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(testing::largest_difference(*peer, image), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, DeepRoundTrip, ::testing::ValuesIn(deep_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same deepest images cut by rate allocation: layers of a quarter and a half of
// the lossless size end inside the blocks' 91 passes: the encoder's truncation points
// there decode to approximations, and the last layer (the last plane included) to the
// image exactly, in every block style.
TEST_P(DeepRoundTrip, LayersCutInsideTheBlocksDecodeAndTheLastIsExact) {
  testing::ScopedTestSinks sinks;
  const DeepCase& c = GetParam();
  const Image image = testing::make_image(61, 43, c.depth, c.is_signed, 1, 31);
  const std::int64_t lossless = static_cast<std::int64_t>(testing::encode_image(image, c.texts, 1).size());
  std::vector<std::string> texts = c.texts;
  texts.push_back("layers=3");
  testing::ImageEncoder encoder(image, texts);
  encoder.encode_all_tiles();
  std::int64_t targets[3] = {lossless / 4, lossless / 2, 0};
  encoder.codestream().write_out(targets, 3, nullptr, false, false, 0.0);
  const Bytes codestream = encoder.finish();
  for (int layers = 1; layers <= 2; ++layers) {
    EXPECT_GT(testing::largest_difference(testing::decode_image(codestream, layers), image), 0) << layers;
  }
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 3), image), 0);
}

// --- OpenJPEG's decoder as a black-box oracle --------------------------------------

TEST(PeerDecoder, ReadsOurLosslessCodestreamsExactly) {
  if (!testing::opj_decompress_present()) GTEST_SKIP() << "opj_decompress is not installed";
  testing::ScopedTestSinks sinks;
  const std::vector<RoundTripCase> cases = {
      {"grey8_layers_sop", 67, 45, 8, false, 1, with(kLossless, {"sop_markers=yes", "eph_markers=yes"}), 3},
      {"rgb_tiles_rpcl", 64, 48, 8, false, 3,
       with(kLossless, {"colour_transform=yes", "tile_size={32,32}", "progression=RPCL"}), 2},
      {"grey16_styles", 29, 23, 16, false, 1, with(kLossless, {"block_modes=bypass|reset|terminate"}), 1},
      {"odd_origin_32_levels", 70, 67, 8, false, 1, with(kLossless, {"levels=32", "image_origin={1,1}"}), 2},
      {"one_sample_tiles_odd_origins", 5, 4, 8, false, 3,
       with(kLossless, {"levels=3", "tile_size={1,1}", "image_origin={1,3}", "tile_origin={1,3}"}), 1},
  };
  for (const RoundTripCase& c : cases) {
    const Image image = testing::make_image(c.width, c.height, c.depth, c.is_signed, c.components, 5);
    const Bytes codestream = testing::encode_image(image, c.texts, c.layers);
    const std::optional<Image> peer =
        testing::opj_decompressed(codestream, ::testing::TempDir() + "peer_" + c.name, c.components);
    ASSERT_TRUE(peer.has_value()) << c.name;
    EXPECT_EQ(testing::largest_difference(*peer, image), 0) << c.name;
  }
}

// The extremes of packet geometry, read by our decoder in every mode and by both
// peers: precincts of two samples (one block of 1 x 1 to 2 x 2 samples each, many of
// them empty at odd origins) up to 2^15, code-blocks of 4 x 4, 4 x 256 and 1024
// samples, bands one sample wide, and precincts without samples next to ones with.
TEST(PeerDecoder, ExtremePacketGeometryDecodesExactly) {
  testing::ScopedTestSinks sinks;
  const std::vector<RoundTripCase> cases = {
      {"precincts_of_two_samples", 37, 29, 8, false, 1,
       with(kLossless, {"use_precincts=yes", "precinct_size={2,2}", "block_size={4,4}", "levels=3",
                        "sop_markers=yes", "eph_markers=yes"}),
       2},
      {"precincts_of_two_at_odd_origins", 37, 29, 8, false, 1,
       with(kLossless, {"use_precincts=yes", "precinct_size={2,2}", "block_size={4,4}", "levels=3",
                        "image_origin={7,13}", "tile_size={16,16}", "tile_origin={5,6}", "progression=PCRL"}),
       2},
      {"precincts_of_32768", 37, 29, 8, false, 1,
       with(kLossless, {"use_precincts=yes", "precinct_size={32768,32768}", "levels=2"}), 2},
      {"blocks_4x4", 37, 29, 8, false, 1, with(kLossless, {"block_size={4,4}", "levels=5"}), 3},
      {"blocks_4x256", 67, 45, 8, false, 1, with(kLossless, {"block_size={4,256}", "progression=RPCL"}), 2},
      {"blocks_1024_samples", 67, 45, 8, false, 1, with(kLossless, {"block_size={16,64}", "progression=CPRL"}), 2},
      {"bands_one_sample_wide", 1, 57, 8, false, 1,
       with(kLossless, {"levels=5", "use_precincts=yes", "precinct_size={4,4}", "block_size={4,4}"}), 2},
      {"one_row_every_block_style", 57, 1, 8, false, 1,
       with(kLossless, {"levels=5", "block_modes=bypass|reset|terminate|causal|predictable|segmentation"}), 3},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = testing::make_image(c.width, c.height, c.depth, c.is_signed, c.components, 13);
    const Bytes codestream = testing::encode_image(image, c.texts, c.layers);
    for (const auto mode : {testing::DecodeMode::normal, testing::DecodeMode::strict, testing::DecodeMode::recovery}) {
      EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, mode), image), 0);
    }
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(codestream, ::testing::TempDir() + "geometry_" + c.name, c.components)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
    }
  }
  EXPECT_EQ(sinks.warnings().text(), "");
}

// Hand-set guard bits (0 to 7) and exponents give a reversible band K = G + e - 1 planes,
// from none at all (K = -1) to 31, also under a region-of-interest shift. Samples that fit come back exactly, in every mode;
// samples that do not are refused with the band's error, never coded with a shift of the
// whole word (undefined behaviour that the sanitizers end).
TEST(BandPlanesRoundTrip, EveryGuardBitCountWithTheSmallestAndLargestExponents) {
  testing::ScopedTestSinks sinks;
  // A level-shifted 1-bit image of ones is all zeros; the 8-bit one needs 7 or 8 planes.
  Image zeros = testing::make_image(9, 7, 1, false, 1, 3);
  for (std::int32_t& v : zeros[0].samples) v = 1;
  const Image eight_bits = testing::make_image(9, 7, 8, false, 1, 3);
  std::uint32_t magnitudes = 0;  // of the level-shifted 8-bit samples
  for (const std::int32_t v : eight_bits[0].samples) magnitudes |= static_cast<std::uint32_t>(std::abs(v - 128));
  for (int guard = 0; guard <= 7; ++guard) {
    for (const int exponent : {0, 1, 8 - guard, 9 - guard, std::min(32 - guard, 31)}) {
      const int planes = guard + exponent - 1;
      for (const Image* image : {static_cast<const Image*>(&zeros), &eight_bits}) {
        // Also with a shift above every band's planes and no mask: all of it is region.
        for (const int shift : {0, 33}) {
          const bool fits = planes <= 31 && (image == &zeros || (magnitudes >> std::max(planes, 0)) == 0);
          SCOPED_TRACE("guard bits " + std::to_string(guard) + ", exponent " + std::to_string(exponent) +
                       (image == &zeros ? ", zeros" : ", 8 bits") + ", shift " + std::to_string(shift));
          const std::vector<std::string> texts = {
              "reversible=yes", "levels=0", "guard_bits=" + std::to_string(guard),
              "exponents=" + std::to_string(exponent), "roi_shift=" + std::to_string(shift)};
          try {
            const Bytes codestream = testing::encode_image(*image, texts, 1);
            EXPECT_TRUE(fits);
            for (const auto mode :
                 {testing::DecodeMode::normal, testing::DecodeMode::strict, testing::DecodeMode::recovery}) {
              EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, mode), *image), 0);
            }
          } catch (const testing::SinkError& error) {
            EXPECT_FALSE(fits) << error.what();
            EXPECT_NE(std::string(error.what()).find("bit-planes"), std::string::npos) << error.what();
          }
        }
      }
    }
  }
  EXPECT_EQ(sinks.warnings().text(), "");
}

}  // namespace
}  // namespace jp2codec
