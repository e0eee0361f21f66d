// MQ decoder (ISO/IEC 15444-1 Annex C.3) with A and C scaled by 2^8, and the raw
// bit reader of the bypass mode. Reads one code-word segment from memory; the two
// bytes behind the segment are replaced by 0xFF 0xFF while it is open, so an
// exhausted segment feeds 1-bits and can never be read past.
#ifndef JP2CODEC_TIER1_MQ_DECODER_H
#define JP2CODEC_TIER1_MQ_DECODER_H

#include <cstdint>

#include "tier1/mq_tables.h"

namespace jp2codec {

class MqDecoder {
 public:
  // buffer[length] and buffer[length + 1] must be writable.
  void open_segment(uint8_t* buffer, int32_t length, bool use_mq);
  // With check set: the predictable-termination test; always restores the two
  // bytes behind the segment.
  bool close_segment(bool check);

  inline int decode_symbol(MqContext& context);
  // Decodes with the MPS/LPS choice made by selects instead of branches.
  inline int decode_symbol_branchless(MqContext& context);
  int decode_pair();
  int read_raw_bit();

  bool is_open() const { return open_; }
  int32_t marker_count() const { return marker_count_; }

 private:
  inline void renormalise();
  inline void load_byte();
  void load_raw_byte();

  // Unsigned, so that the registers of corrupt data wrap instead of overflowing;
  // valid data keep C below 2^24.
  uint32_t a_ = 0;
  uint32_t c_ = 0;
  int32_t ct_ = 0;
  uint32_t last_byte_ = 0;
  uint8_t* start_ = nullptr;
  uint8_t* position_ = nullptr;
  int32_t length_ = 0;
  int32_t marker_count_ = 0;
  bool use_mq_ = true;
  bool open_ = false;
  uint8_t saved_[2] = {0, 0};
};

// A value a consumed byte after 0xFF is remembered as: never equal to 0xFF.
constexpr uint32_t kNotAMarkerByte = 0x100;

inline void MqDecoder::load_byte() {
  if (last_byte_ == 0xFF) {
    const uint32_t b = *position_;
    if (b > 0x8F) {
      ++marker_count_;
      c_ += 0xFF;
      ct_ = 8;
    } else {
      ++position_;
      c_ += b << 1;
      ct_ = 7;
      last_byte_ = kNotAMarkerByte;
    }
  } else {
    const uint32_t b = *position_++;
    c_ += b;
    ct_ = 8;
    last_byte_ = b;
  }
}

inline void MqDecoder::renormalise() {
  do {
    if (ct_ == 0) load_byte();
    a_ <<= 1;
    c_ <<= 1;
    --ct_;
  } while (a_ < 0x800000);
}

inline int MqDecoder::decode_symbol(MqContext& context) {
  const uint32_t word = context.word;
  const uint32_t q = word & ~1u;
  const int mps = static_cast<int>(word & 1u);
  const MqTransition* entry = context.entry;
  a_ -= q;
  int symbol;
  if (c_ < q) {
    if (a_ < q) {
      symbol = mps;
      context = MqContext{entry->mps_word, entry->mps_next};
    } else {
      symbol = 1 - mps;
      context = MqContext{entry->lps_word, entry->lps_next};
    }
    a_ = q;
  } else {
    c_ -= q;
    if (a_ >= 0x800000) return mps;
    if (a_ < q) {
      symbol = 1 - mps;
      context = MqContext{entry->lps_word, entry->lps_next};
    } else {
      symbol = mps;
      context = MqContext{entry->mps_word, entry->mps_next};
    }
  }
  renormalise();
  return symbol;
}

inline int MqDecoder::decode_symbol_branchless(MqContext& context) {
  const uint32_t word = context.word;
  const uint32_t q = word & ~1u;
  const int mps = static_cast<int>(word & 1u);
  const MqTransition* entry = context.entry;
  a_ -= q;
  const bool lower = c_ < q;
  if (!lower) {
    c_ -= q;
    if (a_ >= 0x800000) return mps;
  }
  // In the lower sub-interval the MPS is coded when A < Qe (conditional exchange);
  // in the upper one the LPS is.
  const bool exchange = a_ < q;
  const bool took_mps = lower ? exchange : !exchange;
  const uint32_t next_word = took_mps ? entry->mps_word : entry->lps_word;
  const MqTransition* next_entry = took_mps ? entry->mps_next : entry->lps_next;
  context = MqContext{next_word, next_entry};
  a_ = lower ? q : a_;
  renormalise();
  return took_mps ? mps : 1 - mps;
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_MQ_DECODER_H
