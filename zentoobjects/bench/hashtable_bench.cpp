// Benchmark of CMap insertion and lookup against std::unordered_map, for 32-bit integer
// keys and for string keys (CUnicodeString against std::wstring). Each figure is the
// median of several runs, timed with QueryPerformanceCounter, in nanoseconds per
// operation. Note that std::unordered_map's allocations also go through the framework's
// operator new, as in every program linked with the framework.
#include "map.h"
#include "benchtiming.h"
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Seven runs per figure, so the reported median is the fourth time after sorting.
const int kRuns = 7;
volatile size_t g_sink;  // keeps results alive

// The ratio divides CMap's time by the standard map's, so a value above 1 means CMap is slower;
// for example, 30 ns against 20 ns prints 1.50.
void Report(const char* name, double framework, double reference)
{
    printf("%-46s CMap %8.2f ns   std::unordered_map %8.2f ns   ratio %.2f\n", name, framework, reference,
           framework / reference);
}

// Spread keys, as handles and ids come: a multiplicative scramble of 0, 1, 2, ...
std::vector<int> MakeIntKeys(int count)
{
    // Multiplying by the odd constant 2654435761 wraps modulo 2^32, and shifting right by one
    // clears the sign bit so that every key fits a non-negative int; for example, i = 1 gives
    // 2654435761 >> 1 = 1327217880.
    std::vector<int> keys(count);
    for (int i = 0; i < count; ++i)
        keys[i] = static_cast<int>(static_cast<unsigned>(i) * 2654435761u >> 1);
    return keys;
}

// The names share one long prefix and differ only in the number near their end, so hashing and
// comparing each key walks the whole string.
std::vector<std::wstring> MakeNames(int count)
{
    std::vector<std::wstring> names(count);
    for (int i = 0; i < count; ++i)
        names[i] = L"C:\\Program Files\\Velmora\\file" + std::to_wstring(i) + L".dat";
    return names;
}

void BenchIntKeys(int count)
{
    std::vector<int> keys = MakeIntKeys(count);
    char name[80];
    snprintf(name, sizeof(name), "insert %d int keys", count);
    // A new map is built inside each timed run, so the figure also includes growing the table and
    // destroying the map at the end of the lambda.
    double framework = MedianNanosecondsPerOperation(kRuns, count, [&] {
        CMap<int, int> map;
        for (int key : keys)
            map.Insert(key, key);
        g_sink = map.GetCount();
    });
    double reference = MedianNanosecondsPerOperation(kRuns, count, [&] {
        std::unordered_map<int, int> map;
        for (int key : keys)
            map.emplace(key, key);
        g_sink = map.size();
    });
    Report(name, framework, reference);

    // These maps are filled once, outside any timing, so the lookup runs below measure lookups
    // alone.
    CMap<int, int> map;
    std::unordered_map<int, int> referenceMap;
    for (int key : keys)
    {
        map.Insert(key, key);
        referenceMap.emplace(key, key);
    }
    snprintf(name, sizeof(name), "look up %d int keys (all present)", count);
    framework = MedianNanosecondsPerOperation(kRuns, count, [&] {
        size_t sum = 0;
        for (int key : keys)
            sum += *map.Lookup(key);
        g_sink = sum;
    });
    reference = MedianNanosecondsPerOperation(kRuns, count, [&] {
        size_t sum = 0;
        for (int key : keys)
            sum += referenceMap.find(key)->second;
        g_sink = sum;
    });
    Report(name, framework, reference);
}

void BenchStringKeys(int count)
{
    std::vector<std::wstring> names = MakeNames(count);
    // The CUnicodeString keys are made once before any timing, so neither side pays to convert
    // text during a run.
    std::vector<CUnicodeString> keys;
    for (const std::wstring& text : names)
        keys.push_back(CUnicodeString(text.c_str()));
    char name[80];
    snprintf(name, sizeof(name), "insert %d string keys", count);
    double framework = MedianNanosecondsPerOperation(kRuns, count, [&] {
        CMap<CUnicodeString, int> map;
        // The value stored is the key's index, which lets the lookup sums below check the same
        // work on both sides.
        for (int i = 0; i < count; ++i)
            map.Insert(keys[i], i);
        g_sink = map.GetCount();
    });
    double reference = MedianNanosecondsPerOperation(kRuns, count, [&] {
        std::unordered_map<std::wstring, int> map;
        for (int i = 0; i < count; ++i)
            map.emplace(names[i], i);
        g_sink = map.size();
    });
    Report(name, framework, reference);

    CMap<CUnicodeString, int> map;
    std::unordered_map<std::wstring, int> referenceMap;
    for (int i = 0; i < count; ++i)
    {
        map.Insert(keys[i], i);
        referenceMap.emplace(names[i], i);
    }
    snprintf(name, sizeof(name), "look up %d string keys (all present)", count);
    framework = MedianNanosecondsPerOperation(kRuns, count, [&] {
        size_t sum = 0;
        for (const CUnicodeString& key : keys)
            sum += *map.Lookup(key);
        g_sink = sum;
    });
    reference = MedianNanosecondsPerOperation(kRuns, count, [&] {
        size_t sum = 0;
        for (const std::wstring& key : names)
            sum += referenceMap.find(key)->second;
        g_sink = sum;
    });
    Report(name, framework, reference);
}
}  // namespace

int main()
{
    // The int keys go up to one million, but the string keys stop at 100,000.
    for (int count : {1000, 100000, 1000000})
        BenchIntKeys(count);
    for (int count : {1000, 100000})
        BenchStringKeys(count);
    return 0;
}
