// The record of one tile: the tree of tile-components, resolutions and subbands with
// every rectangle of the tile on the reference grid, the precinct and code-block
// partitions, quantisation and distortion values, and the tile's bookkeeping for
// tile-parts and packets. The handles Tile, TileComponent, Resolution and Subband
// report it after input restrictions and orientation.
#ifndef JP2CODEC_CODESTREAM_TILE_STATE_H
#define JP2CODEC_CODESTREAM_TILE_STATE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "codestream/packet_length_index.h"
#include "codestream/precinct_slot.h"
#include "jp2codec/geometry.h"

namespace jp2codec {

class CodestreamState;
class PackedHeaderReader;
class PackedHeaderStore;
class ParameterGroup;
class PacketReader;
struct PrecinctState;
class ProgressionIterator;
class ResolutionState;
class TileComponentState;
class TileState;
struct TileTableEntry;
class TilePartOutput;

class SubbandState {
 public:
  CodestreamState* codestream = nullptr;
  ResolutionState* resolution = nullptr;
  int band = 0;  // 0 LL, 1 HL, 2 LH, 3 HH
  bool vertical_high_pass = false;
  bool horizontal_high_pass = false;
  CodecRect region;
  CodecRect restricted_region;
  int qcd_record = 0;  // band + 3 x (levels - d)
  int magnitude_bits = 0;  // K_max
  int coded_bits = 0;      // K_max plus the ROI shift
  float step_size = 0.0f;
  double distortion_gain = 1.0;
  double visual_weight = 1.0;
  float roi_weight = -1.0f;
  CodecPoint block_anchor;
  CodecPoint block_size;  // nominal size in this band
  CodecPoint blocks_per_precinct;
  CodecPoint blocks_per_precinct_log2;
  CodecRect block_range;  // first index and count
  CodecRect restricted_block_range;
};

class ResolutionState {
 public:
  // Tag-tree nodes (code-blocks and their parents) that one precinct may need;
  // beyond this a codestream is refused rather than asking for unbounded memory.
  static constexpr std::int64_t kMostTagTreeNodes = std::int64_t{1} << 22;

  CodestreamState* codestream = nullptr;
  TileComponentState* component = nullptr;
  int index = 0;      // r, 0 = lowest
  int dwt_level = 0;  // d of its subbands
  CodecRect region;
  // The restricted area at the top resolution read; below it, that area widened by
  // the synthesis filters' reach, level by level, so that the top's samples are exact.
  CodecRect restricted_region;
  // The union of the bands' restricted regions mapped back to this resolution.
  CodecRect needed_region;
  CodecPoint anchor;
  CodecPoint precinct_size;
  CodecRect precinct_range;  // first row, column; rows, columns
  CodecRect restricted_precinct_range;
  int first_band = 0;
  int last_band = 0;
  bool needs_roi_mask = false;
  std::vector<PrecinctSlot> precincts;  // the full precinct range, row-major
  int largest_tag_tree_nodes = 0;
  SubbandState bands[4];  // bands[first_band .. last_band] are in use
  // Energy gains of the synthesis at this level (writing).
  double low_pass_gain = 1.0;
  double high_pass_gain = 1.0;
  double level_weight = 1.0;

  std::int64_t precinct_count() const {
    return static_cast<std::int64_t>(precinct_range.size.y) * precinct_range.size.x;
  }
  // The key that names the precinct at cell (row, column inside the precinct range)
  // to a source serving precincts one at a time: unique over tiles and components.
  std::int64_t precinct_key(CodecPoint cell) const;
};

class TileComponentState {
 public:
  CodestreamState* codestream = nullptr;
  TileState* tile = nullptr;
  int index = 0;
  CodecPoint sampling;
  CodecRect region;
  CodecRect restricted_region;
  int levels = 0;
  int available_levels = 0;  // levels - discard levels; below 0: no resolution
  bool reversible = false;
  int kernel = 0;
  int extra_bits = 0;  // 4 reversible, 5 reversible with colour transform, 7 irreversible
  CodecPoint block_size;
  int block_modes = 0;
  int roi_levels = 0;
  float component_weight = 1.0f;
  std::vector<ResolutionState> resolutions;  // levels + 1
  CodecRect saved_region;  // the region to go back to at a new start
};

class TileState {
 public:
  TileState(CodestreamState& codestream, int tile_row, int tile_column);
  ~TileState();
  TileState(const TileState&) = delete;
  TileState& operator=(const TileState&) = delete;

  // Builds the tree from the parameters that apply to this tile.
  void set_up();
  // Takes this recycled state for another tile.
  void reuse(int tile_row, int tile_column);
  // Error when already open.
  void open();
  void apply_restrictions();
  // Releases the tile's data (memory policy or at close).
  void unload();
  void prepare_restart();
  void reload();
  // Closes the tile (Tile::finish).
  void close();
  // The stages built in the current opening take no more lines.
  void end_opening();

  // --- Reading tile-parts (filled by the packet layer) ----------------------------
  // Reads the tile's first tile-part header; false when it is not available.
  bool read_first_tile_part_header();
  bool read_next_tile_part();
  void finish_reading();
  // Reads the packets left in the tile-part being read into their precincts.
  void read_rest_of_tile_part();
  // Reads the packets of the tile until the loaded precinct at resolution cell
  // `cell` has them all or the tile has no more (through a scoped source's
  // selection, or from its address when one is known and none is read yet). A
  // precinct without a block to open may be done with by the time this returns.
  void read_precinct_packets(PrecinctState& precinct, CodecPoint cell);
  void start_progression();
  void drop_progression();
  // Gives back every PrecinctState of every slot (slots become empty).
  void release_precincts();
  // Tells the tile's loaded precincts that the tile is closed.
  void close_precincts();
  // The tile's reading ended: precincts in memory without a block to open are
  // complete, and parked or released.
  void complete_precincts();
  // Opened again with kept data: every precinct in memory counts the blocks of the
  // current restrictions as outstanding.
  void refresh_precincts();

  // --- Writing --------------------------------------------------------------------
  // Writes the tile's next tile-part of ready packets; false when none is ready or
  // the tile is done. A closed tile whose packets are all written is unloaded
  // (this record is gone when it returns true and the tile was finished).
  bool write_tile_part();
  bool all_packets_written() const;
  // Precincts without code-blocks are ready as soon as the tile opens.
  void queue_blockless_precincts();
  // Some precinct still waits for code-blocks that were never coded.
  bool has_uncoded_blocks() const;

  // The structure bytes of the tree, charged to the pool.
  std::int64_t structure_bytes() const { return structure_bytes_; }
  const TileComponentState& component_state(int c) const { return components[c]; }

  // --- Identity and links ----------------------------------------------------------
  CodestreamState* codestream;
  int number = -1;
  int row = 0;
  int column = 0;
  TileTableEntry* entry = nullptr;
  TileState* resident_next = nullptr;
  TileState* resident_previous = nullptr;

  std::unique_ptr<PackedHeaderStore> ppt_store;
  std::unique_ptr<PackedHeaderReader> packed_headers;
  ProgressionIterator* iterator = nullptr;  // owned; see drop_progression()
  PacketReader* packet_reader = nullptr;   // owned like the iterator (reading)
  // Where the data of the tile-part being read end (INT64_MAX: at the end of the data).
  std::int64_t tile_part_end = 0;
  // The tile-part being read claims the rest of the codestream (Psot 0): nothing may
  // follow it but EOC.
  bool tile_part_open_ended = false;
  // Where the tile's next packet starts, for taking the reading up again after
  // another tile moved the source.
  std::int64_t read_position = 0;
  PacketLengthIndex plt_index;
  std::shared_ptr<TilePartOutput> part_output;  // writing: tile-part generation

  bool uses_main_parameters = false;
  int component_count = 0;
  int first_component = 0;
  int visible_components = 0;
  int layers = 0;
  int visible_layers = 0;
  int layers_expected = 0;
  std::int64_t total_precincts = 0;
  std::int64_t packets_expected = 0;
  // Reading: the bytes that hold the tile's packets, when its first tile-part tells
  // them all (it is the only one and holds its packet headers); 0 when the tile has
  // no tile-part; -1 when not known.
  std::int64_t packet_bytes_known = -1;

  CodecRect rect;
  CodecRect restricted_rect;
  CodecPoint anchor;

  std::vector<TileComponentState> components;

  bool sop = false;
  bool eph = false;
  bool colour_transform = false;
  bool header_unavailable = false;
  bool is_open = false;
  // True while the current opening lasts: the coding stages built in it keep a copy,
  // so that a line given to them after the tile was finished (its records released or
  // serving another tile by then) is refused.
  std::shared_ptr<bool> opening;
  bool resident = false;
  bool finished = false;
  bool is_set_up = false;
  bool waiting_restart = false;
  bool plt_wanted = false;
  bool divide_by_resolution = false;
  bool divide_by_component = false;
  bool divide_by_layer = false;
  bool first_header_failed = false;
  bool areas_counted = false;  // joined the codestream's area records (writing)

  int tile_parts_announced = 0;
  int tile_parts_done = 0;
  std::int64_t packets_done = 0;
  std::int64_t packets_read = 0;
  bool all_tile_parts_read = false;
  // Reading: a packet is being read; left set when an error broke its reading off,
  // which marks the tile's place in its data as lost (packet_interrupted).
  bool packet_in_progress = false;
  bool packet_interrupted = false;
  // Reading a tile-part that runs to the end of the data (Psot 0): a packet asked for
  // more bytes than the data hold.
  bool data_ran_out = false;
  // The tile-parts still to come after the tile's last packet have been looked for.
  bool remaining_tile_parts_read = false;
  // Its reading ended before its last packet: the packets left are being passed.
  bool passing_packets_left = false;
  // The end of the tile-part whose bytes after its packets were checked last.
  std::int64_t spare_bytes_checked_end = -1;

 private:
  void take_tile_position(int tile_row, int tile_column);
  void read_tile_coding_style();
  void build_component(TileComponentState& tc, int c);
  void check_quantisation_entries(const TileComponentState& tc, ParameterGroup* qcd) const;
  void build_resolutions(TileComponentState& tc);
  void build_subbands(TileComponentState& tc, ResolutionState& res);
  void compute_component_geometry(TileComponentState& tc);
  void compute_resolution_geometry(TileComponentState& tc, ResolutionState& res,
                                   const CodecRect& res_region);
  // The most precincts the tile may have, and why.
  std::int64_t precinct_limit(const char*& reason) const;
  // Gives every resolution one slot per precinct, after the tile's precinct count
  // is checked against what can be held.
  void size_precinct_slots(bool reallocate);
  void compute_band_geometry(TileComponentState& tc, ResolutionState& res, SubbandState& band);
  void compute_tag_tree_sizes(ResolutionState& res);
  void check_resolution_profile(TileComponentState& tc, ResolutionState& res);
  void check_colour_transform();
  double colour_transform_gain(const TileComponentState& tc) const;
  void finish_set_up();
  // Writing: what would only be found when the tile-parts are written, found before
  // the tile's blocks are coded: progression records that leave packets out, and more
  // tile-parts than the TLM entries reserved per tile.
  void check_tile_parts_can_be_written() const;
  void restrict_component(TileComponentState& tc);
  // margin: how far the bands reach beyond the restricted region (synthesis support).
  void restrict_resolution(TileComponentState& tc, ResolutionState& res,
                           const CodecRect& wanted, int margin);
  void count_component_areas();
  void charge_structure_bytes();
  void discharge_structure_bytes();

  void read_first_header();

  std::int64_t structure_bytes_ = 0;
  bool first_header_done_ = false;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_TILE_STATE_H
