// The pass encoders' decision queue: whatever the model writes and drops, and
// however often the queue runs full, the coded bytes are those of the kept
// decisions given to the coder one at a time. The oracle is MqEncoder's own
// encode_symbol and write_raw_bit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tier1/block_encoder.h"
#include "tier1/decision_queue.h"
#include "tier1/mq_encoder.h"
#include "tier1/mq_tables.h"

namespace jp2codec {
namespace {

struct QueuedDecision {
  uint32_t decision;  // symbol in bit 31, context number below
  uint32_t keep;
};

// Decisions as a model writes them: skewed symbols per context (so the coder takes
// both its short and its long paths), some dropped; in the first `used` contexts,
// so that few of them give long runs in one context and quick returns to another.
std::vector<QueuedDecision> model_decisions(std::mt19937& rng, int count, int used) {
  std::uniform_int_distribution<int> context(0, used - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> ones(kEncoderContexts);
  for (double& p : ones) p = unit(rng) < 0.5 ? unit(rng) * 0.1 : unit(rng);
  std::vector<QueuedDecision> decisions(count);
  for (QueuedDecision& d : decisions) {
    const int cx = context(rng);
    const uint32_t symbol = unit(rng) < ones[cx] ? kDecisionSymbol : 0u;
    d = {symbol | static_cast<uint32_t>(cx), unit(rng) < 0.8 ? 1u : 0u};
  }
  return decisions;
}

void reset_contexts(MqContext* contexts) {
  reset_encoder_contexts(contexts);
  contexts[kUniformContext] = encoder_context(kUniformState, 0);
}

std::vector<uint8_t> close(MqEncoder& coder, std::vector<uint8_t>& storage) {
  const int32_t end = coder.close_segment(false);
  return std::vector<uint8_t>(storage.begin() + 1, storage.begin() + 1 + end);
}

std::vector<uint8_t> code_one_at_a_time(const std::vector<QueuedDecision>& decisions, bool raw) {
  std::vector<uint8_t> storage(4 * decisions.size() + 64, 0);  // room for any MQ expansion
  MqContext contexts[kEncoderContexts];
  reset_contexts(contexts);
  MqEncoder coder;
  coder.open_segment(storage.data() + 1, 0, !raw);
  for (const QueuedDecision& d : decisions) {
    if (d.keep == 0) continue;
    if (raw) {
      coder.write_raw_bit(static_cast<int>(d.decision >> 31));
    } else {
      coder.encode_symbol(d.decision & kDecisionSymbol, contexts[d.decision & kDecisionContext]);
    }
  }
  return close(coder, storage);
}

// Puts the decisions in steps of up to the queue's per-step limit, making room
// between steps as the pass encoders do.
std::vector<uint8_t> code_through_queue(const std::vector<QueuedDecision>& decisions, bool raw,
                                        int step) {
  std::vector<uint8_t> storage(4 * decisions.size() + 64, 0);  // room for any MQ expansion
  MqContext contexts[kEncoderContexts];
  reset_contexts(contexts);
  MqEncoder coder;
  coder.open_segment(storage.data() + 1, 0, !raw);
  MqEncoderRegisters registers = coder.registers();
  DecisionQueue queue(registers, contexts, raw);
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    if (i % step == 0) queue.make_room();
    queue.put(decisions[i].decision, decisions[i].keep);
  }
  queue.code_all();
  coder.set_registers(registers);
  return close(coder, storage);
}

TEST(DecisionQueueTest, CodesTheKeptDecisionsAsTheCoderWouldOneAtATime) {
  struct Case {
    int count;
    int step;  // puts between two calls of make_room
    bool raw;
    int contexts = kEncoderContexts;  // how many of them the decisions use
  };
  const Case cases[] = {
      {0, 1, false},
      {1, 1, false},
      {DecisionQueue::kCapacity - DecisionQueue::kMostPerStep, DecisionQueue::kMostPerStep, false},
      {DecisionQueue::kCapacity + 1, DecisionQueue::kMostPerStep, false},  // one flush on the way
      {20000, 11, false},                                                  // many flushes
      {20000, 1, false},
      {20000, 7, false, 1},  // one context throughout
      {20000, 5, false, 2},  // runs in one context, returns to the other
      {20000, 3, false, 3},
      {5000, DecisionQueue::kMostPerStep, true},
      {5000, 3, true},
  };
  std::mt19937 rng(4242);
  for (const Case& c : cases) {
    for (int run = 0; run < 5; ++run) {
      const std::vector<QueuedDecision> decisions = model_decisions(rng, c.count, c.contexts);
      EXPECT_EQ(code_through_queue(decisions, c.raw, c.step), code_one_at_a_time(decisions, c.raw))
          << c.count << " decisions in " << c.contexts << " contexts, make_room every " << c.step
          << (c.raw ? ", raw" : ", MQ")
          << ", run " << run;
    }
  }
}

}  // namespace
}  // namespace jp2codec
