// A binary PGM or PPM written one band of rows at a time: the decoding driver holds a
// band (a row, or a row of tiles) rather than the whole body. The file is removed
// unless it was finished.
#ifndef JP2CODEC_TOOLS_PNM_ROW_WRITER_H
#define JP2CODEC_TOOLS_PNM_ROW_WRITER_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class PnmRowWriter {
 public:
  // One component gives a PGM, three a PPM; one byte a sample up to 8 bits, else two.
  PnmRowWriter(const std::string& path, int width, int height, int depth, int components);
  ~PnmRowWriter();
  PnmRowWriter(const PnmRowWriter&) = delete;
  PnmRowWriter& operator=(const PnmRowWriter&) = delete;

  int sample_bytes() const { return sample_bytes_; }
  int pixel_bytes() const { return pixel_bytes_; }
  // Writes the band held so far and makes room for rows [first, first + count), all
  // zero; bands come top to bottom, and rows no band covered are written as zeros.
  void start_band(int first, int count);
  // The first byte of a row of the current band.
  unsigned char* row(int image_row);
  // Writes the last band and closes the file; throws when it could not be written.
  void finish();

 private:
  void write_band();
  void write_zero_rows(int count);

  std::string path_;
  std::FILE* file_;
  int height_;
  int sample_bytes_;
  int pixel_bytes_;
  std::size_t row_bytes_;
  std::vector<unsigned char> band_;
  int band_first_ = 0;
  int band_rows_ = 0;
  int rows_written_ = 0;
  bool failed_ = false;
};

#endif  // JP2CODEC_TOOLS_PNM_ROW_WRITER_H
