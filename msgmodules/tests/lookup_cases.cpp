// Lookup behaviour shared by every catalogue: the same cases run natively against the
// linked functions and under Wine against the exported ones.
#include <gtest/gtest.h>

#include <cstring>

#include "catalogue_under_test.h"

namespace {

// Expected count and last key of each module; a null lastKey skips the last-key check.
const CatalogueFacts kFacts[] = {
    {"Kelvane0", 2350, "MSG_ZMLEXT_YAMLHELPER_YAML_IN_MEMORY"},
    {"Kelvane1", 2308, "MSG_WEQ_WHITE_GAP_HISTOGRAM_MAX"},
    {"msgmodule1", 45, nullptr},
    {"msgmodule2", 63, nullptr},
};

// Independent of the module's own comparison: plain unsigned 16-bit code-unit order.
int ReferenceOrder(const std::basic_string<MessageChar>& a, const std::basic_string<MessageChar>& b) {
  for (size_t i = 0;; ++i) {
    // Past the end, a string reads as 0, so a prefix sorts first: at i = 2, "AB" vs "ABC" gives 0
    // − 'C' < 0. Equal strings return 0 at the shared end. The uint16_t cast keeps the result
    // independent of whether MessageChar is signed.
    const unsigned ca = i < a.size() ? static_cast<uint16_t>(a[i]) : 0;
    const unsigned cb = i < b.size() ? static_cast<uint16_t>(b[i]) : 0;
    if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

// The parameters come from the build's harness: the one linked table natively, or the loaded DLLs
// on Windows.
class CatalogueLookup : public ::testing::TestWithParam<CatalogueUnderTest> {};

TEST_P(CatalogueLookup, CountVersionFirstAndLastKey) {
  const CatalogueUnderTest& c = GetParam();
  const CatalogueFacts& facts = FactsOf(c.name);
  EXPECT_EQ(facts.count, c.numberOfMessages());
  EXPECT_EQ(200, c.getMessageSystemVersion());
  EXPECT_EQ("CURRENT_LANGUAGE_NAME", Narrow(c.key(0)));
  EXPECT_EQ(4096u, c.id(Key("CURRENT_LANGUAGE_NAME")));
  if (facts.lastKey) EXPECT_EQ(facts.lastKey, Narrow(c.key(facts.count - 1)));
}

TEST_P(CatalogueLookup, EveryKeyFindsItsOwnIdInStrictOrder) {
  const CatalogueUnderTest& c = GetParam();
  const int n = c.numberOfMessages();
  for (int i = 0; i < n; ++i) {
    const auto key = c.key(i);
    // Ids follow position, and each key must sort strictly after the previous one, which also
    // rules out duplicate keys.
    ASSERT_EQ(4096u + i, c.id(key)) << Narrow(key);
    if (i > 0) ASSERT_LT(ReferenceOrder(c.key(i - 1), key), 0) << Narrow(key);
  }
}

TEST_P(CatalogueLookup, NearMissesAreAbsent) {
  const CatalogueUnderTest& c = GetParam();
  // Starting from the middle key, the misses are: last character dropped, 'X' appended,
  // lowercased, empty, and keys outside the range at each end. The binary search must return 0 for
  // each of them.
  const auto held = c.key(c.numberOfMessages() / 2);
  auto lower = held;
  for (auto& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<MessageChar>(ch - 'A' + 'a');
  const std::basic_string<MessageChar> misses[] = {
      held.substr(0, held.size() - 1), held + MessageChar('X'), lower, {}, Key("ZZZ"), Key("0")};
  for (const auto& miss : misses) EXPECT_EQ(0u, c.id(miss)) << Narrow(miss);
}

TEST_P(CatalogueLookup, FrameworkIniKeyWhereHeld) {
  const CatalogueUnderTest& c = GetParam();
  // Only the Kelvane modules are required to hold this key.
  if (c.name.rfind("Kelvane", 0) != 0) GTEST_SKIP() << "small catalogues choose their own keys";
  EXPECT_EQ(4100u, c.id(Key("ERR_BAD_INI_FILE")));
  EXPECT_EQ(0u, c.id(Key("ERR_BAD_INI_FIL")));
  EXPECT_EQ(0u, c.id(Key("ERR_BAD_INI_FILEX")));
  EXPECT_EQ(0u, c.id(Key("err_bad_ini_file")));
}

INSTANTIATE_TEST_SUITE_P(Modules, CatalogueLookup, ::testing::ValuesIn(CataloguesUnderTest()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

// For an unknown name, the function records a test failure and returns a static entry with count
// 0, so callers still receive a valid reference.
const CatalogueFacts& FactsOf(const std::string& name) {
  for (const auto& f : kFacts)
    if (name == f.name) return f;
  static const CatalogueFacts unknown{"", 0, nullptr};
  ADD_FAILURE() << "no facts for " << name;
  return unknown;
}

// Each ASCII byte widens to one code unit, matching how the keys are stored.
std::basic_string<MessageChar> Key(const char* ascii) {
  std::basic_string<MessageChar> key;
  for (; *ascii; ++ascii) key += static_cast<MessageChar>(*ascii);
  return key;
}

std::string Narrow(const std::basic_string<MessageChar>& key) {
  std::string out;
  // Units outside ASCII become '?'; the result is used only for messages and for comparing ASCII
  // keys.
  for (MessageChar ch : key) out += ch < 0x80 ? static_cast<char>(ch) : '?';
  return out;
}
