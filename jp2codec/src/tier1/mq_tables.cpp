/*
 * Builds the MQ coder's decoder and encoder transition tables and Qe columns from one copy of
 * Table C.2, once during static initialisation, and resets a block's contexts. The two builds
 * differ only in how a state word packs Qe and MPS. make_transitions fills each (state, MPS) entry
 * with its MPS and LPS successor contexts. reset_contexts reads the filled Qe columns through
 * decoder_context or encoder_context, so it needs the tables built first.
 */
#include "tier1/mq_tables.h"

namespace jp2codec {

MqTransition mq_decoder_transitions[kMqTransitions];
MqTransition mq_encoder_transitions[kMqTransitions];
uint32_t mq_decoder_qe[kMqStates];
uint32_t mq_encoder_qe[kMqStates];

namespace {

struct StateRow {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
};

constexpr StateRow kTableC2[kMqStates] = {
    {0x5601, 1, 1},   {0x3401, 2, 6},   {0x1801, 3, 9},   {0x0AC1, 4, 12},
    {0x0521, 5, 29},  {0x0221, 38, 33}, {0x5601, 7, 6},   {0x5401, 8, 14},
    {0x4801, 9, 14},  {0x3801, 10, 14}, {0x3001, 11, 17}, {0x2401, 12, 18},
    {0x1C01, 13, 20}, {0x1601, 29, 21}, {0x5601, 15, 14}, {0x5401, 16, 14},
    {0x5101, 17, 15}, {0x4801, 18, 16}, {0x3801, 19, 17}, {0x3401, 20, 18},
    {0x3001, 21, 19}, {0x2801, 22, 19}, {0x2401, 23, 20}, {0x2201, 24, 21},
    {0x1C01, 25, 22}, {0x1801, 26, 23}, {0x1601, 27, 24}, {0x1401, 28, 25},
    {0x1201, 29, 26}, {0x1101, 30, 27}, {0x0AC1, 31, 28}, {0x09C1, 32, 29},
    {0x08A1, 33, 30}, {0x0521, 34, 31}, {0x0441, 35, 32}, {0x02A1, 36, 33},
    {0x0221, 37, 34}, {0x0141, 38, 35}, {0x0111, 39, 36}, {0x0085, 40, 37},
    {0x0049, 41, 38}, {0x0025, 42, 39}, {0x0015, 43, 40}, {0x0009, 44, 41},
    {0x0005, 45, 42}, {0x0001, 45, 43}, {0x5601, 46, 46},
};

// SWITCH of Table C.2: exactly the states with Qe 0x5601 other than the uniform one.
bool switches_sense(int state) {
  return kTableC2[state].qe == 0x5601 && state != kUniformState;
}

template <typename WordOf>
void make_transitions(MqTransition* table, uint32_t* qe_column, WordOf word_of) {
  for (int state = 0; state < kMqStates; ++state) {
    // The Qe column holds each state's word with MPS 0, so decoder_context and encoder_context can
    // OR the MPS in.
    qe_column[state] = word_of(state, 0);
  }
  for (int state = 0; state < kMqStates; ++state) {
    for (int mps = 0; mps < 2; ++mps) {
      const int nmps = kTableC2[state].nmps;
      const int nlps = kTableC2[state].nlps;
      // The sense flips on an LPS only in switching states: state 0 with MPS 1 goes to state 1
      // with MPS 0 (entry 2), while state 7 with MPS 1 goes to state 14 with MPS 1 (entry 29).
      const int lps_sense = mps ^ (switches_sense(state) ? 1 : 0);
      MqTransition& entry = table[2 * state + mps];
      // next[0] is the MPS successor and next[1] the LPS one; each carries its entry number, so
      // the next decision finds its entry without reading the word.
      entry.next[0] = MqContext{word_of(nmps, mps), static_cast<uint32_t>(2 * nmps + mps)};
      entry.next[1] = MqContext{word_of(nlps, lps_sense), static_cast<uint32_t>(2 * nlps + lps_sense)};
    }
  }
}

// Built while static objects are constructed, before any coder can run.
struct TablesAtLoad {
  TablesAtLoad() {
    make_mq_decoder_transitions();
    make_mq_encoder_transitions();
  }
} tables_at_load;

template <typename MakeContext>
void reset_contexts(MqContext* contexts, MakeContext make) {
  // Only the kBlockContexts block contexts are reset; the decoder's no-op context stored after
  // them is left as it is.
  for (int i = 0; i < kBlockContexts; ++i) contexts[i] = make(0, 0);
  contexts[0] = make(4, 0);
  contexts[kRunLengthContext] = make(3, 0);
}

}  // namespace

uint32_t mq_qe(int state) { return kTableC2[state].qe; }

void make_mq_decoder_transitions() {
  make_transitions(mq_decoder_transitions, mq_decoder_qe, [](int state, int mps) {
    // Qe in bits 8-23 and MPS in bit 0: state 0 with MPS 1 gives 0x560101.
    return (static_cast<uint32_t>(kTableC2[state].qe) << 8) | static_cast<uint32_t>(mps);
  });
}

void make_mq_encoder_transitions() {
  make_transitions(mq_encoder_transitions, mq_encoder_qe, [](int state, int mps) {
    // Qe in the low 16 bits and MPS in bit 31: state 0 with MPS 1 gives 0x80005601.
    return static_cast<uint32_t>(kTableC2[state].qe) | (static_cast<uint32_t>(mps) << 31);
  });
}

void reset_decoder_contexts(MqContext* contexts) { reset_contexts(contexts, decoder_context); }
void reset_encoder_contexts(MqContext* contexts) { reset_contexts(contexts, encoder_context); }

}  // namespace jp2codec
