// COD and COC: coding style of the main header, tiles, components and tile-components.
#include <algorithm>
#include <string>
#include <vector>

#include "codestream/markers.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/params.h"
#include "params/finalizing.h"
#include "params/fixed_coding_values.h"
#include "params/params_report.h"
#include "params/segment_bytes.h"

namespace jp2codec {

namespace {

// Upper bound on decomposition levels, checked in finalize, when writing and when reading; a level
// count is written and read as one byte.
constexpr int kMaxLevels = 32;
// Upper bound on quality layers that finalize accepts. Writing accepts up to 65535, the range of
// the two-byte layer field.
constexpr int kMaxLayers = 16384;
// Largest precinct exponent, so a precinct side is at most 2^15 = 32768. It must also fit the
// four-bit nibble that precinct_exponents packs it into.
constexpr int kMaxPrecinctExponent = 15;
// Kernel values stored in the kernel attribute. On the wire they map to the transformation byte:
// 9/7 gives 0, reversible 5/3 gives 1 and irreversible 5/3 gives 2.
constexpr int kCdf97 = 0;
constexpr int kLegall53 = 1;

// Attribute names shared by define_attribute in the constructor and by every read and store call
// below. Renaming one here renames it everywhere.
const char kColourTransform[] = "colour_transform";
const char kLayers[] = "layers";
const char kSopMarkers[] = "sop_markers";
const char kEphMarkers[] = "eph_markers";
const char kProgression[] = "progression";
const char kPartitionOrigin[] = "partition_origin";
const char kLevels[] = "levels";
const char kReversible[] = "reversible";
const char kKernel[] = "kernel";
const char kUsePrecincts[] = "use_precincts";
const char kPrecinctSize[] = "precinct_size";
const char kBlockSize[] = "block_size";
const char kBlockModes[] = "block_modes";
const char kComponentWeight[] = "component_weight";
const char kLevelWeights[] = "level_weights";
const char kBandWeights[] = "band_weights";

// The values a COD or COC segment carries, read with inheritance.
struct CodingStyle {
  // Defaults that stay in place for any field whose read fails. A caller that ignores read_from's
  // result works with these zeros and falses.
  bool colour_transform = false;
  int layers = 0;
  bool sop = false;
  bool eph = false;
  int progression = 0;
  bool partition[2] = {false, false};
  int levels = 0;
  bool reversible = false;
  int kernel = 0;
  bool use_precincts = false;
  int block[2] = {0, 0};
  int modes = 0;

  // Returns true only when every attribute can be read. The && chain stops at the first missing
  // one and leaves the later fields at their defaults. Precinct sizes and weights are not part of
  // this struct.
  bool read_from(ParameterGroup* object) {
    return object->read_bool(kColourTransform, 0, 0, colour_transform) &&
           object->read_int(kLayers, 0, 0, layers) && object->read_bool(kSopMarkers, 0, 0, sop) &&
           object->read_bool(kEphMarkers, 0, 0, eph) &&
           object->read_int(kProgression, 0, 0, progression) &&
           object->read_bool(kPartitionOrigin, 0, 0, partition[0]) &&
           object->read_bool(kPartitionOrigin, 0, 1, partition[1]) &&
           object->read_int(kLevels, 0, 0, levels) &&
           object->read_bool(kReversible, 0, 0, reversible) &&
           object->read_int(kKernel, 0, 0, kernel) &&
           object->read_bool(kUsePrecincts, 0, 0, use_precincts) &&
           object->read_int(kBlockSize, 0, 0, block[0]) &&
           object->read_int(kBlockSize, 0, 1, block[1]) &&
           object->read_int(kBlockModes, 0, 0, modes);
  }
  // Compares only the scalar values of read_from. Precinct sizes are compared separately in
  // equals_for_writing.
  bool operator==(const CodingStyle& o) const {
    return colour_transform == o.colour_transform && layers == o.layers && sop == o.sop &&
           eph == o.eph && progression == o.progression && partition[0] == o.partition[0] &&
           partition[1] == o.partition[1] && levels == o.levels && reversible == o.reversible &&
           kernel == o.kernel && use_precincts == o.use_precincts && block[0] == o.block[0] &&
           block[1] == o.block[1] && modes == o.modes;
  }
};

// The exponent e with 2^e = n, or -1 when n is not a power of two.
int power_of_two_exponent(int n) {
  // n & (n - 1) clears the lowest set bit, so it is zero only for powers of two. For 64 the loop
  // ends at 6. For 48 it gives 48 & 47 = 32, so the result is -1.
  if (n <= 0 || (n & (n - 1)) != 0) return -1;
  int exponent = 0;
  while ((1 << exponent) != n) ++exponent;
  return exponent;
}

// Each side must be at least 2^2 = 4, and the exponents may sum to at most 12, an area of 4096
// samples. Since each exponent is at least 2, each is also at most 10. 64x64 gives 6+6 = 12 and
// passes; 128x64 gives 13 and fails. An exponent of -1 from power_of_two_exponent always fails.
bool block_exponents_valid(int width_exponent, int height_exponent) {
  return width_exponent >= 2 && height_exponent >= 2 && width_exponent + height_exponent <= 12;
}

// One byte per resolution from 0 up: height exponent in the high nibble, width in the
// low one. An exponent of 0 (a precinct of one sample) is only possible at resolution
// 0: above it, precincts are halved into the subbands.
std::vector<std::uint8_t> precinct_exponents(ParameterGroup* object) {
  // If levels cannot be read it stays 0, and only the resolution-0 byte is produced.
  int levels = 0;
  object->read_int(kLevels, 0, 0, levels);
  std::vector<std::uint8_t> bytes;
  // Resolution r reads precinct record levels - r, because record 0 is the highest resolution.
  // With 5 levels, resolution 0 reads record 5. When fewer records exist, the attribute is defined
  // with kRepeatLastRecord for that case.
  for (int r = 0; r <= levels; ++r) {
    int height = 0;
    int width = 0;
    if (!object->read_int(kPrecinctSize, levels - r, 0, height) ||
        !object->read_int(kPrecinctSize, levels - r, 1, width)) {
      report_parameter_error("The precinct size of resolution " + decimal(r) +
                             object_position(object) + " is not given.");
    }
    const int width_exponent = power_of_two_exponent(width);
    const int height_exponent = power_of_two_exponent(height);
    if (width_exponent < 0 || height_exponent < 0 || width_exponent > kMaxPrecinctExponent ||
        height_exponent > kMaxPrecinctExponent) {
      report_parameter_error("The precinct size {" + decimal(height) + "," + decimal(width) + "}" +
                             object_position(object) +
                             " is not a pair of powers of two up to "
                             "32768.");
    }
    if (r > 0 && (width_exponent == 0 || height_exponent == 0)) {
      report_parameter_error("The precinct size {" + decimal(height) + "," + decimal(width) + "}" +
                             object_position(object) + " of resolution " + decimal(r) +
                             " is invalid: precincts of one sample across are only possible at "
                             "resolution 0.");
    }
    // Example: height 256 (exponent 8) and width 128 (exponent 7) pack to 0x87.
    bytes.push_back(static_cast<std::uint8_t>((height_exponent << 4) | width_exponent));
  }
  return bytes;
}

// The values a segment cannot carry are refused by finalize already (so nothing is
// coded with them) and again when written (values stored after the finalize).
void check_coding_style(ParameterGroup* object) {
  // read_from's result is ignored here. A missing block size stays 0, which yields exponent -1 and
  // is reported by the block check below.
  CodingStyle style;
  style.read_from(object);
  // block[1] is the width and block[0] is the height, matching the {height,width} order of the
  // attribute.
  const int width_exponent = power_of_two_exponent(style.block[1]);
  const int height_exponent = power_of_two_exponent(style.block[0]);
  if (!block_exponents_valid(width_exponent, height_exponent)) {
    report_parameter_error("The code-block size {" + decimal(style.block[0]) + "," +
                           decimal(style.block[1]) + "}" + object_position(object) +
                           " is invalid: both sides must be powers of two of at least 4, "
                           "with an area of at most 4096 samples.");
  }
  // The 9/7 kernel has only the irreversible path; 5/3 may be either.
  if (style.kernel == kCdf97) {
    if (style.reversible) {
      report_parameter_error("The 9/7 kernel" + object_position(object) + " cannot be reversible.");
    }
  } else if (style.kernel != kLegall53) {
    report_parameter_error("The wavelet kernel " + decimal(style.kernel) + " is unknown.");
  }
  // Called only for its checks on the precinct sizes; the bytes it returns are discarded.
  if (style.use_precincts) precinct_exponents(object);
}

}  // namespace

// Attributes marked kNotPerComponent are only read and stored when component_index() < 0, the COD
// case. The others can also be given per component and are carried by COC.
CodParameters::CodParameters() : ParameterGroup("COD", true, true, false, false) {
  define_attribute(kColourTransform, "Multiple-component transform on components 0, 1 and 2.", "B",
                   kNotPerComponent);
  define_attribute(kLayers, "Number of quality layers.", "I", kNotPerComponent);
  define_attribute(kSopMarkers, "An SOP marker segment in front of every packet.", "B",
                   kNotPerComponent);
  define_attribute(kEphMarkers, "An EPH marker behind every packet header.", "B", kNotPerComponent);
  define_attribute(kProgression, "Progression order.", "(LRCP=0,RLCP=1,RPCL=2,PCRL=3,CPRL=4)",
                   kNotPerComponent);
  define_attribute(kPartitionOrigin, "Partition origin flags {vertical,horizontal}.", "BB",
                   kNotPerComponent);
  define_attribute(kLevels, "Number of wavelet decomposition levels.", "I", 0);
  define_attribute(kReversible, "Reversible (integer) coding path.", "B", 0);
  define_attribute(kKernel, "Wavelet kernel.", "(cdf97=0,legall53=1)", 0);
  define_attribute(kUsePrecincts, "Precinct sizes are given.", "B", 0);
  // Its records are read by precinct_exponents as levels - r, so that record 0 belongs to the
  // highest resolution.
  define_attribute(kPrecinctSize,
                   "Precinct size {height,width}, powers of two; record 0 for "
                   "the highest resolution, the last repeating.",
                   "II", kSeveralRecords | kRepeatLastRecord);
  define_attribute(kBlockSize, "Code-block size {height,width}, powers of two.", "II", 0);
  define_attribute(kBlockModes, "Code-block coding modes.",
                   "[bypass=1|reset=2|terminate=4|causal=8|predictable=16|segmentation=32]", 0);
  // The three weight attributes are not part of CodingStyle and are never written to a segment.
  // Among the methods here, only copy_with_transform touches them.
  define_attribute(kComponentWeight,
                   "Distortion weight of the tile-component for rate "
                   "allocation.",
                   "F", 0);
  define_attribute(kLevelWeights,
                   "Distortion weights per resolution level for rate "
                   "allocation.",
                   "F", kSeveralRecords | kRepeatLastRecord);
  define_attribute(kBandWeights, "Distortion weights per subband for rate allocation.", "F",
                   kSeveralRecords | kRepeatLastRecord);
}

// A COD is always claimed, with component -1. A COC is claimed only with at least two bytes, and
// its component number is read big-endian from two bytes when wide_component_numbers() is true, or
// else from the first byte.
bool CodParameters::claims_marker(int code, int length, const std::uint8_t* bytes, int& component) {
  component = -1;
  if (code == marker::COD) return true;
  if (code != marker::COC || length < 2 || bytes == nullptr) return false;
  component = wide_component_numbers() ? (bytes[0] << 8) | bytes[1] : bytes[0];
  return true;
}

// --- Writing ---------------------------------------------------------------------

bool CodParameters::equals_for_writing(ParameterGroup* reference) {
  // If either side cannot read a value, the two count as different, and write_segment then writes
  // the segment.
  CodingStyle mine, theirs;
  if (!mine.read_from(this) || !theirs.read_from(reference) || !(mine == theirs)) return false;
  // Precinct sizes matter only when precincts are used; otherwise the scalar comparison decides.
  if (!mine.use_precincts) return true;
  // Compares records 0 to levels, both height and width. A record present on only one side counts
  // as a difference, even if the values read match.
  for (int k = 0; k <= mine.levels; ++k) {
    for (int field = 0; field < 2; ++field) {
      int a = 0;
      int b = 0;
      const bool has_a = read_int(kPrecinctSize, k, field, a);
      const bool has_b = reference->read_int(kPrecinctSize, k, field, b);
      if (has_a != has_b || a != b) return false;
    }
  }
  return true;
}

void CodParameters::check_colour_transform_components() {
  // The colour transform acts on components 0, 1 and 2 together. Their reversibility is read from
  // each component's coding-style object in this tile, and their precision from SIZ.
  ParameterGroup* siz = siz_group();
  bool reversible[3] = {false, false, false};
  int precision[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    // The same reads are done by default_colour_transform, which also compares subsampling. This
    // check reports an error instead of returning false.
    ParameterGroup* object = object_for(tile_index(), c, 0, true);
    if (object == nullptr || !object->read_bool(kReversible, 0, 0, reversible[c]) ||
        siz == nullptr || !siz->read_int("precision", c, 0, precision[c])) {
      report_parameter_error("The colour transform" + object_position(this) +
                             " needs three components with known reversibility and "
                             "precision.");
    }
  }
  for (int c = 1; c < 3; ++c) {
    if (reversible[c] != reversible[0] || precision[c] != precision[0]) {
      report_parameter_error("The colour transform" + object_position(this) +
                             " needs components 0, 1 and 2 to agree in reversibility and "
                             "precision; component " +
                             decimal(c) + " does not.");
    }
  }
}

int CodParameters::write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) {
  // COD and COC are written only with the first tile-part (0); any later tile-part gets nothing
  // and a size of 0.
  if (tile_part != 0) return 0;
  CodingStyle style;
  if (!style.read_from(this)) {
    report_parameter_error("The COD parameters" + object_position(this) +
                           " are incomplete; finalize the parameters before writing them.");
  }
  // An object equal to its reference inherits from it, so nothing is written and 0 is returned.
  // This happens before the range checks below.
  if (reference != nullptr && equals_for_writing(reference)) return 0;
  if (style.layers < 1 || style.layers > 65535) {
    report_parameter_error("The number of layers " + decimal(style.layers) +
                           " cannot be written (1 to 65535).");
  }
  if (style.levels < 0 || style.levels > kMaxLevels) {
    report_parameter_error("The number of decomposition levels " + decimal(style.levels) +
                           " cannot be written (0 to 32).");
  }
  const bool is_cod = component_index() < 0;
  if (is_cod && style.colour_transform) check_colour_transform_components();
  // Byte counts include the marker. A COD has marker 2, length 2, Scod 1, progression 1, layers 2,
  // transform 1 and the coding style 5, giving 14. A COC has marker 2, length 2, component 1 or 2,
  // Scoc 1 and the coding style 5, giving 11 or 12. Each resolution adds one precinct byte: a COD
  // with 5 levels and precincts is 14 + 6 = 20 bytes.
  int size = is_cod ? 14 : (wide_component_numbers() ? 12 : 11);
  if (style.use_precincts) size += style.levels + 1;
  // With no output this call only measures, returning the same size it would write.
  if (out == nullptr) return size;
  warn_tile_segment_in_profile0();
  if (is_cod) {
    if (style.partition[0] || style.partition[1]) {
      report_parameter_warning(
          "Partition origin flags are set in a COD segment; many "
          "decoders ignore them.");
    }
    out->write_u16(marker::COD);
    // The length field excludes the two marker bytes; a 20-byte segment carries 18.
    out->write_u16(static_cast<std::uint16_t>(size - 2));
    // Scod bits: 1 for precincts, 2 for SOP, 4 for EPH, 8 for the horizontal partition origin
    // (partition[1]) and 16 for the vertical one (partition[0]). read_segment decodes the same
    // layout.
    out->write_byte(static_cast<std::uint8_t>((style.use_precincts ? 1 : 0) | (style.sop ? 2 : 0) |
                                              (style.eph ? 4 : 0) | (style.partition[1] ? 8 : 0) |
                                              (style.partition[0] ? 16 : 0)));
    out->write_byte(static_cast<std::uint8_t>(style.progression));
    out->write_u16(static_cast<std::uint16_t>(style.layers));
    out->write_byte(style.colour_transform ? 1 : 0);
  } else {
    out->write_u16(marker::COC);
    out->write_u16(static_cast<std::uint16_t>(size - 2));
    if (wide_component_numbers()) {
      out->write_u16(static_cast<std::uint16_t>(component_index()));
    } else {
      out->write_byte(static_cast<std::uint8_t>(component_index()));
    }
    out->write_byte(style.use_precincts ? 1 : 0);
  }
  // write_coding_style runs check_coding_style again, so values stored after finalize are refused
  // before their bytes go out.
  write_coding_style(out);
  if (style.use_precincts) write_precincts(out);
  return size;
}

void CodParameters::write_coding_style(ByteOutput* out) {
  // Reports before any byte of the coding style is written, but after write_segment has already
  // written the marker, length and style bytes.
  check_coding_style(this);
  CodingStyle style;
  style.read_from(this);
  if (style.kernel == kLegall53 && !style.reversible) {
    report_parameter_warning("The 5/3 kernel" + object_position(this) +
                             " is used on the irreversible path; few decoders support it.");
  }
  out->write_byte(static_cast<std::uint8_t>(style.levels));
  // Width comes before height on the wire, each as exponent - 2. A block with height 64 and width
  // 32 writes 3, then 4.
  out->write_byte(static_cast<std::uint8_t>(power_of_two_exponent(style.block[1]) - 2));
  out->write_byte(static_cast<std::uint8_t>(power_of_two_exponent(style.block[0]) - 2));
  out->write_byte(static_cast<std::uint8_t>(style.modes));
  // Transformation byte: 0 for 9/7, 1 for reversible 5/3 and 2 for irreversible 5/3. read_segment
  // maps it back.
  out->write_byte(static_cast<std::uint8_t>(style.kernel == kLegall53 ? (style.reversible ? 1 : 2) : 0));
}

void CodParameters::write_precincts(ByteOutput* out) {
  for (std::uint8_t byte : precinct_exponents(this)) out->write_byte(byte);
}

// --- Reading ---------------------------------------------------------------------

bool CodParameters::read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) {
  // Mirrors write_segment: only the first tile-part carries these segments. Returning false leaves
  // the segment to other handling.
  if (tile_part != 0) return false;
  const bool is_cod = component_index() < 0;
  // A COD object only reads COD, and a COC object only reads COC.
  if (code != (is_cod ? marker::COD : marker::COC)) return false;
  const char* marker = is_cod ? "COD" : "COC";
  // Any read past the segment's length throws SegmentTooShort, caught below and reported as a
  // short segment.
  SegmentBytes body(bytes, length);
  try {
    bool use_precincts = false;
    if (is_cod) {
      const int scod = static_cast<int>(body.take_segment_bytes(1));
      // Only the five bits that write_segment produces (0x1F) are known.
      if ((scod & ~0x1F) != 0) {
        report_parameter_error("The COD segment's style byte " + decimal(scod) +
                               " has unknown bits set.");
      }
      use_precincts = (scod & 1) != 0;
      const int progression = static_cast<int>(body.take_segment_bytes(1));
      const int layers = static_cast<int>(body.take_segment_bytes(2));
      const int transform = static_cast<int>(body.take_segment_bytes(1));
      if (layers < 1) report_parameter_error("The COD segment announces 0 quality layers.");
      store_bool(kUsePrecincts, 0, 0, use_precincts);
      store_bool(kSopMarkers, 0, 0, (scod & 2) != 0);
      store_bool(kEphMarkers, 0, 0, (scod & 4) != 0);
      // Bit 8 goes to field 1 and bit 16 to field 0, as write_segment sets them.
      store_bool(kPartitionOrigin, 0, 1, (scod & 8) != 0);
      store_bool(kPartitionOrigin, 0, 0, (scod & 16) != 0);
      store_int(kProgression, 0, 0, progression);
      store_int(kLayers, 0, 0, layers);
      store_bool(kColourTransform, 0, 0, transform != 0);
    } else {
      const int number =
          static_cast<int>(body.take_segment_bytes(wide_component_numbers() ? 2 : 1));
      // A COC for another component is refused before anything is stored, so another object can
      // take it.
      if (number != component_index()) return false;
      const int scoc = static_cast<int>(body.take_segment_bytes(1));
      if (scoc > 1) {
        report_parameter_error("The COC segment's style byte " + decimal(scoc) +
                               " is neither 0 nor 1.");
      }
      use_precincts = scoc == 1;
      store_bool(kUsePrecincts, 0, 0, use_precincts);
    }
    warn_tile_segment_in_profile0();
    const int levels = static_cast<int>(body.take_segment_bytes(1));
    // The wire holds exponent - 2. A byte of 4 becomes exponent 6, so a side of 64 is stored
    // below.
    const int width_exponent = static_cast<int>(body.take_segment_bytes(1)) + 2;
    const int height_exponent = static_cast<int>(body.take_segment_bytes(1)) + 2;
    const int modes = static_cast<int>(body.take_segment_bytes(1));
    const int transformation = static_cast<int>(body.take_segment_bytes(1));
    if (levels > kMaxLevels) {
      report_parameter_error(std::string("The ") + marker + " segment announces " +
                             decimal(levels) + " decomposition levels (at most 32).");
    }
    if (!block_exponents_valid(width_exponent, height_exponent)) {
      report_parameter_error(std::string("The ") + marker + " segment's code-block exponents " +
                             decimal(width_exponent) + " and " + decimal(height_exponent) +
                             " are invalid (2 to 10 each, 12 at most together).");
    }
    if (transformation > 2) {
      report_parameter_error(std::string("The ") + marker + " segment's transformation " +
                             decimal(transformation) + " is unknown.");
    }
    store_int(kLevels, 0, 0, levels);
    store_int(kBlockSize, 0, 1, 1 << width_exponent);
    store_int(kBlockSize, 0, 0, 1 << height_exponent);
    store_int(kBlockModes, 0, 0, modes);
    // Transformation 0 gives 9/7 irreversible, 1 gives 5/3 reversible and 2 gives 5/3
    // irreversible.
    store_bool(kReversible, 0, 0, transformation == 1);
    store_int(kKernel, 0, 0, transformation == 0 ? kCdf97 : kLegall53);
    if (use_precincts) {
      for (int r = 0; r <= levels; ++r) {
        const int exponents = static_cast<int>(body.take_segment_bytes(1));
        // A zero nibble means a one-sample precinct side, which is allowed only at resolution 0,
        // as precinct_exponents enforces when writing.
        if (r > 0 && ((exponents & 15) == 0 || (exponents >> 4) == 0)) {
          report_parameter_error(std::string("The ") + marker + " segment gives resolution " +
                                 decimal(r) + " a precinct exponent of 0, possible only at "
                                 "resolution 0.");
        }
        // The byte for resolution r goes to record levels - r, the reverse of precinct_exponents.
        // With 5 levels the first byte fills record 5. The high nibble is the height and the low
        // nibble is the width.
        store_int(kPrecinctSize, levels - r, 0, 1 << (exponents >> 4));
        store_int(kPrecinctSize, levels - r, 1, 1 << (exponents & 15));
      }
    }
    // Bytes left over after the last field are reported by this check.
    check_no_bytes_left(body, marker);
  } catch (const SegmentTooShort&) {
    report_short_segment(marker);
  }
  // true here means the segment was taken by this object, including when errors were reported
  // along the way.
  return true;
}

// --- Finalizing ------------------------------------------------------------------

bool CodParameters::default_colour_transform(int tile) {
  // The transform default is on only for exactly three components that all have readable
  // reversibility, SIZ precision and both subsampling factors, and that agree in all of them. Any
  // failed read gives false rather than an error.
  if (component_count() != 3) return false;
  ParameterGroup* siz = siz_group();
  if (siz == nullptr) return false;
  bool reversible[3];
  int precision[3];
  int subsampling[3][2];
  for (int c = 0; c < 3; ++c) {
    ParameterGroup* object = object_for(tile, c, 0, true);
    if (object == nullptr || !object->read_bool(kReversible, 0, 0, reversible[c]) ||
        !siz->read_int("precision", c, 0, precision[c]) ||
        !siz->read_int("subsampling", c, 0, subsampling[c][0]) ||
        !siz->read_int("subsampling", c, 1, subsampling[c][1])) {
      return false;
    }
  }
  for (int c = 1; c < 3; ++c) {
    if (reversible[c] != reversible[0] || precision[c] != precision[0] ||
        subsampling[c][0] != subsampling[0][0] || subsampling[c][1] != subsampling[0][1]) {
      return false;
    }
  }
  return true;
}

// The main default (on) holds for the components 0 to 2 of the main coding style. A
// tile whose own coding styles make those components differ in reversibility cannot
// take it: unless given one, such a tile gets the colour transform off. (Where the
// main setting is off or given, tiles inherit it, even where their own components
// agree.) A derived value is derived again by every finalize, so a tile whose
// components were made to differ (or agree) after an earlier finalize follows them.
void CodParameters::derive_colour_transform_of_tile(int tile) {
  bool value = false;
  ParameterGroup* own = existing_object_for(tile, -1);
  // A value given on the tile itself is kept as it is. Only derived values are recomputed here.
  if (own != nullptr && own->read_bool(kColourTransform, 0, 0, value, false, true, false)) return;
  ParameterGroup* main = main_object();
  // The read with these flags fails when the main value is not given but derived. Together with
  // main_on, this asks whether the main default was derived as on.
  const bool main_derived = !main->read_bool(kColourTransform, 0, 0, value, false, true, false);
  const bool main_on = main->read_bool(kColourTransform, 0, 0, value, false) && value;
  // A tile whose components would not allow the main default gets its own derived off value.
  if (main_derived && main_on && !default_colour_transform(tile)) {
    // The tile's object is created only when it must hold that derived value.
    if (own == nullptr) own = object_for(tile, -1, 0, false);
    if (own == nullptr) return;
    own->store_bool(kColourTransform, 0, 0, false);
    own->flag_derived(kColourTransform);
  } else if (own != nullptr) {
    // In every other case, an existing tile object drops its derived value and inherits the main
    // setting again.
    own->forget_attribute(kColourTransform);
  }
}

void CodParameters::finalize_colour_transform() {
  // A COC object derives the transform only for its tile; a main-header COC has nothing to derive.
  if (component_index() >= 0) {
    if (tile_index() >= 0) derive_colour_transform_of_tile(tile_index());
    return;
  }
  if (tile_index() >= 0) {
    derive_colour_transform_of_tile(tile_index());
  } else {
    bool transform = false;
    // Only a main value that is not given is derived, from the main components. Then each tile is
    // reconsidered, since tiles depend on the main value.
    if (!read_bool(kColourTransform, 0, 0, transform, true, true, false)) {
      store_bool(kColourTransform, 0, 0, default_colour_transform(-1));
      flag_derived(kColourTransform);
    }
    for (int t = 0; t < tile_count(); ++t) derive_colour_transform_of_tile(t);
  }
  bool transform = false;
  // A transform that is on with fewer than three components is switched off, since there are not
  // three components to act on.
  if (read_bool(kColourTransform, 0, 0, transform, false) && transform && component_count() < 3) {
    store_bool(kColourTransform, 0, 0, false);
  }
}

// The quantisation of a tile follows its coding style: a tile (or tile-component)
// whose reversibility or levels were given after the main objects were finalized gets
// quantisation objects of its own when it is finalized itself.
void CodParameters::give_tile_quantisation_of_its_coding_style() {
  // Main objects have no tile quantisation to give.
  if (tile_index() < 0) return;
  auto* qcd = dynamic_cast<QcdParameters*>(lookup_group("QCD"));
  if (qcd != nullptr) {
    qcd->give_positions_of_other_coding_styles_own_objects(tile_index(), tile_index());
  }
}

void CodParameters::store_derived_kernel(bool reversible) {
  // An irreversible coding style derives the 9/7 kernel, and a reversible one 5/3. The derived
  // flag lets a later finalize choose again.
  store_int(kKernel, 0, 0, reversible ? kLegall53 : kCdf97);
  flag_derived(kKernel);
}

void CodParameters::finalize() {
  // finalize_values runs between the construction of Finalizing and its done(). The guard settles
  // afterwards, with a "finalize" label only when guard.checks() is true.
  ChangeGuard guard(this);
  Finalizing finalizing(this, this);
  finalize_values();
  finalizing.done();
  guard.settle(guard.checks() ? std::string("finalize") + object_position(this) : std::string());
}

void CodParameters::finalize_values() {
  const bool whole_tile = component_index() < 0;
  int value = 0;
  bool flag = false;
  // Only a COD object defaults to one layer. For a COC, the range check sees whatever the read
  // left in value.
  if (!read_int(kLayers, 0, 0, value) && whole_tile) store_int(kLayers, 0, 0, value = 1);
  if (value > kMaxLayers || value < 1) {
    report_parameter_error("The number of layers " + decimal(value) + object_position(this) +
                           " lies outside 1 to 16384.");
  }
  if (whole_tile) {
    // The flags and progression exist only for whole tiles (COD). They default to off and to
    // progression 0, LRCP.
    if (!read_bool(kSopMarkers, 0, 0, flag)) store_bool(kSopMarkers, 0, 0, false);
    if (!read_bool(kEphMarkers, 0, 0, flag)) store_bool(kEphMarkers, 0, 0, false);
    if (!read_int(kProgression, 0, 0, value)) store_int(kProgression, 0, 0, 0);
    for (int field = 0; field < 2; ++field) {
      if (!read_bool(kPartitionOrigin, 0, field, flag)) {
        store_bool(kPartitionOrigin, 0, field, false);
      }
    }
  }
  // Five decomposition levels when none are given.
  if (!read_int(kLevels, 0, 0, value)) store_int(kLevels, 0, 0, value = 5);
  if (value < 0 || value > kMaxLevels) {
    report_parameter_error("The number of decomposition levels " + decimal(value) +
                           object_position(this) + " lies outside 0 to 32.");
  }
  // A kernel chosen here follows the reversibility; it is marked derived, so it is
  // chosen again when the reversibility is changed before a later finalize.
  bool reversible = false;
  // The kernel is rederived only when reversibility can be read and the kernel is not given
  // outright. A derived kernel from an earlier finalize is replaced.
  if (read_bool(kReversible, 0, 0, reversible, false) &&
      !read_int(kKernel, 0, 0, value, false, true, false)) {
    store_derived_kernel(reversible);
  }
  if (!read_bool(kReversible, 0, 0, reversible)) store_bool(kReversible, 0, 0, false);
  // With no reversibility given at all, the path is irreversible, so the derived kernel is 9/7.
  if (!read_int(kKernel, 0, 0, value)) store_derived_kernel(reversible);
  // If either side is missing, both are set to 64, giving a 64x64 block.
  if (!read_int(kBlockSize, 0, 0, value) || !read_int(kBlockSize, 0, 1, value)) {
    store_int(kBlockSize, 0, 0, 64);
    store_int(kBlockSize, 0, 1, 64);
  }
  if (!read_int(kBlockModes, 0, 0, value)) store_int(kBlockModes, 0, 0, 0);
  // Runs after reversibility is settled, since the colour transform default compares the
  // components' reversibility.
  finalize_colour_transform();
  // Chosen by default, use_precincts is marked derived: precinct sizes given before a
  // later finalize turn it on then.
  if (read_int(kPrecinctSize, 0, 0, value, false, false) &&
      !read_bool(kUsePrecincts, 0, 0, flag, false, true, false)) {
    store_bool(kUsePrecincts, 0, 0, true);
    flag_derived(kUsePrecincts);
  }
  if (!read_bool(kUsePrecincts, 0, 0, flag)) {
    store_bool(kUsePrecincts, 0, 0, false);
    flag_derived(kUsePrecincts);
  }
  // Validates block size, kernel and reversibility, and the precinct sizes when they are used,
  // before anything is coded.
  check_coding_style(this);
  // A transform given for components that cannot take it is refused before coding.
  ParameterGroup* siz = siz_group();
  int precision = 0;
  // Runs only for COD objects with at least three components, a SIZ precision for component 0 and
  // the transform on.
  if (whole_tile && component_count() >= 3 && siz != nullptr &&
      siz->read_int("precision", 0, 0, precision) && read_bool(kColourTransform, 0, 0, flag) &&
      flag) {
    check_colour_transform_components();
  }
  // Called last, after reversibility and levels are final, so that QCD sees the settled coding
  // style.
  give_tile_quantisation_of_its_coding_style();
}

// --- Copying ---------------------------------------------------------------------

void CodParameters::copy_with_transform(ParameterGroup* source, int skip_components,
                                        int discard_levels, bool transpose, bool vertical_flip,
                                        bool horizontal_flip) {
  int value = 0;
  bool flag = false;
  float weight = 0.0f;
  // Whole-tile attributes are copied only into COD objects.
  if (component_index() < 0) {
    if (source->read_bool(kColourTransform, 0, 0, flag, false)) {
      // Once components are skipped, components 0 to 2 of the copy are not those of the source, so
      // the transform is turned off.
      store_bool(kColourTransform, 0, 0, flag && skip_components == 0);
    }
    if (source->read_int(kLayers, 0, 0, value, false)) store_int(kLayers, 0, 0, value);
    if (source->read_bool(kSopMarkers, 0, 0, flag, false)) store_bool(kSopMarkers, 0, 0, flag);
    if (source->read_bool(kEphMarkers, 0, 0, flag, false)) store_bool(kEphMarkers, 0, 0, flag);
    if (source->read_int(kProgression, 0, 0, value, false)) store_int(kProgression, 0, 0, value);
    for (int field = 0; field < 2; ++field) {
      // Transposition swaps the two fields, so the copy's field 0 takes the source's field 1.
      if (!source->read_bool(kPartitionOrigin, 0, transpose ? 1 - field : field, flag, false)) {
        continue;
      }
      const bool inverted = field == 0 ? vertical_flip : horizontal_flip;
      // A flip in a direction inverts that origin flag (flag XOR inverted): with vertical_flip
      // set, a true vertical flag becomes false.
      store_bool(kPartitionOrigin, 0, field, flag != inverted);
    }
  }
  if (source->read_int(kLevels, 0, 0, value, false)) {
    // Example: 5 levels with 2 discarded leave 3. Discarding 6 is reported.
    if (value - discard_levels < 0) {
      report_parameter_error("Cannot discard " + decimal(discard_levels) + " of " + decimal(value) +
                             " decomposition levels.");
    }
    store_int(kLevels, 0, 0, value - discard_levels);
  }
  if (source->read_bool(kReversible, 0, 0, flag, false)) store_bool(kReversible, 0, 0, flag);
  // Values the source's finalize chose stay chosen by default in the copy, so that
  // the target's own reversibility and precinct sizes choose them again.
  if (source->read_int(kKernel, 0, 0, value, false)) {
    store_int(kKernel, 0, 0, value);
    // If the source's kernel was derived, the copy's is marked derived too.
    if (!source->read_int(kKernel, 0, 0, value, false, true, false)) flag_derived(kKernel);
  }
  if (source->read_bool(kUsePrecincts, 0, 0, flag, false)) {
    store_bool(kUsePrecincts, 0, 0, flag);
    if (!source->read_bool(kUsePrecincts, 0, 0, flag, false, true, false)) {
      flag_derived(kUsePrecincts);
    }
  }
  if (source->read_int(kBlockModes, 0, 0, value, false)) store_int(kBlockModes, 0, 0, value);
  if (source->read_float(kComponentWeight, 0, 0, weight, false)) {
    store_float(kComponentWeight, 0, 0, weight);
  }
  for (int field = 0; field < 2; ++field) {
    // On transpose, the source's width becomes the copy's height and vice versa.
    if (source->read_int(kBlockSize, 0, transpose ? 1 - field : field, value, false)) {
      store_int(kBlockSize, 0, field, value);
    }
  }
  // The last record repeats for lower resolutions, so discarding as many levels as
  // there are records (or more) leaves the last one.
  const int precincts = source->own_record_count(kPrecinctSize);
  // Example: 4 records with 2 levels discarded keep 2, copied from records 2 and 3. With 6
  // discarded, one record is kept, copied from record min(6, 3) = 3, the last one. A negative
  // discard_levels counts as 0 here.
  const int kept = precincts > 0 ? std::max(precincts - std::max(discard_levels, 0), 1) : 0;
  for (int k = 0; k < kept; ++k) {
    const int from = std::min(k + std::max(discard_levels, 0), precincts - 1);
    for (int field = 0; field < 2; ++field) {
      // On transpose, each record's height and width are swapped, as for the block size.
      if (source->read_int(kPrecinctSize, from, transpose ? 1 - field : field, value, false,
                           false)) {
        store_int(kPrecinctSize, k, field, value);
      }
    }
  }
  // Level and band weights are copied record by record to the same indices; discard_levels and
  // transposition do not change them.
  for (const char* weights : {kLevelWeights, kBandWeights}) {
    const int records = source->own_record_count(weights);
    for (int r = 0; r < records; ++r) {
      if (source->read_float(weights, r, 0, weight, false, false)) {
        store_float(weights, r, 0, weight);
      }
    }
  }
}

}  // namespace jp2codec
