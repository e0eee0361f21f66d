// RGN: the region-of-interest up-shift of a component.
#include <string>

#include "codestream/markers.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/params.h"
#include "params/finalizing.h"
#include "params/fixed_coding_values.h"
#include "params/params_report.h"
#include "params/segment_bytes.h"

namespace jp2codec {

namespace {

// The upper bound for a shift, checked both when finalizing and before writing; the shift field is
// written as a single byte, so a larger value would wrap when cast.
constexpr int kMaxShift = 255;
constexpr int kLargeShift = 37;

const char kRoiShift[] = "roi_shift";
const char kRoiLevels[] = "roi_levels";
const char kRoiWeight[] = "roi_weight";

// Reads field 0 of record 0. It gives 0 when the attribute holds no value, so an unset shift and
// an explicit 0 compare equal in write_segment.
int shift_of(ParameterGroup* object) {
  int shift = 0;
  return object->read_int(kRoiShift, 0, 0, shift) ? shift : 0;
}

// SPrgn is one byte.
void check_shift(int shift, const ParameterGroup* rgn) {
  if (shift < 0 || shift > kMaxShift) {
    report_parameter_error("The region-of-interest shift " + decimal(shift) + object_position(rgn) +
                           " lies outside 0 to 255.");
  }
}

}  // namespace

RgnParameters::RgnParameters() : ParameterGroup("RGN", true, true, false, true) {
  define_attribute(kRoiShift, "Up-shift of the region of interest (0 to 255).", "I", 0);
  define_attribute(kRoiLevels,
                   "Decomposition levels through which the region mask is "
                   "carried.",
                   "I", 0);
  define_attribute(kRoiWeight, "Region-of-interest weight for rate allocation.", "F", 0);
}

// The component number is taken big-endian from the first two bytes when wide_component_numbers()
// holds, otherwise from the first byte alone; for example {0x01, 0x02} gives 258 or 1. At least
// two body bytes are needed in both modes. On rejection, component stays -1.
bool RgnParameters::claims_marker(int code, int length, const std::uint8_t* bytes, int& component) {
  component = -1;
  if (code != marker::RGN || length < 2 || bytes == nullptr) return false;
  component = wide_component_numbers() ? (bytes[0] << 8) | bytes[1] : bytes[0];
  return true;
}

// Returns the segment size, or 0 when nothing is due. Nothing is due for later tile-parts, for an
// object without a component, or when the shift equals the reference's (with no reference, when it
// is 0). With a null out, only the size is returned, but it is still range-checked first.
int RgnParameters::write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) {
  if (component_index() < 0 || tile_part != 0) return 0;
  const int shift = shift_of(this);
  if (reference != nullptr ? shift_of(reference) == shift : shift == 0) return 0;
  check_shift(shift, this);
  const bool wide = wide_component_numbers();
  // Marker 2 + Lrgn 2 + component 1 or 2 + style 1 + shift 1 gives 7 or 8 bytes. The length field
  // counts everything but the marker.
  const int size = wide ? 8 : 7;
  if (out == nullptr) return size;
  out->write_u16(marker::RGN);
  out->write_u16(static_cast<std::uint16_t>(size - 2));
  if (wide) {
    out->write_u16(static_cast<std::uint16_t>(component_index()));
  } else {
    out->write_byte(static_cast<std::uint8_t>(component_index()));
  }
  out->write_byte(0);  // implicit region of interest (max-shift)
  out->write_byte(static_cast<std::uint8_t>(shift));
  return size;
}

// Returns false for a segment of another component, so that the object holding that component can
// take it; the component field width must match the one claims_marker used.
bool RgnParameters::read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) {
  if (tile_part != 0 || code != marker::RGN || component_index() < 0) return false;
  SegmentBytes body(bytes, length);
  try {
    const int number = static_cast<int>(body.take_segment_bytes(wide_component_numbers() ? 2 : 1));
    if (number != component_index()) return false;
    const int style = static_cast<int>(body.take_segment_bytes(1));
    if (style != 0) {
      report_parameter_error("The RGN segment's region style " + decimal(style) +
                             " is not supported (only 0, the implicit region).");
    }
    // The shift byte is stored before the leftover-byte check, so a segment with trailing bytes
    // has already set the shift when that error is reported.
    store_int(kRoiShift, 0, 0, static_cast<int>(body.take_segment_bytes(1)));
    check_no_bytes_left(body, "RGN");
  } catch (const SegmentTooShort&) {
    report_short_segment("RGN");
  }
  return true;
}

// finalize_values runs between constructing Finalizing and calling done(); the label handed to
// settle is built only when guard.checks() is true, and is empty otherwise.
void RgnParameters::finalize() {
  ChangeGuard guard(this);
  Finalizing finalizing(this, this);
  finalize_values();
  finalizing.done();
  guard.settle(guard.checks() ? std::string("finalize") + object_position(this) : std::string());
}

void RgnParameters::finalize_values() {
  int value = 0;
  // The level count defaults to 4 only when no value is found; a given value, including 0, is
  // kept.
  if (!read_int(kRoiLevels, 0, 0, value)) store_int(kRoiLevels, 0, 0, 4);
  // A shift the segment cannot carry is refused now, before any tile is coded with it.
  if (read_int(kRoiShift, 0, 0, value, false)) check_shift(value, this);
  // Only a warning: shifts from 38 to 255 still pass check_shift and can be written.
  if (read_int(kRoiShift, 0, 0, value, false) && value > kLargeShift) {
    report_parameter_warning("The region-of-interest shift " + decimal(value) +
                             " is larger than 37 bit-planes need.");
  }
}

// Only the shift is carried over, unchanged by any of the transform arguments; levels and weight
// are not copied.
void RgnParameters::copy_with_transform(ParameterGroup* source, int /*skip_components*/,
                                        int /*discard_levels*/, bool /*transpose*/,
                                        bool /*vertical_flip*/, bool /*horizontal_flip*/) {
  int shift = 0;
  if (source->read_int(kRoiShift, 0, 0, shift, false)) store_int(kRoiShift, 0, 0, shift);
}

}  // namespace jp2codec
