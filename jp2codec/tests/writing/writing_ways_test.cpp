// One image with tile values of its own (levels, layers, precincts, code-blocks,
// progression, progression changes, tile-part divisions, SOP/EPH, component values,
// region shifts, TLM and PLT), written out in every way an application can: once at
// the end, after every tile by targets or by size, again after reopen_target, as
// fragments, and while the tiles' rows are still being pushed; the tiles coded
// forwards, backwards or row by row in turn. Every codestream decodes exactly
// (reversible) or as the one written once at the end (irreversible), by our strict
// reader and by both peer decoders, and each tile carries the same header segments
// and packet data as in the codestream written at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/stages.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"
#include "support/tile_stages.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

const Image& grey() {
  static const Image image = testing::make_image(96, 64, 8, false, 1, 71);
  return image;
}

const Image& three_components() {
  static const Image image = testing::make_image(96, 64, 8, false, 3, 72);
  return image;
}

// Tiles of 32 x 32: three across, two down (tiles 0-2, then 3-5).
struct ValuesCase {
  const char* name;
  const Image& image;
  bool reversible;
  std::vector<std::string> texts;
  // A tile needs more tile-parts than the TLM entries asked for: a whole codestream
  // reserves what it needs, fragments (which all lay out what was asked for) refuse.
  bool fragments_refused = false;
};

const std::vector<ValuesCase>& values_cases() {
  static const std::vector<ValuesCase> cases = {
      {"levels of tiles 1 and 4, by resolution", grey(), true,
       {"reversible=yes", "tile_size={32,32}", "levels=2", "levels:T1=4", "levels:T4=0", "layers=2",
        "tile_part_division=R"}},
      {"layers of tiles 1 and 3, by layer, PLT, one TLM entry asked for", grey(), true,
       {"reversible=yes", "tile_size={32,32}", "layers=2", "layers:T1=4", "layers:T3=1", "progression=LRCP",
        "tile_part_division=L", "write_plt=yes", "tlm_entries=1"},
       true},
      {"precincts of tile 2, code-blocks of tile 4, by resolution, PLT", grey(), true,
       {"reversible=yes", "tile_size={32,32}", "levels=3", "block_size={16,16}", "progression=RPCL",
        "use_precincts:T2=yes", "precinct_size:T2={8,8},{16,16}", "block_size:T4={8,16}", "write_plt=yes",
        "tile_part_division=R", "layers=2"}},
      {"progression of tiles 2 and 4, by resolution and component", three_components(), true,
       {"reversible=yes", "tile_size={32,32}", "colour_transform=no", "levels=2", "layers=2", "progression=RPCL",
        "progression:T2=CPRL", "progression:T4=LRCP", "tile_part_division=R|C", "tlm_entries=2"},
       true},
      {"progression changes of the main header", three_components(), true,
       {"reversible=yes", "tile_size={32,32}", "colour_transform=no", "levels=2", "layers=2",
        "progression_changes={0,0,1,3,3,RPCL},{0,0,2,3,3,LRCP}"}},
      {"progression changes of tiles 1 and 5 over several tile-parts, TLM", grey(), true,
       {"reversible=yes", "tile_size={32,32}", "levels=2", "layers=2", "levels:T5=1",
        "progression_changes:T1={0,0,1,3,1,LRCP}", "progression_changes:T1={0,0,2,3,1,RLCP}",
        "progression_changes:T5={0,0,2,1,1,RLCP}", "progression_changes:T5={1,0,2,2,1,LRCP}", "tlm_entries=1"},
       true},
      {"SOP and EPH of tiles 1, 3 and 5, TLM for 6", grey(), true,
       {"reversible=yes", "tile_size={32,32}", "levels=2", "layers=2", "sop_markers:T1=yes", "eph_markers:T3=yes",
        "sop_markers:T5=yes", "eph_markers:T5=yes", "tile_part_division=R", "tlm_entries=6"}},
      {"component values (COC, QCC, RGN) of tiles 1-4, by component", three_components(), true,
       {"reversible=yes", "tile_size={32,32}", "colour_transform=no", "levels=2", "levels:T1C1=1",
        "guard_bits:T2C2=3", "roi_shift:T3C0=12", "levels:T3=1", "block_size:T4C1={8,8}", "tile_part_division=C",
        "tlm_entries=9", "write_plt=yes"}},
      {"divisions of tiles 1 and 2 of their own", three_components(), true,
       {"reversible=yes", "tile_size={32,32}", "colour_transform=no", "levels=2", "layers=2",
        "tile_part_division:T1=R", "tile_part_division:T2=L|C", "progression:T2=LRCP", "write_plt:T4=yes",
        "tlm_entries=18"}},
      {"many TLM entries per tile, PLT, levels of tile 0", grey(), true,
       {"reversible=yes", "tile_size={32,32}", "levels=3", "levels:T0=1", "tile_part_division=R", "write_plt=yes",
        "tlm_entries=7"}},
      {"irreversible, levels and layers of tile 2, by layer", grey(), false,
       {"reversible=no", "tile_size={32,32}", "levels=2", "layers=2", "levels:T2=1", "layers:T2=3",
        "progression:T2=LRCP", "tile_part_division:T2=L", "sop_markers:T2=yes"}},
  };
  return cases;
}

// Pushes the rows of several open tiles in turn, so that their coding interleaves;
// the image starts at the canvas origin.
class RowPusher {
 public:
  RowPusher(Tile tile, const Image& image) : tile_(tile), image_(image), set_(testing::analysis_stages(tile)) {}
  bool done() const { return row_ >= set_.rows; }
  void push_row() {
    for (int c = 0; c < set_.count; ++c) {
      if (!set_.has_row(c, row_)) continue;
      const CodecRect& region = set_.regions[c];
      for (int i = 0; i < region.size.x; ++i) {
        const int value = image_[c].at(region.origin.y + row_, region.origin.x + i) - (1 << (image_[c].depth - 1));
        if (set_.reversible[c]) {
          set_.lines[c].ints()[i] = value;
        } else {
          set_.lines[c].floats()[i] = static_cast<float>(value) / static_cast<float>(1 << image_[c].depth);
        }
      }
    }
    set_.push_row(row_++);
    if (done()) set_.finish(tile_);
  }

 private:
  Tile tile_;
  const Image& image_;
  testing::TileStages<PushStage> set_;
  int row_ = 0;
};

enum class Order { forward, backward, interleaved };
const char* order_name(Order order) {
  return order == Order::forward ? "forwards" : order == Order::backward ? "backwards" : "row by row in turn";
}

using WriteCall = std::function<void(Codestream&)>;


// Codes the encoder's tiles in the order, calling write after every tile (or, in
// turn, after every 8 rows of all tiles) when asked, and once at the end.
void code_tiles(testing::ImageEncoder& encoder, const Image& image, Order order, bool write_between,
                const WriteCall& write) {
  const int tiles = encoder.tile_count();
  if (order == Order::interleaved) {
    std::vector<std::unique_ptr<RowPusher>> pushers;
    for (int t = 0; t < tiles; ++t) pushers.push_back(std::make_unique<RowPusher>(encoder.acquire(t), image));
    bool pushed = true;
    while (pushed) {
      pushed = false;
      for (auto& pusher : pushers) {
        for (int r = 0; r < 8 && !pusher->done(); ++r, pushed = true) pusher->push_row();
      }
      if (pushed && write_between) write(encoder.codestream());
    }
  } else {
    for (int i = 0; i < tiles; ++i) {
      encoder.encode_tile(order == Order::backward ? tiles - 1 - i : i);
      if (write_between) write(encoder.codestream());
    }
  }
  write(encoder.codestream());
}

// --- What a codestream holds per tile -----------------------------------------------------

std::uint32_t be(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Per tile, in tile-part order: its tile-part header segments other than PLT (whose
// cut follows the tile-parts) and its packet data, each run together.
struct TileContent {
  Bytes header_segments;
  Bytes data;
  int tile_parts = 0;
  int announced = 0;  // the last non-zero TNsot
};

std::map<int, TileContent> tile_contents(const Bytes& codestream) {
  std::map<int, TileContent> tiles;
  std::size_t at = 2;
  while (at + 4 <= codestream.size() && be(codestream, at, 2) != 0xFF90) at += 2 + be(codestream, at + 2, 2);
  while (at + 12 <= codestream.size() && be(codestream, at, 2) == 0xFF90) {
    const int tile = static_cast<int>(be(codestream, at + 4, 2));
    const std::size_t end = at + be(codestream, at + 6, 4);
    TileContent& content = tiles[tile];
    EXPECT_EQ(static_cast<int>(codestream[at + 10]), content.tile_parts) << "TPsot of tile " << tile;
    ++content.tile_parts;
    if (codestream[at + 11] != 0) content.announced = codestream[at + 11];
    std::size_t s = at + 12;
    while (s + 2 <= end && be(codestream, s, 2) != 0xFF93) {
      const std::size_t next = s + 2 + be(codestream, s + 2, 2);
      if (be(codestream, s, 2) != 0xFF58) {
        content.header_segments.insert(content.header_segments.end(), codestream.begin() + s,
                                       codestream.begin() + next);
      }
      s = next;
    }
    content.data.insert(content.data.end(), codestream.begin() + s + 2, codestream.begin() + end);
    at = end;
  }
  EXPECT_EQ(be(codestream, at, 2), 0xFFD9u) << "EOC after the last tile-part";
  return tiles;
}

void expect_same_tiles(const Bytes& written, const Bytes& reference, bool same_packets, const std::string& name) {
  const std::map<int, TileContent> ours = tile_contents(written);
  const std::map<int, TileContent> expected = tile_contents(reference);
  ASSERT_EQ(ours.size(), expected.size()) << name;
  for (const auto& [tile, content] : expected) {
    const TileContent& got = ours.at(tile);
    EXPECT_TRUE(got.header_segments == content.header_segments) << name << ": header segments of tile " << tile;
    if (same_packets) EXPECT_TRUE(got.data == content.data) << name << ": packet data of tile " << tile;
    if (got.announced != 0) EXPECT_EQ(got.announced, got.tile_parts) << name << ": TNsot of tile " << tile;
  }
}

// --- Decoding ---------------------------------------------------------------------------

struct Decodings {
  Image ours;
  std::map<std::string, Image> peers;
};

// Ways that write the same bytes (the orders of coding often do) are decoded once.
Decodings decode_everywhere(const Bytes& bytes, int components, const std::string& name) {
  static std::map<Bytes, Decodings> decoded;
  const auto known = decoded.find(bytes);
  if (known != decoded.end()) return known->second;
  Decodings& result = decoded[bytes];
  const std::string error =
      testing::error_text_of([&] { result.ours = testing::decode_image(bytes, 0, testing::DecodeMode::strict); });
  EXPECT_EQ(error, "") << name;
  static int serial = 0;
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(bytes, ::testing::TempDir() + "writing_ways_" + std::to_string(serial++), components)) {
    EXPECT_TRUE(peer.image.has_value()) << name << ", " << peer.peer;
    if (peer.image.has_value()) result.peers[peer.peer] = *peer.image;
  }
  return result;
}

// Reversible: every decoder gives the image. Irreversible: every decoder gives what it
// gives of the codestream written once at the end.
void expect_decodings(const Decodings& got, const ValuesCase& c, const Decodings& reference,
                      const std::string& name) {
  const Image& ours_expected = c.reversible ? c.image : reference.ours;
  if (!got.ours.empty()) EXPECT_EQ(testing::largest_difference(got.ours, ours_expected), 0) << name << ", ours";
  for (const auto& [peer, image] : got.peers) {
    const auto expected = reference.peers.find(peer);
    if (c.reversible) {
      EXPECT_EQ(testing::largest_difference(image, c.image), 0) << name << ", " << peer;
    } else if (expected != reference.peers.end()) {
      EXPECT_EQ(testing::largest_difference(image, expected->second), 0) << name << ", " << peer;
    }
  }
}

// --- Ways of writing out ------------------------------------------------------------------

// How the layers are chosen: every pass (no targets), the default thresholds within
// no limit (by size), or thresholds given.
enum class Kind { all_passes, by_size, thresholds };

void write_call(Kind kind, Codestream& c) {
  switch (kind) {
    case Kind::all_passes:
      c.write_out(nullptr, 4, nullptr, false, false, 0.0);
      break;
    case Kind::by_size:
      c.write_out_by_size(0, nullptr, 0, false);
      break;
    case Kind::thresholds: {
      std::uint16_t thresholds[4] = {0xF400, 0xEC00, 0xE000, 0xD000};
      c.write_out(nullptr, 4, thresholds, false, false, 0.0);
      break;
    }
  }
}

struct Way {
  const char* name;
  Kind kind;
  bool write_between;
  bool reopen;
  bool fragments;
};

const std::vector<Way>& ways() {
  static const std::vector<Way> all = {
      {"at the end", Kind::all_passes, false, false, false},
      {"after each tile", Kind::all_passes, true, false, false},
      {"by size at the end", Kind::by_size, false, false, false},
      {"by size after each tile", Kind::by_size, true, false, false},
      {"by thresholds at the end", Kind::thresholds, false, false, false},
      {"by thresholds after each tile", Kind::thresholds, true, false, false},
      {"after each tile, again after reopen_target", Kind::all_passes, true, true, false},
      {"by size after each tile, again after reopen_target", Kind::by_size, true, true, false},
      {"by thresholds at the end, again after reopen_target", Kind::thresholds, false, true, false},
      {"as fragments of tile rows, after each tile", Kind::all_passes, true, false, true},
      {"as fragments of tile rows, by size after each tile", Kind::by_size, true, false, true},
      {"as fragments of tile rows, by thresholds at the end", Kind::thresholds, false, false, true},
  };
  return all;
}

Bytes write_whole(const ValuesCase& c, const Way& way, Order order) {
  const WriteCall write = [&](Codestream& codestream) { write_call(way.kind, codestream); };
  testing::ImageEncoder encoder(c.image, c.texts);
  if (way.reopen) encoder.codestream().allow_reopen();
  code_tiles(encoder, c.image, order, way.write_between, write);
  if (!way.reopen) return encoder.finish();
  const Bytes first = encoder.written();
  testing::PatchableTarget second;
  encoder.codestream().reopen_target(second);
  code_tiles(encoder, c.image, order, way.write_between, write);
  encoder.finish();
  EXPECT_TRUE(second.data() == first) << "written again after reopen_target";
  return second.data();
}

Bytes write_fragments(const ValuesCase& c, const Way& way, Order order) {
  const WriteCall write = [&](Codestream& codestream) { write_call(way.kind, codestream); };
  testing::PatchableTarget target;
  int tiles_before = 0;
  std::int64_t bytes_before = 0;
  for (int row = 0; row < 2; ++row) {
    const CodecRect fragment(CodecPoint(32 * row, 0), CodecPoint(32, 96));
    testing::ImageEncoder encoder(c.image, c.texts, target, fragment, tiles_before, bytes_before);
    code_tiles(encoder, c.image, order, way.write_between, write);
    tiles_before += encoder.tile_count();
    bytes_before += encoder.codestream().byte_count(true);
  }
  return target.data();
}

struct Reference {
  Bytes bytes;
  Decodings decodings;
};

TEST(WritingWays, EveryWayAndTileOrderWritesTheCodestreamWrittenOnceAtTheEnd) {
  for (const ValuesCase& c : values_cases()) {
    testing::ScopedTestSinks sinks;
    const int components = static_cast<int>(c.image.size());
    std::map<Kind, Reference> references;
    for (const Way& way : ways()) {
      if (way.write_between || way.reopen || way.fragments) continue;
      Reference& reference = references[way.kind];
      reference.bytes = write_whole(c, way, Order::forward);
      reference.decodings = decode_everywhere(reference.bytes, components, std::string(c.name) + ", " + way.name);
    }
    expect_decodings(references[Kind::all_passes].decodings, c, references[Kind::all_passes].decodings,
                     std::string(c.name) + ", at the end");
    for (const Way& way : ways()) {
      const Reference& reference = references[way.kind];
      // Only every pass decodes to the image; otherwise each decoder gives what it gives
      // of the codestream written at the end.
      ValuesCase expected = c;
      expected.reversible = c.reversible && way.kind == Kind::all_passes;
      for (Order order : {Order::forward, Order::backward, Order::interleaved}) {
        const std::string name = std::string(c.name) + ", written " + way.name + ", tiles coded " + order_name(order);
        SCOPED_TRACE(name);
        Bytes written;
        const std::string error = testing::error_text_of(
            [&] { written = way.fragments ? write_fragments(c, way, order) : write_whole(c, way, order); });
        if (way.fragments && c.fragments_refused) {
          EXPECT_NE(error.find("TLM cannot be written in fragments as asked for"), std::string::npos) << error;
          continue;
        }
        EXPECT_EQ(error, "") << name;
        if (!error.empty()) continue;
        // The layers of every pass are sized from what is ready when they are written,
        // by size too; thresholds given make the same packets whenever they are written.
        expect_same_tiles(written, reference.bytes, way.kind == Kind::thresholds, name);
        expect_decodings(decode_everywhere(written, components, name), expected, reference.decodings, name);
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
