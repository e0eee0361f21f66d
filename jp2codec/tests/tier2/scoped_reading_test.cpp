// Reading through a source that serves one tile header or one precinct at a time:
// the test takes an ordinary codestream apart into what such a source delivers
// (each tile's header segments by tile number, each precinct's packets in layer
// order by its key) and expects the same samples as the ordinary read.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::read_codestream;
using testing::ReadingPlan;
using testing::SinkError;

constexpr int kComponents = 2;
constexpr int kLevels = 2;
constexpr int kLayers = 3;

// 2 x 2 tiles (24 x 20 and the remainders), RPCL with a single precinct per
// resolution, so that each precinct's packets follow one another in layer order
// and the key of resolution r, component c, tile t is (r x components + c) x tiles + t.
Bytes encode_tiled(const std::vector<std::string>& extra) {
  const testing::Image image = testing::make_image(40, 36, 8, false, kComponents, 17);
  std::vector<std::string> texts = {"reversible=yes", "tile_size={24,20}", "levels=2", "progression=RPCL",
                                    "write_plt=yes"};
  texts.insert(texts.end(), extra.begin(), extra.end());
  return testing::encode_image(image, texts, kLayers);
}

std::uint32_t big_endian(const Bytes& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// What a scoped source serves for a codestream: before any selection the
// codestream as it stands (of which only the main header is read); tile headers
// (without PLT) and precinct packets once selected.
struct ScopedParts {
  Bytes unselected;
  std::size_t main_header_end = 0;
  std::map<int, Bytes> tile_headers;
  std::map<std::int64_t, Bytes> precincts;
};

ScopedParts take_apart(const Bytes& codestream) {
  ScopedParts parts;
  const std::vector<testing::TilePartPlace> places = testing::tile_part_places(codestream);
  EXPECT_EQ(places.size(), 4u) << "one tile-part per tile";
  if (places.empty()) return parts;
  parts.unselected = codestream;
  parts.main_header_end = places[0].offset;
  for (const testing::TilePartPlace& place : places) {
    std::size_t at = place.offset + 12;
    Bytes header;
    std::vector<std::size_t> lengths;
    while (big_endian(codestream, at, 2) != 0xFF93) {
      const std::size_t end = at + 2 + big_endian(codestream, at + 2, 2);
      if (big_endian(codestream, at, 2) == 0xFF58) {
        std::size_t length = 0;
        for (std::size_t i = at + 5; i < end; ++i) {
          length = (length << 7) | (codestream[i] & 0x7F);
          if ((codestream[i] & 0x80) == 0) {
            lengths.push_back(length);
            length = 0;
          }
        }
      } else {
        header.insert(header.end(), codestream.begin() + static_cast<std::ptrdiff_t>(at),
                      codestream.begin() + static_cast<std::ptrdiff_t>(end));
      }
      at = end;
    }
    at += 2;  // SOD
    parts.tile_headers[place.tile] = header;
    EXPECT_EQ(lengths.size(), static_cast<std::size_t>((kLevels + 1) * kComponents * kLayers));
    std::size_t packet = 0;
    for (int r = 0; r <= kLevels; ++r) {
      for (int c = 0; c < kComponents; ++c) {
        Bytes& packets = parts.precincts[(std::int64_t{r} * kComponents + c) * 4 + place.tile];
        for (int l = 0; l < kLayers && packet < lengths.size(); ++l, ++packet) {
          packets.insert(packets.end(), codestream.begin() + static_cast<std::ptrdiff_t>(at),
                         codestream.begin() + static_cast<std::ptrdiff_t>(at + lengths[packet]));
          at += lengths[packet];
        }
      }
    }
  }
  return parts;
}

// Reads the parts through a scoped memory source.
testing::ReadingResult read_scoped(const ScopedParts& parts, const ReadingPlan& plan, int bytes_per_fetch = 512) {
  testing::MemorySource source(parts.unselected, bytes_per_fetch, CodestreamSource::scoped);
  for (const auto& [tile, header] : parts.tile_headers) source.add_tile_header(tile, header);
  for (const auto& [key, packets] : parts.precincts) source.add_precinct(key, packets);
  return read_codestream(source, plan);
}

TEST(ScopedReadingTest, ReadsTheSameSamplesAsTheOrdinaryCodestream) {
  testing::ScopedTestSinks sinks;
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    ReadingPlan plan;
    int bytes_per_fetch;
  };
  ReadingPlan fewer_layers;
  fewer_layers.layer_limit = 2;
  ReadingPlan half_resolution;
  half_resolution.discard_levels = 1;
  ReadingPlan backwards;
  backwards.order = {3, 1, 2, 0};
  const Case cases[] = {
      {"all of it", {}, ReadingPlan(), 512},
      {"SOP and EPH markers, small fetches", {"sop_markers=yes", "eph_markers=yes"}, ReadingPlan(), 7},
      {"two of three layers", {}, fewer_layers, 512},
      {"half resolution", {}, half_resolution, 512},
      {"tiles out of order", {}, backwards, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes codestream = encode_tiled(c.texts);
    const testing::ReadingResult ordinary = read_codestream(codestream, c.plan);
    EXPECT_EQ(read_scoped(take_apart(codestream), c.plan, c.bytes_per_fetch).samples, ordinary.samples);
  }
}

// Kept data: precincts done with are released and served again by their keys when
// their tiles are acquired again, here after fewer levels were discarded.
TEST(ScopedReadingTest, KeptDataReadTheTilesAgain) {
  testing::ScopedTestSinks sinks;
  const Bytes codestream = encode_tiled({});
  ReadingPlan half_resolution;
  half_resolution.discard_levels = 1;
  const testing::ReadingResult ordinary = read_codestream(codestream, ReadingPlan());
  const testing::ReadingResult halved = read_codestream(codestream, half_resolution);
  const ScopedParts parts = take_apart(codestream);
  testing::MemorySource source(parts.unselected, 512, CodestreamSource::scoped);
  for (const auto& [tile, header] : parts.tile_headers) source.add_tile_header(tile, header);
  for (const auto& [key, packets] : parts.precincts) source.add_precinct(key, packets);
  Codestream kept;
  kept.start_decoding(source);
  kept.keep_decoded_data();
  kept.restrict_input(0, 0, 1, 0, nullptr);
  auto read_tile = [&](int t) {
    return testing::TileDecoder(kept.acquire_tile(CodecPoint(t / 2, t % 2))).finish();
  };
  for (int t : {3, 1, 0, 2}) EXPECT_EQ(read_tile(t), halved.samples[static_cast<std::size_t>(t)]) << t;
  kept.restrict_input(0, 0, 0, 0, nullptr);
  for (int t : {0, 1, 2, 3, 1}) EXPECT_EQ(read_tile(t), ordinary.samples[static_cast<std::size_t>(t)]) << t;
  kept.dispose();
}

// The tile stays empty: every coefficient, and so every synthesised sample, is 0.
TEST(ScopedReadingTest, ATileWhoseHeaderIsUnavailableIsEmpty) {
  testing::ScopedTestSinks sinks;
  const Bytes codestream = encode_tiled({});
  const testing::ReadingResult ordinary = read_codestream(codestream, ReadingPlan());
  ScopedParts parts = take_apart(codestream);
  parts.tile_headers.erase(1);
  for (int r = 0; r <= kLevels; ++r) {
    for (int c = 0; c < kComponents; ++c) parts.precincts.erase((std::int64_t{r} * kComponents + c) * 4 + 1);
  }
  const testing::ReadingResult scoped = read_scoped(parts, ReadingPlan());
  for (int t = 0; t < 4; ++t) {
    if (t != 1) {
      EXPECT_EQ(scoped.samples[static_cast<std::size_t>(t)], ordinary.samples[static_cast<std::size_t>(t)]);
      continue;
    }
    for (const std::vector<std::int32_t>& component : scoped.samples[1]) {
      ASSERT_FALSE(component.empty());
      for (std::int32_t sample : component) ASSERT_EQ(sample, 0);
    }
  }
}

TEST(ScopedReadingTest, DataAScopedSourceCannotCarryAreErrors) {
  testing::ScopedTestSinks sinks;
  const Bytes codestream = encode_tiled({});
  struct Case {
    const char* what;
    void (*spoil)(ScopedParts&);
    const char* expected;  // part of the error text
  };
  const Case cases[] = {
      {"PPM in the main header",
       [](ScopedParts& parts) {
         const Bytes ppm = {0xFF, 0x60, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
         parts.unselected.insert(parts.unselected.begin() + static_cast<std::ptrdiff_t>(parts.main_header_end),
                                 ppm.begin(), ppm.end());
       },
       "PPM"},
      {"PPT in a tile header",
       [](ScopedParts& parts) {
         const Bytes ppt = {0xFF, 0x61, 0x00, 0x04, 0x00, 0x00};
         parts.tile_headers[2].insert(parts.tile_headers[2].begin(), ppt.begin(), ppt.end());
       },
       "PPT"},
      {"bytes after the tile header's segments",
       [](ScopedParts& parts) {
         const Bytes extra = {0x00, 0x01, 0x02};
         parts.tile_headers[0].insert(parts.tile_headers[0].end(), extra.begin(), extra.end());
       },
       "tile 0"},
      {"a precinct the source cannot select",
       [](ScopedParts& parts) { parts.precincts.erase((std::int64_t{1} * kComponents + 1) * 4 + 3); },
       "precinct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedParts parts = take_apart(codestream);
    c.spoil(parts);
    try {
      read_scoped(parts, ReadingPlan());
      ADD_FAILURE() << "no error";
    } catch (const SinkError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
}

// Damage in what a scoped source serves: the framing of a tile header changed, a
// precinct's packets cut at every byte or given spare bytes, and a tile header
// served empty. Read in normal, strict and recovery mode, also limited in bytes:
// either the samples are those of the undamaged parts, or the damage is reported
// (an error; in recovery mode an error or a warning).
TEST(ScopedReadingTest, DamagedTileHeadersAndPrecinctsAreReportedOrReadTheSame) {
  const Bytes codestream = encode_tiled({"sop_markers:T1=yes", "eph_markers:T2=yes", "block_size:T3={16,16}"});
  const ScopedParts whole = take_apart(codestream);
  struct Variant {
    std::string what;
    ScopedParts parts;
  };
  std::vector<Variant> variants;
  for (const auto& [tile, header] : whole.tile_headers) {
    // The marker codes and lengths of its segments (a changed value may well
    // describe another valid tile).
    std::vector<std::size_t> framing;
    for (std::size_t at = 0; at + 4 <= header.size(); at += 2 + big_endian(header, at + 2, 2)) {
      for (std::size_t i = at; i < at + 4; ++i) framing.push_back(i);
    }
    for (const std::size_t i : framing) {
      for (const int change : {1, -1}) {
        Variant v{"tile " + std::to_string(tile) + " header byte " + std::to_string(i) + (change > 0 ? " + 1" : " - 1"),
                  whole};
        v.parts.tile_headers[tile][i] = static_cast<std::uint8_t>(header[i] + change);
        variants.push_back(std::move(v));
      }
    }
    if (!header.empty()) {
      Variant v{"tile " + std::to_string(tile) + " header served empty", whole};
      v.parts.tile_headers[tile].clear();
      variants.push_back(std::move(v));
    }
  }
  for (const auto& [key, packets] : whole.precincts) {
    for (std::size_t cut = 0; cut < packets.size(); ++cut) {
      Variant v{"precinct " + std::to_string(key) + " cut at byte " + std::to_string(cut), whole};
      v.parts.precincts[key].resize(cut);
      variants.push_back(std::move(v));
    }
    Variant v{"precinct " + std::to_string(key) + " with 2 spare bytes", whole};
    v.parts.precincts[key].insert(v.parts.precincts[key].end(), 2, std::uint8_t{0});
    variants.push_back(std::move(v));
  }
  struct Reading {
    const char* name;
    bool strict;
    bool recovery;
    std::int64_t byte_limit;
  };
  const Reading readings[] = {
      {"normal", false, false, 0},   {"strict", true, false, 0},   {"recovery", false, true, 0},
      {"strict, limited", true, false, static_cast<std::int64_t>(codestream.size() / 2)},
      {"recovery, limited", false, true, static_cast<std::int64_t>(codestream.size() / 2)},
  };
  std::string listed;
  int faulty = 0;
  for (const Reading& reading : readings) {
    ReadingPlan plan;
    plan.strict = reading.strict;
    plan.recovery = reading.recovery;
    plan.byte_limit = reading.byte_limit;
    testing::TileSamples reference;
    {
      testing::ScopedTestSinks sinks;
      reference = read_scoped(whole, plan).samples;
      ASSERT_EQ(sinks.warnings().text(), "") << reading.name;
    }
    for (const Variant& variant : variants) {
      testing::ScopedTestSinks sinks;
      std::string fault;
      try {
        const testing::TileSamples samples = read_scoped(variant.parts, plan).samples;
        if (samples != reference && (!reading.recovery || sinks.warnings().text().empty())) {
          fault = reading.recovery ? "no warning, other samples" : "no error, other samples";
        }
      } catch (const SinkError&) {
      } catch (const std::exception& thrown) {
        fault = std::string("threw ") + thrown.what();
      }
      if (fault.empty()) continue;
      if (++faulty <= 40) listed += "\n  " + variant.what + " (" + reading.name + "): " + fault;
    }
  }
  EXPECT_EQ(faulty, 0) << "damaged scoped data read without a word:" << listed;
}

}  // namespace
}  // namespace jp2codec
