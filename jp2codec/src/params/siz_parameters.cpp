// SIZ: reference grid, image and tile geometry, and the components.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "codestream/markers.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/params.h"
#include "params/params_report.h"
#include "params/segment_bytes.h"
#include "params/siz_arithmetic.h"

namespace jp2codec {

namespace {

// These limits are applied both when writing and when reading a segment; kMaxSubsampling also
// bounds every factor search and extent range below.
constexpr int kMaxComponents = 16384;
constexpr int kMaxPrecision = 38;
constexpr int kMaxSubsampling = 255;

const char kProfile[] = "profile";
const char kExtent[] = "extent";
const char kImageOrigin[] = "image_origin";
const char kTileSize[] = "tile_size";
const char kTileOrigin[] = "tile_origin";
const char kComponents[] = "components";
const char kSigned[] = "signed";
const char kPrecision[] = "precision";
const char kSubsampling[] = "subsampling";
const char kComponentSize[] = "component_size";

// A (y, x) pair of 64-bit grid values.
struct GridPair {
  std::int64_t y = 0;
  std::int64_t x = 0;
};

// Field 0 is y and field 1 is x. The pair is changed only when both fields are read, so a caller's
// preset default, such as {1, 1}, survives a missing record. Values are widened to 64 bits so that
// the sums and products of the grid arithmetic do not overflow int.
bool read_pair(ParameterGroup* group, const char* name, GridPair& pair, int record = 0) {
  int y = 0;
  int x = 0;
  if (!group->read_int(name, record, 0, y) || !group->read_int(name, record, 1, x)) {
    return false;
  }
  pair.y = y;
  pair.x = x;
  return true;
}

// A pair the application gave, not one a finalize derived.
bool read_given_pair(ParameterGroup* group, const char* name, GridPair& pair, int record = 0) {
  int y = 0;
  int x = 0;
  if (!group->read_int(name, record, 0, y, true, true, false) ||
      !group->read_int(name, record, 1, x, true, true, false)) {
    return false;
  }
  pair.y = y;
  pair.x = x;
  return true;
}

// The range is checked before narrowing to int, so a derived 64-bit value is not silently
// truncated into the attribute.
void store_pair(ParameterGroup* group, const char* name, const GridPair& pair, int record = 0) {
  if (!fits_int32(pair.y) || !fits_int32(pair.x)) {
    report_parameter_error(std::string("The SIZ attribute \"") + name + "\" would become {" +
                           decimal(pair.y) + "," + decimal(pair.x) +
                           "}, which lies outside the 32-bit range.");
  }
  group->store_int(name, record, 0, static_cast<int>(pair.y));
  group->store_int(name, record, 1, static_cast<int>(pair.x));
}

// The written SIZ geometry, after any shift of a negative origin.
struct SizGeometry {
  GridPair extent, image_origin, tile_size, tile_origin;
};

// For example, image origin x 10 with tile origin 0 and tile size 8 fails, because 10 < 0 + 8 is
// false: the first tile would not contain the image origin.
void check_grid_order(const SizGeometry& g, const std::string& context) {
  const bool ordered =
      g.tile_size.x > 0 && g.tile_size.y > 0 && g.tile_origin.x <= g.image_origin.x &&
      g.image_origin.x < g.tile_origin.x + g.tile_size.x && g.tile_origin.y <= g.image_origin.y &&
      g.image_origin.y < g.tile_origin.y + g.tile_size.y && g.image_origin.x < g.extent.x &&
      g.image_origin.y < g.extent.y;
  if (!ordered) {
    report_parameter_error("The SIZ geometry is inconsistent" + context +
                           ": the tile origin must not lie beyond the image origin, the first "
                           "tile must contain the image origin, and the image must not be "
                           "empty (extent {" +
                           decimal(g.extent.y) + "," + decimal(g.extent.x) + "}, image origin {" +
                           decimal(g.image_origin.y) + "," + decimal(g.image_origin.x) +
                           "}, tile size {" + decimal(g.tile_size.y) + "," +
                           decimal(g.tile_size.x) + "}, tile origin {" + decimal(g.tile_origin.y) +
                           "," + decimal(g.tile_origin.x) + "}).");
  }
}

// The least common multiple of two values of at most 32 bits; an error when it needs
// more (checked before multiplying, since the product may not fit 64 bits either).
std::int64_t lcm_within_32_bits(std::int64_t a, std::int64_t b) {
  // a / gcd(a, b) * b is the lcm; comparing a / gcd with UINT32_MAX / b decides whether it exceeds
  // 32 bits without forming it. For example, a = 2^20 and b = 3 * 2^20 give 1 against 1365, and
  // the lcm is 3 * 2^20. Both values must be positive.
  if (a / std::gcd(a, b) > UINT32_MAX / b) {
    report_parameter_error(
        "The SIZ origin cannot be shifted: the common multiple of the "
        "precinct spans exceeds 32 bits.");
  }
  return lcm_of(a, b);
}

// The common multiple of all precinct spans on the reference grid, so that shifting
// the origin by a multiple of it keeps tiles, precincts and code-blocks in place.
void widen_to_precinct_spans(ParameterGroup* siz, ParameterGroup* cod, int tile, int components,
                             GridPair& period) {
  // Each component takes its COD object for this tile; the caller passes tile -1 before tiles 0
  // upward.
  for (int c = 0; c < components; ++c) {
    ParameterGroup* object = cod == nullptr ? nullptr : cod->object_for(tile, c, 0, true);
    int levels = 0;
    bool use_precincts = false;
    if (object == nullptr || !object->read_int("levels", 0, 0, levels) ||
        !object->read_bool("use_precincts", 0, 0, use_precincts)) {
      report_parameter_error("The SIZ origin cannot be shifted: tile " + decimal(tile) +
                             ", component " + decimal(c) +
                             " has no \"levels\" or \"use_precincts\" coding parameters.");
    }
    GridPair subsampling{1, 1};
    read_pair(siz, kSubsampling, subsampling, c);
    // One span per resolution, from k = 0 through levels. Without precincts, each precinct counts
    // as 2^15 on a side, and the span is sub-sampling times precinct size times 2^k. k of 32 or
    // more gives a scale of 0, which trips the span error below.
    for (int k = 0; k <= levels && k < 64; ++k) {
      GridPair precinct{1 << 15, 1 << 15};
      if (use_precincts) read_pair(object, "precinct_size", precinct, k);
      const std::int64_t scale = k < 32 ? (std::int64_t{1} << k) : 0;
      // For example, sub-sampling 2, no precincts and 1 level give spans 2^16 and 2^17; starting
      // from tile size 1000, the period becomes 125 * 2^16 and then 125 * 2^17.
      const GridPair span{subsampling.y * precinct.y * scale, subsampling.x * precinct.x * scale};
      if (span.y <= 0 || span.x <= 0 || span.y > UINT32_MAX || span.x > UINT32_MAX) {
        report_parameter_error("The SIZ origin cannot be shifted: a precinct of component " +
                               decimal(c) +
                               " spans more of the reference grid than 32 bits "
                               "can hold.");
      }
      period.y = lcm_within_32_bits(period.y, span.y);
      period.x = lcm_within_32_bits(period.x, span.x);
    }
  }
}

void shift_negative_origin(ParameterGroup* siz, int components, SizGeometry& g) {
  // The period starts at the tile size, so the shift always keeps the tile partition in place, and
  // is then widened by every precinct span of the main header and each tile.
  GridPair period = g.tile_size;
  // Up to 2^32 tiles each way: the count is capped rather than multiplied past 64 bits
  // (no coding-style table reaches that many tiles anyway).
  const std::int64_t across = ceil_div(g.extent.x - g.tile_origin.x, g.tile_size.x);
  const std::int64_t down = ceil_div(g.extent.y - g.tile_origin.y, g.tile_size.y);
  // Gives 0 when the extent lies at or before the tile origin, and saturates instead of
  // overflowing when across * down exceeds 64 bits.
  const std::int64_t tiles = across <= 0 || down <= 0         ? 0
                             : down > INT64_MAX / across ? INT64_MAX
                                                         : across * down;
  ParameterGroup* cod = siz->lookup_group("COD");
  for (std::int64_t tile = -1; tile < tiles; ++tile) {
    if (tile > INT32_MAX) break;
    widen_to_precinct_spans(siz, cod, static_cast<int>(tile), components, period);
  }
  // The shift is the smallest multiple of the period that brings the tile origin to 0 or more; it
  // moves the origin into 0 to period - 1. For example, -5 with period 16 shifts by 16 to 11, and
  // 20 shifts by -16 to 4. All three positions move by the same amount, so their offsets are kept.
  const GridPair shift{ceil_div(-g.tile_origin.y, period.y) * period.y,
                       ceil_div(-g.tile_origin.x, period.x) * period.x};
  g.extent.x += shift.x;
  g.image_origin.x += shift.x;
  g.tile_origin.x += shift.x;
  g.extent.y += shift.y;
  g.image_origin.y += shift.y;
  g.tile_origin.y += shift.y;
}

// Maps profile 0, 1 and 2 to Rsiz 1, 2 and 0; read_segment applies the reverse mapping.
int rsiz_of_profile(int profile) {
  switch (profile) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 0;
    default:
      report_parameter_error("The SIZ profile " + decimal(profile) + " is not 0, 1 or 2.");
  }
}

// Reading takes grid values of 31 bits (the attributes are 32-bit signed): a larger
// one, which only a shifted negative origin can give, would make a codestream that
// this codec cannot read back.
void write_grid_value(ByteOutput* out, std::int64_t value, const char* what) {
  if (value < 0 || value > INT32_MAX) {
    report_parameter_error(std::string("The SIZ ") + what + " " + decimal(value) +
                           " cannot be written: grid values lie in 0 to 2147483647 (a negative "
                           "origin is shifted by the common multiple of the tile size and the "
                           "precinct spans).");
  }
  out->write_u32(static_cast<std::uint32_t>(value));
}

}  // namespace

SizParameters::SizParameters() : ParameterGroup("SIZ", false, false, false, false) {
  define_attribute(kProfile,
                   "Capability profile: 0 (Profile-0), 1 (Profile-1) or 2 (no "
                   "restrictions).",
                   "I", 0);
  define_attribute(kExtent, "Extent of the reference grid {height,width}.", "II", 0);
  define_attribute(kImageOrigin, "Origin of the image on the reference grid {y,x}.", "II", 0);
  define_attribute(kTileSize, "Tile size on the reference grid {height,width}.", "II", 0);
  define_attribute(kTileOrigin, "Origin of the tile partition {y,x}.", "II", 0);
  define_attribute(kComponents, "Number of image components.", "I", 0);
  define_attribute(kSigned,
                   "Component samples are signed; one record per component, the "
                   "last repeating.",
                   "B", kSeveralRecords | kRepeatLastRecord);
  define_attribute(kPrecision,
                   "Bit depth of the component samples; one record per "
                   "component, the last repeating.",
                   "I", kSeveralRecords | kRepeatLastRecord);
  define_attribute(kSubsampling,
                   "Component sub-sampling {y,x}; one record per component, "
                   "the last repeating.",
                   "II", kSeveralRecords | kRepeatLastRecord);
  define_attribute(kComponentSize,
                   "Component dimensions {height,width}; one record per "
                   "component, the last repeating.",
                   "II", kSeveralRecords | kRepeatLastRecord);
}

// SIZ belongs to no component, so component is always -1 and the segment's contents are not looked
// at.
bool SizParameters::claims_marker(int code, int /*length*/, const std::uint8_t* /*bytes*/,
                                  int& component) {
  component = -1;
  return code == marker::SIZ;
}

// --- Writing ---------------------------------------------------------------------

int SizParameters::write_segment(ByteOutput* out, ParameterGroup* /*reference*/, int tile_part) {
  if (tile_part != 0) return 0;
  int profile = 0;
  int components = 0;
  SizGeometry g;
  if (!read_int(kProfile, 0, 0, profile) || !read_pair(this, kExtent, g.extent) ||
      !read_pair(this, kImageOrigin, g.image_origin) || !read_pair(this, kTileSize, g.tile_size) ||
      !read_pair(this, kTileOrigin, g.tile_origin) || !read_int(kComponents, 0, 0, components)) {
    report_parameter_error(
        "The SIZ segment cannot be written: profile, extent, image origin, "
        "tile size, tile origin and components must all be known.");
  }
  if (components < 1 || components > kMaxComponents) {
    report_parameter_error("The SIZ segment cannot carry " + decimal(components) +
                           " components (1 to 16384).");
  }
  // Marker 2 + Lsiz 2 + Rsiz 2 + eight 4-byte grid values 32 + Csiz 2 gives 40, plus 3 bytes per
  // component. Three components give 49 bytes, with a length field of 47.
  const int size = 40 + 3 * components;
  // A size query returns before the geometry checks and the origin shift, so only the presence of
  // the attributes and the component count are checked for it.
  if (out == nullptr) return size;
  // A non-positive tile size is refused before shift_negative_origin, which divides by it. The
  // shift changes only the local g, not the stored attributes.
  if (g.tile_size.x <= 0 || g.tile_size.y <= 0) check_grid_order(g, "");
  if (g.tile_origin.x < 0 || g.tile_origin.y < 0) shift_negative_origin(this, components, g);
  check_grid_order(g, "");
  const int rsiz = rsiz_of_profile(profile);
  struct ComponentBytes {
    int ssiz, xr, yr;
  };
  // Every component is checked and its bytes gathered before the first byte goes out.
  std::vector<ComponentBytes> component_bytes;
  for (int c = 0; c < components; ++c) {
    bool is_signed = false;
    int precision = 0;
    GridPair subsampling;
    if (!read_bool(kSigned, c, 0, is_signed) || !read_int(kPrecision, c, 0, precision) ||
        !read_pair(this, kSubsampling, subsampling, c)) {
      report_parameter_error("The SIZ segment cannot be written: component " + decimal(c) +
                             " lacks its signedness, precision or sub-sampling.");
    }
    if (precision < 1 || precision > kMaxPrecision) {
      report_parameter_error("The precision " + decimal(precision) + " of component " + decimal(c) +
                             " lies outside 1 to 38 bits.");
    }
    if (subsampling.x < 1 || subsampling.x > kMaxSubsampling || subsampling.y < 1 ||
        subsampling.y > kMaxSubsampling) {
      report_parameter_error("The sub-sampling {" + decimal(subsampling.y) + "," +
                             decimal(subsampling.x) + "} of component " + decimal(c) +
                             " lies outside 1 to 255.");
    }
    // Ssiz holds precision - 1 in the low seven bits and the sign in bit 7: a signed 8-bit
    // component gives 7 + 128 = 135.
    component_bytes.push_back({(precision - 1) + (is_signed ? 128 : 0),
                               static_cast<int>(subsampling.x), static_cast<int>(subsampling.y)});
  }
  out->write_u16(marker::SIZ);
  out->write_u16(static_cast<std::uint16_t>(size - 2));
  out->write_u16(static_cast<std::uint16_t>(rsiz));
  // Each pair is written x before y, the order take_grid_pair reads them back in.
  write_grid_value(out, g.extent.x, "extent");
  write_grid_value(out, g.extent.y, "extent");
  write_grid_value(out, g.image_origin.x, "image origin");
  write_grid_value(out, g.image_origin.y, "image origin");
  write_grid_value(out, g.tile_size.x, "tile size");
  write_grid_value(out, g.tile_size.y, "tile size");
  write_grid_value(out, g.tile_origin.x, "tile origin");
  write_grid_value(out, g.tile_origin.y, "tile origin");
  out->write_u16(static_cast<std::uint16_t>(components));
  for (const ComponentBytes& bytes : component_bytes) {
    out->write_byte(static_cast<std::uint8_t>(bytes.ssiz));
    out->write_byte(static_cast<std::uint8_t>(bytes.xr));
    out->write_byte(static_cast<std::uint8_t>(bytes.yr));
  }
  return size;
}

// --- Reading ---------------------------------------------------------------------

namespace {

// The segment gives x before y. Values are unsigned 32-bit, so anything above INT32_MAX is refused
// here, before store_pair would have to narrow it.
GridPair take_grid_pair(SegmentBytes& body, const char* what) {
  const std::int64_t x = body.take_segment_bytes(4);
  const std::int64_t y = body.take_segment_bytes(4);
  if (!fits_int32(x) || !fits_int32(y)) {
    report_parameter_error(std::string("The SIZ segment's ") + what +
                           " lies beyond the 31-bit range this codec handles.");
  }
  return GridPair{y, x};
}

}  // namespace

bool SizParameters::read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) {
  if (code != marker::SIZ || tile_part != 0) return false;
  SegmentBytes body(bytes, length);
  try {
    const int rsiz = static_cast<int>(body.take_segment_bytes(2));
    // Bits 14 and 15 announce coding extensions this codec does not decode. Other
    // values name application profiles (cinema, broadcast, IMF) that only restrict
    // the baseline codestream: read as unrestricted.
    if ((rsiz & 0xC000) != 0) {
      report_parameter_error("The SIZ segment's capability value Rsiz " + decimal(rsiz) +
                             " asks for coding extensions that are not supported (baseline 0 to 16383).");
    }
    SizGeometry g;
    g.extent = take_grid_pair(body, "extent");
    g.image_origin = take_grid_pair(body, "image origin");
    g.tile_size = take_grid_pair(body, "tile size");
    g.tile_origin = take_grid_pair(body, "tile origin");
    check_grid_order(g, " in the SIZ segment read");
    const int components = static_cast<int>(body.take_segment_bytes(2));
    if (components < 1 || components > kMaxComponents) {
      report_parameter_error("The SIZ segment announces " + decimal(components) +
                             " components (1 to 16384 allowed).");
    }
    // Rsiz 1 and 2 become profiles 0 and 1, and every other accepted value becomes 2; for example,
    // Rsiz 3 stores profile 2.
    store_int(kProfile, 0, 0, rsiz == 1 || rsiz == 2 ? rsiz - 1 : 2);
    store_pair(this, kExtent, g.extent);
    store_pair(this, kImageOrigin, g.image_origin);
    store_pair(this, kTileSize, g.tile_size);
    store_pair(this, kTileOrigin, g.tile_origin);
    store_int(kComponents, 0, 0, components);
    for (int c = 0; c < components; ++c) {
      const int ssiz = static_cast<int>(body.take_segment_bytes(1));
      const int xr = static_cast<int>(body.take_segment_bytes(1));
      const int yr = static_cast<int>(body.take_segment_bytes(1));
      // For example, Ssiz 0x87 gives precision 8, signed. Since the low seven bits allow up to
      // 128, only the upper limit needs checking.
      const int precision = (ssiz & 0x7F) + 1;
      if (precision > kMaxPrecision) {
        report_parameter_error("The SIZ segment gives component " + decimal(c) +
                               " a precision of " + decimal(precision) + " bits (1 to 38).");
      }
      if (xr < 1 || yr < 1) {
        report_parameter_error("The SIZ segment gives component " + decimal(c) +
                               " the sub-sampling {" + decimal(yr) + "," + decimal(xr) +
                               "} (1 to 255).");
      }
      store_bool(kSigned, c, 0, (ssiz & 0x80) != 0);
      store_int(kPrecision, c, 0, precision);
      // Field 1 takes the horizontal factor and field 0 the vertical one, keeping the attribute's
      // {y, x} order. The one-byte fields cannot exceed 255, so only zero is refused.
      store_int(kSubsampling, c, 1, xr);
      store_int(kSubsampling, c, 0, yr);
    }
    check_no_bytes_left(body, "SIZ");
  } catch (const SegmentTooShort&) {
    report_short_segment("SIZ");
  }
  return true;
}

// --- Finalizing ------------------------------------------------------------------

void SizParameters::fail_with_attributes(const char* what) {
  StringSink attributes;
  print_object_text(&attributes, false);
  report_parameter_error(std::string(what) + " The SIZ attributes are:\n" + attributes.text());
}

// Values a finalize derives are marked so, and the next finalize derives them again
// from the values given by then (a later extent, origin, size or further component).
int SizParameters::given_record_count(const char* name) {
  // Returning 0 for derived records means sizes or factors from an earlier finalize do not count
  // as given and are derived afresh.
  return holds_derived_values(name) ? 0 : own_record_count(name);
}

// When no count is given, it is the number of given sub-sampling records, otherwise of given size
// records. The derived flag lets a later finalize count again after more components are given.
void SizParameters::derive_component_count() {
  int components = 0;
  if (!read_int(kComponents, 0, 0, components, true, true, false)) {
    components = given_record_count(kSubsampling);
    if (components == 0) components = given_record_count(kComponentSize);
    if (components == 0) {
      fail_with_attributes(
          "The number of components is not given and cannot be derived "
          "from sub-sampling or component sizes.");
    }
    store_int(kComponents, 0, 0, components);
    flag_derived(kComponents);
  }
  if (components < 1 || components > kMaxComponents) {
    report_parameter_error("The number of components " + decimal(components) +
                           " lies outside 1 to 16384.");
  }
}

void SizParameters::finalize() {
  // The component count comes first because every later loop runs over it, and the origin defaults
  // to {0, 0} before any derivation reads it.
  derive_component_count();
  GridPair origin;
  if (!read_given_pair(this, kImageOrigin, origin)) {
    store_pair(this, kImageOrigin, GridPair{});
    flag_derived(kImageOrigin);
  }
  int components = 0;
  read_int(kComponents, 0, 0, components);
  const bool have_sizes = given_record_count(kComponentSize) > 0;
  const bool have_subsampling = given_record_count(kSubsampling) > 0;
  // With sub-sampling given, sizes are only checked against the geometry, and a factor
  // may leave a component no samples: the size 0 finalize derives then must pass a
  // second finalize. Sizes that factors are searched for must be positive.
  const int least_size = have_subsampling ? 0 : 1;
  for (int c = 0; c < components; ++c) {
    GridPair pair;
    if (have_sizes &&
        (!read_pair(this, kComponentSize, pair, c) || pair.x < least_size || pair.y < least_size)) {
      fail_with_attributes(("The size of component " + decimal(c) + " is missing or " +
                            (least_size == 0 ? "negative." : "not positive."))
                               .c_str());
    }
    if (have_subsampling && (!read_pair(this, kSubsampling, pair, c) || pair.x < 1 || pair.y < 1)) {
      fail_with_attributes(
          ("The sub-sampling of component " + decimal(c) + " is missing or below 1.").c_str());
    }
  }
  if (!have_sizes && !have_subsampling) {
    fail_with_attributes("Neither sub-sampling nor component sizes are given.");
  }
  GridPair extent;
  const bool have_extent = read_given_pair(this, kExtent, extent);
  // Sub-sampling alone gives sizes from the extent; sizes alone give the extent (when missing) and
  // then the factors; both together without an extent give the smallest fitting extent. When all
  // three are given, nothing is derived and check_component_sizes only verifies them.
  if (have_subsampling && !have_sizes) {
    if (!have_extent) fail_with_attributes("The extent is needed to derive component sizes.");
    derive_component_sizes();
  } else if (have_sizes && !have_subsampling) {
    if (!have_extent) derive_extent_from_sizes();
    derive_subsampling();
  } else if (!have_extent) {
    derive_extent_from_both();
  }
  check_extent_beyond_origin();
  check_component_sizes();
  derive_tiles();
  // The profile defaults to 2 and is flagged derived, so a later finalize recomputes it.
  int profile = 2;
  if (!read_int(kProfile, 0, 0, profile, true, true, false)) {
    store_int(kProfile, 0, 0, 2);
    flag_derived(kProfile);
  }
  if (profile < 0 || profile > 2) {
    report_parameter_error("The SIZ profile " + decimal(profile) + " is not 0, 1 or 2.");
  }
}

void SizParameters::derive_component_sizes() {
  int components = 0;
  read_int(kComponents, 0, 0, components);
  GridPair extent, origin;
  read_pair(this, kExtent, extent);
  read_pair(this, kImageOrigin, origin);
  for (int c = 0; c < components; ++c) {
    GridPair factor;
    read_pair(this, kSubsampling, factor, c);
    // For example, extent 101, origin 1 and factor 2 give ceil(101/2) - ceil(1/2) = 51 - 1 = 50
    // samples.
    store_pair(this, kComponentSize,
               GridPair{size_at_factor(extent.y, origin.y, factor.y),
                        size_at_factor(extent.x, origin.x, factor.x)},
               c);
  }
  flag_derived(kComponentSize);
}

namespace {

// Largest and smallest extent for which a component of `size` samples results with
// sub-sampling factor k over the origin.
std::int64_t largest_extent(std::int64_t size, std::int64_t origin, std::int64_t k) {
  // n samples at factor k need ceil(E/k) = n + ceil(o/k), which holds for E from k * (n +
  // ceil(o/k)) - k + 1 to k * (n + ceil(o/k)). For example, n = 50, o = 1 and k = 2 give 101 to
  // 102, and 103 would give 51.
  return k * (size + ceil_div(origin, k));
}
std::int64_t smallest_extent(std::int64_t size, std::int64_t origin, std::int64_t k) {
  return largest_extent(size, origin, k) - k + 1;
}

// A closed range of extents.
struct ExtentRange {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
};

// Every extent for which a component of `size` samples has some sub-sampling factor
// of 1 to 255: one range per factor (they may overlap or leave gaps), sorted and
// merged.
std::vector<ExtentRange> extents_giving(std::int64_t size, std::int64_t origin) {
  std::vector<ExtentRange> ranges;
  // With origin 0 and size 50, factors 1, 2 and 3 give [50, 50], [99, 100] and [148, 150];
  // adjacent or overlapping ranges (lo <= hi + 1) are merged into one.
  for (std::int64_t k = 1; k <= kMaxSubsampling; ++k) {
    ranges.push_back({smallest_extent(size, origin, k), largest_extent(size, origin, k)});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const ExtentRange& a, const ExtentRange& b) { return a.lo < b.lo; });
  std::vector<ExtentRange> merged;
  for (const ExtentRange& range : ranges) {
    if (!merged.empty() && range.lo <= merged.back().hi + 1) {
      merged.back().hi = std::max(merged.back().hi, range.hi);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// Both lists must be sorted and disjoint. The list whose current range ends first is advanced, so
// each pair of overlapping ranges is met once, in linear time.
std::vector<ExtentRange> common_extents(const std::vector<ExtentRange>& a,
                                        const std::vector<ExtentRange>& b) {
  std::vector<ExtentRange> common;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const std::int64_t lo = std::max(a[i].lo, b[j].lo);
    const std::int64_t hi = std::min(a[i].hi, b[j].hi);
    if (lo <= hi) common.push_back({lo, hi});
    if (a[i].hi < b[j].hi) {
      ++i;
    } else {
      ++j;
    }
  }
  return common;
}

// The smallest extent that gives every component its size with some factor of 1 to
// 255 each; false when there is none. The extents one component allows are not one
// interval (a factor's range may end before the next factor's begins), so the
// ranges of all factors are intersected over the components.
bool find_extent(std::vector<std::int64_t> sizes, std::int64_t origin, std::int64_t& extent) {
  // The copy of sizes is sorted and deduplicated, since equal sizes allow equal extents. It must
  // not be empty: front() is read, and finalize guarantees at least one component.
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::vector<ExtentRange> candidates = extents_giving(sizes.front(), origin);
  for (std::size_t c = 1; c < sizes.size() && !candidates.empty(); ++c) {
    candidates = common_extents(candidates, extents_giving(sizes[c], origin));
  }
  if (candidates.empty()) return false;
  // The ranges stay sorted, so the first lo is the smallest extent. For example, sizes 50 and 100
  // at origin 0 meet first at 100 (factors 2 and 1).
  extent = candidates.front().lo;
  return true;
}

// The factor of 1 to 255 that gives `wanted` samples over [origin, extent): where the
// search from (extent - origin) / wanted settles, when that gives it, else the
// smallest factor that does (the size is not monotonic in the factor when the
// origin is not 0, so the search can stop beside a factor that fits); 0 when none
// does.
std::int64_t factor_giving(std::int64_t wanted, std::int64_t extent, std::int64_t origin) {
  // wanted must be positive, since it divides; finalize requires positive sizes whenever factors
  // are searched. For example, extent 100, origin 0 and wanted 25 start at t = 4, which gives 25.
  // Wanted 33 starts at 3, which gives 34, steps to 4, which gives 25, and then no factor gives
  // 33, so the result is 0.
  std::int64_t t = std::clamp<std::int64_t>((extent - origin) / wanted, 1, kMaxSubsampling);
  while (t > 1 && size_at_factor(extent, origin, t) < wanted) --t;
  while (t < kMaxSubsampling && size_at_factor(extent, origin, t) > wanted) ++t;
  if (size_at_factor(extent, origin, t) == wanted) return t;
  for (std::int64_t k = 1; k <= kMaxSubsampling; ++k) {
    if (size_at_factor(extent, origin, k) == wanted) return k;
  }
  return 0;
}

}  // namespace

void SizParameters::derive_extent_from_sizes() {
  int components = 0;
  read_int(kComponents, 0, 0, components);
  GridPair origin;
  read_pair(this, kImageOrigin, origin);
  std::vector<std::int64_t> heights, widths;
  for (int c = 0; c < components; ++c) {
    GridPair size;
    read_pair(this, kComponentSize, size, c);
    heights.push_back(size.y);
    widths.push_back(size.x);
  }
  GridPair extent;
  // Heights are searched before widths, so the message can name the direction that found no
  // extent.
  const bool rows_found = find_extent(heights, origin.y, extent.y);
  if (!rows_found || !find_extent(widths, origin.x, extent.x)) {
    fail_with_attributes((std::string("No extent of the reference grid gives every component its ") +
                          (rows_found ? "width" : "height") +
                          " with a sub-sampling factor of 1 to 255 (image origin {" + decimal(origin.y) +
                          "," + decimal(origin.x) + "}): the component sizes do not come from one image.")
                             .c_str());
  }
  store_pair(this, kExtent, extent);
  flag_derived(kExtent);
}

void SizParameters::derive_subsampling() {
  int components = 0;
  read_int(kComponents, 0, 0, components);
  GridPair extent, origin;
  read_pair(this, kExtent, extent);
  read_pair(this, kImageOrigin, origin);
  for (int c = 0; c < components; ++c) {
    GridPair size;
    read_pair(this, kComponentSize, size, c);
    GridPair factor;
    // Direction 0 is the height (y) and direction 1 the width (x); each has its own factor search
    // against its own grid interval.
    for (int direction = 0; direction < 2; ++direction) {
      const std::int64_t wanted = direction == 0 ? size.y : size.x;
      const std::int64_t grid_end = direction == 0 ? extent.y : extent.x;
      const std::int64_t grid_start = direction == 0 ? origin.y : origin.x;
      const std::int64_t t = factor_giving(wanted, grid_end, grid_start);
      if (t == 0) {
        fail_with_attributes(("No sub-sampling factor of 1 to 255 gives component " + decimal(c) + " its " +
                              (direction == 0 ? "height" : "width") + " of " + decimal(wanted) +
                              " samples over the reference grid from " + decimal(grid_start) + " to " +
                              decimal(grid_end) + ".")
                                 .c_str());
      }
      (direction == 0 ? factor.y : factor.x) = t;
    }
    store_pair(this, kSubsampling, factor, c);
  }
  flag_derived(kSubsampling);
}

void SizParameters::derive_extent_from_both() {
  int components = 0;
  read_int(kComponents, 0, 0, components);
  GridPair origin;
  read_pair(this, kImageOrigin, origin);
  GridPair extent{INT64_MIN, INT64_MIN};
  GridPair ceiling{INT64_MAX, INT64_MAX};
  for (int c = 0; c < components; ++c) {
    GridPair size, factor;
    read_pair(this, kComponentSize, size, c);
    read_pair(this, kSubsampling, factor, c);
    // Each component allows the extents from hi - factor + 1 to hi. The largest lower end and
    // smallest upper end over all components bound the common range, and its lower end is stored.
    // For example, size 50 with factor 2 allows [99, 100], and size 100 with factor 1 allows [100,
    // 100], so the extent is 100.
    const GridPair hi{largest_extent(size.y, origin.y, factor.y),
                      largest_extent(size.x, origin.x, factor.x)};
    extent.y = std::max(extent.y, hi.y - factor.y + 1);
    extent.x = std::max(extent.x, hi.x - factor.x + 1);
    ceiling.y = std::min(ceiling.y, hi.y);
    ceiling.x = std::min(ceiling.x, hi.x);
  }
  if (ceiling.y < extent.y || ceiling.x < extent.x) {
    fail_with_attributes("No extent fits the component sizes with their sub-sampling.");
  }
  store_pair(this, kExtent, extent);
  flag_derived(kExtent);
}

// Writing refuses such a grid; refused here, it never reaches a codestream.
void SizParameters::check_extent_beyond_origin() {
  GridPair extent, origin;
  read_pair(this, kExtent, extent);
  read_pair(this, kImageOrigin, origin);
  if (extent.y <= origin.y || extent.x <= origin.x) {
    fail_with_attributes("The extent must lie beyond the image origin in both directions: the image has no samples.");
  }
}

// Checks the given values as well: a given extent that disagrees with given sizes and factors is
// caught here.
void SizParameters::check_component_sizes() {
  int components = 0;
  read_int(kComponents, 0, 0, components);
  GridPair extent, origin;
  read_pair(this, kExtent, extent);
  read_pair(this, kImageOrigin, origin);
  for (int c = 0; c < components; ++c) {
    GridPair size, factor;
    read_pair(this, kComponentSize, size, c);
    read_pair(this, kSubsampling, factor, c);
    if (size_at_factor(extent.x, origin.x, factor.x) != size.x ||
        size_at_factor(extent.y, origin.y, factor.y) != size.y) {
      fail_with_attributes(("The size of component " + decimal(c) +
                            " does not follow from the extent, origin and sub-sampling.")
                               .c_str());
    }
  }
}

void SizParameters::derive_tiles() {
  SizGeometry g;
  read_pair(this, kExtent, g.extent);
  read_pair(this, kImageOrigin, g.image_origin);
  // Without a given tile origin, the partition starts at the image origin; without a given tile
  // size, one tile reaches from the tile origin to the extent.
  if (!read_given_pair(this, kTileOrigin, g.tile_origin)) {
    g.tile_origin = g.image_origin;
    store_pair(this, kTileOrigin, g.tile_origin);
    flag_derived(kTileOrigin);
  }
  if (!read_given_pair(this, kTileSize, g.tile_size)) {
    g.tile_size = GridPair{g.extent.y - g.tile_origin.y, g.extent.x - g.tile_origin.x};
    store_pair(this, kTileSize, g.tile_size);
    flag_derived(kTileSize);
  }
  const bool ordered =
      g.tile_size.x > 0 && g.tile_size.y > 0 && g.tile_origin.x <= g.image_origin.x &&
      g.image_origin.x < g.tile_origin.x + g.tile_size.x && g.tile_origin.y <= g.image_origin.y &&
      g.image_origin.y < g.tile_origin.y + g.tile_size.y;
  if (!ordered) {
    fail_with_attributes(
        "The tile origin must not lie beyond the image origin, and the "
        "first tile must contain the image origin.");
  }
}

// --- Copying ---------------------------------------------------------------------

namespace {

// Mirrors one direction of the grid: an interval [o, e) becomes [1 - e, 1 - o).
void flip_direction(std::int64_t& extent, std::int64_t& origin, std::int64_t& tile_size,
                    std::int64_t& tile_origin) {
  // When the tile partition reaches the extent in this direction, the tile size is raised to the
  // next power of two, at most 2^30. For example, extent 100, origin 0 and tile size 100 become
  // tile size 128; the new origin is -99, the extent 1, and the tile origin 1 - 128 = -127.
  if (tile_origin + tile_size >= extent) {
    std::int64_t power = 1;
    while (power < tile_size && power < (std::int64_t{1} << 30)) power <<= 1;
    tile_size = power;
  }
  const std::int64_t new_origin = 1 - extent;
  const std::int64_t new_extent = 1 - origin;
  std::int64_t new_tile_origin = 1 - tile_origin;
  // Moves the mirrored tile origin down by whole tiles until it lies at or before the new image
  // origin, so the first tile contains that origin again.
  if (new_tile_origin > new_origin) {
    new_tile_origin -= ceil_div(new_tile_origin - new_origin, tile_size) * tile_size;
  }
  extent = new_extent;
  origin = new_origin;
  tile_origin = new_tile_origin;
}

}  // namespace

void SizParameters::copy_with_transform(ParameterGroup* source, int skip_components,
                                        int discard_levels, bool transpose, bool vertical_flip,
                                        bool horizontal_flip) {
  int profile = 0;
  SizGeometry g;
  // The stored geometry of source is read with the free read_pair, so it is the source's values
  // that are copied.
  if (!source->read_int(kProfile, 0, 0, profile) || !read_pair(source, kExtent, g.extent) ||
      !read_pair(source, kImageOrigin, g.image_origin) ||
      !read_pair(source, kTileSize, g.tile_size) ||
      !read_pair(source, kTileOrigin, g.tile_origin)) {
    report_parameter_error(
        "SIZ parameters can only be copied once their profile, extent, "
        "image origin, tile size and tile origin are known.");
  }
  // A non-positive tile size is refused before flip_direction divides by it.
  if (g.tile_size.x <= 0 || g.tile_size.y <= 0) check_grid_order(g, " of the copied SIZ");
  auto swap = [](GridPair& pair) { std::swap(pair.y, pair.x); };
  if (transpose) {
    swap(g.extent);
    swap(g.image_origin);
    swap(g.tile_size);
    swap(g.tile_origin);
  }
  store_int(kProfile, 0, 0, profile);
  // Flips run after the transpose, so each flag acts on the axis as it stands after swapping.
  if (horizontal_flip) flip_direction(g.extent.x, g.image_origin.x, g.tile_size.x, g.tile_origin.x);
  if (vertical_flip) flip_direction(g.extent.y, g.image_origin.y, g.tile_size.y, g.tile_origin.y);
  store_pair(this, kExtent, g.extent);
  store_pair(this, kImageOrigin, g.image_origin);
  store_pair(this, kTileSize, g.tile_size);
  store_pair(this, kTileOrigin, g.tile_origin);
  int components = 0;
  // Without a component count, only the profile and geometry are copied.
  if (!source->read_int(kComponents, 0, 0, components)) return;
  if (skip_components < 0 || skip_components >= components) {
    report_parameter_error("Cannot skip " + decimal(skip_components) + " of " +
                           decimal(components) + " components.");
  }
  if (discard_levels < 0) {
    report_parameter_error("Cannot discard " + decimal(discard_levels) + " levels.");
  }
  // The first skip_components components are dropped, and the remaining records are numbered again
  // from 0.
  store_int(kComponents, 0, 0, components - skip_components);
  for (int c = skip_components; c < components; ++c) {
    const int target = c - skip_components;
    int precision = 0;
    bool is_signed = false;
    if (source->read_int(kPrecision, c, 0, precision)) store_int(kPrecision, target, 0, precision);
    if (source->read_bool(kSigned, c, 0, is_signed)) store_bool(kSigned, target, 0, is_signed);
    GridPair factor;
    if (!read_pair(source, kSubsampling, factor, c)) continue;
    if (transpose) swap(factor);
    const std::string given = "{" + decimal(factor.y) + "," + decimal(factor.x) + "}";
    // Each discarded level doubles both factors: {1, 2} with 2 levels discarded becomes {4, 8}. 32
    // or more levels give a scale of 0, which is refused together with factors above 255.
    // Components without sub-sampling are skipped.
    const std::int64_t scale = discard_levels < 32 ? std::int64_t{1} << discard_levels : 0;
    factor.y *= scale;
    factor.x *= scale;
    if (scale == 0 || factor.y > kMaxSubsampling || factor.x > kMaxSubsampling) {
      report_parameter_error(discard_levels == 0
                                 ? "The sub-sampling " + given + " of component " + decimal(c) +
                                       " lies outside 1 to 255."
                                 : "Discarding " + decimal(discard_levels) +
                                       " levels makes the sub-sampling " + given +
                                       " of component " + decimal(c) + " exceed 255.");
    }
    store_pair(this, kSubsampling, factor, target);
  }
}

}  // namespace jp2codec
