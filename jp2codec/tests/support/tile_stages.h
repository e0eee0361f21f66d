// One tile's per-component wavelet stages, each with a sample line of its
// component's width, carved from one arena: what the drivers and the in-memory test
// codec set up for every tile they push or pull.
#ifndef JP2CODEC_TESTS_SUPPORT_TILE_STAGES_H
#define JP2CODEC_TESTS_SUPPORT_TILE_STAGES_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"

namespace jp2codec::testing {

template <class Stage>
class TileStages {
 public:
  template <class Make>
  TileStages(Tile tile, Make make)
      : count(tile.component_count()), colour(tile.uses_colour_transform()), stages(count), lines(count),
        regions(count), reversible(count) {
    for (int c = 0; c < count; ++c) {
      TileComponent component = tile.component(c);
      Resolution resolution = component.resolution();
      regions[c] = resolution.region();
      reversible[c] = component.is_reversible();
      stages[c] = make(resolution, arena_, false, 1.0f);
      lines[c].reserve(arena_, regions[c].size.x, reversible[c], false);
    }
    // Left uninitialised: every stage writes its rows before it reads them, and zeroing
    // megabytes of band rows per tile costs a pass over them.
    block_.reset(new std::uint64_t[arena_.total_reserved() / 8 + 1]);
    arena_.attach_block(block_.get());
    for (auto& line : lines) line.take_storage();
    for (const CodecRect& r : regions) rows = std::max(rows, r.size.y);
  }

  // Whether component c has row y (a sub-sampled component has fewer rows).
  bool has_row(int c, int y) const { return y < regions[c].size.y; }

  // Analysis: the colour transform over the filled lines when the tile uses it, then
  // every component that has row y takes its line.
  void push_row(int y) {
    if (colour) forward_component_transform(lines[0], lines[1], lines[2]);
    for (int c = 0; c < count; ++c) {
      if (has_row(c, y)) stages[c]->push_line(lines[c], false);
    }
  }

  // Synthesis: every component that has row y fills its line, then the inverse
  // colour transform when the tile uses it.
  void pull_row(int y) {
    for (int c = 0; c < count; ++c) {
      if (has_row(c, y)) stages[c]->pull_line(lines[c], false);
    }
    if (colour) inverse_component_transform(lines[0], lines[1], lines[2]);
  }

  // Ends the stages (an analysis stage flushes what it holds) before the tile ends.
  void finish(Tile tile) {
    stages.clear();
    tile.finish();
  }

 private:
  // Declared first: the stages and lines use the arena's storage until they go.
  SampleArena arena_;
  std::unique_ptr<std::uint64_t[]> block_;

 public:
  const int count;
  const bool colour;  // the tile uses the colour transform
  std::vector<std::unique_ptr<Stage>> stages;
  std::vector<SampleLine> lines;
  std::vector<CodecRect> regions;
  std::vector<bool> reversible;
  int rows = 0;  // rows of the tallest component
};

inline TileStages<PushStage> analysis_stages(Tile tile) {
  return TileStages<PushStage>(tile, [](Resolution r, SampleArena& a, bool use_16bit, float n) {
    return make_analysis_stage(r, a, use_16bit, n);
  });
}

inline TileStages<PullStage> synthesis_stages(Tile tile) {
  return TileStages<PullStage>(tile, [](Resolution r, SampleArena& a, bool use_16bit, float n) {
    return make_synthesis_stage(r, a, use_16bit, n);
  });
}

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_TILE_STAGES_H
