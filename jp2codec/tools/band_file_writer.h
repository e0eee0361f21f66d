// An image file whose body is written one band of rows at a time: the decoding driver
// holds a band (a row, or a row of tiles) rather than the whole body, so its memory
// does not grow with the image's height. Rows that no band covers are written as
// zeros. The file is removed unless it was finished.
#ifndef JP2CODEC_TOOLS_BAND_FILE_WRITER_H
#define JP2CODEC_TOOLS_BAND_FILE_WRITER_H

#include <cstddef>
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

  // Writes the band held so far and makes room for rows [first, first + count), all
  // zero; bands come top to bottom.
  void start_band(int first, int count);
  // The first byte of a row of the current band.
  unsigned char* row(int image_row);
  // Writes the last band and closes the file; throws when it could not be written.
  void finish();
  // Closes and removes every file not finished yet, for a process that ends without
  // running destructors.
  static void remove_unfinished();

 private:
  void write_band();
  void write_zero_rows(int count);
  void close_and_remove();

  std::string path_;
  std::FILE* file_;
  int height_;
  std::size_t row_bytes_;
  std::vector<unsigned char> band_;
  int band_first_ = 0;
  int band_rows_ = 0;
  int rows_written_ = 0;
  bool failed_ = false;
};

#endif  // JP2CODEC_TOOLS_BAND_FILE_WRITER_H
