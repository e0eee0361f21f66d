// Recycles precinct records and keeps memory bounded: records of one size class
// (tag-tree node count) go back to that class's free list, and complete precincts
// that may be needed again are parked in a most-recently-used list, from whose far
// end the oldest are released when the chunk memory and structure bytes pass the
// threshold of the codestream's ChunkPool.
#ifndef JP2CODEC_TIER2_PRECINCT_POOL_H
#define JP2CODEC_TIER2_PRECINCT_POOL_H

#include <cstdint>
#include <map>
#include <vector>

namespace jp2codec {

class ChunkPool;
class ResolutionState;
struct PrecinctSlot;
struct PrecinctState;

class PrecinctPool {
 public:
  explicit PrecinctPool(ChunkPool& chunks) : chunks_(chunks) {}
  // Frees every record, those still held by slots included.
  ~PrecinctPool();
  PrecinctPool(const PrecinctPool&) = delete;
  PrecinctPool& operator=(const PrecinctPool&) = delete;

  // A record with room for size_class tag-tree nodes. Parked precincts are released
  // first, oldest first, while memory is above the threshold.
  PrecinctState* take(int64_t size_class);
  // A record back to its free list (the precinct must no longer be parked).
  void give_back(PrecinctState* record);
  void park(PrecinctState* precinct);
  void unpark(PrecinctState* precinct);

  int64_t bytes_allocated() const { return bytes_allocated_; }
  int64_t parked_count() const { return parked_count_; }
  ChunkPool& chunks() const { return chunks_; }
  static int64_t record_bytes(int64_t size_class);

 private:
  struct SizeClass {
    int64_t allocated = 0;
    PrecinctState* free_list = nullptr;
  };
  PrecinctState* new_record(int64_t size_class);
  bool over_threshold() const;

  ChunkPool& chunks_;
  int64_t bytes_allocated_ = 0;
  int64_t parked_count_ = 0;
  std::map<int64_t, SizeClass> classes_;
  std::vector<PrecinctState*> records_;  // every record allocated, freed with the pool
  PrecinctState* parked_front_ = nullptr;  // most recently parked
  PrecinctState* parked_back_ = nullptr;   // oldest
};

// Operations of a resolution's precinct slots (see PrecinctSlot).
// Loads precinct (row, column): a record of the resolution's size class, laid out;
// a slot that held an address makes the state addressable with it; otherwise a
// precinct of a codestream in memory or of a source serving precincts by key is
// addressable through the complement of its key.
PrecinctState* load_precinct(PrecinctSlot& slot, ResolutionState& resolution, int row, int column,
                             PrecinctPool& pool, int32_t layers, int32_t block_modes, bool reading);
// Drops the state's data; the slot keeps 2a + 1 for an addressable state, else 3.
void release_precinct(PrecinctSlot& slot, PrecinctPool& pool);

}  // namespace jp2codec

#endif  // JP2CODEC_TIER2_PRECINCT_POOL_H
