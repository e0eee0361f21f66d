// The record behind a Codestream handle: image, tile and component geometry from SIZ,
// the parameter list, the byte reader or writer, the tile table, comments, the
// resident tiles and their release policy, and what rate allocation and generation
// keep between calls. Building a reading state reads the whole main header.
#ifndef JP2CODEC_CODESTREAM_CODESTREAM_STATE_H
#define JP2CODEC_CODESTREAM_CODESTREAM_STATE_H

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "codestream/comment_record.h"
#include "codestream/tile_length_table.h"
#include "coding/trimming_histogram.h"
#include "jp2codec/geometry.h"

namespace jp2codec {

class ChunkPool;
class CodestreamState;
class MarkerSegment;
class MessageSink;
class PackedHeaderStore;
class ParameterGroup;
class PrecinctPool;
class SizParameters;
class SourceReader;
class TargetWriter;
class TileLengthIndex;
class TileState;
struct CodeBlockRecord;
struct PrecinctState;

// One tile of the table: its known tile-part addresses and its state.
struct TileTableEntry {
  std::vector<std::int64_t> addresses;
  // The tile-part lengths TLM gives for the addresses it lists (the first entries).
  std::vector<std::int64_t> listed_lengths;
  std::size_t cursor = 0;    // the next address to visit
  bool list_closed = false;  // no more addresses will come
  TileState* state = nullptr;
  bool released = false;  // closed for good: never read or set up again
  // Tile-part headers whose segments the parameter list holds: a header read again
  // (a resident tile released for memory and read anew) is not offered twice.
  int headers_in_parameters = 0;
  // The tile's tile-parts met while walking the codestream in order (one past the
  // highest TPsot met) and the first non-zero TNsot among them: a tile-part met again
  // with a number already met, or beyond the count announced, is damage.
  int parts_walked = 0;
  int announced_on_walk = 0;
  // The tile's reading ended with every packet its progression expects: a later
  // tile-part of it that carries packet data is damage.
  bool packets_complete = false;

  bool has_address_left() const { return cursor < addresses.size(); }
  void clear_addresses() {
    addresses.clear();
    listed_lengths.clear();
    cursor = 0;
    list_closed = false;
    parts_walked = 0;
    announced_on_walk = 0;
    packets_complete = false;
  }
};

// Samples of one component at one discard level, for extrapolating sizes while
// not all precincts are ready (writing only).
struct ComponentAreaRecord {
  CodestreamState* codestream = nullptr;
  int discard_level = 0;
  int component = 0;
  std::int64_t total_samples = 0;
  std::int64_t samples_with_level = 0;  // set-up tiles that have this level
  std::int64_t samples_all_tiles = 0;   // all set-up tiles
  std::int64_t expected_samples = 0;
  std::vector<PrecinctState*> ready_precincts;
  std::int64_t ready_samples = 0;
  double cached_ratio = -1.0;

  // A tile-component opened for writing; has_level: it has this discard level.
  void count_tile(std::int64_t samples, bool has_level);
  void add_ready_precinct(PrecinctState* precinct, std::int64_t samples);
  void remove_ready_precinct(PrecinctState* precinct, std::int64_t samples);
  void invalidate() { cached_ratio = -1.0; }
};

class CodestreamState {
 public:
  static constexpr int kMaxTiles = 65535;
  static constexpr int kDefaultResidentLimit = 64;
  static constexpr int kDefaultLayerLimit = 65535;
  static constexpr int kDiscardLevels = 33;  // ComponentAreaRecords per component
  // The profile copy: Profile-0, Profile-1, unrestricted, or a restriction found
  // violated (no further checks).
  static constexpr int kProfile0 = 0;
  static constexpr int kProfile1 = 1;
  static constexpr int kProfileViolated = 3;

  CodestreamState();
  // Releases in the order: components, tiles, reader, writer, parameters, marker
  // reader, packed headers, precinct storage, block record, trimming, TLM index,
  // comments, rate arrays, pool reference, TLM table.
  ~CodestreamState();
  CodestreamState(const CodestreamState&) = delete;
  CodestreamState& operator=(const CodestreamState&) = delete;

  // --- Life ----------------------------------------------------------------------
  // Takes the SIZ group (which heads the list), derives the geometry, creates the
  // other groups and, for a reading state, reads the rest of the main header.
  void build_from_siz(std::unique_ptr<SizParameters> siz_group);
  void set_fragment(const CodecRect& region, int tiles_before, std::int64_t bytes_before);
  void load_main_header();
  void reset();
  // The tile's state, made, recycled or (outside the region of a one-pass reading)
  // marked released; null when released.
  TileState* create_tile_state(int tile_row, int tile_column);
  void release_for_memory();

  // --- Comments ------------------------------------------------------------------
  CommentRecord* append_comment();
  CommentRecord* first_comment() const { return comments_.get(); }
  void remove_comment(CommentRecord* record);
  // Removes the identification and layer-information comments the library added.
  void remove_library_comments();
  void ensure_identification_comment();
  void size_layer_comment(int layers);
  void emit_layer_comment(int layers, const std::int64_t* sizes, const std::uint16_t* thresholds);

  // --- Geometry ------------------------------------------------------------------
  int tile_count() const { return tiles_down * tiles_across; }
  int table_tile_count() const { return table_rows * table_columns; }
  // The tile partition cell clipped to the image region (canvas coordinates).
  CodecRect tile_rect(int tile_row, int tile_column) const;
  // The table entry of a canvas tile index; null outside the table.
  TileTableEntry* entry_of(int tile_row, int tile_column);
  bool is_reading() const { return source != nullptr; }
  bool is_writing_target() const { return target != nullptr; }
  // Random access to tiles: a TLM/tile-part index on a seekable source, or scoped.
  bool has_random_access() const { return tlm_index != nullptr || scoped_input; }
  // DataChunks in use x 28 plus structure bytes.
  std::int64_t pool_memory_in_use() const;
  // Gives a profile warning and stops further profile checks.
  void profile_warning(const char* what);
  // The tiles were laid out from the SIZ values at creation: an error when they have
  // changed since (a SIZ text given through the parameter root), before a header
  // that would describe another image is counted or written.
  void refuse_changed_siz();
  // A tile set up for writing is coded with the coding values in force now: later
  // changes of what it reads are refused when they are given.
  void fix_tile_coding_values(int tile);
  // The TLM entries reserved per tile hold for the tiles not set up yet too: a change
  // of their values that would need more tile-parts is refused when it is given.
  void guard_tile_part_reservation();
  // Profile-0: the first tile-parts of the codestream, read or written, belong to
  // tiles 0, 1, 2, ... in turn; another tile's tile-part gives a profile warning.
  void check_profile0_tile_order(int tile);
  // What a damaged tile-part costs in recovery mode: itself, its tile's tile-parts
  // from there on, or (met while walking from tile-part to tile-part, with nothing to
  // lead further) the rest of the data.
  enum class Dropped { tile_part, rest_of_tile, rest_of_codestream };
  // A tile-part (Psot, from its SOT at sot_position) must hold at least SOT and SOD,
  // so that the next tile-part lies beyond it: Psot 1..13 is an error, or in
  // recovery mode a warning and false (what is dropped is said). Psot 0 runs to the
  // end of the data. On true, the next tile-part's address is sot_position + Psot
  // (-1 for Psot 0).
  bool accept_tile_part_length(int tile, std::int64_t sot_position, std::int64_t psot,
                               std::int64_t& next_address, Dropped dropped = Dropped::tile_part);
  // Damage where a tile-part must be: an error, or in recovery mode a warning that
  // says what is dropped (with the rest of the codestream, no further tile-part is
  // looked for).
  void report_damaged_tile_part(const std::string& what, Dropped dropped);
  // The parameter object of a group that applies to (tile, component, instance);
  // never a new one. -1 for the main header or for all components.
  ParameterGroup* tile_object(const char* group, int tile, int component = -1, int instance = 0) const;

  // --- Resident tiles --------------------------------------------------------------
  void join_resident_list(TileState* tile);
  void leave_resident_list(TileState* tile);
  void recycle(std::unique_ptr<TileState> tile);
  // The tile's header line and its own parameters to the parameter log, flushed.
  void log_tile_parameters(int tile);
  // Destroys the tile's state and sets its table entry (released, or empty).
  void discard_tile_state(TileState* tile, bool entry_released);
  // A reading tile released for good keeps only its table entry and tile-part
  // addresses: its own parameter objects (tile and tile-component ones, with their
  // instances) are deleted from every group.
  void delete_released_tile_parameters(int tile);

  // --- Rate allocation and generation (writing) ------------------------------------
  // Bytes of the codestream through layer at threshold, simulated over the ready
  // precincts (and extrapolated to those not ready yet); commit fixes the layer's
  // passes. With slack, precincts may take passes one threshold lower up to that
  // many extra bytes; what is left comes back through it.
  // A tile of at most fill_tops_of layers has its top layer wait for the last layer,
  // which sizes it at its own threshold (such a tile gets its share of the fill);
  // every other tile's layer l is sized with layer l.
  std::int64_t simulate_bytes(int layer, std::uint16_t threshold, bool commit, bool last_layer,
                              std::int64_t limit, std::int64_t* slack, int fill_tops_of = 0);
  // At most the PLT bytes beyond one a packet that packets of the layers above layer
  // add to tile-part headers counted through layer (bytes_above: their bytes at most).
  std::int64_t plt_bytes_above(int layer, std::int64_t bytes_above);
  // The header bytes H and the empty-packet bytes of one layer V (once).
  void estimate_overhead();
  // Chooses and commits the thresholds of all layers from the byte targets.
  void allocate_thresholds(bool fill_exactly, double tolerance);
  // Writes what is ready; true once the codestream is complete (EOC written).
  bool generate(int layers);
  // Drops stored passes that can no longer fit the byte budget.
  void trim_stored_passes();
  // The ready precincts were sized for layers 0 .. layers - 1 with the current
  // thresholds: they keep these and leave the ready lists.
  void take_sized_precincts(int layers);

  // --- Hooks filled by the packet layer ------------------------------------------
  void create_precinct_storage();
  void destroy_precinct_storage();

  // --- Links ---------------------------------------------------------------------
  MessageSink* parameter_log = nullptr;
  std::unique_ptr<SourceReader> source;
  std::unique_ptr<TargetWriter> target;
  std::unique_ptr<SizParameters> siz;  // heads the parameter list and owns it
  std::unique_ptr<MarkerSegment> marker;
  std::unique_ptr<PackedHeaderStore> ppm_store;
  ChunkPool* pool = nullptr;  // reference counted, shareable
  // The one block record; it stays owned here while a block is open and lent out.
  std::unique_ptr<CodeBlockRecord> block_record;
  bool block_lent = false;
  // Whether record is the block record, lent out now.
  bool is_lent(const CodeBlockRecord* record) const;
  // The precinct the open block goes back to; null while no block is lent.
  const PrecinctState* open_block_precinct() const;
  std::unique_ptr<TrimmingHistogram> trimming;  // trimming under a byte budget
  std::unique_ptr<TileLengthIndex> tlm_index;
  PrecinctPool* precinct_pool = nullptr;

  TileLengthTable tlm_table;

  // --- Geometry from SIZ ------------------------------------------------------------
  std::string siz_text;  // the SIZ values the state was built from, as attribute texts
  int profile = 2;
  int components = 0;
  CodecRect image;      // canvas; a fragment narrows it to the fragment region
  CodecRect tile_grid;  // origin of the tile partition and tile size
  int tiles_down = 0;
  int tiles_across = 0;
  int table_first_row = 0;
  int table_first_column = 0;
  int table_rows = 0;
  int table_columns = 0;

  // --- Input restrictions ------------------------------------------------------------
  int first_component = 0;
  int visible_components = 0;
  int discard_levels = 0;
  int fewest_levels_seen = 100;
  int layer_limit = kDefaultLayerLimit;
  int most_layers = 1;
  int open_tiles = 0;
  CodecRect restricted;

  // --- Fragment ------------------------------------------------------------------
  bool writes_main_header = true;
  bool writes_end = true;
  double area_share = 1.0;
  int tiles_before = 0;
  std::int64_t bytes_before = 0;

  // --- Per component -----------------------------------------------------------------
  std::vector<CodecPoint> sampling;
  std::vector<float> offsets_y;  // loaded on the first request
  std::vector<float> offsets_x;
  std::vector<int> precision;
  std::vector<std::uint8_t> is_signed;

  std::vector<TileTableEntry> table;
  std::vector<ComponentAreaRecord> area_records;  // kDiscardLevels per component

  // --- Rate allocation ---------------------------------------------------------------
  int rate_layers = 0;
  int generated_layers = 0;  // the layers the last generation call wrote
  std::vector<std::int64_t> layer_bytes;
  // Adds bytes written for a layer. Those of layers beyond the ones the generation
  // writes (their empty packets, the tile-parts they start, EOC) count with its last
  // layer, so that the layer sizes add up to every byte written.
  void count_layer_bytes(int layer, std::int64_t bytes);
  std::vector<std::int64_t> layer_targets;
  std::vector<std::uint16_t> layer_thresholds;
  bool short_tiles_warned = false;  // a tile with fewer layers than written was warned of
  // Tiles of at most this many layers have their top layer sized with the last layer
  // (write_out: when the caller gave none of their layers a target of its own).
  int fill_tops_of = 0;
  bool thresholds_by_size = false;  // layer_thresholds are write_out_by_size's, not a caller's
  std::int64_t header_bytes_estimate = 0;
  std::int64_t layer_overhead_estimate = 0;
  std::int64_t main_header_estimate = 0;  // the main-header part of H
  bool overhead_known = false;

  // --- Flags ---------------------------------------------------------------------
  bool reopen_allowed = false;
  bool transpose = false;
  bool vertical_flip = false;
  bool horizontal_flip = false;
  bool recovery_mode = false;
  bool sop_in_every_packet = false;
  bool strict_mode = false;
  bool in_memory = false;
  bool count_beyond_limit = false;
  bool persistent = false;
  bool scoped_input = false;
  std::uint32_t source_flags = 0;  // CodestreamSource::feature_flags()
  bool tile_acquired = false;
  bool identification_handled = false;
  bool generation_started = false;
  bool generation_complete = false;
  bool tile_lengths_decided = false;  // whether TLM is written (tlm_table prepared)
  bool tlm_seen = false;
  // A reopening onto a new source has not succeeded (yet): no tile is read until one
  // does, whatever the failed one left behind.
  bool awaiting_source = false;
  // Where the data ended before the codestream was complete (without EOC, or at an
  // EOC that came before any tile-part or before some tile's announced tile-parts): a
  // cut reported when a tile that lacks tile-parts is read, as a cut inside a
  // tile-part is (in recovery mode a warning, once). After tile-parts, an EOC at the
  // end of the data ends a whole codestream, in which a tile that no tile-part names
  // is empty; one with data after it ends nothing soundly.
  enum class DataCut {
    none,
    main_header,
    main_header_end_marker,
    between_tile_parts,
    end_marker,
    end_marker_before_data
  };
  DataCut data_cut = DataCut::none;
  bool data_cut_warned = false;

  // --- Counters --------------------------------------------------------------------
  std::int64_t main_header_bytes = 0;
  int layer_comment_size = 0;    // all its COM segments together
  int layer_comment_layers = 0;  // the layers it was sized for
  TileState* tile_being_read = nullptr;
  std::int64_t next_tile_part_address = 0;  // 0 unknown, -1 none left
  // Profile-0: the tile whose tile-part must come next in the codestream while the
  // first tile-parts are met (-1: not checked), and the SOT last checked.
  int profile0_tile_counter = -1;
  std::int64_t profile0_checked_sot = -1;
  // The farthest SOT the walk in codestream order has accounted for.
  std::int64_t farthest_walked_sot = -1;
  // A tile's remaining tile-parts are being read after its last packet: a tile read
  // on the way meanwhile leaves its own to be checked when they are met.
  bool reading_remaining_tile_parts = false;
  // Read in codestream order, the tile-parts after the last one any tile needed are
  // being walked (or were) up to the end of the codestream.
  bool walked_to_end = false;
  // The TLM addresses were held against the tiles their tile-parts name.
  bool tile_lengths_checked = false;
  int tile_parts = 0;
  std::uint16_t slope_floor = 0;
  std::clock_t clock_start = 0;

  // --- Resident tiles --------------------------------------------------------------
  TileState* resident_head = nullptr;
  TileState* resident_tail = nullptr;
  TileState* release_candidate = nullptr;
  int resident_count = 0;
  int resident_limit = kDefaultResidentLimit;
  std::vector<std::unique_ptr<TileState>> recycled;

 private:
  void read_siz_geometry();
  void read_component_geometry();
  void make_tile_table();
  void check_profile();
  void create_parameter_groups();
  // The coding parameter groups that follow SIZ in the list, empty.
  void attach_coding_parameter_groups();
  // Reading another codestream of the same SIZ: the groups after SIZ are made anew, so
  // that no tile, component or optional segment of the previous main and tile-part
  // headers outlives them where the new headers lack it.
  void renew_coding_parameter_groups();
  void set_up_area_records();
  void set_defaults();
  // What the previous codestream's headers and tiles left in the state (levels and
  // layers seen, registration offsets, the profile copy, a cut in its data) goes, so
  // that the next one is read as a fresh state reads it.
  void forget_codestream_read();
  // A tile-part index for a seekable source (filled from TLM or as tile-parts are met).
  void make_tile_length_index();
  void finish_tlm_index();
  bool offer_main_header_segment();
  // The data ended in the main header (inside_segment: in the middle of a segment).
  void note_main_header_end(bool inside_segment);
  void keep_comment_segment();
  void release_tile(TileState* tile);
  void destroy_tile_states();

  std::unique_ptr<CommentRecord> comments_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_CODESTREAM_STATE_H
