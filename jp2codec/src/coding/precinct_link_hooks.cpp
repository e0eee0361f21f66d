// Minimal bodies of the precinct link: without the packet layer no precinct can be
// loaded, so opening a block is an error that says so. The packet layer replaces
// these with the real operations.
#include "coding/precinct_link.h"
#include "messages/internal_error.h"

namespace jp2codec {

PrecinctState* open_precinct_for_block(SubbandState&, CodecPoint) {
  JP2CODEC_INTERNAL_ERROR("code-blocks cannot be opened without the packet layer");
}

StoredBlock* stored_block_of(PrecinctState&, SubbandState&, CodecPoint) { return nullptr; }

int precinct_layers(const PrecinctState&) { return 0; }

void close_block_of_precinct(PrecinctState&, SubbandState&, CodeBlockRecord&) {}

}  // namespace jp2codec
