// Region-of-interest masks of the subbands: a resolution's mask lines, dilated by
// the support of the synthesis filters, become the mask lines of its four bands.
// The LL band's mask feeds the next lower level; the others feed band encoders.
#ifndef JP2CODEC_CODING_ROI_MASK_H
#define JP2CODEC_CODING_ROI_MASK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "jp2codec/geometry.h"
#include "jp2codec/roi_source.h"

namespace jp2codec {

class RoiMaskSplitter;

// The mask source of one band, fed by its splitter.
class RoiMaskBand : public RoiSource {
 public:
  RoiMaskBand(RoiMaskSplitter& splitter, int band, int width, int rows);

  void detach() override;
  void fetch_mask_line(std::uint8_t* buffer, int width) override;

  void mark_wanted() { wanted_ = true; }
  bool is_wanted() const { return wanted_; }
  // Room for the next line the splitter produces, or null when nobody takes it.
  std::uint8_t* next_free_line();

 private:
  RoiMaskSplitter& splitter_;
  int band_;
  bool wanted_ = false;
  int width_;
  int rows_left_;
  std::vector<std::vector<std::uint8_t>> ring_;
  int first_ = 0;  // oldest ready line in the ring
  int ready_ = 0;
};

class RoiMaskSplitter {
 public:
  // region: the resolution's region; low_half and high_half: the half-lengths of
  // the low- and high-pass synthesis filters. The source stays the caller's; it
  // is detached when all four bands are detached or the splitter ends.
  RoiMaskSplitter(const CodecRect& region, int low_half, int high_half, RoiSource* source);
  ~RoiMaskSplitter();

  // The source of band b (LL, HL, LH, HH), marked wanted.
  RoiSource* band_source(int band);
  // Produces the band lines of the next resolution row.
  void advance();
  void band_detached(int band);

 private:
  const std::uint8_t* ring_row(int y) const;
  void fetch_through(int row);

  RoiSource* source_;
  std::unique_ptr<RoiMaskBand> bands_[4];
  bool detached_[4] = {false, false, false, false};
  int detached_count_ = 0;
  CodecRect region_;
  int low_half_;
  int high_half_;
  int next_row_;
  int next_fetch_;
  std::vector<std::vector<std::uint8_t>> ring_;  // row y in slot (y - first row) % size
  std::vector<std::uint8_t> scratch_;
};

// A splitter for a resolution coded with the given kernel (its synthesis
// filters' half-lengths give the support).
std::unique_ptr<RoiMaskSplitter> make_roi_splitter(const CodecRect& region, int kernel_id,
                                                   bool reversible, RoiSource* source);

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_ROI_MASK_H
