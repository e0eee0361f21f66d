// The drivers' image files: PGX header variants and both byte orders, PGM/PPM of
// 8 and 16 bits, round trips, and clear failures for damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/image_files.h"

namespace jp2codec::testing {
namespace {

// Every path lands in gtest's temporary directory under a shared prefix. A case that reuses a name
// overwrites the file left by the previous case.
std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "jp2codec_images_" + name;
}

// Binary mode keeps each "\n" byte exactly as given. The temporary stream is destroyed at the end
// of the statement, so the file is closed and complete before any reader opens it.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ImageFilesTest, PgxHeadersOfEverySpacingAndSignAreRead) {
  struct Case {
    const char* header;
    std::string body;
    bool is_signed;
    int depth;
    std::int32_t first, second;
  };
  // Both spellings of an unsigned 8-bit header are accepted: "+8" and " 8" with no sign. The same
  // 16-bit pattern reads differently by header. Signed ML takes FF FE as 0xFFFE, which is -2. LM
  // stores it as FE FF. Unsigned 16-bit gives 65534.
  const Case cases[] = {
      {"PG ML +8 2 1\n", std::string("\x05\xFF", 2), false, 8, 5, 255},
      {"PG ML  8 2 1\n", std::string("\x05\xFF", 2), false, 8, 5, 255},
      {"PG ML -12 2 1\n", std::string("\xFF\xFE\x00\x07", 4), true, 12, -2, 7},
      {"PG LM -12 2 1\n", std::string("\xFE\xFF\x07\x00", 4), true, 12, -2, 7},
      {"PG ML +16 2 1\n", std::string("\xFF\xFE\x00\x07", 4), false, 16, 65534, 7},
  };
  for (const Case& c : cases) {
    // Each case writes to the same file, so a read can only see the bytes of the current case.
    const std::string path = scratch("case.pgx");
    write_bytes(path, c.header + c.body);
    const ImageComponent component = read_pgx(path);
    EXPECT_EQ(component.width, 2) << c.header;
    EXPECT_EQ(component.is_signed, c.is_signed) << c.header;
    EXPECT_EQ(component.depth, c.depth) << c.header;
    EXPECT_EQ(component.samples, (std::vector<std::int32_t>{c.first, c.second})) << c.header;
  }
}

TEST(ImageFilesTest, PgxAndPnmRoundTrips) {
  // The samples include -2048 and 2047, the ends of a signed 12-bit range, so depth and sign both
  // have to survive the round trip.
  ImageComponent grey{3, 2, 12, true, {-2048, 2047, 0, -1, 5, 100}};
  write_pgx(scratch("grey.pgx"), grey);
  const ImageComponent back = read_pgx(scratch("grey.pgx"));
  EXPECT_EQ(back.samples, grey.samples);
  EXPECT_EQ(back.depth, 12);

  for (int depth : {8, 16}) {
    // The top sample (1 << depth) - 1 is 255 at depth 8 and 65535 at depth 16. The 16-bit run
    // needs two bytes per sample to hold it.
    std::vector<ImageComponent> rgb(3, ImageComponent{2, 2, depth, false, {}});
    // Each component gets distinct values (k and 7k), so swapped or merged channels would show up
    // as a mismatch.
    for (int k = 0; k < 3; ++k) rgb[k].samples = {k, 7 * k, (1 << depth) - 1, 1};
    write_pnm(scratch("rgb.ppm"), rgb);
    const auto read = read_image(scratch("rgb.ppm"));
    ASSERT_EQ(read.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(read[k].samples, rgb[k].samples);
      EXPECT_EQ(read[k].depth, depth);
    }
  }
}

// The header is read apart from the samples: comments anywhere between the numbers,
// even right after one, and the single blank after the maximum.
TEST(ImageFilesTest, PnmHeadersWithCommentsFindTheirSamples) {
  // Each number is the offset of the first sample byte. For example, "P5\n# made by hand\n2
  // 1\n255\n" is 3 + 15 + 4 + 4 = 26 bytes. A comment glued to a number ("2# width") still ends
  // that number.
  const std::pair<std::string, std::size_t> cases[] = {
      {"P5\n2 1\n255\n", 11},
      {"P5 2 1 255 ", 11},
      {"P5\n# made by hand\n2 1\n255\n", 26},
      {"P5 2# width\n1 # height\n255\n", 27},
      {"P5\n2\n1\n255\t", 11},
  };
  for (const auto& [header, body] : cases) {
    const std::string path = scratch("header.pgm");
    // The samples are a line feed (0x0A) and a space (0x20). A reader that skipped more than the
    // single blank after the maximum would swallow them.
    write_bytes(path, header + std::string("\x0A\x20", 2));
    const PnmLayout layout = read_pnm_layout(path);
    EXPECT_EQ(layout.body, body) << header;
    ASSERT_EQ(layout.components.size(), 1u) << header;
    EXPECT_EQ(layout.components[0].width, 2) << header;
    // read_pnm_layout parses only the header, so the component arrives with its size set but no
    // samples.
    EXPECT_TRUE(layout.components[0].samples.empty()) << header;
    EXPECT_EQ(read_pnm(path)[0].samples, (std::vector<std::int32_t>{0x0A, 0x20})) << header;
  }
}

TEST(ImageFilesTest, DamagedFilesFailWithTheirName) {
  // Each file is broken in a different way. Some are too short for their size. One has PNM content
  // under a .pgx name, one has 10^10 samples, and one a maximum above 65535. Others are in ASCII
  // P3 form, are empty, lack the blank after the maximum, or end inside a comment before the size.
  const std::pair<const char*, std::string> cases[] = {
      {"short.pgx", "PG ML +8 4 4\n\x01\x02"},
      {"notpgx.pgx", "P5\n1 1\n255\n\x01"},
      {"hugepgx.pgx", "PG ML +8 100000 100000\n"},
      {"short.pgm", "P5\n4 4\n255\n\x01"},
      {"maximum.pgm", "P5 1 1 70000\n\x01\x01"},
      {"text.ppm", "P3\n1 1\n255\n1 2 3\n"},
      {"empty.pgm", ""},
      {"noblank.pgm", "P5 1 1 255"},
      {"nosize.pgm", "P5 # only a comment\n"},
  };
  for (const auto& [name, bytes] : cases) {
    write_bytes(scratch(name), bytes);
    try {
      read_image(scratch(name));
      ADD_FAILURE() << name << " was read";
    } catch (const std::runtime_error& error) {
      // The message must include the file's name, so a user can tell which input failed.
      EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }
  }
  // Neither file is ever written here. Only the exception type is checked, not the name in the
  // message.
  EXPECT_THROW(read_image(scratch("missing.pgx")), std::runtime_error);
  EXPECT_THROW(read_image(scratch("picture.bmp")), std::runtime_error);
}

}  // namespace
}  // namespace jp2codec::testing
