// The row splitter of the resampler and the sharpener: runs a callable over all rows of a pass,
// split into contiguous ranges on threads of its own, and returns when every range is done.
// Owns the threads it starts and joins them all before it returns; never throws.
//
// Every range is written by one thread only and the passes compute each row from inputs that
// no thread of the pass writes, so the result never depends on the split or the thread count.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace resize_detail {

// More threads than this gain nothing on one pass: the passes are bound by memory bandwidth.
inline constexpr unsigned max_row_threads = 16;
// Below this many rows starting threads costs more than the pass itself.
inline constexpr unsigned min_rows_for_threads = 64;

// Calls body(first row, end row) over [0, rows) on up to min(hardware_threads, 16) threads,
// never more threads than rows; the calling thread alone when the count is 0 or 1 or there are
// fewer than 64 rows. `hardware_threads` is the count of processors the run may use; tests
// pass other counts. A thread that cannot be started leaves its range to the calling thread.
// `body` must not throw.
template <class Body>
void parallel_rows(unsigned rows, Body&& body, unsigned hardware_threads = platform::hardware_threads()) {
    if (hardware_threads <= 1 || rows < min_rows_for_threads) {
        body(0u, rows);
        return;
    }
    const unsigned threads = std::min(hardware_threads, max_row_threads);
    const unsigned chunk = rows / threads + (rows % threads != 0 ? 1 : 0);
    std::array<std::thread, max_row_threads> workers;
    // 64-bit bounds: first + chunk may pass the 32-bit range for the last range of a huge pass.
    std::uint64_t first = 0;
    for (unsigned k = 0; k < threads && first < rows; ++k, first += chunk) {
        const auto end = static_cast<unsigned>(std::min<std::uint64_t>(first + chunk, rows));
        const auto begin = static_cast<unsigned>(first);
        try {
            workers[k] = std::thread([&body, begin, end] { body(begin, end); });
        } catch (const std::system_error&) {
            body(begin, end);
        } catch (const std::bad_alloc&) {
            body(begin, end);
        }
    }
    for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
    }
}

}  // namespace resize_detail
