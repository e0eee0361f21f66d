// MQ encoder (ISO/IEC 15444-1 Annex C.2) and the raw bit writer of the bypass mode.
// A block encoder keeps one coder per coding pass: a pass that continues a segment
// starts as a copy of the previous pass's coder, so each coder holds the registers
// at the end of its pass, from which settle_length finds the pass's shortest
// truncation length once later bytes have been written.
#ifndef JP2CODEC_TIER1_MQ_ENCODER_H
#define JP2CODEC_TIER1_MQ_ENCODER_H

#include <cstdint>

#include "tier1/mq_tables.h"

namespace jp2codec {

class MqEncoder {
 public:
  // Positions are offsets into the buffer; rebase() follows a buffer that moved.
  // The byte before the segment start must be writable.
  void open_segment(uint8_t* buffer, int32_t start, bool use_mq);
  // Starts this pass as the continuation of the previous pass of its segment.
  void continue_from(MqEncoder& previous);
  void rebase(uint8_t* buffer) { buffer_ = buffer; }

  // symbol in bit 31 (set = 1).
  inline void encode_symbol(uint32_t symbol, MqContext& context);
  void encode_pair(int value);
  void write_raw_bit(int bit);

  // Terminates the segment: full (predictable) termination unless shortest is set.
  // Settles every pass of the segment; returns the segment's end offset.
  int32_t close_segment(bool shortest);
  // Fixes this pass's end from the bytes already written behind it, reading no
  // further than written_end.
  void settle_length(int32_t written_end);

  bool active() const { return active_; }
  bool settled() const { return settled_; }
  bool uses_mq() const { return use_mq_; }
  int32_t segment_start() const { return start_; }
  // End of the pass: final when settled, else the bytes written so far.
  int32_t end() const { return settled_ ? end_ : write_position_; }
  int32_t write_position() const { return write_position_; }
  MqEncoder* previous() const { return previous_; }

 private:
  inline void renormalise();
  void emit_byte();
  void flush_mq();
  void flush_raw(bool shortest);
  void settle_mq(int32_t written_end);
  void trim_end();

  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  int32_t ct_ = 12;
  uint32_t b_ = 0;
  uint8_t* buffer_ = nullptr;
  int32_t start_ = 0;
  int32_t write_position_ = 0;
  int32_t end_ = 0;
  uint8_t saved_before_start_ = 0;
  bool use_mq_ = true;
  bool active_ = false;
  bool settled_ = false;
  MqEncoder* previous_ = nullptr;
  MqEncoder* next_ = nullptr;
};

inline void MqEncoder::renormalise() {
  do {
    a_ <<= 1;
    c_ <<= 1;
    if (--ct_ == 0) emit_byte();
  } while (a_ < 0x8000);
}

inline void MqEncoder::encode_symbol(uint32_t symbol, MqContext& context) {
  const uint32_t word = context.word;
  const uint32_t qe = word & 0x7FFF;
  const MqTransition* entry = context.entry;
  a_ -= qe;
  if (((symbol ^ word) & 0x80000000u) != 0) {
    if (a_ < qe) {
      c_ += qe;
    } else {
      a_ = qe;
    }
    context = MqContext{entry->lps_word, entry->lps_next};
    renormalise();
  } else if (a_ < 0x8000) {
    if (a_ < qe) {
      a_ = qe;
    } else {
      c_ += qe;
    }
    context = MqContext{entry->mps_word, entry->mps_next};
    renormalise();
  } else {
    c_ += qe;
  }
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_MQ_ENCODER_H
