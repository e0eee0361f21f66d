// One level of the forward wavelet transform on a stream of lines: each pair of
// rows is split into the four subbands, whose lines go on to the children (the
// next lower level's stage or the band encoders) as soon as they are complete.
#ifndef JP2CODEC_TRANSFORM_ANALYSIS_STAGE_H
#define JP2CODEC_TRANSFORM_ANALYSIS_STAGE_H

#include <functional>
#include <memory>
#include <vector>

#include "coding/roi_mask.h"
#include "jp2codec/roi_source.h"
#include "jp2codec/samples.h"
#include "transform/magnitude_bounds.h"
#include "transform/row_lifter.h"
#include "transform/row_pool.h"
#include "transform/vertical_lifting.h"
#include "transform/wavelet_level.h"

namespace jp2codec {

class AnalysisStage : public PushStage {
 public:
  // bounds is the tree's table of magnitude bounds, used while constructing.
  AnalysisStage(const WaveletLevel& level, SampleArena& arena, bool use_16bit,
                float normalisation, MagnitudeBounds& bounds);
  ~AnalysisStage() override;

  // The scale factor that the child of band b is built with.
  float child_normalisation(int band) const { return scaling_.child_scale[band]; }
  int input_shift() const { return scaling_.shift; }
  // Children: band 0 is the next lower level (a stage or the LL band's encoder).
  void attach_child(int band, std::unique_ptr<PushStage> child);
  // The splitter that feeds the children's masks; it lives as long as the stage.
  void attach_roi_splitter(std::unique_ptr<RoiMaskSplitter> splitter);

  void push_line(SampleLine& line, bool flag) override;

 private:
  void split_into(const SampleLine& line, HalfRow& row) const;
  void finish_and_emit(HalfRow& row);
  // The lifting across a row (or, for a single column, the odd sample's doubling).
  void lift_across(HalfRow& row);

  WaveletLevel level_;
  RowLifter lifter_;
  std::vector<LiftingStep> steps_;
  LevelScaling scaling_;
  RowPool pool_;
  std::unique_ptr<VerticalLifting> vertical_;
  // Declared before the children: they detach their masks from it as they end.
  std::unique_ptr<RoiMaskSplitter> splitter_;
  std::unique_ptr<PushStage> children_[4];
  int next_row_;
  int rows_left_;
  bool empty_;
  bool interrupted_ = false;  // a push ended in an exception
};

// Builds a whole tree of analysis stages, top level first; band encoders come
// from make_band(level index of the band's resolution, band, band region, scale,
// the band's mask source or null). levels[i] is the region of resolution
// levels.size() - i; the LL band of the last level belongs to resolution 0. The
// image's mask source, when given, is split down the levels that need a mask and
// detached where no level needs it any more.
using BandPushFactory = std::function<std::unique_ptr<PushStage>(
    int resolution, int band, const CodecRect& region, float normalisation, RoiSource* roi)>;
std::unique_ptr<PushStage> build_analysis_tree(const std::vector<WaveletLevel>& levels,
                                               SampleArena& arena, bool use_16bit,
                                               float normalisation,
                                               const BandPushFactory& make_band,
                                               RoiSource* roi = nullptr);

// The largest magnitude (relative to the normalisation) that 16-bit lifting may
// reach before the stage shifts its input down.
constexpr float kAnalysisBoundLimit = 7.5f;

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_ANALYSIS_STAGE_H
