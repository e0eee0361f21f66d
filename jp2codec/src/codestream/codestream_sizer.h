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
  // tops_with_last: each tile's top layer is sized with the last layer.
  explicit CodestreamSizer(CodestreamState& codestream, bool tops_with_last = false)
      : codestream_(codestream), tops_with_last_(tops_with_last) {}
  std::int64_t simulate_bytes(int layer, std::uint16_t threshold, bool commit, bool last_layer,
                              std::int64_t limit, std::int64_t* slack) override {
    return codestream_.simulate_bytes(layer, threshold, commit, last_layer, limit, slack, tops_with_last_);
  }
  std::int64_t bytes_added_by_layers_above(int layer, std::int64_t bytes_above) override {
    return codestream_.plt_bytes_above(layer, bytes_above);
  }

 private:
  CodestreamState& codestream_;
  bool tops_with_last_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_CODESTREAM_SIZER_H
