// Coding parameters of a codestream. Every parameter is a typed, named attribute of a
// parameter group; there is one group kind per marker kind (SIZ, COD/COC, QCD/QCC,
// RGN, POC, CRG) and one for the tile-part layout. The groups of one codestream form
// a list headed by its SizParameters. Each group holds a main object and, where its
// kind allows, objects for one tile, one component or one tile-component, plus further
// instances; reads inherit tile-component -> tile -> component -> main.
//
// Writing, in this order: fill a SizParameters (the tile size too: SIZ values are fixed
// once the codestream exists) and call its finalize; Codestream::start_encoding (or
// start_in_memory); give the other groups' values through get_parameter_root(); call
// finalize_list() on it after the last text or store; then acquire_tile. A tile is set
// up only from values finalized since their last change: acquire_tile reports a list
// never finalized, or a value changed since, by name. Values of one tile given later
// need finalize_tile(t) (or finalize_list) before that tile is acquired.
//
// Attribute texts: name[:T<tile>][C<component>]=records, no blanks before "=". Records
// are separated by "," (only attributes marked ",..." below take several); a record of
// several fields is braced: {a,b}. Fields: <int> decimal; <float>; yes|no; one name of
// an enumeration (a|b|c); flag names joined by "|", or 0. Pairs are {y,x}. A group's
// names and syntax are listed above its class, and describe_group prints them.
#ifndef JP2CODEC_PARAMS_H
#define JP2CODEC_PARAMS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/export.h"

namespace jp2codec {

class ByteOutput;
class MessageSink;
class ParameterAttribute;
struct FixedCodingValues;

class JP2CODEC_API ParameterGroup {
 public:
  // Attribute flags.
  static constexpr int kSeveralRecords = 1;
  static constexpr int kRepeatLastRecord = 2;
  static constexpr int kNotPerComponent = 4;

  ParameterGroup(const ParameterGroup&) = delete;
  ParameterGroup& operator=(const ParameterGroup&) = delete;

  // A new object of the same kind with its attributes defined and no values; null
  // for kinds without tile, component or instance objects.
  virtual ParameterGroup* make_instance() = 0;
  virtual ~ParameterGroup();
  virtual void copy_with_transform(ParameterGroup* source, int skip_components, int discard_levels,
                                   bool transpose, bool vertical_flip, bool horizontal_flip) = 0;
  // Writes this object's marker segment (or only counts it when out is null) and
  // returns its size in bytes, marker included; 0 when nothing needs writing.
  virtual int write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part);
  // bytes is the segment body after its length field; length counts those bytes.
  virtual bool claims_marker(int code, int length, const std::uint8_t* bytes, int& component);
  virtual bool read_segment(int code, int length, const std::uint8_t* bytes, int tile_part);
  virtual void finalize();

  // --- Linking -----------------------------------------------------------------
  // Links this detached object into the list of `list` (null: it starts a list).
  void attach_to_list(ParameterGroup* list, int tile, int component, int tile_count,
                      int component_count);
  ParameterGroup* append_instance();

  // --- Lookup ------------------------------------------------------------------
  ParameterGroup* lookup_group(const char* name);
  ParameterGroup* group_at(int n);
  ParameterGroup* object_for(int tile, int component, int instance = 0,
                             bool applicable_only = false);
  ParameterGroup* existing_object_for(int tile, int component, int instance = 0);
  bool tile_has_no_own_objects(int tile);

  // --- Values ------------------------------------------------------------------
  bool read_int(const char* name, int record, int field, int& value, bool inherit = true,
                bool repeat_last = true, bool use_derived = true);
  bool read_bool(const char* name, int record, int field, bool& value, bool inherit = true,
                 bool repeat_last = true, bool use_derived = true);
  bool read_float(const char* name, int record, int field, float& value, bool inherit = true,
                  bool repeat_last = true, bool use_derived = true);
  void store_int(const char* name, int record, int field, int value);
  void store_bool(const char* name, int record, int field, bool value);
  void store_float(const char* name, int record, int field, double value);
  void flag_derived(const char* name);
  void forget_attribute(const char* name);
  // Records that this object holds itself (0 when it only inherits).
  int own_record_count(const char* name);

  // --- Marks -------------------------------------------------------------------
  void reset_marks();
  bool was_changed() const;

  // --- Whole-list walks --------------------------------------------------------
  bool offer_segment(int code, int length, const std::uint8_t* bytes, int tile, int tile_part);
  std::int64_t write_all_segments(ByteOutput* out, int tile, int tile_part);
  // Derives what was left out (defaults, kernel, colour transform, quantisation) in a
  // fixed order; call it again after any later change. finalize_tile(-1) does the main
  // and component objects, finalize_tile(t) tile t's own objects.
  void finalize_list();
  void finalize_tile(int tile);
  void copy_group_from(ParameterGroup* source, int source_tile, int target_tile, int instance,
                       int skip_components, int discard_levels, bool transpose, bool vertical_flip,
                       bool horizontal_flip);
  void copy_list_from(ParameterGroup* source, int skip_components, int discard_levels,
                      bool transpose, bool vertical_flip, bool horizontal_flip);

  // --- Attribute texts ---------------------------------------------------------
  // On the list head, offered to every group in list order: false when no group has
  // the name; a malformed text, or an attribute given twice for one object, is an error;
  // only a POC or LAYOUT text given again for the same tile (":T<t>") goes to that
  // tile's next instance (its next tile-part).
  bool apply_text(const char* text);
  bool apply_text_if_tile(const char* text, int tile);
  ParameterGroup* object_named_by_text(const char* text, const char** name);
  void print_object_text(MessageSink* sink, bool explicit_only);
  void print_list_text(MessageSink* sink, int first_tile, int last_tile, bool explicit_only);
  void describe_group(MessageSink* sink, bool with_descriptions);
  void describe_attribute(const char* name, MessageSink* sink, bool with_descriptions);

  // --- Position ----------------------------------------------------------------
  const char* name() const { return name_; }
  int tile_index() const { return tile_; }
  int component_index() const { return component_; }
  int instance_index() const { return instance_; }
  int tile_count() const { return tile_count_; }
  int component_count() const { return component_count_; }
  ParameterGroup* list_head() const { return list_head_; }
  ParameterGroup* next_group() const { return next_group_; }
  ParameterGroup* main_object() const;
  ParameterGroup* first_instance() const { return first_instance_; }
  ParameterGroup* next_instance() const { return next_instance_; }
  bool is_untouched() const { return untouched_; }
  bool has_segment_mark() const { return segment_mark_; }

 protected:
  ParameterGroup(const char* name, bool tiles_allowed, bool components_allowed,
                 bool instances_allowed, bool segment_per_component);

  void define_attribute(const char* name, const char* description, const char* pattern, int flags);
  // Unsets this object's own values of the attribute (no other object is touched).
  void forget_own_values(const char* name);
  // True when this object holds values of the attribute that a finalize derived.
  bool holds_derived_values(const char* name);
  // The codestream's SIZ group (the list head when it is one), or null.
  ParameterGroup* siz_group();
  // The object of another group of the list that applies to this object's position.
  ParameterGroup* sibling_for(const char* group_name, int tile, int component);
  // Profile-0 codestreams carry no tile-specific segments: warns naming the tile.
  void warn_tile_segment_in_profile0();
  // Component numbers in COC, QCC, RGN and POC take two bytes beyond 256 components.
  bool wide_component_numbers() const { return component_count_ > 256; }
  // Refuses, at the end of the outermost operation that may change values, a change
  // of the values of tiles a writing codestream has set up (fixed_coding_values.h).
  class ChangeGuard;
  // A finalize in progress (its own changes leave nothing due); its end clears what
  // was due in its object (see finalizing.h).
  class Finalizing;

 private:
  struct Value {
    std::int32_t integer = 0;
    float real = 0.0f;
  };

  ParameterAttribute* find_attribute(const char* name) const;
  ParameterAttribute* attribute_or_error(const char* name) const;
  bool read_value(const char* name, int record, int field, char kind, Value& value, bool inherit,
                  bool repeat_last, bool use_derived);
  void store_value(const char* name, int record, int field, char kind, const Value& value);
  // Sets the changed marks and, outside a finalize, leaves the attribute due for the
  // next finalize of this object.
  void set_changed_marks(ParameterAttribute& attribute);

  std::int64_t table_index(int tile, int component) const;
  ParameterGroup*& entry(int tile, int component);
  ParameterGroup* create_object(int tile, int component);
  // Points the object's table entry at it and, for a tile or component object, the
  // entries that inherited through it; makes the tile-component objects now needed.
  void place_in_table(ParameterGroup* object);
  void take_position_of(const ParameterGroup* like, int tile, int component);
  void forget_here(ParameterAttribute& attribute_here);
  void forget_values_everywhere(const char* name);
  void delete_instances_after();
  void delete_table_objects();
  void unlink_from_list();
  void unlink_from_instance_chain();

  // Text helpers.
  bool apply_text_here(const char* text, const char* name_end);
  void parse_records(ParameterAttribute& attribute, const char* text, const char* values);
  void print_attribute(MessageSink* sink, const ParameterAttribute& attribute);
  void describe_to(const ParameterAttribute& attribute, MessageSink* sink,
                   bool with_descriptions) const;
  void print_entry_objects(MessageSink* sink, int tile, int component, bool explicit_only);

  // A codestream's SIZ values are fixed once its image, tiles and components are laid
  // out from them: a store or text that leaves every value as reads see it changes
  // nothing (whichever records it writes), any other is refused when it is given.
  friend class CodestreamState;
  void fix_values(int component_count) { fixed_records_ = component_count; }
  // Tiles are set up for writing only from finalized values: refuses, naming the cause,
  // a tile whose coding values were never finalized or were changed since.
  void refuse_unfinalized_values_of_tile(int tile);

  bool values_fixed() const { return fixed_records_ > 0; }
  void refuse_change_of_fixed(const ParameterAttribute& now, const ParameterAttribute& offered,
                              const std::string& how);

  // The coding values of tiles a writing codestream has set up are those their data
  // were coded with: a change that reads of such a tile would see is refused when it
  // is given, and the values are put back (see fixed_coding_values.h).
  void fix_coding_values_of_tile(int tile, int tile_count);
  // What headers already written promise of the tiles not set up yet: `check` gives
  // the breach a change would make (empty when none), and such a change is refused
  // when it is given.
  void promise_to_later_tiles(std::function<std::string()> check);
  void release_fixed_coding_values();
  // Records the attribute's values before a change, for the guard of the operation.
  void note_change(ParameterAttribute& attribute);
  std::vector<std::string> coding_reads_of_tile(int tile);
  std::string read_line(ParameterAttribute& attribute, int tile, int component, int instance);
  int records_read(ParameterAttribute& attribute, int tile, int component, int instance);
  // The values of coding_reads_of_tile as numbers: equal keys give equal lines.
  std::vector<std::int64_t> coding_key_of_tile(int tile);
  void append_read_key(ParameterAttribute& attribute, int tile, int component, int instance,
                       std::vector<std::int64_t>& key, std::vector<std::size_t>& record_starts);

  // List-walk helpers.
  ParameterGroup* segment_reference(ParameterGroup* tile_object, int tile, int component);
  std::int64_t write_instances(ByteOutput* out, ParameterGroup* reference, int tile_part);
  void finalize_object_and_instances();
  void finalize_every_object();
  void finalize_objects_of_tile(int tile);
  void copy_groups_from(ParameterGroup* source, int source_tile, int target_tile, int instance,
                        int skip_components, int discard_levels, bool transpose, bool vertical_flip,
                        bool horizontal_flip);
  void copy_every_group_from(ParameterGroup* source, int skip_components, int discard_levels,
                             bool transpose, bool vertical_flip, bool horizontal_flip);
  bool holds_own_values() const;
  void forget_finalized_values();
  void lose_untouched();
  void copy_instances_from(ParameterGroup* source, int instance, int skip_components,
                           int discard_levels, bool transpose, bool vertical_flip,
                           bool horizontal_flip);
  void copy_position_from(ParameterGroup* source, int source_tile, int target_tile, int instance,
                          int skip_components, int discard_levels, bool transpose,
                          bool vertical_flip, bool horizontal_flip);

  const char* name_;
  int tile_ = -1;
  int component_ = -1;
  int instance_ = 0;
  int tile_count_ = 0;
  int component_count_ = 0;
  bool tiles_allowed_;
  bool components_allowed_;
  bool instances_allowed_;
  bool segment_per_component_;
  ParameterGroup* list_head_;
  ParameterGroup* next_group_ = nullptr;
  std::vector<ParameterGroup*>* table_;
  std::unique_ptr<std::vector<ParameterGroup*>> owned_table_;
  ParameterGroup* first_instance_;
  ParameterGroup* next_instance_ = nullptr;
  std::vector<std::unique_ptr<ParameterAttribute>> attributes_;
  bool untouched_ = true;
  bool changed_ = false;
  bool segment_mark_ = false;
  bool released_ = false;  // the owner deletes it after taking it out of tables
  int fixed_records_ = 0;  // above 0: the values are fixed for that many components
  FixedCodingValues* fixed_coding_ = nullptr;  // list head only; owned
  int finalizing_ = 0;           // list head only: finalizes in progress
  bool finalized_once_ = false;  // list head only: some finalize has ended
};

// SIZ: reference grid, image and tile geometry, components. Heads every list.
//   profile=<0|1|2>  extent={<height>,<width>}  image_origin={<y>,<x>}
//   tile_size={<height>,<width>}  tile_origin={<y>,<x>}  components=<int>
//   Per component, one record each, the last repeating:
//   signed=<yes/no>,...  precision=<bits>,...  subsampling={<y>,<x>},...
//   component_size={<height>,<width>},...
// An application sets its attributes, then calls finalize (which derives the
// extent, sub-sampling or component sizes left out, the tile partition and the
// profile, and checks the geometry) before handing it to Codestream::start_encoding
// or start_in_memory.
class JP2CODEC_API SizParameters : public ParameterGroup {
 public:
  SizParameters();
  ParameterGroup* make_instance() override { return nullptr; }
  void copy_with_transform(ParameterGroup* source, int skip_components, int discard_levels,
                           bool transpose, bool vertical_flip, bool horizontal_flip) override;
  int write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) override;
  bool claims_marker(int code, int length, const std::uint8_t* bytes, int& component) override;
  bool read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) override;
  void finalize() override;

 private:
  void derive_component_count();
  void derive_component_sizes();
  void derive_extent_from_sizes();
  void derive_subsampling();
  void derive_extent_from_both();
  void check_extent_beyond_origin();
  void check_component_sizes();
  void derive_tiles();
  // Records the application gave (0 when a finalize derived the attribute).
  int given_record_count(const char* name);
  [[noreturn]] void fail_with_attributes(const char* what);
};

// COD and COC: coding style. For the main object and tiles only (":T<t>"):
//   colour_transform=<yes/no>  layers=<int>  sop_markers=<yes/no>  eph_markers=<yes/no>
//   progression=<LRCP|RLCP|RPCL|PCRL|CPRL>  partition_origin={<yes/no>,<yes/no>}
// Also per component (":C<c>", ":T<t>C<c>"):
//   levels=<int>  reversible=<yes/no>  kernel=<cdf97|legall53>  use_precincts=<yes/no>
//   precinct_size={<height>,<width>},... (highest resolution first)
//   block_size={<height>,<width>}  component_weight=<float>  level_weights=<float>,...
//   block_modes=<bypass|reset|terminate|causal|predictable|segmentation joined by "|", or 0>
//   band_weights=<float>,...
class JP2CODEC_API CodParameters : public ParameterGroup {
 public:
  CodParameters();
  ParameterGroup* make_instance() override { return new CodParameters; }
  void copy_with_transform(ParameterGroup* source, int skip_components, int discard_levels,
                           bool transpose, bool vertical_flip, bool horizontal_flip) override;
  int write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) override;
  bool claims_marker(int code, int length, const std::uint8_t* bytes, int& component) override;
  bool read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) override;
  void finalize() override;

 private:
  void finalize_values();
  bool equals_for_writing(ParameterGroup* reference);
  void check_colour_transform_components();
  void write_coding_style(ByteOutput* out);
  void write_precincts(ByteOutput* out);
  bool default_colour_transform(int tile);
  void derive_colour_transform_of_tile(int tile);
  void finalize_colour_transform();
  void give_tile_quantisation_of_its_coding_style();
  void store_derived_kernel(bool reversible);
};

// QCD and QCC: quantisation (per tile and component).
//   guard_bits=<0..7>  derived_steps=<yes/no>  base_step=<float>
//   step_sizes=<float>,...  exponents=<int>,...  (LL, then HL, LH, HH from the lowest
//   level up)
class JP2CODEC_API QcdParameters : public ParameterGroup {
 public:
  QcdParameters();
  ParameterGroup* make_instance() override { return new QcdParameters; }
  void copy_with_transform(ParameterGroup* source, int skip_components, int discard_levels,
                           bool transpose, bool vertical_flip, bool horizontal_flip) override;
  int write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) override;
  bool claims_marker(int code, int length, const std::uint8_t* bytes, int& component) override;
  bool read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) override;
  void finalize() override;

  // The 16-bit signalling of one step size: (1 + mantissa / 2^11) / 2^exponent.
  static void quantise_step_size(float step, int& exponent, int& mantissa);

 private:
  void finalize_values();
  friend class CodParameters;  // a tile's coding style finalized late settles its quantisation

  struct Entries {
    bool reversible = false;
    int levels = 0;
    int guard_bits = 0;
    bool derived = false;
    int style = 0;
    std::vector<int> values;  // exponents, or 16-bit step encodings
  };
  Entries collect_entries(ParameterGroup* qcd, const char* role);
  void derive_exponents(int subbands, int guard_bits);
  void give_deeper_components_own_objects();
  void give_positions_of_other_coding_styles_own_objects(int first_tile, int last_tile);
  void derive_steps_from_base(float base_step, int levels, int kernel, bool derived_only);
  void finalize_steps(int subbands, int levels, int kernel);
  void store_default_derived_steps(bool derived);
  void store_default_base_step();
  void make_steps_representable(int steps_in_use, bool had_own_steps);
};

// RGN: region-of-interest up-shift of one component (per tile and component).
//   roi_shift=<0..255>  roi_levels=<int>  roi_weight=<float>
class JP2CODEC_API RgnParameters : public ParameterGroup {
 public:
  RgnParameters();
  ParameterGroup* make_instance() override { return new RgnParameters; }
  void copy_with_transform(ParameterGroup* source, int skip_components, int discard_levels,
                           bool transpose, bool vertical_flip, bool horizontal_flip) override;
  int write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) override;
  bool claims_marker(int code, int length, const std::uint8_t* bytes, int& component) override;
  bool read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) override;
  void finalize() override;
 private:
  void finalize_values();
};

// POC: progression order changes, one instance per tile-part (per tile).
//   progression_changes={<resolution start>,<component start>,<layer end>,
//                        <resolution end>,<component end>,<LRCP|RLCP|RPCL|PCRL|CPRL>},...
class JP2CODEC_API PocParameters : public ParameterGroup {
 public:
  PocParameters();
  ParameterGroup* make_instance() override { return new PocParameters; }
  void copy_with_transform(ParameterGroup* source, int skip_components, int discard_levels,
                           bool transpose, bool vertical_flip, bool horizontal_flip) override;
  int write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) override;
  bool claims_marker(int code, int length, const std::uint8_t* bytes, int& component) override;
  bool read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) override;
  // Refuses records that a POC segment cannot carry (as writing would, after coding).
  void finalize() override;

 private:
  bool records_equal(ParameterGroup* reference, int records);
};

// CRG: component registration offsets (main object only).
//   registration={<y>,<x>},...  one record per component, each in 0 <= v < 1
class JP2CODEC_API CrgParameters : public ParameterGroup {
 public:
  CrgParameters();
  ParameterGroup* make_instance() override { return new CrgParameters; }
  void copy_with_transform(ParameterGroup* source, int skip_components, int discard_levels,
                           bool transpose, bool vertical_flip, bool horizontal_flip) override;
  int write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) override;
  bool claims_marker(int code, int length, const std::uint8_t* bytes, int& component) override;
  bool read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) override;
  // Refuses offsets that a CRG segment cannot carry (as writing would, after coding).
  void finalize() override;
};

// Tile-part division, PLT and TLM choices; no marker segment of its own (per tile).
//   tile_part_division=<R|L|C joined by "|", or 0>  write_plt=<yes/no>  tlm_entries=<int>
class JP2CODEC_API LayoutParameters : public ParameterGroup {
 public:
  static constexpr const char* kGroupName = "LAYOUT";

  LayoutParameters();
  ParameterGroup* make_instance() override { return new LayoutParameters; }
  void copy_with_transform(ParameterGroup* source, int skip_components, int discard_levels,
                           bool transpose, bool vertical_flip, bool horizontal_flip) override;
};

}  // namespace jp2codec

#endif  // JP2CODEC_PARAMS_H
