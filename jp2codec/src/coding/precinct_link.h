// Where code-block access meets the packet layer's precincts: finding and loading
// the precinct that holds a block (reading its packets first when decoding), the
// block's stored data, and closing the block. The packet layer provides these.
#ifndef JP2CODEC_CODING_PRECINCT_LINK_H
#define JP2CODEC_CODING_PRECINCT_LINK_H

#include "jp2codec/geometry.h"

namespace jp2codec {

class StoredBlock;
class SubbandState;
struct CodeBlockRecord;
struct PrecinctState;

// The precinct of resolution cell `precinct` (canvas order), loaded, with the
// packets it needs read when decoding; an error when it is gone or has no block
// left to open.
PrecinctState* open_precinct_for_block(SubbandState& band, CodecPoint precinct);
// The stored block of band block `block` (canvas order) inside the precinct.
StoredBlock* stored_block_of(PrecinctState& precinct, SubbandState& band, CodecPoint block);
// The precinct's layer count (the layer limit for loading a block).
int precinct_layers(const PrecinctState& precinct);
// The block in record.stored_block was closed: keeps (writing: stores the record's
// passes) or drops its data and moves the precinct on (complete, parked, released
// or ready for generation).
void close_block_of_precinct(PrecinctState& precinct, SubbandState& band,
                             CodeBlockRecord& record);

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_PRECINCT_LINK_H
