/*
 * Reads the body of a binary PGM or PPM on demand: the constructor takes the layout from the
 * header and opens the file, load seeks to one row segment of interleaved pixels and keeps its
 * bytes, and read_row picks one component out of that segment, reloading only when row, column or
 * count change.
 */
#include "pnm_row_reader.h"

#include <stdexcept>

PnmRowReader::PnmRowReader(const std::string& path)
    : path_(path), layout_(jp2codec::testing::read_pnm_layout(path)) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) throw std::runtime_error(path + ": cannot be opened");
}

PnmRowReader::~PnmRowReader() { std::fclose(file_); }

void PnmRowReader::load(int row, int column, int count) {
  // Bytes per pixel, e.g. a 16-bit PPM gives 3 × 2 = 6.
  const std::size_t pixel = layout_.components.size() * layout_.sample_bytes;
  const std::size_t first =
      static_cast<std::size_t>(row) * layout_.components[0].width + static_cast<std::size_t>(column);
  segment_.resize(static_cast<std::size_t>(count) * pixel);
  const long long offset = static_cast<long long>(layout_.body + first * pixel);
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fread(segment_.data(), 1, segment_.size(), file_) != segment_.size()) {
    throw std::runtime_error(path_ + ": cannot be read");
  }
  row_ = row;
  column_ = column;
  count_ = count;
}

void PnmRowReader::read_row(int c, int row, int column, int count, int offset, int* out) {
  if (row != row_ || column != column_ || count != count_) load(row, column, count);
  const std::size_t step = layout_.components.size();
  if (layout_.sample_bytes == 1) {
    const unsigned char* in = segment_.data() + c;
    // Samples of one component sit step bytes apart, starting at byte c.
    for (int i = 0; i < count; ++i) out[i] = in[i * step] - offset;
  } else {
    const unsigned char* in = segment_.data() + 2 * c;
    // Two-byte samples are big-endian: high byte first.
    for (int i = 0; i < count; ++i) out[i] = ((in[2 * i * step] << 8) | in[2 * i * step + 1]) - offset;
  }
}
