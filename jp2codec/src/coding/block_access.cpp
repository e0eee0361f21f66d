// Code-blocks lent through their subband: the codestream's one block record goes
// out filled for a block and comes back with what was coded. A refused opening
// lends nothing, and a block given back unfinished (its coder threw) stays to be
// opened.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/held_record.h"
#include "codestream/orientation.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_state.h"
#include "coding/block_geometry.h"
#include "coding/precinct_link.h"
#include "coding/subband_blocks.h"
#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "messages/error_report.h"
#include "messages/internal_error.h"
#include "tier1/code_block_record.h"
#include "tier1/stored_block.h"

namespace jp2codec {

namespace {

// Refuses a block that cannot be opened now, naming its state.
void check_block_can_open(const CodestreamState& codestream, const StoredBlock& block) {
  if (codestream.is_reading()) {
    // Kept data: a returned block may be opened again any number of times.
    if (!codestream.persistent && block.stored_passes == kDiscardedBlock) {
      report_codestream_error(kBlockReturnedAlready);
    }
  } else if (block.head != nullptr) {
    report_error("a code-block that already holds coded data was opened for writing");
  }
}

}  // namespace

CodeBlockRecord* Subband::take_block(CodecPoint index) {
  SubbandState& band = held(state_);
  CodestreamState& codestream = *band.codestream;
  if (codestream.block_lent) report_error("a code-block was opened while another one is still open");
  const TileState& tile = *band.resolution->component->tile;
  if (!tile.is_open) {
    // A closed tile's precincts may be released at any time (memory, reuse of its record).
    report_codestream_error("The code-block's tile is closed: its code-blocks can be opened only while it is open.");
  }
  const CodecPoint block = canvas_index(codestream, index);
  if (!rect_holds(band.block_range, block)) {
    report_codestream_error("Code-block (" + std::to_string(index.y) + ", " + std::to_string(index.x) +
                            ") lies outside its band.");
  }
  if (codestream.is_reading() && !codestream.persistent && !rect_holds(band.restricted_block_range, block)) {
    report_codestream_error(kBlockOutsideRestriction);
  }
  PrecinctState* precinct = load_precinct_for_block(band, precinct_of_block(band, block));
  StoredBlock* stored = stored_block_of(*precinct, band, block);
  if (stored == nullptr) JP2CODEC_INTERNAL_ERROR("a code-block has no storage");
  check_block_can_open(codestream, *stored);
  CodeBlockRecord& record = *codestream.block_record;
  if (codestream.is_reading()) read_packets_for_block(*precinct, *stored);
  describe_block(band, block, record);
  record.owner_precinct = precinct;
  record.stored_block = stored;
  if (codestream.is_reading()) stored->load_into_record(record, precinct_layers(*precinct));
  codestream.block_lent = true;
  return &record;
}

void Subband::return_block(CodeBlockRecord* record) {
  SubbandState& band = held(state_);
  CodestreamState& codestream = *band.codestream;
  if (!codestream.is_lent(record)) {
    report_codestream_error("A code-block record came back that is not lent: it was returned already, or "
                            "it is not this codestream's.");
  }
  // Back first: a failure while the block is closed leaves no record lent.
  codestream.block_lent = false;
  PrecinctState& precinct = *record->owner_precinct;
  record->owner_precinct = nullptr;
  close_block_of_precinct(precinct, band, *record);
  record->stored_block = nullptr;
}

void give_back_unfinished_block(SubbandState& band, CodeBlockRecord& record) {
  CodestreamState& codestream = *band.codestream;
  if (!codestream.is_lent(&record)) return;
  codestream.block_lent = false;
  record.owner_precinct = nullptr;
  record.stored_block = nullptr;
}

void place_coded_passes_in_first_layer(const SubbandState& band, CodeBlockRecord& record) {
  // Such a codestream has no rate allocation: the packets of layer l take the passes
  // up to the last whose slope exceeds 0xFFFE - l, and the coder's own slopes lie far
  // below, so they would all be left out. One truncation point at the last pass keeps
  // every coded pass.
  if (!band.codestream->in_memory || record.num_passes <= 0) return;
  std::fill(record.pass_slopes, record.pass_slopes + record.num_passes - 1, std::uint16_t{0});
  record.pass_slopes[record.num_passes - 1] = 0xFFFF;
}

std::uint16_t Subband::trim_slope_floor() {
  const CodestreamState& codestream = *held(state_).codestream;
  const std::uint16_t floor = codestream.slope_floor > 1 ? codestream.slope_floor : 1;
  if (codestream.trimming == nullptr) return floor;
  return codestream.trimming->slope_floor(floor);
}

// A band without an open tile behind it (a handle kept past Tile::finish) is closed
// from the start.
SubbandBlocks::SubbandBlocks(Subband band)
    : band_(band), opening_(held(band.state()).resolution->component->tile->opening) {
  if (opening_ == nullptr) opening_ = std::make_shared<const bool>(false);
}

std::string SubbandBlocks::describe() const {
  static const char* const kBandNames[] = {"LL", "HL", "LH", "HH"};
  const SubbandState& band = held(band_.state());
  const ResolutionState& resolution = *band.resolution;
  const TileComponentState& component = *resolution.component;
  return std::string("the ") + kBandNames[band.band & 3] + " band of resolution " +
         std::to_string(resolution.index) + " of component " + std::to_string(component.index) +
         " in tile " + std::to_string(component.tile->number);
}

int SubbandBlocks::most_magnitude_bits_beside() const {
  const TileComponentState& component = *held(band_.state()).resolution->component;
  int most = 0;
  for (const ResolutionState& resolution : component.resolutions) {
    for (int b = resolution.first_band; b <= resolution.last_band; ++b) {
      most = std::max(most, resolution.bands[b].magnitude_bits);
    }
  }
  return most;
}

}  // namespace jp2codec
