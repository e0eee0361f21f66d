// Coding parameters reached by other orders of calls than texts followed by one
// finalize: an explicit step list of the main QCD inherited by objects made for
// another reason, reversibility or levels of a tile given after the list was
// finalized (then finalize_tile, or finalize_list again), and explicit exponents too
// small for the samples. Every codestream is decoded by ours and by the peers'
// decoders (opj_decompress, grk_decompress) run as black-box oracles: reversible
// tile-components exactly, the others within the 9/7 round trip's tolerance in ours
// and within 1 of ours in the peers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/io_memory_streams.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kTileSide = 32;  // 2 x 2 tiles
constexpr int kTiles = 4;
constexpr int kLossyTolerance = 6;

// One step per subband of 5 levels: LL, then HL, LH, HH from the lowest level up.
std::string explicit_step_list() {
  std::string text = "step_sizes=0.0005";
  for (int level = 0; level < 5; ++level) text += ",0.001,0.001,0.0015";
  return text;
}

enum class Refinalize { none, tile_1, list };

struct OrderCase {
  std::string label;
  int components;
  std::vector<std::string> texts;       // before the first finalize_list
  std::vector<std::string> late_texts;  // after it, then finalized again as `again` says
  Refinalize again;
  bool (*exact_at)(int tile, int component);
};

bool everywhere(int, int) { return true; }
bool nowhere(int, int) { return false; }
bool except_tile_1(int tile, int) { return tile != 1; }
bool only_tile_1(int tile, int) { return tile == 1; }
bool except_tile_1_component_2(int tile, int component) { return tile != 1 || component != 2; }

std::vector<OrderCase> order_cases() {
  const std::string steps = explicit_step_list();
  std::vector<OrderCase> cases = {
      {"steps inherited by a component object", 3, {steps, "guard_bits:C1=2"}, {}, Refinalize::none,
       nowhere},
      {"steps inherited by a tile object", 3, {steps, "guard_bits:T1=3"}, {}, Refinalize::none, nowhere},
      {"steps inherited by a tile-component object", 3, {steps, "guard_bits:T2C0=2"}, {}, Refinalize::none,
       nowhere},
      {"steps inherited by a tile with its own derived-steps choice", 3, {steps, "derived_steps:T3=no"}, {},
       Refinalize::none, nowhere},
      {"steps inherited, the tile object given after finalize_list", 3, {steps}, {"guard_bits:T1=3"},
       Refinalize::tile_1, nowhere},
  };
  for (const Refinalize again : {Refinalize::tile_1, Refinalize::list}) {
    const char* how = again == Refinalize::tile_1 ? " then finalize_tile(1)" : " then finalize_list again";
    auto label = [how](const char* what) { return std::string(what) + how; };
    cases.push_back({label("late reversible:T1=no"), 3, {"reversible=yes"}, {"reversible:T1=no"},
                     again, except_tile_1});
    cases.push_back({label("late reversible:T1=yes"), 1, {"reversible=no"}, {"reversible:T1=yes"},
                     again, only_tile_1});
    cases.push_back({label("late levels:T1=6"), 3, {"reversible=yes", "levels=4"}, {"levels:T1=6"},
                     again, everywhere});
    cases.push_back({label("late reversible:T1C2=no"), 3, {"reversible=yes"}, {"reversible:T1C2=no"},
                     again, except_tile_1_component_2});
  }
  // Values a finalize chose by default are chosen again when the setting behind them
  // changes: the kernel follows a late reversibility of the main or a tile object.
  cases.push_back({"late main reversible=yes then finalize_list again", 3, {}, {"reversible=yes"},
                   Refinalize::list, everywhere});
  cases.push_back({"late main reversible=yes over a tile's own levels then finalize_list again", 3,
                   {"levels:T1=3"}, {"reversible=yes"}, Refinalize::list, everywhere});
  cases.push_back({"late reversible:C2=no then finalize_list again", 3, {"reversible=yes"},
                   {"reversible:C2=no"}, Refinalize::list, [](int, int c) { return c != 2; }});
  return cases;
}

// Encodes the image: texts, finalize_list, late texts, finalized again as asked.
Bytes encode_in_order(const Image& image, const OrderCase& c) {
  std::vector<std::string> texts = c.texts;
  texts.push_back("tile_size={" + std::to_string(kTileSide) + "," + std::to_string(kTileSide) + "}");
  testing::ImageEncoder encoder(image, texts);
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  for (const std::string& text : c.late_texts) root->apply_text(text.c_str());
  if (c.again == Refinalize::tile_1) root->finalize_tile(1);
  if (c.again == Refinalize::list) root->finalize_list();
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  return encoder.finish();
}

// The largest difference inside one tile of one component.
int tile_difference(const Image& a, const Image& b, int tile, int component) {
  const CodecRect area(CodecPoint(tile / 2 * kTileSide, tile % 2 * kTileSide), CodecPoint(kTileSide, kTileSide));
  return testing::largest_difference_in(a, b, component, area);
}

void expect_tiles_decoded(const Image& decoded, const Image& image, const OrderCase& c, const char* decoder,
                          const Image* ours) {
  ASSERT_EQ(decoded.size(), image.size()) << decoder;
  for (int tile = 0; tile < kTiles; ++tile) {
    for (int component = 0; component < c.components; ++component) {
      SCOPED_TRACE(std::string(decoder) + ", tile " + std::to_string(tile) + ", component " +
                   std::to_string(component));
      if (c.exact_at(tile, component)) {
        EXPECT_EQ(tile_difference(decoded, image, tile, component), 0);
      } else if (ours == nullptr) {
        EXPECT_LE(tile_difference(decoded, image, tile, component), kLossyTolerance);
      } else {
        EXPECT_LE(tile_difference(decoded, *ours, tile, component), 1);
      }
    }
  }
}

TEST(ParameterOrderTest, EverySettingDecodesInOursAndThePeers) {
  const bool peers = testing::opj_decompress_present() && testing::grk_decompress_present();
  for (const OrderCase& c : order_cases()) {
    SCOPED_TRACE(c.label);
    const Image image = testing::make_image(kWidth, kHeight, 8, false, c.components, 29);
    Bytes codestream;
    ASSERT_EQ(testing::error_text_of([&] { codestream = encode_in_order(image, c); }), "");
    Image ours;
    ASSERT_EQ(testing::error_text_of([&] { ours = testing::decode_image(codestream); }), "");
    expect_tiles_decoded(ours, image, c, "ours", nullptr);
    if (!peers) continue;
    const std::string base = ::testing::TempDir() + "parameter_order";
    const std::optional<Image> opj = testing::opj_decompressed(codestream, base + "_opj", c.components);
    const std::optional<Image> grk = testing::grk_decompressed(codestream, base + "_grk", c.components);
    ASSERT_TRUE(opj.has_value());
    ASSERT_TRUE(grk.has_value());
    expect_tiles_decoded(*opj, image, c, "opj_decompress", &ours);
    expect_tiles_decoded(*grk, image, c, "grk_decompress", &ours);
  }
}

// The colour transform's derived default is derived again by a later finalize: a
// late tile-component of other reversibility turns it off in its tile, a late
// component everywhere.
TEST(ParameterOrderTest, TheDerivedColourTransformFollowsLateReversibility) {
  struct Case {
    const char* late_text;
    Refinalize again;
    bool main_on, tile_0_on, tile_1_on;
  };
  for (const Case& c : {Case{"reversible:T1C2=no", Refinalize::tile_1, true, true, false},
                        Case{"reversible:T1C2=no", Refinalize::list, true, true, false},
                        Case{"reversible:C2=no", Refinalize::list, false, false, false}}) {
    SCOPED_TRACE(std::string(c.late_text) +
                 (c.again == Refinalize::list ? ", finalize_list" : ", finalize_tile(1)"));
    const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 5);
    testing::ImageEncoder encoder(image, {"reversible=yes", "tile_size={32,32}"});
    ParameterGroup* root = encoder.codestream().get_parameter_root();
    ParameterGroup* cod = root->lookup_group("COD");
    auto transform_at = [cod](int tile) {
      bool on = false;
      EXPECT_TRUE(cod->object_for(tile, -1, 0, true)->read_bool("colour_transform", 0, 0, on));
      return on;
    };
    EXPECT_TRUE(transform_at(1));
    root->apply_text(c.late_text);
    if (c.again == Refinalize::list) {
      root->finalize_list();
    } else {
      root->finalize_tile(1);
    }
    EXPECT_EQ(transform_at(-1), c.main_on);
    EXPECT_EQ(transform_at(0), c.tile_0_on);
    EXPECT_EQ(transform_at(1), c.tile_1_on);
  }
}

std::string late_texts_label(const std::vector<std::string>& texts, const std::vector<std::string>& late) {
  std::string label = "texts";
  for (const std::string& text : texts) label += " " + text;
  for (const std::string& text : late) label += ", late " + text;
  return label;
}

// Encodes the image: texts, one finalize, the late texts, finalize_list again; the
// error text (empty without one).
std::string encode_with_late_texts(const Image& image, const std::vector<std::string>& texts,
                                   const std::vector<std::string>& late_texts, Bytes& codestream) {
  testing::ImageEncoder encoder(image, texts);
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  for (const std::string& text : late_texts) root->apply_text(text.c_str());
  return testing::error_text_of([&] {
    root->finalize_list();
    encoder.encode_all_tiles();
    encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    codestream = encoder.finish();
  });
}

// A kernel that a finalize chose for the reversibility is chosen again when the
// reversibility changes later; a kernel given beside the reversibility is kept.
TEST(ParameterOrderTest, TheDefaultKernelFollowsLateReversibility) {
  struct Case {
    std::vector<std::string> texts, late_texts;
    Refinalize again;
    int tile;
    const char* kernel;
  };
  // (A text gives an attribute once, so the later texts name attributes not given.)
  for (const Case& c : {Case{{}, {"reversible=yes"}, Refinalize::list, -1, "legall53"},
                        Case{{}, {"reversible=yes"}, Refinalize::list, 1, "legall53"},
                        Case{{"levels:T1=3"}, {"reversible=yes"}, Refinalize::list, 1, "legall53"},
                        Case{{"kernel=legall53"}, {"reversible=yes"}, Refinalize::list, 1, "legall53"},
                        Case{{"reversible=yes", "kernel=legall53"}, {"reversible:T1=no"},
                             Refinalize::tile_1, 1, "cdf97"}}) {
    SCOPED_TRACE(late_texts_label(c.texts, c.late_texts));
    const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 5);
    std::vector<std::string> texts = c.texts;
    texts.push_back("tile_size={32,32}");
    testing::ImageEncoder encoder(image, texts);
    ParameterGroup* root = encoder.codestream().get_parameter_root();
    for (const std::string& text : c.late_texts) root->apply_text(text.c_str());
    if (c.again == Refinalize::list) {
      root->finalize_list();
    } else {
      root->finalize_tile(1);
    }
    int kernel = -1;
    ParameterGroup* cod = root->lookup_group("COD")->object_for(c.tile, -1, 0, true);
    ASSERT_TRUE(cod->read_int("kernel", 0, 0, kernel));
    EXPECT_EQ(kernel, std::string(c.kernel) == "legall53" ? 1 : 0);
  }
}

// Steps given after a first finalize are used as they would have been before it: the
// defaults that finalize chose (derived steps off, the base step) are chosen again
// (the codestreams are compared in LateTextsGiveTheCodestreamOfOneFinalize).
TEST(ParameterOrderTest, StepsGivenAfterAFinalizeAreUsed) {
  struct Case {
    std::vector<std::string> texts, late_texts;
    bool derived;
    int record;
    float step;
  };
  for (const Case& c : {Case{{}, {"step_sizes=0.01"}, true, 0, 0.01f},
                        Case{{"reversible=yes"}, {"reversible:C0=no", "step_sizes:C0=0.01"}, true, 0, 0.01f},
                        Case{{}, {explicit_step_list()}, false, 4, 0.001f},
                        Case{{"levels=3"}, {explicit_step_list()}, false, 4, 0.001f}}) {
    SCOPED_TRACE(late_texts_label(c.texts, c.late_texts));
    const Image image = testing::make_image(kWidth, kHeight, 8, false, 1, 7);
    testing::ImageEncoder encoder(image, c.texts);
    ParameterGroup* root = encoder.codestream().get_parameter_root();
    for (const std::string& text : c.late_texts) root->apply_text(text.c_str());
    ASSERT_EQ(testing::error_text_of([&] { root->finalize_list(); }), "");
    ParameterGroup* qcd = root->lookup_group("QCD")->object_for(-1, 0, 0, true);
    bool derived = !c.derived;
    float step = 0.0f;
    ASSERT_TRUE(qcd->read_bool("derived_steps", 0, 0, derived));
    EXPECT_EQ(derived, c.derived);
    ASSERT_TRUE(qcd->read_float("step_sizes", c.record, 0, step));
    EXPECT_NEAR(step, c.step, c.step / 1000);
  }
}

// Texts given after a finalize (naming attributes not given before) and a second
// finalize give the codestream of all texts before one finalize.
TEST(ParameterOrderTest, LateTextsGiveTheCodestreamOfOneFinalize) {
  struct Case {
    std::vector<std::string> texts, late_texts;
  };
  for (const Case& c : {Case{{}, {"precinct_size={16,16}"}}, Case{{"levels=2"}, {"precinct_size={32,32},{16,16}"}},
                        Case{{}, {"reversible=yes"}}, Case{{"tile_size={32,32}"}, {"reversible=yes", "levels:T1=3"}},
                        Case{{}, {"levels=2", "block_size={32,32}"}}, Case{{}, {"step_sizes=0.01"}},
                        Case{{"reversible=yes"}, {"reversible:C0=no", "step_sizes:C0=0.01"}},
                        Case{{}, {explicit_step_list()}}, Case{{"levels=3"}, {explicit_step_list()}}}) {
    SCOPED_TRACE(late_texts_label(c.texts, c.late_texts));
    const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 19);
    Bytes codestream;
    ASSERT_EQ(encode_with_late_texts(image, c.texts, c.late_texts, codestream), "");
    std::vector<std::string> all = c.texts;
    all.insert(all.end(), c.late_texts.begin(), c.late_texts.end());
    EXPECT_EQ(codestream, testing::encode_image(image, all));
  }
}

// Explicit exponents of the reversible path: those the samples fit encode exactly;
// fewer magnitude bit-planes than the samples need are an error, not lost data.
TEST(ParameterOrderTest, ExplicitExponentsMustHoldTheSamples) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 1, 17);
  auto exponents = [](int ll, int hl_lh, int hh) {
    std::string text = "exponents=" + std::to_string(ll);
    for (int level = 0; level < 5; ++level) {
      text += "," + std::to_string(hl_lh) + "," + std::to_string(hl_lh) + "," + std::to_string(hh);
    }
    return text;
  };
  Bytes codestream;
  ASSERT_EQ(testing::error_text_of([&] {
              codestream = testing::encode_image(image, {"reversible=yes", exponents(9, 10, 11)});
            }),
            "");
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
  const std::string error = testing::error_text_of(
      [&] { testing::encode_image(image, {"reversible=yes", exponents(6, 6, 6)}); });
  EXPECT_THAT(error, ::testing::HasSubstr("magnitude bit-planes"));
}

// Derived exponents at the ends of the guard bits and of the precision: every legal
// combination encodes, and exactly.
TEST(ParameterOrderTest, DerivedExponentsSuitEveryGuardBitCountAndPrecision) {
  for (const int depth : {1, 2, 8, 16, 24}) {
    for (const int guard_bits : {0, 1, 7}) {
      for (const int components : {1, 3}) {
        SCOPED_TRACE("depth " + std::to_string(depth) + ", guard bits " + std::to_string(guard_bits) + ", " +
                     std::to_string(components) + " components");
        const Image image = testing::make_image(16, 16, depth, false, components, 11);
        Bytes codestream;
        ASSERT_EQ(testing::error_text_of([&] {
                    codestream = testing::encode_image(
                        image, {"reversible=yes", "guard_bits=" + std::to_string(guard_bits)});
                  }),
                  "");
        EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
      }
    }
  }
}

// Beyond 256 components (two-byte component numbers in COC and QCC), late styles of
// single components get their own objects as well.
TEST(ParameterOrderTest, LateStylesOfComponentsBeyond256) {
  constexpr int kComponents = 300;
  const Image image = testing::make_image(8, 8, 8, false, kComponents, 13);
  Bytes codestream;
  ASSERT_EQ(encode_with_late_texts(image, {"reversible=yes", "levels=2"},
                                   {"reversible:C299=no", "levels:C257=3"}, codestream),
            "");
  const Image decoded = testing::decode_image(codestream);
  ASSERT_EQ(decoded.size(), image.size());
  const CodecRect whole(CodecPoint(0, 0), CodecPoint(8, 8));
  for (int c = 0; c < kComponents; ++c) {
    const int difference = testing::largest_difference_in(decoded, image, c, whole);
    if (c == 299) {
      EXPECT_LE(difference, kLossyTolerance) << "component " << c;
    } else {
      EXPECT_EQ(difference, 0) << "component " << c;
    }
  }
}

// A value changed after the list was finalized and not finalized again is named when
// a tile that reads it is acquired (before, a tile given reversibility late was told
// only that its quantisation had no exponents, and a main object given fewer levels
// late was coded silently with the steps of the levels finalized before); the tiles
// that do not read it, and every tile once finalized again, are coded.
TEST(ParameterOrderTest, ValuesChangedAfterFinalizingAreNamedWhenATileReadingThemIsAcquired) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 1, 3);
  struct Case {
    const char* what;
    std::vector<std::string> late_texts;
    std::vector<int> finalize_tiles;  // -1 for the main header; finalize_list when {-2}
    int first_refused_tile;           // -1: every tile is coded
    const char* named;
  };
  const Case cases[] = {
      {"a tile's reversibility", {"reversible:T1=yes", "kernel:T1=legall53"}, {}, 1, "\"reversible\" of tile 1"},
      {"fewer main levels", {"levels=2"}, {}, 0, "\"levels\""},
      {"fewer main levels, only tile 1 finalized", {"levels=2"}, {1}, 0, "\"levels\""},
      {"a component's guard bits, only tile 0 finalized", {"guard_bits:C0=3"}, {0}, 0, "\"guard_bits\" of component 0"},
      {"fewer main levels, main header finalized", {"levels=2"}, {-1}, -1, ""},
      {"a tile's reversibility, that tile finalized", {"reversible:T1=yes"}, {1}, -1, ""},
      {"both, the list finalized", {"levels=2", "reversible:T3=yes"}, {-2}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(image, {"reversible=no", "tile_size={32,32}"});
    ParameterGroup* root = encoder.codestream().get_parameter_root();
    for (const std::string& text : c.late_texts) root->apply_text(text.c_str());
    for (const int tile : c.finalize_tiles) {
      if (tile == -2) {
        root->finalize_list();
      } else {
        root->finalize_tile(tile);
      }
    }
    for (int t = 0; t < kTiles; ++t) {
      const std::string error = testing::error_text_of([&] { encoder.encode_tile(t); });
      if (t != c.first_refused_tile) {
        ASSERT_EQ(error, "") << "tile " << t;
        continue;
      }
      EXPECT_THAT(error, ::testing::HasSubstr(c.named));
      EXPECT_THAT(error, ::testing::HasSubstr("after the coding parameters were last finalized"));
      EXPECT_THAT(error, ::testing::HasSubstr("finalize_list"));
      // Finalized again, the refused tile is coded from the values now given.
      root->finalize_list();
      ASSERT_EQ(testing::error_text_of([&] { encoder.encode_tile(t); }), "") << "tile " << t;
    }
    ASSERT_EQ(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0); }),
              "");
    const Image decoded = testing::decode_image(encoder.finish());
    EXPECT_LE(testing::largest_difference(decoded, image), kLossyTolerance);
  }
}

// A value given again as it stands changes nothing and leaves nothing to finalize.
TEST(ParameterOrderTest, AValueGivenAgainAsItStandsNeedsNoFurtherFinalize) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 1, 3);
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(image, {"reversible=yes", "levels=3", "tile_size={32,32}"});
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  ParameterGroup* cod = root->lookup_group("COD");
  ASSERT_EQ(testing::error_text_of([&] {
              cod->store_int("levels", 0, 0, 3);
              cod->store_bool("reversible", 0, 0, true);
              encoder.encode_all_tiles();
            }),
            "");
}

// The marker segments of each tile-part header (tile number -> segments), one
// tile-part per tile, the list's own kinds only.
std::map<int, std::vector<testing::Segment>> tile_header_segments(const Bytes& data) {
  std::map<int, std::vector<testing::Segment>> tiles;
  auto u16 = [&data](std::size_t at) { return data[at] << 8 | data[at + 1]; };
  std::size_t at = 2;
  while (at + 4 <= data.size() && u16(at) != 0xFF90) at += 2 + u16(at + 2);
  while (at + 12 <= data.size() && u16(at) == 0xFF90) {
    const int tile = u16(at + 4);
    const std::size_t length = static_cast<std::size_t>(u16(at + 6)) << 16 | u16(at + 8);
    std::size_t k = at + 12;
    while (k + 4 <= data.size() && u16(k) != 0xFF93) {
      const std::size_t segment = u16(k + 2);
      tiles[tile].push_back({u16(k), Bytes(data.begin() + k + 4, data.begin() + k + 2 + segment)});
      k += 2 + segment;
    }
    at += length;
  }
  return tiles;
}

std::vector<testing::Segment> written_segments(ParameterGroup* list, int tile) {
  testing::VectorOutput out;
  list->write_all_segments(&out, tile, 0);
  return testing::segments_of_header(out.bytes());
}

// A list read back from a codestream's headers (explicit steps in the main QCD, a QCC
// of component 2 there, a tile's QCD above it, a tile's own levels), copied into a new
// list without a transform and finalized, writes the headers that were read.
TEST(ParameterOrderTest, ACopyOfAListReadBackWritesTheSameHeaders) {
  const Image image = testing::make_image(96, 64, 8, false, 3, 41);
  Bytes codestream;
  ASSERT_EQ(testing::error_text_of([&] {
              codestream = testing::encode_image(
                  image, {explicit_step_list(), "tile_size={32,32}", "guard_bits:C2=2", "guard_bits:T5=3",
                          "derived_steps:T3=no", "levels:T4=3", "guard_bits:T2C0=2"});
            }),
            "");
  testing::MemorySource source(codestream, 512, CodestreamSource::seekable);
  Codestream reader;
  reader.start_decoding(source);
  // Open tiles keep the parameters of their headers (a closed one gives them up).
  const CodecRect tiles = reader.tile_range();
  std::vector<Tile> open_tiles;
  for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
    open_tiles.push_back(
        reader.acquire_tile(CodecPoint(tiles.origin.y + t / tiles.size.x, tiles.origin.x + t % tiles.size.x)));
  }
  ParameterGroup* read = reader.get_parameter_root();
  SizParameters copy;
  copy.copy_group_from(read, -1, -1, -1, 0, 0, false, false, false);
  copy.finalize();
  testing::build_parameter_list(&copy);
  copy.copy_list_from(read, 0, 0, false, false, false);
  ASSERT_EQ(testing::error_text_of([&] { copy.finalize_list(); }), "");
  std::vector<testing::Segment> main = testing::main_header_segments(codestream);
  const std::set<int> list_kinds = {0xFF51, 0xFF52, 0xFF53, 0xFF5C, 0xFF5D, 0xFF5E, 0xFF5F, 0xFF63};
  main.erase(std::remove_if(main.begin(), main.end(),
                            [&](const testing::Segment& s) { return list_kinds.count(s.code) == 0; }),
             main.end());
  std::vector<testing::Segment> main_copy;
  ASSERT_EQ(testing::error_text_of([&] { main_copy = written_segments(&copy, -1); }), "");
  EXPECT_EQ(main_copy, main);
  const auto read_tiles = tile_header_segments(codestream);
  for (int t = 0; t < 6; ++t) {
    SCOPED_TRACE("tile " + std::to_string(t));
    std::vector<testing::Segment> tile_copy;
    ASSERT_EQ(testing::error_text_of([&] { tile_copy = written_segments(&copy, t); }), "");
    const auto found = read_tiles.find(t);
    EXPECT_EQ(tile_copy, found != read_tiles.end() ? found->second : std::vector<testing::Segment>());
  }
  for (Tile& tile : open_tiles) tile.finish();
  reader.dispose();
}

// The tiles are laid out from the SIZ values given to start_encoding. A SIZ text given
// later through the parameter root, with or without a finalize after it, would make
// the header describe another image than the tiles hold (a cut-short codestream, or
// samples read at another precision, signedness or size): writing refuses it. The
// same value given again changes nothing and writes the image whole.
TEST(ParameterOrderTest, SizValuesCannotChangeOnceTheCodestreamIsStarted) {
  const Image image = testing::make_image(40, 24, 8, false, 1, 11);
  auto encode_with_late = [&](const std::string& late, bool finalize_again) {
    testing::ImageEncoder encoder(image, {"reversible=yes", "tile_size={16,16}"});
    ParameterGroup* root = encoder.codestream().get_parameter_root();
    root->apply_text(late.c_str());
    if (finalize_again) root->finalize_list();
    encoder.encode_all_tiles();
    encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
    return encoder.finish();
  };
  const char* const changes[] = {"precision=12",       "signed=yes",         "extent={30,30}",
                                 "tile_size={8,8}",    "image_origin={3,3}", "subsampling={2,2}",
                                 "profile=0",          "components=2"};
  for (const bool finalize_again : {false, true}) {
    for (const char* late : changes) {
      SCOPED_TRACE(std::string(late) + (finalize_again ? ", finalize_list again" : ""));
      EXPECT_THAT(testing::error_text_of([&] { encode_with_late(late, finalize_again); }),
                  ::testing::HasSubstr("SIZ"));
    }
    for (const char* same : {"precision=8", "tile_size={16,16}"}) {
      SCOPED_TRACE(same);
      Bytes codestream;
      ASSERT_EQ(testing::error_text_of([&] { codestream = encode_with_late(same, finalize_again); }), "");
      EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
    }
  }
}

// The SIZ values of a started codestream, given again through the parameter root in
// every form that keeps them (one record repeating for every component, a record per
// component, more records than components, stores of single fields, the same text
// twice), change nothing: the codestream is written whole and the peers decode it.
// A value that does change is refused at the very call that gives it, and the
// codestream it was refused for is still written whole afterwards.
TEST(ParameterOrderTest, SizValuesGivenAgainInAnyFormChangeNothingAndChangesAreRefusedWhenGiven) {
  const Image image = testing::make_image(70, 50, 8, false, 3, 17);
  const std::vector<std::string> same = {
      "precision=8",        "precision=8,8,8",         "precision=8,8,8,8,8",
      "signed=no",          "signed=no,no,no",         "subsampling={1,1}",
      "subsampling={1,1},{1,1},{1,1}",                 "component_size={50,70}",
      "component_size={50,70},{50,70},{50,70}",        "component_size={50,70},{50,70},{50,70},{50,70}",
      "extent={50,70}",     "image_origin={0,0}",      "tile_size={16,16}",
      "tile_origin={0,0}",  "components=3",            "profile=2",
      "precision=8"};
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(image, {"reversible=yes", "tile_size={16,16}"});
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  for (const std::string& text : same) {
    SCOPED_TRACE(text);
    ASSERT_EQ(testing::error_text_of([&] { EXPECT_TRUE(root->apply_text(text.c_str())); }), "");
  }
  ASSERT_EQ(testing::error_text_of([&] {
              for (int c = 0; c < 3; ++c) {
                root->store_int("precision", c, 0, 8);
                root->store_bool("signed", c, 0, false);
                root->store_int("subsampling", c, 0, 1);
                root->store_int("subsampling", c, 1, 1);
                root->store_int("component_size", c, 1, 70);
              }
              root->store_int("extent", 0, 1, 70);
              root->finalize_list();
            }),
            "");

  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"precision=12", [&] { root->apply_text("precision=12"); }},
      {"precision=8,8,12", [&] { root->apply_text("precision=8,8,12"); }},
      {"signed=no,yes", [&] { root->apply_text("signed=no,yes"); }},
      {"subsampling={1,1},{2,2}", [&] { root->apply_text("subsampling={1,1},{2,2}"); }},
      {"component_size={50,70},{50,70},{50,71}", [&] { root->apply_text("component_size={50,70},{50,70},{50,71}"); }},
      {"extent={50,71}", [&] { root->apply_text("extent={50,71}"); }},
      {"image_origin={1,0}", [&] { root->apply_text("image_origin={1,0}"); }},
      {"tile_size={16,32}", [&] { root->apply_text("tile_size={16,32}"); }},
      {"profile=0", [&] { root->apply_text("profile=0"); }},
      {"components=2", [&] { root->apply_text("components=2"); }},
      {"precision", [&] { root->store_int("precision", 2, 0, 9); }},
      {"component_size", [&] { root->store_int("component_size", 1, 0, 49); }},
      {"tile_origin", [&] { root->store_int("tile_origin", 0, 1, -3); }},
      {"signed", [&] { root->forget_attribute("signed"); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const std::string error = testing::error_text_of(change);
    EXPECT_THAT(error, ::testing::HasSubstr("cannot change once the codestream is created"));
    EXPECT_THAT(error, ::testing::HasSubstr(what.substr(0, what.find('='))));
  }

  encoder.encode_all_tiles();
  std::string warnings;
  ASSERT_EQ(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0); },
                                   warnings),
            "");
  const Bytes codestream = encoder.finish();
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(codestream, ::testing::TempDir() + "parameter_order_siz_again", 3)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
  }
}

// SizParameters handed over before finalize lack the geometry finalize derives: the
// refusal says that finalize is missing and what is lacking; once finalized, the same
// group starts the codestream.
TEST(ParameterOrderTest, SizParametersHandedOverBeforeFinalizeAreRefusedNamingFinalize) {
  testing::PatchableTarget target;
  SizParameters siz;
  for (const char* text : {"component_size={24,40}", "precision=8", "signed=no"}) ASSERT_TRUE(siz.apply_text(text));
  for (const bool in_memory : {false, true}) {
    Codestream codestream;
    const std::string error = testing::error_text_of([&] {
      if (in_memory) {
        codestream.start_in_memory(siz);
      } else {
        codestream.start_encoding(siz, target);
      }
    });
    EXPECT_THAT(error, ::testing::HasSubstr(in_memory ? "handed to start_in_memory" : "handed to start_encoding"));
    EXPECT_THAT(error, ::testing::HasSubstr("call SizParameters::finalize on them first"));
    EXPECT_THAT(error, ::testing::HasSubstr("\"extent\""));
    EXPECT_FALSE(codestream.exists());
  }
  siz.finalize();
  Codestream codestream;
  ASSERT_EQ(testing::error_text_of([&] { codestream.start_encoding(siz, target); }), "");
  EXPECT_EQ(codestream.region_of(-1).size, CodecPoint(24, 40));
  codestream.dispose();
}

// Coding values (COD, COC, QCD, QCC, RGN, POC and the tile-part layout) that apply to
// a tile already acquired are the values its data were coded with: a text or store
// given after that, with or without a finalize, which would make the headers describe
// another coding is refused at the call that gives it, and leaves the values as they
// were, so the codestream is still written whole. The same value given again, values
// of tiles not yet acquired, a finalize that changes nothing and the TLM entries
// (written with the main header) are taken.
TEST(ParameterOrderTest, CodingValuesOfAcquiredTilesCannotChange) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 23);
  const std::vector<std::string> texts = {"reversible=yes", "levels=3", "tile_size={32,32}"};
  struct Change {
    const char* what;                             // what the error names
    std::function<void(ParameterGroup*)> change;  // given through the parameter root
  };
  const std::vector<Change> changes = {
      {"levels", [](ParameterGroup* root) { root->apply_text("levels:C1=1"); }},
      {"reversible", [](ParameterGroup* root) { root->apply_text("reversible:C0=no"); }},
      {"block_modes", [](ParameterGroup* root) { root->apply_text("block_modes=causal"); }},
      {"levels", [](ParameterGroup* root) { root->apply_text("levels:T0=2"); }},
      {"levels", [](ParameterGroup* root) { root->apply_text("levels:T0C2=4"); }},
      {"precinct_size", [](ParameterGroup* root) { root->apply_text("precinct_size={16,16}"); }},
      {"block_size", [](ParameterGroup* root) { root->apply_text("block_size={16,16}"); }},
      {"layers", [](ParameterGroup* root) { root->apply_text("layers=3"); }},
      {"progression", [](ParameterGroup* root) { root->apply_text("progression:T0=RPCL"); }},
      {"guard_bits", [](ParameterGroup* root) { root->apply_text("guard_bits:C1=3"); }},
      {"roi_shift", [](ParameterGroup* root) { root->apply_text("roi_shift:C0=6"); }},
      {"tile_part_division", [](ParameterGroup* root) { root->apply_text("tile_part_division=R"); }},
      {"progression_changes",
       [](ParameterGroup* root) { root->apply_text("progression_changes={0,0,1,2,3,LRCP}"); }},
      {"levels", [](ParameterGroup* root) { root->lookup_group("COD")->store_int("levels", 0, 0, 4); }},
      {"levels",
       [](ParameterGroup* root) { root->lookup_group("COD")->object_for(0, 1)->store_int("levels", 0, 0, 1); }},
      {"exponents", [](ParameterGroup* root) { root->lookup_group("QCD")->forget_attribute("exponents"); }},
      {"levels",
       [](ParameterGroup* root) {
         root->apply_text("levels:C2=2");
         root->finalize_list();
       }},
  };
  const std::vector<std::string> same = {"levels:C1=3", "reversible:C0=yes", "levels:T0=3", "levels:T1C2=3",
                                         "block_size:T0={64,64}", "tlm_entries=4"};
  for (const bool only_acquired : {false, true}) {
    SCOPED_TRACE(only_acquired ? "tile 0 acquired" : "every tile coded");
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(image, texts);
    ParameterGroup* root = encoder.codestream().get_parameter_root();
    Tile first;
    if (only_acquired) {
      first = encoder.acquire(0);
    } else {
      encoder.encode_all_tiles();
    }
    for (const Change& c : changes) {
      SCOPED_TRACE(c.what);
      const std::string error = testing::error_text_of([&] { c.change(root); });
      EXPECT_THAT(error, ::testing::HasSubstr("tile 0"));
      EXPECT_THAT(error, ::testing::HasSubstr(c.what));
      EXPECT_THAT(error, ::testing::HasSubstr("already acquired"));
    }
    for (const std::string& text : same) {
      SCOPED_TRACE(text);
      ASSERT_EQ(testing::error_text_of([&] { EXPECT_TRUE(root->apply_text(text.c_str())); }), "");
    }
    ASSERT_EQ(testing::error_text_of([&] { root->finalize_list(); }), "");
    if (only_acquired) {
      encoder.push(first);
      for (int t = 1; t < kTiles; ++t) encoder.encode_tile(t);
    }
    ASSERT_EQ(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0); }),
              "");
    const Bytes codestream = encoder.finish();
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
    for (const testing::PeerDecoding& peer :
         testing::peer_decodings(codestream, ::testing::TempDir() + "parameter_order_coded_tiles", 3)) {
      ASSERT_TRUE(peer.image.has_value()) << peer.peer;
      EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
    }
  }
}

// Objects linked into the parameter list for tiles already coded (a tile object, a
// tile-component object, a further progression-change instance) would change what
// those tiles read: attach_to_list and append_instance refuse them at the call and
// leave the list as it was (a refused object stays detached, the caller's to delete).
// An object that reads the same, or one for a tile not yet acquired, is taken. A
// coded tile's own object deleted leaves its values in the list (a destructor cannot
// refuse), with a warning, so the codestream still decodes to the coded samples.
TEST(ParameterOrderTest, ObjectsLinkedOrDeletedForCodedTilesKeepTheirValues) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 43);
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(image, {"reversible=yes", "levels=3", "tile_size={32,32}", "levels:T1=2",
                                        "progression_changes:T2={0,0,1,4,3,RLCP}"});
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  for (int t = 0; t < 3; ++t) encoder.encode_tile(t);
  struct Link {
    const char* what;   // as the error names it
    const char* group;  // the object's kind
    int tile, component;
    const char* text;  // stored in it before linking
  };
  const std::vector<Link> refused = {
      {"Linking a COD object of tile 0", "COD", 0, -1, "levels=1"},
      {"Linking a QCD object of tile 2 of component 1", "QCD", 2, 1, "guard_bits=4"},
      {"Linking a POC object of tile 2", "POC", 2, -1, "progression_changes={0,0,1,4,3,LRCP}"},
      {"Linking a COD object of component 2", "COD", -1, 2, "levels=2"},
  };
  for (const Link& l : refused) {
    SCOPED_TRACE(l.what);
    ParameterGroup* group = root->lookup_group(l.group);
    ParameterGroup* object = group->make_instance();
    ASSERT_TRUE(object->apply_text(l.text));
    const std::string error = testing::error_text_of([&] {
      object->attach_to_list(root, l.tile, l.component, kTiles, group->component_count());
    });
    EXPECT_THAT(error, ::testing::HasSubstr(l.what));
    EXPECT_THAT(error, ::testing::HasSubstr("already acquired"));
    EXPECT_EQ(object->list_head(), object);
    delete object;
  }
  ParameterGroup* poc = root->lookup_group("POC")->existing_object_for(2, -1);
  ASSERT_NE(poc, nullptr);
  const auto instances = [poc] {
    int count = 0;
    for (ParameterGroup* each = poc; each != nullptr; each = each->next_instance()) ++count;
    return count;
  };
  const int before = instances();
  EXPECT_THAT(testing::error_text_of([&] { poc->append_instance(); }),
              ::testing::HasSubstr("Appending a POC instance of tile 2"));
  EXPECT_EQ(instances(), before);
  EXPECT_THAT(testing::error_text_of([&] { root->apply_text("progression_changes:T2={0,0,1,4,3,LRCP}"); }),
              ::testing::HasSubstr("tile 2"));
  EXPECT_EQ(instances(), before);
  // Taken: values a coded tile reads already, and values of tile 3.
  ASSERT_EQ(testing::error_text_of([&] {
              ParameterGroup* same = root->lookup_group("COD")->make_instance();
              same->store_int("levels", 0, 0, 3);
              same->attach_to_list(root, 0, -1, kTiles, 3);
              ParameterGroup* later = root->lookup_group("COD")->make_instance();
              later->store_int("levels", 0, 0, 1);
              later->store_bool("reversible", 0, 0, true);
              later->attach_to_list(root, 3, -1, kTiles, 3);
              root->finalize_tile(3);
            }),
            "");
  // Tile 1's own levels outlive its object.
  std::string warnings;
  ASSERT_EQ(testing::error_text_of([&] { delete root->lookup_group("COD")->existing_object_for(1, -1); }, warnings),
            "");
  EXPECT_THAT(warnings, ::testing::HasSubstr("A COD object of tile 1 was deleted while tiles already coded read"));
  int levels = 0;
  ASSERT_TRUE(root->lookup_group("COD")->object_for(1, 0)->read_int("levels", 0, 0, levels));
  EXPECT_EQ(levels, 2);
  encoder.encode_tile(3);
  ASSERT_EQ(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0); }),
            "");
  const Bytes codestream = encoder.finish();
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream, 0, testing::DecodeMode::strict), image), 0);
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(codestream, ::testing::TempDir() + "parameter_order_linked_objects", 3)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
  }
}

// Tiles coded alike and a tile coded otherwise: a change of any one of them is refused
// naming that tile, its own values given again are no change, and a tile not yet
// acquired still takes new values.
TEST(ParameterOrderTest, AChangeOfOneCodedTileAmongTilesCodedAlikeNamesThatTile) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 41);
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(image, {"reversible=yes", "levels=3", "tile_size={32,32}", "levels:T1=2"});
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  for (int t = 0; t < 3; ++t) encoder.encode_tile(t);
  ParameterGroup* cod = root->lookup_group("COD");
  struct Change {
    const char* what;
    const char* tile;  // as the error names it
    std::function<void()> change;
  };
  const std::vector<Change> refused = {
      {"block_modes:T2=causal", "tile 2,", [&] { root->apply_text("block_modes:T2=causal"); }},
      {"levels 1 in tile 1", "tile 1,", [&] { cod->object_for(1, -1)->store_int("levels", 0, 0, 1); }},
      {"levels:T0C1=2", "tile 0,", [&] { root->apply_text("levels:T0C1=2"); }},
      {"guard_bits:T2C0=3", "tile 2,", [&] { root->apply_text("guard_bits:T2C0=3"); }}};
  for (const Change& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(testing::error_text_of(c.change), ::testing::HasSubstr(std::string("coding values of ") + c.tile));
  }
  ASSERT_EQ(testing::error_text_of([&] {
              cod->object_for(1, -1)->store_int("levels", 0, 0, 2);
              EXPECT_TRUE(root->apply_text("levels:T2=3"));
              root->apply_text("levels:T3=1");
              root->finalize_tile(3);
              root->finalize_list();
            }),
            "");
  encoder.encode_tile(3);
  ASSERT_EQ(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0); }),
            "");
  EXPECT_EQ(testing::largest_difference(testing::decode_image(encoder.finish()), image), 0);
}

// Values of tiles not acquired yet may still be given after other tiles were coded:
// they are written into those tiles' headers, and every decoder follows them.
TEST(ParameterOrderTest, CodingValuesOfTilesNotYetAcquiredMayStillBeGiven) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 31);
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(image, {"reversible=yes", "levels=3", "tile_size={32,32}"});
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  for (int t = 0; t < 3; ++t) encoder.encode_tile(t);
  ASSERT_EQ(testing::error_text_of([&] {
              root->apply_text("levels:T3=1");
              root->apply_text("reversible:T3C2=no");
              root->finalize_tile(3);
              root->finalize_list();
            }),
            "");
  encoder.encode_tile(3);
  ASSERT_EQ(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0); }),
            "");
  const Bytes codestream = encoder.finish();
  const Image decoded = testing::decode_image(codestream);
  for (int t = 0; t < kTiles; ++t) {
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE("tile " + std::to_string(t) + ", component " + std::to_string(c));
      if (t == 3 && c == 2) {
        EXPECT_LE(tile_difference(decoded, image, t, c), kLossyTolerance);
      } else {
        EXPECT_EQ(tile_difference(decoded, image, t, c), 0);
      }
    }
  }
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(codestream, ::testing::TempDir() + "parameter_order_later_tiles", 3)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_LE(testing::largest_difference(*peer.image, decoded), 1) << peer.peer;
  }
}

// Once write_out has written the main header (here before any tile is coded), the
// values it gives are those the tiles read unless they have values of their own: a
// change of them (a store into a main object, a new component object) is refused
// when it is given; values of single tiles still to come go into their own headers.
TEST(ParameterOrderTest, ValuesOfAWrittenMainHeaderCannotChange) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 37);
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(image, {"reversible=yes", "levels=3", "tile_size={32,32}"});
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  ASSERT_EQ(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0); }),
            "");
  ASSERT_FALSE(encoder.written().empty());
  struct Change {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Change> changes = {
      {"levels:C1=2", [&] { root->apply_text("levels:C1=2"); }},
      {"levels=2", [&] { root->lookup_group("COD")->store_int("levels", 0, 0, 2); }},
      {"guard_bits:C2=3", [&] { root->apply_text("guard_bits:C2=3"); }},
      {"roi_shift:C0=4", [&] { root->apply_text("roi_shift:C0=4"); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const std::string error = testing::error_text_of(c.change);
    EXPECT_THAT(error, ::testing::HasSubstr("main header"));
    EXPECT_THAT(error, ::testing::HasSubstr(c.what));
  }
  ASSERT_EQ(testing::error_text_of([&] {
              root->apply_text("levels:T3=1");
              root->apply_text("levels:C1=3");
              root->finalize_list();
            }),
            "");
  encoder.encode_all_tiles();
  ASSERT_EQ(testing::error_text_of([&] { encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0); }),
            "");
  const Bytes codestream = encoder.finish();
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(codestream, ::testing::TempDir() + "parameter_order_main_header", 3)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
  }
}

// A list finalized with the defaults (5 levels, irreversible) takes the values of a
// list copied into it afterwards, at every kind of position; they are written once
// the list is finalized again, and a tile acquired before that is refused.
struct CopyCase {
  const char* label;
  std::vector<std::string> source_texts;
  int (*levels_at)(int tile, int component);
};

std::vector<CopyCase> copy_cases() {
  return {
      {"main levels", {"levels=3", "reversible=yes"}, [](int, int) { return 3; }},
      {"tile levels", {"reversible=yes", "levels:T1=2"}, [](int t, int) { return t == 1 ? 2 : 5; }},
      {"component levels", {"reversible=yes", "levels:C2=1"}, [](int, int c) { return c == 2 ? 1 : 5; }},
      {"tile-component levels",
       {"reversible=yes", "levels=4", "levels:T3C1=0"},
       [](int t, int c) { return t == 3 && c == 1 ? 0 : 4; }},
  };
}

std::unique_ptr<SizParameters> copy_source(const std::vector<std::string>& texts) {
  std::unique_ptr<SizParameters> source = testing::make_parameter_list(kTiles, 3);
  for (const std::string& text : texts) EXPECT_TRUE(source->apply_text(text.c_str())) << text;
  return source;
}

// The levels a decoder reads for each tile and component of a codestream.
std::vector<std::vector<int>> levels_read_back(const Bytes& codestream) {
  testing::MemorySource source(codestream, 512, CodestreamSource::seekable);
  Codestream reader;
  reader.start_decoding(source);
  std::vector<Tile> open_tiles;
  for (int t = 0; t < kTiles; ++t) open_tiles.push_back(reader.acquire_tile(CodecPoint(t / 2, t % 2)));
  ParameterGroup* cod = reader.get_parameter_root()->lookup_group("COD");
  std::vector<std::vector<int>> levels(kTiles, std::vector<int>(3, -1));
  for (int t = 0; t < kTiles; ++t) {
    for (int c = 0; c < 3; ++c) cod->object_for(t, c, 0, true)->read_int("levels", 0, 0, levels[t][c]);
  }
  for (Tile& tile : open_tiles) tile.finish();
  reader.dispose();
  return levels;
}

TEST(ParameterOrderTest, AListCopiedAfterFinalizeTakesEffectOnceFinalizedAgain) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 31);
  for (const CopyCase& c : copy_cases()) {
    SCOPED_TRACE(c.label);
    const std::unique_ptr<SizParameters> source = copy_source(c.source_texts);
    Bytes codestream;
    ASSERT_EQ(testing::error_text_of([&] {
                testing::ImageEncoder encoder(image, {"tile_size={32,32}"});
                ParameterGroup* root = encoder.codestream().get_parameter_root();
                root->copy_list_from(source.get(), 0, 0, false, false, false);
                root->finalize_list();
                encoder.encode_all_tiles();
                encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
                codestream = encoder.finish();
              }),
              "");
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
    const std::vector<std::vector<int>> levels = levels_read_back(codestream);
    for (int t = 0; t < kTiles; ++t) {
      for (int component = 0; component < 3; ++component) {
        EXPECT_EQ(levels[t][component], c.levels_at(t, component)) << "tile " << t << ", component " << component;
      }
    }
  }
}

// Copied values change what the last finalize derived from: a tile acquired without
// finalizing again is refused, naming the copied value.
TEST(ParameterOrderTest, AListCopiedAfterFinalizeIsRefusedForTilesUntilFinalizedAgain) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 31);
  for (const CopyCase& c : copy_cases()) {
    SCOPED_TRACE(c.label);
    const std::unique_ptr<SizParameters> source = copy_source(c.source_texts);
    testing::ImageEncoder encoder(image, {"tile_size={32,32}"});
    encoder.codestream().get_parameter_root()->copy_list_from(source.get(), 0, 0, false, false, false);
    EXPECT_THAT(testing::error_text_of([&] { encoder.encode_all_tiles(); }),
                ::testing::HasSubstr("was changed after the coding parameters were last finalized"));
  }
}

// Values derived by the target's finalize and not given by the source stay derived:
// a copy of the reversibility alone makes the next finalize choose the kernel and the
// quantisation for it, and a copy of irreversible values keeps the derived steps.
TEST(ParameterOrderTest, ValuesDerivedBeforeACopyAreDerivedAgainAfterIt) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 37);
  struct Case {
    std::vector<std::string> source_texts;
    bool exact;
  };
  for (const Case& c : {Case{{"reversible=yes"}, true}, Case{{"levels=2"}, false},
                        Case{{"reversible=yes", "kernel=legall53", "levels=1"}, true}}) {
    SCOPED_TRACE(late_texts_label(c.source_texts, {}));
    const std::unique_ptr<SizParameters> source = copy_source(c.source_texts);
    Bytes codestream;
    ASSERT_EQ(testing::error_text_of([&] {
                testing::ImageEncoder encoder(image, {"tile_size={32,32}"});
                ParameterGroup* root = encoder.codestream().get_parameter_root();
                root->copy_list_from(source.get(), 0, 0, false, false, false);
                root->finalize_list();
                encoder.encode_all_tiles();
                encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
                codestream = encoder.finish();
              }),
              "");
    const int difference = testing::largest_difference(testing::decode_image(codestream), image);
    if (c.exact) {
      EXPECT_EQ(difference, 0);
    } else {
      EXPECT_LE(difference, kLossyTolerance);
    }
  }
}

// A copy that would change the values of a tile already coded is refused like any
// other change of them and leaves the list as it was: the codestream is still written
// whole with the values it was started with (5 levels, irreversible).
TEST(ParameterOrderTest, ACopyIntoAListWithTilesAlreadyCodedIsRefused) {
  const Image image = testing::make_image(kWidth, kHeight, 8, false, 3, 43);
  const std::unique_ptr<SizParameters> source = copy_source({"levels=3", "reversible=yes"});
  Bytes codestream;
  ASSERT_EQ(testing::error_text_of([&] {
              testing::ImageEncoder encoder(image, {"tile_size={32,32}"});
              ParameterGroup* root = encoder.codestream().get_parameter_root();
              encoder.encode_tile(0);
              EXPECT_THAT(testing::error_text_of(
                              [&] { root->copy_list_from(source.get(), 0, 0, false, false, false); }),
                          ::testing::HasSubstr("The values are left as they were."));
              int levels = 0;
              EXPECT_TRUE(root->lookup_group("COD")->read_int("levels", 0, 0, levels));
              EXPECT_EQ(levels, 5);
              for (int t = 1; t < kTiles; ++t) encoder.encode_tile(t);
              encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
              codestream = encoder.finish();
            }),
            "");
  EXPECT_LE(testing::largest_difference(testing::decode_image(codestream), image), kLossyTolerance);
  EXPECT_EQ(levels_read_back(codestream), std::vector<std::vector<int>>(kTiles, std::vector<int>(3, 5)));
}

}  // namespace
}  // namespace jp2codec
