// Oracle tests against the OpenJPEG and Grok command-line tools, run as black boxes:
// headers that opj_compress writes are read and written back byte for byte, and the
// codestreams of the j2c_header driver decode in opj_decompress and grk_decompress to
// a mid-grey image with the geometry that was set. Each test skips when its tool is
// missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "jp2codec/params.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using ::testing::HasSubstr;
using testing::hex_of;
using testing::read_file_bytes;
using testing::Segment;
using testing::VectorOutput;
using Bytes = std::vector<std::uint8_t>;

// `command -v` finds the tool on the shell's PATH. Its output is discarded and only success is
// used.
bool tool_available(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Output is discarded. std::system gives a wait status rather than the bare exit code, so callers
// only compare it with 0, and exit codes are read through "echo exit=$?" instead.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The subshell merges stderr into the text read back. If popen fails, the result is an empty
// string.
std::string run_for_output(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(("( " + command + " ) 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
  }
  return output;
}

// A fresh folder for one test, removed when the test ends. The process id keeps
// concurrent runs of the suite (other build trees) apart.
class ScratchFolder {
 public:
  // Any folder left from an earlier run of the same test is removed before it is made again.
  ScratchFolder() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "params_oracle_" + std::to_string(getpid()) + "_" +
            test->test_suite_name() + "_" + test->name();
    run("rm -rf '" + path_ + "' && mkdir -p '" + path_ + "'");
  }
  // The folder and everything the test wrote in it are removed when the object goes out of scope.
  ~ScratchFolder() { run("rm -rf '" + path_ + "'"); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A test picture with some structure, so that coding it is not trivial.
void write_ppm(const std::string& path, int width, int height) {
  // Binary P6 with a 255 maximum, followed by width × height × 3 bytes. For example, x = 1, y = 2
  // and c = 1 gives 7 + 6 + 50 = 63.
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << width << " " << height << "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) file.put(static_cast<char>((x * 7 + y * 3 + c * 50) % 256));
    }
  }
}

// Looks for j2c_header in the folder of the running test binary. If /proc/self/exe cannot be read,
// the bare name is returned for the shell to find on PATH.
std::string driver_path() {
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "j2c_header";
  std::string own(path, static_cast<size_t>(length));
  return own.substr(0, own.rfind('/') + 1) + "j2c_header";
}

// --- Headers of opj_compress, read and written back ---------------------------------

struct TilePart {
  int tile = 0;
  int part = 0;
  std::vector<Segment> segments;
};

struct ParsedCodestream {
  std::vector<Segment> main_header;
  std::vector<TilePart> tile_parts;
};

// Splits a codestream into its main header and its tile-part headers. Parsing starts after the
// 2-byte start marker and steps over each main-header segment (2 marker bytes, 2 length bytes and
// the body) to reach the first tile-part marker, 0xFF90.
ParsedCodestream parse_codestream(const Bytes& bytes) {
  ParsedCodestream parsed;
  parsed.main_header = testing::main_header_segments(bytes);
  size_t position = 2;
  for (const Segment& segment : parsed.main_header) position += 4 + segment.body.size();
  while (position + 12 <= bytes.size() && bytes[position] == 0xFF && bytes[position + 1] == 0x90) {
    const size_t start = position;
    TilePart part;
    // The tile-part marker segment holds the tile index in bytes 4 and 5, the tile-part length in
    // bytes 6 to 9 and the part index in byte 10. Its header segments start at byte 12.
    part.tile = (bytes[position + 4] << 8) | bytes[position + 5];
    const std::uint32_t length = (std::uint32_t{bytes[position + 6]} << 24) |
                                 (bytes[position + 7] << 16) | (bytes[position + 8] << 8) |
                                 bytes[position + 9];
    part.part = bytes[position + 10];
    const Bytes header(bytes.begin() + position + 12, bytes.end());
    part.segments = testing::segments_of_header(header);
    parsed.tile_parts.push_back(part);
    // A length of 0 means the tile-part runs to the end of the codestream, so no further tile-part
    // can be located.
    if (length == 0) break;
    // The length counts from the tile-part marker, so the next tile-part starts at start + length.
    position = start + length;
  }
  return parsed;
}

bool is_parameter_segment(int code) {
  // The JPEG 2000 segments the parameter list takes: SIZ, COD, COC, QCD, QCC, RGN, POC and CRG.
  switch (code) {
    case 0xFF51:
    case 0xFF52:
    case 0xFF53:
    case 0xFF5C:
    case 0xFF5D:
    case 0xFF5E:
    case 0xFF5F:
    case 0xFF63:
      return true;
    default:
      return false;
  }
}

std::vector<Segment> parameter_segments(const std::vector<Segment>& segments) {
  std::vector<Segment> kept;
  for (const Segment& segment : segments) {
    if (is_parameter_segment(segment.code)) kept.push_back(segment);
  }
  return kept;
}

// Gives each segment as a 4-digit hex code and a hex body, so that a mismatch shows where the
// bytes differ.
std::string describe(const std::vector<Segment>& segments) {
  std::string text;
  for (const Segment& segment : segments) {
    char code[8];
    std::snprintf(code, sizeof code, "%04x", segment.code);
    text += std::string(code) + ":" + hex_of(segment.body) + " ";
  }
  return text;
}

// Writes the list's segments for one tile and part (-1 for the main header) and splits the bytes
// into segments.
std::vector<Segment> written_segments(ParameterGroup* list, int tile, int part) {
  VectorOutput out;
  list->write_all_segments(&out, tile, part);
  return testing::segments_of_header(out.bytes());
}

struct CompressCase {
  const char* label;
  const char* options;
  // The total over all tile-parts. It is 0 except for the case whose progression changes apply to
  // tile 1 only.
  int tile_part_segments = 0;  // parameter segments in the tile-part headers
};

TEST(OpenJpegHeaderTest, HeadersAreReadAndWrittenBackByteForByte) {
  if (!tool_available("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  const CompressCase cases[] = {
      {"levels", "-n 3"},
      {"code-blocks", "-b 16,32"},
      {"progression", "-p RPCL"},
      {"layers", "-r 40,20,10"},
      {"tiles", "-n 3 -t 32,16"},
      {"sub-sampling", "-s 2,1"},
      {"SOP", "-SOP"},
      {"EPH", "-EPH"},
      {"irreversible", "-I -n 4"},
      {"region of interest", "-ROI c=1,U=3"},
      {"progression changes", "-t 32,32 -POC T1=0,0,1,4,3,CPRL/T1=0,0,1,4,3,LRCP", 1},
      {"tile-parts", "-TP R -t 32,32"},
      {"precincts", "-c [32,32],[16,16]"},
      {"code-block modes", "-M 63"},
      {"image offset", "-d 5,3 -T 2,1 -t 32,32"},
  };
  // One folder and one 64 × 48 input serve every case. Only out.j2k is replaced.
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  write_ppm(folder + "/in.ppm", 64, 48);
  for (const CompressCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string output = folder + "/out.j2k";
    // The previous case's output is removed, so a failed run cannot be checked against stale
    // bytes.
    std::remove(output.c_str());
    ASSERT_EQ(run("opj_compress -i " + folder + "/in.ppm -o " + output + " " + c.options), 0);
    const ParsedCodestream parsed = parse_codestream(read_file_bytes(output));
    ASSERT_FALSE(parsed.main_header.empty());
    ASSERT_EQ(parsed.main_header[0].code, 0xFF51);

    // A standalone SIZ is read first so that build_parameter_list can shape the list from its
    // geometry. After reset_marks, the same SIZ is offered again at tile -1.
    auto siz = std::make_unique<SizParameters>();
    const Segment& siz_segment = parsed.main_header[0];
    ASSERT_TRUE(siz->read_segment(0xFF51, static_cast<int>(siz_segment.body.size()),
                                  siz_segment.body.data(), 0));
    testing::build_parameter_list(siz.get());
    siz->reset_marks();
    ASSERT_TRUE(siz->offer_segment(0xFF51, static_cast<int>(siz_segment.body.size()),
                                   siz_segment.body.data(), -1, 0));
    for (size_t i = 1; i < parsed.main_header.size(); ++i) {
      const Segment& segment = parsed.main_header[i];
      // Every main-header segment must be taken exactly when it is a parameter segment.
      const bool taken = siz->offer_segment(segment.code, static_cast<int>(segment.body.size()),
                                            segment.body.data(), -1, 0);
      EXPECT_EQ(taken, is_parameter_segment(segment.code)) << std::hex << segment.code;
    }
    for (const TilePart& part : parsed.tile_parts) {
      for (const Segment& segment : part.segments) {
        // Tile-part segments are offered with their tile and part. The result is not checked here,
        // since non-parameter segments return false.
        siz->offer_segment(segment.code, static_cast<int>(segment.body.size()), segment.body.data(),
                           part.tile, part.part);
      }
    }
    // Finalizing what was read must not change it.
    siz->finalize_list();
    // What is written for the main header must equal opj_compress's parameter segments, in the
    // same order.
    EXPECT_EQ(describe(written_segments(siz.get(), -1, 0)),
              describe(parameter_segments(parsed.main_header)));
    int tile_part_segments = 0;
    for (const TilePart& part : parsed.tile_parts) {
      const std::vector<Segment> expected = parameter_segments(part.segments);
      tile_part_segments += static_cast<int>(expected.size());
      EXPECT_EQ(describe(written_segments(siz.get(), part.tile, part.part)), describe(expected))
          << "tile " << part.tile << " part " << part.part;
    }
    EXPECT_FALSE(parsed.tile_parts.empty());
    // The count checks that tile-part parameter segments were both found and expected.
    EXPECT_EQ(tile_part_segments, c.tile_part_segments);
  }
}

TEST(OpenJpegHeaderTest, SizFromTextsEqualsOpenJpegsForTheSameImage) {
  if (!tool_available("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  write_ppm(folder + "/in.ppm", 37, 23);
  // A 37 × 23 image. The texts below give extent as {y,x}, hence {23,37}.
  ASSERT_EQ(run("opj_compress -n 3 -i " + folder + "/in.ppm -o " + folder + "/out.j2k"), 0);
  const std::vector<Segment> theirs =
      testing::main_header_segments(read_file_bytes(folder + "/out.j2k"));
  ASSERT_FALSE(theirs.empty());
  auto siz = std::make_unique<SizParameters>();
  for (const char* text :
       {"extent={23,37}", "components=3", "precision=8", "signed=no", "subsampling={1,1}"}) {
    ASSERT_TRUE(siz->apply_text(text));
  }
  siz->finalize();
  VectorOutput out;
  // 49 is 2 marker bytes plus a SIZ length of 38 + 3 × 3 = 47 for three components.
  EXPECT_EQ(siz->write_segment(&out, nullptr, 0), 49);
  const std::vector<Segment> ours = testing::segments_of_header(out.bytes());
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(hex_of(ours[0].body), hex_of(theirs[0].body));
}

// --- Driver codestreams decoded by the peers ----------------------------------------

struct Pgx {
  bool valid = false;
  bool is_signed = false;
  int depth = 0;
  int width = 0;
  int height = 0;
  std::vector<long> samples;
};

// Returns valid false when there is no header line, when the magic is wrong or fields are missing,
// or when the samples run short.
Pgx read_pgx(const std::string& path) {
  Pgx pgx;
  const Bytes bytes = read_file_bytes(path);
  const auto end_of_line = std::find(bytes.begin(), bytes.end(), '\n');
  if (end_of_line == bytes.end()) return pgx;
  std::string header(bytes.begin(), end_of_line);
  // "PG ML +8 w h", "PG ML + 8 w h" or "PG ML -12 w h".
  std::string spaced;
  // Spaces are put around the sign, so "+8", "+ 8" and "-12" all read as separate sign and depth
  // fields.
  for (char c : header) {
    if (c == '+' || c == '-') {
      spaced += std::string(" ") + c + " ";
    } else {
      spaced += c;
    }
  }
  std::istringstream fields(spaced);
  std::string magic, order, sign;
  fields >> magic >> order >> sign >> pgx.depth >> pgx.width >> pgx.height;
  if (magic != "PG" || !fields) return pgx;
  pgx.is_signed = sign == "-";
  // Samples take 1 byte up to depth 8, 2 bytes up to depth 16, and 4 bytes beyond.
  const int sample_bytes = pgx.depth <= 8 ? 1 : pgx.depth <= 16 ? 2 : 4;
  const bool big_endian = order == "ML";
  size_t position = static_cast<size_t>(end_of_line - bytes.begin()) + 1;
  for (long i = 0; i < long{pgx.width} * pgx.height; ++i) {
    if (position + sample_bytes > bytes.size()) return pgx;
    unsigned long value = 0;
    for (int b = 0; b < sample_bytes; ++b) {
      // ML is read most significant byte first; any other order is read least significant first.
      const int index = big_endian ? b : sample_bytes - 1 - b;
      value = (value << 8) | bytes[position + index];
    }
    position += sample_bytes;
    long sample = static_cast<long>(value);
    // Sign extension: for a signed 2-byte sample, 0xFFFE reads as 65534 - 65536 = -2.
    if (pgx.is_signed && (value >> (8 * sample_bytes - 1)) != 0) {
      sample -= 1L << (8 * sample_bytes);
    }
    pgx.samples.push_back(sample);
  }
  pgx.valid = true;
  return pgx;
}

struct ExpectedComponent {
  int width;
  int height;
  int depth;
  bool is_signed;
};

struct DriverCase {
  const char* label;
  std::vector<std::string> texts;
  std::vector<ExpectedComponent> components;
  std::vector<std::string> dump;  // pieces opj_dump must show
};

// Reads stem_0.pgx, stem_1.pgx and so on, one file per expected component.
void check_decoded(const std::string& stem, const std::vector<ExpectedComponent>& expected) {
  for (size_t c = 0; c < expected.size(); ++c) {
    const ExpectedComponent& e = expected[c];
    const Pgx pgx = read_pgx(stem + "_" + std::to_string(c) + ".pgx");
    ASSERT_TRUE(pgx.valid) << stem << " component " << c;
    EXPECT_EQ(pgx.width, e.width) << "component " << c;
    EXPECT_EQ(pgx.height, e.height) << "component " << c;
    EXPECT_EQ(pgx.depth, e.depth) << "component " << c;
    EXPECT_EQ(pgx.is_signed, e.is_signed) << "component " << c;
    // The expected mid-grey is 0 for signed components and 2^(depth - 1) for unsigned ones, for
    // example 2048 at depth 12.
    const long grey = e.is_signed ? 0 : 1L << (e.depth - 1);
    long wrong = 0;
    // Counts every sample that differs from that grey.
    for (long sample : pgx.samples) wrong += sample != grey;
    EXPECT_EQ(wrong, 0) << "samples other than " << grey << " in component " << c;
  }
}

TEST(DriverOracleTest, CodestreamsDecodeToMidGreyWithTheParametersSet) {
  const bool opj = tool_available("opj_decompress") && tool_available("opj_dump");
  const bool grk = tool_available("grk_decompress");
  if (!opj && !grk) GTEST_SKIP() << "neither opj_decompress nor grk_decompress is installed";
  // Expected widths and heights follow from the {y,x} texts. For the offset case, width is 50 - 5
  // = 45 and height is 30 - 3 = 27. With sub-sampling by 2, these become ceil(50/2) - ceil(5/2) =
  // 22 and ceil(30/2) - ceil(3/2) = 13.
  const std::vector<DriverCase> cases = {
      {"three components, RPCL",
       {"extent={23,37}", "components=3", "precision=8", "levels=2", "progression=RPCL"},
       {{37, 23, 8, false}, {37, 23, 8, false}, {37, 23, 8, false}},
       {"prg=0x2", "numresolutions=3", "mct=1", "qmfbid=0"}},
      {"one 12-bit component with markers, layers, modes, region and changes",
       {"extent={40,33}", "components=1", "precision=12", "reversible=yes", "levels=3",
        "block_size={16,32}", "layers=3", "sop_markers=yes", "eph_markers=yes",
        "block_modes=reset|causal", "roi_shift:C0=4", "progression_changes={0,0,3,4,1,RLCP}"},
       {{33, 40, 12, false}},
       {"csty=0x6", "numlayers=3", "cblkw=2^5", "cblkh=2^4", "cblksty=0xa", "qmfbid=1",
        "roishift=4"}},
      {"signed tiles with precincts",
       {"extent={64,64}", "tile_size={32,32}", "components=3", "precision=8", "signed=yes",
        "levels=4", "precinct_size={32,32},{16,16}", "progression=CPRL", "layers=2"},
       {{64, 64, 8, true}, {64, 64, 8, true}, {64, 64, 8, true}},
       {"tw=2, th=2", "prg=0x4", "numlayers=2", "sgnd=1",
        "preccintsize (w,h)=(4,4) (4,4) (4,4) (4,4) (5,5)"}},
      {"offset origin and sub-sampling",
       {"extent={30,50}", "image_origin={3,5}", "components=2", "precision=16",
        "subsampling={1,1},{2,2}", "levels=1", "guard_bits=2", "reversible=yes"},
       {{45, 27, 16, false}, {22, 13, 16, false}},
       {"x0=5, y0=3", "dx=2, dy=2", "numgbits=2", "prec=16"}},
      {"component-specific levels and irreversible steps",
       {"extent={48,48}", "components=3", "precision=10", "levels=3", "levels:C2=1",
        "colour_transform=no", "guard_bits:C1=3"},
       {{48, 48, 10, false}, {48, 48, 10, false}, {48, 48, 10, false}},
       {"mct=0", "numresolutions=2", "numgbits=3", "qntsty=2"}},
      {"components of different precisions",
       {"extent={20,24}", "components=3", "precision=8,8,12", "reversible=yes", "levels=2"},
       {{24, 20, 8, false}, {24, 20, 8, false}, {24, 20, 12, false}},
       {"mct=0", "prec=12", "stepsizes (m,e)=(0,14) (0,15) (0,15) (0,16)"}},
  };
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  const std::string driver = driver_path();
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string codestream = folder + "/out.j2c";
    std::string command = driver + " " + codestream;
    // Single quotes keep the shell from expanding the braces and '|' in the texts.
    for (const std::string& text : c.texts) command += " '" + text + "'";
    ASSERT_EQ(run(command), 0) << command;
    if (opj) {
      // Pictures from the previous case are removed, so a decode that writes nothing cannot pass
      // on old files.
      run("rm -f " + folder + "/opj_*.pgx");
      ASSERT_EQ(run("opj_decompress -threads 1 -i " + codestream + " -o " + folder + "/opj.pgx"),
                0);
      check_decoded(folder + "/opj", c.components);
      const std::string dump = run_for_output("opj_dump -i " + codestream);
      for (const std::string& piece : c.dump) EXPECT_THAT(dump, HasSubstr(piece));
    }
    if (grk) {
      run("rm -f " + folder + "/grk_*.pgx");
      ASSERT_EQ(run("grk_decompress -H 1 -i " + codestream + " -o " + folder + "/grk.pgx"), 0);
      check_decoded(folder + "/grk", c.components);
    }
  }
}

TEST(DriverOracleTest, MalformedTextsFailWithTheCodecsMessage) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // run_for_output returns only text, so "echo exit=$?" appends the driver's exit status. A
  // malformed value must exit with 255 and name the attribute.
  const std::string output = run_for_output(driver_path() + " " + folder +
                                            "/bad.j2c 'extent={8,8}' components=1 "
                                            "precision=8 'levels=x'; echo exit=$?");
  EXPECT_THAT(output, HasSubstr("\"levels\""));
  EXPECT_THAT(output, HasSubstr("exit=255"));
  const std::string unknown = run_for_output(driver_path() + " " + folder +
                                             "/bad.j2c 'extent={8,8}' components=1 "
                                             "precision=8 colour=yes; echo exit=$?");
  // An unknown attribute must exit with 1 and echo the rejected text.
  EXPECT_THAT(unknown, HasSubstr("colour=yes"));
  EXPECT_THAT(unknown, HasSubstr("exit=1"));
}

TEST(DriverOracleTest, GridsBeyondTheTileIndexRangeFailWithAMessage) {
  // Isot is 16 bits: 500 x 500 tiles cannot be written, and the driver says so instead
  // of ending with an uncaught exception.
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // 1000 / 2 = 500 tiles per side gives 250000 tiles, more than a 16-bit tile index can hold.
  const std::string output = run_for_output(driver_path() + " " + folder +
                                            "/grid.j2c 'extent={1000,1000}' 'tile_size={2,2}' "
                                            "components=1 precision=8; echo exit=$?");
  EXPECT_THAT(output, HasSubstr("j2c_header: too many tiles"));
  EXPECT_THAT(output, HasSubstr("exit=1"));
}

}  // namespace
}  // namespace jp2codec
