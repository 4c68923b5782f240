// The one loop through which the lossless APNG optimiser runs independent pieces of work (rows,
// frame variants, candidate compressions). Each call starts and joins its own threads; items
// are handed out through one shared 64-bit atomic index, so no queue and no lock. Bodies write
// only what belongs to their own index. Nothing is printed. A body that throws (std::bad_alloc)
// stops the hand-out of further items and the first exception is rethrown on the calling thread
// after every thread has been joined, so the failure fails the file instead of the process.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace apngopt {

// Threads that `parallel_for` starts for `item_count` items: none (the calling thread runs
// them in order) below 2 threads or for a single item, else one per item up to `threads`.
[[nodiscard]] constexpr std::uint64_t parallel_thread_count(std::uint8_t threads, std::uint64_t item_count) {
    if (threads < 2 || item_count <= 1) return 0;
    return std::min<std::uint64_t>(item_count, threads);
}

// Runs `body(index)` once for every index 0 .. item_count - 1 and returns when all have run.
template <class Body>
void parallel_for(std::uint8_t threads, std::uint64_t item_count, Body&& body) {
    const std::uint64_t thread_count = parallel_thread_count(threads, item_count);
    if (thread_count == 0) {
        for (std::uint64_t i = 0; i < item_count; ++i) body(i);
        return;
    }
    std::atomic<std::uint64_t> next_index{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto worker = [&]() noexcept {
        for (;;) {
            const std::uint64_t i = next_index.fetch_add(1, std::memory_order_relaxed);
            if (i >= item_count) return;
            try {
                body(i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failure_lock);
                if (!failure) failure = std::current_exception();
                // No further items: the loop's result is discarded anyway.
                next_index.store(item_count, std::memory_order_relaxed);
            }
        }
    };
    std::vector<std::thread> pool;
    bool short_of_threads = false;
    try {
        pool.reserve(thread_count);
        for (std::uint64_t t = 0; t < thread_count; ++t) pool.emplace_back(worker);
    } catch (const std::exception&) {
        // The system refused a thread (or memory for the pool): the calling thread takes a share
        // of the items itself, so every item still runs once.
        short_of_threads = true;
    }
    if (short_of_threads) worker();
    for (auto& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace apngopt
