// j2c_encode IN.pgm|IN.ppm|IN.pgx... OUT.j2c [attribute texts...] [bytes=N,N,...]:
// compresses the images (one component per PGX file, one or three per PGM/PPM) with
// the codec's public interface. Attribute texts set the coding parameters (SIZ ones
// first, the rest after the codestream is made); bytes= gives cumulative byte
// targets, one per layer. The first component is the image at image_origin (the
// canvas extent follows unless given); with subsampling texts each component file
// holds the samples of its own grid. Errors go to stderr; the exit code is 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"
#include "driver_sink.h"
#include "owned_codestream.h"
#include "pnm_row_reader.h"
#include "support/image_files.h"
#include "support/image_siz.h"
#include "support/tile_stages.h"

namespace {

using jp2codec::CodecPoint;
using jp2codec::CodecRect;
using jp2codec::testing::ImageComponent;

// Writes the codestream straight to the file as it comes, so the driver holds none of
// it; a backpatch rewrites bytes already written in place. The file is removed unless
// the codestream was completed.
class FileTarget : public jp2codec::CodestreamTarget {
 public:
  explicit FileTarget(const std::string& path)
      : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) throw std::runtime_error(path + ": cannot be created");
  }
  ~FileTarget() override {
    if (file_ == nullptr) return;
    std::fclose(file_);
    std::remove(path_.c_str());
  }
  bool store(const std::uint8_t* bytes, int count) override {
    if (std::fwrite(bytes, 1, static_cast<std::size_t>(count), file_) !=
        static_cast<std::size_t>(count)) {
      // The library does not look at the result: the file is refused at save.
      failed_ = true;
      return false;
    }
    if (!backpatching_) size_ += count;
    return true;
  }
  bool begin_backpatch(std::int64_t distance) override {
    if (distance < 0 || distance > size_) return false;
    if (std::fseek(file_, static_cast<long>(size_ - distance), SEEK_SET) != 0) return false;
    backpatching_ = true;
    return true;
  }
  void end_backpatch() override {
    backpatching_ = false;
    if (std::fseek(file_, 0, SEEK_END) != 0) failed_ = true;
  }
  void save() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || failed_) {
      std::remove(path_.c_str());
      throw std::runtime_error(path_ + ": cannot be written");
    }
  }

 private:
  std::string path_;
  std::FILE* file_;
  std::int64_t size_ = 0;  // bytes stored, backpatches aside
  bool backpatching_ = false;
  bool failed_ = false;
};

struct Options {
  std::vector<std::string> inputs;
  std::string output;
  std::vector<std::string> texts;
  std::vector<std::int64_t> targets;
};

bool is_image(const std::string& name) {
  const std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
  return extension == ".pgx" || extension == ".pgm" || extension == ".ppm";
}

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  while (i < argc && is_image(argv[i])) options.inputs.push_back(argv[i++]);
  if (options.inputs.empty() || i >= argc) {
    throw std::runtime_error(
        "usage: j2c_encode IN.pgm|IN.ppm|IN.pgx... OUT.j2c [attribute texts...] [bytes=N,N...]");
  }
  options.output = argv[i++];
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("bytes=", 0) == 0) {
      std::stringstream list(arg.substr(6));
      std::string item;
      while (std::getline(list, item, ',')) {
        const long long value = std::atoll(item.c_str());
        if (value <= 0) throw std::runtime_error("bad byte target \"" + item + "\"");
        options.targets.push_back(value);
      }
    } else {
      options.texts.push_back(arg);
    }
  }
  return options;
}

// The input components. A single PGM or PPM is read a row at a time as the tiles ask
// for it (components then carry size and depth only); PGX files are read whole.
struct InputImage {
  std::vector<ImageComponent> components;
  std::unique_ptr<PnmRowReader> pnm;

  // count samples of component c from (row, column) on, less offset.
  void read_row(int c, int row, int column, int count, int offset, int* out) const {
    if (pnm != nullptr) {
      pnm->read_row(c, row, column, count, offset, out);
      return;
    }
    // Modulo 2^32: an unsigned 32-bit component's samples are held as their bits, and
    // taking away its offset of 2^31 flips the top bit.
    const ImageComponent& source = components[c];
    const auto wrapped = static_cast<std::uint32_t>(offset);
    for (int i = 0; i < count; ++i) {
      out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(source.at(row, column + i)) - wrapped);
    }
  }
};

InputImage read_components(const Options& options) {
  InputImage input;
  if (options.inputs.size() == 1 && jp2codec::testing::is_pnm_path(options.inputs[0])) {
    input.pnm = std::make_unique<PnmRowReader>(options.inputs[0]);
    input.components = input.pnm->components();
    return input;
  }
  for (const std::string& path : options.inputs) {
    for (ImageComponent& c : jp2codec::testing::read_image(path)) {
      input.components.push_back(std::move(c));
    }
  }
  return input;
}

// Whether one of the texts sets the named attribute.
bool gives_text(const std::vector<std::string>& texts, const std::string& name) {
  for (const std::string& text : texts) {
    if (text.rfind(name, 0) == 0 && text.size() > name.size() &&
        (text[name.size()] == '=' || text[name.size()] == ':')) {
      return true;
    }
  }
  return false;
}

// The canvas ends where the first component's samples end: image origin + its size.
void place_image(jp2codec::SizParameters& siz, const ImageComponent& first) {
  int origin_y = 0, origin_x = 0;
  siz.read_int("image_origin", 0, 0, origin_y);
  siz.read_int("image_origin", 0, 1, origin_x);
  siz.store_int("extent", 0, 0, origin_y + first.height);
  siz.store_int("extent", 0, 1, origin_x + first.width);
}

// Each component file must hold exactly the samples of its grid on the canvas.
void check_sizes(jp2codec::Codestream& codestream, const std::vector<ImageComponent>& components) {
  for (int c = 0; c < static_cast<int>(components.size()); ++c) {
    const CodecRect region = codestream.region_of(c);
    if (region.size.x != components[c].width || region.size.y != components[c].height) {
      throw std::runtime_error("component " + std::to_string(c) + " is " +
                               std::to_string(components[c].width) + "x" +
                               std::to_string(components[c].height) + ", its grid holds " +
                               std::to_string(region.size.x) + "x" +
                               std::to_string(region.size.y));
    }
  }
}

void describe_image(jp2codec::SizParameters& siz, const std::vector<ImageComponent>& components) {
  siz.store_int("extent", 0, 0, components[0].height);
  siz.store_int("extent", 0, 1, components[0].width);
  jp2codec::testing::store_image_components(siz, components);
}

// Pushes one tile's samples through the analysis stages of every component.
void encode_tile(jp2codec::Tile tile, const InputImage& input,
                 const std::vector<CodecRect>& images) {
  const std::vector<ImageComponent>& components = input.components;
  auto set = jp2codec::testing::analysis_stages(tile);
  std::vector<int> row_values;
  for (int y = 0; y < set.rows; ++y) {
    for (int c = 0; c < set.count; ++c) {
      const CodecRect& region = set.regions[c];
      const int width = region.size.x;
      if (!set.has_row(c, y) || width <= 0) continue;
      const ImageComponent& source = components[c];
      const int offset = source.is_signed ? 0 : static_cast<int>(1u << (source.depth - 1));
      const float scale = static_cast<float>(std::ldexp(1.0, -source.depth));
      const int row = region.origin.y + y - images[c].origin.y;
      const int column = region.origin.x - images[c].origin.x;
      if (set.reversible[c]) {
        input.read_row(c, row, column, width, offset, set.lines[c].ints());
      } else {
        row_values.resize(static_cast<std::size_t>(width));
        input.read_row(c, row, column, width, offset, row_values.data());
        float* out = set.lines[c].floats();
        for (int i = 0; i < width; ++i) out[i] = static_cast<float>(row_values[i]) * scale;
      }
    }
    set.push_row(y);
  }
  set.finish(tile);
}

int layer_count_of(jp2codec::ParameterGroup* root, const Options& options) {
  if (!options.targets.empty()) return static_cast<int>(options.targets.size());
  int layers = 1;
  jp2codec::ParameterGroup* cod = root->lookup_group("COD");
  if (cod != nullptr) cod->read_int("layers", 0, 0, layers);
  return std::max(layers, 1);
}

}  // namespace

int main(int argc, char** argv) {
  StderrSink errors(kSinkErrorsThrow, "j2c_encode: "), warnings(false);
  jp2codec::install_error_sink(&errors);
  jp2codec::install_warning_sink(&warnings);
  try {
    const Options options = parse(argc, argv);
    const InputImage input = read_components(options);
    const std::vector<ImageComponent>& components = input.components;
    jp2codec::SizParameters siz;
    describe_image(siz, components);
    std::vector<std::string> later;
    for (const std::string& text : options.texts) {
      if (!siz.apply_text(text.c_str())) later.push_back(text);
    }
    if (!gives_text(options.texts, "extent")) place_image(siz, components[0]);
    siz.finalize();
    FileTarget target(options.output);
    OwnedCodestream owned;
    jp2codec::Codestream& codestream = *owned;
    codestream.start_encoding(siz, target);
    jp2codec::ParameterGroup* root = codestream.get_parameter_root();
    for (const std::string& text : later) {
      if (!root->apply_text(text.c_str())) {
        throw std::runtime_error("no parameter takes \"" + text + "\"");
      }
    }
    if (!options.targets.empty()) {
      // One quality layer per byte target, unless the texts gave a count of their own.
      const std::string layers = "layers=" + std::to_string(options.targets.size());
      if (!gives_text(options.texts, "layers")) root->apply_text(layers.c_str());
    }
    root->finalize_list();
    check_sizes(codestream, components);
    std::vector<CodecRect> images;
    for (int c = 0; c < static_cast<int>(components.size()); ++c) {
      images.push_back(codestream.region_of(c));
    }
    const CodecRect tiles = codestream.tile_range();
    for (int ty = 0; ty < tiles.size.y; ++ty) {
      for (int tx = 0; tx < tiles.size.x; ++tx) {
        encode_tile(codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx)),
                    input, images);
      }
    }
    const int layers = layer_count_of(root, options);
    std::vector<std::int64_t> targets(options.targets);
    targets.resize(layers, 0);
    // With byte targets the last layer fills its target exactly.
    codestream.write_out(targets.data(), layers, nullptr, !options.targets.empty(), true, 0.0);
    codestream.dispose();
    target.save();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "j2c_encode: %s\n", error.what());
    return 1;
  }
  return 0;
}
