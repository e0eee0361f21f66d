// Writing the codestream out: layers chosen by byte targets, by slope thresholds or
// by one byte limit with the default thresholds, then generation of what is ready.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/held_record.h"
#include "codestream/target_writer.h"
#include "codestream/tile_part_output.h"
#include "codestream/tile_state.h"
#include "codestream/codestream_sizer.h"
#include "coding/layer_allocation.h"
#include "coding/precinct_link.h"
#include "tier2/precinct_state.h"
#include "jp2codec/codestream.h"

namespace jp2codec {

namespace {

void require_target(const CodestreamState& state) {
  if (state.target == nullptr) report_codestream_error("Only a codestream being written can be written out.");
  if (state.target->target_failed()) {
    report_codestream_error("The target failed while the codestream was written to it; the codestream can be "
                            "written again to another target after reopening.");
  }
}

// The first call fixes the layer count; later calls must keep it.
void fix_layer_count(CodestreamState& state, int layers) {
  if (state.rate_layers == 0) {
    if (layers < 1) report_codestream_error("A codestream is written out with at least one layer.");
    state.rate_layers = layers;
    state.layer_bytes.assign(static_cast<std::size_t>(layers), 0);
    state.layer_targets.assign(static_cast<std::size_t>(layers), 0);
    state.layer_thresholds.assign(static_cast<std::size_t>(layers), 0);
    state.thresholds_by_size = false;
    state.fill_tops_of = layers - 1;
  } else if (layers != state.rate_layers) {
    report_codestream_error("The codestream was written out with " + std::to_string(state.rate_layers) +
                            " layers before and cannot be continued with " + std::to_string(layers) + ".");
  }
}

bool sizes_layer_comment(CodestreamState& state, bool layer_comment, int layers) {
  if (!layer_comment || state.generation_started || !state.writes_main_header) return false;
  state.size_layer_comment(layers);
  return true;
}

// Compression is complete: every area record has all its samples in ready precincts.
bool compression_complete(const CodestreamState& state) {
  for (const ComponentAreaRecord& record : state.area_records) {
    if (record.expected_samples != record.ready_samples) return false;
  }
  return true;
}

std::int64_t generated_bytes(const CodestreamState& state, int layers) {
  std::int64_t sum = 0;
  for (int l = 0; l < layers; ++l) sum += state.layer_bytes[static_cast<std::size_t>(l)];
  return sum;
}

// The caller's sizes receive the bytes written through each layer. The last layer
// generated holds every byte written (earlier calls may have counted bytes with
// later layers), and layers beyond it repeat that value.
void report_sizes(const CodestreamState& state, std::int64_t* sizes, int size_count) {
  const std::int64_t all = generated_bytes(state, state.rate_layers);
  std::int64_t cumulative = 0;
  for (int l = 0; l < size_count && sizes != nullptr; ++l) {
    cumulative += l < state.rate_layers ? state.layer_bytes[static_cast<std::size_t>(l)] : 0;
    sizes[l] = l + 1 < state.generated_layers ? cumulative : all;
  }
}

// Byte targets that the headers and the packets every layer needs already exceed
// cannot be met: the layers come out larger than asked, which the caller hears of.
// Checked by the call that completes a whole codestream, so that the sizes are final;
// written as tiles finish, what earlier calls wrote counts too.
void warn_of_targets_not_met(const CodestreamState& state, const std::vector<std::int64_t>& asked,
                             bool written_before) {
  std::vector<std::int64_t> sizes(asked.size(), 0);
  report_sizes(state, sizes.data(), static_cast<int>(sizes.size()));
  for (std::size_t l = 0; l < asked.size(); ++l) {
    if (asked[l] <= 0 || sizes[l] <= asked[l]) continue;
    report_codestream_warning("The byte target of " + std::to_string(asked[l]) + " for layer " + std::to_string(l) +
                              " cannot be met: the headers and the packets that every layer needs take more" +
                              (written_before ? std::string(", with what earlier calls wrote") : std::string()) +
                              ", and the codestream through that layer has " + std::to_string(sizes[l]) + " bytes.");
    return;
  }
}

// The caller's target of layer l holds for layer l of every tile, those with fewer
// layers too: filling their top layer from the last one would pass it. With the last
// target open (every pass), tiles none of whose layers has a target of its own (of at
// most the returned count of layers) have their top layer filled by the last one, as
// with a byte limit. (A last target given is passed by such a fill.)
int tiles_without_own_targets(const std::int64_t* targets, int layers) {
  if (targets[layers - 1] != 0) return 0;
  for (int l = 0; l + 1 < layers; ++l) {
    if (targets[l] != 0) return l;
  }
  return layers - 1;
}

// A tile with fewer layers than are written has its top layer at that layer's
// threshold: when the last layer's admits more, the tile does not reach the quality
// the other tiles get, which the caller hears of (once a codestream).
void warn_of_short_tiles(CodestreamState& state) {
  if (state.short_tiles_warned) return;
  const std::uint16_t last = state.layer_thresholds.back();
  for (const ComponentAreaRecord& record : state.area_records) {
    for (const PrecinctState* precinct : record.ready_precincts) {
      const TileState& tile = *precinct->resolution->component->tile;
      if (tile.layers >= state.rate_layers || tile.layers <= state.fill_tops_of) continue;
      const std::uint16_t top = state.layer_thresholds[static_cast<std::size_t>(std::max(tile.layers, 1) - 1)];
      if (top <= last) continue;
      state.short_tiles_warned = true;
      report_codestream_warning("Tile " + std::to_string(tile.number) + " has " + std::to_string(tile.layers) +
                                " quality layer" + (tile.layers == 1 ? "" : "s") + " where " +
                                std::to_string(state.rate_layers) +
                                " are written: its top layer takes the slope threshold of layer " +
                                std::to_string(tile.layers - 1) + " (" + std::to_string(top) +
                                "), so it does not reach the quality of the last layer (threshold " +
                                std::to_string(last) + ").");
      return;
    }
  }
}

}  // namespace

void Codestream::write_out(std::int64_t* byte_targets, int layer_count, std::uint16_t* thresholds,
                           bool fill_last_layer_exactly, bool layer_comment, double tolerance) {
  CodestreamState& state = held(state_);
  require_target(state);
  fix_layer_count(state, layer_count);
  const int layers = state.rate_layers;
  if (state.generation_complete) {
    report_sizes(state, byte_targets, layers);
    return;
  }
  // The thresholds a write_out_by_size chose are not the caller's: they do not make
  // this call one of thresholds given.
  if (state.thresholds_by_size) std::fill(state.layer_thresholds.begin(), state.layer_thresholds.end(), 0);
  state.thresholds_by_size = false;
  for (int l = 0; l < layers; ++l) {
    if (byte_targets != nullptr) state.layer_targets[static_cast<std::size_t>(l)] = byte_targets[l];
    if (thresholds != nullptr) state.layer_thresholds[static_cast<std::size_t>(l)] = thresholds[l];
  }
  if (byte_targets != nullptr) state.fill_tops_of = tiles_without_own_targets(byte_targets, layers);
  const bool threshold_mode = state.layer_thresholds[0] != 0;
  const bool unlimited = !threshold_mode && state.layer_targets.back() == 0;
  const bool comment = sizes_layer_comment(state, layer_comment, layers);
  const bool whole_codestream = state.writes_main_header && state.writes_end;
  const bool written_before = state.generation_started;
  const std::vector<std::int64_t> asked = threshold_mode ? std::vector<std::int64_t>() : state.layer_targets;
  if (threshold_mode) {
    state.fill_tops_of = 0;
    state.estimate_overhead();
    std::int64_t running = 0;
    for (int l = 0; l < layers; ++l) {
      // Threshold l holds for layer l of every tile, those with fewer layers too.
      running += state.simulate_bytes(l, state.layer_thresholds[static_cast<std::size_t>(l)], true, l == layers - 1,
                                      kUnlimitedBytes, nullptr);
      state.layer_targets[static_cast<std::size_t>(l)] = running;
    }
  } else {
    state.allocate_thresholds(fill_last_layer_exactly && compression_complete(state), tolerance);
  }
  warn_of_short_tiles(state);
  state.take_sized_precincts(layers);
  if (comment) state.emit_layer_comment(layers, state.layer_targets.data(), state.layer_thresholds.data());
  const bool complete = state.generate(layers);
  if (complete && whole_codestream) warn_of_targets_not_met(state, asked, written_before);
  report_sizes(state, byte_targets, layers);
  for (int l = 0; l < layers && thresholds != nullptr; ++l) {
    thresholds[l] = state.layer_thresholds[static_cast<std::size_t>(l)];
  }
  if (!threshold_mode) std::fill(state.layer_thresholds.begin(), state.layer_thresholds.end(), 0);
  if (unlimited) state.layer_targets.back() = 0;
}

int Codestream::write_out_by_size(std::int64_t byte_limit, std::int64_t* sizes, int size_count,
                                  bool layer_comment) {
  CodestreamState& state = held(state_);
  require_target(state);
  if (state.rate_layers == 0) {
    fix_layer_count(state, std::max(1, state.most_layers));
    const std::int64_t limit = byte_limit == 0 ? kUnlimitedBytes : byte_limit;
    state.layer_targets.back() = limit;
  }
  if (state.generation_complete) {
    report_sizes(state, sizes, size_count);
    return state.generated_layers;
  }
  const int layers = state.rate_layers;
  // A last target of 0 (write_out without limits) means no limit here too.
  const std::int64_t last_target = state.layer_targets.back();
  const std::int64_t limit = last_target == 0 ? kUnlimitedBytes : last_target;
  const bool comment = sizes_layer_comment(state, layer_comment, layers);
  state.estimate_overhead();
  const std::int64_t budget = limit - (state.writes_end ? 2 : 0) - generated_bytes(state, layers);
  // Tiles with fewer layers than the codestream fill their top layer with its last:
  // the default thresholds of the layers below admit next to nothing.
  CodestreamSizer sizer(state, INT_MAX);
  std::vector<std::uint16_t> chosen;
  std::vector<std::int64_t> layer_sizes;
  const int n = allocate_by_size(sizer, layers, budget, chosen, layer_sizes);
  if (n == 0) {
    report_codestream_error("Not even one layer fits in the byte limit of " + std::to_string(limit) + ".");
  }
  for (int l = 0; l < layers; ++l) {
    state.layer_thresholds[static_cast<std::size_t>(l)] = l < n ? chosen[static_cast<std::size_t>(l)] : 0;
  }
  state.thresholds_by_size = true;
  state.take_sized_precincts(n);
  std::vector<std::int64_t> cumulative(static_cast<std::size_t>(n), 0);
  for (int l = 0; l < n; ++l) {
    cumulative[static_cast<std::size_t>(l)] = (l > 0 ? cumulative[static_cast<std::size_t>(l - 1)] : 0) +
                                              layer_sizes[static_cast<std::size_t>(l)];
  }
  if (comment) state.emit_layer_comment(n, cumulative.data(), state.layer_thresholds.data());
  state.generate(n);
  state.layer_targets.back() = last_target;
  report_sizes(state, sizes, size_count);
  return n;
}

bool Codestream::has_pending_output() const {
  if (state_ == nullptr || state_->target == nullptr) return false;
  for (TileTableEntry& entry : state_->table) {
    TileState* tile = entry.state;
    if (tile == nullptr || !tile->is_set_up || tile->iterator == nullptr) continue;
    if (part_output_of(*tile).next_precinct_complete()) return true;
  }
  return false;
}

}  // namespace jp2codec
