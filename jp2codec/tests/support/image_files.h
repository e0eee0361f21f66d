// Test-only image files for the command-line drivers and the tests: PGX (one
// component, any depth up to 32 bits, signed or not, either byte order) and binary
// PGM/PPM (one or three components, up to 16 bits). Failures throw
// std::runtime_error with a message that names the file.
#ifndef JP2CODEC_TESTS_SUPPORT_IMAGE_FILES_H
#define JP2CODEC_TESTS_SUPPORT_IMAGE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace jp2codec::testing {

struct ImageComponent {
  int width = 0;
  int height = 0;
  int depth = 8;
  bool is_signed = false;
  std::vector<std::int32_t> samples;  // row after row

  std::int32_t& at(int y, int x) { return samples[static_cast<std::size_t>(y) * width + x]; }
  std::int32_t at(int y, int x) const { return samples[static_cast<std::size_t>(y) * width + x]; }
};

ImageComponent read_pgx(const std::string& path);
// Big-endian ("ML"), 1, 2 or 4 bytes a sample by depth.
void write_pgx(const std::string& path, const ImageComponent& component);
// What write_pgx writes before the samples (the component's samples are not used),
// and the bytes of one sample.
std::string pgx_header(const ImageComponent& component);
int pgx_sample_bytes(int depth);
// Writes one sample as write_pgx does, in bytes bytes; returns the byte after it.
unsigned char* put_pgx_sample(unsigned char* out, std::int32_t sample, int bytes);

// P5 gives one component, P6 three; the depth is the bit count of the maximum value.
std::vector<ImageComponent> read_pnm(const std::string& path);
// The header of a binary PGM or PPM, read without its samples: the components with
// size and depth but no samples, and where the samples start in the file, interleaved,
// one byte each (two, most significant first, for a maximum above 255). Fails as
// read_pnm does, also when the file holds fewer samples than the header says.
struct PnmLayout {
  std::vector<ImageComponent> components;
  std::size_t body = 0;
  int sample_bytes = 1;
};
PnmLayout read_pnm_layout(const std::string& path);
// Whether the name ends in .pgm, .ppm or .pnm (case-insensitive): read_image's test.
bool is_pnm_path(const std::string& path);

// One component as P5, three as P6; unsigned, equal sizes and depths up to 16.
void write_pnm(const std::string& path, const std::vector<ImageComponent>& components);

// Reads a PGX, PGM or PPM file by its extension (case-insensitive).
std::vector<ImageComponent> read_image(const std::string& path);

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_IMAGE_FILES_H
