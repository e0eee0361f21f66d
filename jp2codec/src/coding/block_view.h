// The part of a lent code-block that lies in the application's region, seen the
// way the application sees it: maps a seen (row, column) to the block's sample
// word, folding transposition and flips into the index.
#ifndef JP2CODEC_CODING_BLOCK_VIEW_H
#define JP2CODEC_CODING_BLOCK_VIEW_H

#include <cstdint>

#include "tier1/code_block_record.h"

namespace jp2codec {

class BlockView {
 public:
  explicit BlockView(const CodeBlockRecord& record)
      : record_(record),
        seen_rows_(record.transpose ? record.region_size.x : record.region_size.y),
        seen_cols_(record.transpose ? record.region_size.y : record.region_size.x) {}

  int seen_rows() const { return seen_rows_; }
  int seen_cols() const { return seen_cols_; }
  // Index into record.samples of seen sample (row, column).
  std::int32_t index(int row, int column) const {
    const int r = record_.vflip ? seen_rows_ - 1 - row : row;
    const int c = record_.hflip ? seen_cols_ - 1 - column : column;
    const int y = record_.transpose ? c : r;
    const int x = record_.transpose ? r : c;
    return (record_.region_offset.y + y) * record_.cols + record_.region_offset.x + x;
  }
  // How far index(row, column + 1) lies from index(row, column): the same for every
  // sample, so a seen row is a plain stride through the words.
  std::int32_t column_step() const {
    const std::int32_t across = record_.transpose ? record_.cols : 1;
    return record_.hflip ? -across : across;
  }

 private:
  const CodeBlockRecord& record_;
  int seen_rows_;
  int seen_cols_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_BLOCK_VIEW_H
