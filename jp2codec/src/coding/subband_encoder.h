// The push stage of one subband: collects the band's lines until a row of
// code-blocks is complete, quantises them to sample words, applies the
// region-of-interest shift, and codes each block through the band.
#ifndef JP2CODEC_CODING_SUBBAND_ENCODER_H
#define JP2CODEC_CODING_SUBBAND_ENCODER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "coding/band_blocks.h"
#include "jp2codec/roi_source.h"
#include "jp2codec/samples.h"
#include "tier1/block_encoder.h"

namespace jp2codec {

class SubbandEncoder : public PushStage {
 public:
  // roi, when given, is detached at once unless the band needs a mask.
  SubbandEncoder(std::unique_ptr<BandBlocks> band, SampleArena& arena, bool use_16bit,
                 float normalisation, RoiSource* roi);
  ~SubbandEncoder() override;

  void push_line(SampleLine& line, bool flag) override;

  // The largest block row height, for the line table.
  static int block_row_lines(const BandBlocks& band);

 private:
  void carve_lines();
  // Codes the blocks of block row `row` from the lines held.
  void code_block_row(int row);
  void code_block(CodeBlockRecord& record, int line_column, std::uint16_t slope_floor);
  void warn_background_loss(int shift);
  void clear_unseen_words(CodeBlockRecord& record) const;
  std::uint32_t copy_plain_words(CodeBlockRecord& record, int line_column);
  // Sets the block's planes and passes from the OR of its words and what the region of
  // interest left in it, and codes it.
  void finish_block(CodeBlockRecord& record, std::uint32_t combined, bool any_background,
                    bool any_inside, bool any_mask, int shift, std::uint16_t slope_floor);
  // The words of count samples of one line from column on: the sample format is
  // chosen once a row rather than once a sample.
  void words_of_row(int line, int column, int count, std::uint32_t* words) const;

  std::unique_ptr<BandBlocks> band_;
  std::unique_ptr<BlockEncoder> coder_;
  SampleArena& arena_;
  int planes_;        // K
  int coded_planes_;  // K'
  bool reversible_;
  bool use_16bit_;
  float step_;        // step size times normalisation
  float quantiser_ = 0;
  std::int64_t fixed_quantiser_ = 0;
  double msb_weight_;
  float roi_weight_ = 1.0f;
  bool has_roi_weight_ = false;
  bool background_loss_reported_ = false;  // irreversible: warned once per band
  CodecRect region_;
  CodecRect blocks_;
  CodecPoint nominal_;
  CodecPoint first_;
  int block_row_ = 0;       // index into blocks_ rows
  int row_height_ = 0;      // lines in the current block row
  int lines_filled_ = 0;
  int band_lines_left_ = 0;
  bool carved_ = false;
  int line_capacity_ = 0;
  RoiSource* roi_ = nullptr;
  std::vector<std::uint8_t*> lines_;
  std::vector<std::uint8_t*> masks_;
  std::vector<std::uint32_t> row_words_;  // one block row of words_of_row
};

std::unique_ptr<PushStage> make_subband_encoder(std::unique_ptr<BandBlocks> band,
                                                SampleArena& arena, bool use_16bit,
                                                float normalisation, RoiSource* roi);

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_SUBBAND_ENCODER_H
