// Test-only codestream sources and targets over memory. MemorySource hands out at
// most a chosen number of bytes per fetch, so that tests can make markers and
// segments straddle the reader's refills.
#ifndef JP2CODEC_TESTS_SUPPORT_IO_MEMORY_STREAMS_H
#define JP2CODEC_TESTS_SUPPORT_IO_MEMORY_STREAMS_H

#include <cstdint>
#include <map>
#include <vector>

#include "codestream/byte_input.h"
#include "jp2codec/byte_io.h"

namespace jp2codec::testing {

using Bytes = std::vector<std::uint8_t>;

class MemorySource : public CodestreamSource {
 public:
  explicit MemorySource(Bytes data, int bytes_per_fetch = 512, std::uint32_t flags = 0)
      : data_(std::move(data)), bytes_per_fetch_(bytes_per_fetch), flags_(flags) {}

  // Data a scoped source delivers after select_tile_header / select_precinct.
  void add_tile_header(int tile_index, Bytes data) { tile_headers_[tile_index] = std::move(data); }
  void add_precinct(std::int64_t key, Bytes data) { precincts_[key] = std::move(data); }
  // Makes fetch claim more bytes than it was asked for.
  void overstate_fetches(int extra) { overstatement_ = extra; }
  // Refuses jumps beyond the end of the data, as a file source does.
  void refuse_jumps_past_end() { refuse_past_end_ = true; }

  std::uint32_t feature_flags() override { return flags_; }
  int fetch(std::uint8_t* buffer, int max_count) override;
  bool jump_to(std::int64_t position) override;
  bool select_tile_header(int tile_index, int tile_count) override;
  bool select_precinct(std::int64_t precinct_key) override;

  int largest_request() const { return largest_request_; }
  int fetch_calls() const { return fetch_calls_; }
  // Every byte handed out by fetch, counted again when fetched again.
  std::int64_t bytes_fetched() const { return bytes_fetched_; }
  const std::vector<std::int64_t>& jumps() const { return jumps_; }
  std::int64_t selected_precinct() const { return selected_precinct_; }

 private:
  Bytes data_;
  int bytes_per_fetch_;
  std::uint32_t flags_;
  bool refuse_past_end_ = false;
  const Bytes* current_ = &data_;
  std::size_t position_ = 0;
  std::map<int, Bytes> tile_headers_;
  std::map<std::int64_t, Bytes> precincts_;
  int overstatement_ = 0;
  int largest_request_ = 0;
  int fetch_calls_ = 0;
  std::int64_t bytes_fetched_ = 0;
  std::vector<std::int64_t> jumps_;
  std::int64_t selected_precinct_ = -1;
};

// Records what a TargetWriter stores.
class MemoryTarget : public CodestreamTarget {
 public:
  bool store(const std::uint8_t* bytes, int count) override;
  const Bytes& data() const { return data_; }
  const std::vector<int>& store_sizes() const { return store_sizes_; }

 private:
  Bytes data_;
  std::vector<int> store_sizes_;
};

// An application-side ByteOutput that collects everything written into a byte vector.
class VectorOutput : public ByteOutput {
 public:
  ~VectorOutput() override { drain_buffer(); }
  void drain_buffer() override;
  // The bytes written so far (drains the buffer first).
  const Bytes& bytes();
  // Only what the writer has drained so far; the buffer is left as it is.
  const Bytes& drained_bytes() const { return data_; }
  int drains() const { return drains_; }

 private:
  Bytes data_;
  int drains_ = 0;
};

// Every byte the input still delivers.
Bytes read_all(ByteInput& input);

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_IO_MEMORY_STREAMS_H
