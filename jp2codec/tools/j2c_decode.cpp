// j2c_decode IN.j2c OUT [reduce=N] [layers=N] [region=Y,X,H,W]: decodes a raw codestream
// with the codec's public interface and writes OUT_0.pgx, OUT_1.pgx, ... (one per
// component), or OUT itself as a PGM or PPM when OUT ends in .pgm or .ppm. The region is
// given on the canvas (y, x, height, width). Errors go to stderr; the exit code is 1, or
// -1 on Windows for an error the codec reports (see driver_sink.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"
#include "driver_sink.h"
#include "owned_codestream.h"
#include "support/image_files.h"
#include "support/tile_stages.h"

namespace {

using jp2codec::CodecPoint;
using jp2codec::CodecRect;
using jp2codec::testing::ImageComponent;

class FileSource : public jp2codec::CodestreamSource {
 public:
  explicit FileSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (file_ == nullptr) throw std::runtime_error(path + ": cannot be opened");
  }
  ~FileSource() override { std::fclose(file_); }
  std::uint32_t feature_flags() override { return seekable; }
  int fetch(std::uint8_t* buffer, int max_count) override {
    return static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(max_count), file_));
  }
  bool jump_to(std::int64_t position) override {
    return std::fseek(file_, static_cast<long>(position), SEEK_SET) == 0;
  }

 private:
  std::FILE* file_;
};

struct Options {
  std::string input, output;
  int reduce = 0;
  int layers = 0;
  bool has_region = false;
  CodecRect region;
};

Options parse(int argc, char** argv) {
  if (argc < 3) {
    throw std::runtime_error("usage: j2c_decode IN.j2c OUT [reduce=N] [layers=N] [region=Y,X,H,W]");
  }
  Options options;
  options.input = argv[1];
  options.output = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    int a = 0, b = 0, c = 0, d = 0;
    char end = 0;
    if (std::sscanf(arg.c_str(), "reduce=%d%c", &a, &end) == 1 && a >= 0) {
      options.reduce = a;
    } else if (std::sscanf(arg.c_str(), "layers=%d%c", &a, &end) == 1 && a >= 0) {
      options.layers = a;
    } else if (std::sscanf(arg.c_str(), "region=%d,%d,%d,%d%c", &a, &b, &c, &d, &end) == 4 &&
               c > 0 && d > 0) {
      options.has_region = true;
      options.region = CodecRect(CodecPoint(a, b), CodecPoint(c, d));
    } else {
      throw std::runtime_error("unknown argument \"" + arg + "\"");
    }
  }
  return options;
}

// One output component: its region as seen and its samples.
// One output component: its region as seen and its samples. For a PGM or PPM output the
// samples go straight into the file's interleaved body (packed), so the decoder holds
// one or two bytes a sample rather than a 32-bit plane plus the body built from it.
struct Plane {
  CodecRect region;
  ImageComponent image;
  unsigned char* packed = nullptr;  // this component's first byte in the body
  std::size_t packed_row = 0;       // bytes from one row to the next
  int packed_step = 0;              // bytes from one sample to the next in a row
};

// The body of a PGM or PPM file: samples of one or three components interleaved, one
// byte each up to 8 bits, else two bytes, most significant first.
struct PackedBody {
  std::vector<unsigned char> bytes;
  int sample_bytes = 1;
};

// The clamp range and level offset of one component's samples, worked out once per line
// rather than once per sample.
struct SampleRange {
  explicit SampleRange(const ImageComponent& image)
      : low(image.is_signed ? -std::ldexp(1.0, image.depth - 1) : 0.0),
        high(image.is_signed ? std::ldexp(1.0, image.depth - 1) - 1
                             : std::ldexp(1.0, image.depth) - 1),
        offset(image.is_signed ? 0.0 : std::ldexp(1.0, image.depth - 1)),
        scale(std::ldexp(1.0, image.depth)) {}

  std::int32_t to_sample(double value) const {
    return static_cast<std::int32_t>(std::clamp(std::floor(value + offset + 0.5), low, high));
  }

  double low, high, offset, scale;
};

void put_packed(std::int32_t sample, const Plane& plane, unsigned char* out) {
  const std::int32_t v = std::clamp(sample, 0, (1 << plane.image.depth) - 1);
  if (plane.image.depth > 8) {
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
  } else {
    out[0] = static_cast<unsigned char>(v);
  }
}

void store_packed(const jp2codec::SampleLine& line, bool reversible, const SampleRange& range,
                  int width, unsigned char* out, const Plane& plane) {
  const int step = plane.packed_step;
  if (reversible) {
    const std::int32_t* in = line.ints();
    for (int i = 0; i < width; ++i) put_packed(range.to_sample(in[i]), plane, out + i * step);
  } else {
    const float* in = line.floats();
    for (int i = 0; i < width; ++i) {
      put_packed(range.to_sample(in[i] * range.scale), plane, out + i * step);
    }
  }
}

// Writes one decoded line of tile-component samples into the plane at row y.
void store_line(const jp2codec::SampleLine& line, bool reversible, const CodecRect& tile_region,
                int y, Plane& plane) {
  if (tile_region.size.x <= 0) return;
  ImageComponent& image = plane.image;
  const SampleRange range(image);
  const int row = tile_region.origin.y + y - plane.region.origin.y;
  const int column = tile_region.origin.x - plane.region.origin.x;
  if (plane.packed != nullptr) {
    store_packed(line, reversible, range, tile_region.size.x,
                 plane.packed + row * plane.packed_row + column * plane.packed_step, plane);
    return;
  }
  std::int32_t* out = &image.at(row, column);
  if (reversible) {
    const std::int32_t* in = line.ints();
    for (int i = 0; i < tile_region.size.x; ++i) out[i] = range.to_sample(in[i]);
  } else {
    const float* in = line.floats();
    for (int i = 0; i < tile_region.size.x; ++i) out[i] = range.to_sample(in[i] * range.scale);
  }
}

void decode_tile(jp2codec::Tile tile, std::vector<Plane>& planes) {
  auto set = jp2codec::testing::synthesis_stages(tile);
  const int count = set.count;
  auto& stages = set.stages;
  auto& lines = set.lines;
  const auto& regions = set.regions;
  const auto& reversible = set.reversible;
  const bool colour = tile.uses_colour_transform();
  const int rows = set.rows;
  for (int y = 0; y < rows; ++y) {
    for (int c = 0; c < count; ++c) {
      if (y < regions[c].size.y) stages[c]->pull_line(lines[c], false);
    }
    if (colour) jp2codec::inverse_component_transform(lines[0], lines[1], lines[2]);
    for (int c = 0; c < count; ++c) {
      if (y < regions[c].size.y) store_line(lines[c], reversible[c], regions[c], y, planes[c]);
    }
  }
  set.finish(tile);
}

bool is_pnm_name(const std::string& out) {
  const std::string extension = out.size() > 4 ? out.substr(out.size() - 4) : "";
  return extension == ".pgm" || extension == ".ppm";
}

// Whether the planes fit a PGM or PPM: one or three unsigned components of one size and
// one depth up to 16 bits. Others keep 32-bit planes, and writing them reports why not.
bool fits_pnm(const std::vector<Plane>& planes) {
  if (planes.size() != 1 && planes.size() != 3) return false;
  const ImageComponent& first = planes[0].image;
  for (const Plane& plane : planes) {
    const ImageComponent& c = plane.image;
    if (c.width != first.width || c.height != first.height || c.depth != first.depth ||
        c.depth > 16 || c.is_signed) {
      return false;
    }
  }
  return true;
}

void attach_packed_body(std::vector<Plane>& planes, PackedBody& body) {
  const ImageComponent& first = planes[0].image;
  body.sample_bytes = first.depth > 8 ? 2 : 1;
  const int step = body.sample_bytes * static_cast<int>(planes.size());
  const std::size_t row = static_cast<std::size_t>(std::max(0, first.width)) * step;
  body.bytes.assign(row * std::max(0, first.height), 0);
  for (std::size_t c = 0; c < planes.size(); ++c) {
    planes[c].packed = body.bytes.data() + c * body.sample_bytes;
    planes[c].packed_row = row;
    planes[c].packed_step = step;
  }
}

void write_packed(const std::string& path, const std::vector<Plane>& planes,
                  const PackedBody& body) {
  const ImageComponent& first = planes[0].image;
  const std::string header = std::string(planes.size() == 1 ? "P5\n" : "P6\n") +
                             std::to_string(first.width) + " " + std::to_string(first.height) +
                             "\n" + std::to_string((1 << first.depth) - 1) + "\n";
  std::ofstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(path + ": cannot be created");
  file.write(header.data(), static_cast<std::streamsize>(header.size()));
  file.write(reinterpret_cast<const char*>(body.bytes.data()),
             static_cast<std::streamsize>(body.bytes.size()));
  if (!file) throw std::runtime_error(path + ": cannot be written");
}

// Consumes the planes: a PGM or PPM takes their samples over instead of copying them.
void write_output(const Options& options, std::vector<Plane>& planes) {
  const std::string& out = options.output;
  if (is_pnm_name(out)) {
    std::vector<ImageComponent> images;
    for (Plane& plane : planes) images.push_back(std::move(plane.image));
    jp2codec::testing::write_pnm(out, images);
    return;
  }
  for (std::size_t c = 0; c < planes.size(); ++c) {
    jp2codec::testing::write_pgx(out + "_" + std::to_string(c) + ".pgx", planes[c].image);
  }
}

}  // namespace

int main(int argc, char** argv) {
  StderrSink errors(kSinkErrorsThrow, "j2c_decode: "), warnings(false);
  jp2codec::install_error_sink(&errors);
  jp2codec::install_warning_sink(&warnings);
  try {
    const Options options = parse(argc, argv);
    FileSource source(options.input);
    OwnedCodestream owned;
    jp2codec::Codestream& codestream = *owned;
    codestream.start_decoding(source);
    codestream.restrict_input(0, 0, options.reduce, options.layers,
                              options.has_region ? &options.region : nullptr);
    std::vector<Plane> planes(codestream.component_count());
    for (int c = 0; c < static_cast<int>(planes.size()); ++c) {
      Plane& plane = planes[c];
      plane.region = codestream.region_of(c);
      plane.image.width = plane.region.size.x;
      plane.image.height = plane.region.size.y;
      plane.image.depth = codestream.component_precision(c);
      plane.image.is_signed = codestream.component_is_signed(c);
    }
    PackedBody body;
    const bool packed = is_pnm_name(options.output) && fits_pnm(planes);
    if (packed) {
      attach_packed_body(planes, body);
    } else {
      for (Plane& plane : planes) {
        plane.image.samples.assign(static_cast<std::size_t>(std::max(0, plane.image.width)) *
                                       std::max(0, plane.image.height),
                                   0);
      }
    }
    const CodecRect tiles = codestream.tile_range();
    for (int ty = 0; ty < tiles.size.y; ++ty) {
      for (int tx = 0; tx < tiles.size.x; ++tx) {
        decode_tile(codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx)),
                    planes);
      }
    }
    codestream.dispose();
    if (packed) {
      write_packed(options.output, planes, body);
    } else {
      write_output(options, planes);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "j2c_decode: %s\n", error.what());
    return 1;
  }
  return 0;
}
