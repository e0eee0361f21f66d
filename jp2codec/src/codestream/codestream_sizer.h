// The layer search's view of a codestream being written: layer sizes simulated over
// its ready precincts.
#ifndef JP2CODEC_CODESTREAM_CODESTREAM_SIZER_H
#define JP2CODEC_CODESTREAM_CODESTREAM_SIZER_H

#include <cstdint>

#include "codestream/codestream_state.h"
#include "coding/layer_allocation.h"

namespace jp2codec {

class CodestreamSizer : public LayerSizer {
 public:
  explicit CodestreamSizer(CodestreamState& codestream) : codestream_(codestream) {}
  std::int64_t simulate_bytes(int layer, std::uint16_t threshold, bool commit, bool last_layer,
                              std::int64_t limit, std::int64_t* slack) override {
    return codestream_.simulate_bytes(layer, threshold, commit, last_layer, limit, slack);
  }

 private:
  CodestreamState& codestream_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_CODESTREAM_SIZER_H
