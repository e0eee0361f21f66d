// Walks over a whole parameter list: handing a marker segment to the object it
// belongs to, writing the segments of a header, finalizing in a fixed order, and
// copying one list (or group) from another under a geometric transform.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codestream/markers.h"
#include "jp2codec/params.h"
#include "params/finalizing.h"
#include "params/fixed_coding_values.h"
#include "params/parameter_attribute.h"
#include "params/params_report.h"
#include "params/siz_arithmetic.h"

namespace jp2codec {

// --- Reading ---------------------------------------------------------------------

bool ParameterGroup::offer_segment(int code, int length, const std::uint8_t* bytes, int tile,
                                   int tile_part) {
  // Groups are tried from the list head in order, and the first whose claims_marker accepts the
  // segment decides the outcome; a false return means no group read it.
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    // A group whose tile count does not reach this tile cannot hold the segment, so it is passed
    // over rather than asked to claim it.
    if (group->tile_count_ <= tile) continue;
    // Stays -1, the tile-level position, unless claims_marker names a component for the segment.
    int component = -1;
    if (!group->claims_marker(code, length, bytes, component)) continue;
    // A component outside -1 to component_count_ - 1 ends the search with a warning, and no later
    // group is tried. For example, component 4 is refused when there are 4 components.
    if (component < -1 || component >= group->component_count_) {
      // Not read, as a segment that no group takes: the header reader goes on.
      const char* marker = marker_name(static_cast<std::uint16_t>(code));
      report_parameter_warning(std::string("The ") + (marker != nullptr ? marker : group->name_) +
                               " segment names component " + decimal(component) +
                               ", but the codestream's last component is " +
                               decimal(group->component_count_ - 1) + "; the segment is not read.");
      return false;
    }
    // Repeated segments of one kind fill successive instances: the walk below skips instances that
    // already carry a segment mark.
    ParameterGroup* object = group->object_for(tile, component, 0, false);
    while (object != nullptr && object->segment_mark_) object = object->next_instance_;
    // Every instance is already marked and none is free, so the segment is not taken.
    if (object == nullptr) return false;
    // A failed read leaves the object unmarked, so a later segment of the same kind can still try
    // this instance.
    if (!object->read_segment(code, length, bytes, tile_part)) return false;
    // The mark makes copy_instances_from refuse this object, and clearing untouched_ keeps copied
    // values from replacing what was read.
    object->segment_mark_ = true;
    object->untouched_ = false;
    if (group->instances_allowed_ && object->next_instance_ == nullptr) {
      object->append_instance();
    }
    return true;
  }
  return false;
}

// --- Writing ---------------------------------------------------------------------

ParameterGroup* ParameterGroup::segment_reference(ParameterGroup* tile_object, int tile,
                                                  int component) {
  // Chooses the nearest object that already carries a segment mark for the new segment to be
  // written against. The tile's own tile-level object is tried first, and only for a component.
  // Next comes the main-level object at this component, then the main object; nullptr means no
  // reference. For example, component 2 of tile 5 uses tile 5's object when that object is marked.
  if (component >= 0 && tile_object != nullptr && tile_object->tile_ == tile &&
      tile_object->segment_mark_) {
    return tile_object;
  }
  ParameterGroup* below = object_for(-1, component, 0, true);
  if (below != nullptr && below->segment_mark_) return below;
  ParameterGroup* main = main_object();
  return main != nullptr && main->segment_mark_ ? main : nullptr;
}

std::int64_t ParameterGroup::write_instances(ByteOutput* out, ParameterGroup* reference,
                                             int tile_part) {
  std::int64_t total = 0;
  // Instances are written in chain order, each against the one before it once that one holds a
  // mark.
  for (ParameterGroup* each = this; each != nullptr; each = each->next_instance_) {
    // An object is never written against itself.
    if (reference == each) reference = nullptr;
    const int count = each->write_segment(out, reference, tile_part);
    // Only a write that produced output sets the mark and adds to the total. A zero or negative
    // count adds nothing.
    if (count > 0) {
      each->segment_mark_ = true;
      total += count;
    }
    // An unmarked instance gives the next one no reference, even if an earlier instance was
    // marked.
    reference = each->segment_mark_ ? each : nullptr;
  }
  return total;
}

// Writes, group by group, the tile-level position (-1) and then each component of one tile. The
// sum of what write_instances returns is the result.
std::int64_t ParameterGroup::write_all_segments(ByteOutput* out, int tile, int tile_part) {
  std::int64_t total = 0;
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    if (group->tile_count_ <= tile) continue;
    // Called with true, this can return an object of another position, such as the main object.
    // The tile_ check below tells whether the tile has its own object.
    ParameterGroup* tile_object = group->object_for(tile, -1, 0, true);
    const bool tile_marked =
        tile_object != nullptr && tile_object->tile_ == tile && tile_object->segment_mark_;
    for (int c = -1; c < group->component_count_; ++c) {
      ParameterGroup* object = group->object_for(tile, c, 0, true);
      if (object == nullptr) continue;
      // An object inherited from another tile is written only when the tile's own tile-level
      // object is marked. Otherwise the inherited values need no segment here.
      if (object->tile_ != tile && !tile_marked) continue;
      // The object found belongs to another component. Only groups with segment_per_component_
      // write it again, refetched for this position with the last argument false.
      if (object->component_ != c) {
        if (!group->segment_per_component_) continue;
        object = group->object_for(tile, c, 0, false);
        if (object == nullptr) continue;
      }
      ParameterGroup* reference = group->segment_reference(tile_object, tile, c);
      // Guards against writing an object relative to itself when the reference search lands on the
      // same object.
      if (reference == object) reference = nullptr;
      total += object->write_instances(out, reference, tile_part);
    }
  }
  return total;
}

// --- Finalizing ------------------------------------------------------------------

void ParameterGroup::finalize_object_and_instances() {
  // Finalizes each instance in chain order, starting at this object.
  for (ParameterGroup* each = this; each != nullptr; each = each->next_instance_) {
    each->finalize();
  }
}

void ParameterGroup::finalize_list() {
  // The Finalizing scope raises the list head's finalizing_ count for its lifetime and lowers it
  // again on any exit from this scope.
  ChangeGuard guard(this);
  Finalizing finalizing(this, nullptr);
  finalize_every_object();
  // With no object given, done() records that the whole list was finalized once.
  // refuse_unfinalized_values_of_tile checks this flag.
  finalizing.done();
  // The label text is built only when the guard checks; otherwise an empty string is passed.
  guard.settle(guard.checks() ? std::string("finalize_list") : std::string());
}

// For each group the order is fixed: the main object, then main-level component objects, then each
// tile's tile-level and component objects. One group is done before the next group starts.
void ParameterGroup::finalize_every_object() {
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    group->finalize_object_and_instances();
    for (int c = 0; c < group->component_count_; ++c) {
      ParameterGroup* object = group->entry(-1, c);
      // entry can return an object that sits at another position. The exact-position test
      // finalizes only objects that own this position, so shared objects are not finalized again
      // here.
      if (object != nullptr && object->tile_ == -1 && object->component_ == c) {
        object->finalize_object_and_instances();
      }
    }
    for (int t = 0; t < group->tile_count_; ++t) {
      for (int c = -1; c < group->component_count_; ++c) {
        ParameterGroup* object = group->entry(t, c);
        if (object != nullptr && object->tile_ == t && object->component_ == c) {
          object->finalize_object_and_instances();
        }
      }
    }
  }
}

void ParameterGroup::finalize_tile(int tile) {
  ChangeGuard guard(this);
  Finalizing finalizing(this, nullptr);
  finalize_objects_of_tile(tile);
  finalizing.done();
  guard.settle(guard.checks() ? "finalize_tile(" + decimal(tile) + ")" : std::string());
}

// A negative tile means the main level: the main object and its component objects. A tile of zero
// or more covers that tile's tile-level and component objects.
void ParameterGroup::finalize_objects_of_tile(int tile) {
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    if (tile >= group->tile_count_) continue;
    if (tile < 0) group->finalize_object_and_instances();
    for (int c = tile < 0 ? 0 : -1; c < group->component_count_; ++c) {
      ParameterGroup* object = group->entry(tile, c);
      // Only objects that own exactly this tile and component are finalized. Excluding the group
      // itself keeps the main object out of a tile pass.
      if (object != nullptr && object != group && object->tile_ == tile &&
          object->component_ == c) {
        object->finalize_object_and_instances();
      }
    }
  }
}

ParameterGroup::Finalizing::Finalizing(ParameterGroup* list, ParameterGroup* object)
    : head_(list->list_head_), object_(object) {
  // Registered on the list head, whichever object of the list was passed in.
  ++head_->finalizing_;
}

ParameterGroup::Finalizing::~Finalizing() { --head_->finalizing_; }

void ParameterGroup::Finalizing::done() {
  if (object_ == nullptr) {
    head_->finalized_once_ = true;
    return;
  }
  // For a single object, done() clears finalize_due on each of its attributes, which ends the
  // refusal in refuse_unfinalized_values_of_tile for that object.
  for (const auto& attribute : object_->attributes_) attribute->finalize_due = false;
}

namespace {

// The kinds whose finalize derives values that a tile is set up from.
bool derives_coding_values(ParameterGroup* group) {
  // Only these three kinds are examined when a tile is acquired; other groups are never refused
  // there.
  return dynamic_cast<CodParameters*>(group) != nullptr ||
         dynamic_cast<QcdParameters*>(group) != nullptr ||
         dynamic_cast<RgnParameters*>(group) != nullptr;
}

// Values that every finalize leaves readable at a position (component -1: the tile's).
std::vector<const char*> finalized_values(ParameterGroup* group, int component) {
  if (dynamic_cast<CodParameters*>(group) != nullptr) {
    // COD has tile-level values and per-component values. QCD and the remaining kind only have
    // per-component values.
    if (component < 0) return {"layers", "progression"};
    return {"levels", "reversible", "kernel", "block_size", "block_modes"};
  }
  if (component < 0) return {};
  if (dynamic_cast<QcdParameters*>(group) != nullptr) return {"guard_bits"};
  // Reached only for the third kind in derives_coding_values, because the caller filters with it
  // first.
  return {"roi_levels"};
}

const char kFinalizeHow[] =
    "call finalize_list on the parameter list (get_parameter_root) after the last attribute "
    "text or store and before acquire_tile; it derives what was left out, such as the "
    "quantisation";

}  // namespace

// Three checks run before a tile is used. The list must have been finalized once. No attribute at
// the main or tile level may still be flagged finalize_due. Each derived value named by
// finalized_values must be readable at the tile.
void ParameterGroup::refuse_unfinalized_values_of_tile(int tile) {
  const std::string which = "tile " + decimal(tile);
  if (!list_head_->finalized_once_) {
    report_parameter_error("The coding parameters were never finalized, yet " + which +
                           " was acquired: " + kFinalizeHow + ".");
  }
  for (ParameterGroup* group = list_head_; group != nullptr; group = group->next_group_) {
    if (!derives_coding_values(group) || tile >= group->tile_count_) continue;
    for (int c = -1; c < group->component_count_; ++c) {
      // Both the main level (-1) and the tile itself are scanned, so a main-level change made
      // after finalizing is caught too.
      for (int t : {-1, tile}) {
        for (ParameterGroup* each = group->existing_object_for(t, c); each != nullptr;
             each = each->next_instance_) {
          for (const auto& attribute : each->attributes_) {
            if (!attribute->finalize_due) continue;
            report_parameter_error(
                std::string("The ") + group->name_ + " value " + quoted(attribute->name()) +
                object_position(each) + " was changed after the coding parameters were last "
                "finalized, and " + which + " was acquired without finalizing them again: what "
                "finalize derives from it (the quantisation, the kernel, defaults) would not "
                "follow it. Call finalize_list (or finalize_tile for values of one tile alone) "
                "after the last change and before acquire_tile.");
          }
        }
      }
    }
    for (int c = -1; c < group->component_count_; ++c) {
      // Called with true, this may give an inherited object. What matters is that the value is
      // readable wherever the tile will take it from.
      ParameterGroup* object = group->object_for(tile, c, 0, true);
      if (object == nullptr) continue;
      for (const char* name : finalized_values(group, c)) {
        ParameterAttribute* attribute = object->find_attribute(name);
        // An attribute that is absent or has no fields is skipped at the check below and never
        // reported.
        const int fields = attribute != nullptr ? attribute->field_count() : 0;
        // A 'B' field is read as 'B'; every other kind is read as 'I'.
        const char kind = fields > 0 ? attribute->element(0).kind : 'I';
        Value value;
        if (fields == 0 || object->read_value(name, 0, 0, kind == 'B' ? 'B' : 'I', value, true, true, true)) {
          continue;
        }
        report_parameter_error(std::string("The coding parameters of ") + which +
                               " are not finalized: the " + group->name_ + " value " + quoted(name) +
                               (c >= 0 ? " of component " + decimal(c) : std::string()) +
                               " that finalize derives is missing. " + kFinalizeHow + ".");
      }
    }
  }
}

// --- Copying ---------------------------------------------------------------------

void ParameterGroup::copy_instances_from(ParameterGroup* source, int instance, int skip_components,
                                         int discard_levels, bool transpose, bool vertical_flip,
                                         bool horizontal_flip) {
  // Target instances are paired with source instances by place in their chains. The target chain
  // is lengthened with append_instance when it is shorter than the source chain.
  ParameterGroup* target = this;
  ParameterGroup* last = nullptr;
  for (ParameterGroup* from = source; from != nullptr; from = from->next_instance_) {
    if (target == nullptr) {
      target = last->append_instance();
      // A failed append ends the copy, so later source instances are not copied.
      if (target == nullptr) return;
    }
    // A negative instance copies all instances. Otherwise only the source instance whose instance_
    // matches is copied, though the target still advances in step.
    if (instance < 0 || instance == from->instance_) {
      if (target->segment_mark_) {
        report_parameter_error(std::string("Cannot copy into ") + name_ +
                               " parameters that were already read from or written to a "
                               "marker segment.");
      }
      // A target that was read, written or otherwise touched keeps its values; only untouched
      // targets take copied ones.
      if (target->untouched_) {
        // An untouched object holds only what a finalize derived: the copied values
        // take its place, and the next finalize derives the rest again from them.
        if (from->holds_own_values()) target->forget_finalized_values();
        target->copy_with_transform(from, skip_components, discard_levels, transpose, vertical_flip,
                                    horizontal_flip);
      }
    }
    last = target;
    target = target->next_instance_;
  }
}

// True as soon as any attribute holds at least one record.
bool ParameterGroup::holds_own_values() const {
  for (const auto& attribute : attributes_) {
    if (attribute->records() > 0) return true;
  }
  return false;
}

void ParameterGroup::forget_finalized_values() {
  for (const auto& attribute : attributes_) forget_own_values(attribute->name());
}

void ParameterGroup::copy_position_from(ParameterGroup* source, int source_tile, int target_tile,
                                        int instance, int skip_components, int discard_levels,
                                        bool transpose, bool vertical_flip, bool horizontal_flip) {
  // A tile beyond either group's tile count leaves both groups unchanged.
  if (source_tile >= source->tile_count_ || target_tile >= tile_count_) return;
  ParameterGroup* from = source->object_for(source_tile, -1, 0, true);
  if (from != nullptr) {
    ParameterGroup* to = nullptr;
    // A negative target tile means the main object. Otherwise a tile-level copy happens only when
    // the source tile has its own object, which is then copied into the target's object fetched
    // with false.
    if (target_tile < 0) {
      to = this;
    } else if (from->tile_ == source_tile) {
      to = object_for(target_tile, -1, 0, false);
    }
    if (to != nullptr) {
      to->copy_instances_from(from, instance, skip_components, discard_levels, transpose,
                              vertical_flip, horizontal_flip);
    }
  }
  for (int c = 0; c < component_count_; ++c) {
    // Widened to 64 bits so a large skip cannot overflow. For example, with skip 2, target
    // component 0 takes source component 2; the loop stops once c + skip passes the source's last
    // component.
    const std::int64_t source_component = std::int64_t{c} + skip_components;
    if (source_component >= source->component_count_) break;
    const int sc = static_cast<int>(source_component);
    ParameterGroup* component_from = source->object_for(source_tile, sc, 0, true);
    ParameterGroup* component_to = object_for(target_tile, c, 0, true);
    if (component_from == nullptr || component_to == nullptr) continue;
    const bool source_own =
        component_from->tile_ == source_tile && component_from->component_ == sc;
    const bool target_own = component_to->tile_ == target_tile && component_to->component_ == c;
    // Both sides only inherit here, so there is nothing positional to copy.
    if (!source_own && !target_own) continue;
    // When the source owns this position, the target is refetched with false for this exact
    // position. When only the target owns it, the target's own object takes the copy.
    if (source_own) component_to = object_for(target_tile, c, 0, false);
    if (component_to == nullptr) continue;
    component_to->copy_instances_from(component_from, instance, skip_components, discard_levels,
                                      transpose, vertical_flip, horizontal_flip);
  }
}

namespace {

// Target component c takes source component c + skip_components and the deepest levels
// are the ones dropped: negative counts name neither, so they are refused before any
// group is changed.
void refuse_negative_counts(int skip_components, int discard_levels) {
  if (skip_components < 0) {
    report_parameter_error("Cannot skip " + decimal(skip_components) + " components.");
  }
  if (discard_levels < 0) {
    report_parameter_error("Cannot discard " + decimal(discard_levels) + " levels.");
  }
}

}  // namespace

void ParameterGroup::copy_group_from(ParameterGroup* source, int source_tile, int target_tile,
                                     int instance, int skip_components, int discard_levels,
                                     bool transpose, bool vertical_flip, bool horizontal_flip) {
  // Both ends must be main objects. When a check fails, report_parameter_error receives the
  // reason.
  if (source == nullptr || source != source->main_object() || this != main_object()) {
    report_parameter_error(std::string("Parameters can only be copied between main objects; "
                                       "the target is the ") +
                           name_ + " group.");
  }
  if (std::strcmp(source->name_, name_) != 0) {
    report_parameter_error(std::string("Cannot copy ") + source->name_ + " parameters into " +
                           name_ + " parameters.");
  }
  // Checked before the guard and before any group is changed.
  refuse_negative_counts(skip_components, discard_levels);
  ChangeGuard guard(this);
  copy_groups_from(source, source_tile, target_tile, instance, skip_components, discard_levels, transpose,
                   vertical_flip, horizontal_flip);
  guard.settle(guard.checks() ? std::string("copy_group_from") : std::string());
}

void ParameterGroup::copy_groups_from(ParameterGroup* source, int source_tile, int target_tile, int instance,
                                      int skip_components, int discard_levels, bool transpose,
                                      bool vertical_flip, bool horizontal_flip) {
  copy_position_from(source, source_tile, target_tile, instance, skip_components, discard_levels,
                     transpose, vertical_flip, horizontal_flip);
  // Only when both groups head their lists does the copy go on to the later groups. They are
  // paired by position and stop at the end of the shorter list.
  if (source->list_head_ != source || list_head_ != this) return;
  ParameterGroup* to = next_group_;
  for (ParameterGroup* from = source->next_group_; from != nullptr && to != nullptr;
       from = from->next_group_, to = to->next_group_) {
    // Paired groups must have the same name; a mismatch is reported for that pair.
    if (std::strcmp(from->name_, to->name_) != 0) {
      report_parameter_error(std::string("Cannot copy ") + from->name_ + " parameters into " +
                             to->name_ + " parameters.");
    }
    to->copy_position_from(from, source_tile, target_tile, instance, skip_components,
                           discard_levels, transpose, vertical_flip, horizontal_flip);
  }
}

namespace {

// Tiles across and down of the SIZ group of a group's list; none when it does not
// give its grid.
bool tile_grid_of(ParameterGroup* group, std::int64_t& across, std::int64_t& down) {
  ParameterGroup* siz = group->lookup_group("SIZ");
  int extent[2], tile_size[2], tile_origin[2];
  for (int field = 0; field < 2; ++field) {
    if (siz == nullptr || !siz->read_int("extent", 0, field, extent[field]) ||
        !siz->read_int("tile_size", 0, field, tile_size[field]) ||
        !siz->read_int("tile_origin", 0, field, tile_origin[field]) || tile_size[field] < 1) {
      return false;
    }
  }
  down = ceil_div(std::int64_t{extent[0]} - tile_origin[0], tile_size[0]);
  across = ceil_div(std::int64_t{extent[1]} - tile_origin[1], tile_size[1]);
  // For example, an extent of 1024 with origin 0 and tile size 256 gives 4 tiles along that axis.
  return down > 0 && across > 0;
}

// For each source tile, the target tile that covers what it covered under the
// transform: the grid is transposed first, then flipped, as the samples and the SIZ
// geometry are. Without a tile grid of the source that fits both groups, tile t stays
// tile t.
std::vector<int> transformed_tile_numbers(ParameterGroup* source, ParameterGroup* target,
                                          bool transpose, bool vertical_flip,
                                          bool horizontal_flip) {
  // Identity numbering over the tiles both groups have. It is returned unchanged unless the grid's
  // count matches both tile counts.
  const int tiles = std::min(source->tile_count(), target->tile_count());
  std::vector<int> numbers(static_cast<std::size_t>(std::max(tiles, 0)));
  for (int t = 0; t < tiles; ++t) numbers[static_cast<std::size_t>(t)] = t;
  std::int64_t across = 0, down = 0;
  if (!tile_grid_of(source, across, down) || across * down != source->tile_count() ||
      source->tile_count() != target->tile_count()) {
    return numbers;
  }
  const std::int64_t target_across = transpose ? down : across;
  const std::int64_t target_down = transpose ? across : down;
  for (int t = 0; t < tiles; ++t) {
    // Example: 3 across and 2 down with transpose alone. Tile 1 is at row 0, column 1; after the
    // swap it is at row 1, column 0. With 2 tiles across the target, it becomes tile 2.
    std::int64_t row = t / across, column = t % across;
    if (transpose) std::swap(row, column);
    // Flips are applied in the transposed grid, so they use the target's dimensions.
    if (vertical_flip) row = target_down - 1 - row;
    if (horizontal_flip) column = target_across - 1 - column;
    numbers[static_cast<std::size_t>(t)] = static_cast<int>(row * target_across + column);
  }
  return numbers;
}

}  // namespace

void ParameterGroup::copy_list_from(ParameterGroup* source, int skip_components, int discard_levels,
                                    bool transpose, bool vertical_flip, bool horizontal_flip) {
  // Negative counts are refused before the guard is set up and before any group is copied.
  refuse_negative_counts(skip_components, discard_levels);
  ChangeGuard guard(this);
  copy_every_group_from(source, skip_components, discard_levels, transpose, vertical_flip, horizontal_flip);
  guard.settle(guard.checks() ? std::string("copy_list_from") : std::string());
}

void ParameterGroup::copy_every_group_from(ParameterGroup* source, int skip_components, int discard_levels,
                                           bool transpose, bool vertical_flip, bool horizontal_flip) {
  // Groups of the two lists are paired by position from their heads. The walk ends at the shorter
  // list.
  ParameterGroup* to = list_head_;
  for (ParameterGroup* from = source->list_head_; from != nullptr && to != nullptr;
       from = from->next_group_, to = to->next_group_) {
    if (std::strcmp(from->name_, to->name_) != 0) {
      report_parameter_error(std::string("Cannot copy ") + from->name_ + " parameters into " +
                             to->name_ + " parameters.");
    }
    // Main level first: -1 for both tiles and -1 for the instance copies every instance of the
    // main and main-level component objects.
    to->copy_position_from(from, -1, -1, -1, skip_components, discard_levels, transpose,
                           vertical_flip, horizontal_flip);
    // Each source tile's own parameters follow it to its place in the transformed grid.
    const std::vector<int> target_tiles =
        transformed_tile_numbers(from, to, transpose, vertical_flip, horizontal_flip);
    for (int t = 0; t < static_cast<int>(target_tiles.size()); ++t) {
      const int target_tile = target_tiles[static_cast<std::size_t>(t)];
      to->copy_position_from(from, t, target_tile, -1, skip_components, discard_levels, transpose,
                             vertical_flip, horizontal_flip);
    }
  }
}

}  // namespace jp2codec
