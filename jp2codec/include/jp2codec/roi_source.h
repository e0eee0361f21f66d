// Masks of a region of interest, delivered line by line: the application gives
// one for the image to the top analysis stage, and the stages derive the masks of
// every subband from it. The source must outlive the stages built over it: they call
// detach when destroyed (or at once when no band needs the mask).
#ifndef JP2CODEC_ROI_SOURCE_H
#define JP2CODEC_ROI_SOURCE_H

#include <cstdint>

namespace jp2codec {

class RoiSource {
 public:
  // The consumer needs no more lines; the source may let go of its resources.
  virtual void detach() = 0;
  // Writes the next line: width bytes, non-zero inside the region.
  virtual void fetch_mask_line(std::uint8_t* buffer, int width) = 0;
  virtual ~RoiSource() = default;
};

}  // namespace jp2codec

#endif  // JP2CODEC_ROI_SOURCE_H
