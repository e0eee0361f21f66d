#include "tier2/progression_iterator.h"

#include <algorithm>

namespace jp2codec {

namespace {

int64_t sweep_extent(int precinct_log2, int shift, int sampling) {
  return (int64_t{1} << (precinct_log2 + shift)) * sampling;
}

}  // namespace

ProgressionIterator::ProgressionIterator(const ProgressionLayout& layout) : layout_(layout) {
  const int components = static_cast<int>(layout_.components.size());
  for (const ProgressionLayout::Component& component : layout_.components) {
    resolution_limit_ = std::max(resolution_limit_, static_cast<int>(component.resolutions.size()));
  }
  first_slot_.assign(static_cast<std::size_t>(components) * resolution_limit_, 0);
  int64_t slots = 0;
  for (int c = 0; c < components; ++c) {
    const int resolutions = static_cast<int>(layout_.components[c].resolutions.size());
    for (int r = 0; r < resolutions; ++r) {
      first_slot_[slot_key(c, r)] = slots;
      slots += precinct_count(c, r);
      packets_expected_ += precinct_count(c, r) * layout_.layers;
    }
  }
  walk_.next_layer.assign(static_cast<std::size_t>(slots), 0);
  walk_.cursors.assign(first_slot_.size(), 0);
  next_progression();
  saved_ = walk_;
}

int64_t ProgressionIterator::precinct_count(int c, int r) const {
  if (!has_resolution(c, r)) return 0;
  const CodecRect& range = layout_.components[c].resolutions[r].precinct_range;
  return static_cast<int64_t>(std::max(range.size.y, 0)) * std::max(range.size.x, 0);
}

bool ProgressionIterator::next_progression() {
  Walk& w = walk_;
  ProgressionLayout::Change& p = w.progression;
  const int components = static_cast<int>(layout_.components.size());
  if (layout_.changes.empty()) {
    if (w.change >= 0) return false;
    w.change = 0;
    p = ProgressionLayout::Change{0, 0, layout_.layers, resolution_limit_, components, layout_.order};
  } else {
    const std::size_t next = static_cast<std::size_t>(w.change + 1);
    if (next >= layout_.changes.size()) return false;
    if (layout_.changes[next].instance >= instances_allowed_) {
      waiting_ = true;
      return false;
    }
    p = layout_.changes[next];
    ++w.change;
  }
  p.layer_end = std::min(p.layer_end, layout_.layers);
  p.component_end = std::min(p.component_end, components);
  p.resolution_end = std::min(p.resolution_end, resolution_limit_);
  w.layer = 0;
  w.component = p.first_component;
  w.resolution = p.first_resolution;
  w.precinct = 0;
  restart_sweep();
  if (p.order >= kRPCL) std::fill(w.cursors.begin(), w.cursors.end(), 0);
  return true;
}

void ProgressionIterator::restart_sweep() {
  walk_.y = layout_.tile.origin.y;
  walk_.x = layout_.tile.origin.x;
  walk_.heap_ready = false;
}

bool ProgressionIterator::next_packet(PacketPosition& position) {
  waiting_ = false;
  while (walk_.packets_done < packets_expected_ && !walk_.exhausted) {
    const int order = walk_.progression.order;
    bool found = false;
    if (order == kLRCP || order == kRLCP) {
      found = walk_layer_order(position);
    } else if (order >= kRPCL && order <= kCPRL) {
      found = walk_position_order(position);
    }
    if (found) return true;
    if (!next_progression()) {
      if (waiting_) return false;  // a later tile-part goes on
      walk_.exhausted = true;
    }
  }
  return false;
}

void ProgressionIterator::take_changes(const std::vector<ProgressionLayout::Change>& changes) {
  if (changes.size() <= layout_.changes.size()) return;
  const bool first_changes = layout_.changes.empty();
  layout_.changes = changes;
  if (first_changes) {
    // The coding style's order gives way at once: the records are walked from the
    // first, past the packets already taken.
    walk_.change = -1;
    walk_.exhausted = !next_progression();
    return;
  }
  if (walk_.exhausted && next_progression()) walk_.exhausted = false;
}

bool ProgressionIterator::peek_packet(PacketPosition& position) {
  taking_ = false;
  const bool found = next_packet(position);
  taking_ = true;
  return found;
}

bool ProgressionIterator::emit(int c, int r, int64_t p, PacketPosition& position) {
  int32_t& next_layer = walk_.next_layer[static_cast<std::size_t>(slot_index(c, r, p))];
  const int columns = layout_.components[c].resolutions[r].precinct_range.size.x;
  position.layer = next_layer;
  position.resolution = r;
  position.component = c;
  position.precinct = CodecPoint(static_cast<int>(p / columns), static_cast<int>(p % columns));
  if (taking_) {
    ++next_layer;
    ++walk_.packets_done;
  }
  return true;
}

bool ProgressionIterator::walk_layer_order(PacketPosition& position) {
  Walk& w = walk_;
  const ProgressionLayout::Change& p = w.progression;
  const bool layer_first = p.order == kLRCP;
  int& outer = layer_first ? w.layer : w.resolution;
  int& middle = layer_first ? w.resolution : w.layer;
  const int outer_end = layer_first ? p.layer_end : p.resolution_end;
  const int middle_start = layer_first ? p.first_resolution : 0;
  const int middle_end = layer_first ? p.resolution_end : p.layer_end;
  for (; outer < outer_end; ++outer, middle = middle_start) {
    for (; middle < middle_end; ++middle, w.component = p.first_component) {
      for (; w.component < p.component_end; ++w.component, w.precinct = 0) {
        const int c = w.component;
        const int r = w.resolution;
        const int64_t count = precinct_count(c, r);
        for (; w.precinct < count; ++w.precinct) {
          if (w.next_layer[static_cast<std::size_t>(slot_index(c, r, w.precinct))] == w.layer) {
            return emit(c, r, w.precinct, position);
          }
        }
      }
    }
  }
  return false;
}

bool ProgressionIterator::cursor_precinct(int c, int r, int64_t& index, SweepPoint& at) {
  if (!has_resolution(c, r)) return false;
  const int64_t count = precinct_count(c, r);
  int64_t& cursor = walk_.cursors[static_cast<std::size_t>(slot_key(c, r))];
  // Done precincts are passed over at once: the next one may lie where the sweep is.
  while (cursor < count &&
         walk_.next_layer[static_cast<std::size_t>(slot_index(c, r, cursor))] >= walk_.progression.layer_end) {
    ++cursor;
  }
  if (cursor >= count) return false;
  const ProgressionLayout::Component& component = layout_.components[c];
  const ProgressionLayout::Resolution& resolution = component.resolutions[r];
  const int shift = static_cast<int>(component.resolutions.size()) - 1 - r;
  const int columns = resolution.precinct_range.size.x;
  const int64_t row = resolution.precinct_range.origin.y + cursor / columns;
  const int64_t column = resolution.precinct_range.origin.x + cursor % columns;
  index = cursor;
  // The precinct's corner on the canvas lies on a multiple of its extent times the
  // sub-sampling, whatever the factor; one that begins before the tile is met at the
  // tile's first row or column.
  at.y = std::max<int64_t>(row * sweep_extent(resolution.precinct_log2.y, shift, component.sampling.y) +
                               layout_.anchor.y,
                           layout_.tile.origin.y);
  at.x = std::max<int64_t>(column * sweep_extent(resolution.precinct_log2.x, shift, component.sampling.x) +
                               layout_.anchor.x,
                           layout_.tile.origin.x);
  return true;
}

void ProgressionIterator::fill_heap(int first_component, int component_end, int first_resolution,
                                    int resolution_end) {
  std::vector<SweepEntry>& heap = walk_.heap;
  heap.clear();
  for (int c = first_component; c < component_end; ++c) {
    for (int r = first_resolution; r < resolution_end; ++r) {
      int64_t index = 0;
      SweepPoint at{};
      if (cursor_precinct(c, r, index, at)) heap.push_back(SweepEntry{at.y, at.x, c, r});
    }
  }
  std::make_heap(heap.begin(), heap.end());
  walk_.heap_ready = true;
}

bool ProgressionIterator::next_from_heap(PacketPosition& position) {
  std::vector<SweepEntry>& heap = walk_.heap;
  const int64_t end_y = static_cast<int64_t>(layout_.tile.origin.y) + layout_.tile.size.y;
  const int64_t end_x = static_cast<int64_t>(layout_.tile.origin.x) + layout_.tile.size.x;
  while (!heap.empty()) {
    SweepEntry top = heap.front();
    int64_t index = 0;
    SweepPoint at{};
    std::pop_heap(heap.begin(), heap.end());
    heap.pop_back();
    // A component and resolution without precincts left, or whose next corner lies
    // beyond the tile, which the sweep never meets, leaves the sweep.
    if (!cursor_precinct(top.c, top.r, index, at) || at.y >= end_y || at.x >= end_x) continue;
    top.y = at.y;
    top.x = at.x;
    heap.push_back(top);
    std::push_heap(heap.begin(), heap.end());
    // Its cursor moved on to a later corner: another may come first.
    if (heap.front().c != top.c || heap.front().r != top.r) continue;
    walk_.y = at.y;
    walk_.x = at.x;
    return emit(top.c, top.r, index, position);
  }
  return false;
}

// The standard's loops over canvas positions meet the precincts of each component and
// resolution at their corners, in raster order, and at each position take the
// components and resolutions in the order's inner loops, each precinct's layers
// innermost: so the next packet is always that of the cursor precinct with the
// smallest corner, then component, then resolution. A heap gives it at a cost that
// grows with the logarithm of the components and resolutions swept, however the
// corners of different sub-sampling factors fall.
bool ProgressionIterator::walk_position_order(PacketPosition& position) {
  Walk& w = walk_;
  const ProgressionLayout::Change& p = w.progression;
  if (p.order == kRPCL) {
    for (; w.resolution < p.resolution_end; ++w.resolution, w.heap_ready = false) {
      if (!w.heap_ready) fill_heap(p.first_component, p.component_end, w.resolution, w.resolution + 1);
      if (next_from_heap(position)) return true;
    }
  } else if (p.order == kPCRL) {
    if (!w.heap_ready) fill_heap(p.first_component, p.component_end, p.first_resolution, p.resolution_end);
    return next_from_heap(position);
  } else {
    for (; w.component < p.component_end; ++w.component, w.heap_ready = false) {
      if (!w.heap_ready) fill_heap(w.component, w.component + 1, p.first_resolution, p.resolution_end);
      if (next_from_heap(position)) return true;
    }
  }
  return false;
}

}  // namespace jp2codec
