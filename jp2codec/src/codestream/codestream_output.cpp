// Codestream generation: rate allocation writes the codestream out. These minimal
// bodies stand until rate allocation and generation fill them in.
#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "jp2codec/codestream.h"

namespace jp2codec {

void Codestream::write_out(std::int64_t* /*byte_targets*/, int /*layer_count*/,
                           std::uint16_t* /*thresholds*/, bool /*fill_last_layer_exactly*/,
                           bool /*layer_comment*/, double /*tolerance*/) {
  report_codestream_error("Codestream generation is not available in this build.");
}

int Codestream::write_out_by_size(std::int64_t /*byte_limit*/, std::int64_t* /*sizes*/,
                                  int /*size_count*/, bool /*layer_comment*/) {
  report_codestream_error("Codestream generation is not available in this build.");
}

bool Codestream::has_pending_output() const { return false; }

}  // namespace jp2codec
