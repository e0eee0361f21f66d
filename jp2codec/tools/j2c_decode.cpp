// j2c_decode IN.j2c OUT [reduce=N] [layers=N] [region=Y,X,H,W] [mode=strict|recovery]
//            [max_samples=N]:
// decodes a raw codestream with the codec's public interface and writes OUT_0.pgx,
// OUT_1.pgx, ... (one per component), or OUT itself as a PGM or PPM when OUT ends in
// .pgm or .ppm. The region is given on the canvas (y, x, height, width). The mode
// checks the code-block data for damage: strict mode reports it as an error, recovery
// mode warns and drops the damaged coding passes. An output of more than max_samples
// samples (all components together; 4 Gi by default) is refused before anything is
// written, and so is a PGX output of a component deeper than 32 bits. Errors go to
// stderr; the exit code is 1 (see driver_sink.h). Every output is written as it is
// decoded, each tile's rows at their places in the files (a row at a time where one
// tile spans the width), so the driver's memory is bounded by one tile whatever the
// image's size; a failed decode or write leaves no file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"
#include "band_file_writer.h"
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
  enum class Mode { normal, strict, recovery } mode = Mode::normal;
  std::int64_t max_samples = std::int64_t{1} << 32;
};

// The count of "max_samples=N": decimal digits only, from 1 up to the largest 64-bit
// count (sscanf would take a sign or blanks, and a number out of range is undefined
// there); 0 when the argument is no such count.
std::int64_t sample_count_of(const std::string& arg) {
  const std::string prefix = "max_samples=";
  if (arg.compare(0, prefix.size(), prefix) != 0 || arg.size() == prefix.size()) return 0;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (std::size_t i = prefix.size(); i < arg.size(); ++i) {
    const int digit = arg[i] - '0';
    if (digit < 0 || digit > 9 || value > (kLargest - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

Options parse(int argc, char** argv) {
  if (argc < 3) {
    throw std::runtime_error(
        "usage: j2c_decode IN.j2c OUT [reduce=N] [layers=N] [region=Y,X,H,W] [mode=strict|recovery] "
        "[max_samples=N]");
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
    } else if (const std::int64_t count = sample_count_of(arg); count > 0) {
      options.max_samples = count;
    } else if (arg == "mode=strict") {
      options.mode = Options::Mode::strict;
    } else if (arg == "mode=recovery") {
      options.mode = Options::Mode::recovery;
    } else {
      throw std::runtime_error("unknown argument \"" + arg + "\"");
    }
  }
  return options;
}

// One output component: its region as seen, size, depth and signedness (no samples:
// rows go to the files as they are decoded).
struct Plane {
  CodecRect region;
  ImageComponent image;
};

// Where decoded rows go: before each tile, the tile's regions per component; then each
// component's decoded samples of each row.
class BandOutput {
 public:
  virtual ~BandOutput() = default;
  virtual void begin_tile(const std::vector<CodecRect>& regions, const std::vector<Plane>& planes) = 0;
  // Whether begin_row comes before each row of the tile (the rows then go out one by one).
  virtual bool row_by_row() const { return false; }
  virtual void begin_row(int /*image_row*/) {}
  // Stores count decoded samples of component c at (image_row, column).
  virtual void store(const jp2codec::SampleLine& line, bool reversible, int c, int image_row,
                     int column, int count) = 0;
  // Writes what is left and closes the files; when one fails, none is kept.
  virtual void finish() = 0;
};

// The clamp range and level offset of one component's samples, worked out once per line
// rather than once per sample. A sample is returned as its PGX bits: the low 32 bits of
// its two's complement (an unsigned 32-bit sample of 2^31 or more has no int form).
struct SampleRange {
  explicit SampleRange(const ImageComponent& image)
      : low(image.is_signed ? -std::ldexp(1.0, image.depth - 1) : 0.0),
        high(image.is_signed ? std::ldexp(1.0, image.depth - 1) - 1
                             : std::ldexp(1.0, image.depth) - 1),
        offset(image.is_signed ? 0.0 : std::ldexp(1.0, image.depth - 1)),
        scale(std::ldexp(1.0, image.depth)) {}

  std::uint32_t to_sample(double value) const {
    const auto sample = static_cast<std::int64_t>(std::clamp(std::floor(value + offset + 0.5), low, high));
    return static_cast<std::uint32_t>(sample);
  }

  double low, high, offset, scale;
};

// Where the decoded rows of a PGM or PPM go: to the file row by row where one tile
// spans the image's width and every component's rows keep step, else one tile's rows
// at a time. All components are unsigned, of one size and one depth.
class PackedOutput : public BandOutput {
 public:
  PackedOutput(const std::string& path, const std::vector<Plane>& planes, int tile_columns)
      : writer_(path, planes[0].image.width, planes[0].image.height, planes[0].image.depth,
                static_cast<int>(planes.size())),
        tile_columns_(tile_columns),
        maximum_((1 << planes[0].image.depth) - 1),
        offset_(1 << (planes[0].image.depth - 1)),
        scale_(std::ldexp(1.0f, planes[0].image.depth)) {}

  void begin_tile(const std::vector<CodecRect>& regions, const std::vector<Plane>& planes) override;
  bool row_by_row() const override { return row_by_row_; }
  void begin_row(int image_row) override { writer_.start_rows(image_row, 1); }
  void store(const jp2codec::SampleLine& line, bool reversible, int c, int image_row,
             int column, int count) override;
  void finish() override {
    writer_.finish();
    writer_.keep();
  }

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

void PackedOutput::begin_tile(const std::vector<CodecRect>& regions, const std::vector<Plane>& planes) {
  int first = 0, end = 0, left = 0, right = 0;
  bool any = false, aligned = true;
  for (std::size_t c = 0; c < regions.size(); ++c) {
    if (regions[c].size.y <= 0 || regions[c].size.x <= 0) continue;
    const int top = regions[c].origin.y - planes[c].region.origin.y;
    const int bottom = top + regions[c].size.y;
    const int start = regions[c].origin.x - planes[c].region.origin.x;
    if (any) aligned = aligned && top == first && bottom == end;
    first = any ? std::min(first, top) : top;
    end = any ? std::max(end, bottom) : bottom;
    left = any ? std::min(left, start) : start;
    right = any ? std::max(right, start + regions[c].size.x) : start + regions[c].size.x;
    any = true;
  }
  row_by_row_ = tile_columns_ == 1 && aligned;
  if (any && !row_by_row_) {
    const std::size_t pixel = static_cast<std::size_t>(writer_.pixel_bytes());
    writer_.start_block(first, end - first, static_cast<std::size_t>(left) * pixel,
                        static_cast<std::size_t>(right - left) * pixel);
  }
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
  const std::size_t pixel = static_cast<std::size_t>(writer_.pixel_bytes());
  const std::size_t sample = static_cast<std::size_t>(writer_.sample_bytes());
  const std::size_t first = static_cast<std::size_t>(column) * pixel + static_cast<std::size_t>(c) * sample;
  unsigned char* out = writer_.at(image_row, first, static_cast<std::size_t>(count - 1) * pixel + sample);
  convert(line, reversible, count);
  if (writer_.sample_bytes() == 2) {
    put_samples<2>(count, out);
  } else {
    put_samples<1>(count, out);
  }
}

// One PGX file per component, each holding the part of its rows that the current tile
// covers, or a single row where one tile spans the width.
class PgxOutput : public BandOutput {
 public:
  // With one tile column, each file takes its rows one at a time.
  PgxOutput(const std::string& stem, const std::vector<Plane>& planes, int tile_columns);
  void begin_tile(const std::vector<CodecRect>& regions, const std::vector<Plane>& planes) override;
  void store(const jp2codec::SampleLine& line, bool reversible, int c, int image_row,
             int column, int count) override;
  void finish() override;

 private:
  struct Component {
    std::unique_ptr<BandFileWriter> file;
    SampleRange range;
    int sample_bytes;
  };
  std::vector<Component> components_;
  bool row_by_row_;
};

// The deepest component a PGX file holds (4 bytes a sample).
constexpr int kPgxDepthLimit = 32;

PgxOutput::PgxOutput(const std::string& stem, const std::vector<Plane>& planes, int tile_columns)
    : row_by_row_(tile_columns == 1) {
  // Refused before any file is made: a deeper component would lose its high bits.
  for (std::size_t c = 0; c < planes.size(); ++c) {
    if (planes[c].image.depth > kPgxDepthLimit) {
      throw std::runtime_error(stem + "_" + std::to_string(c) + ".pgx: a PGX file cannot hold component " +
                               std::to_string(c) + " of " + std::to_string(planes[c].image.depth) +
                               " bits (at most " + std::to_string(kPgxDepthLimit) + ")");
    }
  }
  for (std::size_t c = 0; c < planes.size(); ++c) {
    const ImageComponent& image = planes[c].image;
    const int bytes = jp2codec::testing::pgx_sample_bytes(image.depth);
    const std::size_t row_bytes = static_cast<std::size_t>(std::max(0, image.width)) * bytes;
    components_.push_back(Component{
        std::make_unique<BandFileWriter>(stem + "_" + std::to_string(c) + ".pgx",
                                         jp2codec::testing::pgx_header(image), row_bytes, image.height),
        SampleRange(image), bytes});
  }
}

void PgxOutput::begin_tile(const std::vector<CodecRect>& regions, const std::vector<Plane>& planes) {
  if (row_by_row_) return;
  for (std::size_t c = 0; c < regions.size(); ++c) {
    if (regions[c].size.y <= 0 || regions[c].size.x <= 0) continue;
    const std::size_t bytes = static_cast<std::size_t>(components_[c].sample_bytes);
    const int left = regions[c].origin.x - planes[c].region.origin.x;
    components_[c].file->start_block(regions[c].origin.y - planes[c].region.origin.y, regions[c].size.y,
                                     static_cast<std::size_t>(left) * bytes,
                                     static_cast<std::size_t>(regions[c].size.x) * bytes);
  }
}

void PgxOutput::store(const jp2codec::SampleLine& line, bool reversible, int c, int image_row,
                      int column, int count) {
  Component& component = components_[static_cast<std::size_t>(c)];
  const SampleRange& range = component.range;
  const int bytes = component.sample_bytes;
  if (row_by_row_) component.file->start_rows(image_row, 1);
  unsigned char* out = component.file->at(image_row, static_cast<std::size_t>(column) * bytes,
                                          static_cast<std::size_t>(count) * bytes);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t sample =
        reversible ? range.to_sample(line.ints()[i]) : range.to_sample(line.floats()[i] * range.scale);
    out = jp2codec::testing::put_pgx_sample(out, static_cast<std::int32_t>(sample), bytes);
  }
}

// The files stay only when every one of them was written.
void PgxOutput::finish() {
  for (Component& component : components_) component.file->finish();
  for (Component& component : components_) component.file->keep();
}

void decode_tile(jp2codec::Tile tile, const std::vector<Plane>& planes, BandOutput& output) {
  auto set = jp2codec::testing::synthesis_stages(tile);
  const std::vector<CodecRect>& regions = set.regions;
  output.begin_tile(regions, planes);
  for (int y = 0; y < set.rows; ++y) {
    set.pull_row(y);
    if (output.row_by_row()) output.begin_row(regions[0].origin.y + y - planes[0].region.origin.y);
    for (int c = 0; c < set.count; ++c) {
      if (!set.has_row(c, y) || regions[c].size.x <= 0) continue;
      output.store(set.lines[c], set.reversible[c], c, regions[c].origin.y + y - planes[c].region.origin.y,
                   regions[c].origin.x - planes[c].region.origin.x, regions[c].size.x);
    }
  }
  set.finish(tile);
}

// Refuses an output of more samples than the limit, before any file is made: a small
// codestream may declare an image far larger than the disk or the time to write it.
// The sum stops short of 64-bit overflow, which a header of 16384 components of
// (2^31 - 1)^2 samples each would reach.
void check_sample_count(const std::vector<Plane>& planes, std::int64_t limit) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  std::int64_t samples = 0;
  bool beyond_count = false;
  for (const Plane& plane : planes) {
    const std::int64_t area =
        static_cast<std::int64_t>(std::max(0, plane.image.width)) * std::max(0, plane.image.height);
    beyond_count = area > kLargest - samples;
    if (beyond_count) break;
    samples += area;
  }
  if (beyond_count || samples > limit) {
    const std::string count = beyond_count ? "over " + std::to_string(kLargest) : std::to_string(samples);
    throw std::runtime_error("the image has " + count + " samples, more than the sample limit of " +
                             std::to_string(limit) + " (max_samples=N raises it)");
  }
}

bool is_pnm_name(const std::string& out) {
  const std::string extension = out.size() > 4 ? out.substr(out.size() - 4) : "";
  return extension == ".pgm" || extension == ".ppm";
}

// Whether the planes fit a PGM or PPM: one or three unsigned components of one size and
// one depth up to 16 bits.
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

// The output for the planes; a PGM or PPM that cannot hold them fails here, before
// anything is decoded, with write_pnm's reason.
std::unique_ptr<BandOutput> make_output(const std::string& out, const std::vector<Plane>& planes,
                                        int tile_columns) {
  if (!is_pnm_name(out)) return std::make_unique<PgxOutput>(out, planes, tile_columns);
  if (!fits_pnm(planes)) {
    std::vector<ImageComponent> shapes;
    for (const Plane& plane : planes) shapes.push_back(plane.image);
    jp2codec::testing::write_pnm(out, shapes);
    throw std::runtime_error(out + ": cannot hold these components");
  }
  return std::make_unique<PackedOutput>(out, planes, tile_columns);
}

}  // namespace

int main(int argc, char** argv) {
  StderrSink errors(kSinkErrorsThrow, "j2c_decode: "), warnings(false);
  errors.set_before_exit(&BandFileWriter::remove_unfinished);
  jp2codec::install_error_sink(&errors);
  jp2codec::install_warning_sink(&warnings);
  try {
    const Options options = parse(argc, argv);
    FileSource source(options.input);
    OwnedCodestream owned;
    jp2codec::Codestream& codestream = *owned;
    codestream.start_decoding(source);
    if (options.mode == Options::Mode::strict) codestream.use_strict_mode();
    if (options.mode == Options::Mode::recovery) codestream.use_recovery_mode(false);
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
    check_sample_count(planes, options.max_samples);
    const CodecRect tiles = codestream.tile_range();
    const std::unique_ptr<BandOutput> output = make_output(options.output, planes, tiles.size.x);
    for (int ty = 0; ty < tiles.size.y; ++ty) {
      for (int tx = 0; tx < tiles.size.x; ++tx) {
        decode_tile(codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx)), planes,
                    *output);
      }
    }
    codestream.dispose();
    output->finish();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "j2c_decode: %s\n", error.what());
    return 1;
  }
  return 0;
}
