// The region-of-interest shift of RGN as the encoder applies it with a region mask:
// background samples go below the region's bit-planes. The shift may be up to 255,
// more than the 31 magnitude bits of a coded word can take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "jp2codec/stages.h"
#include "support/memory_codec.h"
#include "support/params_codestream.h"
#include "support/tile_stages.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

constexpr int kSide = 32;

// The left half of every line is the region.
class LeftHalfRegion : public RoiSource {
 public:
  void detach() override {}
  void fetch_mask_line(std::uint8_t* buffer, int width) override {
    for (int i = 0; i < width; ++i) buffer[i] = i < width / 2 ? 1 : 0;
  }
};

// One tile pushed through analysis stages that take the region mask, reversible or
// (with more texts) irreversible; the error text, if coding was refused, goes to error.
Bytes encode_with_region(const Image& image, int shift, std::string& warnings, std::string& error,
                         const std::vector<std::string>& coding = {"reversible=yes"}) {
  Bytes codestream;
  error = testing::error_text_of(
      [&] {
        std::vector<std::string> texts = coding;
        texts.insert(texts.end(), {"levels=2", "roi_shift=" + std::to_string(shift)});
        testing::ImageEncoder encoder(image, texts);
        LeftHalfRegion region;
        Tile tile = encoder.acquire(0);
        testing::TileStages<PushStage> set(tile, [&](Resolution r, SampleArena& arena, bool use_16bit, float n) {
          return make_analysis_stage(r, arena, use_16bit, n, &region);
        });
        const int offset = 1 << (image[0].depth - 1);
        for (int y = 0; y < set.rows; ++y) {
          for (int i = 0; i < set.regions[0].size.x; ++i) {
            const int value = image[0].at(y, i) - offset;
            if (set.reversible[0]) {
              set.lines[0].ints()[i] = value;
            } else {
              set.lines[0].floats()[i] = std::ldexp(static_cast<float>(value), -image[0].depth);
            }
          }
          set.push_row(y);
        }
        set.finish(tile);
        encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
        codestream = encoder.finish();
      },
      warnings);
  return codestream;
}

// A shift that the band's planes and the shift fit into 31 bits keeps every sample
// (ours and the peers). A larger one would push background bits below the deepest
// plane a block carries, so a reversible band refuses it, for every shift up to 255
// (past the 31 magnitude bits of a coded word too), instead of losing data.
TEST(RegionShiftTest, ShiftsPastTheWordAreRefusedOnTheReversiblePath) {
  const Image image = testing::make_image(kSide, kSide, 8, false, 1, 3);
  std::string warnings, error;
  const Bytes fitting = encode_with_region(image, 12, warnings, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(testing::largest_difference(testing::decode_image(fitting), image), 0);
  for (const testing::PeerDecoding& peer : testing::peer_decodings(fitting, ::testing::TempDir() + "region12", 1)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
  }
  for (const int shift : {24, 31, 32, 33, 40, 63, 64, 255}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    encode_with_region(image, shift, warnings, error);
    EXPECT_NE(error.find("would lose data"), std::string::npos) << error;
  }
}

// The irreversible path codes a shift that takes background planes past the word's 31
// bits, losing them (with a large shift the whole background): a warning names the
// band and the planes lost (before: not a word, and the background came back up to 173
// off in an 8-bit image). A shift that keeps every plane codes region and background
// alike (within the step), without a warning.
TEST(RegionShiftTest, ShiftsPastTheWordWarnThatTheIrreversibleBackgroundLosesPlanes) {
  const Image image = testing::make_image(kSide, kSide, 8, false, 1, 3);
  const std::vector<std::string> coding = {"reversible=no", "base_step=0.002", "guard_bits=1"};
  const CodecRect region(CodecPoint(0, 0), CodecPoint(kSide, kSide / 2));
  const CodecRect background(CodecPoint(0, kSide / 2), CodecPoint(kSide, kSide / 2));
  std::string warnings, error;
  const Bytes fitting = encode_with_region(image, 16, warnings, error, coding);
  ASSERT_EQ(error, "");
  EXPECT_EQ(warnings, "");
  const Image decoded = testing::decode_image(fitting);
  EXPECT_LE(testing::largest_difference_in(decoded, image, 0, region), 1);
  EXPECT_LE(testing::largest_difference_in(decoded, image, 0, background), 1);
  for (const int shift : {25, 31, 40, 255}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    const Bytes lossy = encode_with_region(image, shift, warnings, error, coding);
    ASSERT_EQ(error, "");
    EXPECT_NE(warnings.find("The region-of-interest shift (roi_shift) of " + std::to_string(shift) + " takes the background of "),
              std::string::npos) << warnings;
    EXPECT_NE(warnings.find("lowest bit-planes are lost"), std::string::npos) << warnings;
    EXPECT_LE(testing::largest_difference_in(testing::decode_image(lossy), image, 0, region), 1);
  }
}

// A shift smaller than a band's bit-planes cannot keep region and background apart:
// the error names the band and the planes the shift must reach, for that band and
// for every band of the tile-component; the shift it names for every band is taken.
TEST(RegionShiftTest, AShiftBelowTheBandPlanesNamesTheBandAndTheShiftNeeded) {
  const Image image = testing::make_image(kSide, kSide, 8, false, 1, 3);
  std::string warnings, error;
  encode_with_region(image, 4, warnings, error);
  EXPECT_NE(error.find("roi_shift) of 4 is smaller than the magnitude bit-planes of the "), std::string::npos) << error;
  EXPECT_NE(error.find(" band of resolution "), std::string::npos) << error;
  EXPECT_NE(error.find(" of component 0 in tile 0, which has "), std::string::npos) << error;
  const std::string every = " for this band and at least ";
  const std::size_t at = error.find(every);
  ASSERT_NE(at, std::string::npos) << error;
  const int needed = std::atoi(error.c_str() + at + every.size());
  EXPECT_GT(needed, 4);
  const Bytes codestream = encode_with_region(image, needed, warnings, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
  encode_with_region(image, needed - 1, warnings, error);
  EXPECT_NE(error.find("roi_shift must be at least"), std::string::npos) << error;
}

// A shift below the band's planes (as another encoder writes for a whole component):
// a magnitude that reaches 2^shift as decoded belongs to the region and goes down by
// the shift; a smaller one is background and stays. Without levels the band's words
// are the samples: they are coded exactly with the guard bits raised by the shift,
// then the header is changed to the lower guard bits plus an RGN of that shift, so the
// blocks carry the same planes and every decoded magnitude is known. (The encoder
// keeps the band's 9 planes as guard bits rise, so the shifts below leave 9 - shift
// planes, more than the shift.)
TEST(RegionShiftTest, ShiftsBelowTheBandPlanesSplitRegionAndBackgroundAtTwoToTheShift) {
  const Image image = testing::make_image(kSide, kSide, 8, false, 1, 11);
  for (const int shift : {1, 2, 4}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    Bytes codestream = testing::encode_image(
        image, {"levels=0", "reversible=yes", "guard_bits=" + std::to_string(2 + shift)});
    std::size_t qcd = 2;
    while (!(codestream[qcd] == 0xFF && codestream[qcd + 1] == 0x5C)) {
      qcd += 2 + (codestream[qcd + 2] << 8 | codestream[qcd + 3]);  // over one segment
    }
    codestream[qcd + 4] = static_cast<std::uint8_t>((codestream[qcd + 4] & 0x1F) | 2 << 5);
    const std::size_t after_qcd = qcd + 2 + (codestream[qcd + 2] << 8 | codestream[qcd + 3]);
    const Bytes rgn = {0xFF, 0x5E, 0x00, 0x05, 0x00, 0x00, static_cast<std::uint8_t>(shift)};
    codestream.insert(codestream.begin() + static_cast<std::ptrdiff_t>(after_qcd), rgn.begin(), rgn.end());

    Image expected = image;
    for (std::int32_t& sample : expected[0].samples) {
      const int value = sample - 128;
      const int magnitude = std::abs(value);
      const int kept = magnitude >= (1 << shift) ? magnitude >> shift : magnitude;
      sample = (value < 0 ? -kept : kept) + 128;
    }
    EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), expected), 0);
  }
}

}  // namespace
}  // namespace jp2codec
