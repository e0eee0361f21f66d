// The position-driven orders (RPCL, PCRL, CPRL) with sub-sampling factors that are no
// powers of two (3, 5, 6, 7) and odd origins, where the precinct corners of the
// components lie on grids that do not divide each other. Codestreams written by
// opj_compress decode to the samples of the same image written in LRCP, and ours are
// read to the image exactly by opj_decompress and grk_decompress (the peers run as
// black boxes; a test skips when they are missing).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

bool tool_present(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::optional<Bytes> read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Bytes bytes;
  unsigned char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
  std::fclose(file);
  return bytes;
}

int ceil_div(int a, int b) { return (a + b - 1) / b; }

struct Factor {
  int y;
  int x;
};

// An image on the canvas: its origin and size, the origin of its 36 x 40 tiles, and
// each component's factors.
struct Geometry {
  const char* name;
  int y0, x0, height, width;
  int tile_y0, tile_x0;
  std::vector<Factor> factors;
};

const std::vector<Geometry>& geometries() {
  static const std::vector<Geometry> all = {
      {"factors_1_3_5x7", 0, 0, 47, 61, 0, 0, {{1, 1}, {3, 3}, {7, 5}}},
      {"odd_origin_3_5x7_6", 5, 3, 47, 61, 1, 2, {{1, 1}, {3, 3}, {7, 5}, {6, 6}}},
      {"odd_origin_7_5x6", 7, 11, 53, 50, 3, 1, {{1, 1}, {7, 7}, {5, 6}}},
  };
  return all;
}

// Each component's samples, on its own grid.
Image image_of(const Geometry& g) {
  Image image;
  for (std::size_t c = 0; c < g.factors.size(); ++c) {
    const Factor f = g.factors[c];
    const int height = ceil_div(g.y0 + g.height, f.y) - ceil_div(g.y0, f.y);
    const int width = ceil_div(g.x0 + g.width, f.x) - ceil_div(g.x0, f.x);
    image.push_back(testing::make_image(width, height, 8, false, 1, 40 + static_cast<std::uint32_t>(c))[0]);
  }
  return image;
}

// The raw file opj_compress reads: the components one after the other, 8 bits a
// sample. (How many samples opj_compress takes of each is its own affair: the image
// it codes is the reference, read back from its LRCP codestream.)
std::string write_raw(const Geometry& g, const std::string& base) {
  const std::string path = base + ".raw";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  for (const testing::ImageComponent& component : image_of(g)) {
    for (const std::int32_t sample : component.samples) std::fputc(sample, file);
  }
  std::fclose(file);
  return path;
}

// What opj_compress writes of the geometry's image in the order, reversible, with
// small precincts and the geometry's tiles.
std::optional<Bytes> opj_written(const Geometry& g, const std::string& order, const std::string& base) {
  std::string format = "-F " + std::to_string(g.width) + "," + std::to_string(g.height) + "," +
                       std::to_string(g.factors.size()) + ",8,u@";
  for (std::size_t c = 0; c < g.factors.size(); ++c) {
    format += (c > 0 ? ":" : "") + std::to_string(g.factors[c].x) + "x" + std::to_string(g.factors[c].y);
  }
  const std::string raw = write_raw(g, base);
  const std::string out = base + "_" + order + ".j2k";
  const std::string command = "opj_compress -i " + raw + " -o " + out + " " + format + " -d " +
                              std::to_string(g.x0) + "," + std::to_string(g.y0) + " -T " + std::to_string(g.tile_x0) + "," +
                              std::to_string(g.tile_y0) + " -t 40,36 -p " +
                              order + " -n 3 -b 4,4 -c [4,4],[8,4],[8,8] -mct 0 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return read_file(out);
}

// Before: every RPCL and PCRL codestream here was refused ("the RPCL and PCRL
// progressions need sub-sampling factors that are powers of two").
TEST(SubSampledOrders, PeerWrittenPositionOrdersDecodeToTheSamplesOfLrcp) {
  if (!tool_present("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  testing::ScopedTestSinks sinks;
  for (const Geometry& g : geometries()) {
    SCOPED_TRACE(g.name);
    const std::string base = ::testing::TempDir() + "sub_sampled_" + g.name;
    const std::optional<Bytes> lrcp = opj_written(g, "LRCP", base);
    ASSERT_TRUE(lrcp.has_value());
    const Image reference = testing::decode_image(*lrcp);
    ASSERT_EQ(reference.size(), g.factors.size());
    if (testing::opj_decompress_present()) {
      const std::optional<Image> peer =
          testing::opj_decompressed(*lrcp, base + "_lrcp_opj", static_cast<int>(g.factors.size()), true);
      ASSERT_TRUE(peer.has_value());
      EXPECT_EQ(testing::largest_difference(*peer, reference), 0);
    }
    for (const char* order : {"RPCL", "PCRL", "CPRL"}) {
      SCOPED_TRACE(order);
      const std::optional<Bytes> codestream = opj_written(g, order, base);
      ASSERT_TRUE(codestream.has_value());
      for (const testing::DecodeMode mode : {testing::DecodeMode::normal, testing::DecodeMode::strict}) {
        EXPECT_EQ(testing::largest_difference(testing::decode_image(*codestream, 0, mode), reference), 0);
      }
      EXPECT_EQ(sinks.warnings().text(), "");
    }
  }
}

// Our writer puts the packets in the same order: opj_decompress reads the image
// exactly, in one tile and in several. grk_decompress is asked for RPCL and PCRL in one
// tile only: it places the tiles of a sub-sampled component at an odd origin elsewhere
// than opj_decompress and we do, even in LRCP, and reads CPRL with factors that are
// no powers of two in another order than opj_compress writes it.
TEST(SubSampledOrders, OurPositionOrdersAreReadByThePeers) {
  testing::ScopedTestSinks sinks;
  for (const Geometry& g : geometries()) {
    const Image image = image_of(g);
    std::string sampling = "subsampling=";
    for (std::size_t c = 0; c < g.factors.size(); ++c) {
      sampling += (c > 0 ? ",{" : "{") + std::to_string(g.factors[c].y) + "," + std::to_string(g.factors[c].x) + "}";
    }
    for (const bool tiled : {false, true}) {
      for (const char* order : {"RPCL", "PCRL", "CPRL"}) {
        SCOPED_TRACE(std::string(g.name) + " " + order + (tiled ? " tiled" : ""));
        std::vector<std::string> texts = {
            "reversible=yes", sampling, "image_origin={" + std::to_string(g.y0) + "," + std::to_string(g.x0) + "}",
            "levels=2", std::string("progression=") + order, "use_precincts=yes",
            "precinct_size={4,4},{4,8},{8,8}", "block_size={4,4}"};
        if (tiled) {
          texts.push_back("tile_size={36,40}");
          texts.push_back("tile_origin={" + std::to_string(g.tile_y0) + "," + std::to_string(g.tile_x0) + "}");
        }
        const Bytes codestream = testing::encode_image(image, texts, 2);
        EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
        const std::string base = ::testing::TempDir() + "sub_sampled_ours_" + g.name + "_" + order +
                                 (tiled ? "_tiled" : "");
        const int components = static_cast<int>(g.factors.size());
        if (testing::opj_decompress_present()) {
          const std::optional<Image> peer = testing::opj_decompressed(codestream, base + "_opj", components, true);
          ASSERT_TRUE(peer.has_value()) << "opj_decompress";
          EXPECT_EQ(testing::largest_difference(*peer, image), 0) << "opj_decompress";
        }
        if (testing::grk_decompress_present() && !tiled && std::string(order) != "CPRL") {
          const std::optional<Image> peer = testing::grk_decompressed(codestream, base + "_grk", components, true);
          ASSERT_TRUE(peer.has_value()) << "grk_decompress";
          EXPECT_EQ(testing::largest_difference(*peer, image), 0) << "grk_decompress";
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
