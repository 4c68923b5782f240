/*
 * Splits indices 0..n into contiguous chunks, at most one per hardware thread, runs f on each in
 * its own thread and joins them all before returning; a chunk whose thread cannot be started runs
 * on the calling thread instead.
 */
#include "core/parallel/parallel_for_range.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

void parallel_for_range(std::size_t n, const range_function& f) {
    parallel_for_range(n, f, platform::hardware_threads());
}

void parallel_for_range(std::size_t n, const range_function& f, unsigned hardware_threads) {
    if (n == 0) return;
    const std::size_t h = hardware_threads == 0 ? 1 : hardware_threads;
    if (h == 1) {
        f(0, n);
        return;
    }
    const std::size_t ranges = std::min(n, h);
    // The chunk is n/ranges rounded up: n = 10 over 4 threads gives 3, so the ranges are [0,3),
    // [3,6), [6,9) and [9,10).
    const std::size_t chunk = n / ranges + (n % ranges != 0);
    std::vector<std::thread> threads;
    threads.reserve(ranges);
    for (std::size_t first = 0; first < n; first += chunk) {
        const std::size_t end = std::min(first + chunk, n);
        try {
            threads.emplace_back(std::cref(f), first, end);
        } catch (const std::system_error&) {
            f(first, end);  // no thread to be had: the same range, on this thread
        }
    }
    for (std::thread& t : threads) t.join();
}
