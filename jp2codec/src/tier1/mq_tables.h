// State-transition tables of the MQ coder (ISO/IEC 15444-1 Table C.2), one for the
// decoder's and one for the encoder's form of the state word.
#ifndef JP2CODEC_TIER1_MQ_TABLES_H
#define JP2CODEC_TIER1_MQ_TABLES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jp2codec {

constexpr int kMqStates = 47;
constexpr int kMqTransitions = 2 * kMqStates;

// One entry per (state, MPS sense), indexed 2 * state + MPS.
struct MqTransition {
  uint32_t mps_word;
  const MqTransition* mps_next;
  uint32_t lps_word;
  const MqTransition* lps_next;
};

// One adaptive context: its state word and the entry that word came from.
struct MqContext {
  uint32_t word;
  const MqTransition* entry;
};

// An entry's after-MPS pair and after-LPS pair have the layout of a context, one
// after the other, so the pair a decision leads to is picked by its address.
static_assert(offsetof(MqTransition, mps_word) == offsetof(MqContext, word) &&
                  offsetof(MqTransition, mps_next) == offsetof(MqContext, entry) &&
                  offsetof(MqTransition, lps_word) == sizeof(MqContext) + offsetof(MqContext, word) &&
                  offsetof(MqTransition, lps_next) == sizeof(MqContext) + offsetof(MqContext, entry) &&
                  sizeof(MqTransition) == 2 * sizeof(MqContext),
              "a transition entry is two contexts: after an MPS, after an LPS");

// The context after a decision in the context whose entry is given: lps is 0 or 1.
inline MqContext context_after(const MqTransition* entry, uint32_t lps) {
  MqContext next;
  std::memcpy(&next, reinterpret_cast<const unsigned char*>(entry) + lps * sizeof(MqContext),
              sizeof next);
  return next;
}

// The context after a decision that may leave it alone: the entry's pair when
// renormalised is 1 (every LPS renormalises), else the context itself. Picked by
// address with a mask, which the compiler cannot turn into a branch on an outcome
// the branch predictor could not guess.
inline void move_context(MqContext& context, uint32_t lps, uint32_t renormalised) {
  const uintptr_t here = reinterpret_cast<uintptr_t>(&context);
  const uintptr_t there = reinterpret_cast<uintptr_t>(context.entry) + lps * sizeof(MqContext);
  const uintptr_t moving = 0u - static_cast<uintptr_t>(renormalised);
  MqContext next;
  std::memcpy(&next, reinterpret_cast<const void*>(here ^ ((here ^ there) & moving)), sizeof next);
  context = next;
}

// Context numbers of a block coder: 0-8 zero coding, 9 run length, 10-14 sign,
// 15-17 magnitude refinement.
constexpr int kRunLengthContext = 9;
constexpr int kFirstSignContext = 10;
constexpr int kFirstRefinementContext = 15;
constexpr int kBlockContexts = 18;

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
  const MqTransition* entry = &mq_decoder_transitions[2 * state + mps];
  return MqContext{mq_decoder_qe[state] | static_cast<uint32_t>(mps), entry};
}

inline MqContext encoder_context(int state, int mps) {
  const MqTransition* entry = &mq_encoder_transitions[2 * state + mps];
  return MqContext{mq_encoder_qe[state] | (static_cast<uint32_t>(mps) << 31), entry};
}

}  // namespace jp2codec

#endif  // JP2CODEC_TIER1_MQ_TABLES_H
