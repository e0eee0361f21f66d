// The main header read by the codec gives the geometry that opj_dump (OpenJPEG, run as
// a black box) reports, field by field: image, tiles, components, resolution levels,
// code-block size and precincts. Run over every codestream of the conformance set and
// over opj_compress and grk_compress outputs for a table of options. Skips when the
// tools are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "codestream/tile_state.h"
#include "jp2codec/codestream.h"
#include "jp2codec/params.h"
#include "support/codestream_fixtures.h"
#include "support/messages_throwing_sink.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::Bytes;

bool tool_available(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run_for_output(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(("( " + command + " ) 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
  }
  return output;
}

// What opj_dump reports of a main header.
struct DumpedComponent {
  long long dx = 0, dy = 0, precision = 0, is_signed = 0;
  int resolutions = 0, block_w = 0, block_h = 0;
  std::vector<std::pair<int, int>> precincts;  // (w, h) exponents from r = 0
};
struct Dumped {
  long long x0 = -1, y0 = -1, x1 = -1, y1 = -1, tx0 = -1, ty0 = -1, tdx = -1, tdy = -1, tw = -1,
            th = -1;
  int components = -1;
  std::vector<DumpedComponent> comps;
};

Dumped parse_dump(const std::string& text) {
  Dumped d;
  std::istringstream in(text);
  int image_component = -1;
  int tile_component = -1;
  const auto pair_of = [](const std::string& line, const char* a, const char* b, long long& va,
                          long long& vb) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(std::string("\\b") + a + "=(-?\\d+), " + b + "=(-?\\d+)"))) {
      return false;
    }
    va = std::stoll(m[1]);
    vb = std::stoll(m[2]);
    return true;
  };
  const auto value_of = [](const std::string& line, const char* name, long long& v) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(std::string("\\b") + name + "=(?:2\\^)?(-?\\d+)"))) {
      return false;
    }
    v = std::stoll(m[1]);
    return true;
  };
  for (std::string line; std::getline(in, line);) {
    long long a = 0, b = 0;
    std::smatch m;
    if (pair_of(line, "x0", "y0", d.x0, d.y0) || pair_of(line, "x1", "y1", d.x1, d.y1) ||
        pair_of(line, "tx0", "ty0", d.tx0, d.ty0) || pair_of(line, "tdx", "tdy", d.tdx, d.tdy) ||
        pair_of(line, "tw", "th", d.tw, d.th)) {
      continue;
    }
    if (value_of(line, "numcomps", a)) {
      d.components = static_cast<int>(a);
      d.comps.resize(static_cast<std::size_t>(a));
    } else if (std::regex_search(line, m, std::regex(R"(^\s*component (\d+) \{)"))) {
      image_component = std::stoi(m[1]);
    } else if (std::regex_search(line, m, std::regex(R"(^\s*comp (\d+) \{)"))) {
      tile_component = std::stoi(m[1]);
    } else if (image_component >= 0 && pair_of(line, "dx", "dy", a, b)) {
      d.comps.at(static_cast<std::size_t>(image_component)).dx = a;
      d.comps.at(static_cast<std::size_t>(image_component)).dy = b;
    } else if (image_component >= 0 && value_of(line, "prec", a)) {
      d.comps.at(static_cast<std::size_t>(image_component)).precision = a;
    } else if (image_component >= 0 && value_of(line, "sgnd", a)) {
      d.comps.at(static_cast<std::size_t>(image_component)).is_signed = a;
    } else if (tile_component >= 0 && value_of(line, "numresolutions", a)) {
      d.comps.at(static_cast<std::size_t>(tile_component)).resolutions = static_cast<int>(a);
    } else if (tile_component >= 0 && value_of(line, "cblkw", a)) {
      d.comps.at(static_cast<std::size_t>(tile_component)).block_w = static_cast<int>(a);
    } else if (tile_component >= 0 && value_of(line, "cblkh", a)) {
      d.comps.at(static_cast<std::size_t>(tile_component)).block_h = static_cast<int>(a);
    } else if (tile_component >= 0 && line.find("preccintsize") != std::string::npos) {
      const std::regex cell(R"(\((\d+),(\d+)\))");
      auto& list = d.comps.at(static_cast<std::size_t>(tile_component)).precincts;
      for (std::sregex_iterator it(line.begin(), line.end(), cell), end; it != end; ++it) {
        list.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
      }
    }
  }
  return d;
}

int exponent(int value) {
  int e = 0;
  while ((1 << e) < value) ++e;
  return e;
}

// Reads the main header with the codec and compares every field opj_dump gives.
void compare_with_dump(const std::string& path) {
  SCOPED_TRACE(path);
  const Dumped d = parse_dump(run_for_output("opj_dump -i '" + path + "'"));
  // An empty string from a failed popen parses to components of -1, so this assertion fails with
  // the message rather than passing on an empty header.
  ASSERT_GT(d.components, 0) << "opj_dump gave no header";
  testing::ScopedTestSinks sinks;
  testing::ReadingCodestream reading(testing::read_file_bytes(path), CodestreamSource::seekable);
  Codestream& cs = reading.codestream;
  // The far corner is origin plus size, widened to long long before the add so the sum cannot
  // overflow int before it is compared with x1 and y1.
  const CodecRect image = cs.region_of(-1);
  EXPECT_EQ(image.origin.x, d.x0);
  EXPECT_EQ(image.origin.y, d.y0);
  EXPECT_EQ(static_cast<long long>(image.origin.x) + image.size.x, d.x1);
  EXPECT_EQ(static_cast<long long>(image.origin.y) + image.size.y, d.y1);
  const CodecRect grid = cs.tile_grid();
  EXPECT_EQ(grid.origin.x, d.tx0);
  EXPECT_EQ(grid.origin.y, d.ty0);
  EXPECT_EQ(grid.size.x, d.tdx);
  EXPECT_EQ(grid.size.y, d.tdy);
  // CodecPoint holds (y, x), so the tile count across, tw, goes second; tile_range's size is the
  // number of tiles, not samples.
  EXPECT_EQ(cs.tile_range().size, CodecPoint(static_cast<int>(d.th), static_cast<int>(d.tw)));
  ASSERT_EQ(cs.component_count(), d.components);
  ParameterGroup* cod = cs.get_parameter_root()->lookup_group("COD");
  // Tile 0 built from the main header's parameters (when it has none of its own).
  const bool tile_follows_main = cs.get_parameter_root()->tile_has_no_own_objects(0);
  Tile tile = cs.acquire_tile(CodecPoint(0, 0));
  for (int c = 0; c < d.components; ++c) {
    SCOPED_TRACE("component " + std::to_string(c));
    const DumpedComponent& dc = d.comps[static_cast<std::size_t>(c)];
    EXPECT_EQ(cs.component_sampling(c), CodecPoint(static_cast<int>(dc.dy), static_cast<int>(dc.dx)));
    EXPECT_EQ(cs.component_precision(c), dc.precision);
    EXPECT_EQ(cs.component_is_signed(c) ? 1 : 0, dc.is_signed);
    // The levels and block size are read from the COD object for component c. The dump counts
    // resolutions, one more than levels: 5 levels give 6 resolutions.
    ParameterGroup* object = cod->object_for(-1, c, 0, true);
    int levels = -1, block_h = 0, block_w = 0;
    ASSERT_TRUE(object->read_int("levels", 0, 0, levels));
    // Index 0 of block_size is the height and index 1 the width; the dump gives them as exponents,
    // so exponent() converts the sample counts.
    ASSERT_TRUE(object->read_int("block_size", 0, 0, block_h));
    ASSERT_TRUE(object->read_int("block_size", 0, 1, block_w));
    EXPECT_EQ(levels + 1, dc.resolutions);
    EXPECT_EQ(exponent(block_w), dc.block_w);
    EXPECT_EQ(exponent(block_h), dc.block_h);
    if (!tile_follows_main) continue;
    const TileComponentState& tc = *tile.component(c).state();
    EXPECT_EQ(tile.component(c).resolution_count(), dc.resolutions);
    // The block size in samples is rebuilt from the dump's exponents: cblkh=5 and cblkw=6 give
    // (32, 64).
    EXPECT_EQ(tc.block_size, CodecPoint(1 << dc.block_h, 1 << dc.block_w));
    ASSERT_EQ(dc.precincts.size(), tc.resolutions.size());
    for (std::size_t r = 0; r < tc.resolutions.size(); ++r) {
      // Each dumped precinct pair is (w, h), so second, the height, goes first in the (y, x)
      // point. For example, (15,15) gives 32768 by 32768.
      EXPECT_EQ(tc.resolutions[r].precinct_size,
                CodecPoint(1 << dc.precincts[r].second, 1 << dc.precincts[r].first))
          << "resolution " << r;
    }
  }
  // The tile is released before the next codestream is read.
  tile.finish();
}

// Collects every .j2k file in the conformance folder. A folder that cannot be opened yields an
// empty list, which the caller's count assertion turns into a failure.
std::vector<std::string> conformance_codestreams() {
  std::vector<std::string> paths;
  const std::string folder = std::string(JP2CODEC_TEST_DATA) + "/conformance/codestreams/";
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".j2k") paths.push_back(folder + name);
    }
    closedir(dir);
  }
  // readdir returns entries in no set order, so sorting keeps the order of files, and of failures,
  // the same on every run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(PeerHeaderOracleTest, ConformanceMainHeadersMatchTheDump) {
  if (!tool_available("opj_dump")) GTEST_SKIP() << "opj_dump is not installed";
  const std::vector<std::string> paths = conformance_codestreams();
  // Requiring at least 20 files keeps a wrong or empty data folder from passing with nothing
  // compared.
  ASSERT_GE(paths.size(), 20u);
  // Each file is compared even after another fails, and SCOPED_TRACE names the file in every
  // message.
  for (const std::string& path : paths) compare_with_dump(path);
}

// A fresh folder for one test, removed when the test ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    // The process id keeps test processes that run at the same time from sharing a folder. The rm
    // -rf before mkdir clears anything left by an earlier run with the same id.
    path_ = ::testing::TempDir() + "cstate_oracle_" + std::to_string(getpid());
    std::system(("rm -rf '" + path_ + "' && mkdir -p '" + path_ + "'").c_str());
  }
  // Removes the folder and everything the encoders wrote into it, even when an assertion ended the
  // test early.
  ~ScratchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes a binary P6 image with three 8-bit channels and a fixed pattern, so each run feeds the
// encoders the same input. For example, x=1, y=2, c=1 gives (7+6+50)%256 = 63.
void write_ppm(const std::string& path, int width, int height) {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << width << " " << height << "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) file.put(static_cast<char>((x * 7 + y * 3 + c * 50) % 256));
    }
  }
}

TEST(PeerHeaderOracleTest, EncoderOutputsMatchTheDump) {
  if (!tool_available("opj_dump")) GTEST_SKIP() << "opj_dump is not installed";
  ScratchFolder scratch;
  const std::string input = scratch.path() + "/in.ppm";
  // The odd sizes, 97 by 61, leave partial tiles, code-blocks and precincts at the right and
  // bottom edges.
  write_ppm(input, 97, 61);
  struct Case {
    const char* tool;
    const char* options;
  };
  const Case cases[] = {
      {"opj_compress", "-t 32,24 -n 4"},
      {"opj_compress", "-c [64,64],[32,32],[16,16] -b 16,16 -n 3"},
      {"opj_compress", "-TLM -t 32,32 -n 2"},
      {"opj_compress", "-PLT -SOP -EPH -t 48,48"},
      {"opj_compress", "-POC T0=0,0,1,3,3,CPRL -n 3"},
      {"opj_compress", "-s 2,2 -d 5,3 -T 2,1 -t 40,40"},
      {"opj_compress", "-d 7,11 -T 3,5 -t 16,16 -n 2 -b 4,4 -I"},
      {"grk_compress", "-t 32,32 -L -S -E -H 1"},
      {"grk_compress", "-c [32,32],[16,16] -b 8,8 -n 5 -p RPCL -H 1"},
      {"grk_compress", "-d 3,2 -T 1,1 -t 20,20 -n 1 -I -H 1"},
  };
  int index = 0;
  for (const Case& k : cases) {
    // A missing encoder skips only its own cases. index then advances only for the cases that run,
    // which is enough to keep output names distinct.
    if (!tool_available(k.tool)) continue;
    SCOPED_TRACE(std::string(k.tool) + " " + k.options);
    const std::string output = scratch.path() + "/out" + std::to_string(index++) + ".j2k";
    // The encoder's output is thrown away, and its exit status is not checked. Whether it worked
    // is judged only by the file it leaves.
    run_for_output(std::string(k.tool) + " -i '" + input + "' -o '" + output + "' " + k.options);
    // An empty output file stops this case here, so the dump is never run on nothing.
    ASSERT_FALSE(testing::read_file_bytes(output).empty()) << "the encoder wrote nothing";
    compare_with_dump(output);
  }
}

}  // namespace
}  // namespace jp2codec
