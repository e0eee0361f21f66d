// Codestream generation and what rate allocation asks of the codestream: the
// header and empty-packet overhead, the size of a layer at a slope threshold over
// the ready precincts, the thresholds from byte targets, incremental trimming, and
// writing SOC, the main header, comments, the TLM segments (reserved with zero
// lengths, since a tile-part's length is known only once it is written), the tiles'
// tile-parts (interleaved across tiles), EOC, and then the TLM lengths written into
// the reserved segments.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/comment_record.h"
#include "codestream/markers.h"
#include "codestream/target_writer.h"
#include "codestream/tile_part_output.h"
#include "codestream/tile_part_plan.h"
#include "codestream/tile_state.h"
#include "codestream/codestream_sizer.h"
#include "coding/layer_allocation.h"
#include "coding/precinct_link.h"
#include "jp2codec/codestream.h"
#include "jp2codec/params.h"
#include "tier1/chunk_pool.h"
#include "tier1/stored_block.h"
#include "tier2/precinct_pool.h"
#include "tier2/precinct_state.h"

namespace jp2codec {

namespace {

constexpr std::int64_t kEocBytes = 2;

// The tile's first tile-part header with SOT and SOD, while none is written yet.
std::int64_t unwritten_tile_header_bytes(TileState& tile) {
  TilePartOutput& output = part_output_of(tile);
  if (output.tile_parts_written() > 0) return 0;
  return output.write_header(0, nullptr) + kSotSodBytes;
}

PacketMarkers markers_of(const TileState& tile) { return PacketMarkers{tile.sop, tile.eph}; }

int requested_tlm_entries(CodestreamState& codestream) {
  ParameterGroup* layout = codestream.siz->lookup_group(LayoutParameters::kGroupName);
  int entries = 0;
  if (layout != nullptr) layout->read_int("tlm_entries", 0, 0, entries);
  return std::min(entries, TileLengthTable::kMaxSegments);
}

constexpr int kMostTileParts = 255;  // TPsot is 8 bits

// A whole codestream reserves as many TLM entries per tile as the tile-parts of its
// tiles need: the entries asked for are a least, and refusing the codestream at its
// last step, after every tile was coded, would lose it. Tiles not acquired yet count
// with their values as they stand, since the main header goes out with the first
// tiles written; a later change that would take one of them beyond the reservation
// is refused when it is given. (Fragments keep what was asked for: they must all lay
// the entries out alike. A tile of theirs that needs more is refused when it is set
// up, before it is coded.)
int entries_for_tile_parts(CodestreamState& codestream, int requested) {
  if (!codestream.writes_main_header || !codestream.writes_end) return requested;
  const int needed = std::min(std::max(requested, most_tile_parts_needed(codestream)), kMostTileParts);
  if (needed > requested) {
    report_codestream_warning("TLM entries are reserved for " + std::to_string(needed) +
                              " tile-parts per tile, the most a tile is divided into, where " +
                              std::to_string(requested) + " were asked for.");
  }
  return needed;
}

// TLM is written when asked for, the target can go back to fill it in, and the
// entries fit in 255 segments. Decided once, before the overhead is estimated, so
// that the segments and padding tile-parts planned are those written.
void decide_tile_lengths(CodestreamState& codestream) {
  if (codestream.tile_lengths_decided || codestream.target == nullptr) return;
  codestream.tile_lengths_decided = true;
  const int entries = requested_tlm_entries(codestream);
  if (entries <= 0) return;
  TargetWriter& out = *codestream.target;
  if (!out.begin_backpatch(0)) {
    report_codestream_warning("TLM marker segments cannot be written: the target cannot go back to fill them in.");
    return;
  }
  out.end_backpatch();
  // Entries for every tile of the image: later fragments fill theirs in too.
  if (!codestream.tlm_table.prepare(codestream.tile_count(), entries_for_tile_parts(codestream, entries))) {
    report_codestream_warning("TLM marker segments are not written: their entries would need more than 255 segments.");
    return;
  }
  if (codestream.writes_main_header && codestream.writes_end) {
    codestream.guard_tile_part_reservation();
    return;
  }
  // Every fragment lays the entries out alike, as asked for. A tile that needs more,
  // found when its tile-parts go out, would leave the fragments before it (and its own
  // first tile-parts) in the target with no way to complete them: refused now, before
  // this fragment writes anything.
  const std::string beyond = image_tile_beyond_reservation(codestream);
  if (!beyond.empty()) {
    codestream.tile_lengths_decided = false;  // a later call is refused the same way
    report_codestream_error("TLM cannot be written in fragments as asked for: " + beyond +
                            ", and every fragment reserves the entries that tlm_entries asks for.");
  }
}

// The tile's tile-part layout bytes by layer (later tile-parts, PLT, TLM padding).
const std::vector<std::int64_t>& layout_bytes(TileState& tile) {
  decide_tile_lengths(*tile.codestream);
  return part_output_of(tile).layout_bytes_by_layer();
}

std::int64_t layout_bytes_of_layers(TileState& tile, int first_layer, int end_layer) {
  const std::vector<std::int64_t>& bytes = layout_bytes(tile);
  std::int64_t total = 0;
  for (int l = std::max(first_layer, 0); l < end_layer && l < static_cast<int>(bytes.size()); ++l) {
    total += bytes[static_cast<std::size_t>(l)];
  }
  return total;
}

// A packet's size with the PLT bytes its length takes beyond the one counted for
// every packet in the tile-part layout.
std::int64_t with_long_plt_length(const TileState& tile, std::int64_t size) {
  return tile.plt_wanted ? size + plt_length_bytes(size) - 1 : size;
}

template <typename Action>
void for_each_set_up_tile(CodestreamState& codestream, Action action) {
  for (TileTableEntry& entry : codestream.table) {
    if (entry.state != nullptr && entry.state->is_set_up) action(*entry.state);
  }
}

// Ready samples / estimated final samples of an incomplete record, at most 1: the
// samples of tiles not counted yet are expected in the proportion that counted
// tiles have this level.
double ready_ratio(ComponentAreaRecord& record) {
  if (record.cached_ratio >= 0.0) return record.cached_ratio;
  double estimate = static_cast<double>(record.expected_samples);
  const std::int64_t uncounted = record.total_samples - record.samples_all_tiles;
  if (uncounted > 0 && record.samples_all_tiles > 0) {
    const double share = static_cast<double>(record.samples_with_level) / record.samples_all_tiles;
    estimate -= uncounted * (1.0 - share);
  }
  double ratio = estimate > 0.0 ? record.ready_samples / estimate : 1.0;
  if (ratio > 1.0 || ratio <= 0.0) ratio = 1.0;
  record.cached_ratio = ratio;
  return ratio;
}

// A committed layer's threshold stays with the precinct: its packet is written with it.
void keep_threshold(PrecinctState& precinct, int layer, std::uint16_t threshold) {
  if (precinct.layer_thresholds.size() <= static_cast<std::size_t>(layer)) {
    precinct.layer_thresholds.resize(static_cast<std::size_t>(layer) + 1, 0);
  }
  precinct.layer_thresholds[static_cast<std::size_t>(layer)] = threshold;
}

// Commits the precinct's layer so that it fills an allowance: its size one threshold
// step higher plus the slack, within the room left. Passes down to the lowest
// threshold that fits are taken, and passes are dropped where even that is too
// much. The unused part of the allowance becomes the slack for the next precinct.
std::int64_t fill_allowance(PrecinctState& precinct, int layer, std::uint16_t threshold, double& slack,
                            std::int64_t room) {
  const TileState& tile = *precinct.resolution->component->tile;
  const PacketMarkers markers = markers_of(tile);
  ChunkPool& chunks = *tile.codestream->pool;
  const auto above = static_cast<std::uint16_t>(std::min(0xFFFF, threshold + 1));
  const std::int64_t above_size = with_long_plt_length(
      tile, precinct.measure_packet(nullptr, layer, above, false, kUnlimitedBytes, false, markers, chunks));
  const std::int64_t allowance =
      std::min(above_size + static_cast<std::int64_t>(slack), std::max(room, above_size));
  // The lowest threshold whose packet fits: the one a step higher always does (the
  // allowance is at least its size), the layer's own need not.
  int low = 0, high = above;
  while (low < high) {
    const int mid = (low + high) / 2;
    const std::int64_t size = with_long_plt_length(
        tile, precinct.measure_packet(nullptr, layer, static_cast<std::uint16_t>(mid), false, allowance, false,
                                      markers, chunks));
    if (size <= allowance) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  const auto chosen = static_cast<std::uint16_t>(low);
  const std::int64_t size = with_long_plt_length(
      tile, precinct.measure_packet(nullptr, layer, chosen, true, allowance, false, markers, chunks));
  keep_threshold(precinct, layer, chosen);
  slack = static_cast<double>(std::max<std::int64_t>(0, allowance - size));
  return size;
}

}  // namespace

// --- Overhead ------------------------------------------------------------------------

void CodestreamState::estimate_overhead() {
  if (overhead_known) return;
  overhead_known = true;
  std::int64_t main = 0;
  decide_tile_lengths(*this);
  if (writes_main_header) {
    refuse_changed_siz();
    main = 2 + siz->write_all_segments(nullptr, -1, 0);
    ensure_identification_comment();
    for (CommentRecord* record = first_comment(); record != nullptr; record = record->next.get()) {
      main += CommentText(record).write_segment(nullptr, record->segment_size);
    }
    main += layer_comment_size;
    if (tlm_table.is_used()) main += tlm_table.total_bytes();
  }
  main_header_estimate = main;
  std::int64_t headers = main;
  for (TileTableEntry& entry : table) {
    if (entry.state != nullptr && entry.state->is_set_up) {
      headers += unwritten_tile_header_bytes(*entry.state) +
                 layout_bytes_of_layers(*entry.state, 0, entry.state->layers);
    } else {
      headers += kSotSodBytes;
    }
  }
  header_bytes_estimate = headers;
  double empty_bytes = 0.0;
  double set_up_area = 0.0;
  for_each_set_up_tile(*this, [&](TileState& tile) {
    empty_bytes += static_cast<double>(tile.total_precincts * empty_packet_bytes(markers_of(tile)));
    set_up_area += static_cast<double>(tile.rect.size.y) * tile.rect.size.x;
  });
  const double image_area = static_cast<double>(image.size.y) * image.size.x;
  layer_overhead_estimate =
      set_up_area > 0.0 ? static_cast<std::int64_t>(empty_bytes * image_area / set_up_area) : 0;
}

// --- Size simulation -----------------------------------------------------------------

namespace {

// The empty packets and tile-parts of the layers the tile carries from first_layer
// up: the last layer written carries them when fewer layers are written.
std::int64_t bytes_of_layers_from(TileState& tile, int first_layer) {
  if (tile.layers <= first_layer) return 0;
  return (tile.layers - first_layer) * empty_packet_bytes(markers_of(tile)) * tile.total_precincts +
         layout_bytes_of_layers(tile, first_layer, tile.layers);
}

// The bytes a tile writes for the layer whatever its threshold: its first tile-part
// header (layer 0), the tile-part layout, and with the last layer the empty packets
// and tile-parts of the layers the tile carries above it.
std::int64_t fixed_tile_bytes(TileState& tile, int layer, bool last_layer) {
  std::int64_t bytes = layout_bytes_of_layers(tile, layer, layer + 1);
  if (layer == 0) bytes += unwritten_tile_header_bytes(tile);
  if (last_layer) bytes += bytes_of_layers_from(tile, layer + 1);
  return bytes;
}

// The fixed bytes of the tiles still to be written. Tiles written already have
// spent theirs. Tiles not set up yet are expected to cost what the set-up ones do
// on average, as their data is extrapolated from the ready precincts: generation
// that starts before all tiles are compressed would otherwise spend their share.
std::int64_t fixed_bytes_to_write(CodestreamState& codestream, int layer, bool last_layer) {
  std::int64_t bytes = 0;
  std::int64_t counted = 0;
  std::int64_t waiting = 0;
  for (TileTableEntry& entry : codestream.table) {
    TileState* tile = entry.state;
    if (tile == nullptr || !tile->is_set_up) {
      if (!entry.released) ++waiting;
    } else if (!tile->all_packets_written()) {
      bytes += fixed_tile_bytes(*tile, layer, last_layer);
      ++counted;
    }
  }
  return counted > 0 ? bytes + bytes * waiting / counted : bytes;
}

// Tiles with more layers than are written: the empty packets and tile-parts of the
// layers above, which the last layer written carries. Estimated for the whole image
// as the empty packets of one layer are: those of the set-up tiles, scaled by area.
std::int64_t bytes_of_layers_above(CodestreamState& codestream) {
  double bytes = 0.0;
  double set_up_area = 0.0;
  for_each_set_up_tile(codestream, [&](TileState& tile) {
    set_up_area += static_cast<double>(tile.rect.size.y) * tile.rect.size.x;
    bytes += static_cast<double>(bytes_of_layers_from(tile, codestream.rate_layers));
  });
  const double image_area = static_cast<double>(codestream.image.size.y) * codestream.image.size.x;
  return set_up_area > 0.0 ? static_cast<std::int64_t>(bytes * image_area / set_up_area) : 0;
}

// The tile's layer that the codestream's layer sizes: the same one, or none (-1) when
// the tile has fewer layers. A tile of at most fill_tops_of layers has its top layer
// wait for the last layer, which sizes it.
int sized_layer(const TileState& tile, int layer, bool last_layer, int fill_tops_of) {
  if (tile.layers > fill_tops_of) return tile.layers > layer ? layer : -1;
  if (last_layer) return std::min(layer, tile.layers - 1);
  return tile.layers > layer + 1 ? layer : -1;
}

// Extra 7-bit groups of PLT entries, at most, for up to `packets` packets whose
// lengths sum to at most `bytes`: an entry of n groups needs a packet of 128^(n-1)
// bytes or more.
std::int64_t longest_plt_extras(std::int64_t packets, std::int64_t bytes) {
  std::int64_t extras = 0;
  for (std::int64_t size = 128; size <= bytes && size < (std::int64_t{1} << 56); size *= 128) {
    extras += std::min(packets, bytes / size);
  }
  return extras;
}

}  // namespace

std::int64_t CodestreamState::plt_bytes_above(int layer, std::int64_t bytes_above) {
  ChunkPool& chunks = *pool;
  double extras = 0.0;
  std::int64_t packets_above = 0;
  for (ComponentAreaRecord& record : area_records) {
    if (record.ready_precincts.empty()) continue;
    const bool complete = record.expected_samples == record.ready_samples || record.ready_samples <= 0;
    const double ratio = complete ? 1.0 : ready_ratio(record);
    std::int64_t record_extras = 0;
    for (PrecinctState* precinct : record.ready_precincts) {
      TileState& tile = *precinct->resolution->component->tile;
      // Tile-parts by layer carry the entries of one layer each.
      const int above = std::min(tile.layers, rate_layers) - layer - 1;
      if (!tile.plt_wanted || tile.divide_by_layer || above <= 0) continue;
      // Every pass not yet in a layer, in one packet: no packet above holds more.
      const std::int64_t rest =
          precinct->measure_packet(nullptr, layer, 0, false, kUnlimitedBytes, false, markers_of(tile), chunks);
      record_extras += longest_plt_extras(above, rest);
      packets_above += above;
    }
    extras += static_cast<double>(record_extras) / ratio;
  }
  return std::min(static_cast<std::int64_t>(extras + 0.5), longest_plt_extras(packets_above, bytes_above));
}

std::int64_t CodestreamState::simulate_bytes(int layer, std::uint16_t threshold, bool commit,
                                             bool last_layer, std::int64_t limit, std::int64_t* slack,
                                             int fill_tops_of) {
  std::int64_t total = 0;
  if (layer == 0 && writes_main_header && !generation_started) total += main_header_estimate;
  total += fixed_bytes_to_write(*this, layer, last_layer);
  if (!commit && total > limit) return total;
  ChunkPool& chunks = *pool;
  for (int d = kDiscardLevels - 1; d >= 0; --d) {
    for (int c = 0; c < components; ++c) {
      ComponentAreaRecord& record = area_records[static_cast<std::size_t>(c * kDiscardLevels + d)];
      if (record.ready_precincts.empty()) continue;
      const bool complete = record.expected_samples == record.ready_samples || record.ready_samples <= 0;
      const double ratio = complete ? 1.0 : ready_ratio(record);
      const double budget = static_cast<double>(limit - total) * ratio;
      double record_slack = slack != nullptr ? static_cast<double>(*slack) * ratio : 0.0;
      std::int64_t bytes = 0;
      for (PrecinctState* precinct : record.ready_precincts) {
        const TileState& tile = *precinct->resolution->component->tile;
        const int own_layer = sized_layer(tile, layer, last_layer, fill_tops_of);
        if (own_layer < 0) continue;
        std::int64_t size;
        if (slack != nullptr) {
          size = fill_allowance(*precinct, own_layer, threshold, record_slack, static_cast<std::int64_t>(budget) - bytes);
        } else {
          const std::int64_t room = commit ? kUnlimitedBytes : static_cast<std::int64_t>(budget) - bytes;
          size = with_long_plt_length(tile, precinct->measure_packet(nullptr, own_layer, threshold, commit, room, false,
                                                                     markers_of(tile), chunks));
          if (commit) keep_threshold(*precinct, own_layer, threshold);
        }
        bytes += size;
        if (!commit && bytes > budget) break;
      }
      total += complete ? bytes : static_cast<std::int64_t>(static_cast<double>(bytes) / ratio) + 1;
      if (slack != nullptr) *slack = static_cast<std::int64_t>(record_slack / ratio);
      if (!commit && total > limit) return total;
    }
  }
  return total;
}

// --- Thresholds from byte targets ----------------------------------------------------------

void CodestreamState::allocate_thresholds(bool fill_exactly, double tolerance) {
  estimate_overhead();
  CodestreamSizer sizer(*this, fill_tops_of);
  const LayerOverhead overhead{header_bytes_estimate, layer_overhead_estimate};
  std::vector<std::int64_t> targets(layer_targets);
  bool open_before_last = false;
  for (int l = 0; l + 1 < rate_layers; ++l) open_before_last = open_before_last || targets[l] == 0;
  if (open_before_last) {
    const std::int64_t full_size =
        targets.back() == 0 ? simulate_bytes(0, 0, false, rate_layers == 1, kUnlimitedBytes, nullptr) : 0;
    LayerOverhead with_layers_above = overhead;
    with_layers_above.above_last = bytes_of_layers_above(*this);
    fill_missing_targets(targets, with_layers_above, full_size);
  }
  AllocationRequest request;
  request.targets = targets;
  request.generated_before = layer_bytes;
  request.overhead = overhead;
  request.tolerance = tolerance;
  request.fill_exactly = fill_exactly;
  request.final_fragment = writes_end;
  const AllocationResult result = jp2codec::allocate_thresholds(sizer, request);
  layer_thresholds = result.thresholds;
  layer_targets = result.targets;
}

void CodestreamState::take_sized_precincts(int layers) {
  for (ComponentAreaRecord& record : area_records) {
    const std::vector<PrecinctState*> sized(record.ready_precincts);
    for (PrecinctState* precinct : sized) {
      const int kept = std::min(layers, precinct->resolution->component->tile->layers);
      precinct->layer_thresholds.resize(static_cast<std::size_t>(kept), 0xFFFF);
      precinct->packets_known = true;
      record.remove_ready_precinct(precinct, precinct_samples(*precinct));
    }
  }
}

// --- Incremental trimming ---------------------------------------------------------------------

void CodestreamState::trim_stored_passes() {
  if (trimming == nullptr) return;
  const std::uint16_t threshold = trimming->trim_threshold();
  if (threshold == 0) return;
  for (ComponentAreaRecord& record : area_records) {
    for (PrecinctState* precinct : record.ready_precincts) {
      for (int b = 0; b < precinct->band_count; ++b) {
        const TagTree& tree = precinct->trees.bands[b];
        for (std::int64_t i = 0; i < tree.leaf_count(); ++i) tree.nodes[i].trim_passes(threshold, *pool);
      }
    }
  }
}

// --- Generation -------------------------------------------------------------------------------

namespace {

void write_main_header(CodestreamState& codestream, TargetWriter& out) {
  codestream.refuse_changed_siz();
  out.write_u16(marker::SOC);
  codestream.siz->write_all_segments(&out, -1, 0);
  codestream.ensure_identification_comment();
  for (CommentRecord* record = codestream.first_comment(); record != nullptr; record = record->next.get()) {
    CommentText(record).write_segment(&out, record->segment_size);
  }
  // Tiles coded later without values of their own are read with these.
  codestream.fix_tile_coding_values(-1);
}

// Every entry is reserved now; the lengths go in once the tile-parts are out.
void start_tile_lengths(CodestreamState& codestream, TargetWriter& out) {
  decide_tile_lengths(codestream);
  if (codestream.tlm_table.is_used() && codestream.writes_main_header) codestream.tlm_table.write_placeholders(out);
}

// A finished tile cannot be opened again: code-blocks it never coded (its stages were
// given fewer lines, or their coding ended in an error) keep the codestream from
// ever being complete, which writing must not pass over as if it were waiting.
void refuse_unfinishable_tile(const TileTableEntry& entry) {
  const TileState* tile = entry.state;
  if (tile == nullptr || !tile->finished || !tile->has_uncoded_blocks()) return;
  report_codestream_error("Tile " + std::to_string(tile->number) +
                          " was finished before all its code-blocks were coded (its stages were given fewer "
                          "lines than it has, or their coding ended in an error): the codestream cannot be "
                          "completed.");
}

bool tile_is_written(const TileTableEntry& entry) {
  if (entry.released) return true;
  return entry.state != nullptr && entry.state->is_set_up && entry.state->all_packets_written();
}

}  // namespace

void CodestreamState::count_layer_bytes(int layer, std::int64_t bytes) {
  if (layer_bytes.empty()) return;
  const int last = std::clamp(generated_layers, 1, static_cast<int>(layer_bytes.size())) - 1;
  layer_bytes[static_cast<std::size_t>(std::clamp(layer, 0, last))] += bytes;
}

bool CodestreamState::generate(int layers) {
  if (layers > rate_layers) {
    report_codestream_error("Generation was asked for " + std::to_string(layers) + " layers, but the codestream has " +
                            std::to_string(rate_layers) + ".");
  }
  // A complete codestream has its EOC and TLM lengths: later calls add nothing.
  if (generation_complete) return true;
  generated_layers = layers;
  TargetWriter& out = *target;
  if (!generation_started) {
    generation_started = true;
    const std::int64_t before = out.bytes_stored() + out.bytes_buffered();
    if (writes_main_header) write_main_header(*this, out);
    start_tile_lengths(*this, out);
    main_header_bytes = out.bytes_stored() + out.bytes_buffered() - before;
    count_layer_bytes(0, main_header_bytes);
  }
  bool wrote = true;
  while (wrote) {
    wrote = false;
    for (TileTableEntry& entry : table) {
      if (entry.state != nullptr && entry.state->write_tile_part()) wrote = true;
    }
  }
  for (const TileTableEntry& entry : table) {
    if (!tile_is_written(entry)) {
      out.drain_buffer();
      refuse_unfinishable_tile(entry);
      return false;
    }
  }
  if (tlm_table.is_used()) tlm_table.backpatch(out, tiles_before, bytes_before);
  if (writes_end) {
    out.write_u16(marker::EOC);
    count_layer_bytes(layers - 1, kEocBytes);
  }
  out.drain_buffer();
  generation_complete = true;
  return true;
}

}  // namespace jp2codec
