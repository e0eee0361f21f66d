// The geometry searches of SizParameters::finalize against a brute force over every
// extent and every factor of 1 to 255: for small sizes and origins (negative ones
// too), finalize must find a geometry exactly when one exists, and the geometry it
// stores must give every component its size.
#include <gtest/gtest.h>

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/params.h"
#include "support/params_codestream.h"

namespace jp2codec {
namespace {

using testing::error_text_of;

constexpr int kLargestFactor = 255;
constexpr int kLargestSize = 9;

// Exact ceiling, also of negative numerators.
long long ceiling(long long a, long long b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
long long size_at(long long extent, long long origin, long long factor) {
  return ceiling(extent, factor) - ceiling(origin, factor);
}

std::string pair_text(long long y, long long x) {
  return "{" + std::to_string(y) + "," + std::to_string(x) + "}";
}

std::string records(const std::vector<int>& values) {
  std::string text;
  for (std::size_t c = 0; c < values.size(); ++c) text += (c > 0 ? "," : "") + pair_text(values[c], values[c]);
  return text;
}

int read_field(SizParameters& siz, const char* name, int record, int field) {
  int value = 0;
  EXPECT_TRUE(siz.read_int(name, record, field, value)) << name;
  return value;
}

// Finalizes a SIZ made of the texts; "" when it succeeds, else the error.
std::string finalize(SizParameters& siz, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) EXPECT_TRUE(siz.apply_text(text.c_str())) << text;
  return error_text_of([&] { siz.finalize(); });
}

// The stored geometry gives every component its size, with factors of 1 to 255, and a
// second finalize (the codestream finalizes its copy again) takes it as it is.
void expect_consistent(SizParameters& siz, const std::vector<int>& sizes, int origin) {
  EXPECT_EQ(error_text_of([&] { siz.finalize(); }), "");
  for (int field = 0; field < 2; ++field) {
    const int extent = read_field(siz, "extent", 0, field);
    for (std::size_t c = 0; c < sizes.size(); ++c) {
      const int factor = read_field(siz, "subsampling", static_cast<int>(c), field);
      EXPECT_GE(factor, 1);
      EXPECT_LE(factor, kLargestFactor);
      EXPECT_EQ(size_at(extent, origin, factor), sizes[c]) << "component " << c << ", field " << field;
      EXPECT_EQ(read_field(siz, "component_size", static_cast<int>(c), field), sizes[c]);
    }
  }
}

// For every extent above the origin that a factor of 1 to 255 can bring to a size of
// at most kLargestSize: the sizes some factor gives.
std::vector<std::bitset<kLargestSize + 1>> sizes_per_extent(int origin) {
  std::vector<std::bitset<kLargestSize + 1>> reachable;
  for (long long extent = origin + 1; extent <= origin + kLargestFactor * (kLargestSize + 1); ++extent) {
    std::bitset<kLargestSize + 1> sizes;
    for (int k = 1; k <= kLargestFactor; ++k) {
      const long long size = size_at(extent, origin, k);
      if (size >= 1 && size <= kLargestSize) sizes.set(static_cast<std::size_t>(size));
    }
    reachable.push_back(sizes);
  }
  return reachable;
}

// Only component sizes: extent and factors are both searched. Every set of one to
// three sizes of 1 to 9, over origins from -7 to 9, the same sizes across and down.
TEST(SizGeometrySearchTest, SizesAloneFindAGeometryExactlyWhenOneExists) {
  for (int origin = -7; origin <= 9; ++origin) {
    const auto reachable = sizes_per_extent(origin);
    std::vector<std::vector<int>> sets;
    for (int a = 1; a <= kLargestSize; ++a) {
      sets.push_back({a});
      for (int b = a; b <= kLargestSize; ++b) {
        sets.push_back({b, a});
        for (int c = b; c <= kLargestSize; ++c) sets.push_back({a, c, b});
      }
    }
    for (const std::vector<int>& sizes : sets) {
      bool exists = false;
      for (const auto& set : reachable) {
        bool all = true;
        for (int s : sizes) all = all && set.test(static_cast<std::size_t>(s));
        exists = exists || all;
      }
      const std::vector<std::string> texts = {"image_origin=" + pair_text(origin, origin),
                                              "component_size=" + records(sizes)};
      SCOPED_TRACE(texts[0] + " " + texts[1]);
      SizParameters siz;
      const std::string error = finalize(siz, texts);
      EXPECT_EQ(error.empty(), exists) << error;
      if (error.empty()) expect_consistent(siz, sizes, origin);
    }
  }
}

// Sizes and extent: the factors are searched, one component at a time.
TEST(SizGeometrySearchTest, SizesAndExtentFindAFactorExactlyWhenOneExists) {
  for (int origin = -7; origin <= 9; ++origin) {
    for (int extent = origin + 1; extent <= origin + 60; ++extent) {
      for (int size = 1; size <= 12; ++size) {
        bool exists = false;
        for (int k = 1; k <= kLargestFactor; ++k) exists = exists || size_at(extent, origin, k) == size;
        const std::vector<std::string> texts = {"image_origin=" + pair_text(origin, origin),
                                                "extent=" + pair_text(extent, extent),
                                                "component_size=" + pair_text(size, size)};
        SCOPED_TRACE(texts[0] + " " + texts[1] + " " + texts[2]);
        SizParameters siz;
        const std::string error = finalize(siz, texts);
        ASSERT_EQ(error.empty(), exists) << error;
        if (error.empty()) expect_consistent(siz, {size}, origin);
      }
    }
  }
}

// Sizes and factors: the extent is searched.
TEST(SizGeometrySearchTest, SizesAndFactorsFindAnExtentExactlyWhenOneExists) {
  for (int origin = -5; origin <= 6; ++origin) {
    for (int k0 = 1; k0 <= 5; ++k0) {
      for (int k1 = 1; k1 <= 5; ++k1) {
        for (int s0 = 1; s0 <= 6; ++s0) {
          for (int s1 = 1; s1 <= 6; ++s1) {
            bool exists = false;
            for (int extent = origin + 1; extent <= origin + 80; ++extent) {
              exists = exists || (size_at(extent, origin, k0) == s0 && size_at(extent, origin, k1) == s1);
            }
            const std::vector<std::string> texts = {
                "image_origin=" + pair_text(origin, origin),
                "component_size=" + records({s0, s1}),
                "subsampling=" + pair_text(k0, k0) + "," + pair_text(k1, k1)};
            SCOPED_TRACE(texts[0] + " " + texts[1] + " " + texts[2]);
            SizParameters siz;
            const std::string error = finalize(siz, texts);
            ASSERT_EQ(error.empty(), exists) << error;
            if (error.empty()) expect_consistent(siz, {s0, s1}, origin);
          }
        }
      }
    }
  }
}

// Factors and extent: the sizes follow. A factor may leave a component no samples
// (factor 7 over the grid from 1 to 7): the size 0 that finalize derives passes the
// codestream's second finalize (before: refused there, after the codestream was made).
// An extent that does not pass the origin leaves no image and is refused.
TEST(SizGeometrySearchTest, FactorsAndExtentGiveTheSizesOrARefusal) {
  for (int origin = -6; origin <= 6; ++origin) {
    for (int extent = origin - 3; extent <= origin + 20; ++extent) {
      for (int k = 1; k <= 7; ++k) {
        const std::vector<std::string> texts = {"image_origin=" + pair_text(origin, origin),
                                                "extent=" + pair_text(extent, extent),
                                                "subsampling=" + pair_text(k, k)};
        SCOPED_TRACE(texts[0] + " " + texts[1] + " " + texts[2]);
        SizParameters siz;
        const std::string error = finalize(siz, texts);
        EXPECT_EQ(error.empty(), extent > origin) << error;
        if (error.empty()) expect_consistent(siz, {static_cast<int>(size_at(extent, origin, k))}, origin);
      }
    }
  }
}

// An explicit tile size kept an extent short of the origin from the tile check: the
// image without samples was taken and refused only when its SIZ was written.
TEST(SizGeometrySearchTest, AnExtentShortOfTheOriginIsRefusedWhateverTheTileSize) {
  for (const char* extent : {"extent={5,50}", "extent={50,10}"}) {
    SizParameters siz;
    const std::string error =
        finalize(siz, {extent, "image_origin={10,10}", "tile_size={100,100}", "subsampling={1,1}"});
    EXPECT_NE(error.find("The extent must lie beyond the image origin"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace jp2codec
