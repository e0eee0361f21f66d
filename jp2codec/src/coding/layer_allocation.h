// Choosing quality layers: the slope threshold of each layer, found by a binary
// search over simulated layer sizes so that the cumulative bytes meet the
// application's targets, the fill-in of targets it left open, and the search for
// how many default layers fit under a single byte limit.
#ifndef JP2CODEC_CODING_LAYER_ALLOCATION_H
#define JP2CODEC_CODING_LAYER_ALLOCATION_H

#include <cstdint>
#include <vector>

namespace jp2codec {

// What the search asks of the codestream: the bytes that layer l adds (with the
// headers that come with it) when it takes every pass whose slope reaches
// threshold. A committing call fixes the layer's passes. With slack, the
// precincts may take passes one threshold lower up to that many extra bytes; the
// unused slack comes back through it.
class LayerSizer {
 public:
  virtual ~LayerSizer() = default;
  virtual std::int64_t simulate_bytes(int layer, std::uint16_t threshold, bool commit,
                                      bool last_layer, std::int64_t limit,
                                      std::int64_t* slack) = 0;
  // At most the bytes that the layers above `layer` (bytes_above bytes of them at
  // most) will add to what is counted through `layer`: packet-length entries written
  // in tile-part headers ahead of its packets. Layer l is chosen within its target
  // less this, so that it still ends within its target once the layers above exist.
  virtual std::int64_t bytes_added_by_layers_above(int /*layer*/, std::int64_t /*bytes_above*/) { return 0; }
};

// No limit at all.
constexpr std::int64_t kUnlimitedBytes = std::int64_t{1} << 52;

struct LayerOverhead {
  std::int64_t header = 0;     // H: main and tile-part headers
  std::int64_t per_layer = 0;  // V: the empty packets of one layer
  // What the last layer written carries for the layers the tiles have above it
  // (their empty packets and tile-parts): not data either.
  std::int64_t above_last = 0;
};

// Fills the zero targets before the last one: leading given targets are raised by
// H + (l + 1) V; a run of missing targets between known layers a and b lies on the
// geometric path of their data bytes D = target - H - (l + 1) V (at least 1; a given
// last target also less what it carries for layers above; full_size stands for a
// missing last target); without a known layer before the run, the data bytes halve
// every two layers below b.
void fill_missing_targets(std::vector<std::int64_t>& targets, const LayerOverhead& overhead,
                          std::int64_t full_size);

struct AllocationRequest {
  std::vector<std::int64_t> targets;          // cumulative, 0 = open
  std::vector<std::int64_t> generated_before; // bytes of each layer written by earlier calls
  LayerOverhead overhead;
  double tolerance = 0;         // above 0.5 acts as 0.5
  bool fill_exactly = false;    // let the last layer fill its budget exactly
  bool final_fragment = true;   // EOC (2 bytes) ends this fragment
};

struct AllocationResult {
  std::vector<std::uint16_t> thresholds;
  std::vector<std::int64_t> sizes;    // bytes each layer got in this call
  std::vector<std::int64_t> targets;  // open targets replaced by what was reached
};

// The per-layer threshold search; every layer is committed once chosen.
AllocationResult allocate_thresholds(LayerSizer& sizer, const AllocationRequest& request);

// Default thresholds 0xFFFE - l.
std::uint16_t default_threshold(int layer);

// How many of layer_count default layers fit under limit (bytes for this call):
// returns n (0 when not even one layer fits) and commits layers 0 .. n - 1, the last
// one sized to fill the remaining bytes exactly.
int allocate_by_size(LayerSizer& sizer, int layer_count, std::int64_t limit,
                     std::vector<std::uint16_t>& thresholds, std::vector<std::int64_t>& sizes);

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_LAYER_ALLOCATION_H
