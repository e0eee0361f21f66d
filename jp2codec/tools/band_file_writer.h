// An image file whose body is written one block at a time: the decoding driver holds
// one block (a row of the image, or one tile's rows of the columns the tile covers)
// rather than the whole body, and each block goes to its place in the file, so the
// driver's memory grows with neither the image's height nor its width. Bytes that no
// block covers are zeros. A failed write throws at once; the file is removed unless
// it was finished and then kept, so that the files of one image stay or go together.
#ifndef JP2CODEC_TOOLS_BAND_FILE_WRITER_H
#define JP2CODEC_TOOLS_BAND_FILE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class BandFileWriter {
 public:
  // Writes the header at once; the body is height rows of row_bytes each.
  BandFileWriter(const std::string& path, const std::string& header, std::size_t row_bytes, int height);
  ~BandFileWriter();
  BandFileWriter(const BandFileWriter&) = delete;
  BandFileWriter& operator=(const BandFileWriter&) = delete;

  // Writes the block held so far and makes room for the bytes [first_byte,
  // first_byte + byte_count) of rows [first_row, first_row + row_count), all zero.
  void start_block(int first_row, int row_count, std::size_t first_byte, std::size_t byte_count);
  // A block of whole rows.
  void start_rows(int first_row, int row_count) { start_block(first_row, row_count, 0, row_bytes_); }
  // Where the bytes [byte, byte + count) of a row of the current block are held
  // (byte counts from the row's start, not the block's).
  unsigned char* at(int image_row, std::size_t byte, std::size_t count);
  // Writes the last block, completes the body and closes the file; throws when it
  // could not be written.
  void finish();
  // Keeps the finished file (else the destructor removes it).
  void keep();
  // Closes and removes every file not kept, for a process that ends without running
  // destructors.
  static void remove_unfinished();

 private:
  void write_block();
  void write_at(std::int64_t offset, const unsigned char* bytes, std::size_t count);
  [[noreturn]] void fail();
  void close_and_remove();

  std::string path_;
  std::FILE* file_;
  int height_;
  std::size_t row_bytes_;
  std::int64_t body_start_;
  std::int64_t position_;  // where the next byte goes without a seek
  std::int64_t end_;       // the end of what was written
  std::vector<unsigned char> block_;
  int block_first_row_ = 0;
  int block_rows_ = 0;
  std::size_t block_first_byte_ = 0;
  std::size_t block_bytes_ = 0;  // of each row of the block
  bool settled_ = false;         // kept, or closed and removed
};

#endif  // JP2CODEC_TOOLS_BAND_FILE_WRITER_H
