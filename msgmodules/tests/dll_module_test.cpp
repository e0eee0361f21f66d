// What the catalogue DLLs carry besides the lookup: their string tables, version
// information and resource languages, the Kelvane pair's shared keys, and the same
// answers when a module cannot load at its preferred base.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "dll_harness.h"

namespace {

// Each module's name and the only resource language it may carry.
struct ModuleFacts {
  const char* name;
  LANGID language;
};
const ModuleFacts kModules[] = {
    {"Kelvane0", 1033}, {"Kelvane1", 1049}, {"msgmodule1", 1033}, {"msgmodule2", 1033}};

std::wstring LoadText(HMODULE module, UINT id) {
  const wchar_t* text = nullptr;
  const int length = LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0);
  return length > 0 ? std::wstring(text, length) : std::wstring();
}

// The texts the generator put into the string tables, in id order.
std::vector<std::wstring> ExpectedTexts(const std::string& module) {
  // The file holds little-endian UTF-16 code units, and every text ends in a 0 unit. texts starts
  // with one empty string, and each 0 opens the next one, so pop_back drops the empty string after
  // the last terminator. Example: units A,0,B,0 give {"A","B",""}, then {"A","B"}. An odd trailing
  // byte is ignored. A missing file yields an empty vector.
  std::ifstream in(BesideProgram(module + "_texts.bin").c_str(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> texts(1);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const wchar_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0)
      texts.emplace_back();
    else
      texts.back() += unit;
  }
  texts.pop_back();
  return texts;
}

std::wstring FileDescription(const std::wstring& path) {
  DWORD ignored = 0;
  // The first call gets the size of the version block and the second fills it. Each failure
  // returns a marker text that cannot equal "Resource DLL", so the test prints what went wrong.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> data(size);
  if (!size || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return L"<no version information>";
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length))
    return L"<no translation>";
  wchar_t query[64];
  // Only the first translation entry is used; language and code page each become four hex digits
  // of the StringFileInfo path.
  swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", translation->language, translation->codePage);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length)) return L"<no description>";
  return value;
}

// The three callbacks nest types → names → languages and share one set passed through the
// LONG_PTR. Returning TRUE keeps each enumeration going.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
  reinterpret_cast<std::set<LANGID>*>(languages)->insert(language);
  return TRUE;
}

BOOL CALLBACK CollectNameLanguages(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR languages) {
  EnumResourceLanguagesW(module, type, name, CollectLanguage, languages);
  return TRUE;
}

BOOL CALLBACK CollectTypeLanguages(HMODULE module, LPWSTR type, LONG_PTR languages) {
  EnumResourceNamesW(module, type, CollectNameLanguages, languages);
  return TRUE;
}

class CatalogueModule : public ::testing::TestWithParam<ModuleFacts> {
 protected:
  // LoadLibraryW on a DLL that is already loaded returns the same handle, so every call names the
  // same mapped module.
  HMODULE module() const { return LoadedModule(GetParam().name); }
};

TEST_P(CatalogueModule, StringTablesHoldTheGeneratedTexts) {
  const std::vector<std::wstring> expected = ExpectedTexts(GetParam().name);
  const CatalogueUnderTest c = BindCatalogue(module(), GetParam().name);
  // The count must match first; otherwise the loop below would compare texts against the wrong or
  // missing entries.
  ASSERT_EQ(static_cast<size_t>(c.numberOfMessages()), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(expected[i], LoadText(module(), static_cast<UINT>(4096 + i))) << Narrow(c.key(static_cast<int>(i)));
  // The id just past the last key must have no text.
  EXPECT_EQ(L"", LoadText(module(), static_cast<UINT>(4096 + expected.size())));
}

TEST_P(CatalogueModule, DescribesItselfAsResourceDllInOneLanguage) {
  EXPECT_EQ(L"Resource DLL", FileDescription(ModulePath(GetParam().name)));
  std::set<LANGID> languages;
  EnumResourceTypesW(module(), CollectTypeLanguages, reinterpret_cast<LONG_PTR>(&languages));
  // Every resource of every type and name is collected, so a single resource in any other language
  // breaks the equality.
  EXPECT_EQ(std::set<LANGID>{GetParam().language}, languages);
}

TEST_P(CatalogueModule, AnswersAlikeWhenLoadedAwayFromItsPreferredBase) {
  // Load a copy while its preferred address range is taken.
  const std::string name = GetParam().name;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // A copy under another name makes LoadLibraryW map a second image instead of returning the
  // handle of the loaded one.
  const std::wstring copy = std::wstring(temp) + L"moved-" + std::wstring(name.begin(), name.end()) + L".dll";
  ASSERT_TRUE(CopyFileW(ModulePath(name).c_str(), copy.c_str(), FALSE));

  // A module handle is its base address. The DOS header's e_lfanew leads to the NT headers, which
  // give the preferred ImageBase and SizeOfImage.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(module()) + dos->e_lfanew);
  void* preferred = reinterpret_cast<void*>(nt->OptionalHeader.ImageBase);
  // The reservation fails if the range is already occupied, for example by the first load at that
  // base. Either way the copy cannot be placed there.
  void* blocker = VirtualAlloc(preferred, nt->OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
  if (!blocker && module() != preferred) blocker = nullptr;  // already taken by the first load

  HMODULE moved = LoadLibraryW(copy.c_str());
  ASSERT_NE(nullptr, moved);
  EXPECT_NE(preferred, static_cast<void*>(moved));
  const CatalogueUnderTest original = BindCatalogue(module(), name);
  const CatalogueUnderTest relocated = BindCatalogue(moved, name);
  ASSERT_EQ(original.numberOfMessages(), relocated.numberOfMessages());
  for (int i = 0; i < relocated.numberOfMessages(); ++i) {
    ASSERT_EQ(original.key(i), relocated.key(i));
    // The table's entries hold key pointers that the loader must adjust after relocation. Finding
    // every key at its 4096-based id through the moved module shows those pointers were adjusted.
    ASSERT_EQ(4096u + i, relocated.id(original.key(i)));
    ASSERT_EQ(LoadText(module(), 4096 + i), LoadText(moved, 4096 + i));
  }
  // The DLL is freed before its file is deleted, since a loaded image keeps its file in use.
  FreeLibrary(moved);
  if (blocker) VirtualFree(blocker, 0, MEM_RELEASE);
  DeleteFileW(copy.c_str());
}

// Each instance is named after its module.
INSTANTIATE_TEST_SUITE_P(Modules, CatalogueModule, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KelvanePair, RussianHoldsTheEnglishKeysLessFortyTwo) {
  const CatalogueUnderTest english = BindCatalogue(LoadedModule("Kelvane0"), "Kelvane0");
  const CatalogueUnderTest russian = BindCatalogue(LoadedModule("Kelvane1"), "Kelvane1");
  // Every Russian key must exist in English; the reverse check collects the English keys that
  // Russian lacks.
  for (int i = 0; i < russian.numberOfMessages(); ++i) ASSERT_NE(0u, english.id(russian.key(i)));

  std::vector<std::basic_string<MessageChar>> missing;
  for (int i = 0; i < english.numberOfMessages(); ++i)
    if (russian.id(english.key(i)) == 0) missing.push_back(english.key(i));
  ASSERT_EQ(42u, missing.size());
  EXPECT_EQ("ERR_MULTIPLE_DIM_OPERATIONS", Narrow(missing.front()));
  EXPECT_EQ(4377u, english.id(missing.front()));

  // Ids agree up to the first missing key, then the Russian ones are smaller.
  for (int i = 0; i < english.numberOfMessages(); ++i) {
    const uint32_t r = russian.id(english.key(i));
    if (r == 0) continue;
    if (4096u + i < 4377u)
      ASSERT_EQ(4096u + i, r);
    else
      ASSERT_LT(r, 4096u + i);
  }
  EXPECT_EQ(6444u, english.id(Key("MSG_WEQ_WHITE_GAP_HISTOGRAM_MAX")));
  EXPECT_EQ(6403u, russian.id(Key("MSG_WEQ_WHITE_GAP_HISTOGRAM_MAX")));
}

TEST(KelvanePair, SortOrderOfDigitsCapitalsAndPrefixes) {
  const CatalogueUnderTest english = BindCatalogue(LoadedModule("Kelvane0"), "Kelvane0");
  // '9' (0x39) sorts before 'P' (0x50), and a key sorts before any key it is a prefix of; since
  // ids grow with sort order, the first of each pair has the smaller id.
  const char* const pairs[][2] = {
      {"MSG_WEQ_AUTO_CLASSIFICATION_PARAMS_PROFILE_COMBINED_90Degrees",
       "MSG_WEQ_AUTO_CLASSIFICATION_PARAMS_PROFILE_COMBINED_PARALLEL_90Degrees"},
      {"MSG_WEQ_AUTO_CLASSIFICATION_PARAMS_PROFILE_COMBINED_Raster_CNN",
       "MSG_WEQ_AUTO_CLASSIFICATION_PARAMS_PROFILE_COMBINED_Raster_CNN_90Degrees"},
  };
  for (const auto& pair : pairs) {
    const uint32_t first = english.id(Key(pair[0])), second = english.id(Key(pair[1]));
    ASSERT_NE(0u, first) << pair[0];
    EXPECT_LT(first, second) << pair[0];
  }
}

TEST(KelvanePair, LanguageNamesAndFixedTexts) {
  HMODULE english = LoadedModule("Kelvane0");
  HMODULE russian = LoadedModule("Kelvane1");
  // Id 4096 holds the language name, ending in U+200E, the left-to-right mark.
  EXPECT_EQ(L"English (English)\u200E", LoadText(english, 4096));
  EXPECT_EQ(L"Russian (\u0420\u0443\u0441\u0441\u043A\u0438\u0439)\u200E", LoadText(russian, 4096));
  EXPECT_EQ(L"%0 is corrupted (line %1).", LoadText(english, 4100));
  // The Russian text keeps the English %0 and %1 parameters.
  EXPECT_EQ(L"\u0424\u0430\u0439\u043B %0 \u043F\u043E\u0432\u0440\u0435\u0436\u0434\u0435\u043D "
            L"(\u0441\u0442\u0440\u043E\u043A\u0430 %1).",
            LoadText(russian, 4100));
  const CatalogueUnderTest c = BindCatalogue(english, "Kelvane0");
  // This text contains a real line break between %0. and %1.
  EXPECT_EQ(L"Cannot load DLL %0.\n%1", LoadText(english, c.id(Key("ERR_CANT_LOAD_DLL"))));
}

}  // namespace
