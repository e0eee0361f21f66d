// The wavelet stages at the smallest and oddest geometries, end to end, against the
// peers as black-box oracles both ways: images of one, two and three samples across,
// odd image and tile origins, every kernel and 0 to 5 levels, written by us and read
// by opj_decompress, and written by opj_compress and read by us.
// Region reads of such images give the samples of the whole read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// Runs the wavelet stages end to end on tiny and oddly placed images, with OpenJPEG's command-line
// tools as oracles. texts_of turns each kShapes row into codec option texts and name_of into a
// trace label, while each kCodings entry supplies the transform options and the allowed difference
// from the source. One test encodes here and decodes with opj_decompress, one encodes with
// opj_compress and decodes here in two modes, and two compare every region read with the whole
// read at each discarded level, the second with a sub-sampled component. The peer tests skip when
// the tools are absent and keep their files under the test temporary directory.
struct Shape {
  int width, height;
  int y0, x0;               // image origin on the canvas
  int tile_h, tile_w;       // 0: one tile
  // Tile grid origin, used by name_of, texts_of and opj_written only when tile_h > 0.
  int tile_y0, tile_x0;
};

// Fields in declaration order: width, height, image origin y and x, tile height and width, tile
// origin y and x. {13, 11, 3, 5, 5, 4, 1, 2} is 13 wide and 11 high at y 3, x 5, in 5-high, 4-wide
// tiles whose grid starts at y 1, x 2.
const Shape kShapes[] = {
    {1, 1, 1, 1, 0, 0, 0, 0},   {2, 1, 0, 1, 0, 0, 0, 0},   {1, 2, 1, 0, 0, 0, 0, 0},
    {2, 2, 1, 1, 0, 0, 0, 0},   {3, 3, 1, 1, 0, 0, 0, 0},   {3, 2, 3, 0, 0, 0, 0, 0},
    {2, 3, 0, 3, 0, 0, 0, 0},   {3, 1, 1, 3, 0, 0, 0, 0},   {1, 3, 3, 1, 0, 0, 0, 0},
    {17, 9, 7, 5, 0, 0, 0, 0},  {13, 11, 3, 5, 5, 4, 1, 2}, {9, 7, 1, 1, 3, 3, 1, 1},
    {33, 17, 1, 0, 0, 0, 0, 0},
};

// Trace label: {3, 2, 3, 0, ...} gives 3x2 at {3,0}; tile size and origin are appended only for
// tiled shapes.
std::string name_of(const Shape& s) {
  std::string name = std::to_string(s.width) + "x" + std::to_string(s.height) + " at {" + std::to_string(s.y0) +
                     "," + std::to_string(s.x0) + "}";
  if (s.tile_h > 0) {
    name += " tiles {" + std::to_string(s.tile_h) + "," + std::to_string(s.tile_w) + "} from {" +
            std::to_string(s.tile_y0) + "," + std::to_string(s.tile_x0) + "}";
  }
  return name;
}

// Takes the texts by value and appends the geometry in y,x order: image_origin always, tile_size
// and tile_origin only when tiled. {9, 7, 1, 1, 3, 3, 1, 1} adds image_origin={1,1},
// tile_size={3,3} and tile_origin={1,1}.
std::vector<std::string> texts_of(const Shape& s, std::vector<std::string> texts) {
  texts.push_back("image_origin={" + std::to_string(s.y0) + "," + std::to_string(s.x0) + "}");
  if (s.tile_h > 0) {
    texts.push_back("tile_size={" + std::to_string(s.tile_h) + "," + std::to_string(s.tile_w) + "}");
    texts.push_back("tile_origin={" + std::to_string(s.tile_y0) + "," + std::to_string(s.tile_x0) + "}");
  }
  return texts;
}

// One transform choice: a trace label, the option texts that select it, the largest sample
// difference allowed against the source, and whether opj_decompress is asked to read it.
struct Coding {
  const char* name;
  std::vector<std::string> texts;
  int tolerance;  // against the source image
  // The irreversible 5/3 kernel has a transformation byte of its own (2) that the
  // peers refuse.
  bool peers_read;
};

// Reversible 5/3 must be exact; both irreversible codings set base_step to 0.0000001 and may
// differ by one.
const Coding kCodings[] = {
    {"reversible 5/3", {"reversible=yes"}, 0, true},
    {"irreversible 9/7", {"reversible=no", "kernel=cdf97", "base_step=0.0000001"}, 1, true},
    {"irreversible 5/3", {"reversible=no", "kernel=legall53", "base_step=0.0000001"}, 1, false},
};

TEST(OddGeometryPeers, OurCodestreamsOfTheSmallestImagesAreReadByThePeers) {
  // grk_decompress 10.0.5 is no oracle here: it reads images at odd origins (opj_compress's
  // own codestreams of them too) to other samples, and refuses many with more levels.
  if (!testing::opj_decompress_present()) GTEST_SKIP() << "opj_decompress is not installed";
  testing::ScopedTestSinks sinks;
  // Numbers the temporary file bases so no two cases share a file.
  int index = 0;
  for (const Shape& shape : kShapes) {
    const Image image = testing::make_image(shape.width, shape.height, 8, false, 1, 17);
    for (const Coding& coding : kCodings) {
      for (const int levels : {0, 1, 2, 5}) {
        std::vector<std::string> texts = coding.texts;
        texts.push_back("levels=" + std::to_string(levels));
        texts = texts_of(shape, texts);
        SCOPED_TRACE(name_of(shape) + " " + coding.name + " levels " + std::to_string(levels));
        Bytes codestream;
        // A SinkError from encoding or from our own decode fails this case and skips it; our
        // decode must meet the coding's tolerance before any peer reads the codestream.
        try {
          codestream = testing::encode_image(image, texts, 1);
          EXPECT_LE(testing::largest_difference(testing::decode_image(codestream), image), coding.tolerance);
        } catch (const testing::SinkError& error) {
          ADD_FAILURE() << error.what();
          continue;
        }
        if (!coding.peers_read) continue;
        const std::string base = ::testing::TempDir() + "odd_geometry_ours_" + std::to_string(index++);
        // An empty result means opj_decompress gave back no image, which EXPECT_TRUE records as a
        // failure.
        const std::optional<Image> peer = testing::opj_decompressed(codestream, base, 1);
        EXPECT_TRUE(peer.has_value());
        if (peer.has_value()) EXPECT_LE(testing::largest_difference(*peer, image), coding.tolerance);
      }
    }
  }
}

// Asks the shell whether the tool is on the path; command -v exits with 0 only when it is found,
// and all output is discarded.
bool tool_present(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Reads the whole file in 4096-byte chunks; nullopt only when the file cannot be opened, so an
// empty file gives empty bytes.
std::optional<Bytes> read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Bytes bytes;
  unsigned char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
  std::fclose(file);
  return bytes;
}

// What opj_compress writes of a grey image of the shape (none when it refuses, as it
// does for more levels than the tiles' sizes allow).
std::optional<Bytes> opj_written(const Shape& s, const Image& image, int levels, bool irreversible,
                                 const std::string& base) {
  // Writes the raw input for opj_compress: one byte per sample of the first component in stored
  // order, fputc keeping the low eight bits.
  const std::string raw = base + ".raw";
  std::FILE* file = std::fopen(raw.c_str(), "wb");
  for (const std::int32_t sample : image[0].samples) std::fputc(sample, file);
  std::fclose(file);
  const std::string out = base + ".j2k";
  // Removes output left under the same name, so a stale file is never read as this case's
  // codestream.
  std::remove(out.c_str());
  // -F gives width, height, one component, 8 bits, unsigned; -d and -T take origins as x,y and -t
  // the tile size as width,height, the reverse of Shape's order; -n counts resolutions, one more
  // than levels, so 5 levels ask for 6.
  std::string command = "opj_compress -i " + raw + " -o " + out + " -F " + std::to_string(s.width) + "," +
                        std::to_string(s.height) + ",1,8,u -d " + std::to_string(s.x0) + "," + std::to_string(s.y0) +
                        " -n " + std::to_string(levels + 1);
  if (s.tile_h > 0) {
    command += " -t " + std::to_string(s.tile_w) + "," + std::to_string(s.tile_h) + " -T " +
               std::to_string(s.tile_x0) + "," + std::to_string(s.tile_y0);
  }
  if (irreversible) command += " -I";
  command += " >/dev/null 2>&1";
  // A nonzero exit, as when the levels exceed what the tiles allow, yields no codestream.
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return read_file(out);
}

// Holds our reading of opj_compress's codestreams to opj_decompress's reading of them, in normal
// and strict modes: exact when reversible, within one when irreversible.
TEST(OddGeometryPeers, PeerCodestreamsOfTheSmallestImagesReadAsThePeersReadThem) {
  if (!tool_present("opj_compress") || !testing::opj_decompress_present()) {
    GTEST_SKIP() << "opj_compress or opj_decompress is not installed";
  }
  testing::ScopedTestSinks sinks;
  int index = 0;
  // Counts the codestreams opj_compress actually wrote, checked at the end so the test cannot pass
  // with every case refused.
  int written = 0;
  for (const Shape& shape : kShapes) {
    const Image image = testing::make_image(shape.width, shape.height, 8, false, 1, 23);
    for (const bool irreversible : {false, true}) {
      for (const int levels : {0, 1, 2, 5}) {
        SCOPED_TRACE(name_of(shape) + (irreversible ? " irreversible" : " reversible") + " levels " +
                     std::to_string(levels));
        const std::string base = ::testing::TempDir() + "odd_geometry_opj_" + std::to_string(index++);
        const std::optional<Bytes> codestream = opj_written(shape, image, levels, irreversible, base);
        if (!codestream.has_value()) continue;
        ++written;
        const std::optional<Image> peer = testing::opj_decompressed(*codestream, base + "_read", 1);
        EXPECT_TRUE(peer.has_value());
        if (!peer.has_value()) continue;
        // opj_compress codes a tile column of one sample at an odd position as no
        // decoder reads back (its bands are not doubled): a reversible codestream whose
        // image opj_decompress does not give back is not the image, and the decoders
        // then differ by how they halve an odd band value.
        if (!irreversible && testing::largest_difference(*peer, image) != 0) continue;
        for (const testing::DecodeMode mode : {testing::DecodeMode::normal, testing::DecodeMode::strict}) {
          try {
            // Compared with the peer's image rather than the source, since the source is not
            // always what the codestream holds.
            const Image ours = testing::decode_image(*codestream, 0, mode);
            EXPECT_LE(testing::largest_difference(ours, *peer), irreversible ? 1 : 0);
          } catch (const testing::SinkError& error) {
            ADD_FAILURE() << error.what();
          }
        }
      }
    }
  }
  // More than 20 of the 13 shapes x 2 transforms x 4 level counts, 104 cases in all, must have
  // been written.
  EXPECT_GT(written, 20);
}

// Every sample of a region read, at every level discarded, equals the same sample of
// the whole read: the stages of a region work on the rows and columns the filters
// reach, which on images this small can be one row or column of a wider resolution.
TEST(OddGeometryPeers, RegionReadsOfTheSmallestImagesEqualTheWholeRead) {
  testing::ScopedTestSinks sinks;
  for (const Shape& shape : kShapes) {
    // Shapes wider than 13 are skipped: every sub-rectangle is read, (w(w+1)/2) x (h(h+1)/2) of
    // them, already 91 x 66 = 6006 for 13 x 11 at each discard level.
    if (shape.width > 13) continue;
    const Image image = testing::make_image(shape.width, shape.height, 8, false, 1, 29);
    for (const Coding& coding : kCodings) {
      // Discard below runs from 0 up to levels itself, so the fully reduced read is included.
      for (const int levels : {1, 2, 3}) {
        std::vector<std::string> texts = coding.texts;
        texts.push_back("levels=" + std::to_string(levels));
        texts = texts_of(shape, texts);
        SCOPED_TRACE(name_of(shape) + " " + coding.name + " levels " + std::to_string(levels));
        Bytes codestream;
        try {
          codestream = testing::encode_image(image, texts, 1);
        } catch (const testing::SinkError& error) {
          ADD_FAILURE() << error.what();
          continue;
        }
        for (int discard = 0; discard <= levels; ++discard) {
          testing::ReadingPlan whole;
          whole.discard_levels = discard;
          const testing::ReadingResult full = testing::read_codestream(codestream, whole);
          // Samples by their place on the reduced canvas.
          std::map<std::pair<int, int>, std::int32_t> expected;
          // Only component 0 of each tile is taken; tiles without a region are skipped, and the
          // map merges tiles by canvas position.
          for (std::size_t t = 0; t < full.samples.size(); ++t) {
            if (full.regions[t].empty()) continue;
            const CodecRect& r = full.regions[t][0];
            for (int y = 0; y < r.size.y; ++y) {
              for (int x = 0; x < r.size.x; ++x) {
                expected[{r.origin.y + y, r.origin.x + x}] =
                    full.samples[t][0][static_cast<std::size_t>(y) * r.size.x + x];
              }
            }
          }
          // Every sub-rectangle of the image, placed in canvas coordinates by adding the shape's
          // origin; plan copies whole, so it discards the same levels.
          for (int y0 = 0; y0 < shape.height; ++y0) {
            for (int x0 = 0; x0 < shape.width; ++x0) {
              for (int h = 1; y0 + h <= shape.height; ++h) {
                for (int w = 1; x0 + w <= shape.width; ++w) {
                  testing::ReadingPlan plan = whole;
                  plan.restrict_region = true;
                  plan.region = CodecRect({shape.y0 + y0, shape.x0 + x0}, {h, w});
                  SCOPED_TRACE("discarding " + std::to_string(discard) + ", region {" + std::to_string(y0) + "," +
                               std::to_string(x0) + "} size {" + std::to_string(h) + "," + std::to_string(w) + "}");
                  testing::ReadingResult part;
                  try {
                    part = testing::read_codestream(codestream, plan);
                  } catch (const testing::SinkError& error) {
                    ADD_FAILURE() << error.what();
                    continue;
                  }
                  int differing = 0;
                  for (std::size_t t = 0; t < part.samples.size(); ++t) {
                    if (part.regions[t].empty()) continue;
                    const CodecRect& r = part.regions[t][0];
                    for (int y = 0; y < r.size.y; ++y) {
                      for (int x = 0; x < r.size.x; ++x) {
                        const auto found = expected.find({r.origin.y + y, r.origin.x + x});
                        // A sample missing from the whole read counts as differing, as does one
                        // with another value.
                        if (found == expected.end() ||
                            found->second != part.samples[t][0][static_cast<std::size_t>(y) * r.size.x + x]) {
                          ++differing;
                        }
                      }
                    }
                  }
                  EXPECT_EQ(differing, 0);
                  // The first differing region ends the whole test, so failure output stays at one
                  // trace.
                  if (differing != 0) return;
                }
              }
            }
          }
        }
      }
    }
  }
}

// Regions of images whose second component lies on a coarser grid at odd origins:
// every component's samples of a region read equal those of the whole read.
TEST(OddGeometryPeers, RegionReadsOfSubSampledComponentsEqualTheWholeRead) {
  testing::ScopedTestSinks sinks;
  const auto ceil_div = [](int a, int b) { return (a + b - 1) / b; };
  struct Case {
    int width, height, y0, x0, fy, fx, levels;
  };
  // Each Case: width, height, image origin y and x, the second component's factors fy and fx, and
  // the level count.
  for (const Case& k : {Case{9, 7, 1, 3, 2, 3, 2}, Case{5, 6, 3, 1, 3, 2, 3}, Case{7, 3, 1, 1, 2, 2, 1}}) {
    Image image;
    const int factors[2][2] = {{1, 1}, {k.fy, k.fx}};
    for (const auto& f : factors) {
      // A component's size counts its grid points inside the image: ceil((y0 + height) / f) -
      // ceil(y0 / f). For Case{9, 7, 1, 3, 2, 3, 2} the second component is ceil(8 / 2) - ceil(1 /
      // 2) = 3 high and ceil(12 / 3) - ceil(3 / 3) = 3 wide.
      const int h = ceil_div(k.y0 + k.height, f[0]) - ceil_div(k.y0, f[0]);
      const int w = ceil_div(k.x0 + k.width, f[1]) - ceil_div(k.x0, f[1]);
      image.push_back(testing::make_image(w, h, 8, false, 1, 37)[0]);
    }
    for (const Coding& coding : kCodings) {
      std::vector<std::string> texts = coding.texts;
      texts.push_back("levels=" + std::to_string(k.levels));
      // Factor pairs in y,x order; the first component stays at full resolution.
      texts.push_back("subsampling={1,1},{" + std::to_string(k.fy) + "," + std::to_string(k.fx) + "}");
      texts.push_back("image_origin={" + std::to_string(k.y0) + "," + std::to_string(k.x0) + "}");
      std::string trace;
      for (const std::string& t : texts) trace += t + " ";
      SCOPED_TRACE(trace);
      Bytes codestream;
      try {
        codestream = testing::encode_image(image, texts, 1);
      } catch (const testing::SinkError& error) {
        ADD_FAILURE() << error.what();
        continue;
      }
      for (int discard = 0; discard <= k.levels; ++discard) {
        testing::ReadingPlan whole;
        whole.discard_levels = discard;
        const testing::ReadingResult full = testing::read_codestream(codestream, whole);
        // Keys include the component index, so each component is checked at its own grid
        // positions.
        std::map<std::tuple<std::size_t, int, int>, std::int32_t> expected;
        for (std::size_t t = 0; t < full.samples.size(); ++t) {
          for (std::size_t c = 0; c < full.regions[t].size(); ++c) {
            const CodecRect& r = full.regions[t][c];
            for (int y = 0; y < r.size.y; ++y) {
              for (int x = 0; x < r.size.x; ++x) {
                expected[{c, r.origin.y + y, r.origin.x + x}] = full.samples[t][c][static_cast<std::size_t>(y) * r.size.x + x];
              }
            }
          }
        }
        // read counts the compared samples and is printed with the result, so a pass that compared
        // nothing is visible.
        int differing = 0, read = 0;
        for (int y0 = 0; y0 < k.height; ++y0) {
          for (int x0 = 0; x0 < k.width; ++x0) {
            // Heights and widths step by two, odd sizes only, which keeps the number of region
            // reads down.
            for (int h = 1; y0 + h <= k.height; h += 2) {
              for (int w = 1; x0 + w <= k.width; w += 2) {
                testing::ReadingPlan plan = whole;
                plan.restrict_region = true;
                plan.region = CodecRect({k.y0 + y0, k.x0 + x0}, {h, w});
                testing::ReadingResult part;
                try {
                  part = testing::read_codestream(codestream, plan);
                } catch (const testing::SinkError& error) {
                  ADD_FAILURE() << error.what();
                  continue;
                }
                for (std::size_t t = 0; t < part.samples.size(); ++t) {
                  for (std::size_t c = 0; c < part.regions[t].size(); ++c) {
                    const CodecRect& r = part.regions[t][c];
                    for (int y = 0; y < r.size.y; ++y) {
                      for (int x = 0; x < r.size.x; ++x) {
                        ++read;
                        const auto found = expected.find({c, r.origin.y + y, r.origin.x + x});
                        if (found == expected.end() ||
                            found->second != part.samples[t][c][static_cast<std::size_t>(y) * r.size.x + x]) {
                          ++differing;
                        }
                      }
                    }
                  }
                }
              }
            }
          }
        }
        // One check per discard level, over all regions read for this coding.
        EXPECT_EQ(differing, 0) << "discarding " << discard << ", " << read << " samples read";
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
