// The application's entry into jp2codec: the Codestream handle (created to write to a
// CodestreamTarget, to read from a CodestreamSource, or in memory), the CommentText
// handle, and the Tile, TileComponent, Resolution and Subband handles through which
// the coding stages see a tile.
//
// Every handle holds one pointer to an internal record and nothing else: it is
// copied by value, compares by that pointer, and is empty when null. Copies of one
// Codestream share one state, which only Codestream::dispose destroys.
//
// All geometry is reported "as seen": the codestream's orientation (transpose, then
// flips), discarded levels and input restrictions applied. A flip turns an origin o
// of size n into 1 - n - o, so flipped coordinates are zero or negative. Points are
// (y, x).
#ifndef JP2CODEC_CODESTREAM_H
#define JP2CODEC_CODESTREAM_H

#include <cstdint>

#include "jp2codec/byte_io.h"
#include "jp2codec/code_block_record.h"
#include "jp2codec/export.h"
#include "jp2codec/geometry.h"

namespace jp2codec {

class CodestreamState;
class MessageSink;
class ParameterGroup;
class ResolutionState;
class SizParameters;
class SubbandState;
class TileComponentState;
class TileState;
struct CommentRecord;
struct PrecinctState;

class Tile;
class TileComponent;
class Resolution;
class Subband;

// The library's identification: a fixed text of at most 8 bytes.
JP2CODEC_API const char* codec_identification();

// One comment of a codestream: COM segments with Latin text read from the main
// header, or comments the application adds before writing.
class JP2CODEC_API CommentText {
 public:
  CommentText() = default;
  explicit CommentText(CommentRecord* record) : record_(record) {}

  bool exists() const { return record_ != nullptr; }
  // Freezes the comment and sets its text to the given bytes (a trailing NUL is
  // not counted).
  void assign(int length, const std::uint8_t* bytes);
  // False on an empty handle or a frozen comment.
  bool append(const char* text);
  // "" when the record has no text; null for an empty handle.
  const char* text() const;
  // True for an empty handle.
  bool is_frozen() const;
  // Freezes the comment and returns the size of its COM segment: with a requested
  // size of 0 the text's own, in further segments when it is longer than one holds
  // (65,531 bytes); a requested size other than 0 cuts the text for good or pads it
  // with zero bytes to reach that size (one segment). Writes when out is given.
  int write_segment(ByteOutput* out, int requested_size);

  CommentRecord* record() const { return record_; }
  bool operator==(const CommentText& other) const { return record_ == other.record_; }
  bool operator!=(const CommentText& other) const { return record_ != other.record_; }

 private:
  CommentRecord* record_ = nullptr;
};

class JP2CODEC_API Codestream {
 public:
  Codestream() = default;
  explicit Codestream(CodestreamState* state) : state_(state) {}

  bool exists() const { return state_ != nullptr; }
  CodestreamState* state() const { return state_; }
  bool operator==(const Codestream& other) const { return state_ == other.state_; }
  bool operator!=(const Codestream& other) const { return state_ != other.state_; }

  // --- Creation, reopening, disposal ---------------------------------------------
  // Writes to target. Call siz.finalize() first: it derives the extent, tile
  // partition and profile that are not given, and a group without them is refused.
  // The SIZ values are copied: later changes to siz have no effect, and SIZ values
  // given through get_parameter_root() afterwards may only repeat them (a change is
  // refused when it is given): the tile size goes on siz. A fragment region of whole
  // tiles limits writing to those tiles; tiles_before counts the tiles of the earlier
  // fragments and bytes_before the sum of their byte_count(true) once each was written
  // out. All fragments write to one target, which must let the last ones backpatch
  // the TLM entries the first one reserved. Fragments reserve the tlm_entries asked
  // for (a whole codestream reserves more when a tile needs them): a tile of the image
  // needing more tile-parts is refused at the first write_out, before anything is
  // written; give every fragment the same values.
  void start_encoding(SizParameters& siz, CodestreamTarget& target,
                      const CodecRect* fragment = nullptr, int tiles_before = 0,
                      std::int64_t bytes_before = 0);
  // Reads SOC, SIZ and the rest of the main header from source.
  void start_decoding(CodestreamSource& source);
  // Neither source nor target: precincts are assembled and taken out in memory.
  // siz must be finalized first, as for start_encoding.
  bool start_in_memory(SizParameters& siz);
  void reopen_target(CodestreamTarget& target);
  void reopen_source(CodestreamSource& source);
  // Destroys the state; every copy of the handle is dangling afterwards.
  void dispose();

  // --- Settings ------------------------------------------------------------------
  void use_shared_pool(Codestream other);
  // Raises (or lowers) the pool's memory threshold, 0 at first; returns the new one.
  // Above it, finished precincts that can be read again are released, and so are
  // closed tiles kept with their data before the next tile-part is read.
  std::int64_t add_memory_allowance(std::int32_t bytes);
  int limit_resident_tiles(int count);
  void allow_reopen();
  // Reading, before the first tile: closed tiles keep their decoded data (or can
  // read it again) and can be acquired again, also after restrict_input widened
  // what is read.
  void keep_decoded_data();
  void set_parameter_log(MessageSink* sink);
  void limit_bytes(std::int64_t limit, bool count_beyond_limit);
  void set_slope_floor(std::uint16_t slope);
  void use_recovery_mode(bool sop_in_every_packet);
  void use_strict_mode();
  void use_normal_mode();
  // component_count <= 0: all; layer_limit <= 0: 65535; region null: the image.
  void restrict_input(int first_component, int component_count, int discard_levels,
                      int layer_limit, const CodecRect* region = nullptr);
  void set_orientation(bool transpose, bool vertical_flip, bool horizontal_flip);

  // --- Queries -------------------------------------------------------------------
  bool is_writing() const;
  ParameterGroup* get_parameter_root() const;
  int component_count() const;
  int component_precision(int c) const;
  bool component_is_signed(int c) const;
  CodecPoint component_sampling(int c) const;
  CodecPoint component_offset(int c, int scale_y, int scale_x) const;
  // c = -1: the restricted region on the canvas; else on visible component c's grid.
  CodecRect region_of(int c) const;
  CodecRect tile_grid() const;
  int most_layers_seen() const;
  int fewest_levels() const;
  CodecRect region_to_canvas(int c, CodecRect rect) const;
  CodecRect tile_region(int c, CodecPoint tile_index) const;
  // Origin index and count of the tiles that meet the restricted region.
  CodecRect tile_range() const;
  bool tile_at(int c, CodecPoint point, CodecPoint& tile_index) const;
  CommentText next_comment(CommentText previous = CommentText()) const;
  CommentText new_comment();
  // Writing: some tile's next precinct in its progression order has all its
  // code-blocks, so a write_out call would write it.
  bool has_pending_output() const;
  std::int64_t byte_count(bool without_main_header = false) const;
  int tile_part_count() const;
  void start_timing(int repeat_count);
  double elapsed_seconds(std::int64_t& samples, bool block_coding_only) const;
  std::int64_t chunk_memory(bool peak) const;
  std::int64_t state_memory(bool peak) const;

  // --- Tiles and output ------------------------------------------------------------
  // Writing, the coding values must be finalized after their last change (see
  // jp2codec/params.h); an error names a value changed since, or a list never finalized.
  Tile acquire_tile(CodecPoint tile_index);
  // Each call writes what is ready; once the codestream is complete (EOC written,
  // TLM filled in), later calls write nothing and report its sizes.
  // byte_targets and thresholds are given per layer and each call writes the sizes
  // and thresholds it reached back into them: an application writing after each tile
  // gives its targets afresh at every call, or later tiles get the earlier sizes.
  void write_out(std::int64_t* byte_targets, int layer_count, std::uint16_t* thresholds,
                 bool fill_last_layer_exactly, bool layer_comment, double tolerance);
  int write_out_by_size(std::int64_t byte_limit, std::int64_t* sizes, int size_count,
                        bool layer_comment);

 private:
  CodestreamState* state_ = nullptr;
};

// A precinct of a codestream kept in memory: its code-blocks are taken, coded and
// returned one at a time, and once all are back its packets are sized and taken
// out (layer l with slope threshold 0xFFFE - l, no SOP markers). The application
// fills a taken block's record (jp2codec/code_block_record.h); blocks the coding
// stages code go whole into the first layer.
class JP2CODEC_API Precinct {
 public:
  Precinct() = default;
  explicit Precinct(PrecinctState* state) : state_(state) {}
  bool exists() const { return state_ != nullptr; }
  PrecinctState* state() const { return state_; }

  std::int64_t key() const;
  bool all_blocks_closed() const;
  // The band's block index range inside the precinct, as seen; false when empty.
  bool block_range(int band, CodecRect& range) const;
  // Lends the codestream's block record for block index (as seen) of band, for
  // writing; an error when the block was coded already.
  CodeBlockRecord* take_block(int band, CodecPoint index);
  // Stores the record's passes and takes it back; the blocks still out.
  std::int64_t return_block(CodeBlockRecord* record);
  // Sizes layers while fewer than `layers` are done or fewer than `bytes` bytes;
  // both come back as reached. False while blocks are out.
  bool size_layers(int& layers, std::int64_t& bytes, bool& has_data);
  // Writes the packets of the same loop, continuing a previous call; packets before
  // first_layer and first_bytes are skipped, the others go to output.
  bool produce_packets(int first_layer, std::int64_t first_bytes, int& layers, std::int64_t& bytes,
                       ByteOutput& output);
  // The next produce_packets starts again at layer 0 (unless blocks are out).
  void rewind();
  // Releases the precinct and its data; the handle becomes empty. Acquired again,
  // it comes back empty under the same key.
  void release();

 private:
  PrecinctState* state_ = nullptr;
};

class JP2CODEC_API Subband {
 public:
  Subband() = default;
  explicit Subband(SubbandState* state) : state_(state) {}
  bool exists() const { return state_ != nullptr; }
  SubbandState* state() const { return state_; }
  bool operator==(const Subband& other) const { return state_ == other.state_; }

  // Band index (1 HL, 2 LH swapped when transposed).
  int orientation() const;
  int magnitude_bits() const;
  int coded_bits() const;
  bool is_reversible() const;
  // 0.0 for a reversible band.
  float step_size() const;
  double msb_distortion_weight() const;
  // False when the band has no ROI weight; else its square.
  bool roi_weight(float& weight) const;
  CodecRect region() const;
  CodecRect block_range() const;
  // The nominal block size and the clipped size of the first block, as seen.
  void block_size(CodecPoint& nominal, CodecPoint& first) const;

  // Code-block access: lends the codestream's one block record, filled for the
  // block at index (as seen); reading, with the passes its packets carry. One
  // block at a time: the record must come back before the next is taken.
  CodeBlockRecord* take_block(CodecPoint index);
  // Takes the record back: writing stores its passes, reading drops them.
  void return_block(CodeBlockRecord* record);
  // Passes with slopes at most this cannot fit the byte budget (1 without one).
  std::uint16_t trim_slope_floor();

 private:
  SubbandState* state_ = nullptr;
};

class JP2CODEC_API Resolution {
 public:
  Resolution() = default;
  explicit Resolution(ResolutionState* state) : state_(state) {}
  bool exists() const { return state_ != nullptr; }
  ResolutionState* state() const { return state_; }
  bool operator==(const Resolution& other) const { return state_ == other.state_; }

  Resolution next_lower() const;
  int level_index() const;
  int dwt_level() const;
  CodecRect region() const;
  CodecRect precinct_range() const;
  Precinct acquire_precinct(CodecPoint index);
  std::int64_t precinct_key(CodecPoint index) const;
  double precinct_roi_share(CodecPoint index) const;
  int precinct_packet_count(CodecPoint index, bool load);
  std::int64_t precinct_highpass_samples(CodecPoint index) const;
  Subband band(int b) const;
  bool is_reversible() const;
  int kernel() const;
  bool needs_roi_mask() const;

 private:
  // The canvas-order precinct index of an index as seen.
  CodecPoint canvas_precinct(CodecPoint index) const;
  // The precinct cell clipped to the full resolution region.
  CodecRect precinct_cell(CodecPoint canvas_index) const;

  ResolutionState* state_ = nullptr;
};

class JP2CODEC_API TileComponent {
 public:
  TileComponent() = default;
  explicit TileComponent(TileComponentState* state) : state_(state) {}
  bool exists() const { return state_ != nullptr; }
  TileComponentState* state() const { return state_; }
  bool operator==(const TileComponent& other) const { return state_ == other.state_; }

  bool is_reversible() const;
  CodecPoint sampling() const;
  int precision(bool internal = false) const;
  bool is_signed() const;
  int resolution_count() const;
  Resolution resolution(int r) const;
  // The highest available resolution.
  Resolution resolution() const;

 private:
  TileComponentState* state_ = nullptr;
};

class JP2CODEC_API Tile {
 public:
  Tile() = default;
  explicit Tile(TileState* state) : state_(state) {}
  bool exists() const { return state_ != nullptr; }
  TileState* state() const { return state_; }
  bool operator==(const Tile& other) const { return state_ == other.state_; }

  // Closes the tile and empties the handle.
  void finish();
  int number() const;
  // True when components 0, 1 and 2 go through the colour transform: the application
  // applies it to their lines itself, forward_component_transform before pushing them
  // into the analysis stages, inverse_component_transform after pulling them.
  bool uses_colour_transform() const;
  int component_count() const;
  int layer_count() const;
  TileComponent component(int c) const;

 private:
  TileState* state_ = nullptr;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_H
