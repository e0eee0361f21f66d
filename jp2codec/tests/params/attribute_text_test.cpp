// The attribute text syntax: applying, printing back, describing, and the errors of
// malformed texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/params.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::error_text_of;
using ::testing::HasSubstr;
using testing::make_parameter_list;
using testing::RecordingSink;

std::string printed(ParameterGroup* list) {
  RecordingSink sink;
  list->print_list_text(&sink, -1, 1000, true);
  return sink.text();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// print, apply, print: the second listing equals the first, for every kind of field.
TEST(AttributeTextTest, PrintedTextsApplyBackToTheSameValues) {
  const std::vector<std::string> texts = {
      "extent={23,37}",
      "image_origin={-3,4}",
      "components=3",
      "signed=yes,no",
      "precision=8,12,-1",
      "subsampling={1,1},{2,2}",
      "levels=2",
      "levels:T1=3",
      "levels:C2=0",
      "levels:T0C1=7",
      "reversible:C0T1=no",
      "progression=RPCL",
      "progression:T2=CPRL",
      "kernel=legall53",
      "block_modes=bypass|causal|segmentation",
      "block_modes:T1=0",
      "precinct_size={32,32},{16,16},{8,8}",
      "component_weight=0.1",
      "level_weights=1e-07,3.4028235e+38,-2.5",
      "base_step=0.00390625",
      "guard_bits=2",
      "progression_changes:T1={0,0,1,33,3,RLCP},{1,1,2,5,3,PCRL}",
      "tile_part_division=R|C",
      "write_plt=yes",
      "registration={0.5,0.25}",
      "roi_shift:C1=5"};
  auto first = make_parameter_list(3, 3);
  for (const std::string& text : texts) ASSERT_TRUE(first->apply_text(text.c_str())) << text;
  const std::string listing = printed(first.get());
  auto second = make_parameter_list(3, 3);
  for (const std::string& line : lines_of(listing)) {
    ASSERT_TRUE(second->apply_text(line.c_str())) << line;
  }
  EXPECT_EQ(printed(second.get()), listing);
  // Spot checks that the listing holds what was given.
  EXPECT_THAT(listing, HasSubstr("reversible:T1C0=no\n"));  // indices in a fixed order
  EXPECT_THAT(listing, HasSubstr("block_modes=bypass|causal|segmentation\n"));
  EXPECT_THAT(listing, HasSubstr("block_modes:T1=0\n"));
  EXPECT_THAT(listing, HasSubstr("signed=yes,no\n"));
  EXPECT_THAT(listing, HasSubstr("level_weights=1e-07,3.4028235e+38,-2.5\n"));
}

// A German numeric locale (decimal comma), compiled into a scratch folder when the
// system has none installed.
bool select_german_numbers() {
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return true;
  const std::string folder = ::testing::TempDir() + "params_locales";
  const std::string command = "mkdir -p " + folder + " && localedef -i de_DE -f UTF-8 " + folder +
                              "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(AttributeTextTest, NumbersIgnoreTheCLocale) {
  if (!select_german_numbers()) GTEST_SKIP() << "no German locale can be made here";
  auto list = make_parameter_list(0, 1);
  const bool applied = list->apply_text("base_step=0.125");
  const std::string listing = printed(list.get());
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_TRUE(applied);
  float step = 0.0f;
  ASSERT_TRUE(list->lookup_group("QCD")->read_float("base_step", 0, 0, step));
  EXPECT_EQ(step, 0.125f);
  EXPECT_THAT(listing, HasSubstr("base_step=0.125\n"));
}

TEST(AttributeTextTest, HexNumbersFollowTheSink) {
  auto list = make_parameter_list(0, 1);
  ASSERT_TRUE(list->apply_text("levels=26"));
  RecordingSink sink;
  sink.hex_numbers = true;
  list->lookup_group("COD")->print_object_text(&sink, false);
  EXPECT_EQ(sink.text(), "levels=0x1A\n");
}

struct MalformedCase {
  const char* text;
  const char* expected;  // a piece of the error text
};

TEST(AttributeTextTest, MalformedTextsAreErrorsNamingTheAttributeOrText) {
  const MalformedCase cases[] = {
      {"levels :T1=3", "white space"},
      {"levels", "\"levels\""},  // no "=": the description follows
      {"levels", "decomposition levels"},
      {"levels:T9=3", "levels:T9=3"},  // tile beyond the tile count
      {"levels:C3=3", "levels:C3=3"},  // component beyond the count
      {"levels:X1=3", "levels:X1=3"},
      {"levels:T1T2=3", "levels:T1T2=3"},
      {"levels:T=3", "levels:T=3"},
      {"levels=", "\"levels\""},
      {"levels=x", "\"levels\""},
      {"levels=99999999999", "32-bit"},
      {"levels=-2147483649", "32-bit"},
      {"levels=1,2", "\"levels\""},          // a second record for a single-record attribute
      {"block_size=1,2", "\"block_size\""},  // two fields without braces
      {"block_size={32,32", "\"block_size\""},
      {"block_size={32 32}", "\"block_size\""},
      {"reversible=maybe", "\"yes\" or \"no\""},
      {"progression=RPCLX", "LRCP, RLCP, RPCL, PCRL or CPRL"},  // a prefix does not match
      {"progression=rpcl", "\"progression\""},
      {"block_modes=bypass|", "\"block_modes\""},
      {"block_modes=bypass+reset", "\"block_modes\""},
      {"component_weight=1e39", "float"},
      {"component_weight=3.4028236e38", "float"},
      {"component_weight=abc", "\"component_weight\""},
      {"layers:C1=3", "\"layers\""},  // not per component
  };
  for (const MalformedCase& c : cases) {
    auto list = make_parameter_list(2, 3);
    EXPECT_THAT(error_text_of([&] { list->apply_text(c.text); }), HasSubstr(c.expected)) << c.text;
  }
}

// A malformed text changes nothing, so the caller that caught its error can give the
// attribute again: the corrected text lands in the same object and instance (not in a
// second POC instance behind a half-read record), and values that finalize or a copy
// left on other objects stay.
TEST(AttributeTextTest, MalformedTextLeavesEveryObjectAsItWas) {
  struct Retry {
    const char* malformed;
    const char* corrected;
    const char* group;
    const char* attribute;
    int tile;
    int record;
    int field;
    int expected;
  };
  const Retry cases[] = {
      {"levels=x", "levels=3", "COD", "levels", -1, 0, 0, 3},
      {"levels:T1=99999999999", "levels:T1=4", "COD", "levels", 1, 0, 0, 4},
      {"levels=1,2", "levels=2", "COD", "levels", -1, 0, 0, 2},
      {"block_size={32,x}", "block_size={16,32}", "COD", "block_size", -1, 0, 0, 16},
      {"block_size={32,32", "block_size={16,32}", "COD", "block_size", -1, 0, 1, 32},
      {"precinct_size={32,32},{16", "precinct_size={32,32},{8,16}", "COD", "precinct_size", -1, 1, 0, 8},
      {"progression:T1=RPCLX", "progression:T1=CPRL", "COD", "progression", 1, 0, 0, 4},
      {"block_modes=bypass|", "block_modes=causal", "COD", "block_modes", -1, 0, 0, 8},
      {"progression_changes:T1={0,0,1,33,1,LRCP},{0,0", "progression_changes:T1={0,0,2,33,1,RLCP}",
       "POC", "progression_changes", 1, 0, 2, 2},
      {"progression_changes:T1={0,0,1,33,1,LRCP},{0,0,1,33,1,XYZ}",
       "progression_changes:T1={0,0,2,33,1,RLCP}", "POC", "progression_changes", 1, 0, 5, 1},
  };
  for (const Retry& c : cases) {
    SCOPED_TRACE(c.malformed);
    auto list = make_parameter_list(2, 3);
    ParameterGroup* group = list->lookup_group(c.group);
    EXPECT_NE(error_text_of([&] { list->apply_text(c.malformed); }), "");
    ASSERT_EQ(error_text_of([&] { list->apply_text(c.corrected); }), "");
    ParameterGroup* object = group->object_for(c.tile, -1, 0, true);
    int value = -1;
    ASSERT_TRUE(object->read_int(c.attribute, c.record, c.field, value));
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(object->next_instance(), nullptr);
  }
  auto list = make_parameter_list(3, 1);
  ParameterGroup* cod = list->lookup_group("COD");
  cod->object_for(0, -1)->store_int("levels", 0, 0, 1);  // as finalize or a copy leaves it
  EXPECT_NE(error_text_of([&] { list->apply_text("levels=x"); }), "");
  int levels = 0;
  ASSERT_TRUE(cod->object_for(0, -1)->read_int("levels", 0, 0, levels));
  EXPECT_EQ(levels, 1);
}

TEST(AttributeTextTest, UnknownNamesAreNotErrors) {
  auto list = make_parameter_list(1, 1);
  std::string error = "not run";
  bool applied = true;
  error = error_text_of([&] { applied = list->apply_text("no_such_thing=3"); });
  EXPECT_EQ(error, "");
  EXPECT_FALSE(applied);
  EXPECT_FALSE(list->lookup_group("QCD")->apply_text("levels=3"));  // not in that group
}

TEST(AttributeTextTest, SecondTextForAnObjectGoesToTheNextInstanceWhereAllowed) {
  auto list = make_parameter_list(2, 1);
  ASSERT_TRUE(list->apply_text("progression_changes:T1={0,0,1,33,1,LRCP}"));
  ASSERT_TRUE(list->apply_text("progression_changes:T1={0,0,2,33,1,RLCP}"));
  ParameterGroup* second = list->lookup_group("POC")->object_for(1, -1, 1);
  ASSERT_NE(second, nullptr);
  int layers = 0;
  ASSERT_TRUE(second->read_int("progression_changes", 0, 2, layers));
  EXPECT_EQ(layers, 2);
  ASSERT_TRUE(list->apply_text("levels=3"));
  EXPECT_THAT(error_text_of([&] { list->apply_text("levels=4"); }), HasSubstr("second time"));
}

TEST(AttributeTextTest, MainTextClearsDerivedTileValuesButNotTileTexts) {
  auto list = make_parameter_list(3, 1);
  ParameterGroup* cod = list->lookup_group("COD");
  cod->object_for(0, -1)->store_int("levels", 0, 0, 1);  // as finalize or a copy leaves it
  ASSERT_TRUE(list->apply_text("levels:T2=2"));
  ASSERT_TRUE(list->apply_text("levels=4"));
  int value = 0;
  ASSERT_TRUE(cod->object_for(0, -1)->read_int("levels", 0, 0, value));
  EXPECT_EQ(value, 4);
  ASSERT_TRUE(cod->object_for(2, -1)->read_int("levels", 0, 0, value));
  EXPECT_EQ(value, 2);
}

TEST(AttributeTextTest, FlagSetTexts) {
  auto list = make_parameter_list(0, 1);
  ParameterGroup* cod = list->lookup_group("COD");
  int modes = -1;
  ASSERT_TRUE(list->apply_text("block_modes:=reset|predictable"));
  ASSERT_TRUE(cod->read_int("block_modes", 0, 0, modes));
  EXPECT_EQ(modes, 2 | 16);
  auto other = make_parameter_list(0, 1);
  ASSERT_TRUE(other->apply_text("block_modes=0"));
  ASSERT_TRUE(other->lookup_group("COD")->read_int("block_modes", 0, 0, modes));
  EXPECT_EQ(modes, 0);
}

TEST(AttributeTextTest, ApplyTextIfTileMatchesOnlyThatTile) {
  auto list = make_parameter_list(3, 2);
  EXPECT_FALSE(list->apply_text_if_tile("levels:C1T2=3", 1));
  EXPECT_TRUE(list->apply_text_if_tile("levels:C1T2=3", 2));
  EXPECT_TRUE(list->apply_text_if_tile("layers=3", -1));
  EXPECT_FALSE(list->apply_text_if_tile("layers:T0=3", -1));
  EXPECT_NE(list->lookup_group("COD")->existing_object_for(2, 1), nullptr);
}

TEST(AttributeTextTest, ObjectNamedByTextCreatesTheAddressedObject) {
  auto list = make_parameter_list(3, 2);
  const char* name = nullptr;
  ParameterGroup* object = list->object_named_by_text("guard_bits:T1C0=2", &name);
  ASSERT_NE(object, nullptr);
  EXPECT_STREQ(object->name(), "QCD");
  EXPECT_EQ(object->tile_index(), 1);
  EXPECT_EQ(object->component_index(), 0);
  EXPECT_STREQ(name, "guard_bits");
  // Indices the text leaves out are those of the object it is given to.
  ParameterGroup* tile = list->lookup_group("COD")->object_for(2, -1);
  object = tile->object_named_by_text("guard_bits:C1=2", &name);
  ASSERT_NE(object, nullptr);
  EXPECT_STREQ(object->name(), "QCD");
  EXPECT_EQ(object->tile_index(), 2);
  EXPECT_EQ(object->component_index(), 1);
  EXPECT_EQ(list->object_named_by_text("guard bits=2", &name), nullptr);
  EXPECT_EQ(list->object_named_by_text("nothing=2", &name), nullptr);
}

TEST(AttributeTextTest, DescriptionsShowApplicabilityFieldsAndChoices) {
  auto list = make_parameter_list(1, 1);
  RecordingSink sink;
  ParameterGroup* cod = list->lookup_group("COD");
  cod->describe_attribute("progression", &sink, false);
  cod->describe_attribute("precinct_size", &sink, true);
  list->describe_attribute("extent", &sink, false);
  EXPECT_EQ(sink.text(),
            "progression[:<T>]={(LRCP,RLCP,RPCL,PCRL,CPRL)}\n"
            "precinct_size[:<TC>]={<int>,<int>},...\n"
            "    Precinct size {height,width}, powers of two; record 0 for the highest "
            "resolution, the last repeating.\n"
            "extent={<int>,<int>}\n");
  EXPECT_THAT(error_text_of([&] { cod->describe_attribute("nope", &sink, false); }),
              HasSubstr("\"nope\""));
  RecordingSink group;
  list->lookup_group(LayoutParameters::kGroupName)->describe_group(&group, false);
  EXPECT_EQ(group.text(),
            "tile_part_division[:<T>]={[R|L|C]}\nwrite_plt[:<T>]={<yes/no>}\n"
            "tlm_entries[:<T>]={<int>}\n");
}

TEST(AttributeTextTest, ListingWithoutExplicitOnlyRepeatsInheritedObjects) {
  auto list = make_parameter_list(2, 1);
  ASSERT_TRUE(list->apply_text("write_plt=yes"));
  RecordingSink sink;
  list->lookup_group(LayoutParameters::kGroupName)->print_list_text(&sink, -1, 1, false);
  EXPECT_EQ(sink.text(), "write_plt=yes\nwrite_plt=yes\nwrite_plt=yes\n");
  RecordingSink only_tile;
  list->print_list_text(&only_tile, 1, 1, true);
  EXPECT_EQ(only_tile.text(), "");
}

// Called on a more specific object, the listing keeps to it: a component object lists
// that component's entries of every group, a tile object its tile's (nothing when the
// tile lies outside the range), a further instance itself.
TEST(AttributeTextTest, ListingFromASpecificObjectKeepsToItsTileOrComponent) {
  auto list = make_parameter_list(2, 3);
  for (const char* text : {"levels=2", "levels:C1=3", "levels:C2=4", "levels:T1C1=1", "levels:T1=5",
                           "guard_bits:C1=2", "guard_bits:T0C2=3",
                           "progression_changes:T1={0,0,1,2,3,LRCP}",
                           "progression_changes:T1={0,0,2,3,3,RLCP}"}) {
    ASSERT_TRUE(list->apply_text(text)) << text;
  }
  auto listing = [](ParameterGroup* object, int first_tile, int last_tile) {
    RecordingSink sink;
    object->print_list_text(&sink, first_tile, last_tile, true);
    return sink.text();
  };
  ParameterGroup* cod = list->lookup_group("COD");
  EXPECT_EQ(listing(cod->existing_object_for(-1, 1), -1, 1),
            "levels:C1=3\nlevels:T1C1=1\nguard_bits:C1=2\n");
  EXPECT_EQ(listing(cod->existing_object_for(-1, 2), 0, 1), "guard_bits:T0C2=3\n");
  EXPECT_EQ(listing(cod->existing_object_for(1, 1), -1, 1), "levels:T1C1=1\n");
  EXPECT_EQ(listing(cod->existing_object_for(1, -1), -1, 1),
            "levels:T1=5\nlevels:T1C1=1\nprogression_changes:T1={0,0,1,2,3,LRCP}\n"
            "progression_changes:T1={0,0,2,3,3,RLCP}\n");
  EXPECT_EQ(listing(cod->existing_object_for(1, -1), -1, 0), "");
  EXPECT_EQ(listing(list->lookup_group("POC")->existing_object_for(1, -1, 1), -1, 1),
            "progression_changes:T1={0,0,2,3,3,RLCP}\n");
  EXPECT_EQ(listing(list.get(), -1, -1), "levels=2\nlevels:C1=3\nlevels:C2=4\nguard_bits:C1=2\n");
}

TEST(AttributeTextTest, SegmentMarkFreezesAnObjectAgainstTexts) {
  auto list = make_parameter_list(0, 1);
  const std::uint8_t rgn[] = {0x00, 0x00, 0x07};
  ASSERT_TRUE(list->offer_segment(0xFF5E, 3, rgn, -1, 0));
  EXPECT_THAT(error_text_of([&] { list->apply_text("roi_shift:C0=3"); }),
              HasSubstr("marker segment"));
  list->reset_marks();
  EXPECT_EQ(error_text_of([&] { list->apply_text("roi_shift:C0=3"); }), "");
}

}  // namespace
}  // namespace jp2codec
