// The Tile, TileComponent, Resolution and Subband handles: the tile's records after
// input restrictions and orientation.
#include <algorithm>
#include <cmath>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/orientation.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_state.h"
#include "coding/precinct_link.h"
#include "jp2codec/codestream.h"
#include "tier2/precinct_state.h"

namespace jp2codec {

namespace {

const CodestreamState& owner_of(const ResolutionState& res) { return *res.codestream; }

}  // namespace

// --- Tile --------------------------------------------------------------------------------

void Tile::finish() {
  if (state_ == nullptr) return;
  const CodestreamState& codestream = *state_->codestream;
  const PrecinctState* open_block_precinct = codestream.open_block_precinct();
  if (open_block_precinct != nullptr && open_block_precinct->resolution->component->tile == state_) {
    // Closing would drop the precinct that the open block goes back to.
    report_codestream_error("Tile " + std::to_string(state_->number) +
                            " cannot be closed while one of its code-blocks is open.");
  }
  state_->close();
  state_ = nullptr;
}

int Tile::number() const { return state_->number; }

bool Tile::uses_colour_transform() const {
  if (state_->first_component != 0 || state_->visible_components < 3) return false;
  return state_->colour_transform;
}

int Tile::component_count() const { return state_->visible_components; }

int Tile::layer_count() const { return state_->visible_layers; }

TileComponent Tile::component(int c) const {
  if (c < 0 || c >= state_->visible_components) {
    report_codestream_error("Tile component " + std::to_string(c) + " is not visible.");
  }
  return TileComponent(&state_->components[static_cast<std::size_t>(state_->first_component + c)]);
}

// --- TileComponent -------------------------------------------------------------------------

bool TileComponent::is_reversible() const { return state_->reversible; }

CodecPoint TileComponent::sampling() const {
  const int shift = std::min(30, std::max(0, state_->levels - state_->available_levels));
  const CodecPoint s(state_->sampling.y << shift, state_->sampling.x << shift);
  return orient_pair(*state_->codestream, s);
}

int TileComponent::precision(bool internal) const {
  const int bits = state_->codestream->precision[static_cast<std::size_t>(state_->index)];
  return internal ? bits + state_->extra_bits : bits;
}

bool TileComponent::is_signed() const {
  return state_->codestream->is_signed[static_cast<std::size_t>(state_->index)] != 0;
}

int TileComponent::resolution_count() const {
  return state_->available_levels < 0 ? 0 : state_->available_levels + 1;
}

Resolution TileComponent::resolution(int r) const {
  if (r < 0 || r > state_->available_levels) {
    report_codestream_error("Resolution " + std::to_string(r) + " of component " +
                            std::to_string(state_->index) + " is not available.");
  }
  return Resolution(&state_->resolutions[static_cast<std::size_t>(r)]);
}

Resolution TileComponent::resolution() const {
  if (state_->available_levels < 0) {
    report_codestream_error("Component " + std::to_string(state_->index) +
                            " has no resolution left after the discarded levels.");
  }
  return resolution(state_->available_levels);
}

// --- Resolution ----------------------------------------------------------------------------

Resolution Resolution::next_lower() const {
  if (state_->index == 0) return Resolution();
  return Resolution(&state_->component->resolutions[static_cast<std::size_t>(state_->index - 1)]);
}

int Resolution::level_index() const { return state_->index; }

int Resolution::dwt_level() const { return state_->dwt_level; }

CodecRect Resolution::region() const { return orient_rect(owner_of(*state_), state_->restricted_region); }

CodecRect Resolution::precinct_range() const {
  return orient_rect(owner_of(*state_), state_->restricted_precinct_range);
}

CodecPoint Resolution::canvas_precinct(CodecPoint index) const {
  const CodecPoint canvas = canvas_index(owner_of(*state_), index);
  if (!rect_holds(state_->precinct_range, canvas)) {
    report_codestream_error("Precinct (" + std::to_string(index.y) + ", " + std::to_string(index.x) +
                            ") lies outside resolution " + std::to_string(state_->index) + ".");
  }
  return canvas;
}

CodecRect Resolution::precinct_cell(CodecPoint canvas) const {
  const CodecRect cell(
      CodecPoint(static_cast<int>(state_->anchor.y + std::int64_t{canvas.y} * state_->precinct_size.y),
                 static_cast<int>(state_->anchor.x + std::int64_t{canvas.x} * state_->precinct_size.x)),
      state_->precinct_size);
  return intersect(cell, state_->region);
}

Precinct Resolution::acquire_precinct(CodecPoint index) {
  const CodestreamState& owner = owner_of(*state_);
  if (owner.source != nullptr || owner.target != nullptr) {
    report_codestream_error("Precincts can be acquired only in codestreams kept in memory.");
  }
  return Precinct(load_precinct_in_memory(*state_, canvas_precinct(index)));
}

std::int64_t Resolution::precinct_key(CodecPoint index) const {
  const CodecPoint p = canvas_precinct(index);
  return state_->precinct_key(CodecPoint(p.y - state_->precinct_range.origin.y, p.x - state_->precinct_range.origin.x));
}

std::int64_t ResolutionState::precinct_key(CodecPoint cell) const {
  const CodestreamState& owner = *codestream;
  std::int64_t s = std::int64_t{cell.y} * precinct_range.size.x + cell.x;
  for (int r = 0; r < index; ++r) s += component->resolutions[static_cast<std::size_t>(r)].precinct_count();
  const std::int64_t tiles = std::int64_t{owner.tiles_across} * owner.tiles_down;
  return (s * owner.components + component->index) * tiles + component->tile->number;
}

double Resolution::precinct_roi_share(CodecPoint index) const {
  const CodecRect cell = precinct_cell(canvas_precinct(index));
  if (cell.is_empty()) return 0.0;
  const CodecRect inside = intersect(cell, state_->needed_region);
  return static_cast<double>(inside.size.y) * inside.size.x /
         (static_cast<double>(cell.size.y) * cell.size.x);
}

int Resolution::precinct_packet_count(CodecPoint index, bool load) {
  const TileState& tile = *state_->component->tile;
  const CodecPoint p = canvas_precinct(index);
  if (!owner_of(*state_).is_reading()) return tile.layers;
  const CodecPoint cell(p.y - state_->precinct_range.origin.y, p.x - state_->precinct_range.origin.x);
  return precinct_packets_read(*state_, cell, load);
}

std::int64_t Resolution::precinct_highpass_samples(CodecPoint index) const {
  const CodecRect cell = precinct_cell(canvas_precinct(index));
  if (cell.is_empty()) return 0;
  const std::int64_t y0 = cell.origin.y, x0 = cell.origin.x;
  const std::int64_t y1 = y0 + cell.size.y, x1 = x0 + cell.size.x;
  const std::int64_t low = (ceil_div(y1, 2) - ceil_div(y0, 2)) * (ceil_div(x1, 2) - ceil_div(x0, 2));
  return std::int64_t{cell.size.y} * cell.size.x - low;
}

Subband Resolution::band(int b) const {
  if (owner_of(*state_).transpose && (b == 1 || b == 2)) b = 3 - b;
  if (b < state_->first_band || b > state_->last_band) {
    report_codestream_error("Resolution " + std::to_string(state_->index) + " has no band " +
                            std::to_string(b) + ".");
  }
  return Subband(&state_->bands[b]);
}

bool Resolution::is_reversible() const { return state_->component->reversible; }

int Resolution::kernel() const { return state_->component->kernel; }

bool Resolution::needs_roi_mask() const { return state_->needs_roi_mask; }

// --- Subband -------------------------------------------------------------------------------

int Subband::orientation() const {
  const int b = state_->band;
  return state_->codestream->transpose && (b == 1 || b == 2) ? 3 - b : b;
}

int Subband::magnitude_bits() const { return state_->magnitude_bits; }

int Subband::coded_bits() const { return state_->coded_bits; }

bool Subband::is_reversible() const { return state_->resolution->component->reversible; }

float Subband::step_size() const { return is_reversible() ? 0.0f : state_->step_size; }

double Subband::msb_distortion_weight() const {
  if (state_->codestream->is_reading()) return 1.0;
  double msb = state_->step_size;
  // 2^(coded bits - 1) in factors of 2^30, exact for large bit counts.
  for (int bits = state_->coded_bits - 1; bits > 0; bits -= 30) {
    msb *= static_cast<double>(1 << std::min(bits, 30));
  }
  return msb * msb * state_->distortion_gain * state_->visual_weight * state_->visual_weight;
}

bool Subband::roi_weight(float& weight) const {
  if (state_->roi_weight < 0.0f) return false;
  weight = state_->roi_weight * state_->roi_weight;
  return true;
}

CodecRect Subband::region() const {
  const CodestreamState& owner = *state_->codestream;
  CodecRect rect = orient_rect(owner, state_->restricted_region);
  const bool high_y = owner.transpose ? state_->horizontal_high_pass : state_->vertical_high_pass;
  const bool high_x = owner.transpose ? state_->vertical_high_pass : state_->horizontal_high_pass;
  if (owner.horizontal_flip && high_x) rect.origin.x -= 1;
  if (owner.vertical_flip && high_y) rect.origin.y -= 1;
  return rect;
}

CodecRect Subband::block_range() const {
  return orient_rect(*state_->codestream, state_->restricted_block_range);
}

void Subband::block_size(CodecPoint& nominal, CodecPoint& first) const {
  const CodestreamState& owner = *state_->codestream;
  const CodecRect& range = state_->restricted_block_range;
  // The block at the oriented origin of the range is the last one in a flipped direction.
  CodecPoint index = range.origin;
  const bool last_y = owner.transpose ? owner.horizontal_flip : owner.vertical_flip;
  const bool last_x = owner.transpose ? owner.vertical_flip : owner.horizontal_flip;
  if (last_y) index.y += std::max(0, range.size.y - 1);
  if (last_x) index.x += std::max(0, range.size.x - 1);
  const CodecRect block(
      CodecPoint(static_cast<int>(state_->block_anchor.y + std::int64_t{index.y} * state_->block_size.y),
                 static_cast<int>(state_->block_anchor.x + std::int64_t{index.x} * state_->block_size.x)),
      state_->block_size);
  const CodecRect clipped = intersect(block, state_->restricted_region);
  nominal = orient_pair(owner, state_->block_size);
  first = orient_pair(owner, clipped.size);
}

}  // namespace jp2codec
