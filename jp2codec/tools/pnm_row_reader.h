// A binary PGM or PPM read one row segment at a time: the encoding driver holds a
// row of the file rather than all of it, and reads each row once for all components.
#ifndef JP2CODEC_TOOLS_PNM_ROW_READER_H
#define JP2CODEC_TOOLS_PNM_ROW_READER_H

#include <cstdio>
#include <string>
#include <vector>

#include "support/image_files.h"

class PnmRowReader {
 public:
  // Reads the header; fails as read_pnm does.
  explicit PnmRowReader(const std::string& path);
  ~PnmRowReader();
  PnmRowReader(const PnmRowReader&) = delete;
  PnmRowReader& operator=(const PnmRowReader&) = delete;

  const std::vector<jp2codec::testing::ImageComponent>& components() const {
    return layout_.components;
  }
  // count samples of component c from (row, column) on, less offset.
  void read_row(int c, int row, int column, int count, int offset, int* out);

 private:
  void load(int row, int column, int count);

  std::string path_;
  std::FILE* file_ = nullptr;
  jp2codec::testing::PnmLayout layout_;
  std::vector<unsigned char> segment_;  // the samples of the segment last read
  int row_ = -1;
  int column_ = 0;
  int count_ = 0;
};

#endif  // JP2CODEC_TOOLS_PNM_ROW_READER_H
