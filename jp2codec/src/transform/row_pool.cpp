#include "transform/row_pool.h"

#include "messages/internal_error.h"

namespace jp2codec {

void RowPool::reserve(SampleArena& arena, int count, int low_width, int high_width,
                      bool reversible, bool use_16bit) {
  for (int i = 0; i < count; ++i) {
    auto row = std::make_unique<HalfRow>();
    row->low.reserve(arena, low_width, reversible, use_16bit);
    row->high.reserve(arena, high_width, reversible, use_16bit);
    free_.push_back(row.get());
    rows_.push_back(std::move(row));
  }
}

void RowPool::take_storage() {
  for (auto& row : rows_) {
    row->low.take_storage();
    row->high.take_storage();
  }
  taken_ = true;
}

HalfRow& RowPool::acquire(int y) {
  if (free_.empty()) JP2CODEC_INTERNAL_ERROR("a wavelet stage ran out of row buffers");
  HalfRow* row = free_.back();
  free_.pop_back();
  row->y = y;
  return *row;
}

void RowPool::release(HalfRow& row) { free_.push_back(&row); }

}  // namespace jp2codec
