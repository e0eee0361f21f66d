// Region-of-interest shifts on some components only, with the block modes that split
// passes into segments, exchanged with the peers: what opj_compress writes we read
// exactly in every mode, and what we write Grok's decoder reads exactly. (OpenJPEG's
// own decoder reads shifted components in bypass mode with other samples, its own
// codestreams as well as ours; Grok's decodes at most 25 bit-planes in a block, so the
// shifts here stay below that.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

bool tool_available(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "roi_peers_" + std::to_string(getpid()) + "_" + name;
}

TEST(RegionOfInterestPeers, ShiftedComponentsOfOpjCompressAreReadExactlyInEveryMode) {
  if (!tool_available("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(61, 47, 8, false, 3, 7);
  const std::string input = scratch("in.ppm");
  testing::write_pnm(input, image);
  for (const std::string options : {"-M 1 -ROI c=0,U=12 -mct 0", "-M 5 -ROI c=1,U=15 -mct 0",
                                    "-M 4 -ROI c=2,U=20 -mct 0", "-ROI c=1,U=20 -mct 0", "-M 1 -ROI c=0,U=9 -n 1"}) {
    SCOPED_TRACE(options);
    const std::string output = scratch("out.j2k");
    ASSERT_EQ(std::system(("opj_compress -i " + input + " -o " + output + " " + options + " >/dev/null 2>&1").c_str()), 0);
    const Bytes codestream = testing::read_file_bytes(output);
    for (const auto mode : {testing::DecodeMode::normal, testing::DecodeMode::strict, testing::DecodeMode::recovery}) {
      EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, mode), image), 0);
    }
    std::remove(output.c_str());
  }
  std::remove(input.c_str());
  EXPECT_EQ(sinks.warnings().text(), "");
}

TEST(RegionOfInterestPeers, OurShiftedComponentsAreReadExactlyByGrok) {
  if (!testing::grk_decompress_present()) GTEST_SKIP() << "grk_decompress is not installed";
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(61, 47, 8, false, 3, 9);
  for (const std::vector<std::string> texts :
       {std::vector<std::string>{"roi_shift:C0=15", "block_modes=bypass|terminate"},
        std::vector<std::string>{"roi_shift:C1=12", "block_modes=bypass"},
        std::vector<std::string>{"roi_shift:C2=12", "tile_size={16,16}"},
        std::vector<std::string>{"roi_shift:T1=12", "tile_size={32,32}", "block_modes=bypass|reset"}}) {
    std::vector<std::string> all = {"reversible=yes", "colour_transform=no"};
    all.insert(all.end(), texts.begin(), texts.end());
    SCOPED_TRACE(all[2] + " " + all[3]);
    const Bytes codestream = testing::encode_image(image, all, 2);
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, testing::DecodeMode::strict), image), 0);
    const std::optional<Image> peer = testing::grk_decompressed(codestream, scratch("grk"), 3);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(testing::largest_difference(*peer, image), 0);
  }
  EXPECT_EQ(sinks.warnings().text(), "");
}

}  // namespace
}  // namespace jp2codec
