// The application's stage factories over the tile handles: the wavelet stages of
// every level and the band coders below them.
#include <memory>
#include <utility>

#include "codestream/codestream_state.h"
#include "codestream/tile_state.h"
#include "coding/roi_mask.h"
#include "coding/subband_blocks.h"
#include "coding/subband_decoder.h"
#include "coding/subband_encoder.h"
#include "jp2codec/stages.h"
#include "transform/analysis_stage.h"
#include "transform/synthesis_stage.h"

namespace jp2codec {

namespace {

WaveletLevel level_of(const Resolution& resolution) {
  WaveletLevel level;
  level.region = resolution.region();
  level.kernel_id = resolution.kernel();
  level.reversible = resolution.is_reversible();
  level.dwt_level = resolution.dwt_level();
  level.needs_roi_mask = resolution.needs_roi_mask();
  level.transposed = resolution.state()->codestream->transpose;
  return level;
}

}  // namespace

std::unique_ptr<PushStage> make_subband_encoder(Subband band, SampleArena& arena, bool use_16bit,
                                                float normalisation, RoiSource* roi) {
  return make_subband_encoder(std::make_unique<SubbandBlocks>(band), arena, use_16bit,
                              normalisation, roi);
}

std::unique_ptr<PullStage> make_subband_decoder(Subband band, SampleArena& arena, bool use_16bit,
                                                float normalisation) {
  return make_subband_decoder(std::make_unique<SubbandBlocks>(band), arena, use_16bit,
                              normalisation);
}

namespace {

// One level of the tree and, below it, the rest; bounds serves the whole tree.
std::unique_ptr<PushStage> analysis_tree(Resolution resolution, SampleArena& arena,
                                         bool use_16bit, float normalisation, RoiSource* roi,
                                         MagnitudeBounds& bounds) {
  if (resolution.level_index() == 0) {
    return make_subband_encoder(resolution.band(0), arena, use_16bit, normalisation, roi);
  }
  const WaveletLevel level = level_of(resolution);
  auto stage = std::make_unique<AnalysisStage>(level, arena, use_16bit, normalisation, bounds);
  RoiSource* masks[4] = {nullptr, nullptr, nullptr, nullptr};
  if (roi != nullptr && !level.needs_roi_mask) {
    roi->detach();
  } else if (roi != nullptr) {
    auto splitter = make_roi_splitter(level.region, level.kernel_id, level.reversible, roi);
    for (int b = kBandLL; b <= kBandHH; ++b) masks[b] = splitter->band_source(b);
    stage->attach_roi_splitter(std::move(splitter));
  }
  stage->attach_child(kBandLL, analysis_tree(resolution.next_lower(), arena, use_16bit,
                                             stage->child_normalisation(kBandLL),
                                             masks[kBandLL], bounds));
  for (int b = kBandHL; b <= kBandHH; ++b) {
    stage->attach_child(b, make_subband_encoder(resolution.band(b), arena, use_16bit,
                                                stage->child_normalisation(b), masks[b]));
  }
  return stage;
}

std::unique_ptr<PullStage> synthesis_tree(Resolution resolution, SampleArena& arena,
                                          bool use_16bit, float normalisation,
                                          MagnitudeBounds& bounds) {
  if (resolution.level_index() == 0) {
    return make_subband_decoder(resolution.band(0), arena, use_16bit, normalisation);
  }
  const Resolution lower = resolution.next_lower();
  auto stage = std::make_unique<SynthesisStage>(level_of(resolution), lower.region(),
                                                resolution.band(kBandHH).region(), arena,
                                                use_16bit, normalisation, bounds);
  stage->attach_child(kBandLL, synthesis_tree(lower, arena, use_16bit,
                                              stage->child_normalisation(kBandLL), bounds));
  for (int b = kBandHL; b <= kBandHH; ++b) {
    stage->attach_child(b, make_subband_decoder(resolution.band(b), arena, use_16bit,
                                                stage->child_normalisation(b)));
  }
  return stage;
}

}  // namespace

std::unique_ptr<PushStage> make_analysis_stage(Resolution resolution, SampleArena& arena,
                                               bool use_16bit, float normalisation,
                                               RoiSource* roi) {
  MagnitudeBounds bounds;
  return analysis_tree(resolution, arena, use_16bit, normalisation, roi, bounds);
}

std::unique_ptr<PullStage> make_synthesis_stage(Resolution resolution, SampleArena& arena,
                                                bool use_16bit, float normalisation) {
  MagnitudeBounds bounds;
  return synthesis_tree(resolution, arena, use_16bit, normalisation, bounds);
}

}  // namespace jp2codec
