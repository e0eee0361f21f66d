// Growth rules and block sizes of the framework's arrays.
#include "array.h"
#include <climits>
#include <cstdint>

namespace
{
// c + max(n - c, step), or the memory error when that exceeds what a 32-bit count holds.
int GrowBy(int capacity, int needed, int step)
{
    long long shortfall = static_cast<long long>(needed) - capacity;
    long long grown = static_cast<long long>(capacity) + (shortfall > step ? shortfall : step);
    if (grown > INT_MAX)
        GenerateMemoryError();
    return static_cast<int>(grown);
}

int Larger(int a, int b)
{
    return a > b ? a : b;
}
}  // namespace

int GrowArrayCapacity(int capacity, int needed)
{
    return GrowBy(capacity, needed, Larger(8, capacity / 2));
}

int GrowFastArrayCapacity(int capacity, int needed, int inlineCount)
{
    return GrowBy(capacity, needed, Larger(inlineCount, capacity / 2));
}

int GrowBitSetCapacity(int capacity, int needed)
{
    return GrowBy(capacity, needed, capacity < 4 ? 1 : capacity / 2);
}

size_t ArrayBlockBytes(int count, size_t elementSize)
{
    if (count < 0 || static_cast<size_t>(count) > (SIZE_MAX - 64) / elementSize)
        GenerateMemoryError();
    return static_cast<size_t>(count) * elementSize;
}
