// Codestreams of the application profiles (IMF, cinema, broadcast) are baseline
// codestreams with restrictions, announced by their own Rsiz values: they are read
// like any other. Rsiz values with the extension bits ask for coding this codec
// does not do and stay refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "profiles_peers_" + std::to_string(getpid()) + "_" + name;
}

TEST(ApplicationProfilesPeers, ImfCodestreamsOfOpjCompressAreReadAsItsDecoderReadsThem) {
  if (std::system("command -v opj_compress >/dev/null 2>&1") != 0 || !testing::opj_decompress_present()) {
    GTEST_SKIP() << "opj_compress or opj_decompress is not installed";
  }
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(32, 64, 8, false, 3, 5);
  const std::string input = scratch("in.ppm");
  testing::write_pnm(input, image);
  struct Case {
    const char* options;
    int rsiz;
    int tolerance;  // to opj_decompress's image
  };
  for (const Case& c : {Case{"-IMF 2K_R", 0x0700, 0}, Case{"-IMF 2K", 0x0400, 1}}) {
    SCOPED_TRACE(c.options);
    const std::string output = scratch("out.j2k");
    ASSERT_EQ(std::system(("opj_compress -i " + input + " -o " + output + " " + c.options + " >/dev/null 2>&1").c_str()), 0);
    const Bytes codestream = testing::read_file_bytes(output);
    std::remove(output.c_str());
    ASSERT_GT(codestream.size(), 8u);
    ASSERT_EQ(codestream[6] << 8 | codestream[7], c.rsiz);
    const std::optional<Image> peer = testing::opj_decompressed(codestream, scratch("opj"), 3);
    ASSERT_TRUE(peer.has_value());
    for (const auto mode : {testing::DecodeMode::normal, testing::DecodeMode::strict, testing::DecodeMode::recovery}) {
      EXPECT_LE(testing::largest_difference(testing::decode_image(codestream, 0, mode), *peer), c.tolerance);
    }
    if (c.tolerance == 0) EXPECT_EQ(testing::largest_difference(*peer, image), 0);
  }
  std::remove(input.c_str());
  EXPECT_EQ(sinks.warnings().text(), "");
}

}  // namespace
}  // namespace jp2codec
