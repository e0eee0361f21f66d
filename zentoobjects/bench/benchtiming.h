// Timing shared by the benchmarks: the median of several runs of a piece of work, timed
// with QueryPerformanceCounter, in nanoseconds per operation.
#pragma once
#include <windows.h>
#include <algorithm>
#include <vector>

template <class TWork>
double MedianNanosecondsPerOperation(int runs, long long operations, TWork work)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run)
    {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        work();
        QueryPerformanceCounter(&end);
        double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
        times.push_back(seconds * 1e9 / operations);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
