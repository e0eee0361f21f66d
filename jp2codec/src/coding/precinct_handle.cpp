// The Precinct handle of codestreams kept in memory: blocks taken and returned
// inside one precinct, and its packets sized and taken out into an application
// ByteOutput (layers skipped before the first one wanted go to a discarding writer).
#include <algorithm>
#include <cstdint>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/held_record.h"
#include "codestream/memory_writers.h"
#include "codestream/orientation.h"
#include "codestream/precinct_slot.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_state.h"
#include "coding/layer_allocation.h"
#include "coding/precinct_link.h"
#include "jp2codec/codestream.h"
#include "tier1/chunk_pool.h"
#include "tier1/code_block_record.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"

namespace jp2codec {

namespace {

CodestreamState& owner_of(const PrecinctState& precinct) { return *precinct.resolution->codestream; }

// The band index in codestream orientation: a transposition swaps HL and LH.
int canvas_band(const CodestreamState& codestream, int band) {
  if (codestream.transpose && (band == 1 || band == 2)) return 3 - band;
  return band;
}

const PrecinctBand* band_of(const PrecinctState& precinct, int band) {
  const int wanted = canvas_band(owner_of(precinct), band);
  for (int b = 0; b < precinct.band_count; ++b) {
    if (precinct.bands[b].subband->band == wanted) return &precinct.bands[b];
  }
  return nullptr;
}

PacketMarkers packet_markers(const PrecinctState& precinct) {
  // Packets taken out of a precinct carry no SOP segment.
  return PacketMarkers{false, precinct.resolution->component->tile->eph};
}

std::uint16_t layer_threshold(int layer) { return default_threshold(layer); }

bool wants_more(const PrecinctState& precinct, int done, std::int64_t bytes, int layers, std::int64_t byte_target) {
  return (done < layers || bytes < byte_target) && done < precinct.layers;
}

}  // namespace

PrecinctState* load_precinct_in_memory(ResolutionState& res, CodecPoint precinct) {
  const CodecPoint cell(precinct.y - res.precinct_range.origin.y, precinct.x - res.precinct_range.origin.x);
  if (cell.y < 0 || cell.x < 0 || cell.y >= res.precinct_range.size.y || cell.x >= res.precinct_range.size.x) {
    report_codestream_error("Precinct (" + std::to_string(precinct.y) + ", " + std::to_string(precinct.x) +
                            ") lies outside its resolution.");
  }
  TileComponentState& tc = *res.component;
  PrecinctSlot& slot = res.precincts[static_cast<std::size_t>(std::int64_t{cell.y} * res.precinct_range.size.x + cell.x)];
  return load_precinct(slot, res, cell.y, cell.x, *res.codestream->precinct_pool, tc.tile->layers, tc.block_modes,
                       false);
}

std::int64_t Precinct::key() const {
  auto& precinct = held(state_);
  return precinct.resolution->precinct_key(precinct.position);
}

bool Precinct::all_blocks_closed() const { return held(state_).outstanding_blocks <= 0; }

bool Precinct::block_range(int band, CodecRect& range) const {
  auto& precinct = held(state_);
  const PrecinctBand* owner = band_of(precinct, band);
  if (owner == nullptr || owner->blocks.y <= 0 || owner->blocks.x <= 0) return false;
  range = orient_rect(owner_of(precinct), CodecRect(owner->first_block, owner->blocks));
  return true;
}

CodeBlockRecord* Precinct::take_block(int band, CodecPoint index) {
  const PrecinctState& precinct = held(state_);
  const PrecinctBand* owner = band_of(precinct, band);
  if (owner == nullptr) report_codestream_error("Band " + std::to_string(band) + " has no block in this precinct.");
  // Refused before anything is lent: the block's own precinct can still code it.
  if (!rect_holds(CodecRect(owner->first_block, owner->blocks), canvas_index(owner_of(precinct), index))) {
    report_codestream_error("The code-block lies outside the precinct it was taken from.");
  }
  return Subband(owner->subband).take_block(index);
}

std::int64_t Precinct::return_block(CodeBlockRecord* record) {
  const PrecinctState& precinct = held(state_);
  const CodestreamState& codestream = owner_of(precinct);
  if (!codestream.is_lent(record) || record->owner_precinct != state_ || precinct.band_count == 0) {
    report_codestream_error("A code-block record came back to a precinct that did not lend it.");
  }
  Subband(precinct.bands[0].subband).return_block(record);
  return precinct.outstanding_blocks;
}

bool Precinct::size_layers(int& layers, std::int64_t& bytes, bool& has_data) {
  PrecinctState& precinct = held(state_);
  if (precinct.outstanding_blocks > 0) return false;
  precinct.output = PrecinctState::Output();
  precinct.packets.packets = 0;
  ChunkPool& chunks = *owner_of(precinct).pool;
  int done = 0;
  std::int64_t total = 0;
  has_data = false;
  while (wants_more(precinct, done, total, layers, bytes)) {
    std::int64_t header = 0;
    const std::int64_t size = precinct.measure_packet(&header, done, layer_threshold(done), true, kUnlimitedBytes,
                                                      false, packet_markers(precinct), chunks);
    has_data = has_data || size > header;
    total += size;
    ++done;
  }
  layers = done;
  bytes = total;
  return true;
}

bool Precinct::produce_packets(int first_layer, std::int64_t first_bytes, int& layers, std::int64_t& bytes,
                               ByteOutput& output) {
  PrecinctState& precinct = held(state_);
  if (precinct.outstanding_blocks > 0) return false;
  PrecinctState::Output& counters = precinct.output;
  if (!counters.started) {
    counters = PrecinctState::Output();
    counters.started = true;
    precinct.packets.packets = 0;
  }
  DiscardingWriter discarded;
  while (wants_more(precinct, counters.layers, counters.bytes, layers, bytes)) {
    const bool wanted = counters.layers >= first_layer && counters.bytes >= first_bytes;
    const std::int64_t size = precinct.emit_packet(layer_threshold(counters.layers), false, packet_markers(precinct),
                                                   0, wanted ? output : discarded);
    ++counters.layers;
    counters.bytes += size;
  }
  layers = counters.layers;
  bytes = counters.bytes;
  return true;
}

void Precinct::rewind() {
  auto& precinct = held(state_);
  if (precinct.outstanding_blocks > 0) return;
  precinct.output = PrecinctState::Output();
  precinct.packets.packets = 0;
}

void Precinct::release() {
  if (state_ == nullptr) return;
  const CodestreamState& codestream = owner_of(*state_);
  if (codestream.open_block_precinct() == state_) {
    report_codestream_error("The precinct cannot be released while one of its code-blocks is open.");
  }
  PrecinctSlot* slot = state_->slot;
  if (slot != nullptr) release_precinct(*slot, *owner_of(*state_).precinct_pool);
  state_ = nullptr;
}

}  // namespace jp2codec
