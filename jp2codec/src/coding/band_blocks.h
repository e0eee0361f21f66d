// What a subband coder needs of its band: the quantisation facts, the geometry as
// the application sees it, and the code-blocks, lent one at a time through the
// codestream's single block record.
#ifndef JP2CODEC_CODING_BAND_BLOCKS_H
#define JP2CODEC_CODING_BAND_BLOCKS_H

#include <cstdint>
#include <string>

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
  // The coder of a taken block failed (threw): the record goes back without the
  // block counting as coded or read, so the block can be opened again.
  virtual void give_back_unfinished(CodeBlockRecord& /*record*/) {}
  virtual std::uint16_t trim_slope_floor() = 0;
  // For messages: which band this is ("the HL band of resolution 2 of component 0 in
  // tile 3"), and the most magnitude bit-planes of any band of its tile-component.
  virtual std::string describe() const { return "the band"; }
  // False once the tile of a codestream band was finished: its records are gone.
  virtual bool tile_open() const { return true; }
  virtual int most_magnitude_bits_beside() const { return magnitude_bits(); }
};

// A block taken from a band for one coding step; when the step throws before the
// block was returned, the record is given back unfinished.
class TakenBlock {
 public:
  TakenBlock(BandBlocks& band, CodecPoint index) : band_(band), record_(&band.take_block(index)) {}
  ~TakenBlock() {
    if (record_ != nullptr) band_.give_back_unfinished(*record_);
  }
  TakenBlock(const TakenBlock&) = delete;
  TakenBlock& operator=(const TakenBlock&) = delete;

  CodeBlockRecord& record() { return *record_; }
  void give_back() {
    CodeBlockRecord& record = *record_;
    record_ = nullptr;
    band_.return_block(record);
  }

 private:
  BandBlocks& band_;
  CodeBlockRecord* record_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_BAND_BLOCKS_H
