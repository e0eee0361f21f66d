// The pass decoders. The plain and fast forms share one body and differ only in
// how a symbol is decided, so their results are identical; the fast refinement
// pass alone has a body of its own (lists, then decisions made by selects), with
// the same results again. The fast form decides by selects, without trying the
// quick path, on the MQ registers' look-ahead form where the processor has 64-bit
// registers; there its significance pass also decides every row of a column it
// visits, those it does not code in a context where a decision does nothing. Each
// pass works on a local copy of the MQ registers, written back at its end, and on
// a local copy of the current column's context word. The four rows of a column are
// written out one after the other with the row as a compile-time constant, so
// every shift and mask into the context word is a constant and no row is searched
// for.
#include "tier1/block_decoder.h"

#include <cstring>
#include <type_traits>

#include "tier1/context_tables.h"
#include "tier1/mq_decoder.h"

namespace jp2codec {

namespace {

enum class Decisions { plain, fast, raw };

// The fast form decides on the look-ahead registers where the processor has 64-bit
// registers, else with the select-based decision on the plain registers.
constexpr bool kLookaheadDecisions = sizeof(void*) >= 8;

template <Decisions kind>
using Registers = std::conditional_t<kind == Decisions::fast && kLookaheadDecisions,
                                     MqLookaheadRegisters, MqDecoderRegisters>;

template <Decisions kind>
Registers<kind> registers_of(MqDecoder& decoder) {
  if constexpr (std::is_same_v<Registers<kind>, MqLookaheadRegisters>) {
    return decoder.lookahead_registers();
  } else {
    return decoder.registers();
  }
}

template <Decisions kind>
JP2_HOT_INLINE int decide(Registers<kind>& mq, MqContext& context) {
  if constexpr (kind == Decisions::fast && !kLookaheadDecisions) return mq.decode_branchless(context);
  if constexpr (kind == Decisions::raw) return mq.read_raw_bit();
  return mq.decode(context);
}

// The fast form's decisions on the plain registers with true A and C held in
// locals, for runs of decisions made by selects (the listing refinement pass).
struct TrueIntervalRegisters {
  MqDecoderRegisters mq;
  uint32_t a;
  uint32_t c;

  explicit TrueIntervalRegisters(const MqDecoderRegisters& registers)
      : mq(registers), a(registers.interval()), c(registers.code()) {}
  JP2_HOT_INLINE int decode(MqContext& context) {
    return static_cast<int>(mq.decide_by_selects(a, c, context));
  }
  MqDecoderRegisters held() {
    mq.hold(a, c);
    return mq;
  }
};

// The registers a run of select-made decisions works on, and their conversions.
using EvenRegisters = std::conditional_t<kLookaheadDecisions, MqLookaheadRegisters, TrueIntervalRegisters>;

// (Templates, so that the form not used is never compiled.)
template <typename R = EvenRegisters>
R even_registers_of(MqDecoder& decoder) {
  if constexpr (std::is_same_v<R, MqLookaheadRegisters>) {
    return decoder.lookahead_registers();
  } else {
    return TrueIntervalRegisters(decoder.registers());
  }
}

template <typename R>
void put_back(MqDecoder& decoder, R registers) {
  if constexpr (std::is_same_v<R, MqLookaheadRegisters>) {
    decoder.set_registers(registers);
  } else {
    decoder.set_registers(registers.held());
  }
}

// A decision of the fast form that never tries the quick path, for the sign and
// significance decisions: their outcomes are far from certain, so whether one
// would be quick is more than the branch predictor can guess. (The look-ahead
// registers never try it.)
template <Decisions kind>
JP2_HOT_INLINE int decide_evenly(Registers<kind>& mq, MqContext& context) {
  if constexpr (kind == Decisions::fast && !kLookaheadDecisions) return mq.decode_by_selects(context);
  return decide<kind>(mq, context);
}

// The distance in bytes from a column's context word to its first sample: a
// stripe's columns then need one pointer, not two.
inline uintptr_t samples_distance(const uint32_t* word, const int32_t* samples) {
  return reinterpret_cast<uintptr_t>(samples) - reinterpret_cast<uintptr_t>(word);
}

inline int32_t* samples_at(uint32_t* word, uintptr_t distance) {
  uintptr_t address = reinterpret_cast<uintptr_t>(word);
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(address));  // see word_beside
#endif
  return reinterpret_cast<int32_t*>(address + distance);
}

// What every pass needs, read once from the arguments.
struct PassView {
  MqContext* contexts;
  const uint8_t* significance;
  const uint8_t* candidates;
  int32_t cols;
  int32_t row_length;
  uintptr_t row_bytes;  // from a sample to the one below it
  int t;
  bool causal;
  // The mid-point of plane t, bit t - 1 (none in plane 0, the magnitude's last), and
  // the magnitude of a sample that becomes significant in plane t: 1.5 x 2^t, or 1.
  uint32_t half;
  uint32_t significant;

  explicit PassView(const PassArguments& pass)
      : contexts(pass.contexts),
        significance(pass.significance),
        candidates(pass.candidates),
        cols(pass.cols),
        row_length(pass.row_length),
        row_bytes(static_cast<uintptr_t>(pass.cols) * sizeof(int32_t)),
        t(pass.t),
        causal(pass.causal),
        half(pass.t > 0 ? 1u << (pass.t - 1) : 0u),
        significant((1u << pass.t) | half) {}
};

// The current column's context word, held by a pass while it codes the column, in
// two parts: the bits the significance pass sets that no later row of the column
// reads (the signs of rows that became significant, and the fast form's visited
// flags), and the rest. The row tests and context lookups read the rest alone, so
// they never wait for a sign decision, nor one row's lookup for the row's before
// (the cleanup pass leaves the first part empty).
struct ColumnWord {
  uint32_t w;
  uint32_t apart;

  uint32_t whole() const { return w | apart; }
};

// Makes row kRow significant in plane t with its sign decoded; the column's word
// is stored by the caller at the column's end. The cleanup pass keeps the sign in
// the word itself (kSignsApart false): its row tests gain nothing from the split,
// and its rows take more instructions with it.
template <Decisions kind, int kRow, bool kSignsApart>
JP2_HOT_INLINE void become_significant(Registers<kind>& mq, const PassView& pass, ColumnWord& column,
                                       uint32_t* word, uintptr_t distance) {
  constexpr int bit = RowBits<kRow>::kBit;
  uint32_t negative;
  if constexpr (kind == Decisions::raw) {
    negative = static_cast<uint32_t>(mq.read_raw_bit());
  } else {
    const uint32_t entry = sign_context_offsets[sign_index_at(column.whole(), word[-1], word[1], bit)];
    MqContext& context = *reinterpret_cast<MqContext*>(reinterpret_cast<char*>(pass.contexts) + (entry & ~kSignFlipBit));
    negative = static_cast<uint32_t>(decide_evenly<kind>(mq, context)) ^ (entry / kSignFlipBit);
  }
  *samples_at(word, distance + kRow * pass.row_bytes) = static_cast<int32_t>((negative << 31) | pass.significant);
  column.w |= RowBits<kRow>::kSignificant;
  if constexpr (kSignsApart) {
    column.apart |= negative << (bit + kSignShift);
  } else {
    column.w |= negative << (bit + kSignShift);
  }
  mark_neighbours_at(word, bit, negative, pass.row_length, pass.causal);
}

// The same for a row known only at run time (the run-length position).
template <Decisions kind, bool kSignsApart>
JP2_HOT_INLINE void become_significant_at(Registers<kind>& mq, const PassView& pass, ColumnWord& column,
                                          uint32_t* word, uintptr_t distance, int row) {
  switch (row) {
    case 0: become_significant<kind, 0, kSignsApart>(mq, pass, column, word, distance); break;
    case 1: become_significant<kind, 1, kSignsApart>(mq, pass, column, word, distance); break;
    case 2: become_significant<kind, 2, kSignsApart>(mq, pass, column, word, distance); break;
    default: become_significant<kind, 3, kSignsApart>(mq, pass, column, word, distance); break;
  }
}

// Codes row kRow's significance when it is insignificant, inside the block and has
// a significant neighbour.
template <Decisions kind, int kRow>
JP2_HOT_INLINE void significance_row(Registers<kind>& mq, const PassView& pass, ColumnWord& column,
                                     uint32_t* word, uintptr_t distance) {
  using Row = RowBits<kRow>;
  const uint32_t w = column.w;
  if ((w & Row::kNeighbours) == 0 || (w & (Row::kSignificant | Row::kSignOrOutside)) != 0) return;
  column.w = w | Row::kVisited;
  MqContext& context = pass.contexts[pass.significance[(w >> Row::kBit) & 0x1FF]];
  if (decide_evenly<kind>(mq, context) != 0) {
    become_significant<kind, kRow, true>(mq, pass, column, word, distance);
  }
}

// Whether the significance pass of a form decides every row it visits.
template <Decisions kind>
constexpr bool kDecidesEveryRow = kind == Decisions::fast && kLookaheadDecisions;

// significance_row without a branch on whether the row is coded, which follows the
// data and was mispredicted about one time in four: a row that is not coded is
// decided in the no-op context, and so is coded as nothing. Rows outside the block
// lie only in a short last stripe (kShortStripe).
template <Decisions kind, int kRow, bool kShortStripe>
JP2_HOT_INLINE void significance_row_evenly(Registers<kind>& mq, const PassView& pass, ColumnWord& column,
                                            uint32_t* word, uintptr_t distance) {
  using Row = RowBits<kRow>;
  const uint32_t w = column.w;
  uint32_t context = pass.candidates[(w >> Row::kBit) & 0x1FF];
  if constexpr (kShortStripe) {
    // An insignificant row's sign bit marks it outside the block.
    context = move_if_set(w & Row::kSignOrOutside, static_cast<uint32_t>(kNoOpContext), context);
  }
  // The visited flag is kept apart: in the word, the next row's lookup would wait
  // for this row's table load.
  column.apart |= static_cast<uint32_t>(context != kNoOpContext) << (Row::kBit + kVisitedShift);
  if (decide_evenly<kind>(mq, pass.contexts[context]) != 0) {
    become_significant<kind, kRow, true>(mq, pass, column, word, distance);
  }
}

// The significance pass over the columns of one stripe from word to end.
template <Decisions kind, bool kShortStripe>
JP2_HOT_INLINE void significance_stripe(Registers<kind>& mq, const PassView& pass, uint32_t* word,
                                        uint32_t* const end, uintptr_t distance) {
  for (; word != end; ++word) {
    const uint32_t w = *word;
    if (w == 0) continue;
    if (all_rows_significant_or_outside(w)) continue;
    ColumnWord column{w, 0};
    if constexpr (kDecidesEveryRow<kind>) {
      significance_row_evenly<kind, 0, kShortStripe>(mq, pass, column, word, distance);
      significance_row_evenly<kind, 1, kShortStripe>(mq, pass, column, word, distance);
      significance_row_evenly<kind, 2, kShortStripe>(mq, pass, column, word, distance);
      significance_row_evenly<kind, 3, kShortStripe>(mq, pass, column, word, distance);
    } else {
      significance_row<kind, 0>(mq, pass, column, word, distance);
      significance_row<kind, 1>(mq, pass, column, word, distance);
      significance_row<kind, 2>(mq, pass, column, word, distance);
      significance_row<kind, 3>(mq, pass, column, word, distance);
    }
    *word = column.whole();
  }
}

template <Decisions kind>
void significance_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  Registers<kind> mq = registers_of<kind>(*arguments.decoder);
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* const word = arguments.words + s * pass.row_length;
    const uintptr_t distance = samples_distance(word, arguments.samples + 4 * s * pass.cols);
    if constexpr (kDecidesEveryRow<kind>) {
      if (!arguments.short_last_stripe || s != arguments.stripes - 1) {
        significance_stripe<kind, false>(mq, pass, word, word + pass.cols, distance);
        continue;
      }
    }
    significance_stripe<kind, true>(mq, pass, word, word + pass.cols, distance);
  }
  arguments.decoder->set_registers(mq);
}

template <Decisions kind, int kRow>
JP2_HOT_INLINE void refinement_row(Registers<kind>& mq, const PassView& pass, uint32_t w,
                                   int32_t* column, uint32_t clear_bit, uint32_t set_half) {
  using Row = RowBits<kRow>;
  if ((w & Row::kRefine) == 0) return;
  int32_t* sample = column + kRow * pass.cols;
  const uint32_t value = static_cast<uint32_t>(*sample);
  const int label = refinement_label((value & 0x7FFFFFFFu) >> pass.t, w & Row::kNeighbours);
  const uint32_t kept = decide<kind>(mq, pass.contexts[label]) != 0 ? value : value & clear_bit;
  *sample = static_cast<int32_t>(kept | set_half);
}

// Columns of a stripe listed at a time by the listing refinement pass.
constexpr int32_t kListedColumns = 64;

// A column's four refine flags (bits 19, 22, 25 and 28) gathered into a 4-bit index
// by one multiplication, scaled by 16 (the size of the tables it indexes): rows 0,
// 1, 2, 3 land on index bits 0, 3, 1, 2.
JP2_HOT_INLINE uint32_t refine_index_bytes(uint32_t w) {
  return (((w & (kRowBits << kRefineShift)) * 0x85u) >> 22) & 0xF0u;
}

// A listed sample: what its decision needs, read field by field.
struct ListedSample {
  uint16_t offset;  // from the group's first sample: row x cols + column
  uint8_t column;   // in the group
  uint8_t row_bit;  // 3 x row: the row's neighbourhood is (word >> row_bit) & 0x1FF
};
static_assert(sizeof(ListedSample) == 4, "four listed samples fill 16 bytes");

// Ends a listing: no sample has it (3 x row is at most 9).
constexpr uint32_t kEndOfListing = 0xFFFFFFFFu;

// Four listed samples, one per 32-bit lane (offset | column << 16 | row_bit << 24),
// made at once for a column: as many count as rows refine.
struct ListedLanes {
  uint64_t low;   // lanes 0 and 1
  uint64_t high;  // lanes 2 and 3
};

// By refine index: the refining rows' numbers in lanes, in row order, and how many
// there are.
struct RefiningRows {
  ListedLanes rows;
  uint32_t count;
};

constexpr RefiningRows refining_rows_of(uint32_t index) {
  constexpr uint32_t index_bit_of_row[4] = {0, 3, 1, 2};
  RefiningRows entry{{0, 0}, 0};
  for (uint32_t row = 0; row < 4; ++row) {
    if ((index >> index_bit_of_row[row]) & 1u) {
      const uint32_t lane = entry.count;
      (lane < 2 ? entry.rows.low : entry.rows.high) |= uint64_t{row} << (32 * (lane & 1u));
      ++entry.count;
    }
  }
  return entry;
}

struct RefiningRowsTable {
  RefiningRows entries[16];
  constexpr RefiningRowsTable() : entries() {
    for (uint32_t index = 0; index < 16; ++index) entries[index] = refining_rows_of(index);
  }
};

constexpr RefiningRowsTable kRefiningRows;

// By column in the group: the column in every lane's offset and column fields.
// One more than a group: a group of odd length is listed in pairs of columns, its
// last pair ending on a guard word, which has no refine flags.
struct ColumnLanesTable {
  ListedLanes entries[kListedColumns + 1];
  constexpr ColumnLanesTable() : entries() {
    for (uint64_t x = 0; x <= kListedColumns; ++x) {
      const uint64_t lanes = x * 0x0001000100010001u;
      entries[x] = {lanes, lanes};
    }
  }
};

constexpr ColumnLanesTable kColumnLanes;

// Widest block whose sample offsets in a stripe fit 16 bits.
constexpr int32_t kListedColumnsLimit = (0xFFFF - (kListedColumns - 1)) / 3;

// By refine index, for one block width: the refining rows' lanes (row x cols and
// 3 x row in the top byte) and the bytes they fill. Sixteen bytes an entry, so that
// the refine index scaled by 16 reads both.
struct RowLanes {
  ListedLanes lanes[16];
  uint64_t filled[16][2];

  explicit RowLanes(uint32_t cols) {
    const uint64_t row_scale = uint64_t{cols} + (3u << 24);
    for (uint32_t index = 0; index < 16; ++index) {
      const ListedLanes& rows = kRefiningRows.entries[index].rows;
      lanes[index] = {rows.low * row_scale, rows.high * row_scale};
      filled[index][0] = kRefiningRows.entries[index].count * sizeof(ListedSample);
      filled[index][1] = 0;
    }
  }
};

// Lists the refining samples of `count` columns from `word` into `listed`, four
// entries a column of which as many count as rows refine, and ends the listing.
JP2_HOT_INLINE void list_refining(const RowLanes& rows, const uint32_t* word, uint32_t count,
                                  ListedSample* listed) {
  const char* const lanes = reinterpret_cast<const char*>(rows.lanes);
  const char* const filled = reinterpret_cast<const char*>(rows.filled);
  char* out = reinterpret_cast<char*>(listed);
  for (uint32_t x = 0; x < count; x += 2) {
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t index = refine_index_bytes(word[x + k]);
      ListedLanes entry;
      std::memcpy(&entry, lanes + index, sizeof entry);
      const ListedLanes& column = kColumnLanes.entries[x + k];
      const ListedLanes made{entry.low + column.low, entry.high + column.high};
      std::memcpy(out, &made, sizeof made);
      uint64_t bytes;
      std::memcpy(&bytes, filled + index, sizeof bytes);
      out += bytes;
    }
  }
  std::memcpy(out, &kEndOfListing, sizeof kEndOfListing);
}

template <Decisions kind>
void refinement_pass(const PassArguments& arguments);

// The refinement pass in two steps per group of columns: list the refining samples,
// then decode them one after the other by selects. Which samples refine and how
// their decisions come out follow the data; done this way neither costs a branch.
// Refinement changes no context word, so listing ahead sees the same words.
void refinement_pass_listed(const PassArguments& arguments) {
  if (arguments.cols > kListedColumnsLimit) {
    refinement_pass<Decisions::fast>(arguments);
    return;
  }
  const PassView pass(arguments);
  EvenRegisters mq = even_registers_of(*arguments.decoder);
  const int t = pass.t;
  // A magnitude bit here marks a later refinement (label 17); t <= 30.
  const uint32_t above_first = ~((4u << t) - 1u) & 0x7FFFFFFFu;
  // The three refinement contexts, held here for the pass (a local array needs no
  // register of its own).
  MqContext contexts[3];
  std::memcpy(contexts, pass.contexts + kFirstRefinementContext, sizeof contexts);
  const uint32_t cols = static_cast<uint32_t>(pass.cols);
  const RowLanes rows(cols);
  // By decision, what the sample gains: bit t cleared (0) or kept (1), and the new
  // half set; minus or plus the half above plane 0.
  const uint32_t steps[2] = {pass.half - (1u << t), pass.half};
  ListedSample listed[4 * (kListedColumns + 1) + 1];
  // The latest decision's context and its index, not yet stored (look-ahead
  // registers only).
  uint32_t latest_index = 0;
  MqContext latest = contexts[0];
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    const uint32_t* const stripe_words = arguments.words + s * pass.row_length;
    int32_t* const stripe_samples = arguments.samples + 4 * s * pass.cols;
    const uint32_t* const stripe_end = stripe_words + cols;
    int32_t* samples = stripe_samples;
    for (const uint32_t* word = stripe_words; word < stripe_end; word += kListedColumns, samples += kListedColumns) {
      const uint32_t left = static_cast<uint32_t>(stripe_end - word);
      list_refining(rows, word, left < kListedColumns ? left : kListedColumns, listed);
      for (const ListedSample* entry = listed;; ++entry) {
        uint32_t whole;
        std::memcpy(&whole, entry, sizeof whole);
        if (whole == kEndOfListing) break;
        const uint32_t neighbourhood = word[entry->column] >> entry->row_bit;
        int32_t* const sample = samples + entry->offset;
        const int32_t value = *sample;
        const int label = refinement_label_of(static_cast<uint32_t>(value) & above_first,
                                              neighbourhood & RowBits<0>::kNeighbours);
        const uint32_t index = static_cast<uint32_t>(label - kFirstRefinementContext);
        int32_t bit;
        if constexpr (kLookaheadDecisions) {
          // The context is read before the latest decision's context is stored,
          // and taken from the register when it is the same one: a decision in
          // the context of the one before waits for no store and load. (The
          // encoder's DecisionQueue::code_holding_contexts does the same; a helper
          // shared by both made the compiler keep these in memory here, 2-4%
          // slower decoding.)
          const MqContext stored = contexts[index];
          contexts[latest_index] = latest;
          latest.bits = move_if_equal(index, latest_index, latest.bits, stored.bits);
          latest_index = index;
          bit = mq.decode(latest);
        } else {
          // Where registers have 32 bits, a 64-bit conditional move costs more
          // than the store and load it would save.
          bit = mq.decode(contexts[index]);
        }
        // A refining sample has bit t set (the half of the plane before) and the
        // bits below clear, so adding or taking away the half makes bit t the
        // decision and sets the new half (in plane 0, with no half, 0 takes bit 0
        // away and 1 keeps it).
        *sample = static_cast<int32_t>(static_cast<uint32_t>(value) + steps[bit]);
      }
    }
  }
  if constexpr (kLookaheadDecisions) contexts[latest_index] = latest;
  std::memcpy(pass.contexts + kFirstRefinementContext, contexts, sizeof contexts);
  put_back(*arguments.decoder, mq);
}

template <Decisions kind>
void refinement_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  Registers<kind> mq = registers_of<kind>(*arguments.decoder);
  const uint32_t set_half = pass.half;
  const uint32_t clear_bit = ~(1u << pass.t);
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    const uint32_t* word = arguments.words + s * pass.row_length;
    const uint32_t* const end = word + pass.cols;
    int32_t* column = arguments.samples + 4 * s * pass.cols;
    for (; word < end; ++word, ++column) {
      const uint32_t w = *word;
      if (refine_rows(w) == 0) {
        // Pairs of words without refinement are passed over together; the guard
        // words behind the stripe have no refine flags.
        if (refine_rows(word[1]) == 0) {
          ++word;
          ++column;
        }
        continue;
      }
      refinement_row<kind, 0>(mq, pass, w, column, clear_bit, set_half);
      refinement_row<kind, 1>(mq, pass, w, column, clear_bit, set_half);
      refinement_row<kind, 2>(mq, pass, w, column, clear_bit, set_half);
      refinement_row<kind, 3>(mq, pass, w, column, clear_bit, set_half);
    }
  }
  arguments.decoder->set_registers(mq);
}

// Codes row kRow in the cleanup pass when it is neither significant, visited nor
// outside.
template <Decisions kind, int kRow>
JP2_HOT_INLINE void cleanup_row(Registers<kind>& mq, const PassView& pass, ColumnWord& column,
                                uint32_t* word, uintptr_t distance) {
  using Row = RowBits<kRow>;
  const uint32_t w = column.w;
  if ((w & (Row::kSignificant | Row::kVisited | Row::kSignOrOutside)) != 0) return;
  MqContext& context = pass.contexts[pass.significance[(w >> Row::kBit) & 0x1FF]];
  if (decide<kind>(mq, context) != 0) become_significant<kind, kRow, false>(mq, pass, column, word, distance);
}

template <Decisions kind>
void cleanup_pass(const PassArguments& arguments) {
  const PassView pass(arguments);
  Registers<kind> mq = registers_of<kind>(*arguments.decoder);
  MqContext& run_context = pass.contexts[kRunLengthContext];
  for (int32_t s = 0; s < arguments.stripes; ++s) {
    uint32_t* word = arguments.words + s * pass.row_length;
    uint32_t* const end = word + pass.cols;
    const uintptr_t distance = samples_distance(word, arguments.samples + 4 * s * pass.cols);
    for (; word < end; ++word) {
      ColumnWord column{*word, 0};
      int first_row = 0;  // rows before it are done by run mode
      if (column.w == 0) {
        // Four zero words whose run-length decisions are certain MPS decisions are
        // passed over at once; the guard words behind the stripe are never zero.
        if (word[1] == 0 && word[2] == 0 && word[3] == 0 && mq.skip_zero_decisions(run_context, 4)) {
          word += 3;
          continue;
        }
        if (decide<kind>(mq, run_context) == 0) continue;
        const int row = mq.decode_pair();
        become_significant_at<kind, false>(mq, pass, column, word, distance, row);
        first_row = row + 1;
      } else if (finish_four_without_cleanup_rows(word)) {
        // Such columns lie in long runs in the lower bit-planes. Past the stripe's
        // end the four words are guard words, which have no rows to code and which
        // finishing leaves as they are.
        word += 3;
        continue;
      }
      switch (first_row) {
        case 0: cleanup_row<kind, 0>(mq, pass, column, word, distance); [[fallthrough]];
        case 1: cleanup_row<kind, 1>(mq, pass, column, word, distance); [[fallthrough]];
        case 2: cleanup_row<kind, 2>(mq, pass, column, word, distance); [[fallthrough]];
        case 3: cleanup_row<kind, 3>(mq, pass, column, word, distance); break;
        default: break;
      }
      *word = finish_cleanup_column(column.whole());
    }
  }
  arguments.decoder->set_registers(mq);
}

}  // namespace

void decode_sp_pass(const PassArguments& pass) { significance_pass<Decisions::plain>(pass); }
void decode_sp_pass_fast(const PassArguments& pass) { significance_pass<Decisions::fast>(pass); }
void decode_sp_pass_raw(const PassArguments& pass) { significance_pass<Decisions::raw>(pass); }
void decode_mr_pass(const PassArguments& pass) { refinement_pass<Decisions::plain>(pass); }
void decode_mr_pass_fast(const PassArguments& pass) { refinement_pass_listed(pass); }
void decode_mr_pass_raw(const PassArguments& pass) { refinement_pass<Decisions::raw>(pass); }
void decode_cu_pass(const PassArguments& pass) { cleanup_pass<Decisions::plain>(pass); }
void decode_cu_pass_fast(const PassArguments& pass) { cleanup_pass<Decisions::fast>(pass); }

}  // namespace jp2codec
