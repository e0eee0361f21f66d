// Writing out with byte targets, thresholds and byte limits when tiles carry
// different numbers of layers, in every way of writing out; a target that fails while
// tiles are written one by one; and what the codestream does with calls made after
// it was written or in between two ways of writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// Built once on first call and shared by every test, so each encoder and every error measurement
// compare against the same pixels. With 32 x 32 tiles the 96 x 64 image gives six tiles, T0 to T5.
const Image& photo() {
  static const Image image = testing::make_image(96, 64, 8, false, 1, 73);
  return image;
}

// Tiles of 32 x 32 (three across, two down) with one, two or three layers.
const std::vector<std::string>& short_tile_texts() {
  // Three layers by default, but T1 has one and T4 two. Tile-parts are cut by layer in LRCP order,
  // so a tile needs up to three tile-parts, which matches the three TLM entries per tile.
  static const std::vector<std::string> texts = {"reversible=no", "tile_size={32,32}", "levels=2", "layers=3",
                                                 "layers:T1=1", "layers:T4=2", "sop_markers:T4=yes",
                                                 "tile_part_division=L", "progression=LRCP", "tlm_entries=3"};
  return texts;
}

// The four pairings of these two flags in kWritings cover writing once or per tile, over the whole
// image or over two fragments.
struct Writing {
  const char* name;
  bool after_each_tile;
  bool fragments;
};

// The first entry writes the whole image in one call at the end, so tests use it as the reference
// that the other ways must match.
const Writing kWritings[] = {
    {"at the end", false, false},
    {"after each tile", true, false},
    {"as fragments of tile rows, at their ends", false, true},
    {"as fragments of tile rows, after each tile", true, true},
};

using WriteCall = std::function<void(Codestream&)>;

// Writes the image into one PatchableTarget and returns its bytes. Either one encoder covers the
// whole image, or two fragment encoders share the target, each covering one row of three tiles.
Bytes write_with(const Writing& writing, const std::vector<std::string>& texts, const WriteCall& write) {
  testing::PatchableTarget target;
  const int fragments = writing.fragments ? 2 : 1;
  // These carry on from one fragment to the next, so the second fragment numbers its tiles after
  // the first and knows how many bytes are already in the target.
  int tiles_before = 0;
  std::int64_t bytes_before = 0;
  for (int row = 0; row < fragments; ++row) {
    // Starts 32 * row in and is 32 by 96, one tile row of the 96 x 64 image.
    const CodecRect fragment(CodecPoint(32 * row, 0), CodecPoint(32, 96));
    std::unique_ptr<testing::ImageEncoder> encoder =
        writing.fragments
            ? std::make_unique<testing::ImageEncoder>(photo(), texts, target, fragment, tiles_before, bytes_before)
            : std::make_unique<testing::ImageEncoder>(photo(), texts, target);
    for (int t = 0; t < encoder->tile_count(); ++t) {
      encoder->encode_tile(t);
      if (writing.after_each_tile) write(encoder->codestream());
    }
    // Always called after the tiles, even when they were written one by one, so whatever is still
    // pending goes out, and the codestream is completed at its end.
    write(encoder->codestream());
    tiles_before += encoder->tile_count();
    // Added after the fragment is written out, so it counts everything the fragment put into the
    // target.
    bytes_before += encoder->codestream().byte_count(true);
  }
  return target.data();
}

// The quality of the image through each layer limit never falls as layers are added.
std::vector<double> errors_by_layers(const Bytes& bytes, int layers) {
  // Entry l - 1 is the mean squared error of a strict decode limited to the first l layers, so a
  // falling sequence means each added layer improves the image.
  std::vector<double> errors;
  for (int l = 1; l <= layers; ++l) {
    errors.push_back(testing::mean_squared_error(testing::decode_image(bytes, l, testing::DecodeMode::strict), photo()));
  }
  return errors;
}

TEST(ShortTiles, ThresholdsOfEachLayerHoldForThatLayerOfEveryTileInEveryWayOfWriting) {
  testing::ScopedTestSinks sinks;
  // Layers are formed from one threshold per layer, with no size array given.
  const WriteCall by_thresholds = [](Codestream& c) {
    std::uint16_t thresholds[3] = {0xF000, 0xE000, 0xC000};
    c.write_out(nullptr, 3, thresholds, false, false, 0.0);
  };
  // The reference is written in one call at the end. Every way of writing must reproduce its byte
  // count and its per-layer errors exactly, not just approximately.
  const Bytes reference = write_with(kWritings[0], short_tile_texts(), by_thresholds);
  const std::vector<double> reference_errors = errors_by_layers(reference, 3);
  for (const Writing& writing : kWritings) {
    SCOPED_TRACE(writing.name);
    const Bytes written = write_with(writing, short_tile_texts(), by_thresholds);
    EXPECT_EQ(written.size(), reference.size());
    EXPECT_EQ(errors_by_layers(written, 3), reference_errors);
  }
}

TEST(ShortTiles, ByteTargetsHoldInEveryWayOfWriting) {
  const std::vector<std::int64_t> asked = {700, 1400, 2500};
  for (const Writing& writing : kWritings) {
    SCOPED_TRACE(writing.name);
    testing::ScopedTestSinks sinks;
    std::vector<std::int64_t> sizes;
    // The targets are copied in again on every call because write_out overwrites the array with
    // the sizes it actually reached. Without the copy, a later call would receive the previous
    // call's sizes as its targets.
    const WriteCall by_targets = [&](Codestream& c) {
      sizes = asked;
      c.write_out(sizes.data(), 3, nullptr, false, false, 0.0);
    };
    const Bytes written = write_with(writing, short_tile_texts(), by_targets);
    // Each fragment is held to the targets by itself.
    const std::int64_t fragments = writing.fragments ? 2 : 1;
    // Each fragment is held to the targets on its own. Two fragments may therefore take up to 2 x
    // 2500 = 5000 bytes, while a single codestream may take at most 2500.
    EXPECT_LE(static_cast<std::int64_t>(written.size()), fragments * asked.back());
    // The whole codestream must also come close to the last target, at least 2500 * 8 / 10 = 2000
    // bytes.
    if (!writing.fragments) EXPECT_GE(static_cast<std::int64_t>(written.size()), asked.back() * 8 / 10);
    if (!writing.fragments) {
      // The size reported for each layer must not exceed the target asked for that layer.
      for (std::size_t l = 0; l < asked.size(); ++l) EXPECT_LE(sizes[l], asked[l]) << "layer " << l;
    }
    const std::vector<double> errors = errors_by_layers(written, 3);
    EXPECT_GE(errors[0], errors[1]);
    EXPECT_GE(errors[1], errors[2]);
    // No warning may say that a target cannot be met, even though tiles T1 and T4 lack some
    // layers.
    EXPECT_EQ(sinks.warnings().text().find("cannot be met"), std::string::npos) << sinks.warnings().text();
  }
}

// write_out_by_size: the limit of the first call holds for the whole codestream,
// whichever call writes the bytes.
TEST(ShortTiles, AByteLimitHoldsInEveryWayOfWriting) {
  // Each limit runs through every way that writes the whole image. The same limit is passed on
  // every call, and the first call's limit is the one expected to hold.
  for (const std::int64_t limit : {std::int64_t{2500}, std::int64_t{6000}}) {
    for (const Writing& writing : kWritings) {
      if (writing.fragments) continue;  // a fragment's limit is its own
      const std::string name = std::string(writing.name) + ", limit " + std::to_string(limit);
      SCOPED_TRACE(name);
      testing::ScopedTestSinks sinks;
      const WriteCall by_size = [&](Codestream& c) { c.write_out_by_size(limit, nullptr, 0, false); };
      const Bytes written = write_with(writing, short_tile_texts(), by_size);
      // The codestream must fit inside the limit and use most of it. For 2500 that means between
      // 1750 and 2500 bytes.
      EXPECT_LE(static_cast<std::int64_t>(written.size()), limit);
      EXPECT_GE(static_cast<std::int64_t>(written.size()), limit * 7 / 10);
      // A coarse bound showing the image is still recognisable at that size.
      EXPECT_LT(testing::mean_squared_error(testing::decode_image(written, 0, testing::DecodeMode::strict), photo()),
                400.0);
    }
  }
}

// --- A target that fails while tiles are written one by one -----------------------------

class DiskFull : public std::runtime_error {
 public:
  // A type of its own, so EXPECT_THROW can tell the target's failure apart from the SinkError the
  // codestream reports afterwards.
  DiskFull() : std::runtime_error("disk full") {}
};

// Counts every store. Once the count reaches failing_store, that store and every later one throws.
// With the default of 0 it never fails, which is how the reference run counts the stores.
class FailingTarget : public testing::PatchableTarget {
 public:
  explicit FailingTarget(int failing_store = 0) : failing_store_(failing_store) {}
  bool store(const std::uint8_t* bytes, int count) override {
    ++stores_;
    if (failing_store_ > 0 && stores_ >= failing_store_) throw DiskFull();
    return PatchableTarget::store(bytes, count);
  }
  int stores() const { return stores_; }

 private:
  int failing_store_;
  int stores_ = 0;
};

// Tiles with their own values: T2 has three levels and SOP markers, T4 has three layers and EPH
// markers. Tile-parts are cut by resolution, with PLT and two TLM entries per tile.
const std::vector<std::string>& tile_values_texts() {
  static const std::vector<std::string> texts = {
      "reversible=yes", "tile_size={32,32}", "levels=2",          "levels:T2=3",     "layers=2",
      "layers:T4=3",    "sop_markers:T2=yes", "eph_markers:T4=yes", "progression=RPCL", "tile_part_division=R",
      "write_plt=yes",  "tlm_entries=2"};
  return texts;
}

// Codes the tiles in order and calls write after each one, so every tile's tile-parts go out
// before the next tile is coded.
void code_writing_after_each(testing::ImageEncoder& encoder, const WriteCall& write) {
  for (int t = 0; t < encoder.tile_count(); ++t) {
    encoder.encode_tile(t);
    write(encoder.codestream());
  }
}

TEST(FailingTargetAfterEachTile, AFailureAtAnyStoreLeavesTheImageWritableAgainElsewhere) {
  testing::ScopedTestSinks sinks;
  const struct {
    const char* name;
    WriteCall write;
  } calls[] = {
      {"write_out", [](Codestream& c) { c.write_out(nullptr, 2, nullptr, false, false, 0.0); }},
      {"write_out_by_size", [](Codestream& c) { c.write_out_by_size(0, nullptr, 0, false); }},
  };
  for (const auto& call : calls) {
    // The non-failing reference gives both the expected bytes and the number of stores, so the
    // loop below fails at each store in turn.
    FailingTarget reference;
    {
      testing::ImageEncoder encoder(photo(), tile_values_texts(), reference);
      code_writing_after_each(encoder, call.write);
      encoder.finish();
    }
    ASSERT_EQ(testing::largest_difference(testing::decode_image(reference.data(), 0, testing::DecodeMode::strict),
                                          photo()),
              0);
    for (int failing_store = 1; failing_store <= reference.stores(); ++failing_store) {
      const std::string name = std::string(call.name) + ", store " + std::to_string(failing_store) + " of " +
                               std::to_string(reference.stores());
      FailingTarget full(failing_store);
      testing::ImageEncoder encoder(photo(), tile_values_texts(), full);
      // Enabled before any write, because the recovery below must move the codestream to a new
      // target.
      encoder.codestream().allow_reopen();
      EXPECT_THROW(code_writing_after_each(encoder, call.write), DiskFull) << name;
      // After the failure, another write to the same codestream is refused with an error, which
      // the test sinks raise as SinkError.
      EXPECT_THROW(call.write(encoder.codestream()), testing::SinkError) << name;
      FailingTarget other;
      encoder.codestream().reopen_target(other);
      // Nothing reaches the failed target after reopen_target, so its store count stays where it
      // failed.
      EXPECT_EQ(full.stores(), failing_store) << name;
      // Everything is written again from the start into the new target. The result must match the
      // reference byte for byte, however far the failed attempt had got.
      code_writing_after_each(encoder, call.write);
      encoder.finish();
      ASSERT_TRUE(other.data() == reference.data()) << name;
    }
  }
}

// --- Calls after the codestream was written, and ways of writing mixed ------------------

TEST(WrittenCodestream, LaterCallsWriteNothingMoreAndReportTheSizes) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(photo(), tile_values_texts());
  encoder.encode_all_tiles();
  // write_out fills this array. Its last entry, the size through all layers, equals the length of
  // the whole codestream.
  std::int64_t sizes[2] = {0, 0};
  encoder.codestream().write_out(sizes, 2, nullptr, false, false, 0.0);
  const Bytes written = encoder.written();
  EXPECT_EQ(sizes[1], static_cast<std::int64_t>(written.size()));
  EXPECT_EQ(encoder.codestream().byte_count(false), static_cast<std::int64_t>(written.size()));
  EXPECT_FALSE(encoder.codestream().has_pending_output());
  const int tile_parts = encoder.codestream().tile_part_count();

  // These inputs are ignored once the codestream is written, and the array is overwritten with the
  // sizes already reached.
  std::int64_t again[2] = {10, 20};
  encoder.codestream().write_out(again, 2, nullptr, false, false, 0.0);
  EXPECT_EQ(again[1], sizes[1]);
  std::int64_t by_size[3] = {0, 0, 0};
  // Asked for three entries, write_out_by_size returns 2, and its third entry reports the same
  // total as before.
  EXPECT_EQ(encoder.codestream().write_out_by_size(100, by_size, 3, false), 2);
  EXPECT_EQ(by_size[2], sizes[1]);
  std::uint16_t thresholds[2] = {0xF000, 0xE000};
  encoder.codestream().write_out(nullptr, 2, thresholds, false, false, 0.0);
  EXPECT_TRUE(encoder.written() == written);
  EXPECT_EQ(encoder.codestream().tile_part_count(), tile_parts);
  // Asking for three layers from a codestream written with two is reported as an error.
  EXPECT_NE(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 3, nullptr, false, false, 0.0); }),
            "");
  // No tile can be acquired once the codestream is written, and the failed calls leave the bytes
  // unchanged.
  EXPECT_NE(testing::error_text_of([&] { encoder.acquire(0); }), "");
  EXPECT_TRUE(encoder.written() == written);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(encoder.finish(), 0, testing::DecodeMode::strict),
                                        photo()),
            0);
}

// Some tiles written by write_out, the rest by write_out_by_size, and the reverse.
TEST(WrittenCodestream, WaysOfWritingMixedTileByTileGiveTheImage) {
  const WriteCall by_targets = [](Codestream& c) { c.write_out(nullptr, 2, nullptr, false, false, 0.0); };
  const WriteCall by_size = [](Codestream& c) { c.write_out_by_size(0, nullptr, 0, false); };
  for (const bool by_size_first : {false, true}) {
    SCOPED_TRACE(by_size_first ? "by size first" : "by targets first");
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(photo(), tile_values_texts());
    // Tiles 0 to 2 go out one way and tiles 3 to 5 the other. by_size_first picks which way comes
    // first.
    for (int t = 0; t < encoder.tile_count(); ++t) {
      encoder.encode_tile(t);
      ((t < 3) == by_size_first ? by_size : by_targets)(encoder.codestream());
    }
    const Bytes& written = encoder.finish();
    EXPECT_EQ(testing::largest_difference(testing::decode_image(written, 0, testing::DecodeMode::strict), photo()), 0);
    // Both peer decoders must also rebuild the image exactly from the mixed output.
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(written, ::testing::TempDir() + "mixed_writing", 1)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, photo()), 0) << peer.peer;
    }
  }
}

// A write before any tile is coded puts out the main header (and the TLM reserved for
// tiles whose values are known only as they stand), and later calls go on from it.
TEST(WrittenCodestream, AWriteBeforeAnyTileIsCodedWritesTheMainHeaderAndGoesOn) {
  const struct {
    const char* name;
    WriteCall write;
  } calls[] = {
      {"write_out", [](Codestream& c) { c.write_out(nullptr, 3, nullptr, false, false, 0.0); }},
      {"write_out_by_size", [](Codestream& c) { c.write_out_by_size(0, nullptr, 0, false); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(photo(), tile_values_texts());
    // Called before any tile is coded, so only the main header and its reserved TLM can go out.
    // The later per-tile calls must continue from there.
    call.write(encoder.codestream());
    const std::size_t header_bytes = encoder.written().size();
    EXPECT_GT(header_bytes, 0u);
    code_writing_after_each(encoder, call.write);
    const Bytes& written = encoder.finish();
    EXPECT_EQ(testing::largest_difference(testing::decode_image(written, 0, testing::DecodeMode::strict), photo()), 0);
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(written, ::testing::TempDir() + "write_before_tiles", 1)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, photo()), 0) << peer.peer;
    }
  }
}

// --- Fragments and their TLM entries -----------------------------------------------------

// Fragments lay out the TLM entries asked for, alike in every fragment. A tile of the
// image that needs more tile-parts is refused before the fragment writes anything:
// found only when that tile's tile-parts go out, the fragments before it (or its own
// first tile-parts) would be in the target already, a codestream that can never be
// completed.
TEST(FragmentTlm, ATileNeedingMoreEntriesThanAskedForIsRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    const char* tile_layers;
    bool after_each_tile;
  } cases[] = {
      {"a tile of the second fragment, written at the end", "layers:T4=3", false},
      {"a tile of the second fragment, written after each tile", "layers:T4=3", true},
      {"the first tile, written at the end", "layers:T0=3", false},
      {"the last tile of the first fragment, written after each tile", "layers:T2=3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTestSinks sinks;
    // One TLM entry per tile, but a tile with three layers cut by layer needs three tile-parts, so
    // every case here asks for too many.
    const std::vector<std::string> texts = {"reversible=yes", "tile_size={32,32}", "levels=2", c.tile_layers,
                                            "progression=LRCP", "tile_part_division=L", "tlm_entries=1"};
    testing::PatchableTarget target;
    const CodecRect first_row(CodecPoint(0, 0), CodecPoint(32, 96));
    // Starts at tile 0 with no bytes before it, so this encoder covers only the first tile row.
    testing::ImageEncoder encoder(photo(), texts, target, first_row, 0, 0);
    const std::string error = testing::error_text_of([&] {
      for (int t = 0; t < encoder.tile_count(); ++t) {
        encoder.encode_tile(t);
        if (c.after_each_tile) encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
      }
      encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    });
    // Even when the offending tile lies in the other fragment, as T4 does, the error names the
    // three tile-parts it needs.
    EXPECT_NE(error.find("would need 3 tile-parts, more than the 1 per tile that TLM reserves"), std::string::npos)
        << error;
    encoder.finish();
    // The check must run before the first byte is written. Otherwise part of a codestream that can
    // never be completed would already be in the target.
    EXPECT_TRUE(target.data().empty()) << target.data().size() << " bytes written";
  }
}

// With entries enough for every tile, the fragments give the codestream written whole.
TEST(FragmentTlm, FragmentsWithEntriesForEveryTileGiveTheImage) {
  testing::ScopedTestSinks sinks;
  // Three entries per tile cover T4's three layer tile-parts, so both fragments can use the same
  // TLM layout.
  const std::vector<std::string> texts = {"reversible=yes", "tile_size={32,32}", "levels=2", "layers:T4=3",
                                          "progression=LRCP", "tile_part_division=L", "tlm_entries=3"};
  const Writing writing = {"fragments after each tile", true, true};
  const Bytes written =
      write_with(writing, texts, [](Codestream& c) { c.write_out(nullptr, 3, nullptr, false, false, 0.0); });
  EXPECT_EQ(testing::largest_difference(testing::decode_image(written, 0, testing::DecodeMode::strict), photo()), 0);
  for (const testing::PeerDecoding& peer : testing::peer_decodings(written, ::testing::TempDir() + "fragment_tlm", 1)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, photo()), 0) << peer.peer;
  }
}

}  // namespace
}  // namespace jp2codec
