/*
 * Recycles precinct records so a tile's precincts can be loaded, released and loaded again within
 * a memory limit. Each record is a PrecinctState followed in the same allocation by its tag-tree
 * nodes. Records live on per-size-class free lists and on a doubly linked parked list, both
 * threaded through the record's reuse_next and reuse_previous fields, so a record is on at most
 * one of them. Precinct slots hold either a record pointer or an encoded address; load_precinct
 * and release_precinct convert between the two, and take releases parked precincts, oldest first,
 * before handing out a record.
 */
#include "tier2/precinct_pool.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "codestream/codestream_state.h"
#include "codestream/precinct_slot.h"
#include "codestream/tile_state.h"
#include "jp2codec/messages.h"
#include "tier1/chunk_pool.h"
#include "tier1/stored_block.h"
#include "tier2/precinct_state.h"
#include "messages/error_report.h"

namespace jp2codec {

namespace {

// In the threshold test, each chunk in use is charged this many structure bytes on top of the
// bytes noted through add_structure_bytes.
constexpr int64_t kStructureBytesPerChunk = 28;

}  // namespace

int64_t PrecinctPool::record_bytes(int64_t size_class) {
  // The nodes sit right after the state, where PrecinctState::nodes() finds them.
  return static_cast<int64_t>(sizeof(PrecinctState)) + size_class * static_cast<int64_t>(sizeof(StoredBlock));
}

PrecinctPool::~PrecinctPool() {
  for (PrecinctState* record : records_) {
    // Records are built with placement new on raw memory, so each one is destroyed explicitly and
    // its memory freed separately.
    record->~PrecinctState();
    ::operator delete(static_cast<void*>(record));
  }
}

bool PrecinctPool::over_threshold() const {
  return chunks_.chunks_in_use() * kStructureBytesPerChunk + chunks_.structure_bytes() >
         chunks_.memory_threshold();
}

PrecinctState* PrecinctPool::new_record(int64_t size_class) {
  // A record larger than half of what the platform can address is never tried (on a
  // 32-bit platform its size would not even fit in the allocation's argument).
  const int64_t bytes = record_bytes(size_class);
  // On a 32-bit platform, a record size above about 2 GB is refused without attempting the
  // allocation.
  const bool addressable = static_cast<uint64_t>(bytes) <= SIZE_MAX / 2;
  void* memory = addressable ? ::operator new(static_cast<std::size_t>(bytes), std::nothrow) : nullptr;
  if (memory == nullptr) report_error("there is not enough memory for a precinct");
  PrecinctState* record = new (memory) PrecinctState();
  record->size_class = size_class;
  // The node array is constructed in the space after the state.
  new (record->nodes()) StoredBlock[static_cast<std::size_t>(size_class)];
  ++classes_[size_class].allocated;
  records_.push_back(record);
  // This total only grows: records given back stay allocated for reuse.
  bytes_allocated_ += record_bytes(size_class);
  return record;
}

PrecinctState* PrecinctPool::take(int64_t size_class) {
  // Releasing the oldest parked precinct ends in give_back, which unparks it and moves
  // parked_back_ to the next oldest, so the loop always makes progress. It stops when memory falls
  // below the threshold or nothing is parked.
  while (parked_back_ != nullptr && over_threshold()) {
    PrecinctState* oldest = parked_back_;
    release_precinct(*oldest->slot, *this);
  }
  SizeClass& entry = classes_[size_class];
  // A record of the same size class is reused from the class's singly linked free list before a
  // new one is allocated.
  PrecinctState* record = entry.free_list;
  if (record != nullptr) {
    entry.free_list = record->reuse_next;
  } else {
    record = new_record(size_class);
  }
  record->reuse_next = record->reuse_previous = nullptr;
  record->parked = false;
  // The record's bytes count toward the threshold while it is in use; give_back subtracts them
  // again.
  chunks_.add_structure_bytes(record_bytes(size_class));
  return record;
}

void PrecinctPool::give_back(PrecinctState* record) {
  // Unparking comes first because the free list reuses the same reuse_next link.
  if (record->parked) unpark(record);
  chunks_.add_structure_bytes(-record_bytes(record->size_class));
  SizeClass& entry = classes_[record->size_class];
  record->resolution = nullptr;
  record->slot = nullptr;
  record->reuse_next = entry.free_list;
  entry.free_list = record;
}

void PrecinctPool::park(PrecinctState* precinct) {
  // Parking is idempotent; a precinct is pushed at the front, so the back is always the oldest.
  if (precinct->parked) return;
  precinct->parked = true;
  precinct->reuse_previous = nullptr;
  precinct->reuse_next = parked_front_;
  if (parked_front_ != nullptr) parked_front_->reuse_previous = precinct;
  parked_front_ = precinct;
  if (parked_back_ == nullptr) parked_back_ = precinct;
  ++parked_count_;
}

void PrecinctPool::unpark(PrecinctState* precinct) {
  // Unparking a precinct that is not parked changes nothing.
  if (!precinct->parked) return;
  if (precinct->reuse_previous != nullptr) {
    precinct->reuse_previous->reuse_next = precinct->reuse_next;
  } else {
    // Without a predecessor, the precinct was at the front, and its successor becomes the front.
    parked_front_ = precinct->reuse_next;
  }
  if (precinct->reuse_next != nullptr) {
    precinct->reuse_next->reuse_previous = precinct->reuse_previous;
  } else {
    // Without a successor, the precinct was at the back, and its predecessor becomes the back.
    parked_back_ = precinct->reuse_previous;
  }
  precinct->reuse_next = precinct->reuse_previous = nullptr;
  precinct->parked = false;
  --parked_count_;
}

PrecinctState* load_precinct(PrecinctSlot& slot, ResolutionState& resolution, int row, int column,
                             PrecinctPool& pool, int32_t layers, int32_t block_modes, bool reading) {
  // A slot that already holds a state returns it unchanged.
  if (slot.holds_state()) return slot.state();
  if (slot.value == PrecinctSlot::kGone) report_error("a precinct released for good cannot be loaded again");
  const bool had_address = slot.value != PrecinctSlot::kEmpty;
  // An address a is stored as 2a + 1, so a value of 21 gives address 10.
  const int64_t address = static_cast<int64_t>(slot.value - 1) / 2;
  const int64_t size_class =
      std::max<int64_t>(resolution.largest_tag_tree_nodes, precinct_node_count(resolution, CodecPoint(row, column)));
  PrecinctState* state = pool.take(size_class);
  state->initialise(resolution, CodecPoint(row, column), layers, block_modes, reading);
  state->slot = &slot;
  const CodestreamState* codestream = resolution.codestream;
  if (had_address) {
    state->addressable = true;
    state->address = address;
  } else if (codestream != nullptr && (codestream->in_memory || (reading && codestream->scoped_input))) {
    // Found again by its key: the source serves it, or the application acquires it.
    state->addressable = true;
    // The complement of a nonnegative key is negative, which keeps it apart from a real address.
    state->address = ~resolution.precinct_key(CodecPoint(row, column));
  }
  // A record pointer is aligned and therefore even, so it cannot be mistaken for an odd 2a + 1
  // address value.
  slot.value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(state));
  return state;
}

bool PrecinctSlot::note_address(int64_t address) {
  PrecinctState* precinct = state();
  if (precinct == nullptr) {
    // With no state loaded, the address is stored encoded, except in a slot released for good; the
    // caller is then told there is nothing to open.
    if (value != kGone) value = 2 * static_cast<uint64_t>(address) + 1;
    return true;
  }
  precinct->addressable = true;
  precinct->address = address;
  // With a state loaded, the address is attached to it, and the result says whether the precinct
  // has no block to open.
  return precinct->no_block_to_open;
}

void release_precinct(PrecinctSlot& slot, PrecinctPool& pool) {
  PrecinctState* state = slot.state();
  // A slot holding no state has nothing to release.
  if (state == nullptr) return;
  state->drop_data(pool.chunks());
  // The slot keeps the encoded address so the precinct can be found and loaded again; without one,
  // it is marked as gone for good.
  slot.value = state->addressable ? 2 * static_cast<uint64_t>(state->address) + 1 : PrecinctSlot::kGone;
  pool.give_back(state);
}

}  // namespace jp2codec
