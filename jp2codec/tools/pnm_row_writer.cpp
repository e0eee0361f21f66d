/*
 * Builds the binary PGM or PPM header and the byte length of one row for BandFileWriter, which
 * writes the rows band by band after that header; a sample takes two bytes when depth is above 8.
 */
#include "pnm_row_writer.h"

#include <algorithm>
#include <cstddef>

namespace {

std::string pnm_header(int width, int height, int depth, int components) {
  // The maxval is 2^depth − 1: depth 8 gives 255, depth 12 gives 4095.
  return std::string(components == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) +
         "\n" + std::to_string((1 << depth) - 1) + "\n";
}

int bytes_a_sample(int depth) { return depth > 8 ? 2 : 1; }

}  // namespace

PnmRowWriter::PnmRowWriter(const std::string& path, int width, int height, int depth, int components)
    : BandFileWriter(path, pnm_header(width, height, depth, components),
                     static_cast<std::size_t>(std::max(0, width)) * bytes_a_sample(depth) * components, height),
      sample_bytes_(bytes_a_sample(depth)),
      pixel_bytes_(sample_bytes_ * components) {}
