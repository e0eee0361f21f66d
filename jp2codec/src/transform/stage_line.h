// The application's line at a stage boundary: the stages read or write a whole
// region row of it, so a line without storage, a narrower one or one of the other
// sample size would be read or written beyond its storage, and one of the other kind
// (integers where the stage holds floats or fixed point, or the reverse) would have
// its samples read or written as that other kind.
#ifndef JP2CODEC_TRANSFORM_STAGE_LINE_H
#define JP2CODEC_TRANSFORM_STAGE_LINE_H

#include "jp2codec/samples.h"

namespace jp2codec {

// Takes the line's storage when it is still pending; an error unless the line then
// holds at least width samples of the stage's size and kind.
void check_stage_line(SampleLine& line, int width, bool use_16bit, bool reversible);

// An error when the tile that a stage or band coder was built for has been finished
// (or its codestream disposed of) since.
void check_tile_still_open(bool open);

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_STAGE_LINE_H
