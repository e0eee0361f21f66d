// Walks over a whole list: which object a segment goes to, which objects write
// segments against which reference, finalizing order and copies between lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jp2codec/params.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using ::testing::ElementsAre;
using testing::error_text_of;
using ::testing::HasSubstr;
using testing::make_parameter_list;
using testing::Segment;
using testing::segments_of_header;
using testing::VectorOutput;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<SizParameters> finalized_list(const std::vector<std::string>& texts) {
  auto siz = std::make_unique<SizParameters>();
  std::vector<std::string> all = {"extent={32,32}", "components=3", "precision=8",
                                  "tile_size={16,16}"};
  all.insert(all.end(), texts.begin(), texts.end());
  EXPECT_TRUE(testing::apply_texts_and_build(siz.get(), all).empty());
  siz->finalize_list();
  return siz;
}

std::vector<int> codes_of(const std::vector<Segment>& segments) {
  std::vector<int> codes;
  for (const Segment& segment : segments) codes.push_back(segment.code);
  return codes;
}

std::vector<Segment> header_segments(ParameterGroup* list, int tile) {
  VectorOutput out;
  list->write_all_segments(&out, tile, 0);
  return segments_of_header(out.bytes());
}

TEST(OfferSegmentTest, PocSegmentsOfOneTileFillSuccessiveInstances) {
  auto list = make_parameter_list(2, 3);
  const Bytes poc = {0x00, 0x00, 0x00, 0x01, 0x21, 0x03, 0x00};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(list->offer_segment(0xFF5F, 7, poc.data(), 1, i)) << i;
  }
  ParameterGroup* group = list->lookup_group("POC");
  for (int i = 0; i < 3; ++i) {
    ParameterGroup* instance = group->object_for(1, -1, i, true);
    ASSERT_NE(instance, nullptr) << i;
    EXPECT_EQ(instance->own_record_count("progression_changes"), 1) << i;
    EXPECT_TRUE(instance->has_segment_mark());
  }
}

TEST(OfferSegmentTest, SecondCodForTheSameHeaderIsRefused) {
  auto list = make_parameter_list(0, 1);
  const Bytes cod = {0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01};
  EXPECT_TRUE(list->offer_segment(0xFF52, 10, cod.data(), -1, 0));
  EXPECT_FALSE(list->offer_segment(0xFF52, 10, cod.data(), -1, 0));
  EXPECT_FALSE(list->offer_segment(0xFF64, 10, cod.data(), -1, 0));  // COM: nobody's
}

TEST(OfferSegmentTest, TileSegmentsBeyondTheTileCountAreNotTaken) {
  auto list = make_parameter_list(2, 1);
  const Bytes cod = {0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01};
  EXPECT_FALSE(list->offer_segment(0xFF52, 10, cod.data(), 2, 0));
  EXPECT_TRUE(list->offer_segment(0xFF52, 10, cod.data(), 1, 0));
}

TEST(OfferSegmentTest, ASegmentForAComponentBeyondTheCountIsNotRead) {
  struct Case {
    int code;
    Bytes body;
  };
  const Case cases[] = {{0xFF53, {0x03, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01}},
                        {0xFF5D, {0x05, 0x20, 0x40}},
                        {0xFF5E, {0xFF, 0x00, 0x09}}};
  for (const Case& c : cases) {
    auto list = make_parameter_list(2, 3);
    bool taken = true;
    std::string warnings;
    EXPECT_EQ(error_text_of(
                  [&] {
                    taken = list->offer_segment(c.code, static_cast<int>(c.body.size()),
                                                c.body.data(), 1, 0);
                  },
                  warnings),
              "");
    EXPECT_FALSE(taken) << std::hex << c.code;
    EXPECT_THAT(warnings, HasSubstr("but the codestream's last component is 2")) << std::hex << c.code;
    for (ParameterGroup* group = list.get(); group != nullptr; group = group->next_group()) {
      for (int component = -1; component < group->component_count(); ++component) {
        EXPECT_EQ(group->existing_object_for(1, component), nullptr) << group->name();
      }
    }
  }
}

TEST(WriteAllSegmentsTest, MainHeaderHoldsEveryGroupInListOrder) {
  auto list = finalized_list({"roi_shift=4", "levels:C2=1", "guard_bits:C1=2",
                              "progression_changes={0,0,1,33,3,RPCL}", "registration={0.5,0.5}"});
  const std::vector<Segment> segments = header_segments(list.get(), -1);
  // SIZ, COD, COC 2, QCD, QCC 1, RGN for every component (the kind writes a segment
  // per component), POC, CRG. Component 2 has no QCD object of its own: no QCC.
  EXPECT_THAT(codes_of(segments), ElementsAre(0xFF51, 0xFF52, 0xFF53, 0xFF5C, 0xFF5D, 0xFF5E,
                                              0xFF5E, 0xFF5E, 0xFF5F, 0xFF63));
  EXPECT_EQ(segments[2].body[0], 2);
  EXPECT_EQ(segments[4].body[0], 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(segments[5 + c].body, (Bytes{Bytes::value_type(c), 0, 4}));
  // Counting gives the same total as writing.
  list->reset_marks();
  VectorOutput out;
  const std::int64_t written = list->write_all_segments(&out, -1, 0);
  list->reset_marks();
  EXPECT_EQ(list->write_all_segments(nullptr, -1, 0), written);
}

TEST(WriteAllSegmentsTest, TileHeadersHoldOnlyWhatDiffersFromTheMainHeader) {
  auto list = finalized_list({"levels:T1=2", "levels:T1C0=2", "levels:T2C0=3", "guard_bits:T2C1=3",
                              "progression_changes:T3={0,0,1,33,3,LRCP}"});
  header_segments(list.get(), -1);
  EXPECT_TRUE(header_segments(list.get(), 0).empty());
  // Tile 1: its COD; component 0 equals the tile's COD and is left out.
  EXPECT_THAT(codes_of(header_segments(list.get(), 1)), ElementsAre(0xFF52));
  // Tile 2: tile-components that differ from the main header: COC 0 and QCC 1.
  const std::vector<Segment> tile2 = header_segments(list.get(), 2);
  EXPECT_THAT(codes_of(tile2), ElementsAre(0xFF53, 0xFF5D));
  EXPECT_EQ(tile2[0].body[0], 0);
  EXPECT_EQ(tile2[1].body[0], 1);
  EXPECT_THAT(codes_of(header_segments(list.get(), 3)), ElementsAre(0xFF5F));
}

TEST(WriteAllSegmentsTest, WrittenObjectsRefuseTextsUntilMarksAreReset) {
  auto list = finalized_list({});
  header_segments(list.get(), -1);
  EXPECT_THAT(error_text_of([&] { list->apply_text("levels=3"); }), HasSubstr("marker segment"));
  list->reset_marks();
  EXPECT_EQ(error_text_of([&] { list->apply_text("levels=3"); }), "");
}

TEST(FinalizeTest, FinalizeTileTouchesOnlyThatTile) {
  auto list = make_parameter_list(2, 2);
  for (const char* text : {"extent={8,8}", "components=2", "precision=8", "signed=no",
                           "subsampling={1,1}", "reversible:T1=yes"}) {
    ASSERT_TRUE(list->apply_text(text));
  }
  list->finalize_tile(-1);
  ParameterGroup* tile = list->lookup_group("COD")->object_for(1, -1, 0, true);
  int kernel = -1;
  EXPECT_FALSE(tile->read_int("kernel", 0, 0, kernel, false));
  list->finalize_tile(1);
  ASSERT_TRUE(tile->read_int("kernel", 0, 0, kernel, false));
  EXPECT_EQ(kernel, 1);  // follows the tile's own reversibility
}

// Every header of a list, the main header and then each tile's first tile-part header,
// one line of hexadecimal bytes each.
std::vector<std::string> all_headers(ParameterGroup* list) {
  std::vector<std::string> headers;
  for (int tile = -1; tile < list->lookup_group("COD")->tile_count(); ++tile) {
    VectorOutput out;
    list->write_all_segments(&out, tile, 0);
    headers.push_back(testing::hex_of(out.bytes()));
  }
  return headers;
}

void store_records(ParameterGroup* object, const char* name, const std::vector<double>& values) {
  for (int r = 0; r < static_cast<int>(values.size()); ++r) {
    if (std::string(name) == "exponents") {
      object->store_int(name, r, 0, static_cast<int>(values[static_cast<std::size_t>(r)]));
    } else {
      object->store_float(name, r, 0, values[static_cast<std::size_t>(r)]);
    }
  }
}

// A value the application stores where a finalize derived one is the application's:
// later finalizes (of the list or of the value's tile) keep it, as they keep the same
// value given as a text before the first finalize. The headers written are compared
// with those of that list.
TEST(FinalizeTest, ValuesStoredOverDerivedOnesAreKeptByLaterFinalizes) {
  struct Case {
    const char* label;
    std::vector<std::string> texts;
    std::function<void(ParameterGroup*)> store;
    std::vector<std::string> given_before;  // the same values as texts, before finalize
    int refinalized_tile;                   // -2: finalize_list, else finalize_tile(t)
  };
  auto cod = [](ParameterGroup* list, int tile, int component) {
    return list->lookup_group("COD")->object_for(tile, component, 0, false);
  };
  auto qcd = [](ParameterGroup* list, int tile, int component) {
    return list->lookup_group("QCD")->object_for(tile, component, 0, false);
  };
  const std::vector<double> exponents = {12, 12, 12, 13};
  const std::vector<double> steps = {0.5, 0.25, 0.25, 0.125};
  const std::vector<Case> cases = {
      {"kernel", {}, [&](ParameterGroup* l) { cod(l, -1, -1)->store_int("kernel", 0, 0, 1); },
       {"kernel=legall53"}, -2},
      {"colour transform", {}, [&](ParameterGroup* l) { cod(l, -1, -1)->store_bool("colour_transform", 0, 0, false); },
       {"colour_transform=no"}, -2},
      {"precinct switch", {"precinct_size={16,16}"},
       [&](ParameterGroup* l) { cod(l, -1, -1)->store_bool("use_precincts", 0, 0, false); },
       {"precinct_size={16,16}", "use_precincts=no"}, -2},
      {"precinct switch of a tile", {"precinct_size:T1={8,8}"},
       [&](ParameterGroup* l) { cod(l, 1, -1)->store_bool("use_precincts", 0, 0, false); },
       {"precinct_size:T1={8,8}", "use_precincts:T1=no"}, 1},
      {"exponents", {"reversible=yes", "levels=1"},
       [&](ParameterGroup* l) { store_records(qcd(l, -1, -1), "exponents", exponents); },
       {"reversible=yes", "levels=1", "exponents=12,12,12,13"}, -2},
      {"exponents of a component", {"reversible=yes", "levels=1", "guard_bits:C1=2"},
       [&](ParameterGroup* l) { store_records(qcd(l, -1, 1), "exponents", exponents); },
       {"reversible=yes", "levels=1", "guard_bits:C1=2", "exponents:C1=12,12,12,13"}, -2},
      {"step sizes", {"levels=1"}, [&](ParameterGroup* l) { store_records(qcd(l, -1, -1), "step_sizes", steps); },
       {"levels=1", "step_sizes=0.5,0.25,0.25,0.125"}, -2},
      {"step sizes of a tile-component", {"levels=1", "guard_bits:T2C0=2"},
       [&](ParameterGroup* l) { store_records(qcd(l, 2, 0), "step_sizes", steps); },
       {"levels=1", "guard_bits:T2C0=2", "step_sizes:T2C0=0.5,0.25,0.25,0.125"}, 2},
      {"step sizes of the main object over a component's derived ones", {"levels=1", "guard_bits:C1=2"},
       [&](ParameterGroup* l) { store_records(qcd(l, -1, -1), "step_sizes", steps); },
       {"levels=1", "guard_bits:C1=2", "step_sizes=0.5,0.25,0.25,0.125"}, -2},
      {"exponents of the main object over a component's derived ones",
       {"reversible=yes", "levels=1", "guard_bits:C1=2"},
       [&](ParameterGroup* l) { store_records(qcd(l, -1, -1), "exponents", exponents); },
       {"reversible=yes", "levels=1", "guard_bits:C1=2", "exponents=12,12,12,13"}, -2},
      {"base step", {}, [&](ParameterGroup* l) { qcd(l, -1, -1)->store_float("base_step", 0, 0, 0.01); },
       {"base_step=0.01"}, -2},
      {"derived-steps choice", {}, [&](ParameterGroup* l) { qcd(l, -1, -1)->store_bool("derived_steps", 0, 0, true); },
       {"derived_steps=yes"}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto list = finalized_list(c.texts);
    c.store(list.get());
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(error_text_of([&] {
                  if (c.refinalized_tile == -2) {
                    list->finalize_list();
                  } else {
                    list->finalize_tile(c.refinalized_tile);
                  }
                }),
                "");
    }
    auto given = finalized_list(c.given_before);
    std::vector<std::string> headers, expected;
    std::string warnings;
    ASSERT_EQ(error_text_of([&] { headers = all_headers(list.get()); }, warnings), "");
    ASSERT_EQ(error_text_of([&] { expected = all_headers(given.get()); }, warnings), "");
    EXPECT_EQ(headers, expected);
  }
}

// A store of the very value a finalize derived makes it given all the same: it is
// listed with the given values, and a later reversibility no longer chooses the kernel.
TEST(FinalizeTest, AValueStoredAsDerivedIsGivenFromThen) {
  auto list = finalized_list({});
  ParameterGroup* cod = list->lookup_group("COD");
  auto given_text = [&] {
    testing::RecordingSink sink;
    cod->print_object_text(&sink, true);
    return sink.text();
  };
  EXPECT_THAT(given_text(), ::testing::Not(HasSubstr("kernel=")));
  cod->store_int("kernel", 0, 0, 1);
  EXPECT_THAT(given_text(), HasSubstr("kernel=legall53"));
  cod->store_bool("reversible", 0, 0, false);
  list->finalize_list();
  int kernel = -1;
  ASSERT_TRUE(cod->read_int("kernel", 0, 0, kernel));
  EXPECT_EQ(kernel, 1);  // derived, an irreversible path would take the 9/7 kernel
}

TEST(CopyTest, CopyGroupSkipsComponents) {
  auto source = make_parameter_list(1, 3);
  ASSERT_TRUE(source->apply_text("levels:C2=4"));
  ASSERT_TRUE(source->apply_text("levels:T0C1=2"));
  auto target = make_parameter_list(1, 2);
  ParameterGroup* to = target->lookup_group("COD");
  to->copy_group_from(source->lookup_group("COD"), -1, -1, -1, 1, 0, false, false, false);
  int levels = 0;
  ASSERT_NE(to->existing_object_for(-1, 1), nullptr);
  ASSERT_TRUE(to->object_for(-1, 1, 0, true)->read_int("levels", 0, 0, levels));
  EXPECT_EQ(levels, 4);
  EXPECT_EQ(to->existing_object_for(-1, 0), nullptr);
  to->copy_group_from(source->lookup_group("COD"), 0, 0, -1, 1, 0, false, false, false);
  ASSERT_NE(to->existing_object_for(0, 0), nullptr);
  ASSERT_TRUE(to->object_for(0, 0, 0, true)->read_int("levels", 0, 0, levels));
  EXPECT_EQ(levels, 2);
}

TEST(CopyTest, CopiesOnlyIntoUntouchedObjectsAndNeverIntoMarkedOnes) {
  auto source = make_parameter_list(0, 1);
  for (const char* text : {"extent={8,8}", "components=1", "subsampling={1,1}"}) {
    ASSERT_TRUE(source->apply_text(text));
  }
  source->finalize();
  ASSERT_TRUE(source->apply_text("levels=4"));
  ASSERT_TRUE(source->apply_text("guard_bits=3"));
  auto target = make_parameter_list(0, 1);
  ASSERT_TRUE(target->apply_text("levels=1"));
  target->copy_list_from(source.get(), 0, 0, false, false, false);
  int value = 0;
  ASSERT_TRUE(target->lookup_group("COD")->read_int("levels", 0, 0, value));
  EXPECT_EQ(value, 1);  // set explicitly, so left alone
  ASSERT_TRUE(target->lookup_group("QCD")->read_int("guard_bits", 0, 0, value));
  EXPECT_EQ(value, 3);

  auto marked = make_parameter_list(0, 1);
  const Bytes rgn = {0x00, 0x00, 0x02};
  ASSERT_TRUE(marked->offer_segment(0xFF5E, 3, rgn.data(), -1, 0));
  ASSERT_TRUE(source->apply_text("roi_shift:C0=5"));
  EXPECT_THAT(
      error_text_of([&] { marked->copy_list_from(source.get(), 0, 0, false, false, false); }),
      HasSubstr("marker segment"));
  EXPECT_THAT(error_text_of([&] {
                target->lookup_group("COD")->copy_group_from(source->lookup_group("QCD"), -1, -1,
                                                             -1, 0, 0, false, false, false);
              }),
              HasSubstr("Cannot copy QCD"));
}

// A copy of a finalized list keeps the kernel and the precinct switch as choices of
// finalize: reversibility and precinct sizes given to the copy choose them again.
TEST(CopyTest, ChoicesOfTheSourcesFinalizeAreMadeAgainInTheCopy) {
  auto source = finalized_list({});
  auto target = std::make_unique<SizParameters>();
  target->copy_group_from(source.get(), -1, -1, -1, 0, 0, false, false, false);
  target->finalize();
  testing::build_parameter_list(target.get());
  target->copy_list_from(source.get(), 0, 0, false, false, false);
  ASSERT_TRUE(target->apply_text("reversible=yes"));
  ASSERT_TRUE(target->apply_text("precinct_size={16,16}"));
  target->finalize_list();
  ParameterGroup* cod = target->lookup_group("COD");
  int kernel = -1;
  bool use_precincts = false;
  ASSERT_TRUE(cod->read_int("kernel", 0, 0, kernel));
  ASSERT_TRUE(cod->read_bool("use_precincts", 0, 0, use_precincts));
  EXPECT_EQ(kernel, 1);  // legall53
  EXPECT_TRUE(use_precincts);
  EXPECT_EQ(error_text_of([&] { header_segments(target.get(), -1); }), "");
}

// A finalize of the target derives values, it does not give them: a copy made after
// it replaces them, a value the finalize chose by default among them too (and the
// next finalize derives the rest again from the copied values), while values the
// target was given are kept.
TEST(CopyTest, ValuesTheTargetsFinalizeDerivedAreReplacedByTheCopy) {
  auto target = finalized_list({"guard_bits=1", "levels:C1=2"});
  auto source = testing::make_parameter_list(4, 3);
  for (const char* text : {"levels=3", "guard_bits=3", "levels:T2=1", "levels:C1=4", "colour_transform=no"}) {
    ASSERT_TRUE(source->apply_text(text));
  }
  target->copy_list_from(source.get(), 0, 0, false, false, false);
  ParameterGroup* cod = target->lookup_group("COD");
  auto levels_at = [cod](int tile, int component) {
    int levels = -1;
    EXPECT_TRUE(cod->object_for(tile, component, 0, true)->read_int("levels", 0, 0, levels));
    return levels;
  };
  EXPECT_EQ(levels_at(-1, -1), 3);
  EXPECT_EQ(levels_at(2, 0), 1);
  EXPECT_EQ(levels_at(-1, 1), 2);  // given to the target
  int guard_bits = 0;
  ASSERT_TRUE(target->lookup_group("QCD")->read_int("guard_bits", 0, 0, guard_bits));
  EXPECT_EQ(guard_bits, 1);  // given to the target
  ASSERT_EQ(error_text_of([&] { target->finalize_list(); }), "");
  const std::vector<Segment> segments = header_segments(target.get(), -1);
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments[1].code, 0xFF52);
  EXPECT_EQ(segments[1].body[4], 0);  // the colour transform the copy gave, not the default
  EXPECT_EQ(segments[1].body[5], 3);  // the main COD's levels
  EXPECT_EQ(error_text_of([&] { header_segments(target.get(), 2); }), "");
}

// A source grid of 3 x 2 tiles of 32 x 32 samples, tiles 1 and 4 with levels of their
// own. Under each of the eight orientations the target is made as a codestream makes
// it (the SIZ copied with the transform, then the list built), and a tile's levels
// must land on the target tile that holds the tile's first sample, mapped by the
// transform (transposed, then each flip negating its coordinate).
// The grid's first tile at source sample (first_y, first_x) relative to the image.
void expect_tile_parameters_follow_their_tile(const std::vector<std::string>& geometry, int first_y,
                                              int first_x) {
  auto source = std::make_unique<SizParameters>();
  std::vector<std::string> texts = geometry;
  for (const char* text : {"components=1", "precision=8", "levels=5", "levels:T1=2", "levels:T4=3"}) {
    texts.push_back(text);
  }
  EXPECT_TRUE(testing::apply_texts_and_build(source.get(), texts).empty());
  source->finalize_list();
  int image_origin[2];
  for (int field = 0; field < 2; ++field) {
    ASSERT_TRUE(source->read_int("image_origin", 0, field, image_origin[field]));
  }
  for (int orientation = 0; orientation < 8; ++orientation) {
    const bool transpose = (orientation & 1) != 0;
    const bool vertical_flip = (orientation & 2) != 0;
    const bool horizontal_flip = (orientation & 4) != 0;
    SCOPED_TRACE("transpose " + std::to_string(transpose) + ", vertical flip " +
                 std::to_string(vertical_flip) + ", horizontal flip " +
                 std::to_string(horizontal_flip));
    auto target = std::make_unique<SizParameters>();
    target->copy_group_from(source.get(), -1, -1, -1, 0, 0, transpose, vertical_flip,
                            horizontal_flip);
    target->finalize();
    testing::build_parameter_list(target.get());
    target->copy_list_from(source.get(), 0, 0, transpose, vertical_flip, horizontal_flip);
    target->finalize_list();
    int origin[2], size[2];
    for (int field = 0; field < 2; ++field) {
      ASSERT_TRUE(target->read_int("tile_origin", 0, field, origin[field]));
      ASSERT_TRUE(target->read_int("tile_size", 0, field, size[field]));
    }
    const testing::TileGrid grid = testing::tile_grid_of(target.get());
    ASSERT_EQ(grid.count(), 6);
    std::vector<int> expected(6, 5);
    for (const auto& [tile, levels] : {std::pair<int, int>{1, 2}, {4, 3}}) {
      // A sample inside the source tile (its first one that lies in the image).
      int y = std::max(first_y + tile / 3 * 32, image_origin[0]);
      int x = std::max(first_x + tile % 3 * 32, image_origin[1]);
      if (transpose) std::swap(y, x);
      if (vertical_flip) y = -y;
      if (horizontal_flip) x = -x;
      // The mapped sample lies inside the target grid, at or after its tile origin.
      const auto row = static_cast<int>((std::int64_t{y} - origin[0]) / size[0]);
      const auto column = static_cast<int>((std::int64_t{x} - origin[1]) / size[1]);
      expected[static_cast<std::size_t>(row * grid.across + column)] = levels;
    }
    ParameterGroup* cod = target->lookup_group("COD");
    for (int t = 0; t < 6; ++t) {
      int levels = -1;
      ASSERT_TRUE(cod->object_for(t, -1, 0, true)->read_int("levels", 0, 0, levels));
      EXPECT_EQ(levels, expected[static_cast<std::size_t>(t)]) << "target tile " << t;
    }
  }
}

TEST(CopyTest, TileParametersFollowTheirTileUnderEveryOrientation) {
  {
    SCOPED_TRACE("whole tiles from the canvas origin");
    expect_tile_parameters_follow_their_tile({"extent={64,96}", "tile_size={32,32}"}, 0, 0);
  }
  {
    SCOPED_TRACE("an image and a tile grid off the origin, with partial tiles");
    expect_tile_parameters_follow_their_tile(
        {"extent={60,90}", "image_origin={13,9}", "tile_origin={5,3}", "tile_size={32,32}"}, 5, 3);
  }
}

// Precinct records repeat their last one for lower resolutions, so a copy that
// discards as many levels as the source gives records (or more) keeps the last.
TEST(CopyTest, DiscardingPastThePrecinctRecordsKeepsTheLastOne) {
  struct Case {
    const char* precincts;
    int discard_levels;
    int expected_side;
  };
  for (const Case& c : {Case{"precinct_size={64,64}", 1, 64}, Case{"precinct_size={64,64}", 3, 64},
                        Case{"precinct_size={32,32},{16,16}", 2, 16},
                        Case{"precinct_size={32,32},{16,16}", 1, 16},
                        Case{"precinct_size={32,32},{16,16},{8,8}", 1, 16}}) {
    SCOPED_TRACE(std::string(c.precincts) + ", discarding " + std::to_string(c.discard_levels));
    auto source = finalized_list({"levels=4", c.precincts});
    auto target = std::make_unique<SizParameters>();
    target->copy_group_from(source.get(), -1, -1, -1, 0, c.discard_levels, false, false, false);
    target->finalize();
    testing::build_parameter_list(target.get());
    target->copy_list_from(source.get(), 0, c.discard_levels, false, false, false);
    target->finalize_list();
    ParameterGroup* cod = target->lookup_group("COD");
    int side = 0;
    ASSERT_TRUE(cod->read_int("precinct_size", 0, 0, side));
    EXPECT_EQ(side, c.expected_side);
    EXPECT_EQ(error_text_of([&] { header_segments(target.get(), -1); }), "");
  }
}

}  // namespace
}  // namespace jp2codec
