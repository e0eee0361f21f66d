// Where code-block access meets the packet layer's precincts: finding and loading
// the precinct that holds a block (reading its packets first when decoding), the
// block's stored data, and closing the block. The packet layer provides these.
#ifndef JP2CODEC_CODING_PRECINCT_LINK_H
#define JP2CODEC_CODING_PRECINCT_LINK_H

#include <cstdint>

#include "jp2codec/geometry.h"

namespace jp2codec {

class CodestreamState;
class PrecinctPool;
class StoredBlock;
struct ComponentAreaRecord;
class ResolutionState;
class SubbandState;
struct CodeBlockRecord;
struct PrecinctSlot;
struct PrecinctState;

// Reading once (decoded data not kept): the error texts for opening a block
// whose data were passed over, or were read and dropped at its return.
constexpr const char* kBlockOutsideRestriction =
    "The code-block cannot be opened: it lies outside the part of the image being read, and its data were "
    "passed over.";
constexpr const char* kBlockReturnedAlready =
    "The code-block cannot be opened again: it was returned already, and its data were dropped then.";

// The slot of resolution cell `cell` (relative to the resolution's precinct range).
PrecinctSlot& precinct_slot(ResolutionState& resolution, CodecPoint cell);
// The precinct of resolution cell `cell`, loaded into its slot (nothing is read).
PrecinctState* load_precinct_of(ResolutionState& resolution, CodecPoint cell);
// The precinct of resolution cell `precinct` (canvas order), loaded (a parked one
// leaves the reuse list and counts its blocks again); an error when it is gone
// (read once: its blocks were all returned), or when writing and its blocks were
// all coded already. Nothing is read.
PrecinctState* load_precinct_for_block(SubbandState& band, CodecPoint precinct);
// Reading: the precinct's packets read as opening one of its blocks needs them. The
// block counts among the precinct's outstanding blocks while it is open: a block
// opened again, or (kept data) one outside the region read, is counted again until
// its return, so that its precinct is not done with under it.
void read_packets_for_block(PrecinctState& precinct, StoredBlock& block);
// Reading: a precinct whose blocks were all returned is parked when it can be found
// again by address, stays when it holds kept data that cannot, and is released
// otherwise.
void settle_complete_precinct(PrecinctState& precinct, const CodestreamState& codestream, PrecinctPool& pool);
// Marks the precinct complete and settles it.
void complete_precinct(PrecinctState& precinct);
// Reading: the packets read so far for resolution cell `cell` (relative to the
// resolution's precinct range); with load, the precinct is loaded and its packets
// read first, as for opening one of its blocks.
int precinct_packets_read(ResolutionState& resolution, CodecPoint cell, bool load);
// The stored block of band block `block` (canvas order) inside the precinct.
StoredBlock* stored_block_of(PrecinctState& precinct, SubbandState& band, CodecPoint block);
// The precinct's layer count (the layer limit for loading a block).
int precinct_layers(const PrecinctState& precinct);
// The block in record.stored_block was closed: keeps (writing: stores the record's
// passes) or drops its data and moves the precinct on (complete, parked, released
// or ready for generation) when it was the last block it counted.
void close_block_of_precinct(PrecinctState& precinct, SubbandState& band,
                             CodeBlockRecord& record);

// Writing: loads the precinct of resolution cell `cell` (relative to the
// resolution's precinct range); an error when its blocks were all coded already.
PrecinctState* open_precinct_for_writing(SubbandState& band, CodecPoint cell);
// Writing: stores the record's passes, counts them for trimming and, with the
// precinct's last block, puts the precinct on its component area's ready list.
void close_written_block(PrecinctState& precinct, SubbandState& band, CodeBlockRecord& record);
// The precinct at canvas precinct index `precinct` of a codestream kept in memory,
// loaded; an error outside the resolution's precincts.
PrecinctState* load_precinct_in_memory(ResolutionState& resolution, CodecPoint precinct);
// The precinct is complete: it joins the ready list of its component area.
void make_precinct_ready(PrecinctState& precinct);
// Samples of the precinct's resolution that the precinct covers.
std::int64_t precinct_samples(const PrecinctState& precinct);
// The component area record of the precinct's component and discard level.
ComponentAreaRecord& area_record_of(const PrecinctState& precinct);

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_PRECINCT_LINK_H
