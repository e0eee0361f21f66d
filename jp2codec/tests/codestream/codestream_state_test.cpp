// The codestream record through the Codestream handle: geometry from SIZ and its
// limits, the main-header reader (PPM, TLM, COM, a header with no tiles), fragments,
// orientation of tile indices, precinct keys, input restrictions, resident tiles and
// the reuse of tile records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codestream/codestream_state.h"
#include "codestream/markers.h"
#include "codestream/tile_length_index.h"
#include "codestream/tile_state.h"
#include "jp2codec/codestream.h"
#include "support/codestream_fixtures.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::codestream_bytes;
using testing::error_text_of;
using testing::main_header_bytes;
using testing::ReadingCodestream;
using testing::ScopedTestSinks;
using testing::segment;
using testing::WritingCodestream;

// Three rows by four columns of 10 x 10 tiles, twelve in all; the precinct-key tests below scale
// their expected keys by this count of 12.
const std::vector<std::string> kThreeByFourTiles = {"extent={30,40}", "tile_size={10,10}"};

// --- Geometry from SIZ ---------------------------------------------------------------

TEST(CodestreamGeometryTest, OneSampleImageHasOneTile) {
  ScopedTestSinks sinks;
  // With levels=0 the single component has only its full resolution, so resolution() with no
  // argument covers the whole 1 x 1 tile.
  WritingCodestream writing({"extent={1,1}", "tile_size={1,1}"}, {"levels=0"});
  EXPECT_EQ(writing.codestream.tile_range(), CodecRect(CodecPoint(0, 0), CodecPoint(1, 1)));
  Tile tile = writing.codestream.acquire_tile(CodecPoint(0, 0));
  EXPECT_EQ(tile.component(0).resolution().region(), CodecRect(CodecPoint(0, 0), CodecPoint(1, 1)));
  // Every tile acquired in these tests is finished before the test ends.
  tile.finish();
}

// Each SIZ breaks the rule that the tile grid starts at or before the image origin and its first
// tile reaches into the image: the second case's first tiles cover rows 0-4 while the image starts
// at row 10.
TEST(CodestreamGeometryTest, InconsistentOriginsAreErrors) {
  struct Case {
    std::vector<std::string> siz;
  };
  const Case cases[] = {
      {{"extent={1,1}", "tile_size={1,1}", "tile_origin={1,0}"}},
      {{"extent={20,20}", "image_origin={10,0}", "tile_size={5,5}", "tile_origin={0,0}"}},  // past the first tile
  };
  for (const Case& k : cases) {
    // error_text_of runs the lambda and returns the error's text, empty when it runs through; each
    // SIZ alone must make construction fail.
    const std::string error = error_text_of([&] { WritingCodestream writing(k.siz, {}); });
    // The last SIZ text names the failing case.
    EXPECT_FALSE(error.empty()) << k.siz.back();
  }
}

// 255 x 257 = 65535 tiles is accepted, the most that 16-bit tile indices can number; 256 x 256 =
// 65536 fails with a message naming that count.
TEST(CodestreamGeometryTest, AtMost65535Tiles) {
  std::string error = error_text_of([] {
    WritingCodestream writing({"extent={255,257}", "tile_size={1,1}"}, {"levels=0"});
    EXPECT_EQ(writing.codestream.tile_range().size, CodecPoint(255, 257));
  });
  EXPECT_EQ(error, "");
  error = error_text_of([] { WritingCodestream writing({"extent={256,256}", "tile_size={1,1}"}, {}); });
  EXPECT_NE(error.find("65536 tiles"), std::string::npos) << error;
}

TEST(CodestreamGeometryTest, Profile0TileSizeCheck) {
  std::string warnings;
  // This overload also collects warning text; with no tile_size given, no warning mentions 128 x
  // 128.
  error_text_of([] { WritingCodestream writing({"profile=0", "extent={300,300}"}, {}); }, warnings);
  EXPECT_EQ(warnings.find("128 x 128"), std::string::npos) << warnings;
  error_text_of(
      [] {
        // A 150 x 300 tile breaks the profile's tile-size limit, yet construction still succeeds:
        // only a warning is given and the state records kProfileViolated.
        WritingCodestream writing({"profile=0", "extent={300,300}", "tile_size={150,300}"}, {});
        EXPECT_EQ(writing.codestream.state()->profile, CodestreamState::kProfileViolated);
      },
      warnings);
  EXPECT_NE(warnings.find("128 x 128"), std::string::npos) << warnings;
}

TEST(CodestreamGeometryTest, BothFlipsTurnTileIndicesNegative) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kThreeByFourTiles, {"levels=1"});
  Codestream& cs = writing.codestream;
  // With both flip arguments set, the 3 x 4 grid is seen mirrored: indices run from -2 to 0 down
  // and -3 to 0 across, hence origin (-2, -3) with an unchanged size (3, 4).
  cs.set_orientation(false, true, true);
  EXPECT_EQ(cs.tile_range(), CodecRect(CodecPoint(-2, -3), CodecPoint(3, 4)));
  // Seen index (-2, -3) is the last tile on the canvas; numbers count canvas tiles row by row, 2 *
  // 4 + 3 = 11.
  Tile last = cs.acquire_tile(CodecPoint(-2, -3));
  EXPECT_EQ(last.number(), 11);  // canvas tile (2, 3)
  // Tile (0, 0) maps to itself under both flips, so it keeps number 0.
  Tile first = cs.acquire_tile(CodecPoint(0, 0));
  EXPECT_EQ(first.number(), 0);
  // Tile (2, 3) spans rows 20-29 and columns 30-39: seen flipped, 1 - 10 - 20 and 1 - 10 - 30.
  EXPECT_EQ(cs.tile_region(-1, CodecPoint(-2, -3)), CodecRect(CodecPoint(-29, -39), CodecPoint(10, 10)));
  last.finish();
  first.finish();
}

TEST(CodestreamGeometryTest, PrecinctKeysCountComponentsAndTiles) {
  ScopedTestSinks sinks;
  WritingCodestream writing(kThreeByFourTiles,
                            {"levels=1", "precinct_size={4,4},{4,4}"});
  Codestream& cs = writing.codestream;
  Tile tile = cs.acquire_tile(CodecPoint(0, 0));
  ASSERT_EQ(tile.component_count(), 1);
  // Resolution 0 of tile (0, 0) covers rows and columns 0-4, and its first 4 x 4 precinct takes
  // key 0.
  Resolution r0 = tile.component(0).resolution(0);
  EXPECT_EQ(r0.precinct_key(CodecPoint(0, 0)), 0);
  // r = 1: 10 x 10 samples in 4 x 4 cells, 3 x 3 precincts; r = 0 holds 2 x 2.
  Resolution r1 = tile.component(0).resolution(1);
  // Keys at resolution 1 count past the 4 precincts of resolution 0, then scale by the 12 tiles;
  // tile 0 adds nothing.
  EXPECT_EQ(r1.precinct_key(CodecPoint(0, 0)), 4 * 12);
  // Precinct (1, 2) in a grid three wide is ordinal 1 * 3 + 2 = 5 within resolution 1, after the 4
  // of resolution 0.
  EXPECT_EQ(r1.precinct_key(CodecPoint(1, 2)), (4 + 5) * 12);
  tile.finish();
  // Precinct indices are absolute: tile (1, 2)'s first precinct at r = 0 is (1, 2).
  Tile other = cs.acquire_tile(CodecPoint(1, 2));
  // Tile (1, 2) covers rows 10-19 and columns 20-29; halved for resolution 0 that is rows 5-9 and
  // columns 10-14.
  Resolution low = other.component(0).resolution(0);
  // Those start in 4 x 4 precinct row 5 / 4 = 1 and column 10 / 4 = 2, counted from the canvas
  // origin rather than the tile.
  EXPECT_EQ(low.precinct_range().origin, CodecPoint(1, 2));
  // The first precinct of the tile has ordinal 0, so its key is the tile number alone: 1 * 4 + 2 =
  // 6.
  EXPECT_EQ(low.precinct_key(low.precinct_range().origin), 6);
  other.finish();
}

TEST(CodestreamGeometryTest, SecondComponentKeyIsTheTileCount) {
  ScopedTestSinks sinks;
  // With subsampling {1,1} component 1 has the same geometry as component 0, so only the component
  // index changes the key.
  WritingCodestream writing({"extent={30,40}", "tile_size={10,10}", "components=2",
                             "subsampling={1,1}"},
                            {"levels=1"});
  Tile tile = writing.codestream.acquire_tile(CodecPoint(0, 0));
  // Component 1's first precinct of tile 0 lands one full tile count, 12, above component 0's key
  // 0 for the same position.
  EXPECT_EQ(tile.component(1).resolution(0).precinct_key(CodecPoint(0, 0)), 12);
  tile.finish();
}

TEST(CodestreamGeometryTest, ReversibleBandsHaveNoStepSize) {
  ScopedTestSinks sinks;
  WritingCodestream reversible({"extent={16,16}"}, {"levels=1", "reversible=yes"});
  Tile tile = reversible.codestream.acquire_tile(CodecPoint(0, 0));
  // band(3) is the HH band; on a reversible path it reports a step size of 0 rather than a
  // quantisation step.
  EXPECT_EQ(tile.component(0).resolution(1).band(3).step_size(), 0.0f);
  tile.finish();
  WritingCodestream irreversible({"extent={16,16}"}, {"levels=1", "reversible=no"});
  Tile other = irreversible.codestream.acquire_tile(CodecPoint(0, 0));
  // The irreversible path gives the same band a positive step.
  EXPECT_GT(other.component(0).resolution(1).band(3).step_size(), 0.0f);
  other.finish();
}

TEST(CodestreamGeometryTest, TransposeSwapsHighLowBands) {
  ScopedTestSinks sinks;
  WritingCodestream writing({"extent={16,24}"}, {"levels=1"});
  // Only the transpose argument is set, which is enough to exchange the HL and LH bands as seen.
  writing.codestream.set_orientation(true, false, false);
  Tile tile = writing.codestream.acquire_tile(CodecPoint(0, 0));
  Resolution res = tile.component(0).resolution(1);
  Subband seen_lh = res.band(1);  // HL as seen is the canvas LH band
  // state()->band keeps the canvas band number, 2, while orientation() reports the band as seen.
  EXPECT_EQ(seen_lh.state()->band, 2);
  EXPECT_EQ(seen_lh.orientation(), 1);
  // The seen band(2) reports orientation 2, so the swap holds both ways.
  EXPECT_EQ(res.band(2).orientation(), 2);
  tile.finish();
}

TEST(CodestreamGeometryTest, FlippedHighPassBandStartsOneFurther) {
  ScopedTestSinks sinks;
  // A 14-wide image from x = 6: the HL band of level 1 starts at ceil((6 - 1) / 2) = 3
  // and holds 4 columns... seen flipped: 1 - 4 - 3 - 1 = -7.
  WritingCodestream writing({"extent={8,13}", "image_origin={0,6}", "tile_size={8,16}"},
                            {"levels=1"});
  // Only the horizontal flip is set; the image spans columns 6 to 12, with 13 as the first column
  // past it.
  writing.codestream.set_orientation(false, false, true);
  Tile tile = writing.codestream.acquire_tile(CodecPoint(0, 0));
  Subband hl = tile.component(0).resolution(1).band(1);
  // On the canvas the HL band runs from ceil((6 - 1) / 2) = 3 to ceil((13 - 1) / 2) = 6, three
  // columns.
  EXPECT_EQ(hl.state()->region.origin.x, 3);
  EXPECT_EQ(hl.state()->region.size.x, 3);
  // Seen flipped, a span would start at 1 - origin - size; a high-pass band starts one further: 1
  // - 3 - 3 - 1 = -6.
  EXPECT_EQ(hl.region().origin.x, 1 - 3 - 3 - 1);
  tile.finish();
}

TEST(CodestreamGeometryTest, FragmentsMustEndOnTileBoundaries) {
  ScopedTestSinks sinks;
  auto siz = testing::siz_from_texts({"extent={100,77}", "tile_size={32,32}"});
  testing::MemoryTarget target;
  const std::string error = error_text_of([&] {
    Codestream cs;
    const CodecRect fragment(CodecPoint(0, 32), CodecPoint(32, 45));  // reaches x = 77
    // The fragment covers rows 0-31 and columns 32-76, and start_encoding refuses it with an error
    // naming tile boundaries.
    cs.start_encoding(*siz, target, &fragment, 0, 0);
  });
  EXPECT_NE(error.find("tile boundaries"), std::string::npos) << error;
  Codestream cs;
  // Rows 32-63 and columns 0-63 are exactly tiles (1, 0) and (1, 1).
  const CodecRect whole_tiles(CodecPoint(32, 0), CodecPoint(32, 64));
  cs.start_encoding(*siz, target, &whole_tiles, 2, 1000);
  // This fragment neither starts with tile 0 nor ends with the last tile, and the state records
  // that it writes neither the main header nor the end marker.
  EXPECT_FALSE(cs.state()->writes_main_header);
  EXPECT_FALSE(cs.state()->writes_end);
  // The tile table holds only the fragment's two tiles.
  EXPECT_EQ(cs.state()->table_tile_count(), 2);
  cs.dispose();
}

// --- The main header -----------------------------------------------------------------

const std::vector<std::string> kSmallImage = {"extent={16,16}", "tile_size={8,8}", "levels=1"};

TEST(MainHeaderTest, HeaderWithoutTilesBuilds) {
  ScopedTestSinks sinks;
  // The bytes stop after the main header, yet the codestream builds: a 16 x 16 image with 8 x 8
  // tiles gives a 2 x 2 tile range.
  ReadingCodestream reading(main_header_bytes(kSmallImage));
  EXPECT_EQ(reading.codestream.tile_range().size, CodecPoint(2, 2));
  EXPECT_EQ(reading.codestream.fewest_levels(), 1);
}

TEST(MainHeaderTest, OnlyLatinTextCommentsAreKept) {
  ScopedTestSinks sinks;
  const Bytes comments = [] {
    // Each COM body starts with a two-byte Rcom: 0 marks binary data, 1 Latin text.
    Bytes bytes = segment(marker::COM, {0x00, 0x00, 'b', 'i', 'n'});  // Rcom 0
    // A Latin comment with no characters is not kept either.
    const Bytes no_text = segment(marker::COM, {0x00, 0x01});
    const Bytes text = segment(marker::COM, {0x00, 0x01, 'a', 'b', 'c'});
    bytes.insert(bytes.end(), no_text.begin(), no_text.end());
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  }();
  ReadingCodestream reading(codestream_bytes(kSmallImage, comments));
  CommentText first = reading.codestream.next_comment();
  ASSERT_TRUE(first.exists());
  EXPECT_STREQ(first.text(), "abc");
  // Comments read from a codestream come back frozen.
  EXPECT_TRUE(first.is_frozen());
  // Nothing follows "abc", so neither the binary nor the empty comment was kept.
  EXPECT_FALSE(reading.codestream.next_comment(first).exists());
}

TEST(MainHeaderTest, PpmDropsTheTileLengthIndex) {
  const Bytes extra = [] {
    // Stlm 0x40 means no Ttlm field and 32-bit Ptlm, so this TLM gives one length, 20.
    Bytes bytes = segment(marker::TLM, {0x00, 0x40, 0, 0, 0, 20});
    // PPM body: Zppm 0, a 32-bit Nppm of 1, then that one byte of packed headers.
    const Bytes ppm = segment(marker::PPM, {0x00, 0, 0, 0, 1, 0x00});
    bytes.insert(bytes.end(), ppm.begin(), ppm.end());
    return bytes;
  }();
  std::string warnings;
  error_text_of(
      [&] {
        ReadingCodestream reading(codestream_bytes({"extent={8,8}", "levels=1"}, extra),
                                  CodestreamSource::seekable);
        // With packed headers in the main header the TLM index is dropped and a warning mentions
        // TLM, but the codestream still opens.
        EXPECT_EQ(reading.codestream.state()->tlm_index, nullptr);
      },
      warnings);
  EXPECT_NE(warnings.find("TLM"), std::string::npos) << warnings;
}

TEST(MainHeaderTest, TileLengthsAddressTheTileParts) {
  ScopedTestSinks sinks;
  const Bytes plain = codestream_bytes(kSmallImage);
  // The same codestream with a TLM segment (no Ttlm, 32-bit Ptlm) giving each of the
  // four tile-parts its length, read from the SOT markers.
  std::vector<std::int64_t> sots;
  // Every 0xFF90 pair is taken as an SOT marker; the assertion below requires exactly the four
  // tile-parts of the 2 x 2 tiles.
  for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
    if (plain[i] == 0xFF && plain[i + 1] == 0x90) sots.push_back(static_cast<std::int64_t>(i));
  }
  ASSERT_EQ(sots.size(), 4u);
  // Ztlm 0 and Stlm 0x40: one 32-bit length per tile-part, in codestream order.
  Bytes body = {0x00, 0x40};
  for (std::size_t t = 0; t < sots.size(); ++t) {
    // A tile-part ends where the next SOT begins; the last one ends at size - 2, before the
    // two-byte EOC marker.
    const std::int64_t end = t + 1 < sots.size() ? sots[t + 1] : static_cast<std::int64_t>(plain.size()) - 2;
    const std::int64_t length = end - sots[t];
    // Ptlm is big-endian: shifts 24, 16, 8 and 0 emit the four bytes, most significant first.
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  const Bytes tlm = segment(marker::TLM, body);
  // The TLM goes into the main header, so every tile-part moves tlm.size() bytes further into the
  // codestream.
  ReadingCodestream reading(codestream_bytes(kSmallImage, tlm), CodestreamSource::seekable);
  const CodestreamState& state = *reading.codestream.state();
  ASSERT_NE(state.tlm_index, nullptr);
  EXPECT_TRUE(state.tlm_index->is_complete());
  for (std::size_t t = 0; t < sots.size(); ++t) {
    ASSERT_EQ(state.table[t].addresses.size(), 1u);
    // Each table entry gets one address, the old SOT offset plus the TLM's size, and its list is
    // closed because the index covers every tile-part.
    EXPECT_EQ(state.table[t].addresses[0], sots[t] + static_cast<std::int64_t>(tlm.size()));
    EXPECT_TRUE(state.table[t].list_closed);
  }
}

TEST(MainHeaderTest, ReadingErrors) {
  struct Case {
    const char* name;
    Bytes data;
    const char* expected;
  };
  // Changing byte 1 turns the first marker into 0xFF4E, which is not SOC.
  Bytes no_soc = main_header_bytes(kSmallImage);
  no_soc[1] = 0x4E;
  // SOC is followed by marker 0xFF52 with length 2, so the first segment after SOC is not SIZ.
  Bytes no_siz = {0xFF, 0x4F, 0xFF, 0x52, 0x00, 0x02};
  // Stlm 0x30 sets ST = 3, which TLM does not allow; 0x40 followed by five length bytes is not a
  // whole number of 4-byte entries; 0x50 gives a one-byte Ttlm naming tile 9 while the image has
  // tiles 0-3.
  const Case cases[] = {
      {"no SOC", no_soc, "SOC"},
      {"no SIZ", no_siz, "SIZ"},
      {"duplicate Ztlm",
       codestream_bytes(kSmallImage, [] {
         // Both TLM segments carry Ztlm 0, which the reader refuses as a duplicate.
         Bytes b = segment(marker::TLM, {0x00, 0x40, 0, 0, 0, 20});
         Bytes c = segment(marker::TLM, {0x00, 0x40, 0, 0, 0, 20});
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }()),
       "Ztlm"},
      {"ST = 3", codestream_bytes(kSmallImage, segment(marker::TLM, {0x00, 0x30, 0, 0, 0, 0, 0, 20})), "ST = 3"},
      {"ragged TLM", codestream_bytes(kSmallImage, segment(marker::TLM, {0x00, 0x40, 0, 0, 0, 20, 0})), "whole number"},
      {"TLM tile beyond", codestream_bytes(kSmallImage, segment(marker::TLM, {0x00, 0x50, 9, 0, 0, 0, 20})), "tile 9"},
  };
  for (const Case& k : cases) {
    const std::string error = error_text_of([&] {
      ReadingCodestream reading(k.data, CodestreamSource::seekable);
    });
    EXPECT_NE(error.find(k.expected), std::string::npos) << k.name << ": " << error;
  }
}

// A COC, QCC or RGN for a component the codestream does not have is passed over with
// a warning, like any segment no parameter group takes: the segments after it are
// still read and the tiles decode.
TEST(MainHeaderTest, SegmentsForAComponentBeyondTheCountArePassedOver) {
  // Ccoc 5, Cqcc 1 and Crgn 7 name components the one-component image lacks; the last QCC names
  // component 0 with Sqcc 0x60, whose top three bits give 3 guard bits, while the skipped QCC's
  // 0x40 would give 2.
  const Bytes extra = [] {
    Bytes bytes;
    for (const Bytes& one : {segment(marker::COC, {0x05, 0x00, 0x01, 0x04, 0x04, 0x00, 0x01}),
                             segment(marker::QCC, {0x01, 0x40, 0x48, 0x50, 0x50, 0x58}),
                             segment(marker::RGN, {0x07, 0x00, 0x04}),
                             segment(marker::QCC, {0x00, 0x60, 0x48, 0x50, 0x50, 0x58})}) {
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  }();
  std::string warnings;
  const std::string error = error_text_of(
      [&] {
        ReadingCodestream reading(
            codestream_bytes({"extent={16,16}", "levels=1", "reversible=yes"}, extra));
        int guard_bits = 0;
        ParameterGroup* qcd = reading.codestream.get_parameter_root()->lookup_group("QCD");
        ParameterGroup* qcc = qcd->existing_object_for(-1, 0);
        ASSERT_NE(qcc, nullptr) << "the QCC after the skipped segments";
        EXPECT_TRUE(qcc->read_int("guard_bits", 0, 0, guard_bits));
        // 3 shows that the final QCC was read after the three skipped segments, and that the one
        // naming component 1 did not reach component 0.
        EXPECT_EQ(guard_bits, 3);
        // Decoding tile 0 shows the skipped segments leave the tiles readable.
        reading.codestream.acquire_tile(CodecPoint(0, 0)).finish();
      },
      warnings);
  EXPECT_EQ(error, "");
  EXPECT_NE(warnings.find("The COC segment names component 5, but the codestream's last component is 0"),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("The QCC segment names component 1"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("The RGN segment names component 7"), std::string::npos) << warnings;
}

// Each QCD or QCC segment is complete: a component takes its entries from the most
// specific one, never the other path's entries from a segment below it. A reversible
// component given steps takes their exponents (as opj_decompress and grk_decompress
// read them: exact round trips, checked by hand); an irreversible one given only
// exponents, or a component given fewer entries than its subbands, is an error.
TEST(MainHeaderTest, QuantisationEntriesComeFromTheMostSpecificSegment) {
  struct Case {
    const char* label;
    const char* main;                  // the main header's coding path (its QCD's entries)
    std::uint8_t coc_transformation;   // of component 0 (1 reversible, 0 irreversible)
    Bytes qcc;                         // QCC body for component 0, or none
    std::vector<int> magnitude_bits;   // of component 0's bands LL, HL, LH, HH
    const char* expected;              // the error, or "" when it decodes
  };
  // Sqcc 0x22 means 1 guard bit and 16-bit steps whose top five bits are the exponent, 0x50 >> 3 =
  // 10; a reversible band's magnitude bits are guard bits + exponent - 1, giving 10, 11, 11, 12.
  // Sqcc 0x21 gives one derived step of exponent 0x48 >> 3 = 9 for all four level-1 bands; Sqcc
  // 0x20 gives one-byte exponents, and three fall short of the 4 bands.
  const Case cases[] = {
      {"reversible, QCC of steps over a QCD of exponents", "reversible=yes", 1,
       {0x00, 0x22, 0x50, 0x00, 0x58, 0x00, 0x58, 0x00, 0x60, 0x00}, {10, 11, 11, 12}, ""},
      {"reversible, QCC of one derived step", "reversible=yes", 1, {0x00, 0x21, 0x48, 0x00},
       {9, 9, 9, 9}, ""},
      {"reversible, the QCD's steps", "reversible=no", 1, {}, {}, ""},
      {"irreversible, QCC of exponents over a QCD of steps", "reversible=no", 0,
       {0x00, 0x20, 0x48, 0x50, 0x50, 0x58}, {},
       "The quantisation of component 0 of tile 0 gives no step sizes, which its irreversible "
       "coding path needs."},
      {"irreversible, the QCD's exponents", "reversible=yes", 0, {}, {},
       "The quantisation of component 0 of tile 0 gives no step sizes, which its irreversible "
       "coding path needs."},
      {"reversible, too few exponents", "reversible=no", 1, {0x00, 0x20, 0x48, 0x50, 0x50}, {},
       "The quantisation of component 0 of tile 0 gives 3 exponents, but its 1 decomposition "
       "level needs 4."},
      {"irreversible, too few steps", "reversible=no", 0,
       {0x00, 0x22, 0x48, 0x00, 0x50, 0x00}, {},
       "The quantisation of component 0 of tile 0 gives 2 step sizes, but its 1 decomposition "
       "level needs 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The COC sets one level, 64 x 64 code-blocks and the case's transformation for component 0,
    // so that component's path can differ from the main header's.
    Bytes extra =
        segment(marker::COC, {0x00, 0x00, 0x01, 0x04, 0x04, 0x00, c.coc_transformation});
    if (!c.qcc.empty()) {
      const Bytes qcc = segment(marker::QCC, c.qcc);
      extra.insert(extra.end(), qcc.begin(), qcc.end());
    }
    // c.main chooses the QCD: reversible=yes writes exponents, reversible=no step sizes.
    const Bytes data = codestream_bytes({"extent={16,16}", "levels=1", c.main}, extra);
    std::vector<int> magnitude_bits;
    const std::string error = error_text_of([&] {
      ReadingCodestream reading(data);
      Tile tile = reading.codestream.acquire_tile(CodecPoint(0, 0));
      const Resolution top = tile.component(0).resolution(1);
      // The LL band lives in resolution 0, reached through next_lower(); bands 1 to 3 of
      // resolution 1 are HL, LH and HH.
      magnitude_bits.push_back(top.next_lower().band(0).magnitude_bits());
      for (int b = 1; b <= 3; ++b) magnitude_bits.push_back(top.band(b).magnitude_bits());
      tile.finish();
    });
    // Errors arrive prefixed with 'jp2codec error: '; an empty expected text means the tile must
    // decode.
    EXPECT_EQ(error, *c.expected == '\0' ? "" : std::string("jp2codec error: ") + c.expected);
    if (!c.magnitude_bits.empty()) EXPECT_EQ(magnitude_bits, c.magnitude_bits);
  }
}

TEST(MainHeaderTest, ShortTilePartLengthStopsTheIndex) {
  std::string warnings;
  error_text_of(
      [] {
        // Two 32-bit lengths, 13 and 40: 13 is below 14, the two-byte SOT marker plus its 10-byte
        // segment plus the two-byte SOD, so no tile-part can be that short.
        ReadingCodestream reading(
            codestream_bytes(kSmallImage,
                             segment(marker::TLM, {0x00, 0x40, 0, 0, 0, 13, 0, 0, 0, 40})),
            CodestreamSource::seekable);
        const CodestreamState& state = *reading.codestream.state();
        // Once the short entry is met no tile gets an address from the TLM.
        for (const TileTableEntry& entry : state.table) EXPECT_TRUE(entry.addresses.empty());
      },
      warnings);
  EXPECT_NE(warnings.find("too short"), std::string::npos) << warnings;
}

// --- Restrictions, residents and reuse ----------------------------------------------------

TEST(CodestreamRestrictionTest, RestrictionErrors) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(kSmallImage));
  Codestream& cs = reading.codestream;
  // A negative count of levels to discard is refused.
  EXPECT_NE(error_text_of([&] { cs.restrict_input(0, 0, -1, 0); }).find("discard"), std::string::npos);
  // Component 1 cannot be the first kept component when the image has only component 0.
  EXPECT_NE(error_text_of([&] { cs.restrict_input(1, 0, 0, 0); }).find("first component"),
            std::string::npos);
  // With all zeros the one component is kept and layer_limit is 65535.
  cs.restrict_input(0, 0, 0, 0);
  EXPECT_EQ(cs.component_count(), 1);
  EXPECT_EQ(cs.state()->layer_limit, 65535);
  // The 2 x 2 tile range excludes row 2 as well as negative indices.
  EXPECT_NE(error_text_of([&] { cs.acquire_tile(CodecPoint(2, 0)); }).find("outside"),
            std::string::npos);
  EXPECT_NE(error_text_of([&] { cs.acquire_tile(CodecPoint(0, -1)); }).find("outside"),
            std::string::npos);
}

TEST(CodestreamRestrictionTest, DiscardedLevelsLeaveNoResolution) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(kSmallImage));
  // Discarding 2 levels from tiles coded with 1 leaves no resolution at all instead of clamping to
  // the lowest.
  reading.codestream.restrict_input(0, 0, 2, 0);
  Tile tile = reading.codestream.acquire_tile(CodecPoint(0, 0));
  EXPECT_EQ(tile.component(0).resolution_count(), 0);
  EXPECT_NE(error_text_of([&] { tile.component(0).resolution(); }).find("no resolution"),
            std::string::npos);
  tile.finish();
}

TEST(CodestreamRestrictionTest, OrientationAfterATileNeedsPersistence) {
  ScopedTestSinks sinks;
  ReadingCodestream reading(codestream_bytes(kSmallImage));
  Tile tile = reading.codestream.acquire_tile(CodecPoint(0, 0));
  tile.finish();
  // keep_decoded_data was never called here, so once a tile has been opened the orientation can no
  // longer change.
  EXPECT_NE(error_text_of([&] { reading.codestream.set_orientation(true, false, false); }),
            "");
}

// A persistent reading codestream over a seekable source: closed tiles stay resident.
class ResidentTilesTest : public ::testing::Test {
 protected:
  // An image 8 high and 24 wide in 8 x 8 tiles is one row of three tiles, numbered 0 to 2 by
  // column.
  ResidentTilesTest()
      : reading_(codestream_bytes({"extent={8,24}", "tile_size={8,8}", "levels=1"}),
                 CodestreamSource::seekable) {
    reading_.codestream.keep_decoded_data();
  }
  // Opens and at once finishes tile (0, column), which in this one-row grid is also tile number
  // column.
  void visit(int column) { reading_.codestream.acquire_tile(CodecPoint(0, column)).finish(); }
  // Null once the tile's record has been released.
  TileState* state_of(int tile) { return reading_.codestream.state()->table[tile].state; }

  // Held by pointer: the sinks' destructors may throw, a fixture's may not.
  std::unique_ptr<ScopedTestSinks> sinks_ = std::make_unique<ScopedTestSinks>();
  // Declared after sinks_, so it is built after the sinks and destroyed before them.
  ReadingCodestream reading_;
};

TEST_F(ResidentTilesTest, ReleasePrefersTilesOutsideTheRegion) {
  Codestream& cs = reading_.codestream;
  // A large allowance lets all three closed tiles stay resident.
  cs.add_memory_allowance(1 << 30);
  for (int column = 0; column < 3; ++column) visit(column);
  EXPECT_EQ(cs.state()->resident_count, 3);
  const CodecRect middle(CodecPoint(0, 8), CodecPoint(8, 8));
  // The region covers rows 0-7 and columns 8-15, tile 1 only.
  cs.restrict_input(0, 0, 0, 0, &middle);
  // Cutting to two releases tile 0, which lies outside the region, and keeps tile 1 inside it.
  cs.limit_resident_tiles(2);
  EXPECT_EQ(state_of(0), nullptr);
  EXPECT_NE(state_of(1), nullptr);
  cs.limit_resident_tiles(1);
  // Cutting to one releases tile 2, the other tile outside the region, before tile 1.
  EXPECT_EQ(state_of(2), nullptr);
  ASSERT_NE(state_of(1), nullptr);
  // Released resident tiles can be read again.
  visit(0);
  EXPECT_NE(state_of(0), nullptr);
}

TEST_F(ResidentTilesTest, NoAllowanceReleasesEveryClosedTile) {
  Codestream& cs = reading_.codestream;
  for (int column = 0; column < 3; ++column) visit(column);
  // Without add_memory_allowance even a limit of 64 keeps nothing: every closed tile is released
  // and no release candidate remains.
  cs.limit_resident_tiles(64);
  EXPECT_EQ(cs.state()->resident_count, 0);
  EXPECT_EQ(cs.state()->release_candidate, nullptr);
  // Tiles 0 and 1 went before the next tile's first tile-part was read; tile 0's
  // record served tile 2.
  EXPECT_EQ(cs.state()->recycled.size(), 2u);
  for (int tile = 0; tile < 3; ++tile) EXPECT_EQ(state_of(tile), nullptr);
}

TEST_F(ResidentTilesTest, ThePolicyRunsBeforeEachTilePart) {
  Codestream& cs = reading_.codestream;
  cs.add_memory_allowance(1 << 30);
  // The limit is set before any tile exists and takes effect only when a tile-part is next read.
  cs.limit_resident_tiles(1);
  visit(0);
  visit(1);
  EXPECT_EQ(cs.state()->resident_count, 2) << "nothing runs the policy after a tile is closed";
  visit(2);
  // Reading tile 2's tile-part ran the policy: tile 0 went, tile 1 stayed, and tile 2 became the
  // second resident.
  EXPECT_EQ(state_of(0), nullptr);
  EXPECT_NE(state_of(1), nullptr);
  EXPECT_EQ(cs.state()->resident_count, 2);
}

// The first tile of an off-grid tiling is small; a recycled record must take the
// larger tile's precinct and block counts, not keep the small one's.
TEST(TileReuseTest, RecycledRecordTakesTheNewTilesGeometry) {
  ScopedTestSinks sinks;
  // The image spans 60-79; 64-wide tiles from origin 3 split it at 67, so tile (0, 0) is 7 samples
  // across and tile (1, 1) is 13.
  const std::vector<std::string> texts = {"extent={80,80}", "image_origin={60,60}",
                                          "tile_size={64,64}", "tile_origin={3,3}", "levels=2",
                                          "precinct_size={32,32}", "block_size={4,4}"};
  const Bytes data = codestream_bytes(texts);
  ReadingCodestream reused(data, CodestreamSource::seekable);
  reused.codestream.keep_decoded_data();
  reused.codestream.acquire_tile(CodecPoint(0, 0)).finish();  // 7 x 7 samples at (60, 60)
  // A limit of 0 releases the closed tile 0, whose record goes to the recycled list.
  reused.codestream.limit_resident_tiles(0);
  ASSERT_EQ(reused.codestream.state()->recycled.size(), 1u);
  // Tile (1, 1) takes the recycled record, which must be rebuilt for its larger 13 x 13 area.
  Tile tile = reused.codestream.acquire_tile(CodecPoint(1, 1));  // 13 x 13 at (67, 67)
  // A second codestream over the same bytes builds tile (1, 1) from a new record for comparison.
  ReadingCodestream fresh(data, CodestreamSource::seekable);
  fresh.codestream.keep_decoded_data();
  Tile expected = fresh.codestream.acquire_tile(CodecPoint(1, 1));
  // levels=2 gives resolutions 0 to 2; each must match in region, precinct range and count,
  // tag-tree size, and every band's region and code-block range.
  for (int r = 0; r <= 2; ++r) {
    const ResolutionState& a = *tile.component(0).resolution(r).state();
    const ResolutionState& b = *expected.component(0).resolution(r).state();
    EXPECT_EQ(a.region, b.region) << r;
    EXPECT_EQ(a.precinct_range, b.precinct_range) << r;
    EXPECT_EQ(a.precincts.size(), b.precincts.size()) << r;
    EXPECT_EQ(a.largest_tag_tree_nodes, b.largest_tag_tree_nodes) << r;
    for (int band = a.first_band; band <= a.last_band; ++band) {
      EXPECT_EQ(a.bands[band].region, b.bands[band].region);
      EXPECT_EQ(a.bands[band].block_range, b.bands[band].block_range);
    }
  }
  tile.finish();
  expected.finish();
}

}  // namespace
}  // namespace jp2codec

namespace jp2codec {
namespace {

// Psot 1..13 would put the next tile-part inside this one (or before it): an error,
// or in recovery mode a dropped tile-part; every accepted length moves forward.
TEST(TilePartLengthTest, ShortLengthsNeverPointBackwards) {
  ScopedTestSinks sinks;
  ReadingCodestream normal(codestream_bytes(kSmallImage));
  // The method is called directly with tile 2 at offset 500 and writes the next tile-part's offset
  // into next.
  CodestreamState& state = *normal.codestream.state();
  std::int64_t next = 0;
  // Psot 1 to 13 each fail: a tile-part cannot be shorter than the 14 bytes of its SOT segment and
  // SOD.
  for (std::int64_t psot = 1; psot < 14; ++psot) {
    const std::string error =
        error_text_of([&] { state.accept_tile_part_length(2, 500, psot, next); });
    EXPECT_NE(error.find("too short"), std::string::npos) << psot;
  }
  EXPECT_TRUE(state.accept_tile_part_length(2, 500, 14, next));
  // Accepted: the next tile-part starts at 500 + 14 = 514.
  EXPECT_EQ(next, 514);
  EXPECT_TRUE(state.accept_tile_part_length(2, 500, 0, next));
  // Psot 0 marks a tile-part running to the end of the codestream, so no next offset is known and
  // next becomes -1.
  EXPECT_EQ(next, -1);

  ReadingCodestream recovering(codestream_bytes(kSmallImage));
  // In recovery mode the same short length gives a warning instead of an error.
  recovering.codestream.use_recovery_mode(false);
  std::string warnings;
  error_text_of(
      [&] {
        // false tells the caller the tile-part is dropped; Psot 5 is too short.
        EXPECT_FALSE(recovering.codestream.state()->accept_tile_part_length(1, 500, 5, next));
      },
      warnings);
  EXPECT_NE(warnings.find("dropped"), std::string::npos) << warnings;
}

}  // namespace
}  // namespace jp2codec
