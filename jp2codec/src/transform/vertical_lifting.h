// Vertical lifting of a stream of rows, top to bottom, keeping only a few rows.
// Each lifting step is a small delay line: it holds back a row it must still
// update until its lower neighbour arrives, and a neighbour row until the row
// below it has been updated, then passes both on in order. A row leaves the last
// step only when no step needs it any more, so its owner may change or reuse it.
#ifndef JP2CODEC_TRANSFORM_VERTICAL_LIFTING_H
#define JP2CODEC_TRANSFORM_VERTICAL_LIFTING_H

#include <functional>
#include <vector>

#include "transform/lifting_step.h"
#include "transform/row_lifter.h"

namespace jp2codec {

class VerticalLifting {
 public:
  using RowSink = std::function<void(HalfRow&)>;

  // steps in the order they are applied (analysis order for analysis, reverse
  // order for synthesis); the stream ends with last_row.
  VerticalLifting(const RowLifter& lifter, std::vector<LiftingStep> steps,
                  LiftDirection direction, int last_row, RowSink sink);

  // The next row of the stream; rows must arrive in order.
  void feed(HalfRow& row);
  // Rows the pipeline can hold at once, besides the one being fed.
  static int rows_held_at_most(int step_count) { return 2 * step_count; }

 private:
  struct StepState {
    HalfRow* neighbour = nullptr;  // the last row of the step's source parity
    HalfRow* waiting = nullptr;    // a target row waiting for its lower neighbour
  };

  void feed_step(std::size_t k, HalfRow& row);
  void pass_on(std::size_t k, HalfRow& row);
  bool is_target(std::size_t k, int y) const { return ((y & 1) == 1) == (steps_[k].parity == 1); }

  const RowLifter& lifter_;
  std::vector<LiftingStep> steps_;
  std::vector<StepState> states_;
  LiftDirection direction_;
  int last_row_;
  RowSink sink_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_VERTICAL_LIFTING_H
