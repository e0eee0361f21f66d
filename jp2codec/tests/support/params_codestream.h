// Test-only helpers around parameter lists: building a list from a SIZ group the way
// a codestream does, writing a main header followed by empty tiles, and splitting a
// codestream's main header into its marker segments. Used by the parameter tests and
// by the j2c_header driver.
#ifndef JP2CODEC_TESTS_SUPPORT_PARAMS_CODESTREAM_H
#define JP2CODEC_TESTS_SUPPORT_PARAMS_CODESTREAM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/params.h"
#include "support/io_memory_streams.h"

namespace jp2codec::testing {

// Tiles across and down of a SIZ group that gives extent, tile size and tile origin.
struct TileGrid {
  std::int64_t across = 0;
  std::int64_t down = 0;
  std::int64_t count() const { return across * down; }
};
TileGrid tile_grid_of(ParameterGroup* siz);

// Attaches the COD, QCD, RGN, POC, CRG and layout groups behind a finalized SIZ group
// (which becomes the list head), with the SIZ's tile and component counts.
void build_parameter_list(SizParameters* siz);

// A list with every group for the given counts; its SIZ is neither set nor finalized.
std::unique_ptr<SizParameters> make_parameter_list(int tiles, int components);

// Runs an action with ScopedTestSinks-style throwing errors in place and returns the
// error text, or "" when the action completed without an error.
std::string error_text_of(const std::function<void()>& action);
// The same, also collecting the text of the warnings the action gave.
std::string error_text_of(const std::function<void()>& action, std::string& warnings);

// Applies texts in the driver's order: SIZ texts first, then the SIZ is finalized (with
// unsigned samples and sub-sampling {1,1} unless given) and the list built, then the
// other texts. Returns the texts that no group took.
std::vector<std::string> apply_texts_and_build(SizParameters* siz,
                                               const std::vector<std::string>& texts);

// SOC, the main header, one tile-part per tile holding only empty packets, EOC.
std::vector<std::uint8_t> write_header_and_empty_tiles(ParameterGroup* head);

// One marker segment: code and body (without the length field).
struct Segment {
  int code = 0;
  std::vector<std::uint8_t> body;
  bool operator==(const Segment& other) const { return code == other.code && body == other.body; }
};
// The segments between SOC and the first SOT. Empty when the bytes do not start with
// SOC or a segment runs past the end.
std::vector<Segment> main_header_segments(const std::vector<std::uint8_t>& codestream);
// The segments of the same bytes written back as a header (without SOC).
std::vector<Segment> segments_of_header(const std::vector<std::uint8_t>& header);

std::vector<std::uint8_t> read_file_bytes(const std::string& path);
std::string hex_of(const std::vector<std::uint8_t>& bytes);

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_PARAMS_CODESTREAM_H
