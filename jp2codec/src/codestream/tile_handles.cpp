// The Tile, TileComponent, Resolution and Subband handles: the tile's records after
// input restrictions and orientation.
#include <algorithm>
#include <cmath>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/held_record.h"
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

int Tile::number() const { return held(state_).number; }

bool Tile::uses_colour_transform() const {
  auto& tile = held(state_);
  if (tile.first_component != 0 || tile.visible_components < 3) return false;
  return tile.colour_transform;
}

int Tile::component_count() const { return held(state_).visible_components; }

int Tile::layer_count() const { return held(state_).visible_layers; }

TileComponent Tile::component(int c) const {
  auto& tile = held(state_);
  if (c < 0 || c >= tile.visible_components) {
    report_codestream_error("Tile component " + std::to_string(c) + " is not visible.");
  }
  return TileComponent(&tile.components[static_cast<std::size_t>(tile.first_component + c)]);
}

// --- TileComponent -------------------------------------------------------------------------

bool TileComponent::is_reversible() const { return held(state_).reversible; }

CodecPoint TileComponent::sampling() const {
  const TileComponentState& component = held(state_);
  const int discarded = component.levels - component.available_levels;
  const CodecPoint s(scaled_by_levels(component.sampling.y, discarded),
                     scaled_by_levels(component.sampling.x, discarded));
  return orient_pair(*component.codestream, s);
}

int TileComponent::precision(bool internal) const {
  auto& component = held(state_);
  const int bits = component.codestream->precision[static_cast<std::size_t>(component.index)];
  return internal ? bits + component.extra_bits : bits;
}

bool TileComponent::is_signed() const {
  auto& component = held(state_);
  return component.codestream->is_signed[static_cast<std::size_t>(component.index)] != 0;
}

int TileComponent::resolution_count() const {
  auto& component = held(state_);
  return component.available_levels < 0 ? 0 : component.available_levels + 1;
}

Resolution TileComponent::resolution(int r) const {
  auto& component = held(state_);
  if (r < 0 || r > component.available_levels) {
    report_codestream_error("Resolution " + std::to_string(r) + " of component " +
                            std::to_string(component.index) + " is not available.");
  }
  return Resolution(&component.resolutions[static_cast<std::size_t>(r)]);
}

Resolution TileComponent::resolution() const {
  auto& component = held(state_);
  if (component.available_levels < 0) {
    report_codestream_error("Component " + std::to_string(component.index) +
                            " has no resolution left after the discarded levels.");
  }
  return resolution(component.available_levels);
}

// --- Resolution ----------------------------------------------------------------------------

Resolution Resolution::next_lower() const {
  auto& res = held(state_);
  if (res.index == 0) return Resolution();
  return Resolution(&res.component->resolutions[static_cast<std::size_t>(res.index - 1)]);
}

int Resolution::level_index() const { return held(state_).index; }

int Resolution::dwt_level() const { return held(state_).dwt_level; }

CodecRect Resolution::region() const {
  auto& res = held(state_);
  return orient_rect(owner_of(res), res.restricted_region);
}

CodecRect Resolution::precinct_range() const {
  auto& res = held(state_);
  return orient_rect(owner_of(res), res.restricted_precinct_range);
}

CodecPoint Resolution::canvas_precinct(CodecPoint index) const {
  auto& res = held(state_);
  const CodecPoint canvas = canvas_index(owner_of(res), index);
  if (!rect_holds(res.precinct_range, canvas)) {
    report_codestream_error("Precinct (" + std::to_string(index.y) + ", " + std::to_string(index.x) +
                            ") lies outside resolution " + std::to_string(res.index) + ".");
  }
  return canvas;
}

CodecRect Resolution::precinct_cell(CodecPoint canvas) const {
  auto& res = held(state_);
  const CodecRect cell(
      CodecPoint(static_cast<int>(res.anchor.y + std::int64_t{canvas.y} * res.precinct_size.y),
                 static_cast<int>(res.anchor.x + std::int64_t{canvas.x} * res.precinct_size.x)),
      res.precinct_size);
  return intersect(cell, res.region);
}

Precinct Resolution::acquire_precinct(CodecPoint index) {
  auto& res = held(state_);
  const CodestreamState& owner = owner_of(res);
  if (owner.source != nullptr || owner.target != nullptr) {
    report_codestream_error("Precincts can be acquired only in codestreams kept in memory.");
  }
  return Precinct(load_precinct_in_memory(res, canvas_precinct(index)));
}

std::int64_t Resolution::precinct_key(CodecPoint index) const {
  auto& res = held(state_);
  const CodecPoint p = canvas_precinct(index);
  return res.precinct_key(CodecPoint(p.y - res.precinct_range.origin.y, p.x - res.precinct_range.origin.x));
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
  const CodecRect inside = intersect(cell, held(state_).needed_region);
  return static_cast<double>(inside.size.y) * inside.size.x /
         (static_cast<double>(cell.size.y) * cell.size.x);
}

int Resolution::precinct_packet_count(CodecPoint index, bool load) {
  auto& res = held(state_);
  const TileState& tile = *res.component->tile;
  const CodecPoint p = canvas_precinct(index);
  if (!owner_of(res).is_reading()) return tile.layers;
  const CodecPoint cell(p.y - res.precinct_range.origin.y, p.x - res.precinct_range.origin.x);
  return precinct_packets_read(res, cell, load);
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
  auto& res = held(state_);
  if (owner_of(res).transpose && (b == 1 || b == 2)) b = 3 - b;
  if (b < res.first_band || b > res.last_band) {
    report_codestream_error("Resolution " + std::to_string(res.index) + " has no band " +
                            std::to_string(b) + ".");
  }
  return Subband(&res.bands[b]);
}

bool Resolution::is_reversible() const { return held(state_).component->reversible; }

int Resolution::kernel() const { return held(state_).component->kernel; }

bool Resolution::needs_roi_mask() const { return held(state_).needs_roi_mask; }

// --- Subband -------------------------------------------------------------------------------

int Subband::orientation() const {
  const SubbandState& band = held(state_);
  const int b = band.band;
  return band.codestream->transpose && (b == 1 || b == 2) ? 3 - b : b;
}

int Subband::magnitude_bits() const { return held(state_).magnitude_bits; }

int Subband::coded_bits() const { return held(state_).coded_bits; }

bool Subband::is_reversible() const { return held(state_).resolution->component->reversible; }

float Subband::step_size() const { return is_reversible() ? 0.0f : held(state_).step_size; }

double Subband::msb_distortion_weight() const {
  auto& band = held(state_);
  if (band.codestream->is_reading()) return 1.0;
  double msb = band.step_size;
  // 2^(coded bits - 1) in factors of 2^30, exact for large bit counts.
  for (int bits = band.coded_bits - 1; bits > 0; bits -= 30) {
    msb *= static_cast<double>(1 << std::min(bits, 30));
  }
  return msb * msb * band.distortion_gain * band.visual_weight * band.visual_weight;
}

bool Subband::roi_weight(float& weight) const {
  auto& band = held(state_);
  if (band.roi_weight < 0.0f) return false;
  weight = band.roi_weight * band.roi_weight;
  return true;
}

CodecRect Subband::region() const {
  auto& band = held(state_);
  const CodestreamState& owner = *band.codestream;
  CodecRect rect = orient_rect(owner, band.restricted_region);
  const bool high_y = owner.transpose ? band.horizontal_high_pass : band.vertical_high_pass;
  const bool high_x = owner.transpose ? band.vertical_high_pass : band.horizontal_high_pass;
  if (owner.horizontal_flip && high_x) rect.origin.x -= 1;
  if (owner.vertical_flip && high_y) rect.origin.y -= 1;
  return rect;
}

CodecRect Subband::block_range() const {
  auto& band = held(state_);
  return orient_rect(*band.codestream, band.restricted_block_range);
}

void Subband::block_size(CodecPoint& nominal, CodecPoint& first) const {
  auto& band = held(state_);
  const CodestreamState& owner = *band.codestream;
  const CodecRect& range = band.restricted_block_range;
  // The block at the oriented origin of the range is the last one in a flipped direction.
  CodecPoint index = range.origin;
  const bool last_y = owner.transpose ? owner.horizontal_flip : owner.vertical_flip;
  const bool last_x = owner.transpose ? owner.vertical_flip : owner.horizontal_flip;
  if (last_y) index.y += std::max(0, range.size.y - 1);
  if (last_x) index.x += std::max(0, range.size.x - 1);
  const CodecRect block(
      CodecPoint(static_cast<int>(band.block_anchor.y + std::int64_t{index.y} * band.block_size.y),
                 static_cast<int>(band.block_anchor.x + std::int64_t{index.x} * band.block_size.x)),
      band.block_size);
  const CodecRect clipped = intersect(block, band.restricted_region);
  nominal = orient_pair(owner, band.block_size);
  first = orient_pair(owner, clipped.size);
}

}  // namespace jp2codec
