// An application written from the public headers alone, following what they say: SIZ
// values (the tile size too) before start_encoding, the other values through the
// parameter root, finalize_list before acquire_tile; level-shifted samples in the
// stage lines, floats scaled by the normalisation; the colour transform applied by
// the application when the tile uses it; a region-of-interest source that outlives
// its stages; fragments of tile rows chained by their tiles and bytes before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "jp2codec/roi_source.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"

namespace {

using jp2codec::CodecPoint;
using jp2codec::CodecRect;
using jp2codec::Codestream;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 40;
constexpr int kHeight = 24;
constexpr int kComponents = 3;
constexpr int kPrecision = 8;

// Unsigned 8-bit RGB samples, [component][y][x].
struct Image {
  std::vector<int> samples = std::vector<int>(kComponents * kWidth * kHeight);
  int& at(int c, int y, int x) { return samples[(c * kHeight + y) * kWidth + x]; }
  int at(int c, int y, int x) const { return samples[(c * kHeight + y) * kWidth + x]; }
};

Image test_image() {
  Image image;
  std::uint32_t state = 12345;
  for (int c = 0; c < kComponents; ++c) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        state = state * 1103515245u + 12345u;
        image.at(c, y, x) = (x * 5 + y * 3 + c * 40 + static_cast<int>(state >> 28)) & 0xFF;
      }
    }
  }
  return image;
}

// Errors come back as exceptions with their text; the codec serves on afterwards.
class ThrowingSink : public jp2codec::MessageSink {
 public:
  void add_text(const char* text) override { text_ += text; }
  void flush_text(bool end_of_message) override {
    if (!end_of_message) return;
    std::string text;
    text.swap(text_);
    throw std::runtime_error(text);
  }

 private:
  std::string text_;
};

class Sinks {
 public:
  Sinks() {
    jp2codec::install_error_sink(&errors_);
    jp2codec::install_warning_sink(&warnings_);
  }
  ~Sinks() {
    jp2codec::install_error_sink(nullptr);
    jp2codec::install_warning_sink(nullptr);
  }

 private:
  ThrowingSink errors_;
  jp2codec::MessageSink warnings_;
};

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// A target that can go back over anything it holds (the TLM entries of fragments).
class MemoryTarget : public jp2codec::CodestreamTarget {
 public:
  bool store(const std::uint8_t* bytes, int count) override {
    for (int i = 0; i < count; ++i) {
      if (at_ < bytes_.size()) {
        bytes_[at_] = bytes[i];
      } else {
        bytes_.push_back(bytes[i]);
      }
      ++at_;
    }
    return true;
  }
  bool begin_backpatch(std::int64_t distance) override {
    if (distance < 0 || static_cast<std::size_t>(distance) > bytes_.size()) return false;
    at_ = bytes_.size() - static_cast<std::size_t>(distance);
    return true;
  }
  void end_backpatch() override { at_ = bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

class BytesSource : public jp2codec::CodestreamSource {
 public:
  explicit BytesSource(const Bytes& bytes) : bytes_(bytes) {}
  std::uint32_t feature_flags() override { return seekable; }
  int fetch(std::uint8_t* buffer, int max_count) override {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(max_count), bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return static_cast<int>(count);
  }
  bool jump_to(std::int64_t position) override {
    if (position < 0 || static_cast<std::size_t>(position) > bytes_.size()) return false;
    at_ = static_cast<std::size_t>(position);
    return true;
  }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// Marks the left half of every line as the region of interest; counts what the
// stages ask of it.
class LeftHalf : public jp2codec::RoiSource {
 public:
  void detach() override { ++detached; }
  void fetch_mask_line(std::uint8_t* buffer, int width) override {
    ++lines;
    for (int x = 0; x < width; ++x) buffer[x] = x < width / 2 ? 1 : 0;
  }
  int detached = 0;
  int lines = 0;
};

// One tile's stages and lines, all from one arena.
template <class Stage>
struct TileLines {
  jp2codec::SampleArena arena;
  std::vector<std::unique_ptr<Stage>> stages;
  std::vector<jp2codec::SampleLine> lines = std::vector<jp2codec::SampleLine>(kComponents);
  std::vector<CodecRect> regions;
  std::vector<std::uint64_t> block;

  template <class Make>
  TileLines(jp2codec::Tile tile, Make make) {
    for (int c = 0; c < tile.component_count(); ++c) {
      jp2codec::Resolution top = tile.component(c).resolution();
      regions.push_back(top.region());
      stages.push_back(make(c, top, arena));
      lines[c].reserve(arena, regions[c].size.x, top.is_reversible(), false);
    }
    block.resize(arena.total_reserved() / 8 + 1);
    arena.attach_block(block.data());
    for (jp2codec::SampleLine& line : lines) line.take_storage();
  }
};

// Pushes a tile's samples: level-shifted, as integers or as floats scaled by
// 2^-precision and the normalisation, through the colour transform when the tile uses it.
void encode_tile(jp2codec::Tile tile, const Image& image, float normalisation, jp2codec::RoiSource* roi = nullptr) {
  TileLines<jp2codec::PushStage> set(tile, [&](int c, jp2codec::Resolution top, jp2codec::SampleArena& arena) {
    return jp2codec::make_analysis_stage(top, arena, false, normalisation, c == 0 ? roi : nullptr);
  });
  const int shift = 1 << (kPrecision - 1);
  for (int y = 0; y < set.regions[0].size.y; ++y) {
    for (int c = 0; c < kComponents; ++c) {
      const CodecRect& r = set.regions[c];
      for (int x = 0; x < r.size.x; ++x) {
        const int value = image.at(c, r.origin.y + y, r.origin.x + x) - shift;
        if (set.lines[c].is_reversible()) {
          set.lines[c].ints()[x] = value;
        } else {
          set.lines[c].floats()[x] = static_cast<float>(std::ldexp(value, -kPrecision)) * normalisation;
        }
      }
    }
    if (tile.uses_colour_transform()) jp2codec::forward_component_transform(set.lines[0], set.lines[1], set.lines[2]);
    for (int c = 0; c < kComponents; ++c) set.stages[c]->push_line(set.lines[c], false);
  }
  set.stages.clear();
  tile.finish();
}

// The image the codestream holds, pulled with the given normalisation and undone the
// same way (floats rounded).
Image decode(const Bytes& bytes, float normalisation, bool& used_colour_transform) {
  BytesSource source(bytes);
  Codestream codestream;
  codestream.start_decoding(source);
  Image image;
  const CodecRect tiles = codestream.tile_range();
  for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
    jp2codec::Tile tile = codestream.acquire_tile(CodecPoint(tiles.origin.y + t / tiles.size.x, tiles.origin.x + t % tiles.size.x));
    used_colour_transform = tile.uses_colour_transform();
    TileLines<jp2codec::PullStage> set(tile, [&](int, jp2codec::Resolution top, jp2codec::SampleArena& arena) {
      return jp2codec::make_synthesis_stage(top, arena, false, normalisation);
    });
    for (int y = 0; y < set.regions[0].size.y; ++y) {
      for (int c = 0; c < kComponents; ++c) set.stages[c]->pull_line(set.lines[c], false);
      if (tile.uses_colour_transform()) jp2codec::inverse_component_transform(set.lines[0], set.lines[1], set.lines[2]);
      for (int c = 0; c < kComponents; ++c) {
        const CodecRect& r = set.regions[c];
        for (int x = 0; x < r.size.x; ++x) {
          const int value = set.lines[c].is_reversible()
                                ? set.lines[c].ints()[x]
                                : static_cast<int>(std::lround(std::ldexp(set.lines[c].floats()[x] / normalisation, kPrecision)));
          image.at(c, r.origin.y + y, r.origin.x + x) = value + (1 << (kPrecision - 1));
        }
      }
    }
    set.stages.clear();
    tile.finish();
  }
  codestream.dispose();
  return image;
}

int largest_difference(const Image& a, const Image& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) largest = std::max(largest, std::abs(a.samples[i] - b.samples[i]));
  return largest;
}

// The SIZ values of the image, tile size included, finalized.
std::unique_ptr<jp2codec::SizParameters> image_siz(const char* tile_size = "tile_size={16,16}") {
  auto siz = std::make_unique<jp2codec::SizParameters>();
  for (const char* text : {"extent={24,40}", "components=3", "precision=8", "signed=no", "subsampling={1,1}",
                           tile_size}) {
    EXPECT_TRUE(siz->apply_text(text)) << text;
  }
  siz->finalize();
  return siz;
}

void apply(Codestream& codestream, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    EXPECT_TRUE(codestream.get_parameter_root()->apply_text(text.c_str())) << text;
  }
}

Bytes encode(const Image& image, const std::vector<std::string>& texts, float normalisation) {
  MemoryTarget target;
  auto siz = image_siz();
  Codestream codestream;
  codestream.start_encoding(*siz, target);
  apply(codestream, texts);
  codestream.get_parameter_root()->finalize_list();
  const CodecRect tiles = codestream.tile_range();
  for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
    encode_tile(codestream.acquire_tile(CodecPoint(t / tiles.size.x, t % tiles.size.x)), image, normalisation);
  }
  codestream.write_out(nullptr, 1, nullptr, false, false, 0.0);
  codestream.dispose();
  return target.bytes();
}

TEST(WritingRules, LevelShiftedLinesThroughTheApplicationsColourTransformComeBackExactly) {
  Sinks sinks;
  const Image image = test_image();
  const Bytes bytes = encode(image, {"reversible=yes", "levels=2"}, 1.0f);
  bool colour = false;
  EXPECT_EQ(largest_difference(decode(bytes, 1.0f, colour), image), 0);
  EXPECT_TRUE(colour);  // three alike components: the transform is the default
}

// Float lines carry samples / 2^precision times the normalisation, on both sides.
TEST(WritingRules, FloatLinesFollowTheNormalisation) {
  Sinks sinks;
  const Image image = test_image();
  for (const float written : {1.0f, 4.0f}) {
    const Bytes bytes = encode(image, {"reversible=no", "base_step=0.0005"}, written);
    for (const float read : {1.0f, 0.25f}) {
      bool colour = false;
      EXPECT_LE(largest_difference(decode(bytes, read, colour), image), 1) << written << " " << read;
    }
  }
}

// The order the headers give: the tile size on the SIZ parameters before
// start_encoding, finalize_list after the texts and before acquire_tile. Out of order,
// each is reported by its cause through the error sink, and the codestream serves on.
TEST(WritingRules, CallsOutOfOrderAreNamedByTheirCause) {
  Sinks sinks;
  const Image image = test_image();
  MemoryTarget target;
  auto siz = image_siz();
  Codestream codestream;
  codestream.start_encoding(*siz, target);
  jp2codec::ParameterGroup* root = codestream.get_parameter_root();
  EXPECT_NE(error_of([&] { root->apply_text("tile_size={8,8}"); }).find("start_encoding"), std::string::npos);
  apply(codestream, {"reversible=yes", "levels=2"});
  std::string error = error_of([&] { codestream.acquire_tile(CodecPoint(0, 0)); });
  EXPECT_NE(error.find("never finalized"), std::string::npos) << error;
  EXPECT_NE(error.find("finalize_list"), std::string::npos) << error;
  EXPECT_EQ(error.find("exponent"), std::string::npos) << error;
  root->finalize_list();
  apply(codestream, {"levels:T1=1"});
  encode_tile(codestream.acquire_tile(CodecPoint(0, 0)), image, 1.0f);  // tile 0 does not read it
  error = error_of([&] { codestream.acquire_tile(CodecPoint(0, 1)); });
  EXPECT_NE(error.find("\"levels\" of tile 1"), std::string::npos) << error;
  root->finalize_tile(1);
  const CodecRect tiles = codestream.tile_range();
  for (int t = 1; t < tiles.size.y * tiles.size.x; ++t) {
    encode_tile(codestream.acquire_tile(CodecPoint(t / tiles.size.x, t % tiles.size.x)), image, 1.0f);
  }
  codestream.write_out(nullptr, 1, nullptr, false, false, 0.0);
  codestream.dispose();
  bool colour = false;
  EXPECT_EQ(largest_difference(decode(target.bytes(), 1.0f, colour), image), 0);
}

// The stages fetch the mask while lines come and detach the source once, when they
// are destroyed: the source outlives them.
TEST(WritingRules, TheRegionSourceIsDetachedWhenItsStagesGo) {
  Sinks sinks;
  const Image image = test_image();
  MemoryTarget target;
  auto siz = image_siz();
  Codestream codestream;
  codestream.start_encoding(*siz, target);
  apply(codestream, {"reversible=yes", "levels=2", "roi_shift:C0=16"});
  codestream.get_parameter_root()->finalize_list();
  const CodecRect tiles = codestream.tile_range();
  for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
    LeftHalf mask;
    encode_tile(codestream.acquire_tile(CodecPoint(t / tiles.size.x, t % tiles.size.x)), image, 1.0f, &mask);
    EXPECT_EQ(mask.detached, 1) << "tile " << t;
    EXPECT_GT(mask.lines, 0) << "tile " << t;
  }
  codestream.write_out(nullptr, 1, nullptr, false, false, 0.0);
  codestream.dispose();
  bool colour = false;
  EXPECT_EQ(largest_difference(decode(target.bytes(), 1.0f, colour), image), 0);
}

// Tile rows written as fragments into one target: each after the tiles and bytes
// (byte_count(true)) of those before it; the TLM entries the first reserved are
// filled in by each.
TEST(WritingRules, FragmentsChainedByTheirTilesAndBytesBeforeMakeOneCodestream) {
  Sinks sinks;
  const Image image = test_image();
  MemoryTarget target;
  int tiles_before = 0;
  std::int64_t bytes_before = 0;
  for (const CodecRect& rows : {CodecRect(CodecPoint(0, 0), CodecPoint(16, kWidth)),
                                CodecRect(CodecPoint(16, 0), CodecPoint(8, kWidth))}) {
    auto siz = image_siz("tile_size={8,8}");
    Codestream fragment;
    fragment.start_encoding(*siz, target, &rows, tiles_before, bytes_before);
    apply(fragment, {"reversible=yes", "levels=2", "tlm_entries=1"});
    fragment.get_parameter_root()->finalize_list();
    const CodecRect tiles = fragment.tile_range();
    for (int t = 0; t < tiles.size.y * tiles.size.x; ++t) {
      encode_tile(fragment.acquire_tile(CodecPoint(tiles.origin.y + t / tiles.size.x, tiles.origin.x + t % tiles.size.x)),
                  image, 1.0f);
    }
    fragment.write_out(nullptr, 1, nullptr, false, false, 0.0);
    tiles_before += tiles.size.y * tiles.size.x;
    bytes_before += fragment.byte_count(true);
    fragment.dispose();
  }
  EXPECT_EQ(tiles_before, 15);
  bool colour = false;
  EXPECT_EQ(largest_difference(decode(target.bytes(), 1.0f, colour), image), 0);
}

}  // namespace
