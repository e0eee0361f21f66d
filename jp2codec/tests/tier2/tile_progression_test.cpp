// A tile set up by a codestream walks its packets with the tile's own order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codestream/tile_state.h"
#include "support/codestream_fixtures.h"
#include "support/messages_throwing_sink.h"
#include "tier2/progression_iterator.h"

namespace jp2codec {
namespace {

TEST(TileProgressionTest, ATileWalksEveryPacketInItsOrder) {
  testing::ScopedTestSinks sinks;
  const std::vector<std::string> texts = {"extent={40,52}", "tile_size={32,32}", "components=2",
                                          "levels=2", "layers=2", "progression=RPCL",
                                          "use_precincts=yes", "precinct_size={16,16}"};
  testing::ReadingCodestream reading(testing::codestream_bytes(texts), CodestreamSource::seekable);
  Tile tile = reading.codestream.acquire_tile(CodecPoint(1, 1));
  TileState* state = tile.state();
  ASSERT_NE(state->iterator, nullptr);
  EXPECT_EQ(state->iterator->packets_expected(), state->packets_expected);
  PacketPosition position;
  int previous_resolution = 0;
  int64_t packets = 0;
  while (state->iterator->next_packet(position)) {
    EXPECT_GE(position.resolution, previous_resolution);  // RPCL: resolution outermost
    previous_resolution = position.resolution;
    ++packets;
  }
  EXPECT_EQ(packets, state->packets_expected);
  // The walk above read no packet: the tile's reading starts its order again, so that
  // finishing the tile does not take the packets as read.
  state->start_progression();
  tile.finish();
}

}  // namespace
}  // namespace jp2codec
