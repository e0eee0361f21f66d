// j2c_decode IN.j2c OUT [reduce=N] [layers=N] [region=Y,X,H,W]: decodes a raw codestream
// with the codec's public interface and writes OUT_0.pgx, OUT_1.pgx, ... (one per
// component), or OUT itself as a PGM or PPM when OUT ends in .pgm or .ppm. The region is
// given on the canvas (y, x, height, width). Errors go to stderr; the exit code is 1, or
// -1 on Windows for an error the codec reports (see driver_sink.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
#include "pnm_row_writer.h"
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

// One output component: its region as seen and its samples (none for a PGM or PPM
// output, whose rows go to the file as they are decoded).
struct Plane {
  CodecRect region;
  ImageComponent image;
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

// Where the decoded rows of a PGM or PPM go: to the file row by row where one tile
// spans the image's width and every component's rows keep step, else a band of one
// tile row at a time. All components are unsigned, of one size and one depth.
class PackedOutput {
 public:
  PackedOutput(const std::string& path, const std::vector<Plane>& planes, int tile_columns)
      : writer_(path, planes[0].image.width, planes[0].image.height, planes[0].image.depth,
                static_cast<int>(planes.size())),
        tile_columns_(tile_columns),
        maximum_((1 << planes[0].image.depth) - 1),
        offset_(1 << (planes[0].image.depth - 1)),
        scale_(std::ldexp(1.0f, planes[0].image.depth)) {}

  // Called before a tile's rows, with its regions per component.
  void begin_tile(int tile_column, const std::vector<CodecRect>& regions,
                  const std::vector<Plane>& planes);
  bool row_by_row() const { return row_by_row_; }
  void begin_row(int image_row) { writer_.start_band(image_row, 1); }
  // Stores count decoded samples of component c at (image_row, column).
  void store(const jp2codec::SampleLine& line, bool reversible, int c, int image_row,
             int column, int count);
  void finish() { writer_.finish(); }

 private:
  // The line's first count samples as PGM/PPM values, into scratch_.
  void convert(const jp2codec::SampleLine& line, bool reversible, int count);
  template <int Bytes>
  void put_samples(int count, unsigned char* out) const;

  PnmRowWriter writer_;
  int tile_columns_;
  bool row_by_row_ = false;
  std::int32_t maximum_;
  std::int32_t offset_;
  float scale_;
  std::vector<std::int32_t> scratch_;
};

void PackedOutput::begin_tile(int tile_column, const std::vector<CodecRect>& regions,
                              const std::vector<Plane>& planes) {
  if (tile_column != 0) return;  // the band of the tile row is open already
  int first = 0, end = 0;
  bool any = false, aligned = true;
  for (std::size_t c = 0; c < regions.size(); ++c) {
    if (regions[c].size.y <= 0) continue;
    const int top = regions[c].origin.y - planes[c].region.origin.y;
    const int bottom = top + regions[c].size.y;
    if (any) aligned = aligned && top == first && bottom == end;
    first = any ? std::min(first, top) : top;
    end = any ? std::max(end, bottom) : bottom;
    any = true;
  }
  row_by_row_ = tile_columns_ == 1 && aligned;
  if (any && !row_by_row_) writer_.start_band(first, end - first);
}

// One sample of a reversible line is the integer itself plus the level offset; one of an
// irreversible line is floor(value * 2^depth + 0.5) plus the offset, clamped. The float
// sum is exact below 2^22 in magnitude (beyond, the clamp decides either way), so this
// gives the same samples as the sum in double that PGX outputs use.
void PackedOutput::convert(const jp2codec::SampleLine& line, bool reversible, int count) {
  scratch_.resize(static_cast<std::size_t>(count));
  std::int32_t* samples = scratch_.data();
  // Locals, not members: stores to samples could otherwise alias them.
  const std::int32_t offset = offset_, maximum = maximum_;
  const float scale = scale_;
  constexpr std::int32_t kIntLimit = 1 << 22;
  constexpr float kFloatLimit = static_cast<float>(kIntLimit);
  if (reversible) {
    const std::int32_t* in = line.ints();
    for (int i = 0; i < count; ++i) {
      samples[i] = std::clamp(std::clamp(in[i], -kIntLimit, kIntLimit) + offset, 0, maximum);
    }
    return;
  }
  const float* in = line.floats();
  for (int i = 0; i < count; ++i) {
    const float rounded = std::clamp(in[i] * scale, -kFloatLimit, kFloatLimit) + 0.5f;
    std::int32_t whole = static_cast<std::int32_t>(rounded);
    whole -= static_cast<float>(whole) > rounded ? 1 : 0;  // floor of a negative fraction
    samples[i] = std::clamp(whole + offset, 0, maximum);
  }
}

template <int Bytes>
void PackedOutput::put_samples(int count, unsigned char* out) const {
  const std::int32_t* samples = scratch_.data();
  const int step = writer_.pixel_bytes();
  for (int i = 0; i < count; ++i) {
    if (Bytes == 2) {
      out[i * step] = static_cast<unsigned char>(samples[i] >> 8);
      out[i * step + 1] = static_cast<unsigned char>(samples[i]);
    } else {
      out[i * step] = static_cast<unsigned char>(samples[i]);
    }
  }
}

void PackedOutput::store(const jp2codec::SampleLine& line, bool reversible, int c, int image_row,
                         int column, int count) {
  unsigned char* out = writer_.row(image_row) +
                       static_cast<std::size_t>(column) * writer_.pixel_bytes() +
                       static_cast<std::size_t>(c) * writer_.sample_bytes();
  convert(line, reversible, count);
  if (writer_.sample_bytes() == 2) {
    put_samples<2>(count, out);
  } else {
    put_samples<1>(count, out);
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
  std::int32_t* out = &image.at(row, column);
  if (reversible) {
    const std::int32_t* in = line.ints();
    for (int i = 0; i < tile_region.size.x; ++i) out[i] = range.to_sample(in[i]);
  } else {
    const float* in = line.floats();
    for (int i = 0; i < tile_region.size.x; ++i) out[i] = range.to_sample(in[i] * range.scale);
  }
}

void decode_tile(jp2codec::Tile tile, int tile_column, std::vector<Plane>& planes,
                 PackedOutput* packed) {
  auto set = jp2codec::testing::synthesis_stages(tile);
  const std::vector<CodecRect>& regions = set.regions;
  if (packed != nullptr) packed->begin_tile(tile_column, regions, planes);
  for (int y = 0; y < set.rows; ++y) {
    set.pull_row(y);
    if (packed != nullptr && packed->row_by_row()) {
      packed->begin_row(regions[0].origin.y + y - planes[0].region.origin.y);
    }
    for (int c = 0; c < set.count; ++c) {
      if (!set.has_row(c, y) || regions[c].size.x <= 0) continue;
      if (packed != nullptr) {
        packed->store(set.lines[c], set.reversible[c], c,
                      regions[c].origin.y + y - planes[c].region.origin.y,
                      regions[c].origin.x - planes[c].region.origin.x, regions[c].size.x);
      } else {
        store_line(set.lines[c], set.reversible[c], regions[c], y, planes[c]);
      }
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
    const CodecRect tiles = codestream.tile_range();
    std::unique_ptr<PackedOutput> packed;
    if (is_pnm_name(options.output) && fits_pnm(planes)) {
      packed = std::make_unique<PackedOutput>(options.output, planes, tiles.size.x);
    } else {
      for (Plane& plane : planes) {
        plane.image.samples.assign(static_cast<std::size_t>(std::max(0, plane.image.width)) *
                                       std::max(0, plane.image.height),
                                   0);
      }
    }
    for (int ty = 0; ty < tiles.size.y; ++ty) {
      for (int tx = 0; tx < tiles.size.x; ++tx) {
        decode_tile(codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx)),
                    tx, planes, packed.get());
      }
    }
    codestream.dispose();
    if (packed != nullptr) {
      packed->finish();
    } else {
      write_output(options, planes);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "j2c_decode: %s\n", error.what());
    return 1;
  }
  return 0;
}
