/*
 * Turns PLT packet lengths into precinct addresses inside a tile. add_segment decodes each
 * segment's variable-length lengths and sums every run of L consecutive lengths (L being the layer
 * count) into one precinct total. That total is stored, itself as 7-bit groups, in a chain of pool
 * chunks. configure, called at SOD, sets where the tile-part's packet data starts and how long it
 * is. next_length then takes the totals in order, returns the running address of each precinct and
 * records the address and length for length_at.
 */
#include "codestream/packet_length_index.h"

#include <algorithm>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/marker_segment.h"
#include "jp2codec/params.h"
#include "tier1/chunk_pool.h"

namespace jp2codec {

namespace {

// These are values of the COD group's "progression" field. In these two orders, a precinct's
// packets of different layers are not adjacent.
constexpr int kLrcp = 0;
constexpr int kRlcp = 1;

}  // namespace

// Resets every count, so a recycled index starts like a new one. Setting pool_ last is what makes
// is_on true, since release clears it.
void PacketLengthIndex::turn_on(ChunkPool& pool) {
  release();
  next_address_ = 0;
  unaccounted_ = 0;
  open_ended_ = false;
  first_layers_ = 0;
  used_ = false;
  next_zplt_ = 0;
  running_sum_ = 0;
  lengths_to_add_ = 0;
  pool_ = &pool;
}

// Missing COD fields default to one layer and progression 0. The first layer count seen is fixed
// for the tile, and a later count that differs makes the index unusable. With one layer, each
// precinct has a single packet, so any order works. Otherwise the order must be neither LRCP nor
// RLCP, and reading the first progression_changes field of a POC group must fail.
bool PacketLengthIndex::usable(ParameterGroup* cod, ParameterGroup* poc) {
  int layers = 1;
  int progression = 0;
  if (cod != nullptr) {
    cod->read_int("layers", 0, 0, layers);
    cod->read_int("progression", 0, 0, progression);
  }
  if (first_layers_ == 0) first_layers_ = layers;
  if (layers != first_layers_) return false;
  if (layers <= 1) return true;
  if (progression == kLrcp || progression == kRlcp) return false;
  int first_field = 0;
  return poc == nullptr || !poc->read_int("progression_changes", 0, 0, first_field);
}

// From here on the tile's packets are read in codestream order. Precincts already
// passed over keep their addresses: their packets lie before this point.
void PacketLengthIndex::turn_off() { release(); }

void PacketLengthIndex::add_segment(const MarkerSegment& segment, ParameterGroup* cod,
                                    ParameterGroup* poc) {
  // When the index is off, PLT segments are ignored.
  if (!is_on()) return;
  if (segment.length() < 1) report_codestream_error("A PLT segment is empty.");
  const int zplt = segment.bytes()[0];
  // Zplt values count 0, 1, 2 and so on within a tile-part header; configure resets the
  // expectation to 0 at each SOD.
  if (zplt != next_zplt_) {
    report_codestream_error("A PLT segment carries Zplt " + std::to_string(zplt) + " where " +
                            std::to_string(next_zplt_) + " was expected.");
  }
  ++next_zplt_;
  // Bytes still unaccounted for from a tile-part of known length mean its PLT lengths did not
  // cover all its data.
  if (unaccounted_ > 0 && !open_ended_) {
    report_codestream_error("The PLT segments of the previous tile-part leave " +
                            std::to_string(unaccounted_) + " bytes of its data unaccounted for.");
  }
  if (!usable(cod, poc)) {
    turn_off();
    return;
  }
  const int layers = first_layers_;
  std::int64_t length = 0;
  // Each length is coded as 7-bit groups, most significant first, with bit 7 set on all but the
  // last byte: 0x81 0x05 gives (1 << 7) | 5 = 133.
  for (int p = 1; p < segment.length(); ++p) {
    const std::uint8_t byte = segment.bytes()[p];
    length = (length << 7) | (byte & 0x7F);
    if (length > (std::int64_t{1} << 40)) {
      report_codestream_error("A packet length in a PLT segment is too large.");
    }
    if ((byte & 0x80) != 0) {
      if (p + 1 == segment.length()) {
        report_codestream_error("A packet length runs past the end of its PLT segment.");
      }
      continue;
    }
    // lengths_to_add_ counts down the packets still missing from the current precinct. It and
    // running_sum_ persist across segments, so a precinct's L lengths may be split between PLT
    // segments. For example, with 3 layers the lengths 40, 12 and 7 store one value, 59.
    if (lengths_to_add_ == 0) lengths_to_add_ = layers;
    running_sum_ += length;
    length = 0;
    if (--lengths_to_add_ == 0) {
      store_value(running_sum_);
      running_sum_ = 0;
    }
  }
}

// Ten groups cover 70 bits, more than any nonnegative int64 needs, and zero is stored as the
// single byte 0x00. Bytes go to the end of the chain, and a new chunk is taken when the last one
// is full. The first chunk taken also becomes the chunk read from.
void PacketLengthIndex::store_value(std::int64_t value) {
  // 7-bit groups, most significant first, 0x80 on all but the last.
  std::uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value > 0 && count < 10);
  for (int i = count - 1; i >= 0; --i) {
    if (last_ == nullptr || write_position_ == kChunkDataBytes) {
      DataChunk* chunk = pool_->take_chunk();
      if (last_ == nullptr) {
        first_ = current_ = chunk;
        read_position_ = 0;
      } else {
        last_->next = chunk;
      }
      last_ = chunk;
      write_position_ = 0;
    }
    last_->bytes[write_position_++] = static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0));
  }
  ++values_left_;
}

// Steps to the next chunk when the current one has been read to its end.
std::uint8_t PacketLengthIndex::take_stored_byte() {
  if (read_position_ == kChunkDataBytes) {
    current_ = current_->next;
    read_position_ = 0;
  }
  return current_->bytes[read_position_++];
}

// Reverses store_value: the stored bytes 0x81 0x05 give 133.
std::int64_t PacketLengthIndex::take_value() {
  std::int64_t value = 0;
  std::uint8_t byte = 0;
  do {
    byte = take_stored_byte();
    value = (value << 7) | (byte & 0x7F);
  } while ((byte & 0x80) != 0);
  --values_left_;
  return value;
}

void PacketLengthIndex::configure(std::int64_t data_start, std::int64_t data_length,
                                  ParameterGroup* cod, ParameterGroup* poc, bool packed_headers,
                                  bool open_ended) {
  // Every tile-part header numbers its PLT segments from 0 again.
  next_zplt_ = 0;
  if (!is_on()) return;
  // A tile-part of known zero length changes nothing; the index keeps its state for the next
  // tile-part.
  if (data_length == 0 && !open_ended) return;
  // Nothing is stored and nothing has been handed out yet, so no PLT lengths came with the tile so
  // far; the index is released, which also turns it off.
  if (values_left_ == 0 && !used_) {
    release();
    return;
  }
  // A precinct's lengths that run on into the next tile-part give no address of
  // packets inside this one.
  if (packed_headers || lengths_to_add_ != 0 || !usable(cod, poc)) {
    turn_off();
    return;
  }
  // For example, data at byte 5000 that is 1200 bytes long makes 5000 the first precinct address.
  next_address_ = data_start;
  unaccounted_ = data_length;
  open_ended_ = open_ended;
}

std::int64_t PacketLengthIndex::next_length() {
  if (!is_on()) return 0;
  // -1 tells the caller to read on in codestream order. A tile-part of known length with bytes
  // left over shows that the PLT lengths fell short.
  if (values_left_ == 0) {
    if (unaccounted_ > 0 && !open_ended_) {
      report_codestream_error("The PLT segments of a tile-part end while " +
                              std::to_string(unaccounted_) + " bytes of its data remain.");
    }
    return -1;
  }
  // All of a closed tile-part's data is accounted for, so the remaining values wait for the next
  // configure.
  if (unaccounted_ <= 0 && !open_ended_) return -1;
  const std::int64_t value = take_value();
  used_ = true;
  // For an open-ended tile-part, no byte count is kept and addresses simply run on.
  if (!open_ended_) {
    if (value > unaccounted_) {
      report_codestream_error("A PLT segment gives a precinct " + std::to_string(value) +
                              " bytes, more than the " + std::to_string(unaccounted_) +
                              " left in its tile-part.");
    }
    unaccounted_ -= value;
  }
  // Continuing the example, precinct totals of 300 and 200 give addresses 5000 and 5300 and leave
  // 700 bytes unaccounted for.
  const std::int64_t address = next_address_;
  next_address_ += value;
  handed_out_.emplace_back(address, value);
  return address;
}

std::int64_t PacketLengthIndex::length_at(std::int64_t address) const {
  // Handed out in codestream order, tile-part after tile-part: mostly ascending.
  const auto below = [](const std::pair<std::int64_t, std::int64_t>& entry, std::int64_t at) {
    return entry.first < at;
  };
  // The binary search is right while entries ascend; on a miss, the linear scan below still finds
  // an entry that lies out of order.
  const auto found = std::lower_bound(handed_out_.begin(), handed_out_.end(), address, below);
  if (found != handed_out_.end() && found->first == address) return found->second;
  for (const auto& entry : handed_out_) {
    if (entry.first == address) return entry.second;
  }
  return -1;
}

// Chunks are given back before pool_ is cleared. shrink_to_fit also frees the memory of the
// handed-out list, and afterwards is_on is false.
void PacketLengthIndex::release() {
  if (pool_ != nullptr && first_ != nullptr) pool_->give_back_chain(first_);
  first_ = last_ = current_ = nullptr;
  write_position_ = read_position_ = 0;
  values_left_ = 0;
  pool_ = nullptr;
  handed_out_.clear();
  handed_out_.shrink_to_fit();
}

}  // namespace jp2codec
