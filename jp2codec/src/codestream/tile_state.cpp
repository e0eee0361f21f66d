// Tile set-up: the tree of tile-components, resolutions and subbands with their
// rectangles, partitions and quantisation values, and its reuse for another tile.
#include "codestream/tile_state.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/packed_header_reader.h"
#include "codestream/packed_header_store.h"
#include "codestream/tile_geometry.h"
#include "jp2codec/params.h"
#include "tier1/chunk_pool.h"
#include "transform/wavelet_kernel.h"
#include "tier2/precinct_state.h"
#include "tier2/tag_tree.h"

namespace jp2codec {

namespace {

// Without explicit precincts, a resolution has one 2^15 × 2^15 cell.
constexpr int kLargestPrecinctExponent = 15;
// Precinct slots of one tile. Every precinct has a packet of at least one byte, so
// a tile whose data are known may have as many precincts as those data have bytes,
// and at least this many whatever its data; never more than the most below, nor
// more than fit in a sixteenth of what the platform can address (256 MB of slots
// in a 32-bit process, where the bound below would leave too little for the rest).
constexpr std::int64_t kPrecinctsWithoutData = std::int64_t{1} << 20;
constexpr std::int64_t kMostPrecincts = std::int64_t{1} << 26;
constexpr std::uint64_t kAddressablePrecincts = SIZE_MAX / 16 / sizeof(PrecinctSlot);
constexpr int kLargeRoiShift = 37;
constexpr int kProfileResolutionLimit = 128;

// Each of these three readers returns the fallback for a null object or a failed read.
int read_int_or(ParameterGroup* object, const char* name, int record, int field, int fallback) {
  int value = fallback;
  if (object == nullptr || !object->read_int(name, record, field, value)) return fallback;
  return value;
}

bool read_bool_or(ParameterGroup* object, const char* name, int record, int field,
                  bool fallback) {
  bool value = fallback;
  if (object == nullptr || !object->read_bool(name, record, field, value)) return fallback;
  return value;
}

float read_float_or(ParameterGroup* object, const char* name, int record, int field,
                    float fallback) {
  float value = fallback;
  if (object == nullptr || !object->read_float(name, record, field, value)) return fallback;
  return value;
}

std::string tile_text(int tile) { return "tile " + std::to_string(tile); }

// "1 exponent", but "0 exponents" and "3 exponents".
std::string count_text(int count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// The quantisation entries of one tile-component. Reading, every QCD or QCC segment is
// complete in itself, so they come from the most specific object that holds entries
// of its own (tile-component, tile, component, main header) and from nothing that
// object would inherit: a QCC of exponents must not borrow the steps of the QCD
// below it, nor a tile's QCD the exponents of a component's QCC. Writing, finalize
// gave the applicable object the entries of its path, its own or inherited.
class QuantisationEntries {
 public:
  // Writing, the applicable object is read with inheritance. Reading, the four positions are tried
  // from most specific to least, and the first with exponents or steps of its own is read without
  // inheritance. When none has any, every read below fails and the counts are 0.
  QuantisationEntries(ParameterGroup* applicable, int tile, int component, bool reading)
      : object_(applicable), inherit_(!reading) {
    if (!reading || applicable == nullptr) return;
    object_ = nullptr;
    const int positions[4][2] = {{tile, component}, {tile, -1}, {-1, component}, {-1, -1}};
    for (const auto& position : positions) {
      ParameterGroup* object = applicable->existing_object_for(position[0], position[1]);
      if (object != nullptr && (object->own_record_count("exponents") > 0 ||
                                object->own_record_count("step_sizes") > 0)) {
        object_ = object;
        return;
      }
    }
  }

  int guard_bits() const {
    // One guard bit when none is given.
    int value = 1;
    return object_ != nullptr && object_->read_int("guard_bits", 0, 0, value, inherit_) ? value
                                                                                           : 1;
  }
  bool derived() const {
    bool value = false;
    return object_ != nullptr && object_->read_bool("derived_steps", 0, 0, value, inherit_) &&
           value;
  }
  // Whether the derived choice is stated at all, whatever its value, unlike derived().
  bool has_derived_choice() const {
    bool value = false;
    return object_ != nullptr && object_->read_bool("derived_steps", 0, 0, value, inherit_);
  }
  bool exponent(int record, int& value) const {
    return object_ != nullptr && object_->read_int("exponents", record, 0, value, inherit_, false);
  }
  bool step(int record, float& value) const {
    return object_ != nullptr &&
           object_->read_float("step_sizes", record, 0, value, inherit_, false);
  }
  // Leading records readable, up to limit.
  int exponent_count(int limit) const {
    int count = 0;
    int value = 0;
    while (count < limit && exponent(count, value)) ++count;
    return count;
  }
  int step_count(int limit) const {
    int count = 0;
    float value = 0.0f;
    while (count < limit && step(count, value)) ++count;
    return count;
  }
  // Reversible tile-components of codestreams read may carry step sizes instead of
  // exponents (scalar quantisation signalled for the 5/3 path): their exponents are
  // those of the steps, as the peers read them.
  bool reversible_uses_steps(int subbands) const {
    // Applies only when reading: the exponents fall short of one per subband and the steps are
    // complete, one step when derived and otherwise one per subband. With 5 levels that means 16
    // steps or 1 derived step.
    return !inherit_ && exponent_count(subbands) < subbands &&
           step_count(derived() ? 1 : subbands) == (derived() ? 1 : subbands);
  }

 private:
  ParameterGroup* object_;
  bool inherit_;
};

// Squared norms of the inverse colour transforms' basis vectors: reversible
// (Y: 1, 1, 1; Cb and Cr: -1/4, -1/4, 3/4) and irreversible (Y: 1, 1, 1;
// Cb: 0, -0.344136, 1.772; Cr: 1.402, -0.714136, 0).
constexpr double kReversibleColourGains[3] = {3.0, 0.6875, 0.6875};
constexpr double kIrreversibleColourGains[3] = {3.0, 3.2584136, 2.4755942};

// A band rectangle mapped back to its resolution: 2 x coordinate + high-pass offset.
CodecRect band_to_resolution(const SubbandState& band, const CodecRect& rect) {
  if (rect.is_empty()) return CodecRect();
  const int v = band.vertical_high_pass ? 1 : 0;
  const int h = band.horizontal_high_pass ? 1 : 0;
  // A size of 2n - 1 spans from the first sample to the last: a high-pass band at 3 with 4 samples
  // maps to origin 7 and size 7, covering 7, 9, 11 and 13.
  return CodecRect(CodecPoint(2 * rect.origin.y + v, 2 * rect.origin.x + h),
                   CodecPoint(2 * rect.size.y - 1, 2 * rect.size.x - 1));
}

// The bounding box of both, computed in 64 bits; an empty side yields the other unchanged.
CodecRect bounding_union(const CodecRect& a, const CodecRect& b) {
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  const std::int64_t y0 = std::min(a.origin.y, b.origin.y);
  const std::int64_t x0 = std::min(a.origin.x, b.origin.x);
  const std::int64_t y1 = std::max<std::int64_t>(std::int64_t{a.origin.y} + a.size.y,
                                                 std::int64_t{b.origin.y} + b.size.y);
  const std::int64_t x1 = std::max<std::int64_t>(std::int64_t{a.origin.x} + a.size.x,
                                                 std::int64_t{b.origin.x} + b.size.x);
  return CodecRect(CodecPoint(static_cast<int>(y0), static_cast<int>(x0)),
                   CodecPoint(static_cast<int>(y1 - y0), static_cast<int>(x1 - x0)));
}

}  // namespace

TileState::TileState(CodestreamState& owner, int tile_row, int tile_column) : codestream(&owner) {
  take_tile_position(tile_row, tile_column);
}

TileState::~TileState() {
  // Ends any opening, then drops what the tile holds and takes its bytes off the pool's count.
  end_opening();
  drop_progression();
  release_precincts();
  plt_index.release();
  discharge_structure_bytes();
}

void TileState::end_opening() {
  // Holders of the shared flag see it turn false once the opening ends.
  if (opening != nullptr) *opening = false;
  opening.reset();
}

void TileState::take_tile_position(int tile_row, int tile_column) {
  row = tile_row;
  column = tile_column;
  // Tiles are numbered row by row; restricted_rect is the whole tile until restrictions apply.
  number = tile_row * codestream->tiles_across + tile_column;
  entry = codestream->entry_of(tile_row, tile_column);
  rect = codestream->tile_rect(tile_row, tile_column);
  restricted_rect = rect;
}

// --- Set-up ------------------------------------------------------------------------

void TileState::read_first_header() {
  first_header_done_ = true;
  entry->cursor = 0;
  // -1 keeps precinct_limit from using a size while the header is read. A failed header leaves 0,
  // which precinct_limit raises to kPrecinctsWithoutData.
  packet_bytes_known = -1;
  if (!read_first_tile_part_header()) {
    first_header_failed = true;
    packet_bytes_known = 0;
  }
}

void TileState::read_tile_coding_style() {
  ParameterGroup* cod = codestream->tile_object("COD", number, -1);
  sop = read_bool_or(cod, "sop_markers", 0, 0, false);
  eph = read_bool_or(cod, "eph_markers", 0, 0, false);
  colour_transform = read_bool_or(cod, "colour_transform", 0, 0, false);
  anchor = CodecPoint(read_bool_or(cod, "partition_origin", 0, 0, false) ? 1 : 0,
                      read_bool_or(cod, "partition_origin", 0, 1, false) ? 1 : 0);
  // At least one layer; most_layers keeps the largest count of any tile set up.
  layers = std::max(1, read_int_or(cod, "layers", 0, 0, 1));
  codestream->most_layers = std::max(codestream->most_layers, layers);
  if (!codestream->is_reading()) {
    ParameterGroup* layout = codestream->tile_object(LayoutParameters::kGroupName, number, -1);
    // Writing only: bit 1 divides by resolution, 2 by layer and 4 by component, so 6 divides by
    // layer and component.
    const int division = read_int_or(layout, "tile_part_division", 0, 0, 0);
    divide_by_resolution = (division & 1) != 0;
    divide_by_layer = (division & 2) != 0;
    divide_by_component = (division & 4) != 0;
    plt_wanted = read_bool_or(layout, "write_plt", 0, 0, false);
  }
}

void TileState::set_up() {
  // Reading, the first tile-part header is read once, before the tile's coding values are.
  if (codestream->is_reading() && !first_header_done_) read_first_header();
  // Whatever a previous set-up built is let go first, so set_up can run again on a used state.
  drop_progression();
  release_precincts();
  discharge_structure_bytes();
  read_tile_coding_style();
  component_count = codestream->components;
  components.clear();
  components.resize(static_cast<std::size_t>(component_count));
  // Slots are sized and the colour transform checked only once every component is built, as both
  // look across components.
  for (int c = 0; c < component_count; ++c) build_component(components[c], c);
  size_precinct_slots(true);
  check_colour_transform();
  finish_set_up();
}

void TileState::build_component(TileComponentState& tc, int c) {
  tc.codestream = codestream;
  tc.tile = this;
  tc.index = c;
  tc.sampling = codestream->sampling[static_cast<std::size_t>(c)];
  ParameterGroup* cod = codestream->tile_object("COD", number, c);
  ParameterGroup* qcd = codestream->tile_object("QCD", number, c);
  // Defaults: 5 levels, irreversible, kernel 1 when reversible and 0 otherwise, and 64 × 64
  // code-blocks.
  tc.levels = read_int_or(cod, "levels", 0, 0, 5);
  tc.reversible = read_bool_or(cod, "reversible", 0, 0, false);
  tc.kernel = read_int_or(cod, "kernel", 0, 0, tc.reversible ? 1 : 0);
  tc.block_size = CodecPoint(read_int_or(cod, "block_size", 0, 0, 64),
                             read_int_or(cod, "block_size", 0, 1, 64));
  tc.block_modes = read_int_or(cod, "block_modes", 0, 0, 0);
  // Quantisation is checked before any resolution is built from it.
  check_quantisation_entries(tc, qcd);
  if (!codestream->is_reading()) {
    ParameterGroup* rgn = codestream->tile_object("RGN", number, c);
    tc.roi_levels = read_int_or(rgn, "roi_levels", 0, 0, 0);
    tc.component_weight = read_float_or(cod, "component_weight", 0, 0, 1.0f);
  }
  // fewest_levels_seen keeps the smallest level count of any tile-component set up.
  codestream->fewest_levels_seen = std::min(codestream->fewest_levels_seen, tc.levels);
  // 7 when irreversible; when reversible, 5 for components 0 to 2 under the colour transform and 4
  // otherwise.
  tc.extra_bits = !tc.reversible ? 7 : (colour_transform && c < 3 ? 5 : 4);
  if (codestream->profile == CodestreamState::kProfile0) {
    if (tc.block_size.y != tc.block_size.x || (tc.block_size.y != 32 && tc.block_size.y != 64)) {
      codestream->profile_warning("Profile-0 code-blocks must be 32 x 32 or 64 x 64.");
    } else if ((tc.block_modes & (1 | 2 | 8)) != 0) {
      codestream->profile_warning(
          "Profile-0 code-blocks may not use the bypass, reset or causal modes.");
    }
  }
  if (codestream->profile == CodestreamState::kProfile1 &&
      (tc.block_size.y > 64 || tc.block_size.x > 64)) {
    codestream->profile_warning("Profile-1 code-blocks may not exceed 64 x 64.");
  }
  if ((codestream->profile == CodestreamState::kProfile0 ||
       codestream->profile == CodestreamState::kProfile1) &&
      (anchor.y != 0 || anchor.x != 0)) {
    codestream->profile_warning("Profile-0 and Profile-1 partitions must start at 0.");
  }
  // Resolutions carry the precinct sizes that the geometry below divides by.
  build_resolutions(tc);
  compute_component_geometry(tc);
}

// The quantisation entries that apply must be those of the tile-component's own
// coding path, one for every subband: exponents when it is reversible (or, reading,
// steps), otherwise the derived LL step or a step per subband. Entries of the other
// path say nothing about the bit-planes of this one.
void TileState::check_quantisation_entries(const TileComponentState& tc,
                                           ParameterGroup* qcd) const {
  const QuantisationEntries entries(qcd, number, tc.index, codestream->is_reading());
  // One LL band plus three per level: 5 levels give 16.
  const int subbands = 3 * tc.levels + 1;
  const std::string where = " of component " + std::to_string(tc.index) + " of " +
                            tile_text(number);
  const std::string levels = count_text(tc.levels, "decomposition level", "decomposition levels") +
                             (tc.levels == 1 ? " needs " : " need ") + std::to_string(subbands) +
                             ".";
  if (tc.reversible) {
    // Complete exponents, or in a codestream read complete steps in their place, are all a
    // reversible path needs.
    if (entries.exponent_count(subbands) == subbands || entries.reversible_uses_steps(subbands)) {
      return;
    }
    // Steps stand in for exponents only in a codestream read: writing, a reversible
    // position is told of the exponents its path needs.
    const int exponents = entries.exponent_count(subbands);
    const int steps = codestream->is_reading() ? entries.step_count(subbands) : 0;
    // No exponents and no steps get a message of their own rather than a count of 0.
    if (exponents == 0 && steps == 0) {
      report_codestream_error("The quantisation" + where +
                              " gives no exponents, which its reversible coding path needs.");
    }
    report_codestream_error("The quantisation" + where + " gives " +
                            (exponents > 0 ? count_text(exponents, "exponent", "exponents")
                                           : count_text(steps, "step size", "step sizes")) +
                            ", but its " + levels);
  }
  // A derived path needs only the LL step. The entries pass only when the steps are complete and
  // the derived choice is stated.
  const int needed = entries.derived() ? 1 : subbands;
  const int steps = entries.step_count(needed);
  if (steps == needed && entries.has_derived_choice()) return;
  if (steps == 0) {
    report_codestream_error("The quantisation" + where +
                            " gives no step sizes, which its irreversible coding path needs.");
  }
  report_codestream_error("The quantisation" + where + " gives " +
                          count_text(steps, "step size", "step sizes") + ", but its " + levels);
}

void TileState::build_resolutions(TileComponentState& tc) {
  ParameterGroup* cod = codestream->tile_object("COD", number, tc.index);
  const bool use_precincts = read_bool_or(cod, "use_precincts", 0, 0, false);
  // Level weights are scaled by the component's weight.
  float level_weight_base = tc.component_weight;
  tc.resolutions.clear();
  tc.resolutions.resize(static_cast<std::size_t>(tc.levels + 1));
  for (int r = 0; r <= tc.levels; ++r) {
    ResolutionState& res = tc.resolutions[static_cast<std::size_t>(r)];
    res.codestream = codestream;
    res.component = &tc;
    res.index = r;
    // Resolution 0 shares the deepest level with resolution 1: with 5 levels, r = 0 and r = 1 are
    // level 5, and r = 5 is level 1.
    res.dwt_level = r == 0 ? tc.levels : tc.levels - r + 1;
    res.anchor = anchor;
    // Resolution 0 holds only the LL band 0; every other resolution holds bands 1 to 3.
    res.first_band = r == 0 ? 0 : 1;
    res.last_band = r == 0 ? 0 : 3;
    if (use_precincts) {
      // Records run from the top resolution down, with field 0 the height and field 1 the width,
      // and 2^15 where none is given.
      res.precinct_size = CodecPoint(read_int_or(cod, "precinct_size", tc.levels - r, 0, 1 << 15),
                                     read_int_or(cod, "precinct_size", tc.levels - r, 1, 1 << 15));
    } else {
      res.precinct_size = CodecPoint(1 << kLargestPrecinctExponent, 1 << kLargestPrecinctExponent);
    }
    check_partition(res.anchor, res.precinct_size);
    // A resolution needs the ROI mask when roi_levels reaches its level: roi_levels 2 covers
    // levels 1 and 2.
    res.needs_roi_mask = tc.roi_levels >= res.dwt_level;
    res.level_weight =
        read_float_or(cod, "level_weights", tc.levels - r, 0, 1.0f) * level_weight_base;
    if (!codestream->is_reading()) {
      const WaveletKernel kernel(tc.kernel, tc.reversible);
      // Synthesis gains are computed only when writing; they feed the distortion gains below.
      res.low_pass_gain = kernel.synthesis_energy(WaveletKernel::low_synthesis, res.dwt_level);
      res.high_pass_gain = kernel.synthesis_energy(WaveletKernel::high_synthesis, res.dwt_level);
    }
    build_subbands(tc, res);
  }
}

double TileState::colour_transform_gain(const TileComponentState& tc) const {
  if (!colour_transform || tc.index > 2) return 1.0;
  return tc.reversible ? kReversibleColourGains[tc.index] : kIrreversibleColourGains[tc.index];
}

void TileState::build_subbands(TileComponentState& tc, ResolutionState& res) {
  const QuantisationEntries entries(codestream->tile_object("QCD", number, tc.index), number,
                                    tc.index, codestream->is_reading());
  ParameterGroup* rgn = codestream->tile_object("RGN", number, tc.index);
  ParameterGroup* cod = codestream->tile_object("COD", number, tc.index);
  const int guard_bits = entries.guard_bits();
  const bool derived = entries.derived();
  // Exponents are read only on a reversible path that does not carry steps in their place.
  const bool exponents = tc.reversible && !entries.reversible_uses_steps(3 * tc.levels + 1);
  const int precision = codestream->precision[static_cast<std::size_t>(tc.index)];
  for (int b = res.first_band; b <= res.last_band; ++b) {
    SubbandState& band = res.bands[b];
    band = SubbandState();
    band.codestream = codestream;
    band.resolution = &res;
    band.band = b;
    band.vertical_high_pass = b == 2 || b == 3;
    band.horizontal_high_pass = b == 1 || b == 3;
    // Records run band by band from the deepest level: with 5 levels, the LL band is 0, level 5's
    // bands are 1 to 3 and level 4's are 4 to 6.
    band.qcd_record = b + 3 * (tc.levels - res.dwt_level);
    int epsilon = 0;
    if (exponents) {
      // A missing exponent falls back to the component's precision.
      if (!entries.exponent(band.qcd_record, epsilon)) epsilon = precision;
    } else {
      float base = 1.0f;
      if (!entries.step(derived ? 0 : band.qcd_record, base)) base = 1.0f;
      // A derived step doubles for each level above the deepest: base 0.25 with 5 levels gives 0.5
      // at level 4.
      double step = derived ? std::ldexp(static_cast<double>(base), tc.levels - res.dwt_level)
                            : static_cast<double>(base);
      if (step <= 0.0) step = 1.0;
      band.step_size = static_cast<float>(step);
      // epsilon counts the doublings that bring the step to 1 or more, at most 64: 0.1 goes to
      // 0.2, 0.4, 0.8 and 1.6, so epsilon is 4.
      while (step < 1.0 && epsilon < 64) {
        step *= 2.0;
        ++epsilon;
      }
    }
    if (tc.reversible) {
      // Reversible bands take a step of 2^-precision, capped at 2^-60: precision 8 gives 1/256,
      // whatever the entries said.
      band.step_size = 1.0f / static_cast<float>(std::ldexp(1.0, std::min(precision, 60)));
    }
    // Two guard bits and an epsilon of 8 give 9 magnitude bits.
    band.magnitude_bits = guard_bits + epsilon - 1;
    const int shift = read_int_or(rgn, "roi_shift", 0, 0, 0);
    if (shift > kLargeRoiShift &&
        (codestream->profile == CodestreamState::kProfile0 ||
         codestream->profile == CodestreamState::kProfile1)) {
      codestream->profile_warning("Profile-0 and Profile-1 limit the ROI shift to 37.");
    }
    // The ROI shift adds to the bits coded, not to the magnitude bits.
    band.coded_bits = band.magnitude_bits + shift;
    // -1 when no ROI weight is given.
    band.roi_weight = read_float_or(rgn, "roi_weight", 0, 0, -1.0f);
    if (!codestream->is_reading()) {
      // The product of the band's vertical and horizontal gains, times the colour transform's gain
      // for components 0 to 2.
      band.distortion_gain =
          (band.vertical_high_pass ? res.high_pass_gain : res.low_pass_gain) *
          (band.horizontal_high_pass ? res.high_pass_gain : res.low_pass_gain) *
          colour_transform_gain(tc);
      const int d = res.dwt_level;
      // LL takes the component weight. Other bands read record 3d - b, so at level 1 band 1 reads
      // record 2 and band 3 reads record 0, each scaled by the level weight.
      band.visual_weight = res.index == 0
                               ? tc.component_weight
                               : read_float_or(cod, "band_weights", 3 * d - b, 0, 1.0f) *
                                     res.level_weight;
    }
  }
}

// Regions and partitions of a tile-component for the tile rectangle.
void TileState::compute_component_geometry(TileComponentState& tc) {
  // The component region rounds up under sub-sampling; saved_region keeps it for prepare_restart.
  tc.region = ceil_div_rect(rect, tc.sampling);
  tc.restricted_region = tc.region;
  tc.saved_region = tc.region;
  CodecRect res_region = tc.region;
  // From the top resolution down, each lower one is the low-pass band of the one above.
  for (int r = tc.levels; r >= 0; --r) {
    ResolutionState& res = tc.resolutions[static_cast<std::size_t>(r)];
    compute_resolution_geometry(tc, res, res_region);
    res_region = band_region(res_region, false, false);
  }
}

void TileState::compute_resolution_geometry(TileComponentState& tc, ResolutionState& res,
                                            const CodecRect& res_region) {
  res.region = res_region;
  res.restricted_region = res_region;
  res.needed_region = res_region;
  // The restricted copies equal the whole until apply_restrictions narrows them.
  res.precinct_range = partition_indices(res.anchor, res.precinct_size, res_region);
  res.restricted_precinct_range = res.precinct_range;
  for (int b = res.first_band; b <= res.last_band; ++b) {
    compute_band_geometry(tc, res, res.bands[b]);
  }
  compute_tag_tree_sizes(res);
  check_resolution_profile(tc, res);
}

std::int64_t TileState::precinct_limit(const char*& reason) const {
  std::int64_t limit = kMostPrecincts;
  reason = "allowed for one tile";
  // The smaller of the fixed bound and the platform's bound applies, together with its reason.
  if (kAddressablePrecincts < static_cast<std::uint64_t>(limit)) {
    limit = static_cast<std::int64_t>(kAddressablePrecincts);
    reason = "that this platform can address";
  }
  if (codestream->is_reading() && packet_bytes_known >= 0) {
    // Reading with a known data size, the limit is that size but no fewer than 2^20: 5,000,000
    // bytes allow 5,000,000 precincts.
    const std::int64_t backed = std::max(kPrecinctsWithoutData, packet_bytes_known);
    if (backed < limit) {
      limit = backed;
      reason = "that the tile's data can hold";
    }
  }
  return limit;
}

void TileState::size_precinct_slots(bool reallocate) {
  std::int64_t count = 0;
  for (const TileComponentState& tc : components) {
    for (const ResolutionState& res : tc.resolutions) count += res.precinct_count();
  }
  const char* reason = nullptr;
  const std::int64_t limit = precinct_limit(reason);
  // Checked before anything is allocated.
  if (count > limit) {
    report_codestream_error("Tile " + std::to_string(number) + " has " + std::to_string(count) +
                            " precincts, more than the " + std::to_string(limit) + " " + reason + ".");
  }
  try {
    for (TileComponentState& tc : components) {
      for (ResolutionState& res : tc.resolutions) {
        const std::size_t slots = static_cast<std::size_t>(res.precinct_count());
        // At set-up every slot is fresh; when reusing, slots are kept for resolutions whose
        // precinct count has not changed.
        if (reallocate || res.precincts.size() != slots) res.precincts.assign(slots, PrecinctSlot());
      }
    }
  } catch (const std::bad_alloc&) {
    // An allocation failure is reported as a codestream error with the precinct count.
    report_codestream_error("There is not enough memory for the " + std::to_string(count) +
                            " precincts of tile " + std::to_string(number) + ".");
  }
}

void TileState::compute_band_geometry(TileComponentState& tc, ResolutionState& res,
                                      SubbandState& band) {
  // The LL band of resolution 0 is the resolution itself.
  band.region = res.index == 0
                    ? res.region
                    : band_region(res.region, band.vertical_high_pass, band.horizontal_high_pass);
  band.restricted_region = band.region;
  CodecPoint size = tc.block_size;
  CodecPoint cell = res.precinct_size;
  band.block_anchor = res.anchor;
  if (res.index == 0) {
    size = CodecPoint(std::min(size.y, cell.y), std::min(size.x, cell.x));
  } else {
    // Above resolution 0 the precinct halves in band coordinates and blocks are kept within it. 64
    // × 64 blocks in 64 × 64 precincts become 32 × 32, while in the 2^15 default they stay 64 ×
    // 64.
    size = CodecPoint(std::min(2 * size.y, cell.y) / 2, std::min(2 * size.x, cell.x) / 2);
    cell = CodecPoint(cell.y / 2, cell.x / 2);
    // A band's anchor is ceil((anchor - offset) / 2), with offset 1 for high-pass: anchor 1 gives
    // 0 for high-pass and 1 for low-pass.
    band.block_anchor = CodecPoint(
        static_cast<int>(ceil_div(res.anchor.y - (band.vertical_high_pass ? 1 : 0), 2)),
        static_cast<int>(ceil_div(res.anchor.x - (band.horizontal_high_pass ? 1 : 0), 2)));
  }
  // This happens above resolution 0 when a precinct dimension is 1, since min(2 × block, 1) / 2 is
  // 0.
  if (size.y < 1 || size.x < 1) {
    report_codestream_error("The code-blocks of a subband of " + tile_text(number) +
                            " would be smaller than one sample.");
  }
  check_partition(band.block_anchor, size);
  band.block_size = size;
  band.blocks_per_precinct =
      CodecPoint(std::max(1, cell.y / size.y), std::max(1, cell.x / size.x));
  // Rounded-up log2: 4 blocks across give 2, and 1 gives 0.
  band.blocks_per_precinct_log2 =
      CodecPoint(log2_ceil(band.blocks_per_precinct.y), log2_ceil(band.blocks_per_precinct.x));
  band.block_range = partition_indices(band.block_anchor, size, band.region);
  band.restricted_block_range = band.block_range;
}

void TileState::compute_tag_tree_sizes(ResolutionState& res) {
  res.largest_tag_tree_nodes = 0;
  // Only the first two precinct rows and columns of the range are measured, with each precinct's
  // node count summed over its bands.
  const int rows = std::min(2, res.precinct_range.size.y);
  const int columns = std::min(2, res.precinct_range.size.x);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      std::int64_t nodes = 0;
      for (int b = res.first_band; b <= res.last_band; ++b) {
        const SubbandState& band = res.bands[b];
        const CodecPoint cell_size =
            res.index == 0 ? res.precinct_size
                           : CodecPoint(res.precinct_size.y / 2, res.precinct_size.x / 2);
        const CodecPoint cell_anchor = band.block_anchor;
        // The precinct cell in band coordinates, met with the band.
        const std::int64_t py = std::int64_t{res.precinct_range.origin.y} + i;
        const std::int64_t px = std::int64_t{res.precinct_range.origin.x} + j;
        const CodecRect cell(
            CodecPoint(static_cast<int>(cell_anchor.y + py * cell_size.y),
                       static_cast<int>(cell_anchor.x + px * cell_size.x)),
            cell_size);
        // Only the part of the cell inside the band counts; an empty part adds no nodes.
        const CodecRect covered = intersect(cell, band.region);
        const CodecRect blocks = partition_indices(band.block_anchor, band.block_size, covered);
        if (!covered.is_empty()) nodes += tag_tree_node_count(blocks.size.y, blocks.size.x);
      }
      if (nodes > ResolutionState::kMostTagTreeNodes) {
        report_codestream_error("A precinct of " + tile_text(number) + " needs " + std::to_string(nodes) +
                                " tag-tree nodes for its code-blocks, more than the " +
                                std::to_string(ResolutionState::kMostTagTreeNodes) + " allowed.");
      }
      res.largest_tag_tree_nodes = std::max(res.largest_tag_tree_nodes, static_cast<int>(nodes));
    }
  }
}

void TileState::check_resolution_profile(TileComponentState& tc, ResolutionState& res) {
  const int profile = codestream->profile;
  if (profile != CodestreamState::kProfile0 && profile != CodestreamState::kProfile1) return;
  // Applies to components 0 to 3 only, measured on the canvas: a lowest resolution 70 wide with
  // sub-sampling 2 spans 140, which is over 128. After this warning the precinct check is skipped.
  if (res.index == 0 && tc.index < 4 &&
      (std::int64_t{res.region.size.y} * tc.sampling.y > kProfileResolutionLimit ||
       std::int64_t{res.region.size.x} * tc.sampling.x > kProfileResolutionLimit)) {
    codestream->profile_warning(
        "Profile-0 and Profile-1 limit the lowest resolution to 128 x 128 samples.");
    return;
  }
  if (profile == CodestreamState::kProfile0 && res.region.size.y <= kProfileResolutionLimit &&
      res.region.size.x <= kProfileResolutionLimit && res.precinct_count() > 1) {
    codestream->profile_warning(
        "Profile-0 allows only one precinct in resolutions of up to 128 x 128 samples.");
  }
}

void TileState::check_colour_transform() {
  if (!colour_transform) return;
  if (component_count < 3) {
    report_codestream_error("The colour transform of " + tile_text(number) +
                            " needs 3 components.");
  }
  for (int c = 1; c < 3; ++c) {
    if (components[c].reversible != components[0].reversible ||
        components[c].sampling != components[0].sampling) {
      report_codestream_error("The colour transform of " + tile_text(number) +
                              " needs components 0 to 2 alike in reversibility and "
                              "sub-sampling.");
    }
  }
}

void TileState::finish_set_up() {
  total_precincts = 0;
  for (const TileComponentState& tc : components) {
    for (const ResolutionState& res : tc.resolutions) total_precincts += res.precinct_count();
  }
  layers_expected = layers;
  // 3 layers over 40 precincts expect 120 packets; one-pass reading narrows this in
  // apply_restrictions.
  packets_expected = static_cast<std::int64_t>(layers) * total_precincts;
  is_set_up = true;
  // A reading tile has read its first tile-part header by now.
  if (!codestream->is_reading()) tile_parts_done = 0;
  packets_done = packets_read = 0;
  start_progression();
  charge_structure_bytes();
  // Persistent codestreams apply restrictions at each open instead.
  if (!codestream->persistent) apply_restrictions();
  // A tile whose first header failed is finished with at once.
  if (first_header_failed) finish_reading();
  // unload recycles only states built from the main parameters.
  uses_main_parameters = codestream->siz->tile_has_no_own_objects(number);
  if (!codestream->is_reading()) {
    // Writing, the tile-part split is checked against TLM before the coding values are fixed.
    check_tile_parts_can_be_written();
    codestream->fix_tile_coding_values(number);
  }
}

void TileState::charge_structure_bytes() {
  // Any earlier charge comes off first, so a repeated charge is counted once.
  discharge_structure_bytes();
  std::int64_t bytes = static_cast<std::int64_t>(sizeof(TileState)) + 176;
  for (const TileComponentState& tc : components) {
    bytes += static_cast<std::int64_t>(sizeof(TileComponentState));
    for (const ResolutionState& res : tc.resolutions) {
      // Slot bytes follow the sizes of the slot vectors as allocated.
      bytes += static_cast<std::int64_t>(sizeof(ResolutionState)) +
               static_cast<std::int64_t>(res.precincts.size() * sizeof(PrecinctSlot));
    }
  }
  structure_bytes_ = bytes;
  if (codestream->pool != nullptr) codestream->pool->add_structure_bytes(bytes);
}

void TileState::discharge_structure_bytes() {
  if (structure_bytes_ != 0 && codestream->pool != nullptr) {
    codestream->pool->add_structure_bytes(-structure_bytes_);
  }
  structure_bytes_ = 0;
}

// --- Reuse -------------------------------------------------------------------------

void TileState::reuse(int tile_row, int tile_column) {
  take_tile_position(tile_row, tile_column);
  // Reuse clears every per-tile counter and flag; reading then reads the new tile's first header.
  tile_parts_announced = tile_parts_done = 0;
  packets_done = packets_read = 0;
  is_open = resident = finished = all_tile_parts_read = header_unavailable = false;
  packet_in_progress = packet_interrupted = false;
  data_ran_out = remaining_tile_parts_read = false;
  spare_bytes_checked_end = -1;
  first_header_failed = first_header_done_ = false;
  waiting_restart = false;
  if (codestream->is_reading()) read_first_header();
  // A tile with parameter objects of its own is set up afresh unless its first header failed;
  // otherwise the tree built from the main parameters is kept.
  if (!codestream->siz->tile_has_no_own_objects(number) && !first_header_failed) {
    is_set_up = false;
    set_up();
    return;
  }
  // The tree is kept; everything that depends on the rectangle is computed again,
  // the tag-tree sizes of the precinct records included.
  drop_progression();
  release_precincts();
  for (TileComponentState& tc : components) compute_component_geometry(tc);
  // false keeps the slot vectors whose counts are unchanged.
  size_precinct_slots(false);
  finish_set_up();
}

// --- Restrictions --------------------------------------------------------------------

void TileState::apply_restrictions() {
  first_component = codestream->first_component;
  visible_components = codestream->visible_components;
  // For example, 5 layers under a layer limit of 3 give 3 visible layers.
  visible_layers = std::min(layers, codestream->layer_limit);
  restricted_rect = intersect(rect, codestream->restricted);
  const bool one_pass_reading = codestream->is_reading() && !codestream->persistent;
  // Reading in one pass, only packets of visible components, available resolutions and visible
  // layers are expected: a 3 × 2 precinct range with 2 layers adds 12.
  if (one_pass_reading) {
    layers_expected = visible_layers;
    packets_expected = 0;
  }
  for (TileComponentState& tc : components) {
    restrict_component(tc);
    if (!one_pass_reading) continue;
    const bool visible = tc.index >= first_component &&
                         tc.index < first_component + visible_components;
    if (!visible) continue;
    for (int r = 0; r <= tc.available_levels; ++r) {
      const CodecRect& range = tc.resolutions[static_cast<std::size_t>(r)].restricted_precinct_range;
      packets_expected += std::int64_t{range.size.y} * range.size.x * layers_expected;
    }
  }
}

void TileState::restrict_component(TileComponentState& tc) {
  tc.restricted_region = ceil_div_rect(restricted_rect, tc.sampling);
  // available_levels drops the discarded levels: 5 levels with 2 discarded leave 3.
  tc.available_levels = tc.levels - codestream->discard_levels;
  // Below the top resolution decoded, each resolution and band must also hold the
  // samples that the synthesis filters reach from the wanted region's edges, or the
  // samples near those edges would be rebuilt from mirrored instead of real neighbours.
  const int reach = tc.levels > 0 ? WaveletKernel(tc.kernel, tc.reversible).step_count() : 0;
  CodecRect wanted = tc.restricted_region;
  for (int r = tc.levels; r >= 0; --r) {
    ResolutionState& res = tc.resolutions[static_cast<std::size_t>(r)];
    // Resolutions above available_levels are not synthesised and need no margin.
    const int margin = r <= tc.available_levels ? reach : 0;
    restrict_resolution(tc, res, wanted, margin);
    wanted = band_region(grown_region(res.restricted_region, margin, res.region), false, false);
  }
}

void TileState::restrict_resolution(TileComponentState& /*tc*/, ResolutionState& res,
                                    const CodecRect& wanted, int margin) {
  res.restricted_region = intersect(res.region, wanted);
  // The restricted region grown by the filters' reach, kept within the resolution.
  const CodecRect synthesised = grown_region(res.restricted_region, margin, res.region);
  CodecRect needed;
  for (int b = res.first_band; b <= res.last_band; ++b) {
    SubbandState& band = res.bands[b];
    if (res.index == 0) {
      band.restricted_region = res.restricted_region;
    } else {
      band.restricted_region =
          intersect(band_region(synthesised, band.vertical_high_pass,
                                band.horizontal_high_pass),
                    band.region);
    }
    band.restricted_block_range =
        partition_indices(band.block_anchor, band.block_size, band.restricted_region);
    // needed is the smallest rectangle in resolution coordinates that holds every band sample
    // kept.
    needed = bounding_union(needed, res.index == 0
                                        ? band.restricted_region
                                        : band_to_resolution(band, band.restricted_region));
  }
  res.needed_region = needed;
  if (needed.is_empty()) {
    // No subband sample: no precinct of this resolution is needed.
    res.restricted_precinct_range = CodecRect(res.precinct_range.origin, CodecPoint(0, 0));
    return;
  }
  res.restricted_precinct_range =
      intersect(partition_indices(res.anchor, res.precinct_size, needed), res.precinct_range);
}

// --- Opening and closing -----------------------------------------------------------

void TileState::open() {
  if (is_open) {
    report_codestream_error("Tile " + std::to_string(number) + " is open already.");
  }
  // Persistent codestreams take up the current restrictions on every open; reading also refreshes
  // the precincts.
  if (codestream->persistent) {
    apply_restrictions();
    if (codestream->is_reading()) refresh_precincts();
  }
  // Counted once per tile, and only when there is a target to write to.
  if (codestream->target != nullptr && !areas_counted) {
    count_component_areas();
    queue_blockless_precincts();
  }
  is_open = true;
  // A fresh flag for each opening; end_opening turns the previous one false.
  opening = std::make_shared<bool>(true);
  // An open tile leaves the resident list.
  if (resident) codestream->leave_resident_list(this);
  ++codestream->open_tiles;
}

// Each tile-component's samples at every discard level join its component's area
// record; levels beyond the component's count are absent from this tile.
void TileState::count_component_areas() {
  areas_counted = true;
  for (const TileComponentState& tc : components) {
    const std::int64_t y0 = rect.origin.y, x0 = rect.origin.x;
    const std::int64_t y1 = y0 + rect.size.y, x1 = x0 + rect.size.x;
    for (int d = 0; d < CodestreamState::kDiscardLevels; ++d) {
      // Columns of the tile at discard level d: x0 0, x1 100, sampling 1 and d 1 give (99 >> 1) -
      // (-1 >> 1) = 49 + 1 = 50.
      const std::int64_t columns =
          ((ceil_div(x1, tc.sampling.x) - 1) >> d) - ((ceil_div(x0, tc.sampling.x) - 1) >> d);
      const std::int64_t rows =
          ((ceil_div(y1, tc.sampling.y) - 1) >> d) - ((ceil_div(y0, tc.sampling.y) - 1) >> d);
      const std::size_t index =
          static_cast<std::size_t>(tc.index) * CodestreamState::kDiscardLevels + static_cast<std::size_t>(d);
      codestream->area_records[index].count_tile(columns * rows, d <= tc.levels);
    }
  }
}

void TileState::close() {
  if (!is_open) return;
  end_opening();
  --codestream->open_tiles;
  is_open = false;
  const bool reading = codestream->is_reading();
  if (reading) close_precincts();
  // A non-persistent close finishes the tile. Done means every tile-part read when reading, and
  // every expected packet written when writing.
  if (!codestream->persistent || header_unavailable) {
    finished = true;
    const bool done = reading ? all_tile_parts_read : packets_done >= packets_expected;
    if (done && !codestream->reopen_allowed) {
      unload();
      return;
    }
  }
  // With random access the tile being read can be taken up again where it stands,
  // or read again from its first tile-part once released: it is resident too.
  if (codestream->persistent && codestream->has_random_access()) codestream->join_resident_list(this);
}

bool TileState::has_uncoded_blocks() const {
  for (const TileComponentState& tc : components) {
    for (const ResolutionState& res : tc.resolutions) {
      for (const PrecinctSlot& slot : res.precincts) {
        // An empty slot counts as uncoded, as does an incomplete precinct.
        if (slot.is_empty()) return true;
        const PrecinctState* precinct = slot.state();
        if (precinct != nullptr && !precinct->complete) return true;
      }
    }
  }
  return false;
}

// --- Unloading and new starts --------------------------------------------------------

void TileState::unload() {
  CodestreamState& owner = *codestream;
  // The codestream no longer points at a tile being unloaded.
  if (owner.tile_being_read == this) owner.tile_being_read = nullptr;
  // A state still waiting for a new start was built with the main parameters of the
  // previous source: its tree cannot serve a tile of the new one.
  const bool recyclable =
      owner.is_reading() && !header_unavailable && uses_main_parameters && !waiting_restart;
  if (!recyclable) {
    owner.discard_tile_state(this, !resident && !header_unavailable);
    return;
  }
  ppt_store.reset();
  packed_headers.reset();
  drop_progression();
  plt_index.release();
  release_precincts();
  owner.log_tile_parameters(number);
  TileTableEntry* own_entry = entry;
  // A resident tile's entry stays unreleased so it can be read again; any other entry is marked
  // released.
  if (resident) {
    owner.leave_resident_list(this);
    own_entry->state = nullptr;
    own_entry->released = false;
  } else {
    own_entry->state = nullptr;
    own_entry->released = true;
    // Set-up found none, but a later tile-part header may have brought some.
    owner.delete_released_tile_parameters(number);
  }
  discharge_structure_bytes();
  // number -1 and no entry mark a recycled state. recycle takes ownership of this object, so
  // nothing follows it.
  number = -1;
  entry = nullptr;
  owner.recycle(std::unique_ptr<TileState>(this));
}

void TileState::prepare_restart() {
  // Still waiting from a start again that failed: nothing was read since.
  if (waiting_restart) return;
  codestream->log_tile_parameters(number);
  packed_headers.reset();
  ppt_store.reset();
  plt_index.release();
  // Dropping the part output restarts tile-part writing from the first.
  part_output.reset();
  tile_parts_announced = tile_parts_done = 0;
  packets_done = packets_read = 0;
  is_set_up = finished = all_tile_parts_read = false;
  packet_in_progress = packet_interrupted = false;
  data_ran_out = remaining_tile_parts_read = false;
  spare_bytes_checked_end = -1;
  first_header_failed = header_unavailable = first_header_done_ = false;
  // The area records start again empty: the tile joins them anew when it is opened.
  areas_counted = false;
  waiting_restart = true;
  for (TileComponentState& tc : components) {
    // Each region goes back to what the geometry computed, and the restricted region with it.
    tc.region = tc.saved_region;
    tc.restricted_region = tc.region;
  }
  release_precincts();
}

void TileState::reload() {
  waiting_restart = false;
  // Cleared so set_up reads the first tile-part header again when reading.
  first_header_done_ = false;
  // The parameter list may have changed with the new main header: build again.
  set_up();
}

}  // namespace jp2codec
