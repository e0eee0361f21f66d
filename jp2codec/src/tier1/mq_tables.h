// State-transition tables of the MQ coder (ISO/IEC 15444-1 Table C.2), one for the
// decoder's and one for the encoder's form of the state word.
#ifndef JP2CODEC_TIER1_MQ_TABLES_H
#define JP2CODEC_TIER1_MQ_TABLES_H

#include <cstdint>

#include "tier1/conditional_move.h"

namespace jp2codec {

constexpr int kMqStates = 47;
constexpr int kMqTransitions = 2 * kMqStates;

// One adaptive context: its state word (bits 0-31) and where the transition entry
// that word came from (number 2 * state + MPS) lies, as a byte offset into its table
// (bits 32-63). One 64-bit value, so that a context is loaded, chosen and stored in
// one piece.
struct MqContext {
  uint64_t bits;

  static constexpr uint32_t kEntryBytes = 16;  // sizeof(MqTransition)

  MqContext() = default;
  constexpr MqContext(uint32_t word, uint32_t entry)
      : bits((uint64_t{entry * kEntryBytes} << 32) | word) {}
  uint32_t word() const { return static_cast<uint32_t>(bits); }
  uint32_t entry() const { return static_cast<uint32_t>(bits >> 32) / kEntryBytes; }
  // The entry's offset in bytes from the table's start: no scaling on the way to a load.
  uint32_t entry_offset() const { return static_cast<uint32_t>(bits >> 32); }
};

// One entry per (state, MPS sense), indexed 2 * state + MPS: the context after an
// MPS and after an LPS.
struct MqTransition {
  MqContext next[2];
};
static_assert(sizeof(MqTransition) == MqContext::kEntryBytes, "entry offsets are in whole entries");

inline const MqTransition& transition_of(const MqTransition* table, MqContext context) {
  return *reinterpret_cast<const MqTransition*>(reinterpret_cast<const char*>(table) + context.entry_offset());
}

// The context after a decision in `context`: lps is 0 or 1.
inline MqContext context_after(const MqTransition* table, MqContext context, uint32_t lps) {
  return transition_of(table, context).next[lps];
}

// The context after a decision that may leave it alone: the entry's context for
// the outcome when renormalised is 1 (every LPS renormalises), else the context
// itself. Both successors are loaded beside the decision that picks one, and the
// choices are conditional moves: a context decided twice in a row then waits for
// a move, not for a load behind its outcome, and nothing branches on an outcome
// the branch predictor could not guess.
inline MqContext context_moved(const MqTransition* table, MqContext context, uint32_t lps,
                               uint32_t renormalised) {
  const MqTransition& entry = transition_of(table, context);
  const uint64_t there = move_if_set(lps, entry.next[1].bits, entry.next[0].bits);
  MqContext moved;
  moved.bits = move_if_set(renormalised, there, context.bits);
  return moved;
}

// Context numbers of a block coder: 0-8 zero coding, 9 run length, 10-14 sign,
// 15-17 magnitude refinement.
constexpr int kRunLengthContext = 9;
constexpr int kFirstSignContext = 10;
constexpr int kFirstRefinementContext = 15;
constexpr int kBlockContexts = 18;

// A decoder context in which a decision changes nothing and decodes 0: Qe 0 and
// MPS 0, so A, at least one half between decisions, never renormalises and the
// context never moves. The fast significance pass decides the rows it does not
// code in it rather than branch on whether it codes them. A block decoder keeps it
// after the block's contexts.
constexpr MqContext kNoOpDecoderContext(0, 0);
constexpr int kNoOpContext = kBlockContexts;
constexpr int kDecoderContexts = kBlockContexts + 1;

// Decoder word: Qe * 256 + MPS. Encoder word: Qe + MPS * 2^31.
extern MqTransition mq_decoder_transitions[kMqTransitions];
extern MqTransition mq_encoder_transitions[kMqTransitions];
extern uint32_t mq_decoder_qe[kMqStates];
extern uint32_t mq_encoder_qe[kMqStates];

void make_mq_decoder_transitions();
void make_mq_encoder_transitions();

// Qe column of Table C.2 as the standard gives it.
uint32_t mq_qe(int state);

// The uniform context: state 46, MPS 0 (state 46 never leaves itself).
constexpr int kUniformState = 46;

// Sets the block coder's contexts to their initial states (Table D.7): state 0, MPS 0,
// except zero-coding label 0 in state 4 and the run-length context in state 3.
void reset_decoder_contexts(MqContext* contexts);
void reset_encoder_contexts(MqContext* contexts);

inline MqContext decoder_context(int state, int mps) {
  return MqContext{mq_decoder_qe[state] | static_cast<uint32_t>(mps), static_cast<uint32_t>(2 * state + mps)};
}

inline MqContext encoder_context(int state, int mps) {
  return MqContext{mq_encoder_qe[state] | (static_cast<uint32_t>(mps) << 31),
                   static_cast<uint32_t>(2 * state + mps)};
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_MQ_TABLES_H
