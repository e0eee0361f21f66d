// The texts of the catalogues: every key has one, Russian texts are Russian, and both
// languages of the Kelvane pair pass the same parameters.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "dll_harness.h"

namespace {

// With a buffer length of 0, LoadStringW stores a read-only pointer into the module's resource in
// text and returns the length. The string is not null-terminated, so the length bounds the copy.
// An id with no text gives an empty string.
std::wstring LoadText(HMODULE module, uint32_t id) {
  const wchar_t* text = nullptr;
  const int length = LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0);
  return length > 0 ? std::wstring(text, length) : std::wstring();
}

// The numbered parameters a text uses: "%0" ... "%9" and longer numbers.
std::set<int> Parameters(const std::wstring& text) {
  std::set<int> used;
  // Stopping at size − 1 ignores a trailing '%'. Reading the whole digit run makes "%12" count as
  // 12, not 1. Setting i = j − 1 lets the loop's ++i resume just after the digits. Example: "%0 is
  // corrupted (line %1)." gives {0, 1}.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'%' || !iswdigit(text[i + 1])) continue;
    int n = 0;
    size_t j = i + 1;
    for (; j < text.size() && iswdigit(text[j]); ++j) n = n * 10 + (text[j] - L'0');
    used.insert(n);
    i = j - 1;
  }
  return used;
}

bool HasCyrillic(const std::wstring& text) {
  // A single character from the Cyrillic block U+0400–U+04FF is enough.
  for (wchar_t c : text)
    if (c >= 0x0400 && c <= 0x04FF) return true;
  return false;
}

// Russian texts reviewed to hold no Cyrillic: names, number formats, symbols.
std::set<std::string> ReviewedLatinTexts() {
  // If the file is missing, the result is an empty set, which the ASSERT in the Russian test
  // reports. Lines starting with '#' are skipped. A key ends at the first space, tab or CR, which
  // also strips the CR of CRLF lines.
  std::ifstream in(BesideProgram("Kelvane1_latin_texts.txt").c_str());
  std::set<std::string> keys;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') keys.insert(line.substr(0, line.find_first_of(" \t\r")));
  return keys;
}

TEST(CatalogueTexts, EveryKeyHasItsOwnTextWithoutCarriageReturns) {
  for (const char* name : {"Kelvane0", "Kelvane1", "msgmodule1", "msgmodule2"}) {
    HMODULE module = LoadedModule(name);
    const CatalogueUnderTest c = BindCatalogue(module, name);
    for (int i = 0; i < c.numberOfMessages(); ++i) {
      // Ids run from 4096 in key order, so the i-th key's text is at 4096 + i.
      const std::wstring text = LoadText(module, 4096 + i);
      const auto name16 = c.key(i);
      const std::string key = Narrow(name16);
      EXPECT_FALSE(text.empty()) << name << " " << key;
      EXPECT_EQ(std::wstring::npos, text.find(L'\r')) << name << " " << key;
      // A text that merely repeats its own key fails here.
      EXPECT_NE(std::wstring(name16.begin(), name16.end()), text) << name << " " << key;
    }
  }
}

TEST(CatalogueTexts, RussianTextsAreRussianWithTheEnglishParameters) {
  HMODULE english = LoadedModule("Kelvane0");
  HMODULE russian = LoadedModule("Kelvane1");
  const CatalogueUnderTest en = BindCatalogue(english, "Kelvane0");
  const CatalogueUnderTest ru = BindCatalogue(russian, "Kelvane1");
  const std::set<std::string> latin = ReviewedLatinTexts();
  ASSERT_FALSE(latin.empty()) << "the reviewed list is missing";
  for (int i = 0; i < ru.numberOfMessages(); ++i) {
    const std::string key = Narrow(ru.key(i));
    const std::wstring russianText = LoadText(russian, 4096 + i);
    // The English text is found by key, not by index, because the two modules' ids need not match.
    const std::wstring englishText = LoadText(english, en.id(ru.key(i)));
    EXPECT_EQ(Parameters(englishText), Parameters(russianText)) << key;
    // Both directions are checked: an unlisted text without Cyrillic fails, and so does a listed
    // text that has Cyrillic.
    EXPECT_EQ(latin.count(key) == 0, HasCyrillic(russianText)) << key << (latin.count(key) ? " is listed as Latin" : "");
  }
}

TEST(CatalogueTexts, FrameworkKeysCarryTheirParameters) {
  HMODULE english = LoadedModule("Kelvane0");
  const CatalogueUnderTest en = BindCatalogue(english, "Kelvane0");
  EXPECT_EQ((std::set<int>{0, 1}), Parameters(LoadText(english, en.id(Key("ERR_FILE_GENERIC")))));
  EXPECT_EQ((std::set<int>{0, 1}), Parameters(LoadText(english, en.id(Key("ERR_BAD_INI_FILE")))));
  EXPECT_EQ((std::set<int>{0}), Parameters(LoadText(english, en.id(Key("ERR_FILE_NOT_FOUND")))));
}

}  // namespace
