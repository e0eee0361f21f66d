// What the block encoder and decoder agree on about the sequence of coding passes:
// the kind of each pass, where a codeword segment ends under the block's modes, the
// top bit-plane and the block timing clock.
#ifndef JP2CODEC_TIER1_PASS_SCHEDULE_H
#define JP2CODEC_TIER1_PASS_SCHEDULE_H

#include <chrono>
#include <cstdint>

#include "tier1/code_block_record.h"

namespace jp2codec {

// Context words reserved at least, whatever the block size.
constexpr int32_t kMinContextWords = 1600;
// Bit-plane coded first when no most significant bit-plane is missing.
constexpr int kTopPlane = 30;
// Bit-planes a sample word's magnitude holds: bits 30 down to 0.
constexpr int kMagnitudePlanes = kTopPlane + 1;

enum PassKind { kSignificance = 0, kRefinement = 1, kCleanup = 2 };

// Pass 0 is the first bit-plane's cleanup pass; the rest go significance,
// refinement, cleanup.
inline PassKind kind_of_pass(int32_t index) { return static_cast<PassKind>((index + 2) % 3); }

// Passes a segment starting at pass `first` spans before it is cut.
inline int32_t segment_span(int32_t first, int32_t modes) {
  if (modes & kModeTerminate) return 1;
  if (modes & kModeBypass) {
    if (first < 10) return 10 - first;
    return kind_of_pass(first) == kCleanup ? 1 : 2;
  }
  return 0x7FFFFFFF;
}

inline int64_t block_clock_now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_PASS_SCHEDULE_H
