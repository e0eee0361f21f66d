// QCD and QCC: guard bits and the exponents or step sizes of every subband.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "codestream/markers.h"
#include "jp2codec/byte_io.h"
#include "jp2codec/params.h"
#include "params/finalizing.h"
#include "params/fixed_coding_values.h"
#include "params/params_report.h"
#include "params/segment_bytes.h"
#include "transform/wavelet_kernel.h"

namespace jp2codec {

namespace {

constexpr int kMaxGuardBits = 7;
constexpr int kMaxLevels = 32;
constexpr double kDefaultBaseStep = 1.0 / 256.0;

const char kGuardBits[] = "guard_bits";
const char kDerivedSteps[] = "derived_steps";
const char kBaseStep[] = "base_step";
const char kStepSizes[] = "step_sizes";
const char kExponents[] = "exponents";

// How many leading records of an attribute read, inherited but not derived.
int readable_records(ParameterGroup* object, const char* name, bool is_float) {
  int count = 0;
  for (;; ++count) {
    float step = 0.0f;
    int exponent = 0;
    const bool found = is_float ? object->read_float(name, count, 0, step, true, false, false)
                                : object->read_int(name, count, 0, exponent, true, false, false);
    if (!found) return count;
  }
}

// The subband count follows the coding style's levels; outside 0 to 32 (a coding style
// that was never finalized) it would give no entries or billions of them.
void check_levels(int levels, const ParameterGroup* qcd) {
  if (levels < 0 || levels > kMaxLevels) {
    report_parameter_error("The QCD parameters" + object_position(qcd) +
                           " cannot follow a coding style of " + decimal(levels) +
                           " decomposition levels (0 to 32).");
  }
}

// Finalize decides from given values, passing over values other objects derived; a
// read at coding time takes the nearest values, derived or not. When a nearer object
// (a tile's) holds derived records where the given ones finalize relied on lie further
// off (a component's), the given ones are kept in this object, marked derived, so
// that what is coded is what finalize chose.
void keep_given_records_in_use(ParameterGroup* object, const char* name, int records, bool is_float) {
  if (object->own_record_count(name) > 0) return;
  bool differs = false;
  for (int r = 0; r < records && !differs; ++r) {
    float given_step = 0.0f, nearest_step = 0.0f;
    int given = 0, nearest = 0;
    const bool found = is_float ? object->read_float(name, r, 0, given_step, true, false, false)
                                : object->read_int(name, r, 0, given, true, false, false);
    if (!found) return;
    differs = is_float ? !object->read_float(name, r, 0, nearest_step, true, false) || nearest_step != given_step
                       : !object->read_int(name, r, 0, nearest, true, false) || nearest != given;
  }
  if (!differs) return;
  std::vector<std::pair<float, int>> values;
  for (int r = 0; r < records; ++r) {
    float step = 0.0f;
    int exponent = 0;
    if (is_float) object->read_float(name, r, 0, step, true, false, false);
    if (!is_float) object->read_int(name, r, 0, exponent, true, false, false);
    values.emplace_back(step, exponent);
  }
  for (int r = 0; r < records; ++r) {
    if (is_float) {
      object->store_float(name, r, 0, values[r].first);
    } else {
      object->store_int(name, r, 0, values[r].second);
    }
  }
  object->flag_derived(name);
}

// Sqcd holds guard bits in 3 bits.
void check_guard_bits(int guard_bits, const ParameterGroup* qcd) {
  if (guard_bits < 0 || guard_bits > kMaxGuardBits) {
    report_parameter_error("The number of guard bits " + decimal(guard_bits) + object_position(qcd) +
                           " lies outside 0 to 7.");
  }
}

// An exponent is written in 5 bits.
void check_exponent(int value, int subband, const ParameterGroup* qcd) {
  if (value < 0 || value > 31) {
    report_parameter_error("The exponent of subband " + decimal(subband) + object_position(qcd) +
                           (value < 0 ? " is not given." : " lies outside 0 to 31."));
  }
}

double representable_step(int exponent, int mantissa) {
  return (1.0 + mantissa / 2048.0) / std::ldexp(1.0, exponent);
}

}  // namespace

QcdParameters::QcdParameters() : ParameterGroup("QCD", true, true, false, false) {
  define_attribute(kGuardBits, "Number of guard bits (0 to 7).", "I", 0);
  define_attribute(kDerivedSteps,
                   "Scalar derived quantisation: only the LL step is "
                   "signalled.",
                   "B", 0);
  define_attribute(kBaseStep, "Base step from which all step sizes are derived.", "F", 0);
  define_attribute(kStepSizes,
                   "Step size per subband: LL, then HL, LH, HH of each level "
                   "from the lowest resolution up.",
                   "F", kSeveralRecords);
  define_attribute(kExponents,
                   "Exponent per subband on the reversible path, in the order "
                   "of the step sizes.",
                   "I", kSeveralRecords);
}

bool QcdParameters::claims_marker(int code, int length, const std::uint8_t* bytes, int& component) {
  component = -1;
  if (code == marker::QCD) return true;
  if (code != marker::QCC || length < 2 || bytes == nullptr) return false;
  component = wide_component_numbers() ? (bytes[0] << 8) | bytes[1] : bytes[0];
  return true;
}

void QcdParameters::quantise_step_size(float step, int& exponent, int& mantissa) {
  double value = step;
  if (!(value > 0.0)) {
    report_parameter_error("The quantisation step " + float_text(step) + " is not greater than 0.");
  }
  if (value >= 2.0) {
    // Beyond every encodable step (and safe for infinity): the largest one.
    exponent = 0;
    mantissa = 2047;
    return;
  }
  exponent = 0;
  while (value < 1.0) {
    value *= 2.0;
    ++exponent;
  }
  mantissa = static_cast<int>(std::floor((value - 1.0) * 2048.0 + 0.5));
  if (mantissa >= 2048) {
    mantissa = 0;
    --exponent;
  }
  if (exponent >= 32) {
    exponent = 31;
    mantissa = 0;
  }
  if (exponent < 0) {
    exponent = 0;
    mantissa = 2047;
  }
}

// --- Writing ---------------------------------------------------------------------

QcdParameters::Entries QcdParameters::collect_entries(ParameterGroup* qcd, const char* role) {
  Entries entries;
  ParameterGroup* cod = sibling_for("COD", qcd->tile_index(), qcd->component_index());
  if (cod == nullptr || !cod->read_int("levels", 0, 0, entries.levels) ||
      !cod->read_bool("reversible", 0, 0, entries.reversible)) {
    report_parameter_error(std::string("The ") + role + " QCD parameters" + object_position(qcd) +
                           " cannot be written without the levels and reversibility of "
                           "their coding style.");
  }
  if (!qcd->read_int(kGuardBits, 0, 0, entries.guard_bits) ||
      (!entries.reversible && !qcd->read_bool(kDerivedSteps, 0, 0, entries.derived))) {
    report_parameter_error(std::string("The ") + role + " QCD parameters" + object_position(qcd) +
                           " lack their guard bits or their derived-steps choice; finalize "
                           "them before writing.");
  }
  check_levels(entries.levels, qcd);
  const int subbands = 3 * entries.levels + 1;
  entries.style = entries.reversible ? 0 : (entries.derived ? 1 : 2);
  const int count = entries.style == 1 ? 1 : subbands;
  for (int i = 0; i < count; ++i) {
    int value = -1;
    if (entries.reversible) {
      if (!qcd->read_int(kExponents, i, 0, value)) value = -1;
    } else {
      float step = 0.0f;
      if (qcd->read_float(kStepSizes, i, 0, step) && step > 0.0f) {
        int exponent = 0;
        int mantissa = 0;
        quantise_step_size(step, exponent, mantissa);
        value = exponent * 2048 + mantissa;
      }
    }
    entries.values.push_back(value);
  }
  return entries;
}

int QcdParameters::write_segment(ByteOutput* out, ParameterGroup* reference, int tile_part) {
  if (tile_part != 0) return 0;
  const Entries entries = collect_entries(this, "written");
  if (reference != nullptr) {
    const Entries other = collect_entries(reference, "reference");
    if (other.reversible == entries.reversible && other.levels == entries.levels &&
        other.guard_bits == entries.guard_bits &&
        (entries.reversible || other.derived == entries.derived) &&
        other.values == entries.values) {
      return 0;
    }
  }
  check_guard_bits(entries.guard_bits, this);
  const bool is_qcd = component_index() < 0;
  const int count = static_cast<int>(entries.values.size());
  const int size =
      (is_qcd ? 5 : (wide_component_numbers() ? 7 : 6)) + (entries.reversible ? count : 2 * count);
  if (out == nullptr) return size;
  warn_tile_segment_in_profile0();
  for (int i = 0; i < count; ++i) {
    const int value = entries.values[i];
    if (entries.reversible) check_exponent(value, i, this);
    if (!entries.reversible && value < 0) {
      report_parameter_error("The step size of subband " + decimal(i) + object_position(this) +
                             " is not given.");
    }
  }
  out->write_u16(is_qcd ? marker::QCD : marker::QCC);
  out->write_u16(static_cast<std::uint16_t>(size - 2));
  if (!is_qcd) {
    if (wide_component_numbers()) {
      out->write_u16(static_cast<std::uint16_t>(component_index()));
    } else {
      out->write_byte(static_cast<std::uint8_t>(component_index()));
    }
  }
  out->write_byte(static_cast<std::uint8_t>(entries.style + 32 * entries.guard_bits));
  for (int value : entries.values) {
    if (entries.reversible) {
      out->write_byte(static_cast<std::uint8_t>(value * 8));
    } else {
      out->write_u16(static_cast<std::uint16_t>(value));
    }
  }
  return size;
}

// --- Reading ---------------------------------------------------------------------

bool QcdParameters::read_segment(int code, int length, const std::uint8_t* bytes, int tile_part) {
  if (tile_part != 0) return false;
  const bool is_qcd = component_index() < 0;
  if (code != (is_qcd ? marker::QCD : marker::QCC)) return false;
  const char* marker = is_qcd ? "QCD" : "QCC";
  SegmentBytes body(bytes, length);
  try {
    if (!is_qcd) {
      const int number =
          static_cast<int>(body.take_segment_bytes(wide_component_numbers() ? 2 : 1));
      if (number != component_index()) return false;
    }
    warn_tile_segment_in_profile0();
    const int style_byte = static_cast<int>(body.take_segment_bytes(1));
    const int style = style_byte & 0x1F;
    store_int(kGuardBits, 0, 0, style_byte >> 5);
    if (style == 0) {
      if (body.remaining() < 1) throw SegmentTooShort();
      for (int i = 0; body.remaining() > 0; ++i) {
        store_int(kExponents, i, 0, static_cast<int>(body.take_segment_bytes(1)) >> 3);
      }
    } else if (style == 1 || style == 2) {
      store_bool(kDerivedSteps, 0, 0, style == 1);
      if (body.remaining() < 2) throw SegmentTooShort();
      for (int i = 0; body.remaining() >= 2; ++i) {
        const int entry = static_cast<int>(body.take_segment_bytes(2));
        store_float(kStepSizes, i, 0, representable_step(entry >> 11, entry & 0x7FF));
      }
    } else {
      report_parameter_error(std::string("The ") + marker + " segment's quantisation style " +
                             decimal(style) + " is unknown.");
    }
    check_no_bytes_left(body, marker);
  } catch (const SegmentTooShort&) {
    report_short_segment(marker);
  }
  return true;
}

// --- Finalizing ------------------------------------------------------------------

void QcdParameters::derive_exponents(int subbands, int guard_bits) {
  ParameterGroup* siz = siz_group();
  const int component = component_index() < 0 ? 0 : component_index();
  int precision = 0;
  if (siz == nullptr || !siz->read_int("precision", component, 0, precision)) {
    report_parameter_error("The exponents" + object_position(this) +
                           " cannot be derived without the precision of component " +
                           decimal(component) + ".");
  }
  int bits = precision;
  if (component_count() > 2) ++bits;
  if (bits < 5) ++bits;
  for (int i = 0; i < subbands; ++i) {
    const int band = i == 0 ? 0 : (i - 1) % 3 + 1;  // 0 LL, 1 HL, 2 LH, 3 HH
    const int extra = band == 0 ? 2 : band == 3 ? 4 : 3;
    // Guard bits beyond the samples' needs leave exponents of 0 (never negative).
    store_int(kExponents, i, 0, std::max(bits - guard_bits + extra, 0));
  }
  flag_derived(kExponents);
}

void QcdParameters::derive_steps_from_base(float base_step, int levels, int kernel,
                                           bool derived_only) {
  const double x = base_step;
  if (levels == 0) {
    store_float(kStepSizes, 0, 0, x);
    flag_derived(kStepSizes);
    return;
  }
  const WaveletKernel wavelet(kernel, false);
  const double low = wavelet.synthesis_energy(WaveletKernel::low_synthesis, levels);
  store_float(kStepSizes, 0, 0, x / low);
  if (!derived_only) {
    int record = 1;
    for (int n = levels; n >= 1; --n) {
      const double gain_low = wavelet.synthesis_energy(WaveletKernel::low_synthesis, n);
      const double gain_high = wavelet.synthesis_energy(WaveletKernel::high_synthesis, n);
      const double mixed = x / std::sqrt(gain_low * gain_high);
      store_float(kStepSizes, record++, 0, mixed);
      store_float(kStepSizes, record++, 0, mixed);
      store_float(kStepSizes, record++, 0, x / gain_high);
    }
  }
  flag_derived(kStepSizes);
}

// The defaults are marked derived, so a later finalize chooses them again for the
// steps given by then (a single step, or a whole list, given after a first finalize).
void QcdParameters::store_default_base_step() {
  store_float(kBaseStep, 0, 0, kDefaultBaseStep);
  flag_derived(kBaseStep);
}

void QcdParameters::store_default_derived_steps(bool derived) {
  store_bool(kDerivedSteps, 0, 0, derived);
  flag_derived(kDerivedSteps);
}

void QcdParameters::finalize_steps(int subbands, int levels, int kernel) {
  // Steps an earlier finalize derived here are derived again from what is given now:
  // given steps that this object inherits take their place.
  if (holds_derived_values(kStepSizes)) forget_own_values(kStepSizes);
  float given = 0.0f;
  const bool had_given_steps = read_float(kStepSizes, 0, 0, given, false, false, false);
  const int readable = readable_records(this, kStepSizes, true);
  bool derived = false;
  // Ignoring a default of an earlier finalize: it is chosen again for the steps given now.
  const bool derived_given = read_bool(kDerivedSteps, 0, 0, derived, true, true, false);
  float base_step = 0.0f;
  if (read_float(kBaseStep, 0, 0, base_step, true, true, false)) {
    if (had_given_steps) {
      report_parameter_warning("The step sizes" + object_position(this) +
                               " are replaced by steps derived from the base step.");
    }
    if (!derived_given) store_default_derived_steps(derived = false);
    forget_own_values(kStepSizes);
    derive_steps_from_base(base_step, levels, kernel, derived);
  } else if (readable >= subbands) {
    if (!derived_given) store_default_derived_steps(derived = false);
  } else if (readable == 1) {
    if (!derived_given) store_default_derived_steps(derived = true);
    if (!derived) {
      float step = 0.0f;
      if (read_float(kStepSizes, 0, 0, step, false)) {
        report_parameter_warning("The single step size " + float_text(step) +
                                 object_position(this) +
                                 " is ignored: without derived steps every subband needs "
                                 "its own.");
      }
      store_default_base_step();
      forget_own_values(kStepSizes);
      derive_steps_from_base(static_cast<float>(kDefaultBaseStep), levels, kernel, false);
    }
  } else {
    if (!derived_given) store_default_derived_steps(derived = false);
    store_default_base_step();
    forget_own_values(kStepSizes);
    derive_steps_from_base(static_cast<float>(kDefaultBaseStep), levels, kernel, derived);
  }
  bool nearest = false;
  if (!read_bool(kDerivedSteps, 0, 0, nearest) || nearest != derived) {
    store_default_derived_steps(derived);
  }
  keep_given_records_in_use(this, kStepSizes, derived ? 1 : subbands, true);
  make_steps_representable(derived ? 1 : subbands, own_record_count(kStepSizes) > 0);
}

// The steps are all read before the first is stored: an object that inherits its list
// holds records of its own after the first store and would inherit no further.
void QcdParameters::make_steps_representable(int steps_in_use, bool had_own_steps) {
  std::vector<std::pair<int, float>> steps;
  for (int i = 0; i < steps_in_use; ++i) {
    float step = 0.0f;
    if (read_float(kStepSizes, i, 0, step)) steps.emplace_back(i, step);
  }
  for (const auto& [record, step] : steps) {
    int exponent = 0;
    int mantissa = 0;
    quantise_step_size(step, exponent, mantissa);
    store_float(kStepSizes, record, 0, representable_step(exponent, mantissa));
  }
  if (!had_own_steps) flag_derived(kStepSizes);
}

// Derived exponents follow component 0's precision. A component of another precision
// that only inherited them would lose magnitude bits, so it gets an object of its own,
// which derives its exponents from its own precision when it is finalized next.
void QcdParameters::give_deeper_components_own_objects() {
  ParameterGroup* siz = siz_group();
  int reference = 0;
  if (siz == nullptr || !siz->read_int("precision", 0, 0, reference)) return;
  for (int c = 1; c < component_count(); ++c) {
    int precision = 0;
    if (siz->read_int("precision", c, 0, precision) && precision != reference) {
      object_for(tile_index(), c, 0, false);
    }
  }
}

// The entries of a quantisation object follow the coding style behind it: exponents
// on the reversible path, steps on the irreversible one, one per subband of its
// levels. A tile-component whose coding style differs in reversibility from the one
// behind the quantisation object it would inherit cannot use that object's entries at
// all, and one with more levels would run out of them before its subbands do (fewer
// levels use the leading entries). Such positions get an object of their own, which
// derives its entries for its own coding style when it is finalized.
void QcdParameters::give_positions_of_other_coding_styles_own_objects(int first_tile,
                                                                       int last_tile) {
  ParameterGroup* cod = lookup_group("COD");
  if (cod == nullptr) return;
  struct Style {
    int levels = -1;
    bool reversible = false;
  };
  auto style_at = [cod](int tile, int component) {
    Style style;
    ParameterGroup* object = cod->object_for(tile, component, 0, true);
    if (object == nullptr || !object->read_int("levels", 0, 0, style.levels) ||
        !object->read_bool("reversible", 0, 0, style.reversible)) {
      style.levels = -1;
    }
    return style;
  };
  for (int t = first_tile; t <= last_tile && t < tile_count(); ++t) {
    for (int c = -1; c < component_count(); ++c) {
      ParameterGroup* applying = object_for(t, c, 0, true);
      if (applying == nullptr) continue;
      const int applying_tile = applying->tile_index();
      const int applying_component = applying->component_index();
      if (applying_tile == t && applying_component == c) continue;
      const Style here = style_at(t, c);
      const Style behind = style_at(applying_tile, applying_component);
      if (here.levels < 0) continue;
      if (here.levels > behind.levels || here.reversible != behind.reversible) {
        object_for(t, c, 0, false);
      }
    }
  }
}

void QcdParameters::finalize() {
  ChangeGuard guard(this);
  Finalizing finalizing(this, this);
  finalize_values();
  finalizing.done();
  guard.settle(guard.checks() ? std::string("finalize") + object_position(this) : std::string());
}

void QcdParameters::finalize_values() {
  int guard_bits = 1;
  if (!read_int(kGuardBits, 0, 0, guard_bits)) store_int(kGuardBits, 0, 0, guard_bits = 1);
  // Values the segment cannot carry are refused now, before any tile is coded with them.
  check_guard_bits(guard_bits, this);
  for (int r = 0, value = 0; r < own_record_count(kExponents); ++r) {
    if (read_int(kExponents, r, 0, value, false, false)) check_exponent(value, r, this);
  }
  ParameterGroup* cod = sibling_for("COD", tile_index(), component_index());
  bool reversible = false;
  int levels = 0;
  int kernel = 0;
  if (cod == nullptr || !cod->read_bool("reversible", 0, 0, reversible) ||
      !cod->read_int("levels", 0, 0, levels) || !cod->read_int("kernel", 0, 0, kernel)) {
    report_parameter_error("The QCD parameters" + object_position(this) +
                           " need finalized coding-style parameters (levels, reversible, "
                           "kernel).");
  }
  check_levels(levels, this);
  if (tile_index() < 0 && component_index() < 0) {
    give_positions_of_other_coding_styles_own_objects(-1, tile_count() - 1);
  }
  const int subbands = 3 * levels + 1;
  if (reversible) {
    bool derived = false;
    if (!read_bool(kDerivedSteps, 0, 0, derived, true, true, false)) {
      store_default_derived_steps(false);
    }
    // Exponents an earlier finalize derived here give way to given ones inherited now.
    if (holds_derived_values(kExponents)) forget_own_values(kExponents);
    if (readable_records(this, kExponents, false) < subbands) {
      forget_own_values(kExponents);
      derive_exponents(subbands, guard_bits);
      if (component_index() < 0) give_deeper_components_own_objects();
    }
    keep_given_records_in_use(this, kExponents, subbands, false);
    return;
  }
  finalize_steps(subbands, levels, kernel);
}

// --- Copying ---------------------------------------------------------------------

void QcdParameters::copy_with_transform(ParameterGroup* source, int /*skip_components*/,
                                        int /*discard_levels*/, bool transpose,
                                        bool /*vertical_flip*/, bool /*horizontal_flip*/) {
  int value = 0;
  bool flag = false;
  if (source->read_int(kGuardBits, 0, 0, value, false)) store_int(kGuardBits, 0, 0, value);
  if (source->read_bool(kDerivedSteps, 0, 0, flag, false)) store_bool(kDerivedSteps, 0, 0, flag);
  // Transposing swaps the HL and LH bands of every level (records 3k+1 and 3k+2).
  auto source_record = [transpose](int r) {
    if (!transpose || r == 0) return r;
    const int band = (r - 1) % 3;
    return band == 0 ? r + 1 : band == 1 ? r - 1 : r;
  };
  const int steps = source->own_record_count(kStepSizes);
  for (int r = 0; r < steps; ++r) {
    float step = 0.0f;
    const int from = source_record(r);
    if (from < steps && source->read_float(kStepSizes, from, 0, step, false, false)) {
      store_float(kStepSizes, r, 0, step);
    }
  }
  const int exponents = source->own_record_count(kExponents);
  for (int r = 0; r < exponents; ++r) {
    const int from = source_record(r);
    if (from < exponents && source->read_int(kExponents, from, 0, value, false, false)) {
      store_int(kExponents, r, 0, value);
    }
  }
}

}  // namespace jp2codec
