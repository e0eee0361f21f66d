// Precinct addresses of one tile from its PLT segments (seekable sources only). Each
// stored value is the sum of the L packet lengths of one precinct, so the index is
// used only where a precinct's packets are contiguous inside a tile-part: one layer,
// or a position- or component-first progression without POC. Where a later tile-part
// ends that (progression changes, another layer count, packed headers, a tile-part
// that ends inside a precinct's packets), the index turns off and the rest of the
// tile is read in codestream order.
#ifndef JP2CODEC_CODESTREAM_PACKET_LENGTH_INDEX_H
#define JP2CODEC_CODESTREAM_PACKET_LENGTH_INDEX_H

#include <cstdint>
#include <utility>
#include <vector>

namespace jp2codec {

class ChunkPool;
class MarkerSegment;
class ParameterGroup;
struct DataChunk;

class PacketLengthIndex {
 public:
  PacketLengthIndex() = default;
  PacketLengthIndex(const PacketLengthIndex&) = delete;
  PacketLengthIndex& operator=(const PacketLengthIndex&) = delete;
  ~PacketLengthIndex() { release(); }

  // Turns the index on over the pool (the source is seekable), empty, for a tile
  // whose reading starts (a recycled tile state must not keep its former tile's
  // counts).
  void turn_on(ChunkPool& pool);
  bool is_on() const { return pool_ != nullptr; }

  // One PLT segment of the current tile-part header. Errors: empty, Zplt out of
  // order, data of the previous tile-part not accounted for, a length running past
  // the end.
  void add_segment(const MarkerSegment& segment, ParameterGroup* cod, ParameterGroup* poc);
  // At SOD: where the tile-part's packet data starts and how long it is.
  void configure(std::int64_t data_start, std::int64_t data_length, ParameterGroup* cod,
                 ParameterGroup* poc, bool packed_headers, bool open_ended);
  // Address of the next precinct's packets; -1 when not known; 0 when off.
  std::int64_t next_length();
  // Gives every chunk back and turns the index off.
  void release();

  int values_left() const { return values_left_; }
  // Where the packets after the precinct last handed out start.
  std::int64_t next_address() const { return next_address_; }
  // The bytes the index gave the packets of the precinct at that address (handed out
  // since the index was turned on); -1 when it gave none there.
  std::int64_t length_at(std::int64_t address) const;

 private:
  // False when the packets of a precinct are not contiguous for these parameters.
  bool usable(ParameterGroup* cod, ParameterGroup* poc);
  void turn_off();
  void store_value(std::int64_t value);
  std::int64_t take_value();
  std::uint8_t take_stored_byte();

  ChunkPool* pool_ = nullptr;
  DataChunk* first_ = nullptr;
  DataChunk* last_ = nullptr;
  int write_position_ = 0;  // inside last_
  DataChunk* current_ = nullptr;
  int read_position_ = 0;  // inside current_
  int values_left_ = 0;
  std::int64_t next_address_ = 0;
  std::int64_t unaccounted_ = 0;
  bool open_ended_ = false;
  int first_layers_ = 0;
  bool used_ = false;
  int next_zplt_ = 0;
  std::int64_t running_sum_ = 0;
  int lengths_to_add_ = 0;
  // Every precinct address handed out and its length, in the order handed out (the
  // packets read there are held against it).
  std::vector<std::pair<std::int64_t, std::int64_t>> handed_out_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_PACKET_LENGTH_INDEX_H
