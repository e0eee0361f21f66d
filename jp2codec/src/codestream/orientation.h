// The codestream's orientation applied to what handles report ("as seen") and
// undone for what the application hands back: transpose first, then the flips,
// which turn an origin o of size n into 1 - n - o.
#ifndef JP2CODEC_CODESTREAM_ORIENTATION_H
#define JP2CODEC_CODESTREAM_ORIENTATION_H

#include <climits>

#include "codestream/codestream_state.h"
#include "jp2codec/geometry.h"

namespace jp2codec {

inline CodecRect orient_rect(const CodestreamState& codestream, CodecRect rect) {
  if (codestream.transpose) rect.transpose();
  if (codestream.horizontal_flip) rect.origin.x = 1 - rect.size.x - rect.origin.x;
  if (codestream.vertical_flip) rect.origin.y = 1 - rect.size.y - rect.origin.y;
  return rect;
}

inline CodecRect unorient_rect(const CodestreamState& codestream, CodecRect rect) {
  if (codestream.horizontal_flip) rect.origin.x = 1 - rect.size.x - rect.origin.x;
  if (codestream.vertical_flip) rect.origin.y = 1 - rect.size.y - rect.origin.y;
  if (codestream.transpose) rect.transpose();
  return rect;
}

// A flipped index i stands for -i. The most negative int has no mirror in an int;
// it lies beyond every range of the codec, and so does the largest int it becomes.
inline int mirror_index(int index) { return index == INT_MIN ? INT_MAX : -index; }

// An index (or point) as seen back in canvas order.
inline CodecPoint canvas_index(const CodestreamState& codestream, CodecPoint index) {
  if (codestream.vertical_flip) index.y = mirror_index(index.y);
  if (codestream.horizontal_flip) index.x = mirror_index(index.x);
  if (codestream.transpose) index.transpose();
  return index;
}

inline CodecPoint orient_pair(const CodestreamState& codestream, CodecPoint pair) {
  if (codestream.transpose) pair.transpose();
  return pair;
}

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_ORIENTATION_H
