// The one loop through which the lossless APNG optimiser runs independent pieces of work (rows,
// frame variants, candidate compressions). Items are handed out through one shared 64-bit atomic
// index, so no queue and no lock, to threads of the file's `thread_pool`, started once and kept
// for all the file's loops; without a pool a loop starts and joins threads of its own. Bodies
// write only what belongs to their own index. Nothing is printed. A body that throws
// (std::bad_alloc) stops the hand-out of further items and the first exception is rethrown on
// the calling thread after every thread has finished the loop, so the failure fails the file
// instead of the process.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/apng/thread_pool.h"

namespace apngopt {

// Threads that `parallel_for` runs `item_count` items on: none (the calling thread runs them in
// order) below 2 threads or for a single item, else one per item up to `threads`.
[[nodiscard]] constexpr std::uint64_t parallel_thread_count(std::uint8_t threads, std::uint64_t item_count) {
    if (threads < 2 || item_count <= 1) return 0;
    return std::min<std::uint64_t>(item_count, threads);
}

// Runs `body(index)` once for every index 0 .. item_count - 1 on the threads of `pool` and
// returns when all have run; a null pool stands for one made for this call alone.
template <class Body>
void parallel_for(thread_pool* pool, std::uint8_t threads, std::uint64_t item_count, Body&& body) {
    const std::uint64_t thread_count = parallel_thread_count(threads, item_count);
    if (thread_count == 0) {
        for (std::uint64_t i = 0; i < item_count; ++i) body(i);
        return;
    }
    if (pool == nullptr) {
        thread_pool own;
        own.run(thread_count, item_count, body);
        return;
    }
    pool->run(thread_count, item_count, body);
}

template <class Body>
void parallel_for(std::uint8_t threads, std::uint64_t item_count, Body&& body) {
    parallel_for(nullptr, threads, item_count, body);
}

}  // namespace apngopt
