// Windows build: the four catalogue DLLs loaded from the build's output folder and
// bound by name, as a program that uses them binds them.
#include "dll_harness.h"

#include <gtest/gtest.h>

namespace {

const char* const kModules[] = {"Kelvane0", "Kelvane1", "msgmodule1", "msgmodule2"};

template <typename F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// The DLLs and their expected texts are built beside the test program.
std::wstring BesideProgram(const std::string& fileName) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + std::wstring(fileName.begin(), fileName.end());
}

std::wstring ModulePath(const std::string& name) { return BesideProgram(name + ".dll"); }

CatalogueUnderTest BindCatalogue(HMODULE module, const std::string& name) {
  return {name,
          Bind<const MessageChar* (*)(int)>(module, "GetMessageName"),
          Bind<int (*)()>(module, "GetMessageSystemVersion"),
          Bind<uint32_t (*)(const MessageChar*)>(module, "GetResourceID"),
          Bind<int (*)()>(module, "NumberOfMessages")};
}

HMODULE LoadedModule(const std::string& name) {
  HMODULE module = LoadLibraryW(ModulePath(name).c_str());
  if (!module) ADD_FAILURE() << "cannot load " << name << ": error " << GetLastError();
  return module;  // kept loaded for the whole run
}

std::vector<CatalogueUnderTest> CataloguesUnderTest() {
  std::vector<CatalogueUnderTest> all;
  for (const char* name : kModules) {
    if (HMODULE module = LoadedModule(name)) all.push_back(BindCatalogue(module, name));
  }
  return all;
}
