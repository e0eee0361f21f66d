// A codestream subband as the subband coders see it: the Subband handle's answers
// and its code-blocks.
#ifndef JP2CODEC_CODING_SUBBAND_BLOCKS_H
#define JP2CODEC_CODING_SUBBAND_BLOCKS_H

#include <memory>

#include "coding/band_blocks.h"
#include "jp2codec/codestream.h"

namespace jp2codec {

// The record of an open block of the band goes back to its codestream without
// closing the block (nothing when it is not lent).
void give_back_unfinished_block(SubbandState& band, CodeBlockRecord& record);
// In a codestream kept in memory, the passes a block coder made all go to the first
// layer of its precinct's packets.
void place_coded_passes_in_first_layer(const SubbandState& band, CodeBlockRecord& record);

class SubbandBlocks : public BandBlocks {
 public:
  explicit SubbandBlocks(Subband band);

  int magnitude_bits() const override { return band_.magnitude_bits(); }
  int coded_bits() const override { return band_.coded_bits(); }
  bool is_reversible() const override { return band_.is_reversible(); }
  float step_size() const override { return band_.step_size(); }
  double msb_distortion_weight() const override { return band_.msb_distortion_weight(); }
  bool roi_weight(float& weight) const override { return band_.roi_weight(weight); }
  CodecRect region() const override { return band_.region(); }
  CodecRect block_range() const override { return band_.block_range(); }
  void block_size(CodecPoint& nominal, CodecPoint& first) const override {
    band_.block_size(nominal, first);
  }
  CodeBlockRecord& take_block(CodecPoint index) override { return *band_.take_block(index); }
  void return_block(CodeBlockRecord& record) override {
    place_coded_passes_in_first_layer(*band_.state(), record);
    band_.return_block(&record);
  }
  void give_back_unfinished(CodeBlockRecord& record) override {
    give_back_unfinished_block(*band_.state(), record);
  }
  std::uint16_t trim_slope_floor() override { return band_.trim_slope_floor(); }
  std::string describe() const override;
  int most_magnitude_bits_beside() const override;
  bool tile_open() const override { return *opening_; }

 private:
  Subband band_;
  std::shared_ptr<const bool> opening_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_SUBBAND_BLOCKS_H
