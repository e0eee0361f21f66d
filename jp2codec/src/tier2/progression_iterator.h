// The order of a tile's packets: the five progression orders (LRCP, RLCP, RPCL,
// PCRL, CPRL), changed along the way by progression-change records. The position
// orders are walked by a sweep over canvas positions, with a cursor per resolution
// that only moves forward: the cursors wait in a heap by their precincts' corners, so
// the sweep goes straight to the next packet instead of testing every canvas position
// or every component at every position, whatever the sub-sampling factors.
#ifndef JP2CODEC_TIER2_PROGRESSION_ITERATOR_H
#define JP2CODEC_TIER2_PROGRESSION_ITERATOR_H

#include <cstdint>
#include <vector>

#include "jp2codec/geometry.h"

namespace jp2codec {

enum ProgressionOrder : int { kLRCP = 0, kRLCP = 1, kRPCL = 2, kPCRL = 3, kCPRL = 4 };

// What the iterator needs of a tile; filled from the tile's tree.
struct ProgressionLayout {
  struct Resolution {
    CodecPoint precinct_log2;  // precinct height and width at this resolution, as log2
    CodecRect precinct_range;  // first precinct row and column; rows and columns
  };
  struct Component {
    CodecPoint sampling{1, 1};
    std::vector<Resolution> resolutions;  // levels + 1, the lowest first
  };
  // One record of a progression change: starts inclusive, ends exclusive.
  struct Change {
    int first_resolution = 0;
    int first_component = 0;
    int layer_end = 0;
    int resolution_end = 0;
    int component_end = 0;
    int order = kLRCP;
    int instance = 0;  // the instance that holds it, used from tile-part `instance` on
  };

  CodecRect tile;            // on the canvas
  CodecPoint anchor;         // origin of the precinct partition on the canvas
  int layers = 1;
  int order = kLRCP;         // without changes
  std::vector<Component> components;
  std::vector<Change> changes;  // empty: the order above for every packet
};

struct PacketPosition {
  int layer = 0;
  int resolution = 0;
  int component = 0;
  CodecPoint precinct;  // row and column inside the resolution's precinct range
};

class ProgressionIterator {
 public:
  explicit ProgressionIterator(const ProgressionLayout& layout);

  // The next packet in codestream order, counted as done; false when every packet
  // is done or the progression changes are used up.
  bool next_packet(PacketPosition& position);
  // The packet next_packet would return, left in place.
  bool peek_packet(PacketPosition& position);
  int64_t packets_expected() const { return packets_expected_; }
  int64_t packets_done() const { return walk_.packets_done; }

  // Writing tile-part i: records of instances above i wait for a later tile-part
  // (instances count from 0, and every instance may be used until this is called).
  void allow_instances(int count) { instances_allowed_ = count; }
  // The last walk stopped at a record of an instance not allowed yet.
  bool waiting_for_instance() const { return waiting_; }
  // The progression records ran out with packets left.
  bool out_of_changes() const { return walk_.exhausted && walk_.packets_done < packets_expected_; }
  // The instance of the record that gave the last packet.
  int instance() const { return walk_.progression.instance; }
  // Progression-change records order the packets (else the one order does).
  bool has_changes() const { return !layout_.changes.empty(); }

  // The tile's progression changes once a later tile-part header brought more
  // records (the earlier ones first, unchanged): the walk goes on with them where
  // it had run out. A tile that started without changes leaves its coding style's
  // order for them at once, from their first record, passing over the packets
  // taken already (as peers read the whole tile by its changes).
  void take_changes(const std::vector<ProgressionLayout::Change>& changes);

  // Tile-part generation walks the same packets several times.
  void save() { saved_ = walk_; }
  void restore() { walk_ = saved_; }

 private:
  // A component and resolution of the sweep, at its cursor precinct's corner.
  struct SweepEntry {
    int64_t y;
    int64_t x;
    int c;
    int r;
    // Later in the walk: a min-heap on (y, x, c, r) with std::push_heap.
    bool operator<(const SweepEntry& o) const {
      if (y != o.y) return y > o.y;
      if (x != o.x) return x > o.x;
      if (c != o.c) return c > o.c;
      return r > o.r;
    }
  };
  // Everything that moves while packets are taken.
  struct Walk {
    int change = -1;  // index of the change record in use
    ProgressionLayout::Change progression;
    int layer = 0;
    int component = 0;
    int resolution = 0;
    int64_t precinct = 0;
    int64_t y = 0;  // the sweep's position on the canvas
    int64_t x = 0;
    // The cursor precincts of the components and resolutions being swept, by their
    // corners on the canvas and then by component and resolution: the smallest is the
    // next packet's. Built when a sweep starts (heap_ready false).
    std::vector<SweepEntry> heap;
    bool heap_ready = false;
    bool exhausted = false;
    int64_t packets_done = 0;
    std::vector<int64_t> cursors;     // per (component, resolution)
    std::vector<int32_t> next_layer;  // per precinct
  };

  bool next_progression();
  bool walk_layer_order(PacketPosition& position);
  bool walk_position_order(PacketPosition& position);
  struct SweepPoint {
    int64_t y;
    int64_t x;
    // Sweep order: row by row, left to right.
    bool operator<(const SweepPoint& o) const { return y < o.y || (y == o.y && x < o.x); }
    bool operator<=(const SweepPoint& o) const { return !(o < *this); }
  };
  // The first precinct of (c, r) that still has packets in this progression, with the
  // canvas position where the sweep meets it; false when none is left.
  bool cursor_precinct(int c, int r, int64_t& index, SweepPoint& at);
  // Starts a sweep over the components and resolutions.
  void fill_heap(int first_component, int component_end, int first_resolution, int resolution_end);
  // The next packet of the sweep: the cursor precinct with the smallest corner.
  bool next_from_heap(PacketPosition& position);
  // Back to the tile's first position.
  void restart_sweep();
  bool has_resolution(int c, int r) const {
    return r < static_cast<int>(layout_.components[c].resolutions.size());
  }
  int64_t precinct_count(int c, int r) const;
  int64_t slot_index(int c, int r, int64_t p) const { return first_slot_[slot_key(c, r)] + p; }
  int slot_key(int c, int r) const { return c * resolution_limit_ + r; }
  // Fills the position of precinct p's next packet; counts it when taking.
  bool emit(int c, int r, int64_t p, PacketPosition& position);
  bool taking_ = true;
  int instances_allowed_ = INT32_MAX;
  bool waiting_ = false;

  ProgressionLayout layout_;
  int resolution_limit_ = 0;  // largest level count + 1
  std::vector<int64_t> first_slot_;
  int64_t packets_expected_ = 0;
  Walk walk_;
  Walk saved_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_PROGRESSION_ITERATOR_H
