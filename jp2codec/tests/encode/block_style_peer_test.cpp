// Codestreams in every combination of the six code-block styles, with two quality
// layers whose first ends inside the blocks' codeword segments, made by opj_compress,
// grk_compress and this codec: a peer's codestream decodes here, in every decoding mode
// and without a word, to what opj_decompress makes of it at each layer count, and its
// last layer to the image; ours decode in opj_decompress and grk_decompress to what
// they decode to here. The peers run as black boxes; the test skips without them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

bool tool_present(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A scratch name for this case, apart from other builds' runs of the same suite.
std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "block_style_" + name + "_" + std::to_string(getpid());
}

Bytes read_bytes(const std::string& path) {
  Bytes bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
  }
  return bytes;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

// The image a peer's decoder (one thread) makes of the first `layers` layers.
std::optional<Image> peer_decoded(const std::string& decoder, const Bytes& codestream, int layers,
                                  const std::string& base) {
  write_bytes(base + ".j2c", codestream);
  const bool made = run(decoder + " -l " + std::to_string(layers) + " -i " + base + ".j2c -o " + base + ".pgm");
  std::remove((base + ".j2c").c_str());
  if (!made) return std::nullopt;
  Image image = testing::read_image(base + ".pgm");
  std::remove((base + ".pgm").c_str());
  return image;
}

std::string style_text(int styles) {
  static const char* const kNames[] = {"bypass", "reset", "terminate", "causal", "predictable", "segmentation"};
  std::string text;
  for (int bit = 0; bit < 6; ++bit) {
    if ((styles >> bit) & 1) text += (text.empty() ? "" : "|") + std::string(kNames[bit]);
  }
  return "block_modes=" + text;
}

const char* const kOpjDecompress = "opj_decompress -threads 1";
const char* const kGrkDecompress = "grk_decompress -H 1";

class BlockStylePeerTest : public ::testing::TestWithParam<int> {};

TEST_P(BlockStylePeerTest, PeerCodestreamsDecodeHereAsInTheirDecoderInEveryMode) {
  if (!tool_present("opj_compress") || !tool_present("opj_decompress")) GTEST_SKIP() << "OpenJPEG's tools are missing";
  testing::ScopedTestSinks sinks;
  const int styles = GetParam();
  const Image image = testing::make_image(61, 43, 8, false, 1, 71);
  const std::string base = scratch(std::to_string(styles));
  testing::write_pnm(base + ".pgm", image);
  const std::string options = " -M " + std::to_string(styles) + " -n 3 -b 16,16 -r 20,1";
  std::vector<std::pair<std::string, std::string>> makers = {{"opj_compress", "opj_compress" + options}};
  if (tool_present("grk_compress")) makers.push_back({"grk_compress", "grk_compress -H 1" + options});
  for (const auto& [maker, command] : makers) {
    SCOPED_TRACE(maker);
    ASSERT_TRUE(run(command + " -i " + base + ".pgm -o " + base + ".j2k"));
    const Bytes codestream = read_bytes(base + ".j2k");
    for (int layers = 1; layers <= 2; ++layers) {
      const std::optional<Image> expected = peer_decoded(kOpjDecompress, codestream, layers, base + "_peer");
      ASSERT_TRUE(expected.has_value()) << layers << " layers";
      if (layers == 2) EXPECT_EQ(testing::largest_difference(*expected, image), 0);
      for (const auto mode : {testing::DecodeMode::normal, testing::DecodeMode::strict, testing::DecodeMode::recovery}) {
        EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, layers, mode), *expected), 0)
            << layers << " layers, mode " << static_cast<int>(mode);
      }
    }
  }
  EXPECT_EQ(sinks.warnings().text(), "");
  std::remove((base + ".pgm").c_str());
  std::remove((base + ".j2k").c_str());
}

TEST_P(BlockStylePeerTest, OurCodestreamsDecodeInThePeersAsHere) {
  testing::ScopedTestSinks sinks;
  const int styles = GetParam();
  const Image image = testing::make_image(61, 43, 8, false, 1, 72);
  std::vector<std::string> texts = {"reversible=yes", "levels=2", "block_size={16,16}", "layers=2"};
  if (styles != 0) texts.push_back(style_text(styles));
  testing::ImageEncoder encoder(image, texts);
  encoder.encode_all_tiles();
  std::int64_t targets[2] = {700, 0};
  encoder.codestream().write_out(targets, 2, nullptr, false, false, 0.0);
  const Bytes codestream = encoder.finish();
  std::vector<std::string> decoders;
  if (tool_present("opj_decompress")) decoders.push_back(kOpjDecompress);
  if (tool_present("grk_decompress")) decoders.push_back(kGrkDecompress);
  for (int layers = 1; layers <= 2; ++layers) {
    const Image ours = testing::decode_image(codestream, layers, testing::DecodeMode::strict);
    if (layers == 2) EXPECT_EQ(testing::largest_difference(ours, image), 0);
    for (const std::string& decoder : decoders) {
      const std::optional<Image> peer = peer_decoded(decoder, codestream, layers, scratch("ours_" + std::to_string(styles)));
      ASSERT_TRUE(peer.has_value()) << decoder << ", " << layers << " layers";
      EXPECT_EQ(testing::largest_difference(*peer, ours), 0) << decoder << ", " << layers << " layers";
    }
  }
  if (decoders.empty()) GTEST_SKIP() << "no peer decoder is installed";
}

INSTANTIATE_TEST_SUITE_P(EveryStyleCombination, BlockStylePeerTest, ::testing::Range(0, 64));

}  // namespace
}  // namespace jp2codec
