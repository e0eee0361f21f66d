// Test-only in-memory coding of images through the public interface: a codestream
// written into a target that can (or refuses to) backpatch, tiles pushed through
// the analysis stages one at a time, and a whole codestream decoded back into
// image components.
#ifndef JP2CODEC_TESTS_SUPPORT_MEMORY_CODEC_H
#define JP2CODEC_TESTS_SUPPORT_MEMORY_CODEC_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/image_files.h"
#include "support/io_memory_streams.h"

namespace jp2codec::testing {

using Image = std::vector<ImageComponent>;

// Keeps everything stored; goes back for backpatching unless refused.
class PatchableTarget : public CodestreamTarget {
 public:
  explicit PatchableTarget(bool can_backpatch = true) : can_backpatch_(can_backpatch) {}
  bool store(const std::uint8_t* bytes, int count) override;
  bool begin_backpatch(std::int64_t distance) override;
  void end_backpatch() override { patching_ = false; }
  const Bytes& data() const { return data_; }

 private:
  bool can_backpatch_;
  bool patching_ = false;
  std::size_t patch_at_ = 0;
  Bytes data_;
};

// A deterministic image: smooth ramps with noise, every sample within the depth.
Image make_image(int width, int height, int depth, bool is_signed, int components, std::uint32_t seed);

// Pushes the image's samples into an open tile through its analysis stages; origins:
// where each component's image starts on its own grid. With finish, the tile is
// finished too.
void push_tile(Tile tile, const Image& image, const std::vector<CodecPoint>& origins, bool finish);

// A codestream being written from an image. Attribute texts: SIZ ones (tiles,
// origins) before the codestream is made, the others after.
class ImageEncoder {
 public:
  ImageEncoder(const Image& image, const std::vector<std::string>& texts, bool can_backpatch = true);
  // The whole image, written into the caller's target.
  ImageEncoder(const Image& image, const std::vector<std::string>& texts, PatchableTarget& target);
  // One fragment of the image: the whole tiles inside the canvas region, appended to
  // a target that the fragments before it (tiles_before tiles, bytes_before bytes
  // after the main header) wrote to. Component 0 is not sub-sampled.
  ImageEncoder(const Image& image, const std::vector<std::string>& texts, PatchableTarget& shared_target,
               const CodecRect& fragment, int tiles_before, std::int64_t bytes_before);
  ~ImageEncoder();
  ImageEncoder(const ImageEncoder&) = delete;
  ImageEncoder& operator=(const ImageEncoder&) = delete;

  Codestream& codestream() { return codestream_; }
  int tile_count() const;
  // Tile t (raster order in the tile range), opened.
  Tile acquire(int t);
  // Pushes the tile's samples; with finish, the tile is finished too.
  void push(Tile tile, bool finish = true);
  void encode_tile(int t, bool finish = true) { push(acquire(t), finish); }
  void encode_all_tiles();
  // What the target holds so far.
  const Bytes& written() const { return target_.data(); }
  // Disposes of the codestream (once) and returns what the target holds.
  const Bytes& finish();

 private:
  void start(const std::vector<std::string>& texts, const CodecRect* fragment, int tiles_before,
             std::int64_t bytes_before);

  const Image& image_;
  PatchableTarget own_target_;
  PatchableTarget& target_;
  Codestream codestream_;
  CodecPoint image_origin_;  // on the canvas
  bool disposed_ = false;
};

// Encodes every tile with `layers` quality layers and writes the codestream out with
// write_out (no byte targets or thresholds: the last layer takes every pass). A
// "subsampling" text puts the other components on coarser grids; each component of the
// image then has its own grid's size (component 0 is not sub-sampled).
Bytes encode_image(const Image& image, const std::vector<std::string>& texts, int layers = 1);
// How the code-block data are checked while decoding (the codestream's modes).
enum class DecodeMode { normal, strict, recovery };
// Decodes the whole codestream (all components, at most layer_limit layers, 0: all),
// each component at its own grid's size.
Image decode_image(const Bytes& codestream, int layer_limit = 0, DecodeMode mode = DecodeMode::normal);
// The largest absolute sample difference (components and sizes must agree).
int largest_difference(const Image& a, const Image& b);
// The largest absolute difference of one component inside an area (clipped to both).
int largest_difference_in(const Image& a, const Image& b, int component, const CodecRect& area);
double mean_squared_error(const Image& a, const Image& b);

// OpenJPEG's decoder, run as a black-box oracle.
bool opj_decompress_present();
// The image opj_decompress (one thread) makes of the codestream, written to
// `base`.j2c and decoded to `base`.pgm (or .ppm for three components), or to one PGX
// file per component (`base`_0.pgx, ...), each of any depth and signedness and on its
// own grid; none when it fails.
std::optional<Image> opj_decompressed(const Bytes& codestream, const std::string& base, int components,
                                      bool as_pgx = false);
// Grok's decoder likewise (one thread).
bool grk_decompress_present();
std::optional<Image> grk_decompressed(const Bytes& codestream, const std::string& base, int components,
                                      bool as_pgx = false);
// A peer decoder's name and its image of the codestream (none when it failed).
struct PeerDecoding {
  std::string peer;
  std::optional<Image> image;
};
// What each peer decoder that is present makes of the codestream.
std::vector<PeerDecoding> peer_decodings(const Bytes& codestream, const std::string& base, int components);

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_MEMORY_CODEC_H
