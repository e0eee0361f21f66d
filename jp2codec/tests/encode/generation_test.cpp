// Writing codestreams out: layers by byte targets, by one byte limit, open targets
// filled in, the tolerance, the layer sizes handed back when the tiles carry more
// layers than are written, the Profile-0 tile order, TLM with and without a target
// that can go back, the layer comment's planned size, and generation that waits for
// tiles still being compressed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codestream/codestream_state.h"
#include "support/image_files.h"
#include "support/io_memory_streams.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"
#include "support/tile_stages.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// The marker segments of a codestream as far as its first SOT, and its tile-parts.
struct CodestreamLayout {
  std::vector<std::uint16_t> main_markers;
  std::vector<std::pair<int, std::int64_t>> tlm_entries;  // Stlm 0x60
  std::vector<std::pair<int, std::int64_t>> tile_parts;   // tile, Psot
  std::vector<std::pair<std::size_t, Bytes>> comments;    // Lcom, the bytes after Rcom
  bool ends_with_eoc = false;
};

std::uint32_t big_endian(const Bytes& b, std::size_t at, int count) {
  std::uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

CodestreamLayout layout_of(const Bytes& bytes) {
  CodestreamLayout layout;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && big_endian(bytes, at, 2) != 0xFF90) {
    const std::uint16_t code = static_cast<std::uint16_t>(big_endian(bytes, at, 2));
    const std::size_t length = big_endian(bytes, at + 2, 2);
    layout.main_markers.push_back(code);
    if (code == 0xFF55) {
      for (std::size_t e = at + 6; e + 6 <= at + 2 + length; e += 6) {
        layout.tlm_entries.emplace_back(big_endian(bytes, e, 2), big_endian(bytes, e + 2, 4));
      }
    }
    if (code == 0xFF64) {
      layout.comments.emplace_back(length, Bytes(bytes.begin() + static_cast<long>(at + 6),
                                                 bytes.begin() + static_cast<long>(at + 2 + length)));
    }
    at += 2 + length;
  }
  while (at + 12 <= bytes.size() && big_endian(bytes, at, 2) == 0xFF90) {
    const std::int64_t psot = big_endian(bytes, at + 6, 4);
    layout.tile_parts.emplace_back(big_endian(bytes, at + 4, 2), psot);
    if (psot < 14) break;
    at += static_cast<std::size_t>(psot);
  }
  layout.ends_with_eoc = bytes.size() >= 2 && at == bytes.size() - 2 && big_endian(bytes, at, 2) == 0xFFD9;
  return layout;
}

const Image& photo() {
  static const Image image = testing::make_image(96, 80, 8, false, 1, 21);
  return image;
}

TEST(ByteTargets, EachLayerEndsWithinTheToleranceBelowItsTarget) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=no", "layers=3"});
  encoder.encode_all_tiles();
  const std::vector<std::int64_t> wanted = {1500, 3000, 5000};
  std::vector<std::int64_t> targets(wanted);
  encoder.codestream().write_out(targets.data(), 3, nullptr, false, false, 0.2);
  const Bytes& bytes = encoder.finish();
  for (int l = 0; l < 3; ++l) {
    EXPECT_LE(targets[l], wanted[l]) << "layer " << l;
    EXPECT_GE(targets[l], wanted[l] * 3 / 4) << "layer " << l;
  }
  EXPECT_EQ(targets[2], static_cast<std::int64_t>(bytes.size()));
  EXPECT_TRUE(layout_of(bytes).ends_with_eoc);
  EXPECT_LT(testing::mean_squared_error(testing::decode_image(bytes), photo()), 60.0);
}

TEST(ByteTargets, ToleranceAboveOneHalfActsAsOneHalf) {
  testing::ScopedTestSinks sinks;
  std::vector<Bytes> results;
  for (const double tolerance : {0.5, 0.8}) {
    testing::ImageEncoder encoder(photo(), {"reversible=no", "layers=2"});
    encoder.encode_all_tiles();
    std::vector<std::int64_t> targets = {1200, 4000};
    encoder.codestream().write_out(targets.data(), 2, nullptr, false, false, tolerance);
    results.push_back(encoder.finish());
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST(ByteTargets, OpenTargetsLieGeometricallyBetweenTheirNeighbours) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=no", "layers=4"});
  encoder.encode_all_tiles();
  std::vector<std::int64_t> targets = {1000, 0, 0, 8000};
  encoder.codestream().write_out(targets.data(), 4, nullptr, false, false, 0.0);
  const CodestreamState& state = *encoder.codestream().state();
  const double h = static_cast<double>(state.header_bytes_estimate);
  const double v = static_cast<double>(state.layer_overhead_estimate);
  const double first = 1000.0;  // a leading given target is raised by H + V
  const double last = 8000.0 - h - 4 * v;
  for (int l = 1; l <= 2; ++l) {
    const double f = l / 3.0;
    const double expected = std::exp((1 - f) * std::log(first) + f * std::log(last)) + h + (l + 1) * v;
    EXPECT_NEAR(static_cast<double>(state.layer_targets[l]), expected, 1.0) << "layer " << l;
  }
  EXPECT_LE(targets[3], 8000);
  EXPECT_LT(targets[0], targets[1]);
  EXPECT_LT(targets[1], targets[2]);
}

// Later tile-parts, PLT segments and the empty tile-parts of a TLM reservation take
// bytes too: a codestream with them still ends at its target, filled to it.
TEST(ByteTargets, TilePartsPltAndTlmPaddingAreCountedInTheTarget) {
  testing::ScopedTestSinks sinks;
  struct Case {
    std::vector<std::string> options;
    int layers;
  };
  const std::vector<Case> cases = {
      {{"tile_part_division=R"}, 1},
      {{"write_plt=yes"}, 1},
      {{"tile_size={32,32}", "tile_part_division=R", "write_plt=yes"}, 1},
      {{"tile_size={48,40}", "tile_part_division=L", "layers=2", "write_plt=yes", "tlm_entries=3"}, 2},
      {{"tile_size={32,32}", "tlm_entries=3"}, 1},
      {{"precinct_size={16,16}", "progression=RPCL", "tile_part_division=R", "write_plt=yes"}, 1},
      // Tile 1's second POC instance starts its second tile-part.
      {{"tile_size={48,48}", "layers=2", "progression_changes:T1={0,0,1,33,1,LRCP}",
        "progression_changes:T1={0,0,2,33,1,RLCP}"},
       2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"reversible=no"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    for (const std::int64_t target : {2600, 4000}) {
      std::string name = std::to_string(target) + " bytes with";
      for (const std::string& option : c.options) name += " " + option;
      testing::ImageEncoder encoder(photo(), options);
      encoder.encode_all_tiles();
      std::vector<std::int64_t> targets(static_cast<std::size_t>(c.layers), 0);
      targets.back() = target;
      encoder.codestream().write_out(targets.data(), c.layers, nullptr, true, false, 0.0);
      const Bytes& bytes = encoder.finish();
      EXPECT_LE(static_cast<std::int64_t>(bytes.size()), target) << name;
      EXPECT_GE(static_cast<std::int64_t>(bytes.size()), target - target / 50) << name;
      EXPECT_TRUE(layout_of(bytes).ends_with_eoc) << name;
      EXPECT_LT(testing::mean_squared_error(testing::decode_image(bytes), photo()), 200.0) << name;
    }
  }
}

// Where each packet of a single-tile codestream ends (one past its last byte), in
// codestream order, from the PLT segments of its tile-parts.
std::vector<std::int64_t> packet_ends(const Bytes& bytes) {
  std::vector<std::int64_t> ends;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && big_endian(bytes, at, 2) != 0xFF90) at += 2 + big_endian(bytes, at + 2, 2);
  while (at + 12 <= bytes.size() && big_endian(bytes, at, 2) == 0xFF90) {
    const std::size_t part_end = at + big_endian(bytes, at + 6, 4);
    std::vector<std::int64_t> lengths;
    at += 12;
    while (big_endian(bytes, at, 2) != 0xFF93) {
      const std::size_t segment_end = at + 2 + big_endian(bytes, at + 2, 2);
      if (big_endian(bytes, at, 2) == 0xFF58) {
        std::int64_t length = 0;
        for (std::size_t i = at + 5; i < segment_end; ++i) {
          length = (length << 7) | (bytes[i] & 0x7F);
          if ((bytes[i] & 0x80) == 0) lengths.push_back(std::exchange(length, 0));
        }
      }
      at = segment_end;
    }
    std::int64_t end = static_cast<std::int64_t>(at) + 2;
    for (const std::int64_t length : lengths) ends.push_back(end += length);
    EXPECT_EQ(end, static_cast<std::int64_t>(part_end)) << "tile-part at " << at;
    at = part_end;
  }
  return ends;
}

// With PLT in tile-parts that hold several layers, the entries of the layers above
// are written ahead of a layer's packets: each layer still ends within its target,
// and near it. Many precincts in one tile, many small tiles, a few tiles.
TEST(ByteTargets, EveryLayerEndsWithinItsTargetWithPlt) {
  static const Image large = testing::make_image(256, 256, 8, false, 1, 9);
  struct Case {
    const char* name;
    const Image& image;
    std::vector<std::string> options;
    std::vector<std::int64_t> targets;
  };
  const std::vector<Case> cases = {
      {"one tile, 16 x 16 precincts", large, {"precinct_size={16,16}", "progression=RPCL"}, {8000, 20000, 30000}},
      {"one tile, 64 x 64 precincts, LRCP", large, {"precinct_size={64,64}"}, {10000, 20000, 30000}},
      {"32 x 32 tiles", large, {"tile_size={32,32}"}, {8000, 20256, 50250}},
      {"four tiles", photo(), {"tile_size={40,48}"}, {1500, 3000, 5000}},
  };
  for (const Case& c : cases) {
    testing::ScopedTestSinks sinks;
    std::vector<std::string> options = {"reversible=no", "layers=3", "write_plt=yes"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    testing::ImageEncoder encoder(c.image, options);
    encoder.encode_all_tiles();
    std::vector<std::int64_t> sizes(c.targets);
    encoder.codestream().write_out(sizes.data(), 3, nullptr, false, false, 0.0);
    const Bytes& bytes = encoder.finish();
    for (int l = 0; l < 3; ++l) {
      EXPECT_LE(sizes[l], c.targets[l]) << c.name << ", layer " << l;
      EXPECT_GE(sizes[l], c.targets[l] - c.targets[l] / 25) << c.name << ", layer " << l;
    }
    EXPECT_EQ(sizes[2], static_cast<std::int64_t>(bytes.size())) << c.name;
    if (std::string(c.name).find("LRCP") != std::string::npos) {
      // One tile-part of LRCP packets: where each layer's last packet ends.
      const std::vector<std::int64_t> ends = packet_ends(bytes);
      ASSERT_EQ(ends.size() % 3, 0u) << c.name;
      for (int l = 0; l < 2; ++l) EXPECT_EQ(ends[(l + 1) * ends.size() / 3 - 1], sizes[l]) << c.name << ", layer " << l;
    }
    EXPECT_TRUE(layout_of(bytes).ends_with_eoc) << c.name;
    const Image ours = testing::decode_image(bytes);
    EXPECT_LT(testing::mean_squared_error(ours, c.image), 200.0) << c.name;
    const std::string base = ::testing::TempDir() + "generation_plt_targets_" + std::to_string(&c - cases.data());
    for (const testing::PeerDecoding& peer : testing::peer_decodings(bytes, base, 1)) {
      ASSERT_TRUE(peer.image.has_value()) << c.name << ", " << peer.peer;
      EXPECT_LT(testing::mean_squared_error(*peer.image, ours), 1.0) << c.name << ", " << peer.peer;
    }
  }
}

// The tiles carry four layers, fewer are written: the bytes of the packets above
// (empty ones) and of the tile-parts they start count with the last layer written,
// so the sizes handed back are where each layer's packets end, the last one where
// the codestream ends. PLT gives the packets' lengths; LRCP puts each layer's packets
// together.
TEST(LayerSizes, FewerLayersThanTheTilesCarryAreReportedAsWritten) {
  testing::ScopedTestSinks sinks;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int layers;                         // handed to write_out; 0: write_out_by_size
    std::vector<std::int64_t> targets;  // or the byte limit
    std::vector<std::uint16_t> thresholds;
  };
  const std::vector<Case> cases = {
      {"no targets", {}, 2, {}, {}},
      {"byte targets", {}, 2, {1500, 3000}, {}},
      {"one layer with a target", {}, 1, {2500}, {}},
      {"thresholds", {}, 2, {}, {0x9000, 0x8C00}},
      {"tile-parts by layer", {"tile_part_division=L"}, 2, {1500, 4000}, {}},
      {"tile-parts by layer, TLM", {"tile_part_division=L", "tlm_entries=4"}, 1, {}, {}},
      {"by size", {}, 0, {200}, {}},
      {"by size, tile-parts by layer", {"tile_part_division=L"}, 0, {260}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"reversible=no", "layers=4", "progression=LRCP", "write_plt=yes"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    testing::ImageEncoder encoder(photo(), options);
    encoder.encode_all_tiles();
    std::vector<std::int64_t> sizes(c.targets);
    int written = c.layers;
    if (c.layers == 0) {
      sizes.assign(4, 0);
      written = encoder.codestream().write_out_by_size(c.targets[0], sizes.data(), 4, false);
      ASSERT_LT(written, 4) << c.name << ": the limit leaves layers out";
    } else {
      sizes.resize(static_cast<std::size_t>(c.layers), 0);
      std::vector<std::uint16_t> thresholds(c.thresholds);
      encoder.codestream().write_out(sizes.data(), c.layers, thresholds.empty() ? nullptr : thresholds.data(),
                                     false, false, 0.0);
    }
    const Bytes& bytes = encoder.finish();
    const std::vector<std::int64_t> ends = packet_ends(bytes);
    ASSERT_EQ(ends.size() % 4, 0u) << c.name;
    const std::size_t per_layer = ends.size() / 4;
    for (int l = 0; l < static_cast<int>(sizes.size()); ++l) {
      const std::int64_t expected =
          l + 1 < written ? ends[(l + 1) * per_layer - 1] : static_cast<std::int64_t>(bytes.size());
      EXPECT_EQ(sizes[l], expected) << c.name << ", layer " << l;
      // Each packet's PLT entry counts with the tile-part that carries it.
      if (c.layers > 0 && l < static_cast<int>(c.targets.size())) {
        EXPECT_LE(sizes[l], c.targets[l]) << c.name << ", layer " << l;
      }
    }
    if (c.layers == 0) EXPECT_LE(static_cast<std::int64_t>(bytes.size()), c.targets[0]) << c.name;
    EXPECT_TRUE(layout_of(bytes).ends_with_eoc) << c.name;
    // The layers above those written hold nothing.
    EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), testing::decode_image(bytes, written)), 0)
        << c.name;
  }
}

// Writing out as tiles finish, with tiles that carry more layers than are written:
// what earlier calls wrote (empty packets of the layers above included) is counted,
// so every call reports what was written and the last one still ends within the
// target. The tiles not compressed yet will write their tile-part headers and the
// empty packets of layers above too: the early calls leave room for them. (Many
// small tiles, or tile-parts by resolution, make those bytes a large share.) Whether
// written as tiles finish or at once, an earlier layer, its target open or given,
// leaves the later ones room for their empty packets and those of the layers above.
// write_out_by_size fixes its layer count at the first call, when only tile 0, with
// fewer layers than the others, is set up.
TEST(LayerSizes, IncrementalTargetsAreKeptWithMoreLayersInTheTiles) {
  testing::ScopedTestSinks sinks;
  struct Case {
    int layers;  // handed to write_out; 0: write_out_by_size
    std::int64_t target;
    std::vector<std::string> options;
    std::int64_t first_target = 0;  // layer 0's, when there are more
    bool as_tiles_finish = true;    // else one call once all tiles are compressed
  };
  const std::vector<std::string> more_layers_after_tile0 = {"layers=2", "layers:T1=4", "layers:T2=4", "layers:T3=4"};
  const std::vector<Case> cases = {
      {1, 2500, {"layers=4"}},
      {2, 2500, {"layers=4"}},
      {2, 4000, {"layers=4", "tile_part_division=L"}},
      {1, 3000, {"layers=4", "tile_size={16,16}"}},
      {2, 3000, {"layers=3", "tile_part_division=R"}},
      {3, 3000, {"layers=3", "tile_part_division=R"}},
      {2, 6000, {"layers=3", "tile_size={8,8}"}},
      {2, 4500, {"layers=3", "tile_size={8,8}"}, 0, false},
      {2, 6000, {"layers=3", "tile_size={8,8}"}, 5000, false},
      {0, 2500, more_layers_after_tile0},
      {0, 4000, more_layers_after_tile0},
      {0, 3000, {"layers=2", "layers:T1=4", "layers:T2=4", "layers:T3=4", "tile_part_division=R"}},
  };
  for (const Case& c : cases) {
    std::string name = (c.layers > 0 ? "write_out, " + std::to_string(c.layers) + " layers, "
                                     : std::string("write_out_by_size, ")) +
                       std::to_string(c.target) + " bytes,";
    if (c.first_target > 0) name += " layer 0 " + std::to_string(c.first_target) + " bytes,";
    for (const std::string& option : c.options) name += " " + option;
    if (!c.as_tiles_finish) name += ", at once";
    std::vector<std::string> options = {"reversible=no"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const auto sets_tile_size = [](const std::string& text) { return text.rfind("tile_size=", 0) == 0; };
    if (std::none_of(options.begin(), options.end(), sets_tile_size)) options.push_back("tile_size={48,48}");
    testing::ImageEncoder encoder(photo(), options);
    std::vector<std::int64_t> sizes;
    for (int t = 0; t < encoder.tile_count(); ++t) {
      encoder.encode_tile(t);
      if (!c.as_tiles_finish && t + 1 < encoder.tile_count()) continue;
      if (c.layers > 0) {
        sizes.assign(static_cast<std::size_t>(c.layers), 0);
        sizes.front() = c.first_target;
        sizes.back() = c.target;
        encoder.codestream().write_out(sizes.data(), c.layers, nullptr, false, false, 0.0);
      } else {
        sizes.assign(4, 0);
        EXPECT_EQ(encoder.codestream().write_out_by_size(c.target, sizes.data(), 4, false), 2) << name;
      }
      EXPECT_EQ(sizes.back(), encoder.codestream().byte_count(false)) << name << ", after tile " << t;
      if (c.first_target > 0) EXPECT_LE(sizes.front(), c.first_target) << name << ", after tile " << t;
    }
    const Bytes& bytes = encoder.finish();
    EXPECT_EQ(sizes.back(), static_cast<std::int64_t>(bytes.size())) << name;
    EXPECT_LE(static_cast<std::int64_t>(bytes.size()), c.target) << name;
    EXPECT_TRUE(layout_of(bytes).ends_with_eoc) << name;
    EXPECT_LT(testing::mean_squared_error(testing::decode_image(bytes), photo()), 400.0) << name;
  }
}

// --- Profile-0 tile order -----------------------------------------------------------

const Image& four_profile0_tiles() {
  static const Image image = testing::make_image(256, 256, 8, false, 1, 5);
  return image;
}

int occurrences(const std::string& text, const std::string& piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Under Profile-0 the first tile-parts of the codestream belong to tiles 0, 1, 2, ...
// in turn. Writing out as tiles finish, a later tile's tile-part may come first, or
// a tile's second tile-part before the next tile's first: the writer gives the same
// profile warning as a reader of the codestream, once, and the codestream still reads
// back. Tile-parts written out together interleave across tiles and keep the order.
// The empty tile-parts that fill a TLM reservation follow their tile's last one and
// take no place in the order, for the writer and the reader alike.
TEST(ProfileZero, TilesWrittenOutOfOrderGiveTheProfileWarningOnce) {
  const std::string out_of_order = "Under Profile-0 the first tile-parts must come in tile order, but tile ";
  struct Case {
    const char* name;
    std::vector<int> tile_order;
    bool write_each_tile;  // else one write_out at the end
    std::vector<std::string> options;
    const char* warning;  // "" for none
  };
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2, 3}, true, {}, ""},
      {"tile 1 first", {1, 0, 2, 3}, true, {}, "tile 1 comes where tile 0 was due"},
      {"tile 3 third", {0, 1, 3, 2}, true, {}, "tile 3 comes where tile 2 was due"},
      {"tile 3 third, written together", {0, 1, 3, 2}, false, {}, ""},
      {"tile-parts by resolution", {0, 1, 2, 3}, false, {"tile_part_division=R"}, ""},
      {"tile-parts by resolution, tile by tile", {0, 1, 2, 3}, true, {"tile_part_division=R"},
       "tile 0 comes where tile 1 was due"},
      {"TLM padding", {0, 1, 2, 3}, false, {"tlm_entries=2"}, ""},
      {"TLM padding, tile by tile", {0, 1, 2, 3}, true, {"tlm_entries=3", "write_plt=yes"}, ""},
      {"TLM padding, tile-parts by layer", {0, 1, 2, 3}, false, {"tlm_entries=4", "tile_part_division=L"}, ""},
  };
  for (const Case& c : cases) {
    testing::ScopedTestSinks sinks;
    std::vector<std::string> options = {"profile=0", "tile_size={128,128}", "reversible=yes"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    testing::ImageEncoder encoder(four_profile0_tiles(), options);
    for (const int t : c.tile_order) {
      encoder.encode_tile(t);
      if (c.write_each_tile) encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    }
    encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    const Bytes bytes = encoder.finish();
    const std::string written = sinks.warnings().text();
    EXPECT_EQ(occurrences(written, out_of_order), *c.warning != '\0' ? 1 : 0) << c.name << ": " << written;
    EXPECT_NE(written.find(c.warning), std::string::npos) << c.name << ": " << written;
    EXPECT_EQ(occurrences(written, "Profile-"), occurrences(written, out_of_order)) << c.name << ": " << written;
    sinks.warnings().clear();
    EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), four_profile0_tiles()), 0) << c.name;
    EXPECT_EQ(sinks.warnings().text(), written) << c.name << ": reading warns as writing did";
    if (testing::opj_decompress_present()) {
      const std::optional<Image> peer = testing::opj_decompressed(
          bytes, ::testing::TempDir() + "generation_profile0_" + std::to_string(&c - cases.data()), 1);
      ASSERT_TRUE(peer.has_value()) << c.name;
      EXPECT_EQ(testing::largest_difference(*peer, four_profile0_tiles()), 0) << c.name;
    }
  }
}

TEST(ProfileZero, LaterFragmentsContinueTheTileOrder) {
  for (const std::string tlm : {"tlm_entries=0", "tlm_entries=2"}) {
    testing::ScopedTestSinks sinks;
    const std::vector<std::string> texts = {"profile=0", "tile_size={128,128}", "reversible=yes", tlm};
    testing::PatchableTarget target;
    int tiles_before = 0;
    std::int64_t bytes_before = 0;
    for (int row = 0; row < 2; ++row) {
      const CodecRect fragment(CodecPoint(128 * row, 0), CodecPoint(128, 256));
      testing::ImageEncoder encoder(four_profile0_tiles(), texts, target, fragment, tiles_before, bytes_before);
      encoder.encode_all_tiles();
      encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
      tiles_before += encoder.tile_count();
      bytes_before += encoder.codestream().byte_count(true);
    }
    EXPECT_EQ(sinks.warnings().text(), "") << tlm;
    EXPECT_EQ(testing::largest_difference(testing::decode_image(target.data()), four_profile0_tiles()), 0) << tlm;
    EXPECT_EQ(sinks.warnings().text(), "") << tlm;
  }
}

TEST(ByteLimit, WithoutALimitEveryLayerTakesItsDefaultThreshold) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "layers=3"});
  encoder.encode_all_tiles();
  std::vector<std::int64_t> sizes(4, -1);
  EXPECT_EQ(encoder.codestream().write_out_by_size(0, sizes.data(), 4, false), 3);
  const std::vector<std::uint16_t> expected = {0xFFFE, 0xFFFD, 0xFFFC};
  EXPECT_EQ(encoder.codestream().state()->layer_thresholds, expected);
  const Bytes& bytes = encoder.finish();
  EXPECT_EQ(sizes[2], static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(sizes[3], sizes[2]);
  EXPECT_TRUE(layout_of(bytes).ends_with_eoc);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0);  // every pass is written
}

TEST(ByteLimit, TheCodestreamFillsTheLimitWithoutPassingIt) {
  testing::ScopedTestSinks sinks;
  for (const std::int64_t limit : {2000, 5000}) {
    testing::ImageEncoder encoder(photo(), {"reversible=no", "layers=2"});
    encoder.encode_all_tiles();
    std::vector<std::int64_t> sizes(2, 0);
    encoder.codestream().write_out_by_size(limit, sizes.data(), 2, false);
    const Bytes& bytes = encoder.finish();
    EXPECT_LE(static_cast<std::int64_t>(bytes.size()), limit);
    EXPECT_GE(static_cast<std::int64_t>(bytes.size()), limit * 9 / 10);
    EXPECT_TRUE(layout_of(bytes).ends_with_eoc);
  }
}

// The mean squared error over one rectangle of a one-component image.
double rect_mse(const Image& a, const Image& b, const CodecRect& rect) {
  double sum = 0.0;
  for (int y = rect.origin.y; y < rect.origin.y + rect.size.y; ++y) {
    for (int x = rect.origin.x; x < rect.origin.x + rect.size.x; ++x) {
      const double d = static_cast<double>(a[0].at(y, x)) - b[0].at(y, x);
      sum += d * d;
    }
  }
  return sum / (static_cast<double>(rect.size.y) * rect.size.x);
}

// Tiles with 1, 3, 4 and 2 layers under one limit: each tile's top layer is filled
// with the codestream's last layer, so the limit is met and every tile gets its
// share, not only the one with the most layers.
TEST(ByteLimit, TilesWithFewerLayersGetTheirShareOfTheLimit) {
  testing::ScopedTestSinks sinks;
  constexpr std::int64_t kLimit = 3000;
  testing::ImageEncoder encoder(photo(), {"reversible=no", "tile_size={40,48}", "layers=1", "layers:T1=3",
                                          "layers:T2=4", "layers:T3=2"});
  ASSERT_EQ(encoder.tile_count(), 4);
  encoder.encode_all_tiles();
  std::vector<std::int64_t> sizes(4, 0);
  EXPECT_EQ(encoder.codestream().write_out_by_size(kLimit, sizes.data(), 4, false), 4);
  const Bytes& bytes = encoder.finish();
  EXPECT_EQ(sizes[3], static_cast<std::int64_t>(bytes.size()));
  EXPECT_LE(static_cast<std::int64_t>(bytes.size()), kLimit);
  EXPECT_GE(static_cast<std::int64_t>(bytes.size()), kLimit * 9 / 10);
  EXPECT_TRUE(layout_of(bytes).ends_with_eoc);
  const Image ours = testing::decode_image(bytes);
  const double whole = testing::mean_squared_error(ours, photo());
  for (int t = 0; t < 4; ++t) {
    const CodecRect tile(CodecPoint(40 * (t / 2), 48 * (t % 2)), CodecPoint(40, 48));
    EXPECT_LT(rect_mse(ours, photo(), tile), 3 * whole + 10.0) << "tile " << t << ", whole image " << whole;
  }
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(bytes, ::testing::TempDir() + "generation_unequal_layers", 1)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_LT(testing::mean_squared_error(*peer.image, ours), 1.0) << peer.peer;
  }
}

const Image& two_tiles() {
  static const Image image = testing::make_image(96, 48, 8, false, 1, 66);
  return image;
}

const CodecRect kSecondTile(CodecPoint(0, 48), CodecPoint(48, 48));

// write_out with more layers than some tiles carry: the caller's target or threshold
// of layer l holds for layer l of every tile, so a tile of one layer keeps within
// layer 0's target, an open last target among them, and a warning says that it does
// not reach the last layer's quality (not that the headers exceed the target).
TEST(ByteTargets, TilesWithFewerLayersKeepToTheTargetOfEachLayer) {
  const std::vector<std::string> texts = {"reversible=no", "tile_size={48,48}", "layers=2", "layers:T1=1"};
  for (const std::int64_t last : {std::int64_t{0}, std::int64_t{4000}}) {
    SCOPED_TRACE("last target " + std::to_string(last));
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(two_tiles(), texts);
    encoder.encode_all_tiles();
    std::vector<std::int64_t> targets = {1200, last};
    std::string warnings;
    ASSERT_EQ(testing::error_text_of(
                  [&] { encoder.codestream().write_out(targets.data(), 2, nullptr, false, false, 0.0); }, warnings),
              "");
    const Bytes bytes = encoder.finish();
    EXPECT_LE(targets[0], 1200);
    EXPECT_GE(targets[0], 1000);
    EXPECT_EQ(targets[1], static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(warnings.find("cannot be met"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("Tile 1 has 1 quality layer where 2 are written"), std::string::npos) << warnings;
    // Tile 1 is whole in layer 0.
    const Image ours = testing::decode_image(bytes, 0, testing::DecodeMode::strict);
    EXPECT_EQ(testing::largest_difference_in(testing::decode_image(bytes, 1), ours, 0, kSecondTile), 0);
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(bytes, ::testing::TempDir() + "generation_short_tile_targets", 1)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_LE(testing::largest_difference(*peer.image, ours), 1) << peer.peer;
    }
  }
}

// Without a target for any of its layers and with the last target open, a tile with
// fewer layers has its top layer filled by the last one: every pass (a reversible
// image comes back exactly). A last target given holds as it is: the short tile keeps
// to its layers' share and is warned of.
TEST(ByteTargets, TilesWithoutTargetsOfTheirOwnAreFilledByAnOpenLastLayer) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    int layers;
    std::vector<std::int64_t> targets;  // none: no targets at all
    const char* warning;                // none: no warning
  };
  const std::vector<Case> cases = {
      {"no targets", {"reversible=yes", "tile_size={48,48}", "layers=3", "layers:T1=1"}, 3, {}, nullptr},
      {"open targets", {"reversible=yes", "tile_size={48,48}", "layers=3", "layers:T0=2"}, 3, {0, 0, 0}, nullptr},
      {"the last target only", {"reversible=no", "tile_size={48,48}", "layers=2", "layers:T1=1"}, 2, {0, 3000},
       "Tile 1 has 1 quality layer where 2 are written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(two_tiles(), c.texts);
    encoder.encode_all_tiles();
    std::vector<std::int64_t> targets = c.targets;
    std::string warnings;
    ASSERT_EQ(testing::error_text_of(
                  [&] {
                    encoder.codestream().write_out(targets.empty() ? nullptr : targets.data(), c.layers, nullptr,
                                                   false, false, 0.0);
                  },
                  warnings),
              "");
    const Bytes bytes = encoder.finish();
    const Image ours = testing::decode_image(bytes, 0, testing::DecodeMode::strict);
    if (c.warning == nullptr) {
      EXPECT_EQ(warnings, "");
      EXPECT_EQ(testing::largest_difference(ours, two_tiles()), 0);
    } else {
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
      EXPECT_EQ(warnings.find("cannot be met"), std::string::npos) << warnings;
      EXPECT_LE(static_cast<std::int64_t>(bytes.size()), c.targets.back());
      EXPECT_GE(static_cast<std::int64_t>(bytes.size()), c.targets.back() * 8 / 10);
    }
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(bytes, ::testing::TempDir() + "generation_short_tile_filled", 1)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_LE(testing::largest_difference(*peer.image, ours), 1) << peer.peer;
    }
  }
}

// With thresholds, a tile of one layer takes layer 0's: its samples are those of a
// codestream written with layer 0's threshold alone.
TEST(LayerThresholds, TilesWithFewerLayersTakeTheThresholdOfEachLayer) {
  const std::vector<std::string> texts = {"reversible=no", "tile_size={48,48}", "layers=2", "layers:T1=1"};
  std::vector<Image> decoded;
  std::vector<std::string> warnings(2);
  for (const int layers : {1, 2}) {
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(two_tiles(), texts);
    encoder.encode_all_tiles();
    std::vector<std::uint16_t> thresholds = {0xFF00, 0x9000};
    ASSERT_EQ(testing::error_text_of(
                  [&] { encoder.codestream().write_out(nullptr, layers, thresholds.data(), false, false, 0.0); },
                  warnings[static_cast<std::size_t>(layers - 1)]),
              "");
    const Bytes bytes = encoder.finish();
    decoded.push_back(testing::decode_image(bytes, 0, testing::DecodeMode::strict));
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(bytes, ::testing::TempDir() + "generation_short_tile_thresholds", 1)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_LE(testing::largest_difference(*peer.image, decoded.back()), 1) << peer.peer;
    }
  }
  EXPECT_EQ(testing::largest_difference_in(decoded[1], decoded[0], 0, kSecondTile), 0);
  EXPECT_EQ(warnings[0], "");
  EXPECT_NE(warnings[1].find("Tile 1 has 1 quality layer where 2 are written: its top layer takes the slope "
                             "threshold of layer 0 (65280), so it does not reach the quality of the last layer "
                             "(threshold 36864)"),
            std::string::npos)
      << warnings[1];
}

// A limit of 0 means no limit, whichever call fixed the layers: write_out without
// targets, then write_out_by_size(0) for the tiles finished later, or the other way.
TEST(ByteLimit, ZeroIsNoLimitAfterAWriteOutWithoutLimits) {
  for (const bool by_size_first : {false, true}) {
    const std::string name = by_size_first ? "write_out_by_size first" : "write_out first";
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(photo(), {"reversible=yes", "tile_size={48,48}"});
    for (int t = 0; t < encoder.tile_count(); ++t) {
      encoder.encode_tile(t);
      if ((t == 0) == by_size_first) {
        EXPECT_EQ(encoder.codestream().write_out_by_size(0, nullptr, 0, false), 1) << name;
      } else {
        encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
      }
    }
    const Bytes& bytes = encoder.finish();
    EXPECT_TRUE(layout_of(bytes).ends_with_eoc) << name;
    EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0) << name;
  }
}

TEST(ByteLimit, ALimitBelowTheHeadersIsAnError) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=no"});
  encoder.encode_all_tiles();
  EXPECT_THROW(encoder.codestream().write_out_by_size(20, nullptr, 0, false), testing::SinkError);
}

TEST(Generation, ASecondCallWithAnotherLayerCountIsAnError) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "layers=2", "tile_size={48,48}"});
  encoder.encode_tile(0);
  std::vector<std::int64_t> targets(3, 0);
  encoder.codestream().write_out(targets.data(), 2, nullptr, false, false, 0.0);
  try {
    encoder.codestream().write_out(targets.data(), 3, nullptr, false, false, 0.0);
    FAIL() << "a different layer count was accepted";
  } catch (const testing::SinkError& error) {
    EXPECT_NE(std::string(error.what()).find("layers"), std::string::npos) << error.what();
  }
}

TEST(Generation, TilesStillOpenMakeItWaitAndALaterCallCompletesTheCodestream) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "layers=2", "tile_size={48,48}"});
  ASSERT_EQ(encoder.tile_count(), 4);
  encoder.encode_tile(0);
  encoder.encode_tile(2);
  Tile open = encoder.acquire(1);
  std::vector<std::int64_t> targets(2, 0);
  encoder.codestream().write_out(targets.data(), 2, nullptr, false, false, 0.0);
  // Tile 1 is open with no code-block pushed, tile 3 not set up: nothing is ready.
  EXPECT_FALSE(encoder.codestream().has_pending_output());
  encoder.push(open);
  encoder.encode_tile(3);
  EXPECT_TRUE(encoder.codestream().has_pending_output());
  targets.assign(2, 0);  // they came back holding the bytes of the first call
  encoder.codestream().write_out(targets.data(), 2, nullptr, false, false, 0.0);
  EXPECT_FALSE(encoder.codestream().has_pending_output());
  const Bytes& bytes = encoder.finish();
  const CodestreamLayout layout = layout_of(bytes);
  ASSERT_EQ(layout.tile_parts.size(), 4u);
  EXPECT_EQ(layout.tile_parts[0].first, 0);
  EXPECT_EQ(layout.tile_parts[1].first, 2);
  EXPECT_TRUE(layout.ends_with_eoc);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0);
}

TEST(TileLengths, TlmHoldsTheLengthOfEveryTilePartWritten) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "tile_size={48,48}", "tlm_entries=2"});
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  const Bytes& bytes = encoder.finish();
  const CodestreamLayout layout = layout_of(bytes);
  EXPECT_EQ(layout.tlm_entries, layout.tile_parts);
  EXPECT_EQ(layout.tile_parts.size(), 8u);  // each tile: its tile-part and one padding tile-part
  EXPECT_TRUE(layout.ends_with_eoc);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0);
}

// Fragments of whole tile rows, each written by its own codestream into one target:
// the main-header fragment reserves TLM entries for every tile of the image, and each
// fragment fills in its own after the tiles and bytes of those before it.
TEST(TileLengths, FragmentsFillInTheEntriesOfEveryTile) {
  testing::ScopedTestSinks sinks;
  const std::vector<std::string> texts = {"reversible=yes", "tile_size={40,32}", "tlm_entries=2"};
  testing::PatchableTarget target;
  int tiles_before = 0;
  std::int64_t bytes_before = 0;
  for (int row = 0; row < 2; ++row) {
    const CodecRect fragment(CodecPoint(40 * row, 0), CodecPoint(40, 96));
    testing::ImageEncoder encoder(photo(), texts, target, fragment, tiles_before, bytes_before);
    ASSERT_EQ(encoder.tile_count(), 3);
    encoder.encode_all_tiles();
    encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    EXPECT_FALSE(encoder.codestream().has_pending_output());
    tiles_before += encoder.tile_count();
    bytes_before += encoder.codestream().byte_count(true);
  }
  const CodestreamLayout layout = layout_of(target.data());
  ASSERT_EQ(layout.tile_parts.size(), 12u);  // each tile: its tile-part and one padding tile-part
  EXPECT_EQ(layout.tlm_entries, layout.tile_parts);
  EXPECT_TRUE(layout.ends_with_eoc);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(target.data()), photo()), 0);
}

// A division that gives a tile more tile-parts than the TLM entries asked for per
// tile (by component in LRCP order: one per resolution and component) must not cost
// the compression at write_out: a whole codestream reserves the entries its tiles
// need, with a warning.
TEST(TileLengths, TilePartsBeyondTheEntriesAskedForWidenTheReservation) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(40, 24, 8, false, 3, 17);
  testing::ImageEncoder encoder(
      image, {"reversible=yes", "tile_size={16,24}", "levels=2", "tile_part_division=C", "tlm_entries=2"});
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  const Bytes& bytes = encoder.finish();
  const CodestreamLayout layout = layout_of(bytes);
  EXPECT_EQ(layout.tile_parts.size(), 4u * 9u);  // 2 x 2 tiles, 3 resolutions x 3 components
  EXPECT_EQ(layout.tlm_entries, layout.tile_parts);
  EXPECT_NE(sinks.warnings().text().find("TLM"), std::string::npos) << sinks.warnings().text();
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), image), 0);
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(bytes, ::testing::TempDir() + "widened_tlm", 3)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
  }
}

// Written as tiles finish, the TLM entries are reserved at the first write_out for
// every tile, those not acquired yet with their values as they stand: a later change
// that would give such a tile more tile-parts than reserved is refused when it is
// given (and left undone), whether it divides the tile's packets or gives it more
// levels or layers to divide; the codestream is then written with the values kept.
TEST(TileLengths, AChangeBeyondTheReservationOfATileNotYetAcquiredIsRefusedWhenGiven) {
  struct Case {
    std::vector<std::string> texts;
    const char* late_text;
  };
  const std::vector<Case> cases = {
      {{"reversible=yes", "tile_size={48,48}", "levels=2", "tlm_entries=1"}, "tile_part_division:T3=R"},
      {{"reversible=yes", "tile_size={48,48}", "levels=2", "tile_part_division=R", "tlm_entries=1"}, "levels:T3=4"},
      {{"reversible=yes", "tile_size={48,48}", "progression=LRCP", "tile_part_division=L", "layers=2"},
       "layers:T3=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late_text);
    testing::ScopedTestSinks sinks;
    std::vector<std::string> texts = c.texts;
    if (std::find(texts.begin(), texts.end(), "tlm_entries=1") == texts.end()) texts.push_back("tlm_entries=2");
    testing::ImageEncoder encoder(photo(), texts);
    ASSERT_EQ(encoder.tile_count(), 4);
    encoder.encode_tile(0);
    encoder.codestream().write_out(nullptr, 2, nullptr, false, false, 0.0);
    ParameterGroup* root = encoder.codestream().get_parameter_root();
    const std::string error = testing::error_text_of([&] { root->apply_text(c.late_text); });
    EXPECT_NE(error.find("tile 3 would need"), std::string::npos) << error;
    EXPECT_NE(error.find("per tile that TLM reserves"), std::string::npos) << error;
    EXPECT_NE(error.find("The values are left as they were"), std::string::npos) << error;
    for (int t = 1; t < 4; ++t) {
      encoder.encode_tile(t);
      encoder.codestream().write_out(nullptr, 2, nullptr, false, false, 0.0);
    }
    const Bytes& bytes = encoder.finish();
    const CodestreamLayout layout = layout_of(bytes);
    EXPECT_EQ(layout.tlm_entries, layout.tile_parts);
    Image decoded;
    EXPECT_EQ(testing::error_text_of([&] { decoded = testing::decode_image(bytes, 0, testing::DecodeMode::strict); }),
              "");
    EXPECT_EQ(testing::largest_difference(decoded, photo()), 0);
  }
}

// A tile set up later whose tile-parts fit the entries reserved is written as before.
TEST(TileLengths, ATileSetUpAfterTheReservationWithinItIsWritten) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "tile_size={48,48}", "levels=2", "tlm_entries=3",
                                          "tile_part_division:T3=R"});
  for (int t = 0; t < 3; ++t) encoder.encode_tile(t);
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  encoder.encode_tile(3);
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  const Bytes& bytes = encoder.finish();
  const CodestreamLayout layout = layout_of(bytes);
  EXPECT_EQ(layout.tile_parts.size(), 4u * 3u);
  EXPECT_EQ(layout.tlm_entries, layout.tile_parts);
  EXPECT_TRUE(layout.ends_with_eoc);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0);
}

TEST(TileLengths, ATargetThatCannotGoBackGetsNoTlmAndAWarning) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "tile_size={48,48}", "tlm_entries=1"}, false);
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  const Bytes& bytes = encoder.finish();
  const CodestreamLayout layout = layout_of(bytes);
  EXPECT_TRUE(layout.tlm_entries.empty());
  for (const std::uint16_t code : layout.main_markers) EXPECT_NE(code, 0xFF55);
  EXPECT_NE(sinks.warnings().text().find("TLM"), std::string::npos) << sinks.warnings().text();
  EXPECT_EQ(layout.tile_parts.size(), 4u);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0);
}

// Whether TLM segments and their padding tile-parts are written is known before the
// layers are planned: with a target that cannot go back for them, a byte target or
// limit is still filled, not left short by what TLM would have taken.
TEST(TileLengths, TheLayersArePlannedWithTheTlmThatIsWritten) {
  for (const bool can_backpatch : {true, false}) {
    for (const bool by_size : {false, true}) {
      const std::string name = std::string(by_size ? "write_out_by_size" : "write_out") +
                               (can_backpatch ? "" : ", target that cannot go back");
      testing::ScopedTestSinks sinks;
      testing::ImageEncoder encoder(photo(), {"reversible=no", "tile_size={48,48}", "tlm_entries=3"}, can_backpatch);
      encoder.encode_all_tiles();
      std::vector<std::int64_t> sizes = {3000};
      if (by_size) {
        encoder.codestream().write_out_by_size(sizes[0], sizes.data(), 1, false);
      } else {
        encoder.codestream().write_out(sizes.data(), 1, nullptr, true, false, 0.0);
      }
      const Bytes& bytes = encoder.finish();
      EXPECT_EQ(sizes[0], static_cast<std::int64_t>(bytes.size())) << name;
      EXPECT_LE(bytes.size(), 3000u) << name;
      EXPECT_GE(bytes.size(), 2990u) << name;
      const CodestreamLayout layout = layout_of(bytes);
      EXPECT_EQ(layout.tile_parts.size(), can_backpatch ? 12u : 4u) << name;
      EXPECT_EQ(occurrences(sinks.warnings().text(), "TLM"), can_backpatch ? 0 : 1) << name;
      EXPECT_TRUE(layout.ends_with_eoc) << name;
    }
  }
}

}  // namespace
}  // namespace jp2codec

namespace jp2codec {
namespace {

struct BudgetOutcome {
  std::int64_t chunk_memory;
  Bytes bytes;
};

BudgetOutcome encode_with_budget(std::int64_t budget) {
  static const Image image = testing::make_image(128, 128, 8, false, 1, 33);
  testing::ImageEncoder encoder(image, {"reversible=no", "tile_size={64,64}"});
  if (budget > 0) encoder.codestream().limit_bytes(budget, false);
  encoder.encode_all_tiles();
  BudgetOutcome outcome;
  outcome.chunk_memory = encoder.codestream().chunk_memory(false);
  std::vector<std::int64_t> targets = {budget > 0 ? budget : 3000};
  encoder.codestream().write_out(targets.data(), 1, nullptr, false, false, 0.1);
  outcome.bytes = encoder.finish();
  return outcome;
}

// Generation completes once: a later call writes nothing more (no second EOC, no
// second TLM backpatch) and reports the same sizes.
TEST(Generation, CallsAfterCompletionAddNothing) {
  testing::ScopedTestSinks sinks;
  for (const bool by_size : {false, true}) {
    for (const std::string tlm : {"tlm_entries=0", "tlm_entries=2"}) {
      const std::string name = std::string(by_size ? "write_out_by_size" : "write_out") + " with " + tlm;
      testing::ImageEncoder encoder(photo(), {"reversible=yes", "layers=2", "tile_size={48,48}", tlm});
      encoder.encode_all_tiles();
      auto write = [&](std::vector<std::int64_t>& sizes) {
        if (by_size) {
          EXPECT_EQ(encoder.codestream().write_out_by_size(0, sizes.data(), 2, false), 2) << name;
        } else {
          encoder.codestream().write_out(sizes.data(), 2, nullptr, false, false, 0.0);
        }
      };
      std::vector<std::int64_t> first(2, 0), second(2, 0);
      write(first);
      const Bytes once = encoder.written();
      write(second);
      EXPECT_EQ(encoder.written(), once) << name;
      EXPECT_EQ(second, first) << name;
      const Bytes& bytes = encoder.finish();
      EXPECT_EQ(first[1], static_cast<std::int64_t>(bytes.size())) << name;
      const CodestreamLayout layout = layout_of(bytes);
      EXPECT_TRUE(layout.ends_with_eoc) << name;
      if (tlm != "tlm_entries=0") EXPECT_EQ(layout.tlm_entries, layout.tile_parts) << name;
      EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0) << name;
    }
  }
}

// One tile written out while its rows come in: each call writes the packets that are
// ready as a tile-part of their own, as long as the tile-parts left (those TLM
// reserved, or 255) still hold the rest; the last one waits for all of it.
TEST(Generation, ATileWrittenWhileItIsCodedKeepsToItsTileParts) {
  testing::ScopedTestSinks sinks;
  static const Image image = testing::make_image(128, 128, 8, false, 1, 5);
  const struct {
    const char* tlm;
    std::size_t tile_parts;
  } cases[] = {{"tlm_entries=0", 3}, {"tlm_entries=1", 1}, {"tlm_entries=2", 2}, {"tlm_entries=3", 3}};
  for (const auto& c : cases) {
    testing::ImageEncoder encoder(image, {"reversible=yes", "levels=1", "precinct_size={16,16}", "progression=PCRL",
                                          "block_size={8,8}", "write_plt=yes", c.tlm});
    Tile tile = encoder.acquire(0);
    auto stages = testing::analysis_stages(tile);
    for (int y = 0; y < stages.rows; ++y) {
      for (int x = 0; x < stages.regions[0].size.x; ++x) stages.lines[0].ints()[x] = image[0].at(y, x) - 128;
      stages.push_row(y);
      // After every quarter of the rows but the last.
      if (y % 32 == 31 && y + 1 < stages.rows) encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    }
    stages.finish(tile);
    encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    const Bytes& bytes = encoder.finish();
    const CodestreamLayout layout = layout_of(bytes);
    EXPECT_TRUE(layout.ends_with_eoc) << c.tlm;
    EXPECT_EQ(layout.tile_parts.size(), c.tile_parts) << c.tlm;
    EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), image), 0) << c.tlm;
    const std::string base = ::testing::TempDir() + "generation_while_coded_" + std::to_string(&c - cases);
    for (const testing::PeerDecoding& peer : testing::peer_decodings(bytes, base, 1)) {
      ASSERT_TRUE(peer.image.has_value()) << c.tlm << ", " << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << c.tlm << ", " << peer.peer;
    }
  }
}

TEST(Generation, PendingOutputMeansAPrecinctIsReadyToBeWritten) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "tile_size={48,48}"});
  EXPECT_FALSE(encoder.codestream().has_pending_output());  // no tile yet
  encoder.encode_all_tiles();
  EXPECT_TRUE(encoder.codestream().has_pending_output());  // before the first write_out
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  EXPECT_FALSE(encoder.codestream().has_pending_output());
}

// --- Progression changes and comments that do not fit -------------------------------

// The error that coding and writing the photo out gives ("" for none); written receives the bytes
// generated by then (given to the target or buffered for it).
std::string error_of_writing(const std::vector<std::string>& texts, const std::string& comment = "",
                             std::int64_t* written = nullptr) {
  testing::ImageEncoder encoder(photo(), texts);
  if (!comment.empty()) encoder.codestream().new_comment().append(comment.c_str());
  std::string error;
  try {
    encoder.encode_all_tiles();
    encoder.codestream().write_out(nullptr, 2, nullptr, false, false, 0.0);
  } catch (const testing::SinkError& caught) {
    error = caught.what();
  }
  if (written != nullptr) *written = encoder.codestream().byte_count(false);
  return error;
}

TEST(ProgressionChanges, RecordsThatLeavePacketsOutAreAnError) {
  testing::ScopedTestSinks sinks;
  // Two layers; the records take layer 0 of every resolution and component only.
  std::int64_t written = -1;
  const std::string error =
      error_of_writing({"reversible=yes", "layers=2", "progression_changes={0,0,1,33,1,RPCL}"}, "", &written);
  EXPECT_NE(error.find("progression changes of tile 0"), std::string::npos) << error;
  EXPECT_NE(error.find("packets"), std::string::npos) << error;
  EXPECT_EQ(written, 0) << "found before anything is written";
}

// Records that leave packets out are refused when the tile is set up for coding,
// before any of its blocks is coded, not at write_out after every tile was.
TEST(ProgressionChanges, RecordsThatLeavePacketsOutAreRefusedWhenTheTileIsSetUp) {
  const struct {
    const char* name;
    std::vector<std::string> texts;
    int refused_tile;
  } cases[] = {
      {"main records", {"reversible=yes", "layers=2", "progression_changes={0,0,1,33,1,RPCL}"}, 0},
      {"tile records",
       {"reversible=yes", "layers=2", "tile_size={48,48}", "progression_changes:T2={0,0,1,33,1,RPCL}"},
       2},
  };
  for (const auto& c : cases) {
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(photo(), c.texts);
    for (int t = 0; t < c.refused_tile; ++t) encoder.encode_tile(t);
    std::string error;
    try {
      encoder.acquire(c.refused_tile);
    } catch (const testing::SinkError& caught) {
      error = caught.what();
    }
    EXPECT_NE(error.find("the progression changes of tile " + std::to_string(c.refused_tile) + " end after"),
              std::string::npos)
        << c.name << ": " << error;
  }
}

// Valid records, a later instance's included, are set up and written as before.
TEST(ProgressionChanges, RecordsThatCoverEveryPacketAreSetUp) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "layers=2", "levels=2", "tile_size={48,48}",
                                          "progression_changes={0,0,2,33,3,RPCL}",
                                          "progression_changes:T1={0,0,1,3,1,LRCP}",
                                          "progression_changes:T1={0,0,2,3,1,RLCP}"});
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 2, nullptr, false, false, 0.0);
  const Bytes& bytes = encoder.finish();
  EXPECT_TRUE(layout_of(bytes).ends_with_eoc);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0);
}

// A tile's second POC instance is written in its second tile-part's header: the
// packets it orders come in that tile-part or later, never in the first.
TEST(ProgressionChanges, ALaterInstanceOrdersPacketsFromItsTilePartOn) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "layers=2", "levels=2", "tile_size={48,48}",
                                          "progression_changes:T1={0,0,1,3,1,LRCP}",
                                          "progression_changes:T1={0,0,2,3,1,RLCP}"});
  encoder.encode_all_tiles();
  std::vector<std::int64_t> targets = {2500, 0};  // layer 0 lossy, layer 1 the rest
  encoder.codestream().write_out(targets.data(), 2, nullptr, false, false, 0.0);
  const Bytes& bytes = encoder.finish();
  const CodestreamLayout layout = layout_of(bytes);
  ASSERT_EQ(layout.tile_parts.size(), 5u);
  std::vector<int> tiles;
  for (const auto& part : layout.tile_parts) tiles.push_back(part.first);
  EXPECT_EQ(tiles, (std::vector<int>{0, 1, 2, 3, 1}));
  EXPECT_TRUE(layout.ends_with_eoc);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), photo()), 0);
  // Without tile 1's second tile-part, its layer 0 is still whole.
  const std::size_t second_part = bytes.size() - 2 - static_cast<std::size_t>(layout.tile_parts[4].second);
  Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(second_part));
  cut.insert(cut.end(), {0xFF, 0xD9});
  EXPECT_EQ(testing::largest_difference(testing::decode_image(cut, 1), testing::decode_image(bytes, 1)), 0);
}

// Found at write_out, after every tile was coded: the text goes on in a further COM
// segment rather than costing the compression.
TEST(Comments, ATextLongerThanACommentSegmentHoldsGoesOnInAnother) {
  testing::ScopedTestSinks sinks;
  const std::vector<std::string> texts = {"reversible=yes", "layers=2"};
  EXPECT_EQ(error_of_writing(texts, std::string(65531, 'c')), "");
  EXPECT_EQ(error_of_writing(texts, std::string(70000, 'c')), "");
}

// The layer comment is planned with a line for every layer the codestream may have;
// when a byte limit leaves layers out, its segment keeps that size (zero bytes after
// the lines written), so the codestream still ends where the plan put it.
TEST(Comments, TheLayerCommentKeepsTheSizePlannedForIt) {
  testing::ScopedTestSinks sinks;
  constexpr int kLayers = 20;
  constexpr std::int64_t kLimit = 3000;  // the empty packets leave room for 13 layers
  testing::ImageEncoder encoder(photo(), {"reversible=no", "layers=20", "tile_size={32,32}"});
  encoder.encode_all_tiles();
  std::vector<std::int64_t> sizes(kLayers, 0);
  const int written = encoder.codestream().write_out_by_size(kLimit, sizes.data(), kLayers, true);
  ASSERT_LT(written, kLayers);
  const Bytes bytes = encoder.finish();
  EXPECT_EQ(sizes.back(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_LE(static_cast<std::int64_t>(bytes.size()), kLimit);
  EXPECT_GE(static_cast<std::int64_t>(bytes.size()), kLimit - 10);
  // The layer comment: a header line, then one 17-character line per layer written,
  // zero bytes for the others.
  int layer_comments = 0;
  const CodestreamLayout layout = layout_of(bytes);
  for (const auto& [lcom, body] : layout.comments) {
    const std::string text(body.begin(), std::find(body.begin(), body.end(), 0));
    if (text.find('\n') == std::string::npos) continue;
    ++layer_comments;
    const std::size_t header = text.find('\n') + 1;
    EXPECT_EQ(text.size(), header + 17 * static_cast<std::size_t>(written)) << text;
    EXPECT_EQ(lcom, 4 + header + 17 * kLayers) << text;
    EXPECT_TRUE(std::all_of(body.begin() + static_cast<long>(text.size()), body.end(), [](auto b) { return b == 0; }));
  }
  EXPECT_EQ(layer_comments, 1);
  const Image ours = testing::decode_image(bytes);
  EXPECT_LT(testing::mean_squared_error(ours, photo()), 1000.0);
  if (testing::opj_decompress_present()) {
    const std::optional<Image> peer =
        testing::opj_decompressed(bytes, ::testing::TempDir() + "generation_layer_comment", 1);
    ASSERT_TRUE(peer.has_value());
    EXPECT_LT(testing::mean_squared_error(*peer, ours), 1.0);
  }
}

// More layers than one COM segment has lines for: the layer comment goes on in
// further segments, each with its header line, and the codestream is written; every
// layer has its line, and ours and the peers decode the image exactly.
TEST(Comments, ALayerCommentForMoreLayersThanOneSegmentHoldsIsSplit) {
  constexpr int kLayers = 4000;
  const Image image = testing::make_image(16, 16, 8, false, 1, 9);
  std::string error;
  Bytes bytes;
  {
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(image, {"reversible=yes", "levels=1", "layers=4000"});
    encoder.encode_all_tiles();
    error = testing::error_text_of([&] { encoder.codestream().write_out(nullptr, kLayers, nullptr, false, true, 0.0); });
    bytes = encoder.finish();
  }
  ASSERT_EQ(error, "");
  std::size_t lines = 0;
  int segments = 0;
  for (const auto& [lcom, body] : layout_of(bytes).comments) {
    const std::string text(body.begin(), std::find(body.begin(), body.end(), 0));
    if (text.rfind("jp2codec-layers:", 0) != 0) continue;
    ++segments;
    EXPECT_LE(lcom, 0xFFFFu);
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
  }
  EXPECT_EQ(segments, 2);
  EXPECT_EQ(lines, static_cast<std::size_t>(kLayers));
  EXPECT_TRUE(layout_of(bytes).ends_with_eoc);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), image), 0);
  // Grok decodes the image exactly. OpenJPEG 2.5.0 misreads 4,000 layers whether or
  // not the comments are there: each peer makes the same of the codestream without
  // its comment segments.
  Bytes without_comments(bytes.begin(), bytes.begin() + 2);
  for (std::size_t at = 2; at + 4 <= bytes.size();) {
    const std::size_t code = big_endian(bytes, at, 2);
    const std::size_t end = code == 0xFF90 ? bytes.size() : at + 2 + big_endian(bytes, at + 2, 2);
    if (code != 0xFF64) without_comments.insert(without_comments.end(), bytes.begin() + static_cast<long>(at),
                                                bytes.begin() + static_cast<long>(end));
    at = end;
  }
  const auto peers = testing::peer_decodings(bytes, ::testing::TempDir() + "generation_many_layer_lines", 1);
  const auto bare = testing::peer_decodings(without_comments, ::testing::TempDir() + "generation_many_layers_bare", 1);
  ASSERT_EQ(peers.size(), bare.size());
  for (std::size_t p = 0; p < peers.size(); ++p) {
    ASSERT_TRUE(peers[p].image.has_value() && bare[p].image.has_value()) << peers[p].peer;
    EXPECT_EQ(testing::largest_difference(*peers[p].image, *bare[p].image), 0) << peers[p].peer;
    if (peers[p].peer == "grk_decompress") EXPECT_EQ(testing::largest_difference(*peers[p].image, image), 0);
  }
}

// A byte target that the headers alone exceed cannot be met: the codestream is
// written (as small as the layer can be) and a warning says so, naming the target
// and the bytes written; a target that can be met gives no warning.
TEST(ByteTargets, ATargetTheHeadersAloneExceedIsWarnedOf) {
  const Image image = testing::make_image(40, 40, 8, false, 3, 4);
  for (const std::int64_t target : {std::int64_t{100}, std::int64_t{1500}}) {
    SCOPED_TRACE("target " + std::to_string(target));
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(image, {"reversible=no"});
    encoder.encode_all_tiles();
    std::int64_t sizes[] = {target};
    std::string warnings;
    ASSERT_EQ(testing::error_text_of(
                  [&] { encoder.codestream().write_out(sizes, 1, nullptr, false, false, 0.0); }, warnings),
              "");
    const Bytes bytes = encoder.finish();
    EXPECT_EQ(sizes[0], static_cast<std::int64_t>(bytes.size()));
    if (target == 100) {
      EXPECT_GT(bytes.size(), 100u);
      EXPECT_NE(warnings.find("The byte target of 100 for layer 0 cannot be met"), std::string::npos) << warnings;
      EXPECT_NE(warnings.find(std::to_string(bytes.size()) + " bytes"), std::string::npos) << warnings;
    } else {
      EXPECT_LE(bytes.size(), 1500u);
      EXPECT_EQ(warnings, "");
    }
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(bytes, ::testing::TempDir() + "generation_small_target", 3)) {
      EXPECT_TRUE(peer.image.has_value()) << peer.peer;
    }
  }
}

// Written out as the tiles finish, a target that cannot be met is warned of too, by
// the call that completes the codestream.
TEST(ByteTargets, ATargetNotMetIsWarnedOfWhenWrittenAsTilesFinish) {
  for (const std::int64_t target : {std::int64_t{150}, std::int64_t{3000}}) {
    SCOPED_TRACE("target " + std::to_string(target));
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(photo(), {"reversible=no", "tile_size={40,48}"});
    std::int64_t sizes[] = {target};
    std::string warnings;
    for (int t = 0; t < encoder.tile_count(); ++t) {
      encoder.encode_tile(t);
      sizes[0] = target;
      std::string these;
      ASSERT_EQ(testing::error_text_of(
                    [&] { encoder.codestream().write_out(sizes, 1, nullptr, false, false, 0.0); }, these),
                "");
      warnings += these;
    }
    const Bytes bytes = encoder.finish();
    EXPECT_EQ(sizes[0], static_cast<std::int64_t>(bytes.size()));
    if (target == 150) {
      EXPECT_GT(bytes.size(), 150u);
      EXPECT_NE(warnings.find("The byte target of 150 for layer 0 cannot be met"), std::string::npos) << warnings;
      EXPECT_NE(warnings.find(std::to_string(bytes.size()) + " bytes"), std::string::npos) << warnings;
    } else {
      EXPECT_LE(bytes.size(), 3000u);
      EXPECT_EQ(warnings, "");
    }
  }
}

TEST(Trimming, ABudgetDropsStoredPassesThatCannotFitWhileCompressing) {
  testing::ScopedTestSinks sinks;
  const BudgetOutcome free = encode_with_budget(0);
  const BudgetOutcome budgeted = encode_with_budget(3000);
  // The block coder's slope floor alone keeps about nine tenths here.
  EXPECT_LT(budgeted.chunk_memory * 4, free.chunk_memory * 3);
  EXPECT_LE(budgeted.bytes.size(), 3000u);
  EXPECT_GE(budgeted.bytes.size(), 2000u);
  const Image decoded = testing::decode_image(budgeted.bytes);
  EXPECT_LT(testing::mean_squared_error(decoded, testing::make_image(128, 128, 8, false, 1, 33)), 200.0);
}

// A budget of 0 is none, as a byte limit of 0 is: nothing is trimmed away.
TEST(Trimming, ABudgetOfZeroTrimsNothing) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "tile_size={48,48}"});
  encoder.codestream().limit_bytes(0, false);
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(encoder.finish()), photo()), 0);
}

TEST(Reopening, ASecondTargetReceivesTheSameCodestreamAgain) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "tile_size={48,48}", "layers=2", "tlm_entries=1"});
  encoder.codestream().allow_reopen();
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 2, nullptr, false, false, 0.0);
  const Bytes first = encoder.written();
  testing::PatchableTarget second;
  encoder.codestream().reopen_target(second);
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 2, nullptr, false, false, 0.0);
  EXPECT_FALSE(encoder.codestream().has_pending_output());
  EXPECT_EQ(second.data(), first);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(second.data()), photo()), 0);
}

// A handle that holds a codestream refuses to start another one (which would leave
// the first one to nobody), and the codestream it holds goes on as before.
TEST(Reopening, AStartOnAHandleInUseIsRefusedAndTheCodestreamGoesOn) {
  testing::ScopedTestSinks sinks;
  const std::vector<std::string> texts = {"reversible=yes", "tile_size={48,48}", "levels:T1=3",
                                          "tile_part_division=R"};
  const Bytes other = testing::encode_image(photo(), texts);
  testing::ImageEncoder encoder(photo(), texts);
  encoder.encode_tile(0);
  SizParameters siz;
  siz.store_int("extent", 0, 0, 16);
  siz.store_int("extent", 0, 1, 16);
  siz.store_int("components", 0, 0, 1);
  siz.store_int("precision", 0, 0, 8);
  siz.store_bool("signed", 0, 0, false);
  siz.store_int("subsampling", 0, 0, 1);
  siz.store_int("subsampling", 0, 1, 1);
  siz.finalize();
  testing::PatchableTarget target;
  testing::MemorySource source(other);
  const std::vector<std::pair<const char*, std::function<void(Codestream&)>>> starts = {
      {"start_encoding", [&](Codestream& c) { c.start_encoding(siz, target); }},
      {"start_in_memory", [&](Codestream& c) { c.start_in_memory(siz); }},
      {"start_decoding", [&](Codestream& c) { c.start_decoding(source); }},
  };
  const CodestreamState* held = encoder.codestream().state();
  for (const auto& start : starts) {
    SCOPED_TRACE(start.first);
    EXPECT_THAT(testing::error_text_of([&] { start.second(encoder.codestream()); }),
                ::testing::HasSubstr(std::string(start.first) + " was called on a handle that holds a codestream"));
    EXPECT_EQ(encoder.codestream().state(), held);
  }
  for (int t = 1; t < encoder.tile_count(); ++t) encoder.encode_tile(t);
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  const Bytes bytes = encoder.finish();
  EXPECT_EQ(bytes, other);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes, 0, testing::DecodeMode::strict), photo()), 0);
}

TEST(ParameterLog, EveryTileWrittenOutIsLoggedAndFlushed) {
  testing::ScopedTestSinks sinks;
  testing::RecordingSink log;
  testing::ImageEncoder encoder(photo(), {"reversible=yes", "tile_size={48,48}"});
  encoder.codestream().set_parameter_log(&log);
  encoder.encode_all_tiles();
  log.clear();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  for (int t = 0; t < 4; ++t) {
    EXPECT_NE(log.text().find("Tile " + std::to_string(t) + ":"), std::string::npos) << log.text();
  }
  int flushes = 0;
  for (const std::string& event : log.events()) flushes += event == "flush:0" ? 1 : 0;
  EXPECT_EQ(flushes, 4);
}

TEST(ByteCount, CountsWhatWasWrittenWithOrWithoutTheMainHeader) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), {"reversible=yes"});
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  const std::int64_t total = encoder.codestream().byte_count(false);
  const std::int64_t without_header = encoder.codestream().byte_count(true);
  const Bytes& bytes = encoder.finish();
  EXPECT_EQ(total, static_cast<std::int64_t>(bytes.size()));
  const std::size_t first_sot = static_cast<std::size_t>(total - without_header);
  ASSERT_LT(first_sot + 1, bytes.size());
  EXPECT_EQ(bytes[first_sot], 0xFF);
  EXPECT_EQ(bytes[first_sot + 1], 0x90);
}

// Progression changes whose component end lies past the last component (256 is the
// natural "every component" of the 8-bit form, written there as 0) select every
// component: the image decodes whole in ours and in the peers' decoders.
TEST(ProgressionChanges, ComponentEndsPastTheLastComponentDecodeEverywhere) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(32, 32, 8, false, 3, 41);
  for (const char* changes : {"progression_changes={0,0,1,33,256,RPCL}",
                              "progression_changes={0,0,1,33,200,CPRL}",
                              "progression_changes={0,0,1,33,1,LRCP},{0,1,1,33,256,RLCP}"}) {
    SCOPED_TRACE(changes);
    const Bytes codestream = testing::encode_image(image, {"reversible=yes", "levels=2", changes});
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(codestream, ::testing::TempDir() + "component_end", 3)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
    }
  }
}

}  // namespace
}  // namespace jp2codec
