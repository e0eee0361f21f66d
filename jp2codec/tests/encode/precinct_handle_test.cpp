// Precincts of a codestream kept in memory: blocks taken and returned through the
// Precinct handle, and the precinct's packets sized and taken out layer by layer:
// skipped layers must leave exactly the tail of a full production.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/params.h"
#include "support/io_memory_streams.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;

// How the application sees the image: transposed, flipped vertically, horizontally.
struct View {
  bool transpose = false;
  bool vertical_flip = false;
  bool horizontal_flip = false;
};

// An in-memory codestream of one grey tile (height x width, the texts applied).
class MemoryCodestream {
 public:
  MemoryCodestream(int height, int width, const std::vector<std::string>& texts, View view = View()) {
    SizParameters siz;
    siz.store_int("extent", 0, 0, height);
    siz.store_int("extent", 0, 1, width);
    siz.store_int("components", 0, 0, 1);
    siz.store_int("precision", 0, 0, 8);
    siz.store_bool("signed", 0, 0, false);
    siz.store_int("subsampling", 0, 0, 1);
    siz.store_int("subsampling", 0, 1, 1);
    siz.finalize();
    codestream_.start_in_memory(siz);
    ParameterGroup* root = codestream_.get_parameter_root();
    for (const std::string& text : texts) EXPECT_TRUE(root->apply_text(text.c_str())) << text;
    root->finalize_list();
    codestream_.set_orientation(view.transpose, view.vertical_flip, view.horizontal_flip);
    tile_ = codestream_.acquire_tile(CodecPoint(0, 0));
  }
  ~MemoryCodestream() { codestream_.dispose(); }
  Codestream& codestream() { return codestream_; }
  Resolution resolution(int r) { return tile_.component(0).resolution(r); }
  Tile& tile() { return tile_; }
  // The tile acquired again after it was finished (a codestream in memory keeps it).
  void reopen() { tile_ = codestream_.acquire_tile(CodecPoint(0, 0)); }

 private:
  Codestream codestream_;
  Tile tile_;
};

// Three passes, one per layer (slopes 0xFFFF, 0xFFFE, 0xFFFD meet the thresholds
// 0xFFFE - l of layers 0, 1 and 2), with bytes that tell the band.
void code_block(CodeBlockRecord& record, int band) {
  record.reserve_passes(3, false);
  record.reserve_data(12, false);
  const std::int32_t lengths[3] = {5, 4, 3};
  const std::uint16_t slopes[3] = {0xFFFF, 0xFFFE, 0xFFFD};
  for (int p = 0; p < 3; ++p) {
    record.pass_lengths[p] = lengths[p];
    record.pass_slopes[p] = slopes[p];
  }
  for (int i = 0; i < 12; ++i) record.data[i] = static_cast<std::uint8_t>(0x11 * (i % 7) + band);
  record.num_passes = 3;
  record.missing_msbs = 1;
}

// Codes every block of the precinct (but those that skip names) through its handle.
template <typename Skip>
void fill_blocks(Precinct& precinct, Skip skip) {
  for (int band = 0; band < 4; ++band) {
    CodecRect range;
    if (!precinct.block_range(band, range)) continue;
    for (int y = 0; y < range.size.y; ++y) {
      for (int x = 0; x < range.size.x; ++x) {
        const CodecPoint index(range.origin.y + y, range.origin.x + x);
        if (skip(band, index)) continue;
        CodeBlockRecord* record = precinct.take_block(band, index);
        code_block(*record, band);
        precinct.return_block(record);
      }
    }
  }
}

void fill_blocks(Precinct& precinct) {
  fill_blocks(precinct, [](int, CodecPoint) { return false; });
}

const std::vector<std::string> kThreeLayers = {"layers=3", "levels=1", "block_size={8,8}"};

TEST(PrecinctHandle, PacketsFromTheThirdLayerOnAreTheTailOfAllPackets) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Precinct precinct = memory.resolution(1).acquire_precinct(CodecPoint(0, 0));
  ASSERT_TRUE(precinct.exists());
  EXPECT_FALSE(precinct.all_blocks_closed());
  fill_blocks(precinct);
  EXPECT_TRUE(precinct.all_blocks_closed());

  int layers = 3;
  std::int64_t bytes = 0;
  testing::VectorOutput all;
  ASSERT_TRUE(precinct.produce_packets(0, 0, layers, bytes, all));
  EXPECT_EQ(layers, 3);
  EXPECT_EQ(bytes, static_cast<std::int64_t>(all.bytes().size()));

  int first_two = 2;
  std::int64_t first_two_bytes = 0;
  bool has_data = false;
  ASSERT_TRUE(precinct.size_layers(first_two, first_two_bytes, has_data));
  EXPECT_EQ(first_two, 2);
  EXPECT_TRUE(has_data);

  precinct.rewind();
  testing::VectorOutput tail;
  layers = 3;
  bytes = 0;
  ASSERT_TRUE(precinct.produce_packets(2, 0, layers, bytes, tail));
  EXPECT_EQ(layers, 3);
  const Bytes& whole = all.bytes();
  EXPECT_EQ(tail.bytes(), Bytes(whole.begin() + first_two_bytes, whole.end()));
  precinct.release();
  EXPECT_FALSE(precinct.exists());
}

// All of a precinct's packets, from layer 0.
Bytes all_packets(Precinct& precinct) {
  precinct.rewind();
  int layers = 3;
  std::int64_t bytes = 0;
  testing::VectorOutput output;
  EXPECT_TRUE(precinct.produce_packets(0, 0, layers, bytes, output));
  return output.bytes();
}

TEST(PrecinctHandle, APrecinctIsAcquiredAgainByItsPlace) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Resolution resolution = memory.resolution(1);
  Precinct precinct = resolution.acquire_precinct(CodecPoint(0, 0));
  const std::int64_t key = precinct.key();
  fill_blocks(precinct);
  const Bytes written = all_packets(precinct);
  ASSERT_FALSE(written.empty());

  // Acquired again while it is held: the same precinct with what was written.
  Precinct held = resolution.acquire_precinct(CodecPoint(0, 0));
  EXPECT_TRUE(held.all_blocks_closed());
  EXPECT_EQ(all_packets(held), written);

  // Released: acquired again by its key, empty, ready to be written again.
  precinct.release();
  Precinct again = resolution.acquire_precinct(CodecPoint(0, 0));
  ASSERT_TRUE(again.exists());
  EXPECT_EQ(again.key(), key);
  EXPECT_FALSE(again.all_blocks_closed());
  fill_blocks(again);
  EXPECT_EQ(all_packets(again), written);
  again.release();
}

TEST(PrecinctHandle, ByteTargetZeroWithLayerTargetOneSizesOneLayer) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Precinct precinct = memory.resolution(0).acquire_precinct(CodecPoint(0, 0));
  fill_blocks(precinct);
  int layers = 1;
  std::int64_t bytes = 0;
  bool has_data = false;
  ASSERT_TRUE(precinct.size_layers(layers, bytes, has_data));
  EXPECT_EQ(layers, 1);
  EXPECT_GT(bytes, 5);  // the header and the first pass of the block
  EXPECT_TRUE(has_data);
}

TEST(PrecinctHandle, SizingAndProducingRefuseWhileBlocksAreOut) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Precinct precinct = memory.resolution(0).acquire_precinct(CodecPoint(0, 0));
  int layers = 3;
  std::int64_t bytes = 0;
  bool has_data = false;
  EXPECT_FALSE(precinct.size_layers(layers, bytes, has_data));
  testing::VectorOutput output;
  EXPECT_FALSE(precinct.produce_packets(0, 0, layers, bytes, output));
  EXPECT_TRUE(output.bytes().empty());
}

TEST(PrecinctHandle, ABandWithoutBlocksInThePrecinctHasNoRange) {
  testing::ScopedTestSinks sinks;
  // One row: the vertically high-pass bands of level 1 hold no sample.
  MemoryCodestream memory(1, 16, kThreeLayers);
  Precinct precinct = memory.resolution(1).acquire_precinct(CodecPoint(0, 0));
  CodecRect range;
  EXPECT_TRUE(precinct.block_range(1, range));
  EXPECT_FALSE(precinct.block_range(2, range));
  EXPECT_FALSE(precinct.block_range(3, range));
  EXPECT_FALSE(precinct.block_range(0, range));  // the lowest resolution's band
}

TEST(PrecinctHandle, TakingABlockAgainAfterReturningItIsAnError) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, {"layers=1", "levels=0", "block_size={8,8}"});
  Precinct precinct = memory.resolution(0).acquire_precinct(CodecPoint(0, 0));
  CodeBlockRecord* record = precinct.take_block(0, CodecPoint(0, 0));
  record->num_passes = 0;
  EXPECT_EQ(precinct.return_block(record), 3);
  EXPECT_THROW(precinct.take_block(0, CodecPoint(0, 0)), testing::SinkError);
}

// Two levels of 2 x 2 precincts at the top resolution, each with 2 x 2 blocks per band.
const std::vector<std::string> kFourPrecincts = {"layers=3", "levels=1", "use_precincts=yes",
                                                 "precinct_size={16,16}", "block_size={4,4}"};

// The top resolution's precincts, in row order.
std::vector<Precinct> top_precincts(MemoryCodestream& memory) {
  std::vector<Precinct> precincts;
  Resolution resolution = memory.resolution(1);
  const CodecRect range = resolution.precinct_range();
  for (int y = 0; y < range.size.y; ++y) {
    for (int x = 0; x < range.size.x; ++x) {
      precincts.push_back(resolution.acquire_precinct(CodecPoint(range.origin.y + y, range.origin.x + x)));
    }
  }
  return precincts;
}

CodecPoint first_block(const Precinct& precinct, int band) {
  CodecRect range;
  EXPECT_TRUE(precinct.block_range(band, range));
  return range.origin;
}

// Each refused call through the handles changes nothing: the block the misuse was
// about, and every other one, is coded afterwards by its own precinct, and every
// precinct's packets equal those of a codestream that never saw the misuse. A
// block the case coded properly is left out of the filling.
TEST(PrecinctHandle, RefusedBlockAccessLeavesEveryBlockToBeCoded) {
  testing::ScopedTestSinks sinks;
  std::vector<Bytes> expected;
  {
    MemoryCodestream clean(32, 32, kFourPrecincts);
    for (Precinct& precinct : top_precincts(clean)) {
      fill_blocks(precinct);
      expected.push_back(all_packets(precinct));
    }
  }
  using testing::SinkError;
  struct Misuse {
    const char* what;
    // Works on the first two precincts; true when it coded block 1 of p0's band 1.
    bool (*apply)(MemoryCodestream& memory, Precinct& p0, Precinct& p1);
  };
  const Misuse misuses[] = {
      {"a block of another precinct taken through this one",
       [](MemoryCodestream&, Precinct& p0, Precinct& p1) {
         EXPECT_THROW(p0.take_block(1, first_block(p1, 1)), SinkError);
         return false;
       }},
      {"a second block taken while one is open",
       [](MemoryCodestream&, Precinct& p0, Precinct& p1) {
         CodeBlockRecord* record = p0.take_block(1, first_block(p0, 1));
         EXPECT_THROW(p0.take_block(2, first_block(p0, 2)), SinkError);
         EXPECT_THROW(p1.take_block(1, first_block(p1, 1)), SinkError);
         code_block(*record, 1);
         EXPECT_EQ(p0.return_block(record), 11);
         return true;
       }},
      {"a record returned to a precinct that did not lend it",
       [](MemoryCodestream&, Precinct& p0, Precinct& p1) {
         CodeBlockRecord* record = p0.take_block(1, first_block(p0, 1));
         code_block(*record, 1);
         EXPECT_THROW(p1.return_block(record), SinkError);
         EXPECT_EQ(p0.return_block(record), 11);
         return true;
       }},
      {"a record returned twice",
       [](MemoryCodestream&, Precinct& p0, Precinct&) {
         CodeBlockRecord* record = p0.take_block(1, first_block(p0, 1));
         code_block(*record, 1);
         p0.return_block(record);
         EXPECT_THROW(p0.return_block(record), SinkError);
         return true;
       }},
      {"a block taken again after it was coded",
       [](MemoryCodestream&, Precinct& p0, Precinct&) {
         CodeBlockRecord* record = p0.take_block(1, first_block(p0, 1));
         code_block(*record, 1);
         p0.return_block(record);
         EXPECT_THROW(p0.take_block(1, first_block(p0, 1)), SinkError);
         return true;
       }},
      {"a block returned with a pass too long to store",
       [](MemoryCodestream&, Precinct& p0, Precinct&) {
         CodeBlockRecord* record = p0.take_block(1, first_block(p0, 1));
         record->reserve_passes(1, false);
         record->pass_lengths[0] = 70000;
         record->pass_slopes[0] = 0xFFFF;
         record->num_passes = 1;
         EXPECT_THROW(p0.return_block(record), SinkError);
         EXPECT_FALSE(p0.all_blocks_closed());
         return false;
       }},
      {"a precinct released while its block is open",
       [](MemoryCodestream&, Precinct& p0, Precinct&) {
         CodeBlockRecord* record = p0.take_block(1, first_block(p0, 1));
         EXPECT_THROW(p0.release(), SinkError);
         EXPECT_TRUE(p0.exists());
         code_block(*record, 1);
         p0.return_block(record);
         return true;
       }},
      {"a block taken while its tile is closed",
       [](MemoryCodestream& memory, Precinct& p0, Precinct&) {
         memory.tile().finish();
         EXPECT_THROW(p0.take_block(1, first_block(p0, 1)), SinkError);
         memory.reopen();
         return false;
       }},
      {"the tile finished while a block is open",
       [](MemoryCodestream& memory, Precinct& p0, Precinct&) {
         CodeBlockRecord* record = p0.take_block(1, first_block(p0, 1));
         EXPECT_THROW(memory.tile().finish(), SinkError);
         code_block(*record, 1);
         p0.return_block(record);
         return true;
       }},
  };
  for (const Misuse& misuse : misuses) {
    SCOPED_TRACE(misuse.what);
    MemoryCodestream memory(32, 32, kFourPrecincts);
    std::vector<Precinct> precincts = top_precincts(memory);
    ASSERT_EQ(precincts.size(), expected.size());
    const CodecPoint coded = first_block(precincts[0], 1);
    const bool coded_one = misuse.apply(memory, precincts[0], precincts[1]);
    for (std::size_t p = 0; p < precincts.size(); ++p) {
      fill_blocks(precincts[p], [&](int band, CodecPoint index) {
        return coded_one && p == 0 && band == 1 && index == coded;
      });
      EXPECT_EQ(all_packets(precincts[p]), expected[p]) << "precinct " << p;
    }
  }
}

// The codestream owns its block record while it is lent: disposed of with a block
// still open after a refused return, it frees the record (the sanitizer build's
// leak check sees any loss).
TEST(PrecinctHandle, ACodestreamDisposedWithABlockOpenLeavesNothingBehind) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(32, 32, kFourPrecincts);
  std::vector<Precinct> precincts = top_precincts(memory);
  CodeBlockRecord* record = precincts[0].take_block(1, first_block(precincts[0], 1));
  code_block(*record, 1);
  EXPECT_THROW(precincts[1].return_block(record), testing::SinkError);
}

// Indices just outside a range, and the farthest ones, whose mirror under a flip
// does not fit in an int.
std::vector<CodecPoint> indices_outside(const CodecRect& range) {
  const CodecPoint first = range.origin;
  const CodecPoint end(first.y + range.size.y, first.x + range.size.x);
  return {CodecPoint(first.y - 1, first.x), CodecPoint(first.y, first.x - 1), CodecPoint(end.y, first.x),
          CodecPoint(first.y, end.x),       CodecPoint(INT_MIN, INT_MIN),     CodecPoint(INT_MIN, first.x),
          CodecPoint(first.y, INT_MIN),     CodecPoint(INT_MAX, INT_MAX),     CodecPoint(INT_MIN + 1, INT_MAX)};
}

// Every operation that takes a block, precinct or tile index refuses one outside its
// range as such (the sanitizer build sees any overflow on the way), lends nothing,
// and leaves every block to be coded afterwards.
TEST(PrecinctHandle, IndicesOutsideTheirRangeAreRefusedInEveryOrientation) {
  testing::ScopedTestSinks sinks;
  using testing::error_text_of;
  for (int v = 0; v < 8; ++v) {
    const View view{(v & 4) != 0, (v & 2) != 0, (v & 1) != 0};
    SCOPED_TRACE("transpose " + std::to_string(view.transpose) + ", flips " + std::to_string(view.vertical_flip) +
                 std::to_string(view.horizontal_flip));
    MemoryCodestream memory(32, 32, kFourPrecincts, view);
    Codestream& codestream = memory.codestream();
    Resolution resolution = memory.resolution(1);
    const CodecRect precinct_range = resolution.precinct_range();
    Precinct precinct = resolution.acquire_precinct(precinct_range.origin);
    for (int b = 1; b <= 3; ++b) {
      Subband band = resolution.band(b);
      for (const CodecPoint index : indices_outside(band.block_range())) {
        SCOPED_TRACE("band " + std::to_string(b) + " block " + std::to_string(index.y) + ", " +
                     std::to_string(index.x));
        EXPECT_NE(error_text_of([&] { band.take_block(index); }).find("outside its band"), std::string::npos);
        EXPECT_NE(error_text_of([&] { precinct.take_block(b, index); }).find("outside the precinct"),
                  std::string::npos);
      }
    }
    for (const CodecPoint index : indices_outside(precinct_range)) {
      SCOPED_TRACE("precinct " + std::to_string(index.y) + ", " + std::to_string(index.x));
      const std::function<void()> calls[] = {
          [&] { resolution.acquire_precinct(index); },
          [&] { resolution.precinct_key(index); },
          [&] { resolution.precinct_roi_share(index); },
          [&] { resolution.precinct_highpass_samples(index); },
          [&] { resolution.precinct_packet_count(index, true); },
      };
      for (const auto& call : calls) {
        EXPECT_NE(error_text_of(call).find("lies outside resolution 1"), std::string::npos);
      }
    }
    for (const CodecPoint index : indices_outside(codestream.tile_range())) {
      SCOPED_TRACE("tile " + std::to_string(index.y) + ", " + std::to_string(index.x));
      EXPECT_NE(error_text_of([&] { codestream.acquire_tile(index); }).find("outside the tile table"),
                std::string::npos);
      EXPECT_NE(error_text_of([&] { codestream.tile_region(-1, index); }).find("outside the tile table"),
                std::string::npos);
    }
    for (const CodecPoint far : {CodecPoint(INT_MIN, INT_MIN), CodecPoint(INT_MAX, INT_MIN)}) {
      CodecPoint found;
      EXPECT_FALSE(codestream.tile_at(-1, far, found));
      EXPECT_FALSE(codestream.tile_at(0, far, found));
    }
    EXPECT_NE(error_text_of([&] { codestream.region_of(INT_MIN); }).find("not among"), std::string::npos);
    for (Precinct& each : top_precincts(memory)) {
      fill_blocks(each);
      EXPECT_TRUE(each.all_blocks_closed());
    }
  }
}

// The packets of a codestream of one tile-part: the bytes between its SOD and the end
// of the tile-part.
Bytes tile_part_body(const Bytes& codestream) {
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(codestream[at] << 8 | codestream[at + 1]); };
  std::size_t at = 2;
  while (u16(at) != 0xFF90) at += 2 + u16(at + 2);
  const std::size_t end = at + (u16(at + 6) << 16 | u16(at + 8));
  while (u16(at) != 0xFF93) at += 2 + u16(at + 2);
  return Bytes(codestream.begin() + static_cast<long>(at + 2), codestream.begin() + static_cast<long>(end));
}

// Blocks that the analysis stages code into a codestream kept in memory have no
// layers from rate allocation: all their passes come out in the first layer's
// packets (of three), the very packets of a written codestream with one layer.
TEST(PrecinctHandle, BlocksCodedByTheAnalysisStagesComeOutWholeInTheFirstLayer) {
  testing::ScopedTestSinks sinks;
  const testing::Image image = testing::make_image(32, 32, 8, false, 1, 52);
  const std::vector<std::string> texts = {"reversible=yes", "levels=2", "block_size={8,8}"};
  // One layer taking every pass, in resolution order: the packets of resolutions 0, 1, 2.
  const Bytes written = tile_part_body(testing::encode_image(image, texts, 1));

  std::vector<std::string> memory_texts = texts;
  memory_texts.push_back("layers=3");
  MemoryCodestream memory(32, 32, memory_texts);
  testing::push_tile(memory.tile(), image, {CodecPoint(0, 0)}, false);
  Bytes first_layer;
  for (int r = 0; r <= 2; ++r) {
    Precinct precinct = memory.resolution(r).acquire_precinct(CodecPoint(0, 0));
    ASSERT_TRUE(precinct.all_blocks_closed());
    int layers = 1;
    std::int64_t bytes = 0;
    testing::VectorOutput first;
    ASSERT_TRUE(precinct.produce_packets(0, 0, layers, bytes, first));
    first_layer.insert(first_layer.end(), first.bytes().begin(), first.bytes().end());
  }
  EXPECT_GT(first_layer.size(), 100u);
  EXPECT_EQ(first_layer, written);
}

// A record the application filled with more passes or bytes than its arrays hold,
// with layers the packets cannot carry whole, with zero bit-planes its band does
// not have, or with more passes than its planes make (a strict reader takes them as
// a damaged packet header), is refused when it comes back, without reading beyond the arrays; the
// block can then be coded properly.
TEST(PrecinctHandle, ARecordFilledBeyondWhatItHoldsIsRefused) {
  testing::ScopedTestSinks sinks;
  // Passes of the given lengths, all in the first layer, in arrays of the given
  // sizes; then the pass count and missing planes (-2: the band's planes + 1, -3:
  // all but two of them, which make four passes, -4: all of them).
  struct Case {
    const char* name;
    std::vector<std::int32_t> lengths;
    std::int32_t pass_room;
    std::int32_t data_room;
    std::int32_t passes;
    std::int32_t missing;
  };
  const std::vector<Case> cases = {
      {"passes beyond the pass arrays", {1, 1}, 2, 8, 3, 0},
      {"bytes beyond the data array", {108}, 1, 8, 1, 0},
      {"a negative pass count", {}, 0, 0, -1, 0},
      {"a pass longer than a packet carries of a block", {40000}, 1, 40000, 1, 0},
      {"two passes of the only layer longer together than a packet carries", {20000, 20000}, 2, 40000, 2, 0},
      {"more zero bit-planes than the band has", {5}, 1, 8, 1, -2},
      {"negative zero bit-planes", {5}, 1, 8, 1, -1},
      {"more passes than the planes below the missing ones make", {1, 1, 1, 1, 1}, 5, 8, 5, -3},
      {"a pass where every plane is missing", {1}, 1, 8, 1, -4},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    MemoryCodestream memory(16, 16, {"layers=1", "levels=0", "block_size={8,8}"});
    Precinct precinct = memory.resolution(0).acquire_precinct(CodecPoint(0, 0));
    CodeBlockRecord* record = precinct.take_block(0, CodecPoint(0, 0));
    record->reserve_passes(each.pass_room, false);
    record->reserve_data(each.data_room, false);
    for (std::size_t p = 0; p < each.lengths.size(); ++p) {
      record->pass_lengths[p] = each.lengths[p];
      record->pass_slopes[p] = 0xFFFF;
    }
    record->num_passes = each.passes;
    record->missing_msbs = each.missing == -2   ? record->magnitude_bits + 1
                           : each.missing == -3 ? record->magnitude_bits - 2
                           : each.missing == -4 ? record->magnitude_bits
                                                : each.missing;
    EXPECT_THROW(precinct.return_block(record), testing::SinkError);
    record = precinct.take_block(0, CodecPoint(0, 0));
    code_block(*record, 0);
    EXPECT_EQ(precinct.return_block(record), 3);
  }
}

// The band's planes are the codestream's: a record whose magnitude_bits the borrower
// raised still may not give more passes than the band's planes make.
TEST(PrecinctHandle, PassesAreCountedAgainstTheBandsPlanesNotTheRecords) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, {"layers=1", "levels=0", "block_size={8,8}"});
  Precinct precinct = memory.resolution(0).acquire_precinct(CodecPoint(0, 0));
  CodeBlockRecord* record = precinct.take_block(0, CodecPoint(0, 0));
  const int planes = record->magnitude_bits;
  const int passes = 3 * planes + 4;
  record->magnitude_bits = planes + 10;
  record->reserve_passes(passes, false);
  record->reserve_data(passes, false);
  for (int p = 0; p < passes; ++p) {
    record->pass_lengths[p] = 1;
    record->pass_slopes[p] = p + 1 == passes ? 0xFFFF : 0;
  }
  record->num_passes = passes;
  record->missing_msbs = 0;
  EXPECT_THAT(testing::error_text_of([&] { precinct.return_block(record); }),
              ::testing::HasSubstr("allow " + std::to_string(3 * planes - 2)));
  record = precinct.take_block(0, CodecPoint(0, 0));
  record->magnitude_bits = planes + 10;
  record->num_passes = 0;
  record->missing_msbs = planes + 5;
  EXPECT_THAT(testing::error_text_of([&] { precinct.return_block(record); }),
              ::testing::HasSubstr("where its band has " + std::to_string(planes)));
  record = precinct.take_block(0, CodecPoint(0, 0));
  code_block(*record, 0);
  EXPECT_EQ(precinct.return_block(record), 3);
}

// An output that fails at its first drain.
class FailingOutput : public ByteOutput {
 public:
  void drain_buffer() override { throw std::runtime_error("the output is full"); }
};

// Three passes of 300 bytes, one per layer: the packets of a layer overflow an
// output's buffer.
void code_large_block(CodeBlockRecord& record, int band) {
  record.reserve_passes(3, false);
  record.reserve_data(900, false);
  for (int p = 0; p < 3; ++p) {
    record.pass_lengths[p] = 300;
    record.pass_slopes[p] = static_cast<std::uint16_t>(0xFFFF - p);
  }
  for (int i = 0; i < 900; ++i) record.data[i] = static_cast<std::uint8_t>((i * 7 + band) & 0x7F);
  record.num_passes = 3;
  record.missing_msbs = 1;
}

// An application output that throws in the middle of a packet leaves the precinct
// able to give its packets again: the next call gives those a clean production gives.
TEST(PrecinctHandle, AnOutputThatThrowsLeavesThePacketsToBeProducedAgain) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(16, 16, kThreeLayers);
  Precinct precinct = memory.resolution(1).acquire_precinct(CodecPoint(0, 0));
  for (int band = 1; band < 4; ++band) {
    CodecRect range;
    ASSERT_TRUE(precinct.block_range(band, range));
    CodeBlockRecord* record = precinct.take_block(band, range.origin);
    code_large_block(*record, band);
    precinct.return_block(record);
  }
  const Bytes expected = all_packets(precinct);
  ASSERT_GT(expected.size(), 2000u);
  for (int failing_layer = 0; failing_layer < 3; ++failing_layer) {
    SCOPED_TRACE(failing_layer);
    precinct.rewind();
    testing::VectorOutput before;
    int layers = failing_layer;
    std::int64_t bytes = 0;
    ASSERT_TRUE(precinct.produce_packets(0, 0, layers, bytes, before));
    FailingOutput failing;
    layers = 3;
    EXPECT_THROW(precinct.produce_packets(0, 0, layers, bytes, failing), std::runtime_error);
    // Layers from the failed one on, whatever the precinct had got to.
    testing::VectorOutput after;
    layers = 3;
    bytes = 0;
    ASSERT_TRUE(precinct.produce_packets(failing_layer, 0, layers, bytes, after));
    EXPECT_EQ(layers, 3);
    Bytes whole = before.bytes();
    whole.insert(whole.end(), after.bytes().begin(), after.bytes().end());
    EXPECT_EQ(whole, expected);
  }
}

TEST(PrecinctHandle, KeysDifferBetweenPrecinctsAndResolutions) {
  testing::ScopedTestSinks sinks;
  MemoryCodestream memory(32, 32, {"layers=1", "levels=1", "use_precincts=yes", "precinct_size={16,16}"});
  std::vector<std::int64_t> keys;
  for (int r = 0; r < 2; ++r) {
    Resolution resolution = memory.resolution(r);
    const CodecRect range = resolution.precinct_range();
    for (int y = 0; y < range.size.y; ++y) {
      for (int x = 0; x < range.size.x; ++x) {
        const CodecPoint index(range.origin.y + y, range.origin.x + x);
        Precinct precinct = resolution.acquire_precinct(index);
        EXPECT_EQ(precinct.key(), resolution.precinct_key(index));
        keys.push_back(precinct.key());
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

}  // namespace
}  // namespace jp2codec
