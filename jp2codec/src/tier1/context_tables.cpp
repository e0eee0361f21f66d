/*
 * Builds the tier-1 context tables at static initialization, through the constructor of a
 * namespace-scope object, and prepares a block's context words. The 512-entry tables map each 3x3
 * significance pattern to a zero-coding label per band column, and the candidate tables keep that
 * label only where the significance pass codes the sample. The 256-entry tables map neighbour
 * significance and sign bits to a sign context with its prediction flip, in the decoder's
 * byte-offset form and the encoder's decision form.
 */
#include "tier1/context_tables.h"

#include <algorithm>

namespace jp2codec {

uint8_t significance_tables[3][512];
uint8_t candidate_tables[3][512];
uint8_t sign_context_offsets[256];
uint32_t sign_decisions[256];
static_assert((kFirstSignContext + 4) * sizeof(MqContext) < kSignFlipBit, "context offsets lie below the XOR bit");
// Orientations 0 (LL) and 2 (LH) share one table, because Table D.1 gives them the same column.
const uint8_t* const significance_table_by_orientation[4] = {
    significance_tables[0], significance_tables[1], significance_tables[0],
    significance_tables[2]};
const uint8_t* const candidate_table_by_orientation[4] = {
    candidate_tables[0], candidate_tables[1], candidate_tables[0], candidate_tables[2]};

namespace {

// Table D.1, LL and LH column; the HL column is the same with H and V swapped.
uint8_t label_ll_lh(int h, int v, int d) {
  // h and v count significant horizontal and vertical neighbours (0-2), d the diagonal ones (0-4);
  // for example, h = 0, v = 0, d = 3 gives label 2.
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
  if (v == 2) return 4;
  if (v == 1) return 3;
  return d >= 2 ? 2 : static_cast<uint8_t>(d);
}

uint8_t label_hh(int h, int v, int d) {
  const int hv = h + v;
  // In HH the diagonal count decides first; for example, d = 1 with h = v = 1 gives hv = 2 and
  // label 5.
  if (d >= 3) return 8;
  if (d == 2) return hv >= 1 ? 7 : 6;
  if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
  return hv >= 2 ? 2 : static_cast<uint8_t>(hv);
}

int bit(int value, int n) { return (value >> n) & 1; }

// Sign contribution of one neighbour: +1 significant positive, -1 negative.
int contribution(int significant, int negative) {
  return significant == 0 ? 0 : (negative != 0 ? -1 : 1);
}

struct TablesAtLoad {
  TablesAtLoad() { make_context_tables(); }
} tables_at_load;

}  // namespace

void make_context_tables() {
  for (int pattern = 0; pattern < 512; ++pattern) {
    // Pattern bits 0-2: row above (left, this, right); 3-5: own row; 6-8: row below.
    const int h = bit(pattern, 3) + bit(pattern, 5);
    const int v = bit(pattern, 1) + bit(pattern, 7);
    const int d = bit(pattern, 0) + bit(pattern, 2) + bit(pattern, 6) + bit(pattern, 8);
    significance_tables[0][pattern] = label_ll_lh(h, v, d);
    significance_tables[1][pattern] = label_ll_lh(v, h, d);
    significance_tables[2][pattern] = label_hh(h, v, d);
    // For example, pattern 0x08 (left neighbour only) is a candidate with label 5 in table 0,
    // while 0x10 (own bit only) is not.
    const bool candidate =
        (pattern & RowBits<0>::kNeighbours) != 0 && (pattern & RowBits<0>::kSignificant) == 0;
    for (int table = 0; table < 3; ++table) {
      candidate_tables[table][pattern] = candidate ? significance_tables[table][pattern] : kNotCandidate;
    }
  }
  for (int index = 0; index < 256; ++index) {
    // Each side sums to -2..2 and is clamped to -1..1, so opposite signs cancel and two equal
    // signs count as one.
    const int h = std::clamp(contribution(bit(index, 2), bit(index, 3)) +
                                 contribution(bit(index, 4), bit(index, 5)), -1, 1);
    const int v = std::clamp(contribution(bit(index, 0), bit(index, 1)) +
                                 contribution(bit(index, 6), bit(index, 7)), -1, 1);
    // Table D.3: contexts 9-13 as offsets 0-4; negative H (or zero H with negative
    // V) flips the prediction.
    int offset;
    int flip;
    if (h == 0) {
      offset = v == 0 ? 0 : 1;
      flip = v < 0 ? 1 : 0;
    } else {
      // h = -1 with v = 1 also gives offset 2, this time flipped.
      offset = 3 + h * v;  // v = 1 with h = 1 gives 4; v = -1 gives 2
      flip = h < 0 ? 1 : 0;
    }
    // The static_assert keeps the context byte offset below bit 7, so adding kSignFlipBit only
    // sets that bit.
    sign_context_offsets[index] =
        static_cast<uint8_t>((kFirstSignContext + offset) * sizeof(MqContext) + (flip != 0 ? kSignFlipBit : 0));
    sign_decisions[index] = (static_cast<uint32_t>(flip) << 31) | static_cast<uint32_t>(kFirstSignContext + offset);
  }
}

void prepare_context_words(uint32_t* words, const ContextLayout& layout, int32_t rows) {
  // Zero means no sample is significant, visited or signed.
  std::fill(words, words + layout.total_words, 0u);
  for (int32_t s = 0; s < layout.stripes; ++s) {
    // Of the three words between stripes, the first lies right of this stripe's last column and
    // the last lies left of the next stripe's first column; marking all their rows outside keeps
    // the passes from coding them.
    uint32_t* guard = words + layout.first_word + s * layout.row_length + layout.cols;
    guard[0] = guard[1] = guard[2] = kOutsideAllRows;
  }
  // For example, rows = 10 gives stripes = 3 and last_rows = 2, so every column of the last stripe
  // gets kOutsideMarks[2], marking rows 2 and 3 outside.
  const int32_t last_rows = rows - 4 * (layout.stripes - 1);
  // A full last stripe needs no marks; the stripes test matters for a block without rows, whose
  // last stripe index would be -1.
  if (layout.stripes > 0 && last_rows < 4) {
    uint32_t* last = words + layout.first_word + (layout.stripes - 1) * layout.row_length;
    for (int32_t c = 0; c < layout.cols; ++c) last[c] |= kOutsideMarks[last_rows];
  }
}

}  // namespace jp2codec
