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
  // fill_tops_of: tiles of at most this many layers have their top layer sized with
  // the last layer.
  explicit CodestreamSizer(CodestreamState& codestream, int fill_tops_of = 0)
      : codestream_(codestream), fill_tops_of_(fill_tops_of) {}
  std::int64_t simulate_bytes(int layer, std::uint16_t threshold, bool commit, bool last_layer,
                              std::int64_t limit, std::int64_t* slack) override {
    return codestream_.simulate_bytes(layer, threshold, commit, last_layer, limit, slack, fill_tops_of_);
  }
  std::int64_t bytes_added_by_layers_above(int layer, std::int64_t bytes_above) override {
    return codestream_.plt_bytes_above(layer, bytes_above);
  }

 private:
  CodestreamState& codestream_;
  int fill_tops_of_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_CODESTREAM_SIZER_H
