// The parameter store: inheritance, object creation, records, type checks and marks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "jp2codec/params.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::error_text_of;
using ::testing::HasSubstr;
using testing::make_parameter_list;

int read_levels(ParameterGroup* cod, int tile, int component) {
  ParameterGroup* object = cod->object_for(tile, component, 0, true);
  int value = -1;
  if (object == nullptr || !object->read_int("levels", 0, 0, value)) return -1;
  return value;
}

class ParameterGroupTest : public ::testing::Test {
 protected:
  ParameterGroupTest() : list_(make_parameter_list(4, 3)), cod_(list_->lookup_group("COD")) {}
  std::unique_ptr<SizParameters> list_;
  ParameterGroup* cod_;
};

TEST_F(ParameterGroupTest, MainValueIsReadEverywhere) {
  cod_->store_int("levels", 0, 0, 3);
  for (int t = -1; t < 4; ++t) {
    for (int c = -1; c < 3; ++c) EXPECT_EQ(read_levels(cod_, t, c), 3) << t << "," << c;
  }
  // Objects created later inherit it too.
  EXPECT_EQ(read_levels(cod_, 2, 1), 3);
  ParameterGroup* tile_component = cod_->object_for(2, 1);
  int value = 0;
  EXPECT_TRUE(tile_component->read_int("levels", 0, 0, value));
  EXPECT_EQ(value, 3);
}

TEST_F(ParameterGroupTest, PrecedenceIsTileComponentTileComponentMain) {
  cod_->store_int("levels", 0, 0, 1);
  cod_->object_for(-1, 1)->store_int("levels", 0, 0, 2);
  cod_->object_for(2, -1)->store_int("levels", 0, 0, 3);
  EXPECT_EQ(read_levels(cod_, 2, 1), 3);  // the tile value comes before the component's
  EXPECT_EQ(read_levels(cod_, 2, 0), 3);
  EXPECT_EQ(read_levels(cod_, 1, 1), 2);
  EXPECT_EQ(read_levels(cod_, 1, 0), 1);
  cod_->object_for(2, 1)->store_int("levels", 0, 0, 4);
  EXPECT_EQ(read_levels(cod_, 2, 1), 4);
  EXPECT_EQ(read_levels(cod_, 2, 2), 3);
}

TEST_F(ParameterGroupTest, TileComponentWithoutTileObjectReadsComponentBeforeMain) {
  cod_->store_int("levels", 0, 0, 1);
  cod_->object_for(-1, 1)->store_int("levels", 0, 0, 2);
  ParameterGroup* tile_component = cod_->object_for(2, 1);
  ASSERT_NE(tile_component, nullptr);
  EXPECT_EQ(cod_->existing_object_for(2, -1), nullptr);
  int value = 0;
  ASSERT_TRUE(tile_component->read_int("levels", 0, 0, value));
  EXPECT_EQ(value, 2);
}

TEST_F(ParameterGroupTest, CreatingTileAfterComponentCreatesTheirTileComponent) {
  cod_->object_for(-1, 1)->store_int("levels", 0, 0, 2);
  EXPECT_EQ(cod_->existing_object_for(3, 1), nullptr);
  cod_->object_for(3, -1);
  ParameterGroup* made = cod_->existing_object_for(3, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->tile_index(), 3);
  EXPECT_EQ(made->component_index(), 1);
  EXPECT_EQ(cod_->existing_object_for(3, 0), nullptr);  // component 0 has no own object
}

TEST_F(ParameterGroupTest, ObjectForRejectsIndicesOutsideTheTable) {
  EXPECT_EQ(cod_->object_for(4, -1), nullptr);
  EXPECT_EQ(cod_->object_for(-1, 3), nullptr);
  EXPECT_EQ(cod_->object_for(-2, -1), nullptr);
  EXPECT_EQ(cod_->object_for(-1, -7), nullptr);
  EXPECT_EQ(cod_->object_for(0, 0, -1), nullptr);
  EXPECT_EQ(cod_->object_for(0, 0, 1), nullptr);  // no instances for COD
}

TEST(ParameterRecordsTest, RepeatLastOnlyWithItsFlag) {
  auto list = make_parameter_list(0, 3);
  list->store_int("precision", 0, 0, 8);
  list->store_int("precision", 2, 0, 12);
  int value = 0;
  ASSERT_TRUE(list->read_int("precision", 5, 0, value));  // flag 2: the last record
  EXPECT_EQ(value, 12);
  EXPECT_FALSE(list->read_int("precision", 5, 0, value, true, false));
  // Record 1 was created unset by growing to 3 records: no value, no inheritance.
  EXPECT_FALSE(list->read_int("precision", 1, 0, value));

  ParameterGroup* qcd = list->lookup_group("QCD");
  qcd->store_float("step_sizes", 0, 0, 0.5);
  float step = 0.0f;
  EXPECT_FALSE(qcd->read_float("step_sizes", 3, 0, step));  // flag 1 without flag 2
}

TEST(ParameterRecordsTest, UnsetRecordInsideRangeHidesTheMainValue) {
  auto list = make_parameter_list(2, 2);
  ParameterGroup* cod = list->lookup_group("COD");
  cod->store_int("precinct_size", 0, 0, 64);
  cod->store_int("precinct_size", 0, 1, 64);
  ParameterGroup* tile = cod->object_for(1, -1);
  tile->store_int("precinct_size", 1, 0, 32);  // record 0 of the tile stays unset
  int value = 0;
  EXPECT_FALSE(tile->read_int("precinct_size", 0, 0, value));
}

struct StoreErrorCase {
  const char* label;
  std::function<void(ParameterGroup*)> action;
  const char* expected;
};

TEST(ParameterStoreTest, RejectsValuesThatDoNotSuitTheAttribute) {
  const StoreErrorCase cases[] = {
      {"unknown attribute", [](ParameterGroup* g) { g->store_int("no_such", 0, 0, 1); },
       "\"no_such\""},
      {"second record of a single-record attribute",
       [](ParameterGroup* g) { g->store_int("levels", 1, 0, 1); }, "\"levels\""},
      {"boolean given 2", [](ParameterGroup* g) { g->store_int("reversible", 0, 0, 2); },
       "\"reversible\""},
      {"float through store_int",
       [](ParameterGroup* g) { g->store_int("component_weight", 0, 0, 1); },
       "\"component_weight\""},
      {"integer through store_float", [](ParameterGroup* g) { g->store_float("levels", 0, 0, 1); },
       "\"levels\""},
      {"enumeration value outside its choices",
       [](ParameterGroup* g) { g->store_int("progression", 0, 0, 5); }, "\"progression\""},
      {"flag set value with a bit of no choice",
       [](ParameterGroup* g) { g->store_int("block_modes", 0, 0, 64); }, "\"block_modes\""},
      {"field beyond the pattern", [](ParameterGroup* g) { g->store_int("block_size", 0, 2, 1); },
       "field 2"},
      {"not-per-component attribute in a component object",
       [](ParameterGroup* g) { g->object_for(-1, 0)->store_int("layers", 0, 0, 2); }, "\"layers\""},
      {"record index at the int limit",
       [](ParameterGroup* g) { g->store_float("level_weights", 2147483647, 0, 1.0); },
       "record 2147483647"},
      {"more records than memory holds",
       [](ParameterGroup* g) { g->store_float("level_weights", 2147483646, 0, 1.0); },
       "\"level_weights\""},
      {"float beyond the 32-bit range",
       [](ParameterGroup* g) { g->store_float("component_weight", 0, 0, 1e300); },
       "finite 32-bit float"},
      {"read of the wrong type",
       [](ParameterGroup* g) {
         float value;
         g->read_float("levels", 0, 0, value);
       },
       "\"levels\""},
  };
  for (const StoreErrorCase& c : cases) {
    auto list = make_parameter_list(1, 2);
    ParameterGroup* cod = list->lookup_group("COD");
    EXPECT_THAT(error_text_of([&] { c.action(cod); }), HasSubstr(c.expected)) << c.label;
  }
}

TEST(ParameterStoreTest, FlagSetAcceptsOnlyUnionsOfItsChoices) {
  auto list = make_parameter_list(0, 1);
  ParameterGroup* layout = list->lookup_group(LayoutParameters::kGroupName);
  // Choices R=1, L=2, C=4 cover every bit below 8; 8 is no choice.
  EXPECT_EQ(error_text_of([&] { layout->store_int("tile_part_division", 0, 0, 5); }), "");
  EXPECT_THAT(error_text_of([&] { layout->store_int("tile_part_division", 0, 0, 9); }),
              HasSubstr("tile_part_division"));
}

TEST(ParameterStoreTest, ChangedMarkFollowsRealChanges) {
  auto list = make_parameter_list(2, 2);
  ParameterGroup* cod = list->lookup_group("COD");
  EXPECT_FALSE(list->was_changed());
  cod->object_for(1, 1)->store_int("levels", 0, 0, 3);
  EXPECT_TRUE(list->was_changed());
  list->reset_marks();
  EXPECT_FALSE(list->was_changed());
  cod->object_for(1, 1)->store_int("levels", 0, 0, 3);  // the same value again
  EXPECT_FALSE(list->was_changed());
  cod->object_for(1, 1)->store_int("levels", 0, 0, 4);
  EXPECT_TRUE(list->was_changed());
}

TEST(ParameterStoreTest, ForgetOnMainClearsCopiedValuesButKeepsTextValues) {
  auto list = make_parameter_list(3, 1);
  ParameterGroup* cod = list->lookup_group("COD");
  cod->object_for(0, -1)->store_int("levels", 0, 0, 2);  // as a copy or finalize would
  ASSERT_TRUE(list->apply_text("levels:T1=4"));
  cod->forget_attribute("levels");
  int value = 0;
  EXPECT_FALSE(cod->object_for(0, -1)->read_int("levels", 0, 0, value));
  ASSERT_TRUE(cod->object_for(1, -1)->read_int("levels", 0, 0, value));
  EXPECT_EQ(value, 4);
}

TEST(ParameterLinkingTest, LinkingChecksKindsCountsAndDuplicates) {
  auto list = make_parameter_list(2, 3);
  EXPECT_THAT(error_text_of([&] {
                auto crg = std::make_unique<CrgParameters>();
                crg->attach_to_list(list.get(), -1, -1, 2, 0);
              }),
              HasSubstr("tile"));
  EXPECT_THAT(error_text_of([&] {
                auto cod = std::make_unique<CodParameters>();
                cod->attach_to_list(list.get(), 0, -1, 3, 3);
              }),
              HasSubstr("COD"));
  // A second COD object for tile 1 after one exists: COD allows no instances.
  list->lookup_group("COD")->object_for(1, -1);
  std::unique_ptr<CodParameters> second(new CodParameters);
  EXPECT_THAT(error_text_of([&] { second->attach_to_list(list.get(), 1, -1, 2, 3); }),
              HasSubstr("second COD"));
}

// Tile and component objects linked by hand are read wherever objects made by
// object_for would be: every tile-component entry they cover, with tile-component
// objects where both exist (the header would otherwise carry a tile's COD that its
// own components do not code with).
TEST(ParameterLinkingTest, LinkedTileAndComponentObjectsCoverTheirEntries) {
  auto list = make_parameter_list(2, 3);
  ParameterGroup* cod = list->lookup_group("COD");
  cod->store_int("levels", 0, 0, 5);
  auto* tile = new CodParameters;  // the list owns it once linked
  tile->store_int("levels", 0, 0, 2);
  tile->attach_to_list(list.get(), 1, -1, 2, 3);
  auto* component = new CodParameters;
  component->store_int("levels", 0, 0, 3);
  component->attach_to_list(list.get(), -1, 2, 2, 3);
  const int expected[2][3] = {{5, 5, 3}, {2, 2, 2}};
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 3; ++c) {
      int levels = 0;
      ASSERT_TRUE(cod->object_for(t, c, 0, true)->read_int("levels", 0, 0, levels));
      EXPECT_EQ(levels, expected[t][c]) << "tile " << t << ", component " << c;
    }
  }
  EXPECT_NE(cod->existing_object_for(1, 2), nullptr);
}

TEST(ParameterLinkingTest, HugeTablesAreAnErrorNotAWrap) {
  auto siz = std::make_unique<SizParameters>();
  siz->attach_to_list(nullptr, -1, -1, 0, 0);
  auto cod = std::make_unique<CodParameters>();
  EXPECT_THAT(error_text_of([&] { cod->attach_to_list(siz.get(), -1, -1, 65535, 16384); }),
              HasSubstr("cannot hold"));
}

TEST(ParameterLinkingTest, InstancesAppendOnlyToSpecificPositions) {
  auto list = make_parameter_list(2, 1);
  ParameterGroup* poc = list->lookup_group("POC");
  EXPECT_EQ(poc->append_instance(), nullptr);  // the main object of a tiled group
  ParameterGroup* tile = poc->object_for(1, -1);
  ParameterGroup* second = tile->append_instance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->instance_index(), 1);
  EXPECT_EQ(poc->object_for(1, -1, 1), second);
  EXPECT_EQ(list->lookup_group("COD")->object_for(1, -1)->append_instance(), nullptr);
}

TEST(ParameterLinkingTest, TileHasNoOwnObjectsLooksAtEveryGroup) {
  auto list = make_parameter_list(3, 2);
  EXPECT_TRUE(list->tile_has_no_own_objects(1));
  list->lookup_group("QCD")->object_for(1, 0);  // a tile-component object counts
  EXPECT_FALSE(list->tile_has_no_own_objects(1));
  EXPECT_TRUE(list->tile_has_no_own_objects(2));
  EXPECT_THAT(error_text_of([&] { list->tile_has_no_own_objects(3); }), HasSubstr("Tile 3"));
}

TEST(ParameterLinkingTest, LookupByNameAndPosition) {
  auto list = make_parameter_list(1, 1);
  EXPECT_EQ(list->lookup_group(nullptr), list.get());
  EXPECT_EQ(list->group_at(0), list.get());
  EXPECT_STREQ(list->group_at(2)->name(), "QCD");
  EXPECT_EQ(list->group_at(7), nullptr);
  EXPECT_EQ(list->lookup_group("XYZ"), nullptr);
  EXPECT_EQ(list->lookup_group("RGN")->list_head(), list.get());
}

}  // namespace
}  // namespace jp2codec
