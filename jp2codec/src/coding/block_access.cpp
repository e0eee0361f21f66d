// Code-blocks lent through their subband: the codestream's one block record goes
// out filled for a block and comes back with what was coded.
#include <cstdlib>
#include <memory>

#include "codestream/codestream_state.h"
#include "codestream/orientation.h"
#include "codestream/tile_state.h"
#include "coding/block_geometry.h"
#include "coding/precinct_link.h"
#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "messages/error_report.h"
#include "messages/internal_error.h"
#include "tier1/code_block_record.h"
#include "tier1/stored_block.h"

namespace jp2codec {

CodeBlockRecord* Subband::take_block(CodecPoint index) {
  SubbandState& band = *state_;
  CodestreamState& codestream = *band.codestream;
  if (codestream.block_record == nullptr) {
    report_error("a code-block was opened while another one is still open");
  }
  const CodecPoint block = canvas_index(codestream, index);
  PrecinctState* precinct = open_precinct_for_block(band, precinct_of_block(band, block));
  CodeBlockRecord* record = codestream.block_record.release();
  describe_block(band, block, *record);
  record->owner_precinct = precinct;
  record->stored_block = stored_block_of(*precinct, band, block);
  if (record->stored_block == nullptr) JP2CODEC_INTERNAL_ERROR("a code-block has no storage");
  if (codestream.is_reading()) {
    if (!codestream.persistent && record->stored_block->stored_passes == kDiscardedBlock) {
      codestream.block_record.reset(record);
      report_error(kNoOutstandingBlock);
    }
    record->stored_block->load_into_record(*record, precinct_layers(*precinct));
  } else if (record->stored_block->head != nullptr) {
    codestream.block_record.reset(record);
    report_error("a code-block that already holds coded data was opened for writing");
  }
  return record;
}

void Subband::return_block(CodeBlockRecord* record) {
  SubbandState& band = *state_;
  CodestreamState& codestream = *band.codestream;
  if (record == nullptr || codestream.block_record != nullptr) {
    JP2CODEC_INTERNAL_ERROR("a code-block record came back that was not lent");
  }
  codestream.block_record.reset(record);
  close_block_of_precinct(*record->owner_precinct, band, *record);
  record->owner_precinct = nullptr;
  record->stored_block = nullptr;
}

std::uint16_t Subband::trim_slope_floor() {
  const CodestreamState& codestream = *state_->codestream;
  const std::uint16_t floor = codestream.slope_floor > 1 ? codestream.slope_floor : 1;
  if (codestream.trimming == nullptr) return floor;
  return codestream.trimming->slope_floor(floor);
}

}  // namespace jp2codec
