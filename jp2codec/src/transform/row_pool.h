// A fixed set of half rows carved from a stage's arena, handed out and taken back
// as rows move through a stage.
#ifndef JP2CODEC_TRANSFORM_ROW_POOL_H
#define JP2CODEC_TRANSFORM_ROW_POOL_H

#include <memory>
#include <vector>

#include "jp2codec/samples.h"
#include "transform/row_lifter.h"

namespace jp2codec {

class RowPool {
 public:
  // Reserves count rows of low_width + high_width samples.
  void reserve(SampleArena& arena, int count, int low_width, int high_width, bool reversible,
               bool use_16bit);
  // Takes every row's storage (on the stage's first line).
  void take_storage();
  bool storage_taken() const { return taken_; }
  HalfRow& acquire(int y);
  void release(HalfRow& row);

 private:
  std::vector<std::unique_ptr<HalfRow>> rows_;
  std::vector<HalfRow*> free_;
  bool taken_ = false;
};

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_ROW_POOL_H
