// Building a codestream's state from SIZ, fragments, tile states, resident tiles and
// their release, reset and destruction.
#include "codestream/codestream_state.h"

#include <algorithm>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/marker_segment.h"
#include "codestream/markers.h"
#include "codestream/packed_header_store.h"
#include "codestream/source_reader.h"
#include "codestream/target_writer.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_length_index.h"
#include "codestream/tile_state.h"
#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "params/params_report.h"
#include "tier1/chunk_pool.h"
#include "tier1/code_block_record.h"
#include "tier2/precinct_pool.h"

namespace jp2codec {

namespace {

// The tile side that Profile-0 requires whenever the image has two or more tiles; check_profile
// compares both tile dimensions with it.
constexpr int kProfile0TileSize = 128;
// Multiplied by a component's sub-sampling factor, this gives the largest tile side Profile-1
// allows. With factor 2, a 2048-sample tile passes (2048 is not below 2048) and a 2049-sample tile
// warns.
constexpr int kProfile1SamplingScale = 1024;

// The printed SIZ values serve as a fingerprint: build_from_siz stores them in siz_text, and
// refuse_changed_siz compares a fresh print with it.
std::string siz_values_text(SizParameters& siz) {
  StringSink text;
  siz.print_object_text(&text, false);
  return text.text();
}

// A missing value ends in report_codestream_error, which never returns, so the value is returned
// only after a successful read. The message names the component only for records above 0.
int read_required(ParameterGroup* siz, const char* name, int record, int field) {
  int value = 0;
  if (!siz->read_int(name, record, field, value)) {
    report_codestream_error(std::string("The SIZ parameters lack their \"") + name + "\" value" +
                            (record > 0 ? " for component " + std::to_string(record) : "") + ".");
  }
  return value;
}

}  // namespace

CodestreamState::CodestreamState() = default;

// The precinct pool is built over the chunk pool (see create_precinct_storage), so it is deleted
// before the chunk pool is released and its pointer cleared.
CodestreamState::~CodestreamState() {
  sampling.clear();
  area_records.clear();
  destroy_tile_states();
  source.reset();
  target.reset();
  siz.reset();
  marker.reset();
  ppm_store.reset();
  destroy_precinct_storage();
  block_record.reset();
  trimming.reset();
  tlm_index.reset();
  comments_.reset();
  layer_bytes.clear();
  if (pool != nullptr) pool->release();
  pool = nullptr;
  tlm_table.clear();
}

// Any earlier precinct pool is deleted first, so at most one exists. Without a chunk pool,
// precinct_pool stays null.
void CodestreamState::create_precinct_storage() {
  destroy_precinct_storage();
  if (pool != nullptr) precinct_pool = new PrecinctPool(*pool);
}

// Deleting a null pointer does nothing, so this may run repeatedly, as the destructor and
// create_precinct_storage both do.
void CodestreamState::destroy_precinct_storage() {
  delete precinct_pool;
  precinct_pool = nullptr;
}

// --- Building ------------------------------------------------------------------------

void CodestreamState::build_from_siz(std::unique_ptr<SizParameters> siz_group) {
  // A codestream built from SIZ starts out covering the whole image: it writes the main header and
  // the end, and its area share is 1.0. set_fragment narrows all three.
  siz = std::move(siz_group);
  writes_main_header = writes_end = true;
  area_share = 1.0;
  // Finalizing comes before the text is taken, so siz_text holds finalized values and
  // refuse_changed_siz does not flag the finalization itself.
  siz->finalize();
  siz_text = siz_values_text(*siz);
  read_siz_geometry();
  read_component_geometry();
  // fix_values needs the component count, so it follows the component geometry.
  siz->fix_values(components);
  // The tile table is sized from tiles_down and tiles_across, which read_siz_geometry sets.
  make_tile_table();
  check_profile();
  create_parameter_groups();
  // The chunk pool must exist before create_precinct_storage, or no precinct pool would be made.
  pool = new ChunkPool;
  create_precinct_storage();
  block_record = std::make_unique<CodeBlockRecord>();
  // Area records are made only when writing; the tile length index and main header are loaded only
  // when reading.
  if (target != nullptr) set_up_area_records();
  if (source != nullptr) {
    make_tile_length_index();
    load_main_header();
  }
  // set_defaults runs last because it copies the finished image rectangle into restricted.
  set_defaults();
}

void CodestreamState::make_tile_length_index() {
  tlm_index.reset();
  // Only a seekable source gets a tile length index; otherwise tlm_index stays null.
  if ((source_flags & CodestreamSource::seekable) != 0) tlm_index = std::make_unique<TileLengthIndex>();
}

void CodestreamState::read_siz_geometry() {
  ParameterGroup* group = siz.get();
  // The profile is optional: it starts at 2, and the result of read_int is not checked.
  profile = 2;
  group->read_int("profile", 0, 0, profile);
  components = read_required(group, "components", 0, 0);
  // Read into 64 bits so that the extent minus origin differences and the tile sums below cannot
  // overflow an int.
  const std::int64_t extent_y = read_required(group, "extent", 0, 0);
  const std::int64_t extent_x = read_required(group, "extent", 0, 1);
  const std::int64_t origin_y = read_required(group, "image_origin", 0, 0);
  const std::int64_t origin_x = read_required(group, "image_origin", 0, 1);
  const std::int64_t tile_h = read_required(group, "tile_size", 0, 0);
  const std::int64_t tile_w = read_required(group, "tile_size", 0, 1);
  const std::int64_t tile_y = read_required(group, "tile_origin", 0, 0);
  const std::int64_t tile_x = read_required(group, "tile_origin", 0, 1);
  const std::int64_t height = extent_y - origin_y;
  const std::int64_t width = extent_x - origin_x;
  // For example, an image origin of 10 with tile origin 0 and tile size 8 is refused, because 10
  // >= 0 + 8 puts the origin outside the first tile.
  if (height < 1 || width < 1 || tile_h < 1 || tile_w < 1 || tile_y > origin_y ||
      tile_x > origin_x || origin_y >= tile_y + tile_h || origin_x >= tile_x + tile_w) {
    report_codestream_error(
        "The SIZ geometry is inconsistent: the image must be at least 1 x 1, and its origin "
        "must lie inside the first tile, at or below and right of the tile origin.");
  }
  // The rectangles store an origin and a size; height and width become sizes here, after the check
  // has made them positive.
  image = CodecRect(CodecPoint(static_cast<int>(origin_y), static_cast<int>(origin_x)),
                    CodecPoint(static_cast<int>(height), static_cast<int>(width)));
  tile_grid = CodecRect(CodecPoint(static_cast<int>(tile_y), static_cast<int>(tile_x)),
                        CodecPoint(static_cast<int>(tile_h), static_cast<int>(tile_w)));
  // Tiles are counted from the tile origin to the extent. An extent of 1000 with tile origin 0 and
  // tile size 256 gives ceil(1000/256) = 4 tiles down.
  const std::int64_t down = ceil_div(extent_y - tile_y, tile_h);
  const std::int64_t across = ceil_div(extent_x - tile_x, tile_w);
  // The product is formed in 64 bits and checked before it is narrowed to int.
  if (down * across > kMaxTiles) {
    report_codestream_error("The image has " + std::to_string(down * across) +
                            " tiles; at most 65535 are allowed.");
  }
  tiles_down = static_cast<int>(down);
  tiles_across = static_cast<int>(across);
}

void CodestreamState::read_component_geometry() {
  // Every per-component vector is sized by the component count before any value is read, so an
  // error leaves them fully sized.
  sampling.assign(static_cast<std::size_t>(components), CodecPoint(1, 1));
  precision.assign(static_cast<std::size_t>(components), 0);
  is_signed.assign(static_cast<std::size_t>(components), 0);
  for (int c = 0; c < components; ++c) {
    const std::size_t i = static_cast<std::size_t>(c);
    precision[i] = read_required(siz.get(), "precision", c, 0);
    bool sign = false;
    // Signedness is required as well; a missing value is refused just like a missing integer.
    if (!siz->read_bool("signed", c, 0, sign)) {
      report_codestream_error("The SIZ parameters lack the signedness of component " +
                              std::to_string(c) + ".");
    }
    is_signed[i] = sign ? 1 : 0;
    sampling[i] = CodecPoint(read_required(siz.get(), "subsampling", c, 0),
                             read_required(siz.get(), "subsampling", c, 1));
    // What a SIZ segment cannot carry is refused here, before anything is coded with it.
    if (sampling[i].y < 1 || sampling[i].x < 1 || sampling[i].y > 255 || sampling[i].x > 255) {
      report_codestream_error("The sub-sampling {" + std::to_string(sampling[i].y) + "," +
                              std::to_string(sampling[i].x) + "} of component " + std::to_string(c) +
                              " lies outside 1 to 255.");
    }
    // Precision is refused outside 1 to 38 bits.
    if (precision[i] < 1 || precision[i] > 38) {
      report_codestream_error("The precision " + std::to_string(precision[i]) + " of component " +
                              std::to_string(c) + " lies outside 1 to 38 bits.");
    }
  }
}

// At first the table covers the whole tile grid, stored row by row. set_fragment may later shrink
// it to the fragment's tiles.
void CodestreamState::make_tile_table() {
  table_first_row = table_first_column = 0;
  table_rows = tiles_down;
  table_columns = tiles_across;
  table.clear();
  // clear followed by resize value-initializes every entry, dropping anything left from before.
  table.resize(static_cast<std::size_t>(tile_count()));
}

void CodestreamState::refuse_changed_siz() {
  if (siz_values_text(*siz) == siz_text) return;
  report_codestream_error(
      "The SIZ parameters changed after the codestream was created; its image, tile and "
      "component geometry, precisions and profile are fixed by the SIZ group given to "
      "start_encoding. They were:\n" +
      siz_text);
}

// Passes the tile count along, so the SIZ object can fix the values of one tile among all of them.
void CodestreamState::fix_tile_coding_values(int tile) { siz->fix_coding_values_of_tile(tile, tile_count()); }

// Only the first violation is reported. Setting profile to kProfileViolated silences later ones
// and also ends the Profile-0 tile-order checks.
void CodestreamState::profile_warning(const char* what) {
  if (profile == kProfileViolated) return;
  report_codestream_warning(std::string(what) + " The codestream does not keep its profile.");
  profile = kProfileViolated;
}

// profile0_tile_counter holds the tile whose first tile-part is due next; -1 turns the checks off.
// With tiles 0, 1, 3 in that order, tile 3 arrives where 2 was due: a warning is given and the
// checks stop.
void CodestreamState::check_profile0_tile_order(int tile) {
  if (profile0_tile_counter < 0) return;
  // If the profile changed, for example after a violation, the order checks stop for good.
  if (profile != kProfile0) {
    profile0_tile_counter = -1;
  } else if (tile != profile0_tile_counter) {
    const std::string text = "Under Profile-0 the first tile-parts must come in tile order, but tile " +
                             std::to_string(tile) + " comes where tile " + std::to_string(profile0_tile_counter) +
                             " was due.";
    profile0_tile_counter = -1;
    profile_warning(text.c_str());
  } else if (++profile0_tile_counter >= tile_count()) {
    profile0_tile_counter = -1;
  }
}

bool CodestreamState::accept_tile_part_length(int tile, std::int64_t sot_position,
                                               std::int64_t psot, std::int64_t& next_address,
                                               Dropped dropped) {
  // A length of 0 means the tile-part runs to the end of the codestream, so no next address is
  // known (-1).
  if (psot == 0) {
    next_address = -1;
    return true;
  }
  // For example, an SOT at byte 1000 with length 500 puts the next tile-part at 1500.
  if (psot >= kSotSodBytes) {
    next_address = sot_position + psot;
    return true;
  }
  const std::string text = "A tile-part of tile " + std::to_string(tile) + " claims a length of " +
                           std::to_string(psot) + " bytes, too short for its SOT and SOD.";
  // Outside recovery mode this call does not return; otherwise false and a next address of 0 tell
  // the caller the length was unusable.
  report_damaged_tile_part(text, dropped);
  next_address = 0;
  return false;
}

void CodestreamState::report_damaged_tile_part(const std::string& what, Dropped dropped) {
  // report_codestream_error never returns, so every warning below is reached only in recovery
  // mode.
  if (!recovery_mode) report_codestream_error(what);
  if (dropped == Dropped::tile_part) {
    report_codestream_warning(what + " The tile-part is dropped.");
    return;
  }
  if (dropped == Dropped::rest_of_tile) {
    report_codestream_warning(what + " It and the tile's later tile-parts are dropped.");
    return;
  }
  // Only when the rest of the codestream is dropped is the next tile-part address set to -1, which
  // stops further tile-part reading.
  report_codestream_warning(what + " The rest of the codestream is dropped.");
  next_tile_part_address = -1;
}

ParameterGroup* CodestreamState::tile_object(const char* group, int tile, int component, int instance) const {
  // A group name missing from the SIZ list gives null instead of an error.
  ParameterGroup* head = siz->lookup_group(group);
  return head == nullptr ? nullptr : head->object_for(tile, component, instance, true);
}

void CodestreamState::check_profile() {
  const bool several_tiles = tile_count() >= 2;
  // The Profile-0 checks are an else-if chain, so at most one of them can fire per call.
  if (profile == kProfile0) {
    if (several_tiles && (tile_grid.size.y != kProfile0TileSize ||
                          tile_grid.size.x != kProfile0TileSize)) {
      profile_warning("Profile-0 allows several tiles only when they are 128 x 128.");
    } else if (tile_grid.origin.y != 0 || tile_grid.origin.x != 0 || image.origin.y != 0 ||
               image.origin.x != 0) {
      profile_warning("Profile-0 needs the image and tile origins at 0.");
    } else {
      for (const CodecPoint& factor : sampling) {
        const auto allowed = [](int f) { return f == 1 || f == 2 || f == 4; };
        if (!allowed(factor.y) || !allowed(factor.x)) {
          profile_warning("Profile-0 allows sub-sampling by 1, 2 or 4 only.");
          break;
        }
      }
    }
  } else if (profile == kProfile1 && several_tiles) {
    // With two or more tiles, Profile-1 needs square tiles, and each side at most 1024 times the
    // component's factor. A 2048 tile with factor 1 warns, since 1024 < 2048.
    if (tile_grid.size.y == tile_grid.size.x) {
      for (const CodecPoint& factor : sampling) {
        if (std::int64_t{factor.y} * kProfile1SamplingScale < tile_grid.size.y ||
            std::int64_t{factor.x} * kProfile1SamplingScale < tile_grid.size.x) {
          profile_warning("Profile-1 tiles may not exceed 1024 samples of any component.");
          break;
        }
      }
    } else {
      profile_warning("Profile-1 needs square tiles.");
    }
  }
  // Under Profile-0, the order check starts at tile 0; otherwise it is off.
  profile0_tile_counter = profile == kProfile0 ? 0 : -1;
  profile0_checked_sot = -1;
}

void CodestreamState::create_parameter_groups() {
  // SIZ becomes the list head, with no tile or component objects; the coding groups are attached
  // behind it.
  siz->attach_to_list(nullptr, -1, -1, 0, 0);
  attach_coding_parameter_groups();
}

void CodestreamState::attach_coding_parameter_groups() {
  const int tiles = tile_count();
  std::unique_ptr<ParameterGroup> groups[] = {
      std::make_unique<CodParameters>(), std::make_unique<QcdParameters>(),
      std::make_unique<RgnParameters>(), std::make_unique<PocParameters>(),
      std::make_unique<CrgParameters>(), std::make_unique<LayoutParameters>()};
  for (auto& group : groups) {
    const std::string name = group->name();
    // POC, CRG and the layout group get no per-component objects, and CRG gets no per-tile objects
    // either.
    const bool per_component = name != "POC" && name != "CRG" && name != LayoutParameters::kGroupName;
    const bool per_tile = name != "CRG";
    group->attach_to_list(siz.get(), -1, -1, per_tile ? tiles : 0, per_component ? components : 0);
    group.release();  // the list head owns it now
  }
}

// There is one record per component and discard level, at index c * kDiscardLevels + d.
void CodestreamState::set_up_area_records() {
  area_records.clear();
  area_records.resize(static_cast<std::size_t>(components) * kDiscardLevels);
  const std::int64_t y0 = image.origin.y;
  const std::int64_t x0 = image.origin.x;
  const std::int64_t y1 = y0 + image.size.y;
  const std::int64_t x1 = x0 + image.size.x;
  for (int c = 0; c < components; ++c) {
    const CodecPoint s = sampling[static_cast<std::size_t>(c)];
    for (int d = 0; d < kDiscardLevels; ++d) {
      ComponentAreaRecord& record = area_records[static_cast<std::size_t>(c * kDiscardLevels + d)];
      record.codestream = this;
      record.discard_level = d;
      record.component = c;
      // Counts sample positions after d halvings. With x0 = 0, x1 = 10, s.x = 1 and d = 1:
      // ((10-1)>>1) - ((0-1)>>1) = 4 - (-1) = 5 columns, which is ceil(10/2).
      const std::int64_t columns = ((ceil_div(x1, s.x) - 1) >> d) - ((ceil_div(x0, s.x) - 1) >> d);
      const std::int64_t rows = ((ceil_div(y1, s.y) - 1) >> d) - ((ceil_div(y0, s.y) - 1) >> d);
      record.total_samples = columns * rows;
      // Expected starts equal to total; the output code treats compression as complete once
      // expected equals ready for every record.
      record.expected_samples = record.total_samples;
    }
  }
}

void CodestreamState::set_defaults() {
  first_component = 0;
  discard_levels = 0;
  fewest_levels_seen = 100;
  // Reading starts unrestricted: the restricted region is the whole image.
  restricted = image;
  layer_limit = kDefaultLayerLimit;
  most_layers = 1;
  tile_acquired = false;
  trimming.reset();
  visible_components = components;
  clock_start = std::clock();
}

// --- Fragments -------------------------------------------------------------------------

void CodestreamState::set_fragment(const CodecRect& region, int tiles_before_count,
                                   std::int64_t bytes_before_count) {
  const CodecRect clipped = intersect(region, image);
  // The region is first clipped to the image; a region that misses the image entirely is refused.
  if (clipped.is_empty()) report_codestream_error("The fragment region lies outside the image.");
  const std::int64_t y0 = std::int64_t{clipped.origin.y} - tile_grid.origin.y;
  const std::int64_t x0 = std::int64_t{clipped.origin.x} - tile_grid.origin.x;
  const std::int64_t y1 = y0 + clipped.size.y;
  const std::int64_t x1 = x0 + clipped.size.x;
  // Boundaries are measured from the tile grid origin, so every edge must fall on a multiple of
  // the tile size.
  if (y0 % tile_grid.size.y != 0 || y1 % tile_grid.size.y != 0 || x0 % tile_grid.size.x != 0 ||
      x1 % tile_grid.size.x != 0) {
    report_codestream_error("The fragment region does not start and end on tile boundaries.");
  }
  // With 256-sample tiles and a relative region from 256 to 768 rows, first_row is 1 and rows is
  // 2.
  const int first_row = static_cast<int>(y0 / tile_grid.size.y);
  const int first_column = static_cast<int>(x0 / tile_grid.size.x);
  const int rows = static_cast<int>((y1 - y0) / tile_grid.size.y);
  const int columns = static_cast<int>((x1 - x0) / tile_grid.size.x);
  // Computed in 64 bits, so an oversized count of earlier tiles shows up as a negative result
  // instead of wrapping.
  const std::int64_t tiles_after =
      std::int64_t{tile_count()} - std::int64_t{rows} * columns - tiles_before_count;
  if (tiles_before_count < 0 || tiles_after < 0) {
    report_codestream_error("The fragment and the tiles before it hold more tiles than the image.");
  }
  // A fragment writes the main header only when no tiles precede it, and the end only when none
  // follow it.
  writes_main_header = tiles_before_count == 0;
  writes_end = tiles_after == 0;
  // The ratio is formed in doubles, so the area products cannot overflow.
  area_share = static_cast<double>(clipped.size.y) * clipped.size.x /
               (static_cast<double>(image.size.y) * image.size.x);
  tiles_before = tiles_before_count;
  bytes_before = bytes_before_count;
  // The fragments before this one wrote the first tile-parts of the tiles before it.
  if (profile0_tile_counter >= 0) profile0_tile_counter = tiles_before;
  // The table is rebuilt only when its shape changes; a fragment of the same shape keeps its
  // entries.
  if (rows != table_rows || columns != table_columns) {
    table.clear();
    table.resize(static_cast<std::size_t>(rows) * columns);
  }
  table_first_row = first_row;
  table_first_column = first_column;
  table_rows = rows;
  table_columns = columns;
  // From here on, image is the fragment, so tile_rect clipping and the area records use the
  // fragment's bounds.
  image = clipped;
  restricted = clipped;
  // The area records count the samples the fragment writes, not the whole image's.
  if (target != nullptr) set_up_area_records();
}

// --- Tiles ---------------------------------------------------------------------------

CodecRect CodestreamState::tile_rect(int tile_row, int tile_column) const {
  // Clipped in 64 bits: a cell may reach beyond 2^31 past the image.
  const std::int64_t y0 = std::max<std::int64_t>(tile_grid.origin.y + std::int64_t{tile_row} * tile_grid.size.y, image.origin.y);
  const std::int64_t x0 = std::max<std::int64_t>(tile_grid.origin.x + std::int64_t{tile_column} * tile_grid.size.x, image.origin.x);
  const std::int64_t y1 = std::min<std::int64_t>(tile_grid.origin.y + (std::int64_t{tile_row} + 1) * tile_grid.size.y,
                                                 std::int64_t{image.origin.y} + image.size.y);
  const std::int64_t x1 = std::min<std::int64_t>(tile_grid.origin.x + (std::int64_t{tile_column} + 1) * tile_grid.size.x,
                                                 std::int64_t{image.origin.x} + image.size.x);
  // A cell outside the image has its end before its start, so its size is clamped to 0 and the
  // rectangle comes out empty.
  return CodecRect(CodecPoint(static_cast<int>(y0), static_cast<int>(x0)),
                   CodecPoint(static_cast<int>(std::max<std::int64_t>(0, y1 - y0)),
                              static_cast<int>(std::max<std::int64_t>(0, x1 - x0))));
}

TileTableEntry* CodestreamState::entry_of(int tile_row, int tile_column) {
  // In 64 bits: a far index minus the table's first one leaves the range of an int.
  const std::int64_t r = std::int64_t{tile_row} - table_first_row;
  const std::int64_t c = std::int64_t{tile_column} - table_first_column;
  // Outside the current table (for example, a tile outside the fragment) the result is null.
  // Otherwise the entry is found row by row.
  if (r < 0 || c < 0 || r >= table_rows || c >= table_columns) return nullptr;
  return &table[static_cast<std::size_t>(r) * table_columns + c];
}

TileState* CodestreamState::create_tile_state(int tile_row, int tile_column) {
  TileTableEntry* entry = entry_of(tile_row, tile_column);
  if (entry == nullptr) {
    report_codestream_error("Tile (" + std::to_string(tile_row) + ", " +
                            std::to_string(tile_column) + ") lies outside the tile table.");
  }
  // Writing, a tile is laid out from finalized coding values.
  if (!is_reading()) siz->refuse_unfinalized_values_of_tile(tile_row * tiles_across + tile_column);
  const CodecRect rect = tile_rect(tile_row, tile_column);
  // When reading without persistence or reopening, a tile that is empty or misses the restricted
  // region is marked released and gets no state, so the caller receives null.
  if (is_reading() && !persistent && !reopen_allowed &&
      (rect.is_empty() || !rects_meet(rect, restricted))) {
    entry->released = true;
    return nullptr;
  }
  // Recycled states are reused from the back of the list before a new one is allocated.
  const bool reused = !recycled.empty();
  TileState* state = nullptr;
  if (reused) {
    state = recycled.back().release();
    recycled.pop_back();
  } else {
    state = new TileState(*this, tile_row, tile_column);
  }
  // The entry points at the state before set-up, so the failure path in the catch can find it and
  // clear it through discard_tile_state.
  entry->state = state;
  try {
    if (reused) {
      state->reuse(tile_row, tile_column);
    } else {
      state->set_up();
    }
  } catch (...) {
    // An error thrown while the tile was set up leaves no half-built tile behind:
    // acquired again, it is set up afresh.
    discard_tile_state(state, false);
    throw;
  }
  return state;
}

void CodestreamState::recycle(std::unique_ptr<TileState> tile) {
  // The recycled tile must not stay the release candidate, or release_for_memory could pick a tile
  // that is no longer resident.
  if (release_candidate == tile.get()) release_candidate = nullptr;
  recycled.push_back(std::move(tile));
}

void CodestreamState::log_tile_parameters(int tile) {
  // Logging happens only when a parameter log is attached.
  if (parameter_log == nullptr) return;
  parameter_log->add_text(("Tile " + std::to_string(tile) + ":\n").c_str());
  siz->print_list_text(parameter_log, tile, tile, true);
  parameter_log->flush_text(false);
}

void CodestreamState::discard_tile_state(TileState* tile, bool entry_released) {
  // Leaving the resident list first moves the release candidate on before the tile is deleted.
  if (tile->resident) leave_resident_list(tile);
  if (tile_being_read == tile) tile_being_read = nullptr;
  if (tile->number >= 0) log_tile_parameters(tile->number);
  if (tile->entry != nullptr) {
    tile->entry->state = nullptr;
    tile->entry->released = entry_released;
  }
  // The number is saved because the tile is deleted before its parameters are.
  const int number = tile->number;
  delete tile;
  // After the state, whose progression may still point at the tile's POC object.
  if (entry_released && number >= 0) delete_released_tile_parameters(number);
}

void CodestreamState::delete_released_tile_parameters(int tile) {
  // Parameter objects are deleted only when reading.
  if (!is_reading()) return;
  for (ParameterGroup* group = siz.get(); group != nullptr; group = group->next_group()) {
    if (tile >= group->tile_count()) continue;
    // Starting at -1 includes the object used when c is -1, alongside each component's object.
    for (int c = -1; c < group->component_count(); ++c) {
      delete group->existing_object_for(tile, c);
    }
  }
}

// Unlike discard_tile_state, this skips unlinking, logging and parameter deletion: the resident
// links are cleared directly, and the list heads are reset once afterwards.
void CodestreamState::destroy_tile_states() {
  for (TileTableEntry& entry : table) {
    if (entry.state != nullptr) {
      TileState* tile = entry.state;
      tile->resident = false;
      tile->resident_next = tile->resident_previous = nullptr;
      entry.state = nullptr;
      delete tile;
    }
  }
  resident_head = resident_tail = release_candidate = nullptr;
  resident_count = 0;
  recycled.clear();
}

// --- Resident tiles --------------------------------------------------------------------

void CodestreamState::join_resident_list(TileState* tile) {
  // Joining twice has no effect. Tiles are appended at the tail, so the head is the oldest
  // resident tile.
  if (tile->resident) return;
  tile->resident = true;
  tile->resident_next = nullptr;
  tile->resident_previous = resident_tail;
  if (resident_tail != nullptr) {
    resident_tail->resident_next = tile;
  } else {
    resident_head = tile;
  }
  resident_tail = tile;
  ++resident_count;
  // The first resident tile found outside the restricted region becomes the release candidate if
  // there is none yet.
  if (release_candidate == nullptr && !rects_meet(tile->rect, restricted)) {
    release_candidate = tile;
  }
}

void CodestreamState::leave_resident_list(TileState* tile) {
  if (!tile->resident) return;
  // The candidate moves on before its tile leaves, so it never dangles.
  if (release_candidate == tile) release_candidate = tile->resident_next;
  if (tile->resident_previous != nullptr) {
    tile->resident_previous->resident_next = tile->resident_next;
  } else {
    resident_head = tile->resident_next;
  }
  if (tile->resident_next != nullptr) {
    tile->resident_next->resident_previous = tile->resident_previous;
  } else {
    resident_tail = tile->resident_previous;
  }
  tile->resident_next = tile->resident_previous = nullptr;
  tile->resident = false;
  --resident_count;
}

// Estimated memory is the chunks in use times the chunk data size, plus the pool's structure
// bytes.
std::int64_t CodestreamState::pool_memory_in_use() const {
  if (pool == nullptr) return 0;
  return pool->chunks_in_use() * kChunkDataBytes + pool->structure_bytes();
}

// Releases tiles until the resident count is within resident_limit and memory is within the pool's
// threshold. Each victim is the first tile outside the restricted region from the candidate
// onward, or else the oldest resident tile.
void CodestreamState::release_for_memory() {
  while (resident_count > 0) {
    if (resident_count <= resident_limit && pool_memory_in_use() <= pool->memory_threshold()) {
      return;
    }
    TileState* victim = nullptr;
    for (TileState* tile = release_candidate; tile != nullptr; tile = tile->resident_next) {
      if (!rects_meet(tile->rect, restricted)) {
        victim = tile;
        break;
      }
    }
    if (victim == nullptr) victim = resident_head;
    // The candidate is set to the victim, so a later search resumes from there.
    release_candidate = victim;
    release_tile(victim);
  }
}

void CodestreamState::release_tile(TileState* tile) {
  // unload() moves the candidate on when the tile leaves the list.
  tile->unload();
}

// --- Reset -----------------------------------------------------------------------------

void CodestreamState::reset() {
  ppm_store.reset();
  // The index belongs to the source: a new one may not be seekable.
  tlm_index.reset();
  // The byte budget is a setting of the image, which is compressed again.
  if (trimming != nullptr) trimming->restart();
  tlm_table.clear();
  // With rate_layers at 0, the next write_out or write_out_by_size may fix a new layer count.
  rate_layers = 0;
  generated_layers = 0;
  layer_bytes.clear();
  layer_targets.clear();
  layer_thresholds.clear();
  if (target != nullptr) set_up_area_records();
  // Every entry loses its addresses and its released mark, whether or not it holds a state.
  for (TileTableEntry& entry : table) {
    entry.clear_addresses();
    entry.headers_in_parameters = 0;
    if (entry.state == nullptr) {
      entry.released = false;
      continue;
    }
    // A tile still open refuses the restart; the error does not return.
    if (entry.state->is_open) {
      report_codestream_error("Tile " + std::to_string(entry.state->number) +
                              " is still open while the codestream starts again.");
    }
    entry.released = false;
    entry.state->prepare_restart();
  }
  recycled.clear();
  // Comments read belong to the old source; an image written again keeps the
  // application's comments, so that it comes out as it did.
  if (source != nullptr) {
    comments_.reset();
    renew_coding_parameter_groups();
  } else {
    remove_library_comments();
  }
  siz->reset_marks();
  // Every tile is set up again, with the values in force then.
  siz->release_fixed_coding_values();
  // forget_codestream_read runs before load_main_header: it re-reads the profile and re-runs
  // check_profile for the new source.
  forget_codestream_read();
  if (source != nullptr) {
    make_tile_length_index();
    load_main_header();
  }
  next_tile_part_address = 0;
  tile_being_read = nullptr;
  tile_parts = 0;
  // The order check resumes at tiles_before, as in set_fragment, because earlier fragments wrote
  // those tiles.
  profile0_tile_counter = profile == kProfile0 ? tiles_before : -1;
  profile0_checked_sot = -1;
  farthest_walked_sot = -1;
  reading_remaining_tile_parts = false;
  walked_to_end = false;
  tile_lengths_checked = false;
  open_tiles = 0;
  tile_acquired = false;
  parameter_log = nullptr;
  main_header_bytes = 0;
  // The output code reads these flags, so clearing them makes the next write-out start afresh,
  // with its warnings able to fire again.
  generation_started = false;
  generation_complete = false;
  tile_lengths_decided = false;
  overhead_known = false;
  short_tiles_warned = false;
  header_bytes_estimate = layer_overhead_estimate = main_header_estimate = 0;
  layer_comment_size = 0;
  layer_comment_layers = 0;
  identification_handled = false;
}

void CodestreamState::forget_codestream_read() {
  fewest_levels_seen = 100;
  most_layers = 1;
  offsets_y.clear();
  offsets_x.clear();
  // Without a source, only the reading statistics and offsets are cleared.
  if (source == nullptr) return;
  // The byte limit and its counting apart belonged to the previous source's reader.
  count_beyond_limit = false;
  data_cut = DataCut::none;
  data_cut_warned = false;
  // Violations found in the previous codestream's headers do not stop the checks of
  // the next one's.
  profile = 2;
  siz->read_int("profile", 0, 0, profile);
  // check_profile also resets the Profile-0 counter and profile0_checked_sot.
  check_profile();
}

void CodestreamState::renew_coding_parameter_groups() {
  // Deleting a group takes it out of the list with its tile and component objects.
  while (ParameterGroup* group = siz->next_group()) delete group;
  // Fresh, empty coding groups are attached behind SIZ, as at build time.
  attach_coding_parameter_groups();
}

// --- The block record ------------------------------------------------------------------

bool CodestreamState::is_lent(const CodeBlockRecord* record) const {
  // True only while the record is lent and the pointer is the codestream's own record; null is
  // never lent.
  return block_lent && record != nullptr && record == block_record.get();
}

const PrecinctState* CodestreamState::open_block_precinct() const {
  // While the record is not lent, no precinct is reported as owning it.
  return block_lent ? block_record->owner_precinct : nullptr;
}

// --- Comments --------------------------------------------------------------------------

CommentRecord* CodestreamState::append_comment() {
  // Walks to the end of the list, so comments keep the order in which they were appended.
  std::unique_ptr<CommentRecord>* link = &comments_;
  while (*link != nullptr) link = &(*link)->next;
  *link = std::make_unique<CommentRecord>();
  return link->get();
}

void CodestreamState::remove_library_comments() {
  std::unique_ptr<CommentRecord>* link = &comments_;
  while (*link != nullptr) {
    if ((*link)->made_by_library) {
      // The rest of the list is moved out first, so the assignment destroys only the removed
      // record and not its successors.
      std::unique_ptr<CommentRecord> rest = std::move((*link)->next);
      *link = std::move(rest);
    } else {
      link = &(*link)->next;
    }
  }
}

// Only the first matching record is removed; a record not in the list leaves the list unchanged.
void CodestreamState::remove_comment(CommentRecord* record) {
  for (std::unique_ptr<CommentRecord>* link = &comments_; *link != nullptr; link = &(*link)->next) {
    if (link->get() == record) {
      std::unique_ptr<CommentRecord> rest = std::move((*link)->next);
      *link = std::move(rest);
      return;
    }
  }
}

}  // namespace jp2codec
