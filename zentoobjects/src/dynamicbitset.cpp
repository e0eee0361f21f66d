// CDynamicBitSet: growth, bit access, population count and the search for the last set bit.
#include "dynamicbitset.h"
#include "array.h"
#include "errors.h"
#include <cstring>

namespace
{
// Per-byte lookup tables built by recurrence on value >> 1: for 6, bitCount is bitCount[3] + 0 =
// 2, and highestBit is highestBit[3] + 1 = 2.
struct SByteTables
{
    BYTE bitCount[256];
    signed char highestBit[256];  // -1 for 0

    SByteTables()
    {
        bitCount[0] = 0;
        highestBit[0] = -1;
        for (int value = 1; value < 256; ++value)
        {
            bitCount[value] = static_cast<BYTE>(bitCount[value >> 1] + (value & 1));
            highestBit[value] = static_cast<signed char>(highestBit[value >> 1] + 1);
        }
    }
};

const SByteTables& ByteTables()
{
    // Built once, at the first use, and shared by all callers.
    static const SByteTables s_tables;
    return s_tables;
}

// The bits below position limit % 8 of the byte that holds bit limit - 1.
const BYTE kBelowLimitMasks[8] = {0xFF, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};
}  // namespace

CDynamicBitSet::CDynamicBitSet(const CDynamicBitSet& other) : CDynamicBitSet()
{
    *this = other;
}

CDynamicBitSet& CDynamicBitSet::operator=(const CDynamicBitSet& other)
{
    if (&other == this)
        return *this;
    // Grows only when the source has more words than this set can hold; a larger capacity is kept,
    // and only the source's word count is copied and adopted.
    if (m_capacity < other.m_wordCount)
        SetCapacity(other.m_wordCount);
    memcpy(m_words, other.m_words, sizeof(DWORD) * other.m_wordCount);
    m_wordCount = other.m_wordCount;
    return *this;
}

CDynamicBitSet::~CDynamicBitSet()
{
    if (!IsInline())
        RunNoThrow([this] { CCurrentManagerPolicy::Free(m_words); });
}

void CDynamicBitSet::SetCapacity(int wordCount)
{
    // Fewer than two words live in the inline word, which is why the capacity is recorded as 1
    // then. The old words are moved before the old block is freed.
    DWORD* words = wordCount < 2 ? &m_inlineWord
                                 : static_cast<DWORD*>(CCurrentManagerPolicy::Allocate(
                                       ArrayBlockBytes(wordCount, sizeof(DWORD))));
    if (words != m_words)
        memmove(words, m_words, sizeof(DWORD) * m_wordCount);
    if (!IsInline())
        CCurrentManagerPolicy::Free(m_words);
    m_words = words;
    m_capacity = wordCount < 2 ? 1 : wordCount;
}

void CDynamicBitSet::SetSize(int wordCount)
{
    // Only grows: the added words are zeroed, so bits past the old size read as clear.
    if (!ZO_CHECK(wordCount > m_wordCount))
        return;
    if (wordCount > m_capacity)
        SetCapacity(GrowBitSetCapacity(m_capacity, wordCount));
    memset(m_words + m_wordCount, 0, sizeof(DWORD) * (wordCount - m_wordCount));
    m_wordCount = wordCount;
}

void CDynamicBitSet::Set(int bit)
{
    if (!ZO_CHECK(bit >= 0))
        return;
    // Setting a bit past the end grows the set first; bit 40 lands in word 1 at position 8.
    if (bit / 32 >= m_wordCount)
        SetSize(bit / 32 + 1);
    m_words[bit / 32] |= DWORD(1) << (bit % 32);
}

bool CDynamicBitSet::Test(int bit) const
{
    if (bit < 0 || bit / 32 >= m_wordCount)
        return false;
    return (m_words[bit / 32] >> (bit % 32) & 1) != 0;
}

long long CDynamicBitSet::PopCount() const
{
    const SByteTables& tables = ByteTables();
    long long count = 0;
    for (int i = 0; i < m_wordCount * 4; ++i)
        count += tables.bitCount[ByteAt(i)];
    return count;
}

int CDynamicBitSet::FindLastSet(int limit) const
{
    // 2^26 words hold 2^31 bits, one more than an int counts: compare in 64 bits.
    if (static_cast<long long>(limit) > static_cast<long long>(m_wordCount) * 32)
        limit = m_wordCount * 32;
    if (limit <= 0)
        return -1;
    int index = (limit - 1) / 8;
    // For limit 13, index is 1 and the mask keeps bits 8 to 12. Lower bytes are then scanned whole
    // until one is nonzero, and the highest bit of that byte gives the answer.
    BYTE value = ByteAt(index) & kBelowLimitMasks[limit % 8];
    while (value == 0 && index > 0)
        value = ByteAt(--index);
    if (value == 0)
        return -1;
    return index * 8 + ByteTables().highestBit[value];
}
