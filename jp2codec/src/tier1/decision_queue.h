// The decisions a pass encoder's model has made and the coder has not yet coded.
// The model writes every candidate decision and keeps it by advancing the end by
// 0 or 1, so that which samples a pass codes (the least predictable thing in
// tier-1) costs no branches; the coder then works through the queue in a loop of
// its own, where its branches follow only the coder's state.
#ifndef JP2CODEC_TIER1_DECISION_QUEUE_H
#define JP2CODEC_TIER1_DECISION_QUEUE_H

#include <cstdint>

#include "tier1/bit_scan.h"
#include "tier1/conditional_move.h"
#include "tier1/mq_encoder.h"
#include "tier1/mq_tables.h"

namespace jp2codec {

// A decision: the symbol in bit 31, the context number (MQ) in the low bits. A raw
// bit uses bit 31 alone.
constexpr uint32_t kDecisionSymbol = 0x80000000u;
constexpr uint32_t kDecisionContext = 0x1Fu;

class DecisionQueue {
 public:
  // Room for this many decisions; a model fills at most kMostPerStep between two
  // calls of make_room.
  static constexpr int32_t kCapacity = 1024;
  static constexpr int32_t kMostPerStep = 16;

  DecisionQueue(MqEncoderRegisters& coder, MqContext* contexts, bool raw)
      : coder_(coder), contexts_(contexts), raw_(raw) {}
  DecisionQueue(const DecisionQueue&) = delete;
  DecisionQueue& operator=(const DecisionQueue&) = delete;

  // Writes decision; keeps it when keep is 1, drops it when keep is 0.
  JP2_HOT_INLINE void put(uint32_t decision, uint32_t keep) {
    *end_ = decision;
    end_ += keep;
  }

  JP2_HOT_INLINE void make_room() {
    if (end_ - entries_ > kCapacity - kMostPerStep) code_all();
  }

  // Codes every queued decision in order; a pass calls it once more at its end.
  // The registers are copied into a local for the loop: the coder's byte writes
  // could alias the caller's copy and force them through memory.
  void code_all() {
    MqEncoderRegisters mq = coder_;
    const uint32_t* const end = end_;
    if (raw_) {
      for (const uint32_t* d = entries_; d != end; ++d) mq.write_raw_bit(*d >> 31);
    } else {
      MqContext* const contexts = contexts_;
      // encode() reads only bit 31 of the symbol, so the context bits may stay.
      if constexpr (kEncodeBySelects) {
        mq = code_holding_contexts(mq, entries_, end, contexts);
      } else {
        for (const uint32_t* d = entries_; d != end; ++d) {
          mq.encode(*d, contexts[*d & kDecisionContext]);
        }
      }
    }
    coder_ = mq;
    end_ = entries_;
  }

 private:
  // Codes the decisions with the latest decision's context held in a register: a
  // decision in the same context takes it from there rather than through a store
  // and a load, which would lengthen the chain from one decision to the next. Each
  // decision reads its context's stored copy before the held context is written
  // back, so the read never waits for that write; the copy is used only when the
  // context differs from the held one, and then it is current. Out of line, with
  // the registers taken and given back by value, so that the loop has the
  // machine's registers to itself rather than sharing them with a pass's model.
  static JP2_NO_INLINE MqEncoderRegisters code_holding_contexts(MqEncoderRegisters mq,
                                                                const uint32_t* d,
                                                                const uint32_t* end,
                                                                MqContext* contexts) {
    if (d == end) return mq;
    uint32_t held_number = *d & kDecisionContext;
    MqContext held = contexts[held_number];
    for (; d != end; ++d) {
      const uint32_t number = *d & kDecisionContext;
      const MqContext stored = contexts[number];
      contexts[held_number] = held;
      MqContext current;
      current.bits = move_if_equal(number, held_number, held.bits, stored.bits);
      held = mq.encode_in(*d, current);
      held_number = number;
    }
    contexts[held_number] = held;
    return mq;
  }

  MqEncoderRegisters& coder_;
  MqContext* contexts_;
  bool raw_;
  uint32_t* end_ = entries_;
  uint32_t entries_[kCapacity];
};

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_DECISION_QUEUE_H
