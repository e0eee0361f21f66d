#include "band_file_writer.h"

#include <algorithm>
#include <stdexcept>

namespace {

std::vector<BandFileWriter*>& unfinished() {
  static std::vector<BandFileWriter*> writers;
  return writers;
}

void forget(BandFileWriter* writer) {
  std::vector<BandFileWriter*>& writers = unfinished();
  writers.erase(std::remove(writers.begin(), writers.end(), writer), writers.end());
}

}  // namespace

BandFileWriter::BandFileWriter(const std::string& path, const std::string& header, std::size_t row_bytes,
                               int height)
    : path_(path), file_(std::fopen(path.c_str(), "wb")), height_(std::max(0, height)), row_bytes_(row_bytes) {
  if (file_ == nullptr) throw std::runtime_error(path + ": cannot be created");
  unfinished().push_back(this);
  failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
}

BandFileWriter::~BandFileWriter() {
  close_and_remove();
  forget(this);
}

void BandFileWriter::close_and_remove() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(path_.c_str());
}

void BandFileWriter::remove_unfinished() {
  for (BandFileWriter* writer : unfinished()) writer->close_and_remove();
}

void BandFileWriter::write_band() {
  if (band_rows_ <= 0) return;
  if (std::fwrite(band_.data(), 1, band_.size(), file_) != band_.size()) failed_ = true;
  rows_written_ = band_first_ + band_rows_;
  band_rows_ = 0;
}

void BandFileWriter::write_zero_rows(int count) {
  const std::vector<unsigned char> zeros(row_bytes_, 0);
  for (int i = 0; i < count; ++i) {
    if (std::fwrite(zeros.data(), 1, zeros.size(), file_) != zeros.size()) failed_ = true;
  }
  rows_written_ += std::max(0, count);
}

void BandFileWriter::start_band(int first, int count) {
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

unsigned char* BandFileWriter::row(int image_row) {
  if (image_row < band_first_ || image_row >= band_first_ + band_rows_) {
    throw std::runtime_error(path_ + ": a decoded row lies outside the rows being written");
  }
  return band_.data() + static_cast<std::size_t>(image_row - band_first_) * row_bytes_;
}

void BandFileWriter::finish() {
  write_band();
  write_zero_rows(height_ - rows_written_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  forget(this);
  if (!closed || failed_) {
    std::remove(path_.c_str());
    throw std::runtime_error(path_ + ": cannot be written");
  }
}
