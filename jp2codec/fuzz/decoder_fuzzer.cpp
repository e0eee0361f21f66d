// libFuzzer target of the whole decoder through the public interface: arbitrary
// bytes as a codestream, every tile-component pulled through its synthesis stages
// and the colour transform, as j2c_decode does; the input's length picks a
// resolution reduction of 0 to 2, so that the seeds (conformance codestreams) stay
// valid, the reading mode (normal, strict, or recovery with or without an SOP in
// every packet) and whether the decoded data are kept, in which case every tile is
// acquired and decoded a second time. Errors come back as exceptions; anything
// else that escapes, and any memory fault, is a finding.
//
// Each input stays cheap, so that a run tries hundreds a second: the reduction grows
// until the samples to decode are at most kSampleBudget, and an image that is still
// larger (or has more than 64 tiles) has its main header read but no tile decoded.
// Packets of the discarded resolutions are still read.
//
// A long run by hand, from the sanitize build (new inputs go to the scratch folder):
//   nice build/sanitize/jp2codec/fuzz/jp2codec_decoder_fuzzer -max_len=200000 \
//     -rss_limit_mb=1536 -timeout=20 -max_total_time=3600 -print_final_stats=1 \
//     build/sanitize/jp2codec/fuzz/decoder_corpus \
//     jp2codec/tests/data/conformance/codestreams jp2codec/fuzz/decoder_seeds
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"

namespace {

class ThrowingErrorSink : public jp2codec::MessageSink {
 public:
  void flush_text(bool end_of_message) override {
    if (end_of_message) throw std::runtime_error("codec error");
  }
};

class BytesSource : public jp2codec::CodestreamSource {
 public:
  BytesSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t feature_flags() override { return seekable; }
  int fetch(std::uint8_t* buffer, int max_count) override {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(max_count), size_ - at_);
    std::memcpy(buffer, data_ + at_, count);
    at_ += count;
    return static_cast<int>(count);
  }
  bool jump_to(std::int64_t position) override {
    if (position < 0 || static_cast<std::uint64_t>(position) > size_) return false;
    at_ = static_cast<std::size_t>(position);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Memory for one tile's lines, bounded so that huge claimed sizes end the input.
constexpr std::size_t kArenaLimit = std::size_t{64} << 20;
// Samples decoded per input, over all components, at most.
constexpr std::int64_t kSampleBudget = std::int64_t{1} << 14;
constexpr std::int64_t kTileLimit = 64;
constexpr int kMostReduction = 32;

std::int64_t visible_samples(const jp2codec::Codestream& codestream) {
  std::int64_t samples = 0;
  for (int c = 0; c < codestream.component_count(); ++c) {
    const jp2codec::CodecRect region = codestream.region_of(c);
    samples += std::int64_t{std::max(region.size.y, 0)} * std::max(region.size.x, 0);
  }
  return samples;
}

// The smallest reduction from `least` on whose samples fit the budget; -1 when none.
int reduction_within_budget(jp2codec::Codestream& codestream, int least) {
  for (int reduction = least; reduction <= kMostReduction; ++reduction) {
    codestream.restrict_input(0, 0, reduction, 0, nullptr);
    if (visible_samples(codestream) <= kSampleBudget) return reduction;
  }
  return -1;
}

void decode_tile(jp2codec::Tile tile) {
  const int count = tile.component_count();
  std::vector<std::unique_ptr<jp2codec::PullStage>> stages(count);
  std::vector<jp2codec::SampleLine> lines(count);
  std::vector<int> heights(count);
  jp2codec::SampleArena arena;
  for (int c = 0; c < count; ++c) {
    jp2codec::TileComponent component = tile.component(c);
    if (component.resolution_count() == 0) return;
    jp2codec::Resolution top = component.resolution();
    heights[c] = top.region().size.y;
    stages[c] = jp2codec::make_synthesis_stage(top, arena, false, 1.0f);
    lines[c].reserve(arena, top.region().size.x, component.is_reversible(), false);
  }
  if (arena.total_reserved() > kArenaLimit) return;
  std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
  arena.attach_block(block.data());
  for (auto& line : lines) line.take_storage();
  int rows = 0;
  for (int h : heights) rows = std::max(rows, h);
  const bool colour = tile.uses_colour_transform();
  for (int y = 0; y < rows; ++y) {
    for (int c = 0; c < count; ++c) {
      if (y < heights[c]) stages[c]->pull_line(lines[c], false);
    }
    if (colour && lines[0].width() == lines[1].width() && lines[0].width() == lines[2].width()) {
      jp2codec::inverse_component_transform(lines[0], lines[1], lines[2]);
    }
  }
  stages.clear();
  tile.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
  static ThrowingErrorSink errors;
  static jp2codec::MessageSink warnings;
  jp2codec::install_error_sink(&errors);
  jp2codec::install_warning_sink(&warnings);
  BytesSource source(input, size);
  jp2codec::Codestream codestream;
  try {
    codestream.start_decoding(source);
    // The damage checks of each mode; recovery resynchronises at SOP markers.
    switch ((size / 6) % 3) {
      case 1:
        codestream.use_strict_mode();
        break;
      case 2:
        codestream.use_recovery_mode((size / 18) % 2 == 1);
        break;
      default:
        break;
    }
    const bool keep = (size / 3) % 2 == 1;
    if (keep) codestream.keep_decoded_data();
    const bool within_budget = reduction_within_budget(codestream, static_cast<int>(size % 3)) >= 0;
    const jp2codec::CodecRect tiles = codestream.tile_range();
    const bool few_tiles = std::int64_t{tiles.size.y} * tiles.size.x <= kTileLimit;
    for (int ty = 0; within_budget && few_tiles && ty < tiles.size.y; ++ty) {
      for (int tx = 0; tx < tiles.size.x; ++tx) {
        const jp2codec::CodecPoint index(tiles.origin.y + ty, tiles.origin.x + tx);
        decode_tile(codestream.acquire_tile(index));
        if (keep) decode_tile(codestream.acquire_tile(index));
      }
    }
  } catch (const std::runtime_error&) {
  }
  if (codestream.exists()) codestream.dispose();
  return 0;
}
