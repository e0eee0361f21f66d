// The rectangle of one code-block of a band and the part of it the application
// wants, filled into the block record.
#ifndef JP2CODEC_CODING_BLOCK_GEOMETRY_H
#define JP2CODEC_CODING_BLOCK_GEOMETRY_H

#include "jp2codec/geometry.h"

namespace jp2codec {

class SubbandState;
struct CodeBlockRecord;

// The block at canvas index `block` of the band's partition, clipped to the band.
CodecRect block_rect(const SubbandState& band, CodecPoint block);
// The precinct cell (canvas order, resolution's precinct index) that holds it.
CodecPoint precinct_of_block(const SubbandState& band, CodecPoint block);
// rows, cols, region_offset, region_size (the part inside the restricted band
// region), modes, orientation and magnitude bits of the record.
void describe_block(const SubbandState& band, CodecPoint block, CodeBlockRecord& record);

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_BLOCK_GEOMETRY_H
