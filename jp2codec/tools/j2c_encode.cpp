// j2c_encode IN.pgm|IN.ppm|IN.pgx... OUT.j2c [attribute texts...] [bytes=N,N,...]:
// compresses the images (one component per PGX file, one or three per PGM/PPM) with
// the codec's public interface. Attribute texts set the coding parameters (SIZ ones
// first, the rest after the codestream is made); bytes= gives cumulative byte
// targets, one per layer. Errors go to stderr; the exit code is 1.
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
#include "support/image_files.h"

namespace {

using jp2codec::CodecPoint;
using jp2codec::CodecRect;
using jp2codec::testing::ImageComponent;

class FileTarget : public jp2codec::CodestreamTarget {
 public:
  explicit FileTarget(const std::string& path) : path_(path) {}
  bool store(const std::uint8_t* bytes, int count) override {
    if (backpatching_) {
      std::copy(bytes, bytes + count, data_.begin() + static_cast<long>(patch_at_));
      patch_at_ += static_cast<std::size_t>(count);
    } else {
      data_.insert(data_.end(), bytes, bytes + count);
    }
    return true;
  }
  bool begin_backpatch(std::int64_t distance) override {
    if (distance < 0 || static_cast<std::size_t>(distance) > data_.size()) return false;
    patch_at_ = data_.size() - static_cast<std::size_t>(distance);
    backpatching_ = true;
    return true;
  }
  void end_backpatch() override { backpatching_ = false; }
  void save() const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error(path_ + ": cannot be created");
    const bool written = std::fwrite(data_.data(), 1, data_.size(), file) == data_.size();
    if (std::fclose(file) != 0 || !written) throw std::runtime_error(path_ + ": cannot be written");
  }

 private:
  std::string path_;
  std::vector<std::uint8_t> data_;
  std::size_t patch_at_ = 0;
  bool backpatching_ = false;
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

std::vector<ImageComponent> read_components(const Options& options) {
  std::vector<ImageComponent> components;
  for (const std::string& path : options.inputs) {
    for (ImageComponent& c : jp2codec::testing::read_image(path)) components.push_back(std::move(c));
  }
  for (const ImageComponent& c : components) {
    if (c.width != components[0].width || c.height != components[0].height) {
      throw std::runtime_error("the components differ in size");
    }
  }
  return components;
}

void describe_image(jp2codec::SizParameters& siz, const std::vector<ImageComponent>& components) {
  siz.store_int("extent", 0, 0, components[0].height);
  siz.store_int("extent", 0, 1, components[0].width);
  siz.store_int("components", 0, 0, static_cast<int>(components.size()));
  for (int c = 0; c < static_cast<int>(components.size()); ++c) {
    siz.store_int("precision", c, 0, components[c].depth);
    siz.store_bool("signed", c, 0, components[c].is_signed);
    siz.store_int("subsampling", c, 0, 1);
    siz.store_int("subsampling", c, 1, 1);
  }
}

// Pushes one tile's samples through the analysis stages of every component.
void encode_tile(jp2codec::Tile tile, const std::vector<ImageComponent>& components,
                 const CodecRect& image) {
  const int count = tile.component_count();
  std::vector<std::unique_ptr<jp2codec::PushStage>> stages(count);
  std::vector<jp2codec::SampleLine> lines(count);
  std::vector<CodecRect> regions(count);
  std::vector<bool> reversible(count);
  jp2codec::SampleArena arena;
  for (int c = 0; c < count; ++c) {
    jp2codec::TileComponent component = tile.component(c);
    jp2codec::Resolution resolution = component.resolution();
    regions[c] = resolution.region();
    reversible[c] = component.is_reversible();
    stages[c] = jp2codec::make_analysis_stage(resolution, arena, false, 1.0f);
    lines[c].reserve(arena, regions[c].size.x, reversible[c], false);
  }
  std::vector<std::uint64_t> block(arena.total_reserved() / 8 + 1);
  arena.attach_block(block.data());
  for (auto& line : lines) line.take_storage();
  const bool colour = tile.uses_colour_transform();
  for (int y = 0; y < regions[0].size.y; ++y) {
    for (int c = 0; c < count; ++c) {
      const ImageComponent& source = components[c];
      const int offset = source.is_signed ? 0 : 1 << (source.depth - 1);
      const float scale = static_cast<float>(std::ldexp(1.0, -source.depth));
      const int row = regions[c].origin.y + y - image.origin.y;
      for (int i = 0; i < regions[c].size.x; ++i) {
        const int value = source.at(row, regions[c].origin.x + i - image.origin.x) - offset;
        if (reversible[c]) {
          lines[c].ints()[i] = value;
        } else {
          lines[c].floats()[i] = static_cast<float>(value) * scale;
        }
      }
    }
    if (colour) jp2codec::forward_component_transform(lines[0], lines[1], lines[2]);
    for (int c = 0; c < count; ++c) stages[c]->push_line(lines[c], false);
  }
  stages.clear();
  tile.finish();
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
    const std::vector<ImageComponent> components = read_components(options);
    jp2codec::SizParameters siz;
    describe_image(siz, components);
    std::vector<std::string> later;
    for (const std::string& text : options.texts) {
      if (!siz.apply_text(text.c_str())) later.push_back(text);
    }
    // The extent ends the image: it lies beyond the origin by the image's size.
    for (int axis = 0; axis < 2; ++axis) {
      int origin = 0;
      siz.read_int("image_origin", 0, axis, origin);
      siz.store_int("extent", 0, axis, origin + (axis == 0 ? components[0].height : components[0].width));
    }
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
      // One quality layer per byte target.
      const std::string layers = "layers=" + std::to_string(options.targets.size());
      root->apply_text(layers.c_str());
    }
    root->finalize_list();
    const CodecRect image = codestream.region_of(0);
    const CodecRect tiles = codestream.tile_range();
    for (int ty = 0; ty < tiles.size.y; ++ty) {
      for (int tx = 0; tx < tiles.size.x; ++tx) {
        encode_tile(codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx)),
                    components, image);
      }
    }
    const int layers = layer_count_of(root, options);
    std::vector<std::int64_t> targets(options.targets);
    targets.resize(layers, 0);
    codestream.write_out(targets.data(), layers, nullptr, false, true, 0.0);
    codestream.dispose();
    target.save();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "j2c_encode: %s\n", error.what());
    return 1;
  }
  return 0;
}
