// Small and odd geometries swept through encoding and decoding as an application does
// it: every kernel, 0 to 32 levels, one-sample, one-row and one-column images, odd
// image and tile origins, sub-sampled components, every precision the reversible path
// takes, signed and unsigned. The reversible path comes back exactly; the irreversible
// one within one sample at a fine step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// One geometry in the sweep: origin is pasted as the value of "image_origin=", and tiles holds any
// further texts joined by '|', with an empty string adding none.
struct Shape {
  int width, height;
  const char* origin;  // image_origin text value
  const char* tiles;   // extra tile texts, or ""
};

const Shape kShapes[] = {
    {1, 1, "{0,0}", ""},       {1, 1, "{5,3}", ""},         {7, 1, "{1,1}", ""},
    {1, 7, "{1,2}", ""},       {2, 2, "{1,1}", ""},         {3, 5, "{3,0}", ""},
    {17, 9, "{7,5}", ""},      {13, 11, "{3,5}", "tile_size={4,4}|tile_origin={1,2}"},
    {9, 6, "{1,1}", "tile_size={1,2}|tile_origin={1,0}"},
};

// Takes texts by value and appends to that copy, so each case gets a fresh list. The image origin
// text goes first, then each '|'-separated piece of tiles. For
// "tile_size={4,4}|tile_origin={1,2}", the first find gives 15, so "tile_size={4,4}" is pushed and
// "tile_origin={1,2}" remains. The next find gives npos, substr(0, npos) pushes the whole rest,
// and tiles becomes empty.
std::vector<std::string> texts_of(const Shape& shape, std::vector<std::string> texts) {
  texts.push_back(std::string("image_origin=") + shape.origin);
  std::string tiles = shape.tiles;
  while (!tiles.empty()) {
    const std::size_t bar = tiles.find('|');
    texts.push_back(tiles.substr(0, bar));
    // When no bar is left, the piece just pushed was the last one, so emptying tiles ends the
    // loop.
    tiles = bar == std::string::npos ? "" : tiles.substr(bar + 1);
  }
  return texts;
}

// Builds the label that SCOPED_TRACE attaches to failures, such as "7x1 depth 12 signed
// reversible=yes levels=3 image_origin={1,1}", so a failing case can be rebuilt from the log.
std::string trace_of(const std::vector<std::string>& texts, int depth, bool is_signed, const Shape& s) {
  std::string trace = std::to_string(s.width) + "x" + std::to_string(s.height) + " depth " +
                      std::to_string(depth) + (is_signed ? " signed" : " unsigned");
  for (const std::string& t : texts) trace += " " + t;
  return trace;
}

// 9 shapes × 6 level counts × 7 depths × 2 signednesses give 756 encode-decode round trips, all
// under one set of test sinks.
TEST(GeometrySweep, ReversibleImagesComeBackExactlyAtEveryLevelCountAndPrecision) {
  testing::ScopedTestSinks sinks;
  for (const Shape& shape : kShapes) {
    for (const int levels : {0, 1, 2, 3, 5, 32}) {
      for (const int depth : {1, 2, 7, 12, 16, 23, 27}) {
        for (const bool is_signed : {false, true}) {
          const std::vector<std::string> texts =
              texts_of(shape, {"reversible=yes", "levels=" + std::to_string(levels)});
          SCOPED_TRACE(trace_of(texts, depth, is_signed, shape));
          const Image image = testing::make_image(shape.width, shape.height, depth, is_signed, 1, 9);
          // A SinkError from encoding or decoding is turned into a recorded failure rather than
          // ending the test, so the remaining combinations still run.
          try {
            const Bytes codestream = testing::encode_image(image, texts, 1);
            EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
          } catch (const testing::SinkError& error) {
            ADD_FAILURE() << error.what();
          }
        }
      }
    }
  }
}

// Both kernels are run with reversible=no: 9 shapes × 2 kernels × 5 level counts × 4 depths × 2
// signednesses give 720 cases.
TEST(GeometrySweep, IrreversibleImagesComeBackWithinOneAtAFineStep) {
  testing::ScopedTestSinks sinks;
  for (const Shape& shape : kShapes) {
    for (const char* kernel : {"kernel=cdf97", "kernel=legall53"}) {
      for (const int levels : {0, 1, 2, 5, 32}) {
        for (const int depth : {1, 8, 12, 16}) {
          for (const bool is_signed : {false, true}) {
            const std::vector<std::string> texts = texts_of(
                shape, {"reversible=no", kernel, "levels=" + std::to_string(levels), "base_step=0.0000001"});
            SCOPED_TRACE(trace_of(texts, depth, is_signed, shape));
            const Image image = testing::make_image(shape.width, shape.height, depth, is_signed, 1, 9);
            try {
              const Bytes codestream = testing::encode_image(image, texts, 1);
              // The tiny base_step leaves only rounding, so a difference of up to 1 per sample is
              // accepted.
              EXPECT_LE(testing::largest_difference(testing::decode_image(codestream), image), 1);
            } catch (const testing::SinkError& error) {
              ADD_FAILURE() << error.what();
            }
          }
        }
      }
    }
  }
}

// Components on coarser grids with odd origins: each comes back on its own grid.
TEST(GeometrySweep, SubsampledComponentsComeBackOnTheirGrids) {
  testing::ScopedTestSinks sinks;
  // Ceiling division for non-negative a and positive b: ceil_div(7, 2) = (7 + 1) / 2 = 4.
  const auto ceil_div = [](int a, int b) { return (a + b - 1) / b; };
  for (const int fy : {1, 2, 3, 5, 255}) {
    for (const int fx : {1, 2, 4, 7}) {
      for (const int oy : {0, 1, 4}) {
        for (const int ox : {0, 3}) {
          for (const bool reversible : {true, false}) {
            const int height = 11, width = 13;
            Image image;
            // Component 0 stays on the full grid, and component 1 is sampled by fy rows and fx
            // columns.
            const int factors[2][2] = {{1, 1}, {fy, fx}};
            for (const auto& f : factors) {
              // A component's extent is the count of its grid points inside the canvas span [oy,
              // oy + height). With fy = 2 and oy = 1 that is ceil(12/2) − ceil(1/2) = 6 − 1 = 5
              // rows. With fy = 255, oy = 0 gives 1 row, while oy = 1 or 4 gives 1 − 1 = 0 rows.
              const int h = ceil_div(oy + height, f[0]) - ceil_div(oy, f[0]);
              const int w = ceil_div(ox + width, f[1]) - ceil_div(ox, f[1]);
              // make_image is asked for a one-component image here, and only that component is
              // kept.
              image.push_back(testing::make_image(w, h, 8, false, 1, 3)[0]);
            }
            const std::vector<std::string> texts = {
                reversible ? "reversible=yes" : "reversible=no", "base_step=0.0000001", "levels=3",
                "subsampling={1,1},{" + std::to_string(fy) + "," + std::to_string(fx) + "}",
                "image_origin={" + std::to_string(oy) + "," + std::to_string(ox) + "}"};
            std::string trace;
            for (const std::string& t : texts) trace += t + " ";
            SCOPED_TRACE(trace);
            // Factor 255 over 11 rows from row 1 leaves component 1 no rows at all.
            try {
              const Image decoded = testing::decode_image(testing::encode_image(image, texts, 1));
              // Reversible runs must match exactly, and irreversible ones within 1, as in the
              // sweeps above.
              EXPECT_LE(testing::largest_difference(decoded, image), reversible ? 0 : 1);
            } catch (const testing::SinkError& error) {
              ADD_FAILURE() << error.what();
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
