// Benchmark of the framework core: string append and copy against std::wstring, and
// PrivateAlloc/PrivateFree against malloc/free. Each figure is the median of several
// runs, timed with QueryPerformanceCounter, in nanoseconds per operation.
#include "UnicodeString.h"
#include "alloc.h"
#include "benchtiming.h"
#include "privateallocators.h"
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Nine runs per figure, so the reported median is the fifth time after sorting.
const int kRuns = 9;
volatile size_t g_sink;  // keeps results alive

// The ratio divides the framework's time by the reference's, so 1.00 means equal cost; the
// reference column is labelled with referenceName.
void Report(const char* name, double framework, double reference, const char* referenceName)
{
    printf("%-44s %8.2f ns   %-22s %8.2f ns   ratio %.2f\n", name, framework, referenceName, reference,
           framework / reference);
}

void BenchAppend()
{
    const int kChars = 1000000;
    // The count of operations is the number of characters, so the figure is nanoseconds per
    // appended character, including any buffer growth along the way.
    double framework = MedianNanosecondsPerOperation(kRuns, kChars, [] {
        CUnicodeString text;
        for (int i = 0; i < kChars; ++i)
            text.AppendChar(L'a' + (i & 15));
        g_sink = text.GetLength();
    });
    double reference = MedianNanosecondsPerOperation(kRuns, kChars, [] {
        std::wstring text;
        for (int i = 0; i < kChars; ++i)
            text.push_back(L'a' + (i & 15));
        g_sink = text.size();
    });
    Report("append one character (1,000,000)", framework, reference, "std::wstring");

    const int kStrings = 200000;
    // Each string gets 20 appends of five characters, 100 in all; the operation count is the
    // number of strings, so the figure is the cost of building one whole string.
    framework = MedianNanosecondsPerOperation(kRuns, kStrings, [] {
        size_t total = 0;
        for (int i = 0; i < kStrings; ++i)
        {
            CUnicodeString text;
            for (int j = 0; j < 20; ++j)
                text.Append(L"word ", 5);
            total += text.GetLength();
        }
        g_sink = total;
    });
    reference = MedianNanosecondsPerOperation(kRuns, kStrings, [] {
        size_t total = 0;
        for (int i = 0; i < kStrings; ++i)
        {
            std::wstring text;
            for (int j = 0; j < 20; ++j)
                text.append(L"word ", 5);
            total += text.size();
        }
        g_sink = total;
    });
    Report("build a 100-character string (20 appends)", framework, reference, "std::wstring");
}

void BenchCopy()
{
    const int kCopies = 2000000;
    // The source is built from a 100-character std::wstring, so both sides copy the same content.
    const CUnicodeString source(std::wstring(100, L'c').c_str());
    const std::wstring referenceSource(100, L'c');
    double framework = MedianNanosecondsPerOperation(kRuns, kCopies, [&] {
        size_t total = 0;
        for (int i = 0; i < kCopies; ++i)
        {
            // Each copy is destroyed at the end of its iteration, so its release is timed along
            // with the copy.
            CUnicodeString copy(source);
            total += copy.GetLength();
        }
        g_sink = total;
    });
    double reference = MedianNanosecondsPerOperation(kRuns, kCopies, [&] {
        size_t total = 0;
        for (int i = 0; i < kCopies; ++i)
        {
            std::wstring copy(referenceSource);
            total += copy.size();
        }
        g_sink = total;
    });
    Report("copy a 100-character string", framework, reference, "std::wstring");
}

void BenchAllocators()
{
    const int kBlocks = 1000;
    const int kRounds = 200;
    for (int size : {24, 56, 120, 1000})
    {
        std::vector<std::pair<void*, int>> blocks(kBlocks);
        // Each round allocates 1000 blocks and frees 1000, so 2 × 1000 × 200 = 400,000 operations
        // are counted for each run.
        double framework = MedianNanosecondsPerOperation(kRuns, 2LL * kBlocks * kRounds, [&] {
            for (int round = 0; round < kRounds; ++round)
            {
                for (auto& block : blocks)
                    block.first = PrivateAlloc(size, block.second);
                // Odd indices are freed first, from 999 down to 1, and then even indices from 998
                // down to 0, so blocks are not freed in the order they were allocated.
                for (int i = kBlocks - 1; i >= 0; i -= 2)  // free in an interleaved order
                    PrivateFree(blocks[i].first, blocks[i].second);
                for (int i = kBlocks - 2; i >= 0; i -= 2)
                    PrivateFree(blocks[i].first, blocks[i].second);
            }
        });
        std::vector<void*> plain(kBlocks);
        // The malloc/free baseline repeats the same allocation and interleaved freeing pattern, so
        // the two figures compare like for like.
        double reference = MedianNanosecondsPerOperation(kRuns, 2LL * kBlocks * kRounds, [&] {
            for (int round = 0; round < kRounds; ++round)
            {
                for (void*& block : plain)
                    block = malloc(size);
                for (int i = kBlocks - 1; i >= 0; i -= 2)
                    free(plain[i]);
                for (int i = kBlocks - 2; i >= 0; i -= 2)
                    free(plain[i]);
            }
        });
        char name[64];
        snprintf(name, sizeof(name), "PrivateAlloc + PrivateFree, %d bytes", size);
        Report(name, framework, reference, "malloc + free");
    }
}
}  // namespace

int main()
{
    printf("ZentoObjects core benchmark (median of %d runs, per operation)\n", kRuns);
    // The string benchmarks run before the allocator comparison, each printing its own lines in
    // turn.
    BenchAppend();
    BenchCopy();
    BenchAllocators();
    return 0;
}
