// POC: progression order changes, one instance per tile-part.
#include <algorithm>
#include <string>
#include <vector>

#include "codestream/markers.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/params.h"
#include "params/params_report.h"
#include "params/segment_bytes.h"

namespace jp2codec {

namespace {

// Each record holds six integers, indexed by Field. The Field order matches the order the
// attribute description lists them, so field f of record r in the attribute is values[f] here.
constexpr int kFields = 6;
// Lpoc is a 16-bit field: at most this many bytes follow the marker.
constexpr int kMaxSegmentLength = 65535;
const char kProgressionChanges[] = "progression_changes";

enum Field {
  kResolutionStart,
  kComponentStart,
  kLayerEnd,
  kResolutionEnd,
  kComponentEnd,
  kProgression
};

struct ChangeRecord {
  int values[kFields];
};

// POC has no component objects, so the component count comes from SIZ (0 unknown).
int codestream_components(ParameterGroup* poc) {
  ParameterGroup* siz = poc->lookup_group("SIZ");
  int components = 0;
  return siz != nullptr && siz->read_int("components", 0, 0, components) ? components : 0;
}

// Above 256 components, the component start and end are written as 16-bit fields. For example, 300
// components gives 9-byte records; 256 components gives 7-byte records.
bool wide_components(ParameterGroup* poc) { return codestream_components(poc) > 256; }

// An end past the last component selects no more than the last component does. It is
// written as the component count: an end of 256 in 8-bit fields would be written as
// 0, which OpenJPEG and Grok do not read as 256 (they drop or refuse the tile).
int written_component_end(const int* values, int components) {
  // Example: with 3 components, start 1 and end 256, this returns max(3, 2) = 3. With 256
  // components and end 256, the end is returned unchanged, and write_component masks it to 0.
  if (components <= 0 || values[kComponentEnd] <= components) return values[kComponentEnd];
  return std::max(components, values[kComponentStart] + 1);
}

// A missing field stops the read at once, so a partly given record counts as absent. Each caller
// decides whether that is an error.
bool read_record(ParameterGroup* object, int record, ChangeRecord& change) {
  for (int f = 0; f < kFields; ++f) {
    if (!object->read_int(kProgressionChanges, record, f, change.values[f], false, false)) {
      return false;
    }
  }
  return true;
}

// Each field of a record within what the segment's fields carry, each end above its
// start (component fields 8 bits up to 256 components, else 16 bits up to 16384).
void check_change(const ChangeRecord& change, int record, int limit, const ParameterGroup* poc) {
  const int* v = change.values;
  // Allowed ranges: resolution start 0 to 32 and end up to 33; component start below limit and end
  // up to limit; layer end 0 to 65535. Each end must lie strictly above its start. The progression
  // order field is not checked here.
  const bool valid = v[kResolutionStart] >= 0 && v[kResolutionStart] <= 32 &&
                     v[kResolutionEnd] > v[kResolutionStart] && v[kResolutionEnd] <= 33 &&
                     v[kComponentStart] >= 0 && v[kComponentStart] < limit &&
                     v[kComponentEnd] > v[kComponentStart] && v[kComponentEnd] <= limit &&
                     v[kLayerEnd] >= 0 && v[kLayerEnd] <= 65535;
  if (valid) return;
  report_parameter_error(
      "Progression change " + decimal(record) + object_position(poc) + " {" + decimal(v[kResolutionStart]) + "," +
      decimal(v[kComponentStart]) + "," + decimal(v[kLayerEnd]) + "," + decimal(v[kResolutionEnd]) + "," +
      decimal(v[kComponentEnd]) + ",...} is out of range: resolutions 0 to 33, components 0 to " + decimal(limit) +
      ", layers up to 65535, each end above its start.");
}

void check_record_count(int records, int record_size, const ParameterGroup* poc) {
  // Lpoc counts its own 2 bytes plus the records. This allows (65535-2)/7 = 9361 records of 7
  // bytes, or 65533/9 = 7281 records of 9 bytes.
  if (records > (kMaxSegmentLength - 2) / record_size) {
    report_parameter_error("The " + decimal(records) + " progression changes" + object_position(poc) +
                           " do not fit one POC segment (at most " +
                           decimal((kMaxSegmentLength - 2) / record_size) + ").");
  }
}

// 256 is the largest end that 8-bit fields can carry once 0 is read back as 256. 16384 is the
// largest for the wide form.
int component_limit(ParameterGroup* poc) { return wide_components(poc) ? 16384 : 256; }

}  // namespace

PocParameters::PocParameters() : ParameterGroup("POC", true, false, true, false) {
  define_attribute(kProgressionChanges,
                   "Progression changes {resolution start,component start,layer end,"
                   "resolution end,component end,order}.",
                   "IIIII(LRCP=0,RLCP=1,RPCL=2,PCRL=3,CPRL=4)", kSeveralRecords);
}

bool PocParameters::claims_marker(int code, int /*length*/, const std::uint8_t* /*bytes*/,
                                  int& component) {
  // POC is never tied to one component, so the claim reports component -1 for every POC marker.
  component = -1;
  return code == marker::POC;
}

// An incomplete record in this object is an error. An incomplete record in the reference only
// makes the two unequal. The final count check keeps a reference with extra records from matching.
bool PocParameters::records_equal(ParameterGroup* reference, int records) {
  for (int r = 0; r < records; ++r) {
    ChangeRecord mine, theirs;
    if (!read_record(this, r, mine)) {
      report_parameter_error("Progression change " + decimal(r) + " of tile " +
                             decimal(tile_index()) + " is incomplete.");
    }
    if (!read_record(reference, r, theirs)) return false;
    for (int f = 0; f < kFields; ++f) {
      if (mine.values[f] != theirs.values[f]) return false;
    }
  }
  return reference->own_record_count(kProgressionChanges) == records;
}

int PocParameters::write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) {
  // Each instance writes only in the tile-part whose number equals its instance index. Records of
  // instance 2 go out in tile-part 2.
  if (instance_index() != tile_part) return 0;
  const int records = own_record_count(kProgressionChanges);
  if (records == 0) return 0;
  // A tile's records that repeat those of another tile's reference are left out. They are still
  // written when the tile's second instance holds records of its own.
  if (reference != nullptr && reference->tile_index() != tile_index()) {
    ParameterGroup* second = first_instance()->next_instance();
    const bool second_holds_records =
        second != nullptr && second->own_record_count(kProgressionChanges) > 0;
    if (!second_holds_records && records_equal(reference, records)) return 0;
  }
  const bool wide = wide_components(this);
  const int width = wide ? 2 : 1;
  const int limit = component_limit(this);
  // Field widths are 1 + width + 2 + 1 + width + 1 bytes, which gives 7 or 9.
  const int record_size = 5 + 2 * width;
  check_record_count(records, record_size, this);
  // Marker and Lpoc add 4 bytes. For example, 3 narrow records give 3*7+4 = 25 bytes, and Lpoc is
  // written as 23.
  const int size = records * record_size + 4;
  // A null output only asks for the size. Record contents are checked only when bytes are really
  // written.
  if (out == nullptr) return size;
  // Every record is read and checked before the first byte goes out. An error therefore leaves no
  // partial segment in the output.
  std::vector<ChangeRecord> changes(records);
  for (int r = 0; r < records; ++r) {
    ChangeRecord& c = changes[r];
    if (!read_record(this, r, c)) {
      report_parameter_error("Progression change " + decimal(r) + " is incomplete.");
    }
    check_change(c, r, limit, this);
  }
  out->write_u16(marker::POC);
  out->write_u16(static_cast<std::uint16_t>(size - 2));
  auto write_component = [out, wide](int value) {
    if (wide) {
      out->write_u16(static_cast<std::uint16_t>(value));
    } else {
      out->write_byte(static_cast<std::uint8_t>(value & 0xFF));  // 256 is written as 0
    }
  };
  const int components = codestream_components(this);
  for (const ChangeRecord& c : changes) {
    out->write_byte(static_cast<std::uint8_t>(c.values[kResolutionStart]));
    write_component(c.values[kComponentStart]);
    out->write_u16(static_cast<std::uint16_t>(c.values[kLayerEnd]));
    out->write_byte(static_cast<std::uint8_t>(c.values[kResolutionEnd]));
    write_component(written_component_end(c.values, components));
    out->write_byte(static_cast<std::uint8_t>(c.values[kProgression]));
  }
  return size;
}

bool PocParameters::read_segment(int code, int length, const std::uint8_t* bytes,
                                 int /*tile_part*/) {
  if (code != marker::POC) return false;
  const bool wide = wide_components(this);
  const int width = wide ? 2 : 1;
  // The same sizes as the writer's 5 + 2*width, chosen from the current component count.
  const int record_size = wide ? 9 : 7;
  SegmentBytes body(bytes, length);
  try {
    // Bytes that do not fill a whole record are left for check_no_bytes_left. Example: 15 narrow
    // bytes give 2 records and 1 byte over.
    const int records = body.remaining() / record_size;
    if (records < 1) throw SegmentTooShort();
    for (int r = 0; r < records; ++r) {
      const int resolution_start = static_cast<int>(body.take_segment_bytes(1));
      const int component_start = static_cast<int>(body.take_segment_bytes(width));
      const int layer_end = static_cast<int>(body.take_segment_bytes(2));
      const int resolution_end = static_cast<int>(body.take_segment_bytes(1));
      int component_end = static_cast<int>(body.take_segment_bytes(width));
      const int progression = static_cast<int>(body.take_segment_bytes(1));
      // This undoes the writer's masking, so an 8-bit end of 0 reads back as 256 components.
      if (!wide && component_end == 0) component_end = 256;
      store_int(kProgressionChanges, r, kResolutionStart, resolution_start);
      store_int(kProgressionChanges, r, kComponentStart, component_start);
      store_int(kProgressionChanges, r, kLayerEnd, layer_end);
      store_int(kProgressionChanges, r, kResolutionEnd, resolution_end);
      store_int(kProgressionChanges, r, kComponentEnd, component_end);
      store_int(kProgressionChanges, r, kProgression, progression);
    }
    check_no_bytes_left(body, "POC");
  } catch (const SegmentTooShort&) {
    report_short_segment("POC");
  }
  return true;
}

void PocParameters::finalize() {
  const int limit = component_limit(this);
  // The same record sizes and count limit as write_segment, so a list that passes here also fits
  // one segment.
  check_record_count(own_record_count(kProgressionChanges), wide_components(this) ? 9 : 7, this);
  for (int r = 0; r < own_record_count(kProgressionChanges); ++r) {
    ChangeRecord change;
    if (!read_record(this, r, change)) {
      report_parameter_error("Progression change " + decimal(r) + object_position(this) + " is incomplete.");
    }
    check_change(change, r, limit, this);
  }
}

void PocParameters::copy_with_transform(ParameterGroup* source, int skip_components,
                                        int /*discard_levels*/, bool /*transpose*/,
                                        bool /*vertical_flip*/, bool /*horizontal_flip*/) {
  const int records = source->own_record_count(kProgressionChanges);
  for (int r = 0; r < records; ++r) {
    ChangeRecord change;
    // Copying stops at the first incomplete record of the source, so later records are not carried
    // over.
    if (!read_record(source, r, change)) break;
    int* v = change.values;
    // Component indices shift down by the number of skipped components. Example: skipping 2 turns
    // start 1, end 4 into start 0 (clamped from -1), end 2.
    v[kComponentStart] -= skip_components;
    if (v[kComponentStart] < 0) v[kComponentStart] = 0;
    v[kComponentEnd] -= skip_components;
    // Example: skipping 3 turns end 2 into -1. The record keeps end 1 and layer end 0, which stays
    // in range for check_change.
    if (v[kComponentEnd] <= 0) {
      // The change no longer selects anything.
      v[kComponentEnd] = 1;
      v[kLayerEnd] = 0;
    }
    // All six fields are stored into record r of this object, including the unchanged resolution
    // and progression fields.
    for (int f = 0; f < kFields; ++f) store_int(kProgressionChanges, r, f, v[f]);
  }
}

}  // namespace jp2codec
