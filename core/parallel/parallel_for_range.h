// Runs a function over [0, n) split into contiguous ranges, one std::thread per range, and
// returns when every range is done. The caller's function must only touch what its own range
// owns; the split never changes what is computed, only where.
//
// Owns the threads it starts and joins them all before returning. Never throws on its own: a
// thread that cannot be started has its range run on the calling thread instead.
#pragma once

#include <cstddef>
#include <functional>

using range_function = std::function<void(std::size_t first, std::size_t end)>;

// One range per hardware thread (the hardware thread count, 1 when unknown; never more ranges
// than n). With one hardware thread the calling thread runs f(0, n) itself; otherwise the
// calling thread only waits. An empty range returns at once without calling f.
void parallel_for_range(std::size_t n, const range_function& f);

// The same with a given hardware thread count (0 taken as 1).
void parallel_for_range(std::size_t n, const range_function& f, unsigned hardware_threads);
