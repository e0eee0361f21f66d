// The Codestream handle: creation, settings, geometry answers, comments and tiles.
#include <algorithm>
#include <cmath>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/held_record.h"
#include "codestream/marker_segment.h"
#include "codestream/markers.h"
#include "codestream/orientation.h"
#include "codestream/source_reader.h"
#include "codestream/target_writer.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_length_index.h"
#include "codestream/tile_state.h"
#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "tier1/chunk_pool.h"
#include "tier1/code_block_record.h"

namespace jp2codec {

namespace {

// Stored by restrict_input as the layer limit when zero or fewer layers are asked for, so that no
// quality layer is cut off; it is the largest count a 16-bit layer field can hold.
constexpr int kAllLayers = 65535;

// The geometry a codestream is laid out from comes out of SizParameters::finalize
// (extent, tile partition and profile are derived there): a group handed over
// without it lacks some of them.
std::unique_ptr<SizParameters> copy_of(SizParameters& siz, const char* operation) {
  // Every value here must answer a read at index (0, 0) for the group to count as finalized; the
  // value read is thrown away, only success matters.
  static const char* const kFinalizedValues[] = {"profile", "extent", "image_origin", "tile_size",
                                                 "tile_origin", "components"};
  std::string missing;
  for (const char* name : kFinalizedValues) {
    int value = 0;
    if (siz.read_int(name, 0, 0, value)) continue;
    // Builds a quoted, comma-separated list for the message, e.g. lacking "profile" and "extent"
    // gives "profile", "extent" with their quotes.
    missing += (missing.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  }
  if (!missing.empty()) {
    report_codestream_error(std::string("The SizParameters handed to ") + operation +
                            " are not finalized: call SizParameters::finalize on them first, which derives "
                            "what is not given and checks the geometry. They lack " +
                            missing + ".");
  }
  // The state is built from a new group filled from the caller's one, so the caller's object stays
  // with the caller.
  auto copy = std::make_unique<SizParameters>();
  copy->copy_group_from(&siz, -1, -1, -1, 0, 0, false, false, false);
  return copy;
}

void read_soc(CodestreamState& state) {
  // A codestream must open with the SOC marker, so the very first marker fetched is checked
  // against it.
  if (!state.marker->fetch_next(false, false) || state.marker->code() != marker::SOC) {
    report_codestream_error("The codestream does not start with an SOC marker.");
  }
}

std::unique_ptr<SizParameters> read_siz(CodestreamState& state) {
  auto siz = std::make_unique<SizParameters>();
  // SIZ must come directly after SOC: the next segment's code, length and bytes are offered to a
  // fresh group, and a failed fetch or a refused segment are reported alike.
  if (!state.marker->fetch_next(false, false) ||
      !siz->offer_segment(state.marker->code(), state.marker->length(), state.marker->bytes(), -1,
                          0)) {
    report_codestream_error("The SIZ segment after SOC is missing or cannot be read.");
  }
  return siz;
}

// The reader and marker reader over the source replace the state's own only once
// both are made, so that the state never stands without a reader.
void open_source(CodestreamState& state, CodestreamSource& source) {
  // The marker reader is built over this reader, so the reader is made first.
  auto reader = std::make_unique<SourceReader>(source);
  const std::uint32_t flags = source.feature_flags();
  auto marker = std::make_unique<MarkerSegment>(*reader);
  // The new marker reader takes the state's current recovery mode, so a reopened source reads in
  // the same mode.
  marker->set_recovery_mode(state.recovery_mode);
  // The marker reader is replaced before the reader, so the old marker reader goes before the old
  // reader it was built over.
  state.marker = std::move(marker);
  state.source = std::move(reader);
  state.source_flags = flags;
  // Input counts as scoped when the source reports the scoped feature bit among its flags.
  state.scoped_input = (flags & CodestreamSource::scoped) != 0;
}

void copy_orientation_to_block_record(CodestreamState& state) {
  // Orientation is mirrored as 0/1 flags into the block record; unlike copy_modes_to_block_record
  // this does not check for a missing block record.
  state.block_record->transpose = state.transpose ? 1 : 0;
  state.block_record->vflip = state.vertical_flip ? 1 : 0;
  state.block_record->hflip = state.horizontal_flip ? 1 : 0;
}

void copy_modes_to_block_record(CodestreamState& state) {
  // Without a block record there is nothing to copy to; the marker reader, when present, also gets
  // the recovery mode.
  if (state.block_record == nullptr) return;
  state.block_record->recovery_mode = state.recovery_mode ? 1 : 0;
  state.block_record->strict_mode = state.strict_mode ? 1 : 0;
  if (state.marker != nullptr) state.marker->set_recovery_mode(state.recovery_mode);
}

// A component counted from the first visible one, checked.
int visible_component(const CodestreamState& state, int c) {
  // Visible indices run from 0 to visible_components - 1 and are shifted by first_component: with
  // first_component 2 and 3 visible, c = 1 gives component 3 and c = 3 is refused.
  if (c < 0 || c >= state.visible_components) {
    report_codestream_error("Component " + std::to_string(c) + " is not among the " +
                            std::to_string(state.visible_components) + " visible components.");
  }
  return state.first_component + c;
}

// A tile index as seen back in canvas order, refused outside the tile grid.
CodecPoint canvas_tile(const CodestreamState& state, CodecPoint tile_index) {
  // The oriented index is mapped back to canvas order and must lie in rows [0, tiles_down) and
  // columns [0, tiles_across).
  const CodecPoint t = canvas_index(state, tile_index);
  if (!rect_holds(CodecRect(CodecPoint(0, 0), CodecPoint(state.tiles_down, state.tiles_across)), t)) {
    report_codestream_error("Tile (" + std::to_string(tile_index.y) + ", " + std::to_string(tile_index.x) +
                            ") is outside the tile table.");
  }
  return t;
}

// The grid factor of visible component c (c = -1: the canvas) with discarded levels.
CodecPoint grid_factor(const CodestreamState& state, int c) {
  // c = -1 stands for the canvas itself, with factor (1, 1) before discarded levels are applied.
  const CodecPoint s = c == -1 ? CodecPoint(1, 1)
                               : state.sampling[static_cast<std::size_t>(visible_component(state, c))];
  return CodecPoint(scaled_by_levels(s.y, state.discard_levels), scaled_by_levels(s.x, state.discard_levels));
}

// Starting again replaces the source or target and drops or rebuilds every tile's
// state: refused before anything changes while a tile (and so any block) is open.
void refuse_restart_with_open_tiles(const CodestreamState& state) {
  // open_tiles counts tiles opened and not yet finished; any nonzero count refuses the restart.
  if (state.open_tiles > 0) {
    report_codestream_error("The codestream cannot start again while a tile is open: its open tiles must be "
                            "finished first.");
  }
}

// The components shown of a new image: those from the first one on when the old
// restriction reached the old image's last component, else as many as before. (The
// difference in component counts alone would show none of an image that still holds
// the one component asked for.)
int visible_after_reopening(const CodestreamState& old, int components, int first_component) {
  // E.g. old image 5 components, first 2, 3 visible reaches the last one; a new 4-component image
  // with first 2 then shows 2. Had the old showed 2 of 5 from 0, a new 3-component image would
  // show 2.
  const int remaining = components - first_component;
  const bool reached_last = old.first_component + old.visible_components >= old.components;
  return std::clamp(reached_last ? remaining : old.visible_components, 0, remaining);
}

// A state built for a source whose SIZ differs from the old state's, with the old
// state's settings. When its main header cannot be read, the reader goes back to the
// old state, which then waits for another source.
std::unique_ptr<CodestreamState> state_for_other_siz(CodestreamState& old, std::unique_ptr<SizParameters> siz) {
  // The reader, marker reader and input settings move to the new state before its header is built
  // from the new SIZ.
  auto fresh = std::make_unique<CodestreamState>();
  fresh->source = std::move(old.source);
  fresh->marker = std::move(old.marker);
  fresh->source_flags = old.source_flags;
  fresh->scoped_input = old.scoped_input;
  fresh->persistent = old.persistent;
  fresh->reopen_allowed = old.reopen_allowed;
  fresh->recovery_mode = old.recovery_mode;
  fresh->strict_mode = old.strict_mode;
  fresh->sop_in_every_packet = old.sop_in_every_packet;
  try {
    fresh->build_from_siz(std::move(siz));
  } catch (...) {
    // On failure the reader and marker reader go back to the old state before the error travels
    // on, so the old state keeps a reader it can be reopened from.
    old.source = std::move(fresh->source);
    old.marker = std::move(fresh->marker);
    throw;
  }
  // Restrictions, orientation and the slope floor are carried over only once the build has
  // succeeded.
  fresh->discard_levels = old.discard_levels;
  fresh->layer_limit = old.layer_limit;
  // first_component is kept within the new image: an old 3 with a new 2-component image becomes 1,
  // and an image with no components gives 0.
  fresh->first_component = std::min(old.first_component, std::max(0, fresh->components - 1));
  fresh->transpose = old.transpose;
  fresh->vertical_flip = old.vertical_flip;
  fresh->horizontal_flip = old.horizontal_flip;
  fresh->slope_floor = old.slope_floor;
  // Timing runs from the application's start_timing, as it does over a reopening
  // with the same SIZ.
  fresh->clock_start = old.clock_start;
  // The block-coding clock and counts carry over, so elapsed_seconds keeps covering work done
  // before the reopening.
  fresh->block_record->repeat_count = old.block_record->repeat_count;
  fresh->block_record->clock_total = old.block_record->clock_total;
  fresh->block_record->sample_count = old.block_record->sample_count;
  fresh->visible_components = visible_after_reopening(old, fresh->components, fresh->first_component);
  // The new state has its own block record, so modes and orientation are copied into it.
  copy_modes_to_block_record(*fresh);
  copy_orientation_to_block_record(*fresh);
  return fresh;
}

// A handle holding a codestream would lose it to a new one (and every handle copied
// from it would point at a codestream nobody disposes of).
void refuse_second_start(const CodestreamState* state, const char* operation) {
  // An empty handle may be started; a handle already holding a state is always refused.
  if (state == nullptr) return;
  report_codestream_error(std::string(operation) +
                          " was called on a handle that holds a codestream already: dispose of it first.");
}

}  // namespace

// --- Creation, reopening, disposal ---------------------------------------------------

void Codestream::start_encoding(SizParameters& siz, CodestreamTarget& target,
                                const CodecRect* fragment, int tiles_before,
                                std::int64_t bytes_before) {
  // The state lives in a unique_ptr until every step has passed and is released into the handle
  // only at the end, so a failing step leaves the handle empty and frees what was built.
  refuse_second_start(state_, "start_encoding");
  auto state = std::make_unique<CodestreamState>();
  state->target = std::make_unique<TargetWriter>(target);
  state->build_from_siz(copy_of(siz, "start_encoding"));
  if (fragment != nullptr) state->set_fragment(*fragment, tiles_before, bytes_before);
  state_ = state.release();
}

void Codestream::start_decoding(CodestreamSource& source) {
  refuse_second_start(state_, "start_decoding");
  auto state = std::make_unique<CodestreamState>();
  // Order matters: the source must be open before SOC is read, and SOC must be read before SIZ.
  open_source(*state, source);
  read_soc(*state);
  state->build_from_siz(read_siz(*state));
  state->identification_handled = true;
  state_ = state.release();
}

bool Codestream::start_in_memory(SizParameters& siz) {
  refuse_second_start(state_, "start_in_memory");
  auto state = std::make_unique<CodestreamState>();
  state->build_from_siz(copy_of(siz, "start_in_memory"));
  // An in-memory codestream has neither source nor target and always keeps its data; the call
  // always returns true.
  state->in_memory = true;
  state->persistent = true;
  state_ = state.release();
  return true;
}

void Codestream::reopen_target(CodestreamTarget& target) {
  auto& state = held(state_);
  // Reopening must have been allowed through allow_reopen, which is refused once a tile has been
  // acquired.
  if (!state.reopen_allowed) report_codestream_error("The codestream may not be reopened.");
  refuse_restart_with_open_tiles(state);
  if (state.target == nullptr) report_codestream_error("The codestream has no target to replace.");
  // The old writer is dropped before the new one is made, so the two never exist together; reset
  // then restarts the state for the new target.
  state.target.reset();
  state.target = std::make_unique<TargetWriter>(target);
  state.reset();
}

void Codestream::reopen_source(CodestreamSource& source) {
  CodestreamState& old = held(state_);
  if (!old.reopen_allowed) report_codestream_error("The codestream may not be reopened.");
  if (old.source == nullptr) report_codestream_error("The codestream has no source to replace.");
  refuse_restart_with_open_tiles(old);
  // Whatever fails from here on (the new source's SOC, SIZ or main header) leaves a
  // codestream that reads no tile but can be reopened onto another source.
  old.awaiting_source = true;
  open_source(old, source);
  read_soc(old);
  // The side group starts as a copy of the current SIZ with its marks reset, so was_changed
  // afterwards tells whether offering the new segment changed any value.
  auto side = std::make_unique<SizParameters>();
  side->copy_group_from(old.siz.get(), -1, -1, -1, 0, 0, false, false, false);
  side->reset_marks();
  if (!old.marker->fetch_next(false, false) ||
      !side->offer_segment(old.marker->code(), old.marker->length(), old.marker->bytes(), -1, 0)) {
    report_codestream_error("The SIZ segment after SOC is missing or cannot be read.");
  }
  // A differing SIZ needs a whole new state built from it; the same SIZ only needs the old state
  // reset.
  if (side->was_changed()) {
    std::unique_ptr<CodestreamState> fresh = state_for_other_siz(old, std::move(side));
    // old is *state_, whose reader and marker reader have moved into fresh already.
    delete state_;
    state_ = fresh.release();
  } else {
    old.reset();
  }
  // state_ now points to whichever state survived, the fresh one or the reset old one.
  state_->awaiting_source = false;
  state_->identification_handled = true;
  // Tile release starts over from the head of the resident tiles, as it does after restrict_input.
  state_->release_candidate = state_->resident_head;
}

void Codestream::dispose() {
  // Deleting a null pointer does nothing, so disposing an empty handle is harmless.
  delete state_;
  state_ = nullptr;
}

// --- Settings ------------------------------------------------------------------------

void Codestream::use_shared_pool(Codestream other) {
  auto& state = held(state_);
  ChunkPool* own = state.pool;
  // Only an unused pool can be given up: any chunk or structure use ever recorded, even if freed
  // since, refuses the switch.
  if (own->peak_chunks_in_use() != 0 || own->peak_structure_bytes() != 0) {
    report_codestream_error("The codestream's own block storage has been used already; it "
                            "cannot take another codestream's storage.");
  }
  // The other pool's reference is taken before the own one is released, so when both handles share
  // one pool its count never drops to zero between the two calls.
  held(other.state_).pool->add_reference();
  // Precinct storage made from the old pool is destroyed before that pool is released and rebuilt
  // from the shared one.
  state.destroy_precinct_storage();
  own->release();
  state.pool = held(other.state_).pool;
  state.create_precinct_storage();
}

std::int64_t Codestream::add_memory_allowance(std::int32_t bytes) {
  ChunkPool& pool = *held(state_).pool;
  // bytes is signed, so a negative amount lowers the threshold; the new threshold is returned.
  pool.set_memory_threshold(pool.memory_threshold() + bytes);
  return pool.memory_threshold();
}

int Codestream::limit_resident_tiles(int count) {
  auto& state = held(state_);
  const int previous = state.resident_limit;
  // Negative counts are stored as 0, and release_for_memory runs at once so the new limit takes
  // effect before the next tile; the old limit is returned.
  state.resident_limit = std::max(0, count);
  state.release_for_memory();
  return previous;
}

void Codestream::allow_reopen() {
  auto& state = held(state_);
  // Once allowed, a repeated call returns before the tile check, so it is never refused.
  if (state.reopen_allowed) return;
  if (state.tile_acquired) {
    report_codestream_error("Reopening must be allowed before the first tile is acquired.");
  }
  state.reopen_allowed = true;
}

void Codestream::keep_decoded_data() {
  auto& state = held(state_);
  // Without a source (writing or in memory) the request is ignored.
  if (state.source == nullptr) return;
  if (state.tile_acquired) {
    report_codestream_error("Decoded data can only be kept when asked before the first tile "
                            "is acquired.");
  }
  state.persistent = true;
}

void Codestream::set_parameter_log(MessageSink* sink) {
  auto& state = held(state_);
  state.parameter_log = sink;
  if (sink == nullptr) return;
  // The current SIZ parameters are printed to the new sink at once.
  state.siz->print_list_text(sink, -1, -1, true);
  sink->flush_text(false);
}

void Codestream::limit_bytes(std::int64_t limit, bool count_beyond_limit) {
  CodestreamState& state = held(state_);
  if (state.source != nullptr) {
    state.count_beyond_limit = count_beyond_limit;
    // Bytes read so far are the end of the read span less the bytes the reader counts apart.
    const std::int64_t already_read =
        state.source->span_end() - state.source->bytes_counted_apart();
    // Only lowering the limit below what has been read is refused: with 1500 bytes read and a
    // limit of 4000, asking 1000 fails while 2000 or 5000 pass.
    if (limit < state.source->limit() && already_read > limit) {
      report_codestream_error("More than " + std::to_string(static_cast<std::uint32_t>(limit)) +
                              " bytes have already been read.");
    }
    state.source->set_limit(limit);
    return;
  }
  // A codestream with neither source nor target ignores the limit.
  if (state.target == nullptr) return;
  // A budget already set is refused unless it was carried over.
  if (state.trimming != nullptr && !state.trimming->carried_over()) {
    report_codestream_error("The byte budget can be set only once.");
  }
  // As for write_out_by_size, 0 means no limit: a budget of no bytes would trim away
  // every pass and leave a blank image.
  if (limit <= 0) {
    state.trimming.reset();
    return;
  }
  double samples = 0.0;
  // Samples are counted over every component, visible or not, each at its own sampling: a 100x100
  // image sampled (1,1), (2,2), (2,2) gives 10000 + 2500 + 2500 = 15000.
  for (int c = 0; c < state.components; ++c) {
    const CodecRect area = ceil_div_rect(state.image, state.sampling[static_cast<std::size_t>(c)]);
    samples += static_cast<double>(area.size.y) * area.size.x;
  }
  // With 15000 samples a limit of 30000 gives 2.0 bytes per sample; an image of no samples falls
  // back to 1.0.
  const double bytes_per_sample = samples > 0.0 ? static_cast<double>(limit) / samples : 1.0;
  state.trimming = std::make_unique<TrimmingHistogram>(bytes_per_sample, static_cast<std::int64_t>(samples));
}

void Codestream::set_slope_floor(std::uint16_t slope) { held(state_).slope_floor = slope; }

void Codestream::use_recovery_mode(bool sop_in_every_packet) {
  auto& state = held(state_);
  // Recovery and strict modes exclude each other; the SOP flag is set only here.
  state.recovery_mode = true;
  state.strict_mode = false;
  state.sop_in_every_packet = sop_in_every_packet;
  copy_modes_to_block_record(state);
}

void Codestream::use_strict_mode() {
  auto& state = held(state_);
  state.strict_mode = true;
  state.recovery_mode = false;
  copy_modes_to_block_record(state);
}

void Codestream::use_normal_mode() {
  auto& state = held(state_);
  state.strict_mode = state.recovery_mode = false;
  copy_modes_to_block_record(state);
}

void Codestream::restrict_input(int first_component, int component_count, int discard_levels,
                                int layer_limit, const CodecRect* region) {
  CodestreamState& state = held(state_);
  if (state.target != nullptr) {
    report_codestream_error("A codestream being written cannot restrict its input.");
  }
  // After the first tile, changes are allowed only when the codestream keeps its data and no tile
  // is open.
  if (state.tile_acquired && (state.open_tiles > 0 || !state.persistent)) {
    report_codestream_error("Input restrictions can change after the first tile only for a "
                            "codestream that keeps its data and has no tile open.");
  }
  if (first_component < 0 || first_component >= state.components) {
    report_codestream_error("The first component " + std::to_string(first_component) +
                            " is not among the " + std::to_string(state.components) +
                            " components.");
  }
  if (discard_levels < 0) {
    report_codestream_error("Cannot discard " + std::to_string(discard_levels) +
                            " resolution levels.");
  }
  const int remaining = state.components - first_component;
  state.first_component = first_component;
  // Zero or fewer components means all from first_component on; with 4 components, first 1 and a
  // count of 5, 3 are shown.
  state.visible_components =
      component_count <= 0 ? remaining : std::min(component_count, remaining);
  state.discard_levels = discard_levels;
  state.layer_limit = layer_limit <= 0 ? kAllLayers : layer_limit;
  // The region starts again from the whole image on each call, so a call without a region drops an
  // earlier one.
  state.restricted = state.image;
  if (region != nullptr) {
    CodecRect given = *region;
    // Negative sizes are clamped to 0, so such a region intersects to an empty one.
    given.size = CodecPoint(std::max(0, given.size.y), std::max(0, given.size.x));
    state.restricted = intersect(state.image, given);
  }
  state.release_candidate = state.resident_head;
}

void Codestream::set_orientation(bool transpose, bool vertical_flip, bool horizontal_flip) {
  CodestreamState& state = held(state_);
  if (state.tile_acquired && (state.open_tiles > 0 || !state.persistent)) {
    report_codestream_error("The orientation can change after the first tile only for a "
                            "codestream that keeps its data and has no tile open.");
  }
  state.transpose = transpose;
  state.vertical_flip = vertical_flip;
  state.horizontal_flip = horizontal_flip;
  copy_orientation_to_block_record(state);
}

// --- Queries -------------------------------------------------------------------------

bool Codestream::is_writing() const {
  // A null handle answers false, and so does a codestream without a target or without writes_end
  // set.
  return state_ != nullptr && state_->target != nullptr && state_->writes_end;
}

ParameterGroup* Codestream::get_parameter_root() const { return held(state_).siz.get(); }

int Codestream::component_count() const { return held(state_).visible_components; }

int Codestream::component_precision(int c) const {
  auto& state = held(state_);
  return state.precision[static_cast<std::size_t>(visible_component(state, c))];
}

bool Codestream::component_is_signed(int c) const {
  auto& state = held(state_);
  return state.is_signed[static_cast<std::size_t>(visible_component(state, c))] != 0;
}

CodecPoint Codestream::component_sampling(int c) const {
  auto& state = held(state_);
  // The factor is given in the order the current orientation shows the image.
  return orient_pair(state, grid_factor(state, c));
}

CodecPoint Codestream::component_offset(int c, int scale_y, int scale_x) const {
  CodestreamState& state = held(state_);
  const int component = visible_component(state, c);
  // Registration offsets are read from the CRG group once, on first use; without that group, or
  // where a read fails, an offset stays 0.
  if (state.offsets_y.empty()) {
    state.offsets_y.assign(static_cast<std::size_t>(state.components), 0.0f);
    state.offsets_x.assign(static_cast<std::size_t>(state.components), 0.0f);
    ParameterGroup* crg = state.siz->lookup_group("CRG");
    for (int k = 0; crg != nullptr && k < state.components; ++k) {
      crg->read_float("registration", k, 0, state.offsets_y[static_cast<std::size_t>(k)]);
      crg->read_float("registration", k, 1, state.offsets_x[static_cast<std::size_t>(k)]);
    }
  }
  const std::size_t i = static_cast<std::size_t>(component);
  // Offsets are scaled and rounded half away from zero: 0.375 at scale 4 is 1.5, giving 2.
  CodecPoint offset(static_cast<int>(std::lround(state.offsets_y[i] * scale_y)),
                    static_cast<int>(std::lround(state.offsets_x[i] * scale_x)));
  offset = orient_pair(state, offset);
  // Flips negate the offset after it has been put in oriented order.
  if (state.vertical_flip) offset.y = -offset.y;
  if (state.horizontal_flip) offset.x = -offset.x;
  return offset;
}

CodecRect Codestream::region_of(int c) const {
  auto& state = held(state_);
  const CodecRect rect =
      c == -1 ? state.restricted : ceil_div_rect(state.restricted, grid_factor(state, c));
  return orient_rect(state, rect);
}

CodecRect Codestream::tile_grid() const { return held(state_).tile_grid; }

int Codestream::most_layers_seen() const { return held(state_).most_layers; }

int Codestream::fewest_levels() const {
  CodestreamState& state = held(state_);
  // A count above 32, beyond the levels a codestream allows, means no tile has reported one yet,
  // so the COD default is used when it can be read.
  if (state.fewest_levels_seen > 32) {
    int levels = 100;
    ParameterGroup* cod = state.siz->lookup_group("COD");
    if (cod != nullptr && cod->read_int("levels", 0, 0, levels)) {
      state.fewest_levels_seen = std::min(state.fewest_levels_seen, levels);
    }
  }
  return state.fewest_levels_seen;
}

CodecRect Codestream::region_to_canvas(int c, CodecRect rect) const {
  auto& state = held(state_);
  // The rect is put back into canvas order, then scaled by the factor in 64 bits so large
  // coordinates do not overflow int: factor (2,2) maps origin (3,4) size (5,5) to rows 6..16 and
  // columns 8..18, then clipped to the image.
  rect = unorient_rect(state, rect);
  const CodecPoint f = grid_factor(state, c);
  const std::int64_t y0 = std::int64_t{rect.origin.y} * f.y;
  const std::int64_t x0 = std::int64_t{rect.origin.x} * f.x;
  const std::int64_t y1 = (std::int64_t{rect.origin.y} + rect.size.y) * f.y;
  const std::int64_t x1 = (std::int64_t{rect.origin.x} + rect.size.x) * f.x;
  const std::int64_t iy0 = std::max<std::int64_t>(y0, state.image.origin.y);
  const std::int64_t ix0 = std::max<std::int64_t>(x0, state.image.origin.x);
  const std::int64_t iy1 = std::min<std::int64_t>(y1, std::int64_t{state.image.origin.y} + state.image.size.y);
  const std::int64_t ix1 = std::min<std::int64_t>(x1, std::int64_t{state.image.origin.x} + state.image.size.x);
  return CodecRect(CodecPoint(static_cast<int>(iy0), static_cast<int>(ix0)),
                   CodecPoint(static_cast<int>(std::max<std::int64_t>(0, iy1 - iy0)),
                              static_cast<int>(std::max<std::int64_t>(0, ix1 - ix0))));
}

CodecRect Codestream::tile_region(int c, CodecPoint tile_index) const {
  auto& state = held(state_);
  const CodecPoint t = canvas_tile(state, tile_index);
  CodecRect rect = state.tile_rect(t.y, t.x);
  // Only when reading is the tile cut to the restricted region; a target always sees the whole
  // tile.
  if (state.target == nullptr) rect = intersect(rect, state.restricted);
  return orient_rect(state, ceil_div_rect(rect, grid_factor(state, c)));
}

CodecRect Codestream::tile_range() const {
  const CodestreamState& state = held(state_);
  // A flip maps index i to -i, so a range's origin becomes 1 - size - origin: rows 2..4 (origin 2,
  // size 3) become origin -4, covering -4..-2.
  CodecRect range = partition_indices(state.tile_grid.origin, state.tile_grid.size, state.restricted);
  if (state.transpose) range.transpose();
  if (state.vertical_flip) range.origin.y = 1 - range.size.y - range.origin.y;
  if (state.horizontal_flip) range.origin.x = 1 - range.size.x - range.origin.x;
  return range;
}

bool Codestream::tile_at(int c, CodecPoint point, CodecPoint& tile_index) const {
  const CodestreamState& state = held(state_);
  // A flipped point p stands for -p; the factor scales it to the canvas.
  const CodecPoint p = canvas_index(state, point);
  const CodecPoint f = grid_factor(state, c);
  const std::int64_t y = std::int64_t{p.y} * f.y;
  const std::int64_t x = std::int64_t{p.x} * f.x;
  const CodecRect& r = state.restricted;
  // Points outside the restricted region answer false and leave tile_index unchanged.
  if (y < r.origin.y || x < r.origin.x || y >= std::int64_t{r.origin.y} + r.size.y ||
      x >= std::int64_t{r.origin.x} + r.size.x) {
    return false;
  }
  // floor_div keeps points before the grid origin in the right tile: with origin 0 and height 512,
  // row 1000 is tile 1.
  CodecPoint canvas(static_cast<int>(floor_div(y - state.tile_grid.origin.y, state.tile_grid.size.y)),
                    static_cast<int>(floor_div(x - state.tile_grid.origin.x, state.tile_grid.size.x)));
  // The index is put into the same oriented form tile_range uses, so acquire_tile accepts it.
  if (state.transpose) canvas.transpose();
  if (state.vertical_flip) canvas.y = -canvas.y;
  if (state.horizontal_flip) canvas.x = -canvas.x;
  tile_index = canvas;
  return true;
}

CommentText Codestream::next_comment(CommentText previous) const {
  // Unlike most queries, an empty handle answers with an empty comment instead of reporting an
  // error.
  if (state_ == nullptr) return CommentText();
  // An empty previous starts the walk at the first comment; it ends where a comment has no next
  // one.
  if (!previous.exists()) return CommentText(state_->first_comment());
  return CommentText(previous.record()->next.get());
}

CommentText Codestream::new_comment() {
  if (state_ == nullptr) return CommentText();
  return CommentText(state_->append_comment());
}

std::int64_t Codestream::byte_count(bool without_main_header) const {
  const CodestreamState& state = held(state_);
  std::int64_t count = 0;
  if (state.source != nullptr) {
    // Reading counts the bytes read so far; writing counts those stored plus those still buffered.
    count = state.source->span_end() - state.source->bytes_counted_apart();
  } else if (state.target != nullptr) {
    count = state.target->bytes_stored() + state.target->bytes_buffered();
  }
  if (without_main_header) count -= state.main_header_bytes;
  return count;
}

int Codestream::tile_part_count() const { return held(state_).tile_parts; }

void Codestream::start_timing(int repeat_count) {
  CodestreamState& state = held(state_);
  // Negative repeat counts are stored as 0; the clock and the block-coding totals start again from
  // here.
  state.block_record->repeat_count = std::max(0, repeat_count);
  state.clock_start = std::clock();
  state.block_record->clock_total = 0;
  state.block_record->sample_count = 0;
}

double Codestream::elapsed_seconds(std::int64_t& samples, bool block_coding_only) const {
  const CodestreamState& state = held(state_);
  const CodeBlockRecord& record = *state.block_record;
  const double block_seconds = static_cast<double>(record.clock_total) / CLOCKS_PER_SEC;
  const int repeats = record.repeat_count;
  if (block_coding_only) {
    samples = static_cast<std::int64_t>(record.sample_count);
    // For block coding alone the total is averaged over the repeats.
    return repeats > 1 ? block_seconds / repeats : block_seconds;
  }
  samples = 0;
  // The samples counted are those of the visible components inside the restricted region.
  for (int c = 0; c < state.visible_components; ++c) {
    const CodecRect area = ceil_div_rect(
        state.restricted, state.sampling[static_cast<std::size_t>(state.first_component + c)]);
    samples += std::int64_t{area.size.y} * area.size.x;
  }
  const double total = static_cast<double>(std::clock() - state.clock_start) / CLOCKS_PER_SEC;
  // std::clock measures processor time; all repeats of block coding but one are taken off, e.g. 6
  // s of block coding over 3 repeats removes 4 s.
  const double repeated = repeats > 1 ? block_seconds * (repeats - 1) / repeats : 0.0;
  return total - repeated;
}

std::int64_t Codestream::chunk_memory(bool peak) const {
  const ChunkPool& pool = *held(state_).pool;
  // Chunk use is counted in chunks and turned into bytes here.
  return (peak ? pool.peak_chunks_in_use() : pool.chunks_in_use()) * kChunkBytes;
}

std::int64_t Codestream::state_memory(bool peak) const {
  const ChunkPool& pool = *held(state_).pool;
  return peak ? pool.peak_structure_bytes() : pool.structure_bytes();
}

// --- Tiles -----------------------------------------------------------------------------

Tile Codestream::acquire_tile(CodecPoint tile_index) {
  CodestreamState& state = held(state_);
  if (state.awaiting_source) {
    report_codestream_error("The codestream has no source to read tiles from: its reopening failed, and it "
                            "must be reopened onto a source that can be read.");
  }
  // Set before the index is checked, so even a refused call locks the settings that may only
  // change before the first tile.
  state.tile_acquired = true;
  const CodecPoint t = canvas_tile(state, tile_index);
  TileTableEntry* entry = state.entry_of(t.y, t.x);
  if (entry == nullptr) {
    report_codestream_error("Tile (" + std::to_string(tile_index.y) + ", " +
                            std::to_string(tile_index.x) + ") is outside the tile table.");
  }
  TileState* tile = entry->state;
  if (entry->released || (tile != nullptr && tile->finished)) {
    // Tiles are numbered row by row: with 4 tiles across, tile (2, 1) is tile 9.
    report_codestream_error("Tile " + std::to_string(t.y * state.tiles_across + t.x) +
                            " has been closed already and cannot be opened again.");
  }
  if (tile == nullptr) {
    // A tile without state gets one made now; none is made for a tile outside the region being
    // read.
    tile = state.create_tile_state(t.y, t.x);
    if (tile == nullptr) {
      report_codestream_error("Tile " + std::to_string(t.y * state.tiles_across + t.x) +
                              " lies outside the region being read.");
    }
  } else if (tile->waiting_restart) {
    // A tile waiting for a restart is reloaded before it opens again.
    tile->reload();
  }
  tile->open();
  return Tile(tile);
}

}  // namespace jp2codec
