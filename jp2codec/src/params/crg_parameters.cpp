// CRG: registration offsets of the components.
#include <cmath>
#include <string>
#include <vector>

#include "codestream/markers.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/params.h"
#include "params/params_report.h"
#include "params/segment_bytes.h"

namespace jp2codec {

namespace {

const char kRegistration[] = "registration";
// Lcrg is a 16-bit field: 4 bytes per component and the field itself.
constexpr int kMaxCrgComponents = (65535 - 2) / 4;

// Rounds to the nearest 1/65536 of a sample and clamps at 65535, since a float just below 1 can
// round up: 0.5 gives floor(32768.5) = 32768, while 0.99999994 gives floor(65535.996 + 0.5) =
// 65536, which is clamped to 65535.
int offset_code(float offset) {
  const double scaled = std::floor(static_cast<double>(offset) * 65536.0 + 0.5);
  return scaled > 65535.0 ? 65535 : static_cast<int>(scaled);
}

// Xcrg and Ycrg are fractions of a sample in 16 bits.
void check_offset(float y, float x, int component) {
  // The range test is negated so that a NaN coordinate is reported too, because every comparison
  // with NaN is false.
  if (!(y >= 0.0f && y < 1.0f && x >= 0.0f && x < 1.0f)) {
    report_parameter_error("The registration offset {" + float_text(y) + "," + float_text(x) +
                           "} of component " + decimal(component) + " lies outside 0 <= v < 1.");
  }
}

}  // namespace

CrgParameters::CrgParameters() : ParameterGroup("CRG", false, false, false, false) {
  // Each record is a pair of floats, with field 0 the vertical offset y and field 1 the horizontal
  // offset x, and records are indexed by component.
  define_attribute(kRegistration,
                   "Component offset {y,x} in fractions of a reference-grid "
                   "sample (0 <= v < 1); one record per component, the last "
                   "repeating.",
                   "FF", kSeveralRecords | kRepeatLastRecord);
}

// Claims the CRG marker whatever its length or bytes, and files it under component -1 rather than
// under one component, since a single segment carries every component's offsets.
bool CrgParameters::claims_marker(int code, int /*length*/, const std::uint8_t* /*bytes*/,
                                  int& component) {
  component = -1;
  return code == marker::CRG;
}

// Writes only into the main header: for a tile object, a later tile-part, or when no registration
// is given, it returns 0. With out null it only returns the length: 2 bytes each for the marker
// and Lcrg, plus 4 per component, so 3 components give 16 bytes.
int CrgParameters::write_segment(ByteOutput* out, ParameterGroup* /*reference*/, int tile_part) {
  if (tile_index() >= 0 || tile_part != 0) return 0;
  float y = 0.0f;
  float x = 0.0f;
  if (!read_float(kRegistration, 0, 0, y)) return 0;
  ParameterGroup* siz = siz_group();
  int components = 0;
  if (siz == nullptr || !siz->read_int("components", 0, 0, components) || components < 1) {
    report_parameter_error(
        "The CRG segment cannot be written without the number of "
        "components.");
  }
  if (components > kMaxCrgComponents) {
    report_parameter_error("A CRG segment holds the offsets of at most " +
                           decimal(kMaxCrgComponents) + " components, not " +
                           decimal(components) + ".");
  }
  const int size = 4 * components + 4;
  if (out == nullptr) return size;
  // Every code is computed and range-checked before the first byte goes to out.
  std::vector<int> codes;
  for (int c = 0; c < components; ++c) {
    if (!read_float(kRegistration, c, 0, y) || !read_float(kRegistration, c, 1, x)) {
      report_parameter_error("The registration offset of component " + decimal(c) +
                             " is not given.");
    }
    check_offset(y, x, c);
    // The stream holds Xcrg before Ycrg, the reverse of the record's {y,x} order.
    codes.push_back(offset_code(x));
    codes.push_back(offset_code(y));
  }
  out->write_u16(marker::CRG);
  // Lcrg counts itself but not the marker, hence size - 2.
  out->write_u16(static_cast<std::uint16_t>(size - 2));
  for (int code : codes) out->write_u16(static_cast<std::uint16_t>(code));
  return size;
}

// Takes one Xcrg,Ycrg pair for each component that SIZ declares and turns each 16-bit code back
// into a fraction, so 32768 reads as 0.5. A body too short is reported through SegmentTooShort,
// and one too long by check_no_bytes_left.
bool CrgParameters::read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) {
  if (code != marker::CRG || tile_part != 0 || tile_index() >= 0) return false;
  ParameterGroup* siz = siz_group();
  int components = 0;
  if (siz == nullptr || !siz->read_int("components", 0, 0, components)) {
    report_parameter_error("The CRG segment cannot be read before the SIZ segment.");
  }
  SegmentBytes body(bytes, length);
  try {
    for (int c = 0; c < components; ++c) {
      const double x = body.take_segment_bytes(2) / 65536.0;
      const double y = body.take_segment_bytes(2) / 65536.0;
      store_float(kRegistration, c, 1, x);
      store_float(kRegistration, c, 0, y);
    }
    check_no_bytes_left(body, "CRG");
  } catch (const SegmentTooShort&) {
    report_short_segment("CRG");
  }
  return true;
}

// Range-checks only the records this object holds itself.
void CrgParameters::finalize() {
  for (int r = 0; r < own_record_count(kRegistration); ++r) {
    float y = 0.0f;
    float x = 0.0f;
    if (!read_float(kRegistration, r, 0, y, false, false) || !read_float(kRegistration, r, 1, x, false, false)) {
      report_parameter_error("The registration offset of component " + decimal(r) + " is not given.");
    }
    check_offset(y, x, r);
  }
}

// Record c takes record c + skip_components of source, so with 3 source records and a skip of 1,
// records 1 and 2 become 0 and 1. Transposing swaps y and x, and a field that source cannot read
// is left unset.
void CrgParameters::copy_with_transform(ParameterGroup* source, int skip_components,
                                        int /*discard_levels*/, bool transpose, bool vertical_flip,
                                        bool horizontal_flip) {
  if (vertical_flip || horizontal_flip) forget_attribute(kRegistration);
  const int records = source->own_record_count(kRegistration);
  auto copy_record = [&](int from, int to) {
    for (int field = 0; field < 2; ++field) {
      float value = 0.0f;
      if (source->read_float(kRegistration, from, transpose ? 1 - field : field, value, false,
                             false)) {
        store_float(kRegistration, to, field, value);
      }
    }
  };
  // When every source record is skipped, the last one, which repeats for the components beyond it,
  // becomes record 0: with 2 records and a skip of 2, record 1 is copied.
  if (records <= skip_components) {
    if (records > 0) copy_record(records - 1, 0);
    return;
  }
  for (int c = 0; c + skip_components < records; ++c) copy_record(c + skip_components, c);
}

}  // namespace jp2codec
