// CDynamicBitSet: a growable set of bits in 32-bit words, with one inline word that
// serves until a second word is needed. Bit i lives in word i / 32 at position i % 32.
#pragma once
#include <windows.h>

class CDynamicBitSet
{
public:
    CDynamicBitSet() : m_inlineWord(0), m_words(&m_inlineWord), m_wordCount(0), m_capacity(1) {}
    CDynamicBitSet(const CDynamicBitSet& other);
    CDynamicBitSet& operator=(const CDynamicBitSet& other);
    ~CDynamicBitSet();

    void Set(int bit);
    bool Test(int bit) const;
    // Grows to n words (more than there are now); the new words are zero.
    void SetSize(int wordCount);
    // 64 bits wide: a set of 2^26 words holds 2^31 bits, one more than an int counts.
    long long PopCount() const;
    // The highest set bit below limit, -1 when there is none.
    int FindLastSet(int limit) const;

    int GetWordCount() const { return m_wordCount; }
    int GetCapacity() const { return m_capacity; }
    bool IsInline() const { return m_words == &m_inlineWord; }

private:
    // Storage for n words: the inline word below 2, else a heap block of exactly n.
    void SetCapacity(int wordCount);
    BYTE ByteAt(int index) const { return static_cast<BYTE>(m_words[index / 4] >> (index % 4 * 8)); }

    DWORD m_inlineWord;
    DWORD* m_words;
    int m_wordCount;
    int m_capacity;
};
