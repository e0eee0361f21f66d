// Test-only helpers: a tile's samples pulled through synthesis stages, and whole
// codestreams read tile by tile from a memory source with chosen features.
#ifndef JP2CODEC_TESTS_TIER2_TILE_DECODER_H
#define JP2CODEC_TESTS_TIER2_TILE_DECODER_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec::testing {

inline Bytes file_bytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The samples of one tile's components at their top visible resolution, pulled
// row by row (pull_row lets a test interleave the rows of several tiles). Each line
// holds its component's kind: integers when reversible, otherwise floats, kept as
// their 32-bit patterns so that two reads compare exactly.
class TileDecoder {
 public:
  explicit TileDecoder(Tile tile) : tile_(tile) {
    for (int c = 0; c < tile.component_count(); ++c) {
      Resolution resolution = tile.component(c).resolution();
      regions_.push_back(resolution.region());
      stages_.push_back(make_synthesis_stage(resolution, arena_, false, 1.0f));
    }
    lines_.resize(stages_.size());
    for (std::size_t c = 0; c < lines_.size(); ++c) {
      const bool reversible = tile.component(static_cast<int>(c)).is_reversible();
      lines_[c].reserve(arena_, regions_[c].size.x, reversible, false);
    }
    storage_.resize(arena_.total_reserved() / 8 + 1);
    arena_.attach_block(storage_.data());
    for (SampleLine& line : lines_) line.take_storage();
    samples_.resize(lines_.size());
  }

  bool pull_row() {
    bool any = false;
    for (std::size_t c = 0; c < lines_.size(); ++c) {
      if (row_ >= regions_[c].size.y) continue;
      stages_[c]->pull_line(lines_[c], false);
      for (int i = 0; i < regions_[c].size.x; ++i) samples_[c].push_back(lines_[c].ints()[i]);
      any = true;
    }
    ++row_;
    return any;
  }

  const std::vector<CodecRect>& regions() const { return regions_; }

  std::vector<std::vector<std::int32_t>> finish() {
    while (pull_row()) {
    }
    stages_.clear();
    tile_.finish();
    return samples_;
  }

 private:
  Tile tile_;
  SampleArena arena_;
  std::vector<CodecRect> regions_;
  std::vector<std::unique_ptr<PullStage>> stages_;
  std::vector<SampleLine> lines_;
  std::vector<std::uint64_t> storage_;
  std::vector<std::vector<std::int32_t>> samples_;
  int row_ = 0;
};

using TileSamples = std::vector<std::vector<std::vector<std::int32_t>>>;  // tile, component

// How a codestream is read: the source's features, the tiles in the order they are
// acquired (numbers inside the tile range; empty: all in raster order), and input
// restrictions.
struct ReadingPlan {
  std::uint32_t source_flags = CodestreamSource::seekable;
  int bytes_per_fetch = 512;  // fewer make the count of bytes fetched finer
  std::vector<int> order;
  int discard_levels = 0;
  int layer_limit = 0;  // 0: all layers
  bool restrict_region = false;
  CodecRect region;
  std::int64_t byte_limit = 0;  // 0: none
  bool count_beyond_limit = false;
  bool recovery = false;
  bool strict = false;
  bool keep_decoded_data = false;  // tiles listed twice in order are then read again
  bool refuse_jumps_past_end = false;  // as a file source does
};

struct ReadingResult {
  TileSamples samples;                       // by tile number inside the range
  std::vector<std::vector<CodecRect>> regions;  // per tile and component
  std::int64_t bytes_fetched = 0;
  std::vector<std::int64_t> jumps;  // the positions the reader jumped to, in order
  std::int64_t byte_count = 0;      // as the codestream reports it at the end
};

// Reads through a source the test prepared (plan.source_flags and bytes_per_fetch
// are the source's own then).
inline ReadingResult read_codestream(MemorySource& source, const ReadingPlan& plan) {
  Codestream codestream;
  codestream.start_decoding(source);
  ReadingResult result;
  try {
    if (plan.keep_decoded_data) codestream.keep_decoded_data();
    if (plan.discard_levels != 0 || plan.layer_limit != 0 || plan.restrict_region) {
      codestream.restrict_input(0, 0, plan.discard_levels, plan.layer_limit,
                                plan.restrict_region ? &plan.region : nullptr);
    }
    if (plan.recovery) codestream.use_recovery_mode(false);
    if (plan.strict) codestream.use_strict_mode();
    if (plan.byte_limit != 0) codestream.limit_bytes(plan.byte_limit, plan.count_beyond_limit);
    const CodecRect tiles = codestream.tile_range();
    const int count = tiles.size.y * tiles.size.x;
    std::vector<int> order = plan.order;
    if (order.empty()) {
      for (int t = 0; t < count; ++t) order.push_back(t);
    }
    result.samples.resize(static_cast<std::size_t>(count));
    result.regions.resize(static_cast<std::size_t>(count));
    for (int number : order) {
      Tile tile = codestream.acquire_tile(
          CodecPoint(tiles.origin.y + number / tiles.size.x, tiles.origin.x + number % tiles.size.x));
      TileDecoder decoder(tile);
      result.regions[static_cast<std::size_t>(number)] = decoder.regions();
      result.samples[static_cast<std::size_t>(number)] = decoder.finish();
    }
  } catch (...) {
    codestream.dispose();  // handles are plain values: an error leaves the state to us
    throw;
  }
  result.byte_count = codestream.byte_count(false);
  codestream.dispose();
  result.bytes_fetched = source.bytes_fetched();
  result.jumps = source.jumps();
  return result;
}

inline ReadingResult read_codestream(const Bytes& bytes, const ReadingPlan& plan) {
  MemorySource source(bytes, plan.bytes_per_fetch, plan.source_flags);
  if (plan.refuse_jumps_past_end) source.refuse_jumps_past_end();
  return read_codestream(source, plan);
}

// A reading as an application meets it: the samples, or the error its sink reported
// or any other exception, and the warnings given on the way.
struct ReportedReading {
  TileSamples samples;
  std::string error;   // reported through the error sink
  std::string thrown;  // any other exception
  std::string warnings;
};

inline ReportedReading read_reporting(const Bytes& bytes, const ReadingPlan& plan, ScopedTestSinks& sinks) {
  ReportedReading reading;
  try {
    reading.samples = read_codestream(bytes, plan).samples;
  } catch (const SinkError& thrown) {
    reading.error = thrown.what();
  } catch (const std::exception& thrown) {
    reading.thrown = thrown.what();
  }
  reading.warnings = sinks.warnings().text();
  return reading;
}

// Where each tile-part starts (the offset of its SOT marker) and its tile number,
// in codestream order.
struct TilePartPlace {
  std::size_t offset;
  int tile;
};

inline std::vector<TilePartPlace> tile_part_places(const Bytes& bytes) {
  std::vector<TilePartPlace> places;
  for (std::size_t i = 0; i + 12 <= bytes.size(); ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0x90 || bytes[i + 2] != 0x00 || bytes[i + 3] != 0x0A) continue;
    places.push_back({i, (bytes[i + 4] << 8) | bytes[i + 5]});
    const std::uint32_t psot = (std::uint32_t{bytes[i + 6]} << 24) | (bytes[i + 7] << 16) |
                               (bytes[i + 8] << 8) | bytes[i + 9];
    if (psot == 0) break;
    i += psot - 1;
  }
  return places;
}

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_TIER2_TILE_DECODER_H
