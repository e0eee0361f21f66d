// jp2codec.dll (from the win32 build) exports the public interface and nothing else,
// and imports only the C runtime, KERNEL32 and the C++ runtime it shares with its
// applications, delivered beside it. Read with objdump -p and c++filt; the
// public names are those the public headers mark with JP2CODEC_API. Skips when the
// DLL has not been built (a native-only build).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace jp2codec {
namespace {

std::string run_for_output(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
  }
  return output;
}

bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

std::string objdump_tool() {
  for (const char* tool : {"i686-w64-mingw32-objdump", "objdump"}) {
    if (!run_for_output(std::string("command -v ") + tool).empty()) return tool;
  }
  return "";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Class and function names that the public headers mark for export: the name after
// "class JP2CODEC_API" (or "struct JP2CODEC_API"), or the name in front of the first "(" or "[" of a marked
// declaration.
std::set<std::string> public_names() {
  std::set<std::string> names;
  const std::string include = std::string(JP2CODEC_TEST_DATA) + "/../../include/jp2codec/";
  const std::regex marked_class(R"((?:class|struct)\s+JP2CODEC_API\s+(\w+))");
  const std::regex marked_other(R"(JP2CODEC_API\b[^(\[]*?(\w+)\s*[(\[])");
  for (const char* header : {"messages.h", "params.h", "samples.h", "codestream.h", "byte_io.h",
                             "geometry.h", "stages.h", "roi_source.h", "code_block_record.h"}) {
    std::ifstream file(include + header);
    for (std::string line; std::getline(file, line);) {
      std::smatch match;
      if (std::regex_search(line, match, marked_class) ||
          std::regex_search(line, match, marked_other)) {
        names.insert(match[1]);
      }
    }
  }
  return names;
}

class LibraryExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!file_exists(JP2CODEC_DELIVERED_DLL)) GTEST_SKIP() << "no win32 build of jp2codec.dll";
    tool_ = objdump_tool();
    if (tool_.empty()) GTEST_SKIP() << "no objdump";
    headers_ = run_for_output(tool_ + " -p '" + JP2CODEC_DELIVERED_DLL + "'");
  }

  std::string tool_;
  std::string headers_;
};

TEST_F(LibraryExportsTest, ExportsOnlyThePublicInterface) {
  const std::set<std::string> allowed = public_names();
  ASSERT_GT(allowed.size(), 20u);
  ASSERT_TRUE(allowed.count("Codestream") && allowed.count("codec_identification") &&
              allowed.count("kCodecErrorLead"));
  // The export name table: "[  12] _ZN8jp2codec...".
  std::vector<std::string> exports;
  bool in_table = false;
  for (const std::string& line : lines_of(headers_)) {
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"(\]\s+(\S+)\s*$)"))) break;
    exports.push_back(match[1]);
  }
  ASSERT_GT(exports.size(), 100u);
  std::string mangled;
  for (const std::string& name : exports) mangled += name + "\n";
  const std::string file = ::testing::TempDir() + "jp2codec_exports.txt";
  std::ofstream(file) << mangled;
  const std::vector<std::string> demangled = lines_of(run_for_output("c++filt < '" + file + "'"));
  std::remove(file.c_str());
  ASSERT_EQ(demangled.size(), exports.size());
  std::set<std::string> seen;
  const std::regex owner(R"(^(?:typeinfo name for |typeinfo for |vtable for |non-virtual thunk to )?jp2codec::(\w+))");
  for (const std::string& name : demangled) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(name, match, owner)) << "not in the library's namespace: " << name;
    EXPECT_TRUE(allowed.count(match[1])) << "not part of the public interface: " << name;
    seen.insert(match[1]);
  }
  for (const char* needed : {"Codestream", "Tile", "TileComponent", "Resolution", "Subband",
                             "CommentText", "ParameterGroup", "ErrorMessage", "codec_identification"}) {
    EXPECT_TRUE(seen.count(needed)) << needed << " is not exported";
  }
}

TEST_F(LibraryExportsTest, ImportsOnlyTheRuntimesAndKernel32) {
  std::set<std::string> imported;
  const std::regex dll(R"(DLL Name:\s*(\S+))");
  for (const std::string& line : lines_of(headers_)) {
    std::smatch match;
    if (std::regex_search(line, match, dll)) imported.insert(match[1]);
  }
  const std::set<std::string> shared_runtime = {"libgcc_s_dw2-1.dll", "libstdc++-6.dll"};
  std::set<std::string> expected = {"KERNEL32.dll", "msvcrt.dll"};
  expected.insert(shared_runtime.begin(), shared_runtime.end());
  EXPECT_EQ(imported, expected);
  const std::string delivered(JP2CODEC_DELIVERED_DLL);
  const std::string folder = delivered.substr(0, delivered.rfind('/') + 1);
  for (const std::string& runtime : shared_runtime) {
    EXPECT_TRUE(file_exists(folder + runtime)) << runtime << " is not delivered beside jp2codec.dll";
  }
}

}  // namespace
}  // namespace jp2codec
