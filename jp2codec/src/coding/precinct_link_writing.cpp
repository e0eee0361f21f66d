// The precinct link when writing: a block's precinct is loaded into its slot, the
// coded passes of a returned block are stored (and counted for incremental
// trimming), and a precinct whose blocks have all come back joins the ready list of
// its component area, where rate allocation finds it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/precinct_slot.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_state.h"
#include "coding/layer_allocation.h"
#include "coding/precinct_link.h"
#include "messages/internal_error.h"
#include "tier1/code_block_record.h"
#include "tier1/stored_block.h"
#include "tier2/packet_header_bits.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"

namespace jp2codec {

namespace {

PrecinctPool& writing_pool(const CodestreamState& codestream) {
  if (codestream.precinct_pool == nullptr) JP2CODEC_INTERNAL_ERROR("the codestream has no precinct storage");
  return *codestream.precinct_pool;
}

PrecinctSlot& slot_at(ResolutionState& res, CodecPoint cell) {
  return res.precincts[static_cast<std::size_t>(static_cast<std::int64_t>(cell.y) * res.precinct_range.size.x +
                                                cell.x)];
}

PrecinctState* load_for_writing(ResolutionState& res, CodecPoint cell) {
  TileComponentState& tc = *res.component;
  TileState& tile = *tc.tile;
  return load_precinct(slot_at(res, cell), res, cell.y, cell.x, writing_pool(*tile.codestream), tile.layers,
                       tc.block_modes, false);
}

// Counts the block for incremental trimming: its samples and the bytes of its
// passes in the bins of their slopes. True when the check point was reached.
bool count_for_trimming(TrimmingHistogram& trimming, const CodeBlockRecord& record) {
  return trimming.add_block(std::int64_t{record.rows} * record.cols, record.pass_lengths, record.pass_slopes,
                            record.num_passes);
}

// Refuses a record whose counts reach beyond its own arrays, give zero bit-planes
// the band does not have, or more passes than its planes make: an application fills
// it by hand, and storing it as it is would read beyond the arrays or write packets
// that decode to something else.
// The coded planes of the block's band as the codestream knows them: the borrower
// reads the record's magnitude_bits but does not set them.
int band_planes_of(const PrecinctState& precinct, const CodeBlockRecord& record) {
  for (int b = 0; b < precinct.band_count; ++b) {
    const std::int64_t count = std::int64_t{precinct.bands[b].blocks.y} * precinct.bands[b].blocks.x;
    const StoredBlock* first = precinct.trees.bands[b].nodes;
    if (count > 0 && first != nullptr && !std::less<const StoredBlock*>()(record.stored_block, first) &&
        std::less<const StoredBlock*>()(record.stored_block, first + count)) {
      return precinct.bands[b].subband->coded_bits;
    }
  }
  JP2CODEC_INTERNAL_ERROR("a code-block came back that its precinct does not hold");
}

void check_coded_record(const CodeBlockRecord& record, int planes) {
  bool fits = record.num_passes >= 0 && record.num_passes <= record.pass_capacity;
  std::int64_t bytes = 0;
  for (std::int32_t i = 0; fits && i < record.num_passes; ++i) {
    fits = record.pass_lengths[i] >= 0;
    bytes += record.pass_lengths[i];
  }
  if (!fits || bytes > record.data_capacity) {
    report_codestream_error("A coded code-block gives more passes or bytes than its record holds.");
  }
  // A band without planes (K <= 0) gives its empty blocks K as their count.
  const bool planes_known = record.num_passes == 0 ? record.missing_msbs <= std::max(planes, 0)
                                                   : record.missing_msbs >= 0 && record.missing_msbs <= planes;
  if (!planes_known) {
    report_codestream_error("A coded code-block gives " + std::to_string(record.missing_msbs) +
                             " missing bit-planes where its band has " + std::to_string(planes) + ".");
  }
  // Each plane below the missing ones gives three passes, the first of them one: a
  // reader takes more as a damaged packet header.
  const std::int32_t possible = std::max(3 * (planes - record.missing_msbs) - 2, 0);
  if (record.num_passes > possible) {
    report_codestream_error("A coded code-block gives " + std::to_string(record.num_passes) +
                            " coding passes where the " + std::to_string(planes - record.missing_msbs) +
                            " bit-planes of its band below its " + std::to_string(record.missing_msbs) +
                            " missing ones allow " + std::to_string(possible) + ".");
  }
}

// The passes of a record kept in memory that its slopes give to the precinct's
// layers (slope 0xFFFF - l: layer l) must all fit the packets of those layers; what
// one packet carries of a block is bounded, and a layer that cannot take a block's
// passes leaves them to the next, so the last layer would drop them unseen.
void check_layers_carry_record(const CodeBlockRecord& record, int layers) {
  if (layers <= 0) return;
  std::int32_t wanted = 0;  // passes up to the last one given to a layer
  for (std::int32_t p = 0; p < record.num_passes; ++p) {
    if (record.pass_slopes[p] > default_threshold(layers - 1)) wanted = p + 1;
  }
  std::int32_t carried = 0;
  for (int layer = 0; layer < layers && carried < wanted; ++layer) {
    std::int32_t p = carried;
    carried = passes_in_one_packet(carried, record.num_passes, default_threshold(layer),
                                   [&](std::uint32_t& slope, std::uint32_t& length) {
                                     slope = record.pass_slopes[p];
                                     length = record.pass_lengths[p++];
                                     return true;
                                   })
                  .end;
  }
  if (carried < wanted) {
    report_codestream_error("A coded code-block gives its layers more passes or bytes than their packets can "
                            "carry (at most " + std::to_string(kMaxNewPasses) + " passes and " +
                            std::to_string(kMaxSegmentLength) + " bytes of a block in a packet).");
  }
}

}  // namespace

PrecinctState* open_precinct_for_writing(SubbandState& band, CodecPoint cell) {
  PrecinctState* state = load_for_writing(*band.resolution, cell);
  if (state->outstanding_blocks <= 0) {
    report_codestream_error("A code-block of a precinct whose blocks were all coded already was opened again.");
  }
  return state;
}

void close_written_block(PrecinctState& precinct, SubbandState& band, CodeBlockRecord& record) {
  CodestreamState& codestream = *band.codestream;
  StoredBlock& block = *record.stored_block;
  check_coded_record(record, band_planes_of(precinct, record));
  if (codestream.in_memory) check_layers_carry_record(record, precinct.layers);
  try {
    block.store_from_record(record, writing_pool(codestream).chunks());
  } catch (int) {
    // Nothing was stored or counted: the block can still be coded.
    report_codestream_error("A coded code-block has a pass longer than 65535 bytes or more than 254 passes.");
  }
  const bool trim_now = codestream.trimming != nullptr && count_for_trimming(*codestream.trimming, record);
  if (!block.outstanding) JP2CODEC_INTERNAL_ERROR("a code-block was stored twice");
  block.outstanding = 0;
  if (--precinct.outstanding_blocks == 0) make_precinct_ready(precinct);
  if (trim_now && !codestream.generation_started) codestream.trim_stored_passes();
}

std::int64_t precinct_samples(const PrecinctState& precinct) {
  const ResolutionState& res = *precinct.resolution;
  const CodecPoint size = res.precinct_size;
  const CodecRect cell(CodecPoint(static_cast<int>(res.anchor.y + std::int64_t{res.precinct_range.origin.y + precinct.position.y} * size.y),
                                  static_cast<int>(res.anchor.x + std::int64_t{res.precinct_range.origin.x + precinct.position.x} * size.x)),
                       size);
  const CodecRect covered = intersect(cell, res.region);
  return std::int64_t{covered.size.y} * covered.size.x;
}

ComponentAreaRecord& area_record_of(const PrecinctState& precinct) {
  const ResolutionState& res = *precinct.resolution;
  const TileComponentState& tc = *res.component;
  const int discard_level = tc.levels - res.index;
  return res.codestream->area_records[static_cast<std::size_t>(tc.index) * CodestreamState::kDiscardLevels +
                                      static_cast<std::size_t>(discard_level)];
}

void make_precinct_ready(PrecinctState& precinct) {
  precinct.complete = true;
  // Only a codestream with a target rates and generates its precincts.
  if (!precinct.resolution->codestream->is_writing_target()) return;
  area_record_of(precinct).add_ready_precinct(&precinct, precinct_samples(precinct));
}

void TileState::queue_blockless_precincts() {
  for (TileComponentState& tc : components) {
    for (ResolutionState& res : tc.resolutions) {
      for (int row = 0; row < res.precinct_range.size.y; ++row) {
        for (int column = 0; column < res.precinct_range.size.x; ++column) {
          const CodecPoint cell(row, column);
          if (precinct_node_count(res, cell) != 0 || !slot_at(res, cell).is_empty()) continue;
          make_precinct_ready(*load_for_writing(res, cell));
        }
      }
    }
  }
}

}  // namespace jp2codec
