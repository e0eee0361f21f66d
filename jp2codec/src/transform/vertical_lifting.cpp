#include "transform/vertical_lifting.h"

#include <utility>

namespace jp2codec {

VerticalLifting::VerticalLifting(const RowLifter& lifter, std::vector<LiftingStep> steps,
                                 LiftDirection direction, int last_row, RowSink sink)
    : lifter_(lifter),
      steps_(std::move(steps)),
      states_(steps_.size()),
      direction_(direction),
      last_row_(last_row),
      sink_(std::move(sink)) {}

void VerticalLifting::feed(HalfRow& row) {
  if (steps_.empty()) {
    sink_(row);
  } else {
    feed_step(0, row);
  }
}

void VerticalLifting::pass_on(std::size_t k, HalfRow& row) {
  if (k + 1 < steps_.size()) {
    feed_step(k + 1, row);
  } else {
    sink_(row);
  }
}

// A neighbour outside the rows is replaced by the one inside: whole-sample
// symmetric extension at the top and the bottom.
void VerticalLifting::feed_step(std::size_t k, HalfRow& row) {
  StepState& state = states_[k];
  const bool last = row.y == last_row_;
  if (is_target(k, row.y)) {
    if (!last) {
      state.waiting = &row;
      return;
    }
    if (state.neighbour != nullptr) {
      lifter_.lift_rows(steps_[k], row, *state.neighbour, *state.neighbour, direction_);
      HalfRow* above = state.neighbour;
      state.neighbour = nullptr;
      pass_on(k, *above);
    }
    pass_on(k, row);
    return;
  }
  HalfRow* above = state.neighbour;
  if (state.waiting != nullptr) {
    HalfRow* target = state.waiting;
    state.waiting = nullptr;
    lifter_.lift_rows(steps_[k], *target, above != nullptr ? *above : row, row, direction_);
    if (above != nullptr) pass_on(k, *above);
    pass_on(k, *target);
  } else if (above != nullptr) {
    pass_on(k, *above);
  }
  state.neighbour = &row;
  if (last) {
    state.neighbour = nullptr;
    pass_on(k, row);
  }
}

}  // namespace jp2codec
