// Test-only parameter list helpers; see params_codestream.h.
#include "support/params_codestream.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

#include "messages/message_sinks.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec::testing {

namespace {

// Rounds the quotient up for a positive divisor, also for negative numerators: ceil_div(7, 4) is 2
// and ceil_div(-7, 4) is -(7 / 4) = -1.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}
// Rounds the quotient down for a positive divisor: floor_div(-7, 4) is -((7 + 3) / 4) = -2, where
// plain C++ division would give -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Turns a failed read into an exception that names the parameter, so the callers can chain reads
// without checking each one.
int read_or_throw(ParameterGroup* group, const char* name, int record, int field) {
  int value = 0;
  if (!group->read_int(name, record, field, value)) {
    throw std::runtime_error(std::string("parameter not readable: ") + name);
  }
  return value;
}

struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Number of precincts of one resolution of one tile-component in one direction.
std::int64_t precincts_across(Range tile_component, int shift_down, int precinct_exponent) {
  // Scales both ends of the range by 2^shift_down with ceiling division, then counts the aligned
  // cells of 2^precinct_exponent that cover it. For example, [3, 20) with shift 1 becomes [2, 10);
  // with exponent 2 that is ceil_div(10, 4) - floor_div(2, 4) = 3 - 0 = 3 precincts.
  const std::int64_t divisor = std::int64_t{1} << shift_down;
  const std::int64_t start = ceil_div(tile_component.start, divisor);
  const std::int64_t end = ceil_div(tile_component.end, divisor);
  // An empty range has no precincts. Without this check, start = end = 5 with cells of 4 would
  // give ceil_div(5, 4) - floor_div(5, 4) = 1.
  if (end <= start) return 0;
  const std::int64_t size = std::int64_t{1} << precinct_exponent;
  return ceil_div(end, size) - floor_div(start, size);
}

// Gives the smallest exponent with 2^exponent >= value, capped at 30. For example, 64 gives 6, 100
// rounds up to 7, and any value of 1 or less gives 0.
int exponent_of(int value) {
  int exponent = 0;
  while ((1 << exponent) < value && exponent < 30) ++exponent;
  return exponent;
}

// Counts the packets of a tile in three steps: the tile's rectangle is clipped to the image,
// scaled by each component's sub-sampling, and then, for every resolution, the precincts across
// times the precincts down times the layers are added up.
std::int64_t packet_count(ParameterGroup* head, int tile, const TileGrid& grid) {
  ParameterGroup* cod_group = head->lookup_group("COD");
  const int components = read_or_throw(head, "components", 0, 0);
  // Tiles are numbered row by row, so p is the tile's column and q its row. Field 1 of each SIZ
  // record is the horizontal value and field 0 the vertical one.
  const std::int64_t p = tile % grid.across;
  const std::int64_t q = tile / grid.across;
  Range x{std::max<std::int64_t>(
              read_or_throw(head, "tile_origin", 0, 1) + p * read_or_throw(head, "tile_size", 0, 1),
              read_or_throw(head, "image_origin", 0, 1)),
          std::min<std::int64_t>(read_or_throw(head, "tile_origin", 0, 1) +
                                     (p + 1) * read_or_throw(head, "tile_size", 0, 1),
                                 read_or_throw(head, "extent", 0, 1))};
  Range y{std::max<std::int64_t>(
              read_or_throw(head, "tile_origin", 0, 0) + q * read_or_throw(head, "tile_size", 0, 0),
              read_or_throw(head, "image_origin", 0, 0)),
          std::min<std::int64_t>(read_or_throw(head, "tile_origin", 0, 0) +
                                     (q + 1) * read_or_throw(head, "tile_size", 0, 0),
                                 read_or_throw(head, "extent", 0, 0))};
  std::int64_t packets = 0;
  for (int c = 0; c < components; ++c) {
    ParameterGroup* cod = cod_group->object_for(tile, c, 0, true);
    const int levels = read_or_throw(cod, "levels", 0, 0);
    const int layers = read_or_throw(cod, "layers", 0, 0);
    bool use_precincts = false;
    // The return value is ignored: an unreadable flag leaves use_precincts false, so the 2^15
    // cells below apply.
    cod->read_bool("use_precincts", 0, 0, use_precincts);
    const int sy = read_or_throw(head, "subsampling", c, 0);
    const int sx = read_or_throw(head, "subsampling", c, 1);
    const Range cx{ceil_div(x.start, sx), ceil_div(x.end, sx)};
    const Range cy{ceil_div(y.start, sy), ceil_div(y.end, sy)};
    for (int r = 0; r <= levels; ++r) {
      int exponent_y = 15;
      int exponent_x = 15;
      if (use_precincts) {
        // Resolution r = 0 is the lowest, scaled down by 2^levels, and the precinct_size records
        // are indexed by levels - r.
        exponent_y = exponent_of(read_or_throw(cod, "precinct_size", levels - r, 0));
        exponent_x = exponent_of(read_or_throw(cod, "precinct_size", levels - r, 1));
      }
      packets += precincts_across(cx, levels - r, exponent_x) *
                 precincts_across(cy, levels - r, exponent_y) * layers;
    }
  }
  return packets;
}

// Builds one tile-part. The tile's header segments and the packet body are assembled first,
// because the tile-part length in the SOT segment has to include both.
void write_empty_tile(ParameterGroup* head, int tile, const TileGrid& grid,
                      std::vector<std::uint8_t>& codestream) {
  VectorOutput header;
  head->write_all_segments(&header, tile, 0);
  ParameterGroup* cod = head->lookup_group("COD")->object_for(tile, -1, 0, true);
  bool sop = false;
  bool eph = false;
  cod->read_bool("sop_markers", 0, 0, sop);
  cod->read_bool("eph_markers", 0, 0, eph);
  std::vector<std::uint8_t> body;
  const std::int64_t packets = packet_count(head, tile, grid);
  for (std::int64_t i = 0; i < packets; ++i) {
    if (sop) {
      // SOP segment: marker, length 4, and the packet's sequence number. Only the low 16 bits of i
      // are written, so the number wraps after 65535.
      const std::uint8_t marker[] = {
          0xFF, 0x91, 0x00, 0x04, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
      body.insert(body.end(), std::begin(marker), std::end(marker));
    }
    body.push_back(0x00);  // an empty packet: its first header bit is 0
    if (eph) {
      body.push_back(0xFF);
      body.push_back(0x92);
    }
  }
  const std::vector<std::uint8_t>& header_bytes = header.bytes();
  // The length is the 12-byte SOT segment, plus the header, plus the 2-byte SOD marker, plus the
  // body. For example, an empty header and 3 bare packets give 12 + 0 + 2 + 3 = 17.
  const std::uint32_t length = 12 + static_cast<std::uint32_t>(header_bytes.size()) + 2 +
                               static_cast<std::uint32_t>(body.size());
  // Lsot is 10, then the 16-bit tile index and the 32-bit tile-part length, then tile-part 0 of 1.
  const std::uint8_t sot[] = {0xFF,
                              0x90,
                              0x00,
                              0x0A,
                              static_cast<std::uint8_t>(tile >> 8),
                              static_cast<std::uint8_t>(tile),
                              static_cast<std::uint8_t>(length >> 24),
                              static_cast<std::uint8_t>(length >> 16),
                              static_cast<std::uint8_t>(length >> 8),
                              static_cast<std::uint8_t>(length),
                              0x00,
                              0x01};
  codestream.insert(codestream.end(), std::begin(sot), std::end(sot));
  codestream.insert(codestream.end(), header_bytes.begin(), header_bytes.end());
  codestream.push_back(0xFF);
  codestream.push_back(0x93);
  codestream.insert(codestream.end(), body.begin(), body.end());
}

// Each segment is a 16-bit code followed by a 16-bit length that counts itself but not the code,
// so the body is the length minus 2 bytes. The walk stops at SOT, SOD or EOC, or when fewer than 4
// bytes remain.
std::vector<Segment> split_segments(const std::vector<std::uint8_t>& bytes, size_t position) {
  std::vector<Segment> segments;
  while (position + 4 <= bytes.size()) {
    const int code = (bytes[position] << 8) | bytes[position + 1];
    if (code == 0xFF90 || code == 0xFF93 || code == 0xFFD9) break;
    const size_t length = (bytes[position + 2] << 8) | bytes[position + 3];
    // A length that cannot hold its own field, or a segment that runs past the end, gives an empty
    // result rather than a partial list.
    if (length < 2 || position + 2 + length > bytes.size()) return {};
    Segment segment;
    segment.code = code;
    segment.body.assign(bytes.begin() + position + 4, bytes.begin() + position + 2 + length);
    segments.push_back(std::move(segment));
    position += 2 + length;
  }
  return segments;
}

}  // namespace

// Each count is the ceiling of (extent - tile origin) / tile size. For example, an extent of 100,
// an origin of 0 and a tile size of 64 give 2 tiles.
TileGrid tile_grid_of(ParameterGroup* siz) {
  TileGrid grid;
  const std::int64_t tile_width = read_or_throw(siz, "tile_size", 0, 1);
  const std::int64_t tile_height = read_or_throw(siz, "tile_size", 0, 0);
  grid.across = ceil_div(
      read_or_throw(siz, "extent", 0, 1) - read_or_throw(siz, "tile_origin", 0, 1), tile_width);
  grid.down = ceil_div(read_or_throw(siz, "extent", 0, 0) - read_or_throw(siz, "tile_origin", 0, 0),
                       tile_height);
  return grid;
}

namespace {

// The SIZ group becomes the head, with no tile or component records. CRG gets no tile records, and
// POC, CRG and the layout group get no component records. Every other group gets both counts.
void attach_groups(SizParameters* siz, int tiles, int components) {
  siz->attach_to_list(nullptr, -1, -1, 0, 0);
  std::unique_ptr<ParameterGroup> groups[] = {
      std::make_unique<CodParameters>(), std::make_unique<QcdParameters>(),
      std::make_unique<RgnParameters>(), std::make_unique<PocParameters>(),
      std::make_unique<CrgParameters>(), std::make_unique<LayoutParameters>()};
  for (auto& group : groups) {
    const bool per_component = std::string(group->name()) != "POC" &&
                               std::string(group->name()) != "CRG" &&
                               std::string(group->name()) != LayoutParameters::kGroupName;
    const bool per_tile = std::string(group->name()) != "CRG";
    group->attach_to_list(siz, -1, -1, per_tile ? tiles : 0, per_component ? components : 0);
    // This runs only after attach_to_list has returned. If an attach throws, the groups still in
    // the array are freed by their unique_ptrs.
    group.release();  // the list head owns it now
  }
}

}  // namespace

void build_parameter_list(SizParameters* siz) {
  const TileGrid grid = tile_grid_of(siz);
  // Tile indices are written as 16 bits in the SOT segment, so a larger grid could not be
  // numbered.
  if (grid.count() > 65535) throw std::runtime_error("too many tiles for a test list");
  attach_groups(siz, static_cast<int>(grid.count()), read_or_throw(siz, "components", 0, 0));
}

std::unique_ptr<SizParameters> make_parameter_list(int tiles, int components) {
  auto siz = std::make_unique<SizParameters>();
  attach_groups(siz.get(), tiles, components);
  return siz;
}

std::string error_text_of(const std::function<void()>& action) {
  std::string warnings;
  return error_text_of(action, warnings);
}

std::string error_text_of(const std::function<void()>& action, std::string& warning_text) {
  // Errors of the action throw; whatever sinks were installed before come back after.
  MessageSink* previous_errors = installed_error_sink();
  MessageSink* previous_warnings = installed_warning_sink();
  ThrowingSink errors;
  RecordingSink warnings;
  install_error_sink(&errors);
  install_warning_sink(&warnings);
  std::string text;
  try {
    action();
  } catch (const SinkError& error) {
    text = error.what();
  }
  install_error_sink(previous_errors);
  install_warning_sink(previous_warnings);
  // The warnings are copied out before the recording sink goes out of scope.
  warning_text = warnings.text();
  return text;
}

std::vector<std::string> apply_texts_and_build(SizParameters* siz,
                                               const std::vector<std::string>& texts) {
  std::vector<std::string> later;
  for (const std::string& text : texts) {
    // A text that SIZ rejects is retried after the build, because the other groups exist only once
    // build_parameter_list has attached them.
    if (!siz->apply_text(text.c_str())) later.push_back(text);
  }
  // The driver's defaults for what SIZ leaves to the application: unsigned samples
  // and no sub-sampling unless component sizes say otherwise.
  bool is_signed = false;
  // The default is stored only when SIZ lacks a signed value. Sub-sampling {1, 1} is stored only
  // when neither sub-sampling nor component sizes were given.
  if (!siz->read_bool("signed", 0, 0, is_signed)) siz->store_bool("signed", 0, 0, false);
  if (siz->own_record_count("subsampling") == 0 && siz->own_record_count("component_size") == 0) {
    siz->store_int("subsampling", 0, 0, 1);
    siz->store_int("subsampling", 0, 1, 1);
  }
  // The SIZ group is finalized before the build, because tile_grid_of and the component count read
  // its values.
  siz->finalize();
  build_parameter_list(siz);
  std::vector<std::string> unknown;
  for (const std::string& text : later) {
    if (!siz->apply_text(text.c_str())) unknown.push_back(text);
  }
  return unknown;
}

std::vector<std::uint8_t> write_header_and_empty_tiles(ParameterGroup* head) {
  // The codestream begins with the SOC marker. The main header is written with tile -1, and the
  // tiles follow in index order.
  std::vector<std::uint8_t> codestream = {0xFF, 0x4F};
  {
    VectorOutput header;
    head->write_all_segments(&header, -1, 0);
    codestream.insert(codestream.end(), header.bytes().begin(), header.bytes().end());
  }
  const TileGrid grid = tile_grid_of(head);
  for (std::int64_t tile = 0; tile < grid.count(); ++tile) {
    write_empty_tile(head, static_cast<int>(tile), grid, codestream);
  }
  // EOC marker.
  codestream.push_back(0xFF);
  codestream.push_back(0xD9);
  return codestream;
}

std::vector<Segment> main_header_segments(const std::vector<std::uint8_t>& codestream) {
  // Anything that does not start with SOC gives an empty list.
  if (codestream.size() < 2 || codestream[0] != 0xFF || codestream[1] != 0x4F) return {};
  return split_segments(codestream, 2);
}

std::vector<Segment> segments_of_header(const std::vector<std::uint8_t>& header) {
  return split_segments(header, 0);
}

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  // A file that cannot be opened yields an empty vector, since the iterator range is then empty.
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>());
}

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Room for two lowercase hex digits and the terminating NUL.
  char digits[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

}  // namespace jp2codec::testing
