#include "transform/row_lifter.h"

#include <cstdint>
#include <cstring>

namespace jp2codec {

namespace {

template <typename Sample>
Sample* samples_of(const SampleLine& line) {
  return reinterpret_cast<Sample*>(line.ints());
}

template <typename Sample>
void mirror(const SampleLine& line) {
  Sample* s = samples_of<Sample>(line);
  const int n = line.width();
  s[-1] = s[0];
  s[n] = s[n - 1];
}

}  // namespace

SamplePath sample_path(bool reversible, bool use_16bit) {
  if (use_16bit) return reversible ? SamplePath::integers16 : SamplePath::fixed16;
  return reversible ? SamplePath::integers32 : SamplePath::floats32;
}

RowLifter::RowLifter(SamplePath path, SampleUnit unit) : path_(path), use_mmx_(mmx_in_use(unit)) {}

void RowLifter::lift(const LiftingStep& step, SampleLine& target, int target_count,
                     const SampleLine& left, int left_offset, const SampleLine& right,
                     int right_offset, LiftDirection direction) const {
  if (target_count <= 0) return;
  switch (path_) {
    case SamplePath::integers32:
      lift_reversible(step, target.ints(), left.ints() + left_offset, right.ints() + right_offset,
                      target_count, direction);
      break;
    case SamplePath::floats32:
      lift_floats(step, target.floats(), left.floats() + left_offset,
                  right.floats() + right_offset,
                  target_count, direction);
      break;
    case SamplePath::integers16:
    case SamplePath::fixed16:
      lift_16bit(step, is_reversible(), use_mmx_, target.fixed(), left.fixed() + left_offset,
                 right.fixed() + right_offset, target_count, direction);
      break;
  }
}

void RowLifter::lift_rows(const LiftingStep& step, HalfRow& target, const HalfRow& left,
                          const HalfRow& right, LiftDirection direction) const {
  lift(step, target.low, target.low.width(), left.low, 0, right.low, 0, direction);
  lift(step, target.high, target.high.width(), left.high, 0, right.high, 0, direction);
}

void RowLifter::mirror_ends(SampleLine& line) const {
  if (is_16bit()) {
    mirror<std::int16_t>(line);
  } else {
    mirror<std::int32_t>(line);
  }
}

void RowLifter::lift_across(const LiftingStep& step, HalfRow& row, int first_column,
                            LiftDirection direction) const {
  const bool odd_start = (first_column & 1) != 0;
  // The neighbours of target sample i are source samples i + offset and
  // i + offset + 1, counted in absolute columns.
  if (step.parity == 1) {
    mirror_ends(row.low);
    const int offset = odd_start ? -1 : 0;
    lift(step, row.high, row.high.width(), row.low, offset, row.low, offset + 1, direction);
  } else {
    mirror_ends(row.high);
    const int offset = odd_start ? 0 : -1;
    lift(step, row.low, row.low.width(), row.high, offset, row.high, offset + 1, direction);
  }
}

void RowLifter::double_samples(SampleLine& line) const {
  const int n = line.width();
  if (is_16bit()) {
    std::int16_t* s = line.fixed();
    for (int i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(s[i] * 2);
  } else {
    std::int32_t* s = line.ints();
    for (int i = 0; i < n; ++i) s[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[i]) << 1);
  }
}

void RowLifter::halve_samples(SampleLine& line) const {
  const int n = line.width();
  if (is_16bit()) {
    std::int16_t* s = line.fixed();
    for (int i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(s[i] >> 1);
  } else {
    std::int32_t* s = line.ints();
    for (int i = 0; i < n; ++i) s[i] >>= 1;
  }
}

void RowLifter::clear(SampleLine& line) const {
  const std::size_t bytes = static_cast<std::size_t>(line.width()) * (is_16bit() ? 2 : 4);
  if (bytes > 0) std::memset(line.ints(), 0, bytes);
}

}  // namespace jp2codec
