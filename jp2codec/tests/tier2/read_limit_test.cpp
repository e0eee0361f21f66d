// A read limited in bytes while reading beyond the limit is allowed: packets that
// the reading does not need (layers above the layer limit, precincts outside the
// region) are read without being charged to the limit, so the limit buys the same
// wanted packets as an unlimited read, and the byte count leaves them out.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::file_bytes;
using testing::read_codestream;
using testing::ReadingPlan;
using testing::ReadingResult;

// 2 x 2 tiles, RPCL, 3 layers: the layers of a precinct come back to back, so a
// read of layer 0 alone passes over layers 1 and 2 of every precinct it reads.
const char kThreeLayers[] = JP2CODEC_TEST_DATA "/tier2/rpcl_plain.j2k";

TEST(ReadLimitTest, UnwantedPacketsAreNotChargedToTheLimit) {
  testing::ScopedTestSinks sinks;
  struct Case {
    const char* what;
    int layer_limit;
    bool restrict_region;
    CodecRect region;
  };
  const Case cases[] = {
      {"layer 0 only", 1, false, CodecRect()},
      {"a region", 0, true, CodecRect({10, 10}, {20, 60})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::Bytes bytes = file_bytes(kThreeLayers);
    ReadingPlan plan;
    plan.layer_limit = c.layer_limit;
    plan.restrict_region = c.restrict_region;
    plan.region = c.region;
    const ReadingResult unlimited = read_codestream(bytes, plan);

    plan.count_beyond_limit = true;
    plan.byte_limit = std::int64_t{1} << 40;
    const ReadingResult wanted = read_codestream(bytes, plan);
    EXPECT_EQ(wanted.samples, unlimited.samples);
    EXPECT_LT(wanted.byte_count, unlimited.byte_count);

    plan.byte_limit = wanted.byte_count;  // exactly the wanted bytes
    const ReadingResult limited = read_codestream(bytes, plan);
    EXPECT_EQ(limited.samples, unlimited.samples);
    EXPECT_LE(limited.byte_count, wanted.byte_count);

    plan.count_beyond_limit = false;  // now the unwanted bytes use the limit up
    EXPECT_NE(read_codestream(bytes, plan).samples, unlimited.samples);
  }
}

}  // namespace
}  // namespace jp2codec
