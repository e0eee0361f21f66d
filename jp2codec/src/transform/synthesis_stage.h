// One level of the inverse wavelet transform on demand: each pulled line is made
// from rows of the four children (the next lower level's stage or the band
// decoders), undoing the lifting across and down with a few rows held back.
#ifndef JP2CODEC_TRANSFORM_SYNTHESIS_STAGE_H
#define JP2CODEC_TRANSFORM_SYNTHESIS_STAGE_H

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "jp2codec/samples.h"
#include "transform/magnitude_bounds.h"
#include "transform/row_lifter.h"
#include "transform/row_pool.h"
#include "transform/vertical_lifting.h"
#include "transform/wavelet_level.h"

namespace jp2codec {

class SynthesisStage : public PullStage {
 public:
  // level.region is the output region; low_band and high_band are the regions of
  // the LL and HH inputs, which span the rows and columns worked on (the HL band
  // has the LL rows and HH columns, the LH band the HH rows and LL columns).
  // bounds is the tree's table of magnitude bounds, used while constructing.
  SynthesisStage(const WaveletLevel& level, const CodecRect& low_band,
                 const CodecRect& high_band, SampleArena& arena, bool use_16bit,
                 float normalisation, MagnitudeBounds& bounds);
  ~SynthesisStage() override;

  float child_normalisation(int band) const { return scaling_.child_scale[band]; }
  int output_shift() const { return scaling_.shift; }
  void attach_child(int band, std::unique_ptr<PullStage> child);

  void pull_line(SampleLine& line, bool flag) override;

 private:
  void produce_row(int y);
  // Undoes the lifting across a row (or, for a single column, the odd sample's doubling).
  void lift_across(HalfRow& row);
  // A row that the vertical lifting has finished.
  void row_done(HalfRow& row);
  void pull_half(int band, int band_row, const CodecRect& rows_of, SampleLine& half);
  void interleave(const HalfRow& row, SampleLine& line) const;

  WaveletLevel level_;
  CodecRect low_band_;
  CodecRect high_band_;
  CodecRect working_;  // rows and columns the inputs span
  RowLifter lifter_;
  std::vector<LiftingStep> steps_;
  LevelScaling scaling_;
  RowPool pool_;
  std::unique_ptr<VerticalLifting> vertical_;
  std::deque<HalfRow*> ready_;
  std::unique_ptr<PullStage> children_[4];
  int next_input_row_ = 0;
  int next_output_row_ = 0;
  bool empty_;
  bool interrupted_ = false;  // a pull ended in an exception
};

// Builds a whole tree of synthesis stages, top level first (see
// build_analysis_tree for the numbering); band decoders come from make_band.
using BandPullFactory = std::function<std::unique_ptr<PullStage>(
    int resolution, int band, const CodecRect& region, float normalisation)>;
std::unique_ptr<PullStage> build_synthesis_tree(const std::vector<WaveletLevel>& levels,
                                                SampleArena& arena, bool use_16bit,
                                                float normalisation,
                                                const BandPullFactory& make_band);

constexpr float kSynthesisBoundLimit = 7.0f;

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_SYNTHESIS_STAGE_H
