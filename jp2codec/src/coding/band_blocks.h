// What a subband coder needs of its band: the quantisation facts, the geometry as
// the application sees it, and the code-blocks, lent one at a time through the
// codestream's single block record.
#ifndef JP2CODEC_CODING_BAND_BLOCKS_H
#define JP2CODEC_CODING_BAND_BLOCKS_H

#include <cstdint>

#include "jp2codec/geometry.h"
#include "tier1/code_block_record.h"

namespace jp2codec {

class BandBlocks {
 public:
  virtual ~BandBlocks() = default;
  virtual int magnitude_bits() const = 0;  // K
  virtual int coded_bits() const = 0;      // K plus the ROI shift
  virtual bool is_reversible() const = 0;
  virtual float step_size() const = 0;     // 0 when reversible
  virtual double msb_distortion_weight() const = 0;
  // False when the band has no ROI weight; otherwise the squared weight.
  virtual bool roi_weight(float& weight) const = 0;
  virtual CodecRect region() const = 0;
  virtual CodecRect block_range() const = 0;
  // The nominal block size and the clipped size of the first block.
  virtual void block_size(CodecPoint& nominal, CodecPoint& first) const = 0;
  virtual CodeBlockRecord& take_block(CodecPoint index) = 0;
  virtual void return_block(CodeBlockRecord& record) = 0;
  virtual std::uint16_t trim_slope_floor() = 0;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_BAND_BLOCKS_H
