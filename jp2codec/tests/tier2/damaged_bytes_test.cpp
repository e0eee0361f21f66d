// One damaged byte in the structure of a small peer codestream (main-header marker
// codes, segment lengths and component count, TLM, and every byte of the tile-part
// headers: SOT, PLT, SOD) read in strict mode from a seekable and from a sequential
// source: either the codestream decodes to the samples of the undamaged one (the
// byte did not matter, such as a comment's text or a TLM that the walk agrees with)
// or the damage is reported. A damaged value of the coding parameters may describe
// another valid image: those bytes are read only for the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jp2codec/byte_io.h"
#include "jp2codec/codestream.h"
#include "support/image_files.h"
#include "support/io_memory_streams.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"
#include "tier2/tile_decoder.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::ReadingPlan;
using testing::TileSamples;

// opj_compress -p RPCL -n 3 -r 4,1 -t 16,12 -TP R -TLM -PLT -SOP -EPH: 2 x 2 tiles
// of 3 tile-parts each, PLT in every tile-part header, TLM in the main header.
const char kIndexedPeerCodestream[] = JP2CODEC_TEST_DATA "/tier2/rpcl_indexed_small.j2k";

std::uint16_t two_bytes(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The byte offsets whose damage must be decoded the same or reported (structure),
// and the others of the main header (values), read without a verdict.
struct DamagePlaces {
  std::vector<std::size_t> structure;
  std::vector<std::size_t> values;
};

DamagePlaces damage_places(const Bytes& bytes) {
  DamagePlaces places;
  std::size_t at = 2;
  // Main header, up to the first SOT.
  while (at + 4 <= bytes.size() && two_bytes(bytes, at) != 0xFF90) {
    const std::uint16_t code = two_bytes(bytes, at);
    const std::size_t end = at + 2 + two_bytes(bytes, at + 2);
    for (std::size_t i = at; i < end; ++i) {
      const std::size_t offset = i - at;
      const bool structure = offset < 4 || code == 0xFF55 || code == 0xFF64 ||
                             (code == 0xFF51 && (offset == 38 || offset == 39));  // Csiz
      (structure ? places.structure : places.values).push_back(i);
    }
    at = end;
  }
  // Every tile-part header: SOT, its segments, SOD.
  while (at + 12 <= bytes.size() && two_bytes(bytes, at) == 0xFF90) {
    const std::size_t sot = at;
    const std::uint32_t psot = (std::uint32_t{bytes[at + 6]} << 24) | (bytes[at + 7] << 16) |
                               (bytes[at + 8] << 8) | bytes[at + 9];
    at += 12;
    while (at + 2 <= bytes.size() && two_bytes(bytes, at) != 0xFF93) at += 2 + two_bytes(bytes, at + 2);
    for (std::size_t i = sot; i < at + 2; ++i) places.structure.push_back(i);
    if (psot == 0) break;
    at = sot + psot;
  }
  return places;
}

// The samples, or empty with the error's text in error.
TileSamples read_strictly(const Bytes& bytes, std::uint32_t flags, std::string& error) {
  testing::ScopedTestSinks sinks;
  ReadingPlan plan;
  plan.source_flags = flags;
  plan.strict = true;
  error.clear();
  try {
    return read_codestream(bytes, plan).samples;
  } catch (const testing::SinkError& thrown) {
    error = thrown.what();
  }
  return {};
}

TEST(DamagedBytesTest, EveryDamagedStructureByteOfAPeerCodestreamDecodesTheSameOrIsReported) {
  const Bytes original = testing::file_bytes(kIndexedPeerCodestream);
  ASSERT_EQ(testing::tile_part_places(original).size(), 12u);
  std::string error;
  const TileSamples reference = read_strictly(original, CodestreamSource::seekable, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(reference.size(), 4u);
  const DamagePlaces places = damage_places(original);
  ASSERT_GT(places.structure.size(), 200u);
  std::string silent;
  int silent_count = 0;
  const auto damage_at = [&](std::size_t at, bool judged) {
    const std::uint8_t was = original[at];
    const std::set<std::uint8_t> values = {static_cast<std::uint8_t>(was + 1), static_cast<std::uint8_t>(was - 1),
                                           0x00, 0xFF};
    for (const std::uint8_t value : values) {
      if (value == was) continue;
      Bytes bytes = original;
      bytes[at] = value;
      for (const std::uint32_t flags : {std::uint32_t{CodestreamSource::seekable}, std::uint32_t{0}}) {
        const TileSamples samples = read_strictly(bytes, flags, error);
        if (!judged || !error.empty() || samples == reference) continue;
        if (++silent_count <= 40) {
          silent += "\n  byte " + std::to_string(at) + " " + std::to_string(was) + " -> " + std::to_string(value) +
                    (flags != 0 ? " (seekable)" : " (sequential)");
        }
      }
    }
  };
  for (const std::size_t at : places.structure) damage_at(at, true);
  for (const std::size_t at : places.values) damage_at(at, false);
  EXPECT_EQ(silent_count, 0) << "read without a word, with other samples:" << silent;
}

// ---------------------------------------------------------------------------------
// The tile-part structure of tiled codestreams written by opj_compress, grk_compress
// (made at test time from a small grey image) and this codec: every byte of every
// SOT segment, TLM segment, PLT segment and SOD marker changed, spare bytes put at
// the end of a tile-part, tile-parts taken out, TNsot set to 0 with and without the
// tile's last tile-part, the last tile-part made open-ended (Psot 0) and cut all
// along it, two neighbouring PLT lengths shifted against each other, and the first
// packet of a tile-part with PLT emptied. Each damaged codestream is read in normal,
// strict and recovery mode from a seekable source that refuses jumps past its data
// (as a file does), a sequential one, a seekable one that keeps its decoded data
// (every tile read twice), a seekable one restricted to a region, and seekable,
// sequential and region reads limited in bytes (only changes that move no byte are
// judged there, against the undamaged codestream read with the same limit). Some
// fixtures have their TLM and PLT split over many segments (the Ztlm and Zplt of
// two segments also exchanged), others change progression along the way. Where the
// samples come out other than the undamaged codestream's, the damage is reported:
// an error in normal and strict mode, an error or a warning in recovery mode. The
// undamaged variants (TNsot 0 on every tile-part of a tile; an open-ended last
// tile-part without TLM) read to the same samples without an error.

Bytes from_file(const std::string& path) { return testing::file_bytes(path.c_str()); }

bool tool_present(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void put_two(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

std::uint32_t four_bytes(const Bytes& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

void put_four(Bytes& bytes, std::size_t at, std::uint32_t value) {
  put_two(bytes, at, value >> 16);
  put_two(bytes, at + 2, value & 0xFFFF);
}

// Where a codestream's tile-part structure lies.
struct TlmEntry {
  std::size_t offset;  // of Ttlm (of Ptlm when there is none)
  int tile_bytes;      // 0, 1 or 2
  int length_bytes;    // 2 or 4
};
struct TlmSegment {
  std::size_t offset;  // of the marker
  std::size_t end;
  int index = 0;  // Ztlm or Zplt
};
struct PltLength {
  std::size_t offset;
  int bytes;
  std::uint32_t value;
};
struct TilePart {
  std::size_t sot;
  std::size_t sod;  // of the SOD marker
  std::size_t end;  // after its last data byte
  int tile;
  int tnsot;
  std::vector<TlmSegment> plt;  // its PLT segments
  std::vector<PltLength> lengths;
};
struct Structure {
  std::vector<TlmSegment> tlm;
  std::vector<TlmEntry> entries;  // in tile-part order
  std::vector<TilePart> parts;
};

Structure structure_of(const Bytes& bytes) {
  Structure s;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && two_bytes(bytes, at) != 0xFF90) {
    const std::size_t end = at + 2 + two_bytes(bytes, at + 2);
    if (two_bytes(bytes, at) == 0xFF55) s.tlm.push_back({at, end, bytes[at + 4]});
    at = end;
  }
  // The entries in Ztlm order, which need not be the order of the segments.
  std::vector<TlmSegment> by_index = s.tlm;
  std::stable_sort(by_index.begin(), by_index.end(),
                   [](const TlmSegment& a, const TlmSegment& b) { return a.index < b.index; });
  for (const TlmSegment& tlm : by_index) {
    const int stlm = bytes[tlm.offset + 5];
    const int tile_bytes = (stlm >> 4) & 3;
    const int length_bytes = (stlm & 0x40) != 0 ? 4 : 2;
    for (std::size_t e = tlm.offset + 6; e + tile_bytes + length_bytes <= tlm.end; e += tile_bytes + length_bytes) {
      s.entries.push_back({e, tile_bytes, length_bytes});
    }
  }
  while (at + 12 <= bytes.size() && two_bytes(bytes, at) == 0xFF90) {
    TilePart part;
    part.sot = at;
    part.tile = two_bytes(bytes, at + 4);
    part.tnsot = bytes[at + 11];
    const std::uint32_t psot = four_bytes(bytes, at + 6);
    part.end = psot == 0 ? bytes.size() - 2 : at + psot;
    at += 12;
    while (at + 4 <= bytes.size() && two_bytes(bytes, at) != 0xFF93) {
      const std::size_t end = at + 2 + two_bytes(bytes, at + 2);
      if (two_bytes(bytes, at) == 0xFF58) {
        part.plt.push_back({at, end, bytes[at + 4]});
        std::uint32_t value = 0;
        std::size_t first = at + 5;
        for (std::size_t k = at + 5; k < end; ++k) {
          value = (value << 7) | (bytes[k] & 0x7F);
          if ((bytes[k] & 0x80) == 0) {
            part.lengths.push_back({first, static_cast<int>(k + 1 - first), value});
            value = 0;
            first = k + 1;
          }
        }
      }
      at = end;
    }
    part.sod = at;
    s.parts.push_back(part);
    if (psot == 0) break;
    at = part.end;
  }
  return s;
}

// The same codestream with its index segments split: every TLM entry in a segment
// of its own, the segments placed in the reverse of their Ztlm order (a reader
// takes them by Ztlm), and the PLT lengths of every tile-part in segments of three
// (so that the lengths of a precinct of two layers run on into the next segment);
// Psot and Ptlm grow by the bytes added. A whole codestream, which the sweep then
// damages in each of its many segments.
Bytes split_index_segments(const Bytes& original) {
  const Structure s = structure_of(original);
  if (s.parts.empty()) return original;
  // Tile-parts first: their new lengths go into the TLM entries.
  std::vector<Bytes> parts;
  for (const TilePart& part : s.parts) {
    std::vector<Bytes> lengths;  // the Iplt bytes of each length
    for (const PltLength& length : part.lengths) {
      lengths.emplace_back(original.begin() + static_cast<std::ptrdiff_t>(length.offset),
                           original.begin() + static_cast<std::ptrdiff_t>(length.offset) + length.bytes);
    }
    const std::size_t per_segment = std::max<std::size_t>(3, (lengths.size() + 254) / 255);
    Bytes plt;
    for (std::size_t i = 0, z = 0; i < lengths.size(); i += per_segment, ++z) {
      Bytes body = {static_cast<std::uint8_t>(z)};
      for (std::size_t j = i; j < std::min(lengths.size(), i + per_segment); ++j) {
        body.insert(body.end(), lengths[j].begin(), lengths[j].end());
      }
      plt.insert(plt.end(), {0xFF, 0x58, 0, 0});
      put_two(plt, plt.size() - 2, static_cast<std::uint32_t>(body.size() + 2));
      plt.insert(plt.end(), body.begin(), body.end());
    }
    Bytes bytes(original.begin() + static_cast<std::ptrdiff_t>(part.sot),
                original.begin() + static_cast<std::ptrdiff_t>(part.sot) + 12);
    bool plt_placed = false;
    for (std::size_t at = part.sot + 12; at < part.sod;) {
      const std::size_t end = at + 2 + two_bytes(original, at + 2);
      if (two_bytes(original, at) != 0xFF58) {
        bytes.insert(bytes.end(), original.begin() + static_cast<std::ptrdiff_t>(at),
                     original.begin() + static_cast<std::ptrdiff_t>(end));
      } else if (!plt_placed) {
        bytes.insert(bytes.end(), plt.begin(), plt.end());
        plt_placed = true;
      }
      at = end;
    }
    bytes.insert(bytes.end(), original.begin() + static_cast<std::ptrdiff_t>(part.sod),
                 original.begin() + static_cast<std::ptrdiff_t>(part.end));
    if (four_bytes(original, part.sot + 6) != 0) put_four(bytes, 6, static_cast<std::uint32_t>(bytes.size()));
    parts.push_back(std::move(bytes));
  }
  Bytes tlm;
  if (!s.tlm.empty()) {
    const std::uint8_t stlm = original[s.tlm[0].offset + 5];
    std::vector<Bytes> segments;
    for (std::size_t k = 0; k < s.entries.size(); ++k) {
      const TlmEntry& entry = s.entries[k];
      Bytes segment = {0xFF, 0x55, 0, 0, static_cast<std::uint8_t>(k), stlm};
      segment.insert(segment.end(), original.begin() + static_cast<std::ptrdiff_t>(entry.offset),
                     original.begin() + static_cast<std::ptrdiff_t>(entry.offset) + entry.tile_bytes + entry.length_bytes);
      put_two(segment, 2, static_cast<std::uint32_t>(segment.size() - 2));
      const std::size_t length_at = 6 + static_cast<std::size_t>(entry.tile_bytes);
      const std::uint32_t length = k < parts.size() ? static_cast<std::uint32_t>(parts[k].size()) : 0;
      if (entry.length_bytes == 4) {
        put_four(segment, length_at, length);
      } else {
        put_two(segment, length_at, length);
      }
      segments.push_back(std::move(segment));
    }
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment) {
      tlm.insert(tlm.end(), segment->begin(), segment->end());
    }
  }
  Bytes out(original.begin(), original.begin() + 2);
  bool tlm_placed = false;
  for (std::size_t at = 2; at < s.parts[0].sot;) {
    const std::size_t end = at + 2 + two_bytes(original, at + 2);
    if (two_bytes(original, at) != 0xFF55) {
      out.insert(out.end(), original.begin() + static_cast<std::ptrdiff_t>(at),
                 original.begin() + static_cast<std::ptrdiff_t>(end));
    } else if (!tlm_placed) {
      out.insert(out.end(), tlm.begin(), tlm.end());
      tlm_placed = true;
    }
    at = end;
  }
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  out.insert(out.end(), original.begin() + static_cast<std::ptrdiff_t>(s.parts.back().end), original.end());
  return out;
}

// One changed codestream: what was done, and whether it is still whole (it must
// then read as the original without an error).
struct Variant {
  std::string kind;  // the field or change, for the summary
  std::string what;
  Bytes bytes;
  bool whole = false;
  // How far into the codestream its effects may lie: a read limited to fewer bytes
  // may end before any sign of the damage, and is not judged.
  std::size_t reaches = SIZE_MAX;
};

// Adds n to the tile-part length of tile-part k in its SOT and TLM entry.
void grow_tile_part(Bytes& bytes, const Structure& s, std::size_t k, int n) {
  put_four(bytes, s.parts[k].sot + 6, four_bytes(bytes, s.parts[k].sot + 6) + n);
  if (k >= s.entries.size()) return;
  const TlmEntry& entry = s.entries[k];
  const std::size_t at = entry.offset + entry.tile_bytes;
  if (entry.length_bytes == 4) {
    put_four(bytes, at, four_bytes(bytes, at) + n);
  } else {
    put_two(bytes, at, two_bytes(bytes, at) + n);
  }
}

// Takes tile-parts out, with their TLM entries.
void remove_tile_parts(Bytes& bytes, const Structure& s, std::vector<std::size_t> parts) {
  std::sort(parts.rbegin(), parts.rend());
  for (const std::size_t k : parts) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(s.parts[k].sot),
                bytes.begin() + static_cast<std::ptrdiff_t>(s.parts[k].end));
  }
  // Entries from the last in the main header back (segments need not lie in Ztlm order).
  std::vector<TlmEntry> entries;
  for (const std::size_t k : parts) {
    if (k < s.entries.size()) entries.push_back(s.entries[k]);
  }
  std::sort(entries.begin(), entries.end(), [](const TlmEntry& a, const TlmEntry& b) { return a.offset > b.offset; });
  for (const TlmEntry& entry : entries) {
    std::size_t from = entry.offset;
    std::size_t size = static_cast<std::size_t>(entry.tile_bytes + entry.length_bytes);
    for (const TlmSegment& tlm : s.tlm) {
      if (entry.offset < tlm.offset || entry.offset >= tlm.end) continue;
      if (two_bytes(bytes, tlm.offset + 2) == 4 + size) {  // its only entry: the segment goes
        from = tlm.offset;
        size = tlm.end - tlm.offset;
      } else {
        put_two(bytes, tlm.offset + 2, static_cast<std::uint32_t>(two_bytes(bytes, tlm.offset + 2) - size));
      }
    }
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
  }
}

std::string part_name(const Structure& s, std::size_t k) {
  return "tile-part " + std::to_string(k) + " (tile " + std::to_string(s.parts[k].tile) + ")";
}

std::vector<Variant> damaged_variants(const Bytes& original) {
  const Structure s = structure_of(original);
  std::vector<Variant> variants;
  // Single bytes: TLM segments, SOT segments, PLT segments, SOD markers.
  struct Place {
    std::size_t at;
    std::string field;
    std::string name;
    std::size_t reaches;
  };
  std::vector<Place> places;
  // The end of the last tile-part of tile t, and of tile-part k's successor.
  const auto tile_end = [&s](int t) {
    std::size_t end = 0;
    for (const TilePart& part : s.parts) {
      if (part.tile == t) end = std::max(end, part.end);
    }
    return end;
  };
  const auto after_part = [&s](std::size_t k) { return s.parts[std::min(k + 1, s.parts.size() - 1)].end; };
  const char* const tlm_fields[] = {"TLM marker", "TLM marker", "Ltlm", "Ltlm", "Ztlm", "Stlm"};
  for (const TlmSegment& tlm : s.tlm) {
    for (std::size_t i = tlm.offset; i < tlm.offset + 6; ++i) {
      places.push_back({i, tlm_fields[i - tlm.offset], "TLM byte " + std::to_string(i - tlm.offset), SIZE_MAX});
    }
  }
  for (std::size_t e = 0; e < s.entries.size(); ++e) {
    const TlmEntry& entry = s.entries[e];
    for (int i = 0; i < entry.tile_bytes + entry.length_bytes; ++i) {
      places.push_back({entry.offset + i, i < entry.tile_bytes ? "Ttlm" : "Ptlm",
                        "TLM entry " + std::to_string(e) + " byte " + std::to_string(i),
                        e < s.parts.size() ? after_part(e) : SIZE_MAX});
    }
  }
  const char* const sot_fields[] = {"SOT marker", "SOT marker", "Lsot", "Lsot", "Isot", "Isot",
                                    "Psot",       "Psot",       "Psot", "Psot", "TPsot", "TNsot"};
  const char* const plt_fields[] = {"PLT marker", "PLT marker", "Lplt", "Lplt", "Zplt"};
  for (std::size_t k = 0; k < s.parts.size(); ++k) {
    const TilePart& part = s.parts[k];
    for (std::size_t i = part.sot; i < part.sot + 12; ++i) {
      // Another tile named, or another count or length: the tile's (and the other
      // tile's) later tile-parts show it.
      const int named = i - part.sot == 4 ? part.tile + 256 : i - part.sot == 5 ? part.tile + 1 : part.tile;
      places.push_back({i, sot_fields[i - part.sot], part_name(s, k) + " SOT byte " + std::to_string(i - part.sot),
                        std::max({tile_end(part.tile), tile_end(named), tile_end(part.tile - 1), tile_end(0), after_part(k)})});
    }
    for (const TlmSegment& plt : part.plt) {
      for (std::size_t i = plt.offset; i < plt.end; ++i) {
        places.push_back({i, i - plt.offset < 5 ? plt_fields[i - plt.offset] : "Iplt",
                          part_name(s, k) + " PLT byte " + std::to_string(i - plt.offset), part.end});
      }
    }
    places.push_back({part.sod, "SOD marker", part_name(s, k) + " SOD byte 0", part.end});
    places.push_back({part.sod + 1, "SOD marker", part_name(s, k) + " SOD byte 1", part.end});
  }
  for (const auto& [at, field, name, reaches] : places) {
    // A marker or segment length changed once; a field up, down and to 0.
    const bool framing = field.find("marker") != std::string::npos || field[0] == 'L';
    const std::uint8_t was = original[at];
    std::set<std::uint8_t> values = {static_cast<std::uint8_t>(was + 1)};
    if (!framing) values.insert({static_cast<std::uint8_t>(was - 1), std::uint8_t{0}});
    for (const std::uint8_t value : values) {
      if (value == was) continue;
      Variant v{field, "byte " + std::to_string(at) + " = " + std::to_string(value) + " (" + name + ", was " +
                    std::to_string(was) + ")",
                original, false, reaches};
      v.bytes[at] = value;
      variants.push_back(std::move(v));
    }
  }
  // Bytes that no packet claims: two zero bytes after the data of a tile-part, its
  // lengths grown to hold them.
  for (std::size_t k = 0; k < s.parts.size(); ++k) {
    Variant v{"spare bytes", "2 bytes 00 after " + part_name(s, k) + ", its lengths raised", original};
    grow_tile_part(v.bytes, s, k, 2);
    v.bytes.insert(v.bytes.begin() + static_cast<std::ptrdiff_t>(s.parts[k].end), 2, std::uint8_t{0});
    variants.push_back(std::move(v));
  }
  // Tile-parts taken out (with their TLM entries), one or a tile's last two. (A tile
  // without any tile-part is whole and empty, as peers read it: not judged here.)
  std::map<int, std::vector<std::size_t>> parts_of_tile;
  for (std::size_t k = 0; k < s.parts.size(); ++k) parts_of_tile[s.parts[k].tile].push_back(k);
  for (std::size_t k = 0; k < s.parts.size(); ++k) {
    if (parts_of_tile[s.parts[k].tile].size() == 1) continue;
    Variant v{"tile-part taken out", part_name(s, k) + " taken out", original};
    remove_tile_parts(v.bytes, s, {k});
    variants.push_back(std::move(v));
  }
  for (const auto& [tile, parts] : parts_of_tile) {
    if (parts.size() >= 3) {
      Variant v{"tile-part taken out", "the last two tile-parts of tile " + std::to_string(tile) + " taken out", original};
      remove_tile_parts(v.bytes, s, {parts.back(), parts[parts.size() - 2]});
      variants.push_back(std::move(v));
    }
    if (parts.size() < 2) continue;
    // TNsot 0 on every tile-part of the tile: whole; without its last tile-part: cut.
    Variant zero{"TNsot 0", "TNsot 0 on every tile-part of tile " + std::to_string(tile), original, true, 0};
    for (const std::size_t k : parts) zero.bytes[s.parts[k].sot + 11] = 0;
    Variant cut{"TNsot 0, last taken out", zero.what + ", its last taken out", zero.bytes};
    remove_tile_parts(cut.bytes, s, {parts.back()});
    variants.push_back(std::move(zero));
    variants.push_back(std::move(cut));
  }
  // The last tile-part open-ended (Psot 0), whole and cut at any byte from its SOT
  // on, with and without EOC after the cut.
  const TilePart& last = s.parts.back();
  Bytes open = original;
  put_four(open, last.sot + 6, 0);
  variants.push_back({"Psot 0", "Psot 0 in the last tile-part", open, s.tlm.empty(), s.tlm.empty() ? 0 : SIZE_MAX});
  const std::size_t data = last.sod + 2;
  for (std::size_t cut = last.sot; cut < last.end; ++cut) {
    // Every third byte of the header, every second of the first 40 data bytes and
    // the last 16, and 12 places in between.
    const bool kept = cut < data ? (cut - last.sot) % 3 == 0
                      : cut <= data + 40 || cut + 16 >= last.end
                          ? (cut - data) % 2 == 0
                          : (cut - data) % std::max<std::size_t>(1, (last.end - data) / 12) == 0;
    if (!kept) continue;
    for (const bool eoc : {true, false}) {
      if (eoc && cut == last.sot && parts_of_tile[last.tile].size() == 1) continue;  // the tile left out
      Variant v{eoc ? "Psot 0, cut, EOC" : "Psot 0, cut", "Psot 0 in the last tile-part, cut at byte " + std::to_string(cut) +
                    " (" + std::to_string(last.end - cut) + " before its end)" +
                    (eoc ? " with EOC after it" : " without EOC"),
                Bytes(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(cut))};
      if (eoc) v.bytes.insert(v.bytes.end(), {0xFF, 0xD9});
      variants.push_back(std::move(v));
    }
  }
  // Two neighbouring one-byte PLT lengths shifted by one in opposite directions, and
  // the first packet header that PLT gives the length of emptied (its first byte 0).
  for (std::size_t k = 0; k < s.parts.size(); ++k) {
    const std::vector<PltLength>& lengths = s.parts[k].lengths;
    std::size_t header = s.parts[k].sod + 2;
    if (header + 6 < s.parts[k].end && two_bytes(original, header) == 0xFF91) header += 6;  // SOP
    if (!lengths.empty() && header < s.parts[k].end && original[header] != 0) {
      Variant v{"PLT packet emptied", part_name(s, k) + " first packet header byte " + std::to_string(header) + " = 0",
                original};
      v.bytes[header] = 0;
      variants.push_back(std::move(v));
    }
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
      const PltLength& a = lengths[i];
      const PltLength& b = lengths[i + 1];
      if (a.bytes != 1 || b.bytes != 1) continue;
      for (const int d : {1, -1}) {
        if (a.value + d < 1 || a.value + d > 0x7F || b.value - d < 1 || b.value - d > 0x7F) continue;
        Variant v{"PLT pair", part_name(s, k) + " PLT lengths " + std::to_string(i) + " and " + std::to_string(i + 1) +
                      (d > 0 ? " +1/-1" : " -1/+1"),
                  original};
        v.bytes[a.offset] = static_cast<std::uint8_t>(a.value + d);
        v.bytes[b.offset] = static_cast<std::uint8_t>(b.value - d);
        variants.push_back(std::move(v));
      }
    }
  }
  // The order of the index segments damaged: the Ztlm of two TLM segments exchanged
  // (their entries then describe the tile-parts in another order), and the Zplt of
  // two PLT segments of a tile-part.
  for (std::size_t i = 0; i + 1 < s.tlm.size(); ++i) {
    Variant v{"Ztlm exchanged", "Ztlm of TLM segments " + std::to_string(i) + " and " + std::to_string(i + 1) + " exchanged",
              original};
    std::swap(v.bytes[s.tlm[i].offset + 4], v.bytes[s.tlm[i + 1].offset + 4]);
    if (v.bytes != original) variants.push_back(std::move(v));
  }
  for (std::size_t k = 0; k < s.parts.size(); ++k) {
    const std::vector<TlmSegment>& plt = s.parts[k].plt;
    for (std::size_t i = 0; i + 1 < plt.size(); ++i) {
      Variant v{"Zplt exchanged", part_name(s, k) + " Zplt of PLT segments " + std::to_string(i) + " and " +
                    std::to_string(i + 1) + " exchanged",
                original};
      std::swap(v.bytes[plt[i].offset + 4], v.bytes[plt[i + 1].offset + 4]);
      v.reaches = s.parts[k].end;
      variants.push_back(std::move(v));
    }
  }
  // The SOP and EPH markers of the first two packets of each tile-part that has
  // them: each byte of the marker code, Lsop and Nsop (up and to 0), and of EPH.
  for (std::size_t k = 0; k < s.parts.size(); ++k) {
    int sops = 0;
    int ephs = 0;
    for (std::size_t at = s.parts[k].sod + 2; at + 1 < s.parts[k].end && (sops < 2 || ephs < 2); ++at) {
      const std::uint16_t code = two_bytes(original, at);
      const bool sop = code == 0xFF91 && at + 6 <= s.parts[k].end && two_bytes(original, at + 2) == 4 && sops < 2;
      const bool eph = code == 0xFF92 && ephs < 2;
      if (!sop && !eph) continue;
      const int size = sop ? 6 : 2;
      for (int i = 0; i < size; ++i) {
        for (const std::uint8_t value : {static_cast<std::uint8_t>(original[at + i] + 1), std::uint8_t{0}}) {
          if (value == original[at + i] || (i < 4 && value == 0)) continue;
          Variant v{sop ? "SOP" : "EPH", part_name(s, k) + (sop ? " SOP " : " EPH ") + "byte " + std::to_string(i) + " = " +
                                             std::to_string(value) + " at " + std::to_string(at + i),
                    original};
          v.bytes[at + i] = value;
          v.reaches = s.parts[k].end;
          variants.push_back(std::move(v));
        }
      }
      (sop ? sops : ephs) += 1;
      at += static_cast<std::size_t>(size - 1);
    }
  }
  return variants;
}

// How a sweep reads: a source kind and a reading mode.
struct SourceKind {
  const char* name;
  std::uint32_t flags;
  bool keep_decoded_data;  // every tile read twice
  bool region;             // a region across the middle tiles
  bool file_like;          // refuses jumps past the end of its data
  int limit_percent = 0;   // a byte limit, this share of the undamaged codestream's size
  bool count_beyond_limit = false;
  int discard_levels = 0;
  int layer_limit = 0;  // 0: all layers
};
const SourceKind kSourceKinds[] = {
    {"seekable", CodestreamSource::seekable, false, false, true},
    {"sequential", 0, false, false, false},
    {"persistent", CodestreamSource::seekable, true, false, false},
    {"region", CodestreamSource::seekable, false, true, false},
    {"seekable, limited", CodestreamSource::seekable, false, false, true, 70},
    {"sequential, limited", 0, false, false, false, 70},
    {"region, limited beyond", CodestreamSource::seekable, false, true, false, 40, true},
};
// Reads that take less than the whole (the first layer only), and every tile read
// twice from a sequential source.
const SourceKind kReducedKinds[] = {
    {"seekable, first layer", CodestreamSource::seekable, false, false, true, 0, false, 0, 1},
    {"sequential, first layer", 0, false, false, false, 0, false, 0, 1},
    {"sequential, persistent", 0, true, false, false},
};
// A resolution fewer: damage that shifts the packets a tile reads (spare bytes at
// the end of a tile-part, a lowered Psot, an SOP segment length) shows only in the
// packets after the shift, which such a read does not want.
const SourceKind kResolutionFewerKinds[] = {
    {"seekable, reduced", CodestreamSource::seekable, false, false, true, 0, false, 1, 0},
    {"sequential, reduced", 0, false, false, false, 0, false, 1, 0},
};
const char* const kModes[] = {"normal", "strict", "recovery"};

using Reading = testing::ReportedReading;

Reading read_as(const Bytes& bytes, const SourceKind& kind, const char* mode, int tile_count,
                const CodecRect& region, std::size_t undamaged_size) {
  testing::ScopedTestSinks sinks;
  ReadingPlan plan;
  plan.source_flags = kind.flags;
  plan.strict = mode[0] == 's';
  plan.recovery = mode[0] == 'r';
  plan.keep_decoded_data = kind.keep_decoded_data;
  plan.refuse_jumps_past_end = kind.file_like;
  if (kind.keep_decoded_data) {
    for (int t = 0; t < tile_count; ++t) plan.order.push_back(t);
    for (int t = tile_count - 1; t >= 0; --t) plan.order.push_back(t);
  }
  plan.restrict_region = kind.region;
  plan.region = region;
  plan.byte_limit = static_cast<std::int64_t>(undamaged_size) * kind.limit_percent / 100;
  plan.count_beyond_limit = kind.count_beyond_limit;
  plan.discard_levels = kind.discard_levels;
  plan.layer_limit = kind.layer_limit;
  return testing::read_reporting(bytes, plan, sinks);
}

// How the samples differ from the reference: the largest difference, or "other
// shapes" when the tiles' sizes differ.
std::string difference(const TileSamples& samples, const TileSamples& reference) {
  long largest = 0;
  if (samples.size() != reference.size()) return "other shapes";
  for (std::size_t t = 0; t < samples.size(); ++t) {
    if (samples[t].size() != reference[t].size()) return "other shapes";
    for (std::size_t c = 0; c < samples[t].size(); ++c) {
      if (samples[t][c].size() != reference[t][c].size()) return "other shapes";
      for (std::size_t i = 0; i < samples[t][c].size(); ++i) {
        largest = std::max(largest, std::labs(static_cast<long>(samples[t][c][i]) - reference[t][c][i]));
      }
    }
  }
  return "off by up to " + std::to_string(largest);
}

// What is wrong with a reading of a variant, or empty.
std::string fault_of(const Reading& reading, const TileSamples& reference, const Variant& variant,
                     const char* mode) {
  if (!reading.thrown.empty()) return "threw " + reading.thrown;
  if (variant.whole) {
    if (!reading.error.empty()) return "refused: " + reading.error;
    return reading.samples == reference ? "" : "no error, " + difference(reading.samples, reference);
  }
  if (!reading.error.empty() || reading.samples == reference) return "";
  if (mode[0] == 'r' && !reading.warnings.empty()) return "";
  return std::string(reading.warnings.empty() ? "no " : "only a warning (" + reading.warnings.substr(0, 160) + "), no ") +
         (mode[0] == 'r' ? "warning, " : "error, ") + difference(reading.samples, reference);
}

struct SweepFixture {
  const char* name;
  const char* peer;  // the command that writes it; null: this codec with texts
  const char* options;
  std::vector<std::string> texts;
  int layers;
  Bytes (*reshape)(const Bytes&) = nullptr;  // applied to what the writer wrote
};

// A 64 x 48 grey image; the same for every fixture.
const testing::Image& sweep_image() {
  static const testing::Image image = testing::make_image(64, 48, 8, false, 1, 66);
  return image;
}

std::optional<Bytes> fixture_bytes(const SweepFixture& fixture, std::string& skipped) {
  if (fixture.peer == nullptr) {
    std::vector<std::string> texts = {"reversible=yes"};
    texts.insert(texts.end(), fixture.texts.begin(), fixture.texts.end());
    const Bytes written = testing::encode_image(sweep_image(), texts, fixture.layers);
    return fixture.reshape != nullptr ? fixture.reshape(written) : written;
  }
  if (!tool_present(fixture.peer)) {
    skipped += std::string(" ") + fixture.name;
    return std::nullopt;
  }
  const std::string base = ::testing::TempDir() + "tile_part_sweep_" + fixture.name;
  testing::write_pnm(base + ".pgm", sweep_image());
  const std::string command = std::string(fixture.peer) + " -i " + base + ".pgm -o " + base + ".j2k " +
                              fixture.options + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return Bytes{};
  const Bytes written = from_file(base + ".j2k");
  return fixture.reshape != nullptr && !written.empty() ? fixture.reshape(written) : written;
}

// 2 x 2 tiles of 32 x 24 where the image is tiled.
const SweepFixture kSweepFixtures[] = {
    // Tile-parts by resolution (4 a tile), two layers.
    {"opj_rpcl_parts_by_resolution", "opj_compress", "-t 32,24 -TP R -p RPCL -r 10,1 -n 4", {}, 1},
    // One tile, PLT, precincts.
    {"opj_plt_precincts", "opj_compress", "-PLT -p RPCL -n 3 -b 16,16 -c [16,16] -r 1", {}, 1},
    // One tile-part a tile.
    {"opj_tiles", "opj_compress", "-t 32,24 -n 3", {}, 1},
    {"opj_lrcp_parts_by_layer_tlm_plt_sop", "opj_compress", "-t 32,24 -TP L -TLM -PLT -SOP -EPH -p LRCP -r 8,3,1 -n 3",
     {}, 1},
    {"opj_pcrl_parts_by_resolution_tlm", "opj_compress", "-t 32,24 -TP R -TLM -p PCRL -n 3", {}, 1},
    {"grk_cprl_parts_by_resolution_tlm_plt", "grk_compress", "-H 1 -t 32,24 -u R -X -L -p CPRL -n 3", {}, 1},
    {"grk_lrcp_parts_by_layer_tlm_eph", "grk_compress", "-H 1 -t 32,24 -u L -E -X -p LRCP -r 6,1 -n 2", {}, 1},
    {"grk_rlcp_parts_by_resolution_eph", "grk_compress", "-H 1 -t 32,24 -u R -E -p RLCP -r 6,1 -n 3", {}, 1},
    {"own_tlm", nullptr, "", {"tile_size={24,32}", "tlm_entries=1", "levels=3"}, 1},
    {"own_rpcl_parts_by_resolution_tlm_plt", nullptr, "",
     {"tile_size={24,32}", "tile_part_division=R", "write_plt=yes", "tlm_entries=3", "progression=RPCL",
      "levels=2"},
     2},
    {"own_parts_by_layer_sop", nullptr, "",
     {"tile_size={24,32}", "tile_part_division=L", "sop_markers=yes", "eph_markers=yes", "levels=2"}, 3},
    // TLM over one segment per entry (in reverse Ztlm order), each tile-part's PLT
    // over segments of three lengths, a tile's PLT over several tile-parts.
    {"opj_lrcp_parts_by_layer_split_tlm_plt", "opj_compress", "-t 32,24 -TP L -TLM -PLT -p LRCP -r 8,3,1 -n 3", {}, 1,
     split_index_segments},
    {"opj_rpcl_parts_by_resolution_split_tlm_plt", "opj_compress", "-t 32,24 -TP R -TLM -PLT -p RPCL -n 3", {}, 1,
     split_index_segments},
    {"grk_cprl_parts_by_resolution_split_tlm_plt", "grk_compress", "-H 1 -t 32,24 -u R -X -L -p CPRL -n 3", {}, 1,
     split_index_segments},
    {"own_rpcl_parts_by_resolution_split_tlm_plt", nullptr, "",
     {"tile_size={24,32}", "tile_part_division=R", "write_plt=yes", "tlm_entries=3", "progression=RPCL", "levels=2"},
     2, split_index_segments},
    // Progression changes with several records, main and tile ones, with tile-parts.
    // (The peers' writers give no usable ones: opj_compress announces tile-parts it
    // does not write, grk_compress refuses the records.)
    {"own_poc_parts_by_resolution_tlm", nullptr, "",
     {"tile_size={24,32}", "tile_part_division=R", "tlm_entries=4", "levels=2",
      "progression_changes={0,0,1,33,3,RPCL},{1,0,2,33,3,LRCP},{0,0,2,33,3,PCRL}"},
     2},
    {"own_tile_poc_parts_by_layer_sop", nullptr, "",
     {"tile_size={24,32}", "tile_part_division=L", "sop_markers=yes", "levels=2",
      "progression_changes:T1={0,0,1,33,3,CPRL},{0,0,2,33,3,RLCP}", "progression_changes:T2={0,0,2,2,1,LRCP},{0,0,2,33,3,RPCL}"},
     2},
    // Two tiles of four tile-parts, the later ones interleaved: one tile's later
    // tile-parts are met on the way to the other's.
    {"own_tile_poc_parts_interleaved", nullptr, "",
     {"tile_size={24,32}", "tile_part_division=L", "sop_markers=yes", "levels=2",
      "progression_changes:T2={0,0,2,2,1,LRCP},{0,0,2,33,3,RPCL}",
      "progression_changes:T3={0,0,2,2,1,LRCP},{0,0,2,33,3,RPCL}"},
     2},
};

// Reads every variant of the fixture's codestream in every mode and source.
template <std::size_t N>
void sweep(const SweepFixture& fixture, std::string& skipped, const SourceKind (&kinds)[N]) {
  const std::optional<Bytes> original = fixture_bytes(fixture, skipped);
  if (!original) return;
  ASSERT_GT(original->size(), 100u) << "not written";
  ASSERT_FALSE(structure_of(*original).parts.empty());
  const CodecRect region(CodecPoint(10, 20), CodecPoint(20, 30));  // across the middle tile corners
  // The undamaged codestream: no error nor warning in any mode and source.
  std::vector<TileSamples> references;
  int tile_count = 0;
  for (const SourceKind& kind : kinds) {
    const Reading reading = read_as(*original, kind, "strict", tile_count, region, original->size());
    ASSERT_EQ(reading.error + reading.thrown, "") << kind.name;
    if (tile_count == 0) tile_count = static_cast<int>(reading.samples.size());
    for (const char* mode : kModes) {
      const Reading again = read_as(*original, kind, mode, tile_count, region, original->size());
      ASSERT_EQ(again.error + again.thrown + again.warnings, "") << kind.name << ", " << mode;
      ASSERT_EQ(again.samples, reading.samples) << kind.name << ", " << mode;
    }
    references.push_back(reading.samples);
  }
  std::map<std::string, int> counts;  // by kind of change, mode and source
  std::string listed;
  int faulty = 0;
  const std::vector<Variant> variants = damaged_variants(*original);
  for (const Variant& variant : variants) {
    std::string faults;
    for (const char* mode : kModes) {
      std::string sources;
      for (std::size_t k = 0; k < std::size(kinds); ++k) {
        // A limited read of a codestream whose bytes moved ends elsewhere, and one that
        // ends before the damage shows: not judged.
        const std::size_t limit = original->size() * static_cast<std::size_t>(kinds[k].limit_percent) / 100;
        if (limit != 0 && (variant.bytes.size() != original->size() || variant.reaches > limit)) continue;
        const Reading reading = read_as(variant.bytes, kinds[k], mode, tile_count, region, original->size());
        const std::string fault = fault_of(reading, references[k], variant, mode);
        if (fault.empty()) continue;
        sources += std::string(sources.empty() ? "" : ", ") + kinds[k].name + " (" + fault + ")";
        ++counts[variant.kind + ", " + mode + ", " + kinds[k].name];
      }
      if (!sources.empty()) faults += std::string(" ") + mode + ": " + sources + ";";
    }
    if (faults.empty()) continue;
    if (++faulty <= 40) listed += "\n  " + variant.what + ":" + faults;
  }
  std::string summary;
  for (const auto& [what, count] : counts) summary += "\n  " + std::to_string(count) + " x " + what;
  EXPECT_EQ(faulty, 0) << "damaged codestreams read without a word, or whole ones refused:" << listed
                       << "\nby change, mode and source:" << summary;
}

TEST(DamagedBytesTest, EveryChangeOfTheTilePartStructureDecodesTheSameOrIsReportedInEveryModeAndSource) {
  std::string skipped;
  for (const SweepFixture& fixture : kSweepFixtures) {
    SCOPED_TRACE(fixture.name);
    sweep(fixture, skipped, kSourceKinds);
  }
  if (!skipped.empty()) std::printf("peer tools missing, fixtures left out:%s\n", skipped.c_str());
}

// The fixtures with SOP, EPH, PLT, tile-parts by layer and progression changes.
bool reduced_sweep_fixture(const SweepFixture& fixture) {
  const std::string name = fixture.name;
  return name == "opj_lrcp_parts_by_layer_tlm_plt_sop" || name == "grk_rlcp_parts_by_resolution_eph" ||
         name == "own_parts_by_layer_sop" || name == "own_tile_poc_parts_interleaved" || name == "opj_plt_precincts";
}

// The same changes (and the fixtures' SOP and EPH markers damaged) read with the
// first layer only, and with the decoded data kept from a sequential source: the
// samples of the undamaged codestream read the same way, or the damage is reported.
TEST(DamagedBytesTest, EveryChangeOfTheTilePartStructureIsReportedInLayerLimitedAndKeptReads) {
  std::string skipped;
  for (const SweepFixture& fixture : kSweepFixtures) {
    if (!reduced_sweep_fixture(fixture)) continue;
    SCOPED_TRACE(fixture.name);
    sweep(fixture, skipped, kReducedKinds);
  }
  if (!skipped.empty()) std::printf("peer tools missing, fixtures left out:%s\n", skipped.c_str());
}

// Read with a resolution fewer, damage that shifts the packets of a tile is reported
// as in a whole read, though the packets it shows in are not wanted.
TEST(DamagedBytesTest, EveryChangeOfTheTilePartStructureIsReportedInReadsOfAResolutionFewer) {
  std::string skipped;
  for (const SweepFixture& fixture : kSweepFixtures) {
    if (!reduced_sweep_fixture(fixture)) continue;
    SCOPED_TRACE(fixture.name);
    sweep(fixture, skipped, kResolutionFewerKinds);
  }
  if (!skipped.empty()) std::printf("peer tools missing, fixtures left out:%s\n", skipped.c_str());
}

// Read in codestream order, a tile whose tile-parts tell no count ends with its last
// packet. Spare bytes at the end of its second tile-part end it early, and its later
// tile-parts follow the last tile-part any other tile needs: a read of every tile
// walks on to EOC and finds them; one that stops early on purpose (the first three
// tiles only) reads nothing for the check and is not refused.
TEST(DamagedBytesTest, TilePartsOfAFinishedTileAfterEveryOtherTileAreFoundByAWholeReadInOrderOnly) {
  std::string skipped;
  const SweepFixture* fixture = nullptr;
  for (const SweepFixture& f : kSweepFixtures) {
    if (std::string(f.name) == "own_tile_poc_parts_by_layer_sop") fixture = &f;
  }
  ASSERT_NE(fixture, nullptr);
  const std::optional<Bytes> original = fixture_bytes(*fixture, skipped);
  ASSERT_TRUE(original.has_value());
  const Structure s = structure_of(*original);
  ASSERT_EQ(s.parts.size(), 10u);
  ASSERT_EQ(s.parts[6].tile, 2);   // tile 2's second tile-part, TNsot 0
  ASSERT_EQ(s.parts[8].tile, 2);   // its third, after tile 3's last
  Bytes bytes = *original;
  grow_tile_part(bytes, s, 6, 2);
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(s.parts[6].end), 2, std::uint8_t{0});
  struct Case {
    const char* name;
    std::vector<int> order;  // empty: every tile
    bool recovery;
    bool refused;
  };
  const Case cases[] = {
      {"every tile", {}, false, true},
      {"every tile, recovery", {}, true, false},
      {"first three tiles", {0, 1, 2}, false, false},
      // Kept, a tile is not finished after its last packet: the walk starts then.
      {"every tile, kept", {0, 1, 2, 3, 3, 2, 1, 0}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTestSinks sinks;
    ReadingPlan plan;
    plan.source_flags = 0;
    plan.bytes_per_fetch = 16;
    plan.order = c.order;
    plan.recovery = c.recovery;
    plan.keep_decoded_data = c.order.size() > 4;
    std::string error;
    std::int64_t fetched = 0;
    try {
      fetched = read_codestream(bytes, plan).bytes_fetched;
    } catch (const testing::SinkError& thrown) {
      error = thrown.what();
    }
    const std::string named = "Tile-part 2 of tile 2 at byte " + std::to_string(s.parts[8].sot + 2);
    if (c.refused) {
      // Kept, the tile is not finished: the tile-part is read for it, and its bytes
      // are left after its last packet.
      EXPECT_NE(error.find(plan.keep_decoded_data ? "of tile-part 2 of tile 2" : named), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    if (c.recovery) {
      EXPECT_NE(sinks.warnings().text().find(named), std::string::npos) << sinks.warnings().text();
    } else {
      EXPECT_EQ(sinks.warnings().text(), "");
      EXPECT_LT(fetched, static_cast<std::int64_t>(s.parts[8].sot));  // nothing of tile 2's later tile-parts
    }
  }
}


// The same damage (spare bytes end tile 2 early; its last tile-part, after tile 3's
// last, carries data) with the tile-parts of another tile taken out: that tile is
// named by no tile-part and decodes empty, as peers read it, and never gets all its
// packets. A whole read still finds tile 2's last tile-part, whichever tile is
// nameless and whatever the source and order of reading; undamaged, the same
// codestream reads without a word.
TEST(DamagedBytesTest, TilePartsOfAFinishedTileAreFoundWhenAnotherTileHasNoTilePart) {
  std::string skipped;
  const SweepFixture* fixture = nullptr;
  for (const SweepFixture& f : kSweepFixtures) {
    if (std::string(f.name) == "own_tile_poc_parts_by_layer_sop") fixture = &f;
  }
  ASSERT_NE(fixture, nullptr);
  const std::optional<Bytes> original = fixture_bytes(*fixture, skipped);
  ASSERT_TRUE(original.has_value());
  const Structure s = structure_of(*original);
  ASSERT_EQ(s.parts.size(), 10u);
  ASSERT_EQ(s.parts[6].tile, 2);
  ASSERT_EQ(s.parts[8].tile, 2);
  for (const int nameless : {0, 1, 3}) {
    std::vector<std::size_t> removed;
    for (std::size_t k = 0; k < s.parts.size(); ++k) {
      if (s.parts[k].tile == nameless) removed.push_back(k);
    }
    Bytes whole = *original;
    remove_tile_parts(whole, s, removed);
    // Spare bytes after tile 2's second tile-part, found again in what is left.
    const Structure left = structure_of(whole);
    std::size_t second_of_tile2 = 0;
    for (std::size_t k = 0, met = 0; k < left.parts.size(); ++k) {
      if (left.parts[k].tile == 2 && ++met == 2) second_of_tile2 = k;
    }
    ASSERT_NE(second_of_tile2, 0u);
    Bytes bytes = whole;
    grow_tile_part(bytes, left, second_of_tile2, 2);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(left.parts[second_of_tile2].end), 2, std::uint8_t{0});
    for (const std::uint32_t flags : {std::uint32_t{0}, std::uint32_t{CodestreamSource::seekable}}) {
      for (const std::vector<int>& order : {std::vector<int>{}, std::vector<int>{3, 2, 1, 0}}) {
        for (const char* mode : kModes) {
          SCOPED_TRACE("tile " + std::to_string(nameless) + " nameless, " + (flags != 0 ? "seekable, " : "sequential, ") +
                       (order.empty() ? "forward, " : "backward, ") + mode);
          ReadingPlan plan;
          plan.source_flags = flags;
          plan.order = order;
          plan.strict = mode[0] == 's';
          plan.recovery = mode[0] == 'r';
          for (const bool damaged : {false, true}) {
            testing::ScopedTestSinks sinks;
            std::string error;
            try {
              read_codestream(damaged ? bytes : whole, plan);
            } catch (const testing::SinkError& thrown) {
              error = thrown.what();
            }
            const std::string warnings = sinks.warnings().text();
            if (!damaged) {
              EXPECT_EQ(error + warnings, "") << "undamaged";
            } else if (mode[0] == 'r') {
              EXPECT_EQ(error, "");
              EXPECT_NE(warnings.find("of tile 2"), std::string::npos) << warnings;
            } else {
              EXPECT_NE(error.find("of tile 2"), std::string::npos) << error;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace jp2codec
