// forward_component_transform and inverse_component_transform: pick the numeric form
// from line 0 and run it over the samples all three lines hold.
#include <algorithm>

#include "jp2codec/messages.h"
#include "jp2codec/samples.h"
#include "transform/colour_forms.h"
#include "transform/processor_features.h"

namespace jp2codec {

namespace {

enum class Direction { forward, inverse };

// 16-bit integers and 16-bit fixed point differ as much as 32-bit integers and floats.
bool same_representation(const SampleLine& a, const SampleLine& b) {
  return a.is_16bit() == b.is_16bit() && a.is_reversible() == b.is_reversible();
}

// Lines of another representation would be read with the wrong sample size or kind.
void check_representations(const SampleLine& line0, const SampleLine& line1,
                           const SampleLine& line2) {
  if (same_representation(line0, line1) && same_representation(line0, line2)) return;
  ErrorMessage error(kCodecErrorLead);
  error.add_text("the three lines of a component transform must hold samples of one kind");
}

// The number of samples all three lines hold, at most count.
int clamped_count(const SampleLine& line0, const SampleLine& line1, const SampleLine& line2,
                  int count) {
  const SampleLine* lines[3] = {&line0, &line1, &line2};
  for (const SampleLine* line : lines) {
    count = std::min(count, line->width());
  }
  return std::max(count, 0);
}

void transform_16bit(Direction direction, bool reversible, std::int16_t* c0, std::int16_t* c1,
                     std::int16_t* c2, int count) {
#if JP2CODEC_HAS_MMX_FORMS
  if (mmx_in_use(SampleUnit::colour)) {
    if (reversible) {
      direction == Direction::forward ? rct_forward_mmx(c0, c1, c2, count)
                                      : rct_inverse_mmx(c0, c1, c2, count);
    } else {
      direction == Direction::forward ? ict_forward_mmx(c0, c1, c2, count)
                                      : ict_inverse_mmx(c0, c1, c2, count);
    }
    return;
  }
#endif
  if (reversible) {
    direction == Direction::forward ? rct_forward(c0, c1, c2, count)
                                    : rct_inverse(c0, c1, c2, count);
  } else {
    direction == Direction::forward ? ict_forward(c0, c1, c2, count)
                                    : ict_inverse(c0, c1, c2, count);
  }
}

void transform_lines(Direction direction, SampleLine& line0, SampleLine& line1,
                     SampleLine& line2, int requested) {
  check_representations(line0, line1, line2);
  line0.take_storage();
  line1.take_storage();
  line2.take_storage();
  // A line never reserved would clamp the count to 0: the samples would go on
  // untransformed while the codestream says they are transformed.
  if (!line0.is_ready() || !line1.is_ready() || !line2.is_ready()) {
    ErrorMessage error(kCodecErrorLead);
    error.add_text("a line of a component transform has no storage: reserve it in the arena first");
  }
  const int count = clamped_count(line0, line1, line2, requested);
  if (count == 0) return;
  const bool reversible = line0.is_reversible();
  if (line0.is_16bit()) {
    transform_16bit(direction, reversible, line0.fixed(), line1.fixed(), line2.fixed(), count);
  } else if (reversible) {
    direction == Direction::forward ? rct_forward(line0.ints(), line1.ints(), line2.ints(), count)
                                    : rct_inverse(line0.ints(), line1.ints(), line2.ints(), count);
  } else {
    direction == Direction::forward
        ? ict_forward(line0.floats(), line1.floats(), line2.floats(), count)
        : ict_inverse(line0.floats(), line1.floats(), line2.floats(), count);
  }
}

}  // namespace

void forward_component_transform(SampleLine& line0, SampleLine& line1, SampleLine& line2) {
  transform_lines(Direction::forward, line0, line1, line2, line0.width());
}

void inverse_component_transform(SampleLine& line0, SampleLine& line1, SampleLine& line2,
                                 int count) {
  transform_lines(Direction::inverse, line0, line1, line2, count < 0 ? line0.width() : count);
}

}  // namespace jp2codec
