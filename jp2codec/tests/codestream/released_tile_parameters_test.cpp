// Parameter objects of tiles that carry their own COD, QCD, POC and tile-component
// segments: a one-pass reading deletes them when it releases the tile for good, a
// persistent reading with random access reads such a tile again, after it was
// released to save memory, to exactly the samples of its first reading, and a
// codestream started again on another source takes no parameters from the old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "jp2codec/params.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;
using testing::MemorySource;
using testing::TileDecoder;

using Samples = std::vector<std::vector<std::int32_t>>;  // per component

constexpr int kTilesAcross = 2;
constexpr int kTileCount = 4;

// 2 x 2 tiles of 2 components, 2 layers. Tile 1 has its own coding style, guard
// bits and progression changes; tile 2 a coding style for component 1 only.
Bytes encode_with_tile_parameters(const std::vector<std::string>& extra) {
  const Image image = testing::make_image(72, 60, 8, false, 2, 31);
  std::vector<std::string> texts = {"reversible=yes",
                                    "tile_size={32,40}",
                                    "levels=2",
                                    "levels:T1=3",
                                    "progression:T1=RPCL",
                                    "guard_bits:T1=2",
                                    "progression_changes:T1={0,0,2,2,2,RLCP},{0,0,2,4,2,CPRL}",
                                    "levels:T2C1=1",
                                    "block_size:T2C1={16,16}"};
  texts.insert(texts.end(), extra.begin(), extra.end());
  return testing::encode_image(image, texts, 2);
}

// Objects of any group made for the tile or one of its tile-components.
int own_objects_of_tile(Codestream codestream, int tile) {
  int count = 0;
  for (ParameterGroup* group = codestream.get_parameter_root(); group != nullptr;
       group = group->next_group()) {
    if (tile >= group->tile_count()) continue;
    for (int c = -1; c < group->component_count(); ++c) {
      for (ParameterGroup* object = group->existing_object_for(tile, c); object != nullptr;
           object = object->next_instance()) {
        ++count;
      }
    }
  }
  return count;
}

Samples decode_tile(Codestream codestream, int tile) {
  return TileDecoder(codestream.acquire_tile(CodecPoint(tile / kTilesAcross, tile % kTilesAcross)))
      .finish();
}

// The tiles' samples, cut from the whole image the codestream was made of, as the
// synthesis gives them: without the offset of unsigned samples.
std::vector<Samples> tiles_of(const Image& image) {
  std::vector<Samples> tiles(kTileCount);
  for (int t = 0; t < kTileCount; ++t) {
    const int y0 = t / kTilesAcross * 32, x0 = t % kTilesAcross * 40;
    for (const testing::ImageComponent& plane : image) {
      std::vector<std::int32_t> samples;
      for (int y = y0; y < std::min(y0 + 32, plane.height); ++y) {
        for (int x = x0; x < std::min(x0 + 40, plane.width); ++x) samples.push_back(plane.at(y, x) - 128);
      }
      tiles[t].push_back(samples);
    }
  }
  return tiles;
}

struct SourceCase {
  const char* what;
  std::uint32_t flags;
  std::vector<std::string> texts;
};

TEST(ReleasedTileParametersTest, AOnePassReadingDeletesTheObjectsOfEachTileItReleases) {
  testing::ScopedTestSinks sinks;
  const SourceCase sources[] = {
      {"sequential source", 0, {}},
      {"sequential source, a tile-part per resolution", 0, {"tile_part_division=R"}},
      {"seekable source with TLM", CodestreamSource::seekable, {"tlm_entries=1"}},
  };
  const std::vector<Samples> expected = tiles_of(testing::make_image(72, 60, 8, false, 2, 31));
  for (const SourceCase& source_case : sources) {
    SCOPED_TRACE(source_case.what);
    const Bytes bytes = encode_with_tile_parameters(source_case.texts);
    MemorySource source(bytes, 512, source_case.flags);
    Codestream codestream;
    codestream.start_decoding(source);
    for (int tile = 0; tile < kTileCount; ++tile) {
      Tile opened = codestream.acquire_tile(CodecPoint(tile / kTilesAcross, tile % kTilesAcross));
      if (tile == 1 || tile == 2) EXPECT_GT(own_objects_of_tile(codestream, tile), 0) << tile;
      EXPECT_EQ(TileDecoder(opened).finish(), expected[tile]) << tile;
      EXPECT_EQ(own_objects_of_tile(codestream, tile), 0) << tile;
    }
    int levels = 0;
    EXPECT_TRUE(codestream.get_parameter_root()->lookup_group("COD")->read_int("levels", 0, 0, levels));
    EXPECT_EQ(levels, 2) << "the main objects stay";
    codestream.dispose();
  }
}

TEST(ReleasedTileParametersTest, AResidentTileReleasedForMemoryIsReadAgainExactly) {
  testing::ScopedTestSinks sinks;
  const SourceCase sources[] = {
      {"seekable source with TLM", CodestreamSource::seekable, {"tlm_entries=1"}},
      {"seekable source with TLM, a tile-part per resolution", CodestreamSource::seekable,
       {"tlm_entries=8", "tile_part_division=R"}},
  };
  const std::vector<Samples> expected = tiles_of(testing::make_image(72, 60, 8, false, 2, 31));
  for (const SourceCase& source_case : sources) {
    SCOPED_TRACE(source_case.what);
    MemorySource source(encode_with_tile_parameters(source_case.texts), 512, source_case.flags);
    Codestream codestream;
    codestream.start_decoding(source);
    codestream.keep_decoded_data();
    // No memory allowance: every closed tile is released before the next tile-part
    // is read, and each tile below is read from its first tile-part again.
    for (const int tile : {0, 1, 2, 3, 1, 2, 0, 1}) {
      EXPECT_EQ(decode_tile(codestream, tile), expected[tile]) << tile;
    }
    ParameterGroup* poc = codestream.get_parameter_root()->lookup_group("POC");
    int instances_with_changes = 0;
    for (ParameterGroup* object = poc->existing_object_for(1, -1); object != nullptr;
         object = object->next_instance()) {
      if (object->own_record_count("progression_changes") > 0) ++instances_with_changes;
    }
    EXPECT_EQ(instances_with_changes, 1) << "a header read again adds no progression changes";
    codestream.dispose();
  }
}

// Another codestream with the same SIZ read after reopening: what the old one's
// headers gave and the new one's leave out (a tile's own COD and QCD, a component's
// COC and QCC, the main header's POC) no longer applies. (Its tiles once decoded with
// the old reversibility: 9/7 samples read as integers.)
TEST(ReleasedTileParametersTest, AnotherCodestreamReadAfterReopeningKeepsNoOldParameters) {
  testing::ScopedTestSinks sinks;
  struct Case {
    const char* what;
    std::vector<std::string> first;
    std::vector<std::string> second;
  };
  const Case cases[] = {
      {"an irreversible tile, then none", {"reversible:T3=no", "guard_bits:T3=3"}, {}},
      {"an irreversible tile-component, then none", {"reversible:T2C1=no"}, {}},
      {"an irreversible component, then none", {"reversible:C1=no"}, {}},
      {"progression changes in the main header, then none", {"progression_changes={0,0,2,3,2,RLCP}"}, {}},
      {"none, then an irreversible tile", {}, {"reversible:T3=no"}},
  };
  const SourceCase sources[] = {
      {"sequential source", 0, {}},
      {"seekable source with TLM", CodestreamSource::seekable, {"tlm_entries=1"}},
  };
  for (const Case& c : cases) {
    for (const SourceCase& source_case : sources) {
      std::vector<std::string> first = c.first, second = c.second;
      first.insert(first.end(), source_case.texts.begin(), source_case.texts.end());
      second.insert(second.end(), source_case.texts.begin(), source_case.texts.end());
      const Bytes first_bytes = encode_with_tile_parameters(first);
      const Bytes second_bytes = encode_with_tile_parameters(second);
      testing::ReadingPlan alone;  // every tile, read by a codestream of its own
      alone.source_flags = source_case.flags;
      const std::vector<Samples> expected = testing::read_codestream(second_bytes, alone).samples;
      for (const bool keep : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", " + source_case.what + (keep ? ", data kept" : ""));
        MemorySource source(first_bytes, 512, source_case.flags);
        Codestream codestream;
        codestream.start_decoding(source);
        codestream.allow_reopen();
        if (keep) codestream.keep_decoded_data();
        for (int tile = 0; tile < kTileCount; ++tile) decode_tile(codestream, tile);
        MemorySource another(second_bytes, 512, source_case.flags);
        codestream.reopen_source(another);
        for (int tile = 0; tile < kTileCount; ++tile) {
          EXPECT_EQ(decode_tile(codestream, tile), expected[tile]) << tile;
        }
        codestream.dispose();
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
