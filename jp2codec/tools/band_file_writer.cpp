/*
 * Writes an image file's body one block at a time. The constructor opens the file, writes the
 * header and adds the writer to a process-wide list of unfinished writers. start_block writes out
 * the held block and sets up a new, clamped, zero-filled one; at hands out pointers into that
 * block; finish writes the last block, pads the body to full length and closes the file. Every
 * write goes through write_at, which throws through fail and removes the file. keep or
 * close_and_remove settles a writer, and remove_unfinished settles every writer still listed.
 */
#include "band_file_writer.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Writers neither kept nor destroyed. remove_unfinished walks this list, so a writer must leave it
// (through keep, the destructor or a failed constructor) before its memory goes.
std::vector<BandFileWriter*>& unfinished() {
  static std::vector<BandFileWriter*> writers;
  return writers;
}

void forget(BandFileWriter* writer) {
  std::vector<BandFileWriter*>& writers = unfinished();
  writers.erase(std::remove(writers.begin(), writers.end(), writer), writers.end());
}

// A 64-bit seek: the bodies of wide images pass 2 GiB.
bool seek_to(std::FILE* file, std::int64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, offset, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

BandFileWriter::BandFileWriter(const std::string& path, const std::string& header, std::size_t row_bytes,
                               int height)
    : path_(path),
      file_(std::fopen(path.c_str(), "wb")),
      height_(std::max(0, height)),
      row_bytes_(row_bytes),
      body_start_(static_cast<std::int64_t>(header.size())),
      position_(0),
      end_(0) {
  if (file_ == nullptr) throw std::runtime_error(path + ": cannot be created");
  unfinished().push_back(this);
  try {
    write_at(0, reinterpret_cast<const unsigned char*>(header.data()), header.size());
  } catch (...) {
    forget(this);  // no destructor runs for an object whose constructor threw
    throw;
  }
}

BandFileWriter::~BandFileWriter() {
  close_and_remove();
  forget(this);
}

// settled_ lets this run only once, and after keep it does nothing, so a kept file survives the
// destructor.
void BandFileWriter::close_and_remove() {
  if (settled_) return;
  settled_ = true;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::remove(path_.c_str());
}

void BandFileWriter::keep() {
  settled_ = true;
  forget(this);
}

void BandFileWriter::remove_unfinished() {
  for (BandFileWriter* writer : unfinished()) writer->close_and_remove();
}

// The partial file is closed and removed before the throw; settled_ then stops the destructor or
// remove_unfinished from removing it again.
void BandFileWriter::fail() {
  close_and_remove();
  throw std::runtime_error(path_ + ": cannot be written");
}

void BandFileWriter::write_at(std::int64_t offset, const unsigned char* bytes, std::size_t count) {
  // position_ spares a seek when writes follow on, as the rows of a full-width block do; a
  // narrower block's rows have gaps between them and seek each time.
  if (offset != position_ && !seek_to(file_, offset)) fail();
  if (std::fwrite(bytes, 1, count, file_) != count) fail();
  position_ = offset + static_cast<std::int64_t>(count);
  end_ = std::max(end_, position_);
}

void BandFileWriter::write_block() {
  for (int r = 0; r < block_rows_; ++r) {
    const std::int64_t row = block_first_row_ + r;
    write_at(body_start_ + row * static_cast<std::int64_t>(row_bytes_) +
                 static_cast<std::int64_t>(block_first_byte_),
             block_.data() + static_cast<std::size_t>(r) * block_bytes_, block_bytes_);
  }
  block_rows_ = 0;
}

void BandFileWriter::start_block(int first_row, int row_count, std::size_t first_byte,
                                 std::size_t byte_count) {
  write_block();
  // Clamped to the body: with height 64, first_row 60 and row_count 8 give 4 rows; a first_byte
  // past row_bytes_ gives an empty block.
  first_row = std::max(first_row, 0);
  row_count = std::max(0, std::min(row_count, height_ - first_row));
  first_byte = std::min(first_byte, row_bytes_);
  byte_count = std::min(byte_count, row_bytes_ - first_byte);
  block_first_row_ = first_row;
  block_rows_ = row_count;
  block_first_byte_ = first_byte;
  block_bytes_ = byte_count;
  block_.assign(static_cast<std::size_t>(row_count) * byte_count, 0);
}

unsigned char* BandFileWriter::at(int image_row, std::size_t byte, std::size_t count) {
  if (image_row < block_first_row_ || image_row >= block_first_row_ + block_rows_ ||
      byte < block_first_byte_ || byte - block_first_byte_ + count > block_bytes_) {
    throw std::runtime_error(path_ + ": decoded samples lie outside the part being written");
  }
  return block_.data() + static_cast<std::size_t>(image_row - block_first_row_) * block_bytes_ +
         (byte - block_first_byte_);
}

void BandFileWriter::finish() {
  write_block();
  // Rows below the last block: the file has its full length, zeros where nothing was
  // decoded (gaps before the end read as zeros already).
  const std::int64_t total =
      body_start_ + static_cast<std::int64_t>(height_) * static_cast<std::int64_t>(row_bytes_);
  const std::vector<unsigned char> zeros(1 << 16, 0);
  // With a 20-byte header and 64 rows of 100 bytes, total is 6420; if end_ is 5020, one write of
  // 1400 zeros completes the body.
  while (end_ < total) {
    write_at(end_, zeros.data(), static_cast<std::size_t>(std::min<std::int64_t>(total - end_, 1 << 16)));
  }
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  // A failed close counts as a failed write; file_ is already null, so fail removes the file
  // without closing it twice.
  if (!closed) fail();
}
