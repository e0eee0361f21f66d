#include "pnm_row_writer.h"

#include <algorithm>
#include <stdexcept>

PnmRowWriter::PnmRowWriter(const std::string& path, int width, int height, int depth,
                           int components)
    : path_(path),
      file_(std::fopen(path.c_str(), "wb")),
      height_(std::max(0, height)),
      sample_bytes_(depth > 8 ? 2 : 1),
      pixel_bytes_(sample_bytes_ * components),
      row_bytes_(static_cast<std::size_t>(std::max(0, width)) * pixel_bytes_) {
  if (file_ == nullptr) throw std::runtime_error(path + ": cannot be created");
  const std::string header = std::string(components == 1 ? "P5\n" : "P6\n") +
                             std::to_string(width) + " " + std::to_string(height) + "\n" +
                             std::to_string((1 << depth) - 1) + "\n";
  failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
}

PnmRowWriter::~PnmRowWriter() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  std::remove(path_.c_str());
}

void PnmRowWriter::write_band() {
  if (band_rows_ <= 0) return;
  if (std::fwrite(band_.data(), 1, band_.size(), file_) != band_.size()) failed_ = true;
  rows_written_ = band_first_ + band_rows_;
  band_rows_ = 0;
}

void PnmRowWriter::write_zero_rows(int count) {
  const std::vector<unsigned char> zeros(row_bytes_, 0);
  for (int i = 0; i < count; ++i) {
    if (std::fwrite(zeros.data(), 1, zeros.size(), file_) != zeros.size()) failed_ = true;
  }
  rows_written_ += std::max(0, count);
}

void PnmRowWriter::start_band(int first, int count) {
  write_band();
  first = std::max(first, 0);
  count = std::min(count, height_ - first);
  if (first < rows_written_) {
    throw std::runtime_error(path_ + ": rows were decoded out of order");
  }
  write_zero_rows(first - rows_written_);
  band_first_ = first;
  band_rows_ = std::max(0, count);
  band_.assign(band_rows_ * row_bytes_, 0);
}

unsigned char* PnmRowWriter::row(int image_row) {
  if (image_row < band_first_ || image_row >= band_first_ + band_rows_) {
    throw std::runtime_error(path_ + ": a decoded row lies outside the rows being written");
  }
  return band_.data() + static_cast<std::size_t>(image_row - band_first_) * row_bytes_;
}

void PnmRowWriter::finish() {
  write_band();
  write_zero_rows(height_ - rows_written_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || failed_) {
    std::remove(path_.c_str());
    throw std::runtime_error(path_ + ": cannot be written");
  }
}
