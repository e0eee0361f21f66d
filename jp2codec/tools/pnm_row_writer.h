// A binary PGM or PPM written one band of rows at a time (see BandFileWriter).
#ifndef JP2CODEC_TOOLS_PNM_ROW_WRITER_H
#define JP2CODEC_TOOLS_PNM_ROW_WRITER_H

#include <string>

#include "band_file_writer.h"

class PnmRowWriter : public BandFileWriter {
 public:
  // One component gives a PGM, three a PPM; one byte a sample up to 8 bits, else two.
  PnmRowWriter(const std::string& path, int width, int height, int depth, int components);

  int sample_bytes() const { return sample_bytes_; }
  int pixel_bytes() const { return pixel_bytes_; }

 private:
  int sample_bytes_;
  int pixel_bytes_;
};

#endif  // JP2CODEC_TOOLS_PNM_ROW_WRITER_H
