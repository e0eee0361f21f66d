// The SIZ entries that an image's components give, shared by the encoding driver
// and the in-memory test codec.
#ifndef JP2CODEC_TESTS_SUPPORT_IMAGE_SIZ_H
#define JP2CODEC_TESTS_SUPPORT_IMAGE_SIZ_H

#include <vector>

#include "jp2codec/params.h"
#include "support/image_files.h"

namespace jp2codec::testing {

// The component count and each component's precision and signedness, every
// component on the full sampling grid.
inline void store_image_components(SizParameters& siz, const std::vector<ImageComponent>& components) {
  siz.store_int("components", 0, 0, static_cast<int>(components.size()));
  for (int c = 0; c < static_cast<int>(components.size()); ++c) {
    siz.store_int("precision", c, 0, components[c].depth);
    siz.store_bool("signed", c, 0, components[c].is_signed);
    siz.store_int("subsampling", c, 0, 1);
    siz.store_int("subsampling", c, 1, 1);
  }
}

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_IMAGE_SIZ_H
