// catalogue_lookup: loads a message-catalogue DLL, binds its functions by name as a
// program of the framework does, and prints the id and text of each key asked for.
//
// usage: catalogue_lookup DLL [KEY...]   (no keys: the first five keys of the module)
// Output is UTF-8, one line a key: KEY<TAB>id<TAB>text (line breaks shown as "\n").
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using GetResourceIdFn = uint32_t (*)(const wchar_t*);
using NumberOfMessagesFn = int (*)();
using GetMessageNameFn = const wchar_t* (*)(int);

void PrintUtf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::wstring Escaped(const wchar_t* text, int length) {
  std::wstring out;
  for (int i = 0; i < length; ++i) out += text[i] == L'\n' ? std::wstring(L"\\n") : std::wstring(1, text[i]);
  return out;
}

template <typename F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: catalogue_lookup DLL [KEY...]\n");
    return 2;
  }
  HMODULE module = LoadLibraryW(argv[1]);
  if (!module) {
    std::fprintf(stderr, "cannot load %ls (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  auto getResourceId = Bind<GetResourceIdFn>(module, "GetResourceID");
  auto numberOfMessages = Bind<NumberOfMessagesFn>(module, "NumberOfMessages");
  auto getMessageName = Bind<GetMessageNameFn>(module, "GetMessageName");
  if (!getResourceId || !numberOfMessages || !getMessageName) {
    std::fprintf(stderr, "%ls is not a message catalogue\n", argv[1]);
    return 1;
  }

  std::vector<std::wstring> keys(argv + 2, argv + argc);
  for (int i = 0; keys.empty() && i < 5 && i < numberOfMessages(); ++i) keys.push_back(getMessageName(i));
  for (const std::wstring& key : keys) {
    const uint32_t id = getResourceId(key.c_str());
    const wchar_t* text = nullptr;
    const int length = id ? LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0) : 0;
    PrintUtf8(key + L"\t" + std::to_wstring(id) + L"\t" +
              (id ? Escaped(text, length) : std::wstring(L"(not in this catalogue)")) + L"\n");
  }
  return 0;
}
