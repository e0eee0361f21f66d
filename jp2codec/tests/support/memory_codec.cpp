/*
 * Runs whole images through the codec in memory for tests. ImageEncoder builds the SIZ group from
 * the image and texts in describe_image and starts encoding into a PatchableTarget. It then
 * applies the texts SIZ refused, and tiles are acquired by raster index and filled row by row by
 * push_tile. finish disposes of the codestream and returns the bytes. decode_image goes the other
 * way through pull_tile. make_image, the difference and error measures, and the external decoder
 * runs produce and compare images for the tests.
 */
#include "support/memory_codec.h"

#include "support/image_siz.h"
#include "support/tile_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "jp2codec/params.h"
#include "jp2codec/samples.h"
#include "jp2codec/stages.h"

namespace jp2codec::testing {

namespace {

// Fills a SIZ group for the image; the extent lies beyond the image origin (which
// the texts may set) by the image's size.
void describe_image(SizParameters& siz, const Image& image, const std::vector<std::string>& texts,
                    std::vector<std::string>& later) {
  store_image_components(siz, image);
  for (const std::string& text : texts) {
    // Texts the SIZ group refuses are kept for the codestream's parameter root, which exists only
    // after encoding starts.
    if (!siz.apply_text(text.c_str())) later.push_back(text);
  }
  for (int axis = 0; axis < 2; ++axis) {
    int origin = 0;
    siz.read_int("image_origin", 0, axis, origin);
    // The extent is origin plus size: an origin of 10 rows with a height of 32 gives 42. When no
    // origin is set, the origin stays 0.
    siz.store_int("extent", 0, axis, origin + (axis == 0 ? image[0].height : image[0].width));
  }
  siz.finalize();
}

}  // namespace

void push_tile(Tile tile, const Image& image, const std::vector<CodecPoint>& origins, bool finish) {
  auto set = analysis_stages(tile);
  for (int y = 0; y < set.rows; ++y) {
    for (int c = 0; c < set.count; ++c) {
      if (!set.has_row(c, y)) continue;  // a sub-sampled component has fewer rows
      const ImageComponent& source = image[c];
      const CodecRect& region = set.regions[c];
      // Unsigned samples are shifted to centre on zero; at depth 8 a sample of 200 becomes 72.
      const int offset = source.is_signed ? 0 : 1 << (source.depth - 1);
      const float scale = static_cast<float>(std::ldexp(1.0, -source.depth));
      const int row = region.origin.y + y - origins[c].y;
      for (int i = 0; i < region.size.x; ++i) {
        const int value = source.at(row, region.origin.x + i - origins[c].x) - offset;
        if (set.reversible[c]) {
          set.lines[c].ints()[i] = value;
        } else {
          // Irreversible lines take floats scaled by 2^-depth, so 72 at depth 8 becomes 0.28125.
          set.lines[c].floats()[i] = static_cast<float>(value) * scale;
        }
      }
    }
    set.push_row(y);
  }
  if (finish) {
    set.finish(tile);
  } else {
    // Without finishing, the stages are dropped and the tile is left to the caller.
    set.stages.clear();
  }
}

namespace {

std::int32_t to_sample(double value, const ImageComponent& image) {
  const double low = image.is_signed ? -std::ldexp(1.0, image.depth - 1) : 0.0;
  const double high = image.is_signed ? std::ldexp(1.0, image.depth - 1) - 1 : std::ldexp(1.0, image.depth) - 1;
  // Rounds half up and clamps to the sample range: signed depth 8 gives -128 to 127, unsigned
  // gives 0 to 255.
  return static_cast<std::int32_t>(std::clamp(std::floor(value + 0.5), low, high));
}

void pull_tile(Tile tile, Image& image, const std::vector<CodecRect>& planes) {
  auto set = synthesis_stages(tile);
  for (int y = 0; y < set.rows; ++y) {
    set.pull_row(y);
    for (int c = 0; c < set.count; ++c) {
      if (!set.has_row(c, y)) continue;  // a sub-sampled component has fewer rows
      ImageComponent& out = image[c];
      const CodecRect& region = set.regions[c];
      const double offset = out.is_signed ? 0.0 : std::ldexp(1.0, out.depth - 1);
      const double scale = std::ldexp(1.0, out.depth);
      const int row = region.origin.y + y - planes[c].origin.y;
      for (int i = 0; i < region.size.x; ++i) {
        // Undoes push_tile's scaling. At depth 8, 0.28125 × 256 = 72, and adding the offset of 128
        // restores 200.
        const double value = set.reversible[c] ? set.lines[c].ints()[i] : set.lines[c].floats()[i] * scale;
        out.at(row, region.origin.x + i - planes[c].origin.x) = to_sample(value + offset, out);
      }
    }
  }
  set.finish(tile);
}

}  // namespace

bool PatchableTarget::store(const std::uint8_t* bytes, int count) {
  // While patching, bytes overwrite the data from patch_at_ onward instead of being appended, and
  // a write past the end throws.
  if (patching_) {
    if (patch_at_ + static_cast<std::size_t>(count) > data_.size()) throw std::logic_error("backpatch beyond the end");
    std::copy(bytes, bytes + count, data_.begin() + static_cast<long>(patch_at_));
    patch_at_ += static_cast<std::size_t>(count);
  } else {
    data_.insert(data_.end(), bytes, bytes + count);
  }
  return true;
}

bool PatchableTarget::begin_backpatch(std::int64_t distance) {
  if (!can_backpatch_ || distance < 0 || static_cast<std::size_t>(distance) > data_.size()) return false;
  // For example, with 100 bytes stored and a distance of 30, the next stores overwrite from byte
  // 70 on.
  patch_at_ = data_.size() - static_cast<std::size_t>(distance);
  patching_ = true;
  return true;
}

Image make_image(int width, int height, int depth, bool is_signed, int components, std::uint32_t seed) {
  Image image(static_cast<std::size_t>(components));
  // A fixed-step generator seeded from seed, so equal arguments always give equal images.
  std::uint32_t state = seed * 2654435761u + 1;
  const std::int64_t top = (std::int64_t{1} << depth) - 1;
  for (int c = 0; c < components; ++c) {
    ImageComponent& plane = image[c];
    plane.width = width;
    plane.height = height;
    plane.depth = depth;
    plane.is_signed = is_signed;
    plane.samples.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        state = state * 1103515245u + 12345u;
        // A diagonal ramp across the sample range plus noise from -4 to 4, wrapped into 0 to top.
        // At depth 8, x=1, y=0, c=0 the ramp is 7, so the sample lies between 3 and 11; signed
        // images are then shifted down by half the range.
        const std::int64_t ramp = (std::int64_t{x} * 7 + std::int64_t{y} * 3 + c * 41) * (top + 1) / 256;
        std::int64_t v = (ramp + static_cast<std::int64_t>((state >> 16) % 9) - 4) % (top + 1);
        if (v < 0) v += top + 1;
        if (is_signed) v -= (top + 1) / 2;
        plane.at(y, x) = static_cast<std::int32_t>(v);
      }
    }
  }
  return image;
}

ImageEncoder::ImageEncoder(const Image& image, const std::vector<std::string>& texts, bool can_backpatch)
    : image_(image), own_target_(can_backpatch), target_(own_target_) {
  start(texts, nullptr, 0, 0);
}

ImageEncoder::ImageEncoder(const Image& image, const std::vector<std::string>& texts, PatchableTarget& target)
    : image_(image), target_(target) {
  start(texts, nullptr, 0, 0);
}

ImageEncoder::ImageEncoder(const Image& image, const std::vector<std::string>& texts,
                           PatchableTarget& shared_target, const CodecRect& fragment, int tiles_before,
                           std::int64_t bytes_before)
    : image_(image), target_(shared_target) {
  start(texts, &fragment, tiles_before, bytes_before);
}

void ImageEncoder::start(const std::vector<std::string>& texts, const CodecRect* fragment, int tiles_before,
                         std::int64_t bytes_before) {
  SizParameters siz;
  std::vector<std::string> later;
  describe_image(siz, image_, texts, later);
  // Axis 0 is y and axis 1 is x. A fragment keeps the origin from the texts; a whole image takes
  // it from the codestream's region of index -1.
  siz.read_int("image_origin", 0, 0, image_origin_.y);
  siz.read_int("image_origin", 0, 1, image_origin_.x);
  codestream_.start_encoding(siz, target_, fragment, tiles_before, bytes_before);
  if (fragment == nullptr) image_origin_ = codestream_.region_of(-1).origin;
  // A value refused here leaves no encoder whose end would dispose of the codestream.
  try {
    ParameterGroup* root = codestream_.get_parameter_root();
    for (const std::string& text : later) {
      if (!root->apply_text(text.c_str())) throw std::invalid_argument("no parameter takes " + text);
    }
    root->finalize_list();
  } catch (...) {
    codestream_.dispose();
    throw;
  }
}

ImageEncoder::~ImageEncoder() {
  if (!disposed_) codestream_.dispose();
}

int ImageEncoder::tile_count() const {
  const CodecRect tiles = codestream_.tile_range();
  return tiles.size.y * tiles.size.x;
}

Tile ImageEncoder::acquire(int t) {
  const CodecRect tiles = codestream_.tile_range();
  // Tiles are numbered in raster order: with 3 tile columns, t=4 is row origin+1, column origin+1.
  return codestream_.acquire_tile(CodecPoint(tiles.origin.y + t / tiles.size.x, tiles.origin.x + t % tiles.size.x));
}

void ImageEncoder::push(Tile tile, bool finish) {
  // The image origin divided by each component's sub-sampling, rounded up.
  std::vector<CodecPoint> origins;
  for (int c = 0; c < codestream_.component_count(); ++c) {
    const CodecPoint sampling = codestream_.component_sampling(c);
    // Rounding up: an origin of 5 with sub-sampling 2 gives 3.
    origins.emplace_back((image_origin_.y + sampling.y - 1) / sampling.y,
                         (image_origin_.x + sampling.x - 1) / sampling.x);
  }
  push_tile(tile, image_, origins, finish);
}

void ImageEncoder::encode_all_tiles() {
  for (int t = 0; t < tile_count(); ++t) encode_tile(t);
}

const Bytes& ImageEncoder::finish() {
  // disposed_ makes repeated calls and the destructor dispose of the codestream only once.
  if (!disposed_) codestream_.dispose();
  disposed_ = true;
  return target_.data();
}

Bytes encode_image(const Image& image, const std::vector<std::string>& texts, int layers) {
  std::vector<std::string> all(texts);
  all.push_back("layers=" + std::to_string(layers));
  ImageEncoder encoder(image, all);
  encoder.encode_all_tiles();
  // Passes a target of zero for each layer.
  std::vector<std::int64_t> targets(static_cast<std::size_t>(layers), 0);
  encoder.codestream().write_out(targets.data(), layers, nullptr, false, false, 0.0);
  return encoder.finish();
}

Image decode_image(const Bytes& bytes, int layer_limit, DecodeMode mode) {
  // Seekable, 512 bytes per fetch.
  MemorySource source(bytes, 512, CodestreamSource::seekable);
  Codestream codestream;
  codestream.start_decoding(source);
  if (mode == DecodeMode::strict) codestream.use_strict_mode();
  if (mode == DecodeMode::recovery) codestream.use_recovery_mode(false);
  // The layer limit is passed on to the codestream here; the other arguments are zeros and a null
  // pointer.
  codestream.restrict_input(0, 0, 0, layer_limit, nullptr);
  Image image(static_cast<std::size_t>(codestream.component_count()));
  std::vector<CodecRect> planes(image.size());
  for (int c = 0; c < static_cast<int>(image.size()); ++c) {
    // Each component's plane is placed by the origin of its region, and pull_tile subtracts that
    // origin to index the samples.
    planes[c] = codestream.region_of(c);
    image[c].width = planes[c].size.x;
    image[c].height = planes[c].size.y;
    image[c].depth = codestream.component_precision(c);
    image[c].is_signed = codestream.component_is_signed(c);
    image[c].samples.assign(static_cast<std::size_t>(image[c].width) * image[c].height, 0);
  }
  const CodecRect tiles = codestream.tile_range();
  for (int ty = 0; ty < tiles.size.y; ++ty) {
    for (int tx = 0; tx < tiles.size.x; ++tx) {
      pull_tile(codestream.acquire_tile(CodecPoint(tiles.origin.y + ty, tiles.origin.x + tx)), image, planes);
    }
  }
  codestream.dispose();
  return image;
}

int largest_difference_in(const Image& a, const Image& b, int component, const CodecRect& area) {
  const ImageComponent& first = a[static_cast<std::size_t>(component)];
  const ImageComponent& second = b[static_cast<std::size_t>(component)];
  int largest = 0;
  // Only the part of the area that lies inside both images is compared.
  for (int y = area.origin.y; y < area.origin.y + area.size.y && y < first.height && y < second.height; ++y) {
    for (int x = area.origin.x; x < area.origin.x + area.size.x && x < first.width && x < second.width; ++x) {
      largest = std::max(largest, std::abs(first.at(y, x) - second.at(y, x)));
    }
  }
  return largest;
}

double mean_squared_error(const Image& a, const Image& b) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t c = 0; c < a.size() && c < b.size(); ++c) {
    for (std::size_t i = 0; i < a[c].samples.size() && i < b[c].samples.size(); ++i) {
      const double d = static_cast<double>(a[c].samples[i]) - b[c].samples[i];
      sum += d * d;
      ++count;
    }
  }
  // Averages over the components and samples both images have, and returns 0 when there are none.
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

int largest_difference(const Image& a, const Image& b) {
  if (a.size() != b.size()) return -1;
  int largest = 0;
  for (std::size_t c = 0; c < a.size(); ++c) {
    if (a[c].width != b[c].width || a[c].height != b[c].height || a[c].samples.size() != b[c].samples.size()) {
      return -1;
    }
    for (std::size_t i = 0; i < a[c].samples.size(); ++i) {
      // Deep samples can lie more than 2^31 apart.
      const std::int64_t difference = std::abs(std::int64_t{a[c].samples[i]} - b[c].samples[i]);
      largest = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(largest, difference), INT32_MAX));
    }
  }
  return largest;
}

namespace {

bool tool_present(const std::string& tool) {
  // The shell's command -v succeeds only when the tool is found.
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The image that a peer's decoder, run with one thread, makes of the codestream; as PGX,
// the decoder adds the component's number to the output's name.
// The files are named after the process too: suites of other builds may run the same case
// at the same time.
std::optional<Image> peer_decompressed(const std::string& decoder, const Bytes& codestream,
                                       const std::string& case_base, int components, bool as_pgx = false) {
  const std::string base = case_base + "_" + std::to_string(getpid());
  std::FILE* file = std::fopen((base + ".j2c").c_str(), "wb");
  if (file == nullptr) return std::nullopt;
  std::fwrite(codestream.data(), 1, codestream.size(), file);
  std::fclose(file);
  // Three components are read back as PPM and others as PGM. As PGX, each component c is read from
  // base_c.pgx.
  const std::string output = base + (as_pgx ? ".pgx" : components == 3 ? ".ppm" : ".pgm");
  const std::string command = decoder + " -i " + base + ".j2c -o " + output + " >/dev/null 2>&1";
  // A nonzero exit status of the decoder gives no image.
  if (std::system(command.c_str()) != 0) return std::nullopt;
  if (!as_pgx) return read_image(output);
  Image image;
  for (int c = 0; c < components; ++c) image.push_back(read_pgx(base + "_" + std::to_string(c) + ".pgx"));
  return image;
}

}  // namespace

bool opj_decompress_present() { return tool_present("opj_decompress"); }

std::optional<Image> opj_decompressed(const Bytes& codestream, const std::string& base, int components,
                                      bool as_pgx) {
  return peer_decompressed("opj_decompress -threads 1", codestream, base, components, as_pgx);
}

bool grk_decompress_present() { return tool_present("grk_decompress"); }

std::optional<Image> grk_decompressed(const Bytes& codestream, const std::string& base, int components,
                                      bool as_pgx) {
  return peer_decompressed("grk_decompress -H 1", codestream, base, components, as_pgx);
}

std::vector<PeerDecoding> peer_decodings(const Bytes& codestream, const std::string& base, int components) {
  std::vector<PeerDecoding> decodings;
  if (opj_decompress_present()) decodings.push_back({"opj_decompress", opj_decompressed(codestream, base, components)});
  if (grk_decompress_present()) {
    // The "_grk" suffix keeps grk's files apart from the ones opj_decompress writes for the same
    // case.
    decodings.push_back({"grk_decompress", grk_decompressed(codestream, base + "_grk", components)});
  }
  return decodings;
}

}  // namespace jp2codec::testing
