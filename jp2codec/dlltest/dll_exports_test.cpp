// The 32-bit deliverable itself: this program links jp2codec.dll and runs a few codec
// checks through the library's public interface only, so the DLL's exports, its
// calling conventions and C++ exceptions leaving it are exercised as an application
// would. The expected values come from the standard's equations and from the SIZ
// segment OpenJPEG writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "jp2codec/samples.h"

namespace jp2codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

class VectorOutput : public ByteOutput {
 public:
  void drain_buffer() override {
    bytes_.insert(bytes_.end(), buffered_bytes(), buffered_bytes() + buffered_count());
  }
  Bytes bytes() {
    drain_buffer();
    clear_buffer();
    return bytes_;
  }

 private:
  Bytes bytes_;
};

class TextSink : public MessageSink {
 public:
  void add_text(const char* text) override { text_ += text; }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

// An error sink that returns: the process ends with exit code -1 once the sink has the
// whole text, here on the standard error stream.
class StderrSink : public MessageSink {
 public:
  void add_text(const char* text) override { std::fputs(text, stderr); }
};

// Thrown by an application's error sink at the end of an error, with its text.
class SinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ThrowingSink : public MessageSink {
 public:
  void add_text(const char* text) override { text_ += text; }
  void flush_text(bool end_of_message) override {
    if (!end_of_message) return;
    std::string text;
    text.swap(text_);
    throw SinkError(text);
  }

 private:
  std::string text_;
};

// The sinks outlive the fixtures: a sink's destructor may throw, a fixture's must not.
TextSink warnings_;
StderrSink errors_;

class DllExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    warnings_ = TextSink();
    install_warning_sink(&warnings_);
    install_error_sink(&errors_);
  }
  void TearDown() override {
    install_warning_sink(nullptr);
    install_error_sink(nullptr);
  }
};

// The SIZ OpenJPEG writes for a 37 x 23 image of three unsigned 8-bit components.
const Bytes kOpenJpegSiz = {0xFF, 0x51, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25,
                            0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x17,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                            0x07, 0x01, 0x01, 0x07, 0x01, 0x01, 0x07, 0x01, 0x01};

TEST_F(DllExportsTest, AttributeTextsMakeTheSizSegmentAndReadItBack) {
  SizParameters siz;
  for (const char* text :
       {"extent={23,37}", "components=3", "precision=8", "signed=no", "subsampling={1,1}"}) {
    ASSERT_TRUE(siz.apply_text(text)) << text;
  }
  siz.finalize();
  VectorOutput out;
  EXPECT_EQ(siz.write_segment(&out, nullptr, 0), 49);
  EXPECT_EQ(out.bytes(), kOpenJpegSiz);

  SizParameters read;
  ASSERT_TRUE(read.read_segment(0xFF51, 45, kOpenJpegSiz.data() + 4, 0));
  int height = 0;
  int width = 0;
  ASSERT_TRUE(read.read_int("extent", 0, 0, height) && read.read_int("extent", 0, 1, width));
  EXPECT_EQ(height, 23);
  EXPECT_EQ(width, 37);
  TextSink listing;
  read.print_object_text(&listing, true);
  EXPECT_NE(listing.text().find("extent={23,37}\n"), std::string::npos) << listing.text();
}

TEST_F(DllExportsTest, AMalformedTextEndsTheProcessAfterTheSinkHasTheText) {
  EXPECT_EXIT(
      {
        SizParameters siz;
        siz.apply_text("extent={23,37");
      },
      ::testing::ExitedWithCode(-1), "for \"extent\" needs");
}

TEST_F(DllExportsTest, WarningsReachTheInstalledSink) {
  {
    WarningMessage warning("Test");
    warning.add_text("sampling ");
    warning.add_number(42);
  }
  EXPECT_NE(warnings_.text().find("sampling 42"), std::string::npos) << warnings_.text();
}

// A codestream held in memory, read from front to back.
class BytesSource : public CodestreamSource {
 public:
  explicit BytesSource(const Bytes& bytes) : bytes_(bytes) {}
  int fetch(std::uint8_t* buffer, int max_count) override {
    int count = 0;
    while (count < max_count && position_ < bytes_.size()) buffer[count++] = bytes_[position_++];
    return count;
  }

 private:
  const Bytes& bytes_;
  std::size_t position_ = 0;
};

// SIZ and COD of one 65536 x 65536 tile without wavelet levels and with precincts
// of 1 x 1: 2^32 precincts, a count that a 32-bit size cannot even hold; then an
// empty tile-part.
const Bytes kHugePrecinctCount = {
    0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x01, 0xFF, 0x52, 0x00, 0x0D, 0x01, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01, 0x00, 0xFF, 0x5C, 0x00, 0x04, 0x20, 0x40, 0xFF, 0x90,
    0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x01, 0xFF, 0x93, 0xFF, 0xD9};

void acquire_first_tile(const Bytes& bytes) {
  BytesSource source(bytes);
  Codestream codestream;
  codestream.start_decoding(source);
  codestream.acquire_tile(CodecPoint(0, 0));
}

// The empty tile-part bounds the count by its bytes; one that runs to the end of
// the data leaves the bound of what a 32-bit process can address.
TEST_F(DllExportsTest, AHugePrecinctCountEndsTheProcessWithAnErrorMessage) {
  EXPECT_EXIT(acquire_first_tile(kHugePrecinctCount), ::testing::ExitedWithCode(-1),
              "Tile 0 has 4294967296 precincts, more than the 1048576 that the tile's data can hold");
  Bytes to_the_end = kHugePrecinctCount;
  to_the_end[to_the_end.size() - 7] = 0;  // Psot 14 -> 0
  EXPECT_EXIT(acquire_first_tile(to_the_end), ::testing::ExitedWithCode(-1),
              "Tile 0 has 4294967296 precincts, more than the 33554431 that this platform can address");
}

// The library and this program share the C++ runtime delivered beside the DLL, so the
// exception of a sink that throws travels through the library's frames, its
// destructors running, back to the application, which catches it and goes on; with a
// runtime of each module's own, the first frame of the library stopped the unwinder
// and the process ended in std::terminate (exit code 3). Errors from three roads of the
// library: a parameter text, a codestream's main header, a tile's set-up.
TEST_F(DllExportsTest, AThrowingErrorSinkHandsTheErrorToTheApplication) {
  ThrowingSink throwing;
  install_error_sink(&throwing);
  const Bytes not_a_codestream = {'n', 'o', 't', ' ', 'j', '2', 'k'};
  const struct {
    const char* name;
    std::function<void()> run;
    const char* words;
  } cases[] = {
      {"malformed text", [] { SizParameters().apply_text("extent={23,37"); }, "for \"extent\" needs"},
      {"no SOC", [&] { acquire_first_tile(not_a_codestream); }, "SOC"},
      {"huge precinct count", [] { acquire_first_tile(kHugePrecinctCount); },
       "Tile 0 has 4294967296 precincts"},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const SinkError& error) {
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << c.name << ": " << error.what();
    }
  }
  // The library serves on.
  SizParameters siz;
  EXPECT_TRUE(siz.apply_text("extent={23,37}"));
  install_error_sink(&errors_);
}

// Three lines of one representation, in one arena block.
class Lines {
 public:
  Lines(int width, bool reversible) {
    for (SampleLine& line : lines_) line.reserve(arena_, width, reversible, false);
    block_.resize((arena_.total_reserved() + 7) / 8);
    arena_.attach_block(block_.data());
    for (SampleLine& line : lines_) line.take_storage();
  }
  SampleLine& operator[](int i) { return lines_[i]; }

 private:
  SampleArena arena_;
  SampleLine lines_[3];
  std::vector<std::uint64_t> block_;
};

TEST_F(DllExportsTest, ReversibleColourTransformFollowsTheEquationsAndInvertsExactly) {
  const int r[] = {255, 0, 17, -128, 1000};
  const int g[] = {0, 255, 200, 127, -1000};
  const int b[] = {0, 0, 33, -1, 3};
  const int width = 5;
  Lines lines(width, true);
  for (int i = 0; i < width; ++i) {
    lines[0].ints()[i] = r[i];
    lines[1].ints()[i] = g[i];
    lines[2].ints()[i] = b[i];
  }
  forward_component_transform(lines[0], lines[1], lines[2]);
  for (int i = 0; i < width; ++i) {
    const int y = static_cast<int>(std::floor((r[i] + 2 * g[i] + b[i]) / 4.0));
    EXPECT_EQ(lines[0].ints()[i], y) << i;
    EXPECT_EQ(lines[1].ints()[i], b[i] - g[i]) << i;
    EXPECT_EQ(lines[2].ints()[i], r[i] - g[i]) << i;
  }
  inverse_component_transform(lines[0], lines[1], lines[2]);
  for (int i = 0; i < width; ++i) {
    EXPECT_EQ(lines[0].ints()[i], r[i]) << i;
    EXPECT_EQ(lines[1].ints()[i], g[i]) << i;
    EXPECT_EQ(lines[2].ints()[i], b[i]) << i;
  }
}

TEST_F(DllExportsTest, IrreversibleColourTransformFollowsTheEquationsAndInverts) {
  const float r[] = {0.5f, -0.5f, 0.25f, 0.0f, 0.1f, -0.3f, 0.45f, 0.2f, -0.05f};
  const float g[] = {0.0f, 0.5f, -0.25f, 0.0f, 0.2f, 0.3f, -0.45f, 0.1f, 0.05f};
  const float b[] = {-0.5f, 0.0f, 0.125f, 0.0f, 0.3f, -0.1f, 0.0f, -0.2f, 0.4f};
  const int width = 9;
  Lines lines(width, false);
  for (int i = 0; i < width; ++i) {
    lines[0].floats()[i] = r[i];
    lines[1].floats()[i] = g[i];
    lines[2].floats()[i] = b[i];
  }
  forward_component_transform(lines[0], lines[1], lines[2]);
  for (int i = 0; i < width; ++i) {
    EXPECT_NEAR(lines[0].floats()[i], 0.299 * r[i] + 0.587 * g[i] + 0.114 * b[i], 1e-4) << i;
    EXPECT_NEAR(lines[1].floats()[i], -0.16875 * r[i] - 0.33126 * g[i] + 0.5 * b[i], 1e-4) << i;
    EXPECT_NEAR(lines[2].floats()[i], 0.5 * r[i] - 0.41869 * g[i] - 0.08131 * b[i], 1e-4) << i;
  }
  inverse_component_transform(lines[0], lines[1], lines[2]);
  for (int i = 0; i < width; ++i) {
    EXPECT_NEAR(lines[0].floats()[i], r[i], 1e-4) << i;
    EXPECT_NEAR(lines[1].floats()[i], g[i], 1e-4) << i;
    EXPECT_NEAR(lines[2].floats()[i], b[i], 1e-4) << i;
  }
}

}  // namespace
}  // namespace jp2codec
