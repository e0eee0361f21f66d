// CDynamicBitSet: growth from the inline word, bit access, population count and the
// search for the highest set bit below a limit.
#include "dynamicbitset.h"
#include "errorcapture.h"
#include <gtest/gtest.h>
#include <iterator>
#include <climits>
#include <set>

namespace
{
// The highest member of bits below limit, as an independent reference.
int ReferenceLastSet(const std::set<int>& bits, int limit)
{
    auto below = bits.lower_bound(limit);
    return below == bits.begin() ? -1 : *std::prev(below);
}
}  // namespace

TEST(DynamicBitSet, SettingBit100GrowsToFourWords)
{
    CDynamicBitSet bits;
    EXPECT_TRUE(bits.IsInline());
    EXPECT_EQ(0, bits.GetWordCount());
    bits.Set(100);
    EXPECT_EQ(4, bits.GetWordCount());
    EXPECT_EQ(4, bits.GetCapacity());
    EXPECT_FALSE(bits.IsInline());
    EXPECT_TRUE(bits.Test(100));
    EXPECT_FALSE(bits.Test(99));
    EXPECT_FALSE(bits.Test(1000));
    EXPECT_EQ(1, bits.PopCount());
    EXPECT_EQ(100, bits.FindLastSet(128));
    EXPECT_EQ(-1, bits.FindLastSet(100));
    EXPECT_EQ(100, bits.FindLastSet(101));
    EXPECT_EQ(100, bits.FindLastSet(5000));  // cut to the words there are
    EXPECT_EQ(-1, bits.FindLastSet(0));
    EXPECT_EQ(-1, bits.FindLastSet(-3));
}

TEST(DynamicBitSet, LowBitsStayInTheInlineWord)
{
    CDynamicBitSet bits;
    bits.Set(0);
    bits.Set(31);
    EXPECT_TRUE(bits.IsInline());
    EXPECT_EQ(1, bits.GetWordCount());
    EXPECT_EQ(2, bits.PopCount());
    EXPECT_EQ(31, bits.FindLastSet(32));
    EXPECT_EQ(0, bits.FindLastSet(31));
    bits.Set(32);  // the second word moves the set to the heap, bits kept
    EXPECT_FALSE(bits.IsInline());
    EXPECT_EQ(2, bits.GetCapacity());
    EXPECT_TRUE(bits.Test(0));
    EXPECT_TRUE(bits.Test(31));
    EXPECT_EQ(3, bits.PopCount());
}

TEST(DynamicBitSet, WordGrowthFollowsTheBitSetRule)
{
    CDynamicBitSet bits;
    int expected[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {7, 9}, {10, 13}};
    for (auto& step : expected)
    {
        bits.SetSize(step[0]);
        EXPECT_EQ(step[1], bits.GetCapacity()) << "words " << step[0];
    }
}

TEST(DynamicBitSet, AgreesWithAReferenceSetOnEveryLimit)
{
    CDynamicBitSet bits;
    std::set<int> reference;
    for (int bit : {3, 8, 9, 15, 16, 63, 64, 65, 127, 200, 255})
    {
        bits.Set(bit);
        reference.insert(bit);
    }
    EXPECT_EQ(static_cast<int>(reference.size()), bits.PopCount());
    for (int limit = -1; limit <= 260; ++limit)
        ASSERT_EQ(ReferenceLastSet(reference, limit), bits.FindLastSet(limit)) << "limit " << limit;
    CDynamicBitSet copy(bits);
    for (int bit = 0; bit < 260; ++bit)
        ASSERT_EQ(reference.count(bit) == 1, copy.Test(bit)) << "bit " << bit;
}

TEST(DynamicBitSet, ShrinkingSetSizeIsAnInternalErrorAndChangesNothing)
{
    CErrorCapture reportMode(false);
    CDynamicBitSet bits;
    bits.Set(70);
    bits.SetSize(3);
    ASSERT_EQ(1u, reportMode.Shown().size());
    EXPECT_NE(-1, reportMode.Shown()[0].text.Find(L"dynamicbitset.cpp"));
    EXPECT_EQ(3, bits.GetWordCount());
    EXPECT_TRUE(bits.Test(70));
}

TEST(DynamicBitSet, TheHighestBitsOfTheLargestSetAreFound)
{
    // 2^26 words hold bits up to INT_MAX: the bit count of the words no longer fits an int.
    CDynamicBitSet bits;
    bits.Set(5);
    bits.Set(INT_MAX - 1);
    bits.Set(INT_MAX);
    ASSERT_EQ(1 << 26, bits.GetWordCount());
    EXPECT_TRUE(bits.Test(INT_MAX));
    EXPECT_EQ(3, bits.PopCount());
    EXPECT_EQ(INT_MAX - 1, bits.FindLastSet(INT_MAX));
    EXPECT_EQ(5, bits.FindLastSet(INT_MAX - 1));
    EXPECT_EQ(5, bits.FindLastSet(6));
}

TEST(DynamicBitSet, EveryBitOfTheLargestSetIsCounted)
{
    // 2^31 bits, one more than an int counts.
    CDynamicBitSet bits;
    bits.SetSize(1 << 26);
    for (int bit = INT_MAX;; --bit)
    {
        bits.Set(bit);
        if (bit == 0)
            break;
    }
    EXPECT_EQ(2147483648LL, bits.PopCount());
}
