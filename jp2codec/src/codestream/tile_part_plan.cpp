/*
 * Predicts how many tile-parts each tile will be split into, so the TLM reservation can be checked
 * for tiles that are not set up yet. A set-up tile is asked through its TilePartOutput. Any other
 * has a ProgressionLayout rebuilt from its coding parameters as they stand, which a
 * ProgressionIterator walks for count_tile_parts. most_tile_parts_needed and
 * tile_beyond_reservation visit the tile table, while image_tile_beyond_reservation covers the
 * whole image. guard_tile_part_reservation hands the table check to siz for tiles still to come.
 */
#include "codestream/tile_part_plan.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codestream/codestream_state.h"
#include "codestream/tile_geometry.h"
#include "codestream/tile_part_output.h"
#include "codestream/tile_state.h"
#include "jp2codec/params.h"
#include "tier2/progression_iterator.h"
#include "tier2/progression_layout.h"
#include "tier2/tile_part_writer.h"

namespace jp2codec {

namespace {

constexpr int kLargestPrecinctExponent = 15;

// The fallback when there is no group or the value cannot be read; flag_or below works the same
// way.
int int_or(ParameterGroup* object, const char* name, int record, int field, int fallback) {
  int value = fallback;
  return object != nullptr && object->read_int(name, record, field, value) ? value : fallback;
}

bool flag_or(ParameterGroup* object, const char* name, int record, int field, bool fallback) {
  bool value = fallback;
  return object != nullptr && object->read_bool(name, record, field, value) ? value : fallback;
}

// Floor of log2: 64 gives 6, 100 gives 6, and 1 or anything below gives 0.
int exponent_of(int size) {
  int exponent = 0;
  while (size > 1) {
    size >>= 1;
    ++exponent;
  }
  return exponent;
}

// The resolutions of a tile-component with their precinct partitions, laid out as the
// tile's set-up lays them out from the same values.
ProgressionLayout::Component planned_component(CodestreamState& codestream, int tile, int c,
                                               const CodecRect& rect, CodecPoint anchor) {
  ParameterGroup* cod = codestream.tile_object("COD", tile, c);
  // Same defaults as tile set-up: 5 levels and no explicit precincts.
  const int levels = int_or(cod, "levels", 0, 0, 5);
  const bool use_precincts = flag_or(cod, "use_precincts", 0, 0, false);
  ProgressionLayout::Component component;
  component.sampling = codestream.sampling[static_cast<std::size_t>(c)];
  component.resolutions.resize(static_cast<std::size_t>(std::max(levels, 0)) + 1);
  CodecRect region = ceil_div_rect(rect, component.sampling);
  for (int r = levels; r >= 0; --r) {
    // Without explicit precincts, one 2^15 × 2^15 cell covers the resolution.
    CodecPoint size(1 << kLargestPrecinctExponent, 1 << kLargestPrecinctExponent);
    if (use_precincts) {
      // precinct_size records run from the top resolution down: with 5 levels, resolution 5 reads
      // record 0 and resolution 0 reads record 5. Field 0 is the height and field 1 the width.
      size = CodecPoint(int_or(cod, "precinct_size", levels - r, 0, size.y),
                        int_or(cod, "precinct_size", levels - r, 1, size.x));
    }
    ProgressionLayout::Resolution& resolution = component.resolutions[static_cast<std::size_t>(r)];
    resolution.precinct_log2 = CodecPoint(exponent_of(size.y), exponent_of(size.x));
    resolution.precinct_range = partition_indices(anchor, size, region);
    // The next lower resolution is the low-pass band of this one.
    region = band_region(region, false, false);
  }
  return component;
}

// The tile's canvas rectangle within the whole image (a fragment's codestream narrows
// its own image to the fragment).
CodecRect whole_image_tile_rect(CodestreamState& codestream, int row, int column) {
  int origin[2] = {0, 0};
  int extent[2] = {0, 0};
  std::int64_t start[2];
  std::int64_t end[2];
  const int index[2] = {row, column};
  const CodecPoint grid_origin = codestream.tile_grid.origin;
  const CodecPoint grid_size = codestream.tile_grid.size;
  for (int axis = 0; axis < 2; ++axis) {
    codestream.siz->read_int("image_origin", 0, axis, origin[axis]);
    codestream.siz->read_int("extent", 0, axis, extent[axis]);
    // In 64 bits, as tile_rect: a cell may reach beyond 2^31 past the image.
    const std::int64_t first = axis == 0 ? grid_origin.y : grid_origin.x;
    const std::int64_t size = axis == 0 ? grid_size.y : grid_size.x;
    // Cell start and end are clamped to the image: grid origin 0, cell size 512, index 2 and
    // extent 1200 give 1024 to 1200, which is 176 wide. A cell wholly outside ends at its start
    // and is empty.
    start[axis] = std::max<std::int64_t>(first + index[axis] * size, origin[axis]);
    end[axis] = std::max(start[axis], std::min<std::int64_t>(first + (index[axis] + std::int64_t{1}) * size, extent[axis]));
  }
  return CodecRect(CodecPoint(static_cast<int>(start[0]), static_cast<int>(start[1])),
                   CodecPoint(static_cast<int>(end[0] - start[0]), static_cast<int>(end[1] - start[1])));
}

// The tile-parts a tile not set up yet will need, from its values as they stand.
int planned_tile_parts(CodestreamState& codestream, int row, int column) {
  const int tile = row * codestream.tiles_across + column;
  ParameterGroup* layout_group = codestream.tile_object(LayoutParameters::kGroupName, tile);
  // Only the three division bits count.
  const int division = int_or(layout_group, "tile_part_division", 0, 0, 0) &
                       (kDivideByResolution | kDivideByLayer | kDivideByComponent);
  ProgressionLayout layout;
  layout.changes = progression_changes_of(codestream, tile);
  // Undivided and in one order, every packet goes in one tile-part.
  if (division == 0 && layout.changes.empty()) return 1;
  ParameterGroup* cod = codestream.tile_object("COD", tile);
  layout.tile = whole_image_tile_rect(codestream, row, column);
  layout.anchor = CodecPoint(flag_or(cod, "partition_origin", 0, 0, false) ? 1 : 0,
                             flag_or(cod, "partition_origin", 0, 1, false) ? 1 : 0);
  // At least one layer, and LRCP when no progression is given.
  layout.layers = std::max(1, int_or(cod, "layers", 0, 0, 1));
  layout.order = int_or(cod, "progression", 0, 0, kLRCP);
  for (int c = 0; c < codestream.components; ++c) {
    layout.components.push_back(planned_component(codestream, tile, c, layout.tile, layout.anchor));
  }
  ProgressionIterator walk(layout);
  walk.allow_instances(INT32_MAX);
  return count_tile_parts(walk, division);
}

template <typename Action>
void for_each_table_tile(CodestreamState& codestream, Action action) {
  for (int r = 0; r < codestream.table_rows; ++r) {
    for (int c = 0; c < codestream.table_columns; ++c) {
      TileTableEntry& entry =
          codestream.table[static_cast<std::size_t>(r) * static_cast<std::size_t>(codestream.table_columns) + c];
      // Released entries are skipped; rows and columns are passed as image positions, with the
      // table's first row and column added.
      if (!entry.released) action(entry, codestream.table_first_row + r, codestream.table_first_column + c);
    }
  }
}

}  // namespace

int most_tile_parts_needed(CodestreamState& codestream) {
  int most = 0;
  for_each_table_tile(codestream, [&](TileTableEntry& entry, int row, int column) {
    // A set-up tile counts by its own layout and gives 0 once a tile-part is out. A table tile not
    // set up, or with no state, is planned from its values.
    const bool set_up = entry.state != nullptr && entry.state->is_set_up;
    most = std::max(most, set_up ? part_output_of(*entry.state).tile_parts_needed()
                                 : planned_tile_parts(codestream, row, column));
  });
  return most;
}

std::string tile_beyond_reservation(CodestreamState& codestream) {
  if (!codestream.tlm_table.is_used()) return std::string();
  const int reserved = codestream.tlm_table.entries_per_tile();
  std::string found;
  for_each_table_tile(codestream, [&](TileTableEntry& entry, int row, int column) {
    // Stops at the first tile found. Set-up tiles are left out, since
    // check_tile_parts_can_be_written checks them when they are set up.
    if (!found.empty() || (entry.state != nullptr && entry.state->is_set_up)) return;
    const int parts = planned_tile_parts(codestream, row, column);
    if (parts > reserved) {
      found = "tile " + std::to_string(row * codestream.tiles_across + column) + " would need " +
              std::to_string(parts) + " tile-parts, more than the " + std::to_string(reserved) +
              " per tile that TLM reserves";
    }
  });
  return found;
}

std::string image_tile_beyond_reservation(CodestreamState& codestream) {
  if (!codestream.tlm_table.is_used()) return std::string();
  const int reserved = codestream.tlm_table.entries_per_tile();
  for (int row = 0; row < codestream.tiles_down; ++row) {
    for (int column = 0; column < codestream.tiles_across; ++column) {
      // Tiles outside the table window have no state here and are planned from their values.
      const int table_row = row - codestream.table_first_row;
      const int table_column = column - codestream.table_first_column;
      TileState* tile = nullptr;
      if (table_row >= 0 && table_row < codestream.table_rows && table_column >= 0 &&
          table_column < codestream.table_columns) {
        tile = codestream.table[static_cast<std::size_t>(table_row) * static_cast<std::size_t>(codestream.table_columns) +
                                static_cast<std::size_t>(table_column)]
                   .state;
      }
      // As in most_tile_parts_needed, a set-up tile counts by its layout and any other by its
      // planned split.
      const int parts = tile != nullptr && tile->is_set_up ? part_output_of(*tile).tile_parts_needed()
                                                           : planned_tile_parts(codestream, row, column);
      if (parts > reserved) {
        return "tile " + std::to_string(row * codestream.tiles_across + column) + " would need " +
               std::to_string(parts) + " tile-parts, more than the " + std::to_string(reserved) +
               " per tile that TLM reserves";
      }
    }
  }
  return std::string();
}

void CodestreamState::guard_tile_part_reservation() {
  // The check goes to siz as a callback on this codestream, so it sees tile values as they stand
  // when siz runs it.
  siz->promise_to_later_tiles([this] { return tile_beyond_reservation(*this); });
}

}  // namespace jp2codec
