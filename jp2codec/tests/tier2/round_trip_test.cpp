// Tile-parts written from real tile geometry and read back packet by packet in
// strict mode: every progression, SOP and EPH, several layers and tile-part
// divisions. The reader shares nothing with the writer but the codestream.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codestream/codestream_state.h"
#include "codestream/precinct_slot.h"
#include "codestream/tile_state.h"
#include "support/codestream_fixtures.h"
#include "support/messages_throwing_sink.h"
#include "support/packets/sequential_packet_reader.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"
#include "tier2/progression_layout.h"
#include "tier2/tier2_precincts.h"
#include "tier2/tile_part_writer.h"

namespace jp2codec {
namespace {

using testing::Bytes;

// The packets of one tile's precincts, filled with coded passes.
class TileSource : public TilePacketSource {
 public:
  TileSource(CodestreamState& codestream, TileState& tile, PacketMarkers markers)
      : tile_(tile), markers_(markers) {
    uint32_t seed = 1;
    for (TileComponentState& tc : tile.components) {
      for (ResolutionState& res : tc.resolutions) {
        for (int row = 0; row < res.precinct_range.size.y; ++row) {
          for (int column = 0; column < res.precinct_range.size.x; ++column) {
            PrecinctSlot& slot = res.precincts[static_cast<std::size_t>(row * res.precinct_range.size.x + column)];
            PrecinctState* state = load_precinct(slot, res, row, column, *codestream.precinct_pool,
                                                 tile.layers, tc.block_modes, false);
            fill(*state, *codestream.pool, seed);
            for (int l = 0; l < tile.layers; ++l) {
              plan_packet(state->trees, l, threshold(l));
              sizes_[{state, l}] = jp2codec::write_packet(state->trees, l, false, markers_, 0, nullptr);
              commit_packet(state->trees);
            }
          }
        }
      }
    }
  }
  uint16_t threshold(int layer) const {
    return layer + 1 == tile_.layers ? 0 : static_cast<uint16_t>(0xF000 - (layer + 1) * 0x0C00 / tile_.layers);
  }
  bool packet_ready(const PacketPosition&) override { return true; }
  int64_t packet_bytes(const PacketPosition& p) override { return sizes_[{precinct(p), p.layer}]; }
  int64_t write_packet(const PacketPosition& p, ByteOutput& output) override {
    return precinct(p)->emit_packet(threshold(p.layer), false, markers_, sequence_++, output);
  }
  int64_t write_header(int, ByteOutput*) override { return 0; }

 private:
  PrecinctState* precinct(const PacketPosition& p) {
    ResolutionState& res = tile_.components[static_cast<std::size_t>(p.component)]
                               .resolutions[static_cast<std::size_t>(p.resolution)];
    return res.precincts[static_cast<std::size_t>(p.precinct.y * res.precinct_range.size.x + p.precinct.x)].state();
  }
  static void fill(PrecinctState& state, ChunkPool& chunks, uint32_t& seed) {
    for (int b = 0; b < state.band_count; ++b) {
      const TagTree& tree = state.trees.bands[b];
      for (int64_t i = 0; i < tree.leaf_count(); ++i, ++seed) {
        // Coded data hold no 0xFF here: real code-words never end in it or put a marker code in.
        testing::store_passes(testing::make_passes(static_cast<int>(seed % 14), seed % 4, seed), tree.nodes[i],
                              chunks, [seed](int32_t k) { return static_cast<uint8_t>((k * 7 + seed) % 0xFF); });
      }
    }
    state.outstanding_blocks = 0;
  }

  TileState& tile_;
  PacketMarkers markers_;
  uint16_t sequence_ = 0;
  std::map<std::pair<PrecinctState*, int>, int64_t> sizes_;
};

struct RoundTripCase {
  const char* progression;
  int layers;
  bool sop;
  bool eph;
  int division;
  const char* modes;
};

TEST(PacketRoundTripTest, WrittenTilePartsReadBackExactlyInStrictMode) {
  const RoundTripCase cases[] = {
      {"LRCP", 1, false, false, 0, "0"},         {"RLCP", 2, true, false, kDivideByLayer, "bypass"},
      {"RPCL", 3, false, true, 0, "terminate"},  {"PCRL", 2, true, true, kDivideByResolution, "0"},
      {"CPRL", 3, true, true, kDivideByComponent, "bypass|terminate"},
      {"LRCP", 3, true, true, kDivideByLayer | kDivideByResolution, "0"},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.progression << " " << c.layers << " layers, SOP " << c.sop << ", EPH "
                                      << c.eph << ", division " << c.division);
    testing::ScopedTestSinks sinks;
    const std::vector<std::string> texts = {
        "extent={37,45}", "image_origin={3,5}", "tile_size={24,24}", "tile_origin={1,2}", "components=2",
        "subsampling={1,1},{2,1}", "levels=2", std::string("layers=") + std::to_string(c.layers),
        std::string("progression=") + c.progression, "use_precincts=yes", "precinct_size={16,16},{8,8}",
        "block_size={4,8}", std::string("sop_markers=") + (c.sop ? "yes" : "no"),
        std::string("eph_markers=") + (c.eph ? "yes" : "no"), std::string("block_modes=") + c.modes};
    Bytes written = testing::main_header_bytes(texts);
    testing::ReadingCodestream geometry(testing::codestream_bytes(texts), CodestreamSource::seekable);
    CodestreamState& state = *geometry.codestream.state();
    int64_t packets = 0;
    for (int row = 0; row < state.tiles_down; ++row) {
      for (int column = 0; column < state.tiles_across; ++column) {
        Tile tile = geometry.codestream.acquire_tile(CodecPoint(row, column));
        TileState& tile_state = *tile.state();
        TileSource source(state, tile_state, {c.sop, c.eph});
        ProgressionIterator iterator(progression_layout_of(state, tile_state));
        TilePartWriter writer(tile_state.number, iterator, source, {c.division, true, 0});
        testing::VectorOutput out;
        while (writer.write_tile_part(out) > 0) {
        }
        ASSERT_TRUE(writer.is_done());
        packets += iterator.packets_expected();
        written.insert(written.end(), out.bytes().begin(), out.bytes().end());
        tile.finish();
      }
    }
    written.push_back(0xFF);
    written.push_back(0xD9);

    testing::MemorySource source(written, 200, CodestreamSource::seekable);
    SequentialPacketReader reader(source, PacketReadMode::strict);
    try {
      reader.read_all();
    } catch (const testing::SinkError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    EXPECT_EQ(reader.totals().packets, packets);
    EXPECT_EQ(reader.totals().packets_missing, 0);
    EXPECT_EQ(reader.totals().misplaced_ends, 0);
    EXPECT_EQ(reader.totals().packet_bytes, reader.totals().tile_part_data_bytes);
    EXPECT_GT(reader.totals().body_bytes, 0);
  }
}

}  // namespace
}  // namespace jp2codec
