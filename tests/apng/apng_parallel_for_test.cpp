// The optimiser's parallel loop: every index runs once, threads are capped by the item count,
// a thread count of 1 runs in order on the calling thread, and a body's exception reaches the
// caller after every thread has been joined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "core/apng/parallel_for.h"

namespace {

TEST(apng_parallel_for, starts_one_thread_per_item_up_to_the_thread_count) {
    EXPECT_EQ(apngopt::parallel_thread_count(8, 3), 3u);
    EXPECT_EQ(apngopt::parallel_thread_count(8, 12), 8u);
    EXPECT_EQ(apngopt::parallel_thread_count(1, 12), 0u);
    EXPECT_EQ(apngopt::parallel_thread_count(8, 1), 0u);
}

TEST(apng_parallel_for, three_items_on_eight_threads_run_at_once_on_three_threads) {
    // Each body waits until all three are running: only three threads at once can pass.
    std::atomic<int> running{0};
    std::mutex lock;
    std::set<std::thread::id> ids;
    std::vector<int> runs(3, 0);
    apngopt::parallel_for(8, 3, [&](std::uint64_t i) {
        ++running;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (running.load() < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        const std::lock_guard<std::mutex> hold(lock);
        ids.insert(std::this_thread::get_id());
        ++runs[i];
    });
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1}));
}

TEST(apng_parallel_for, every_index_runs_exactly_once) {
    std::vector<std::atomic<int>> runs(1000);
    apngopt::parallel_for(8, runs.size(), [&](std::uint64_t i) { runs[i].fetch_add(1); });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(apng_parallel_for, one_thread_runs_in_index_order_on_the_calling_thread) {
    std::vector<std::uint64_t> order;
    const auto caller = std::this_thread::get_id();
    bool same_thread = true;
    apngopt::parallel_for(1, 12, [&](std::uint64_t i) {
        order.push_back(i);
        same_thread = same_thread && std::this_thread::get_id() == caller;
    });
    EXPECT_TRUE(same_thread);
    ASSERT_EQ(order.size(), 12u);
    for (std::uint64_t i = 0; i < 12; ++i) EXPECT_EQ(order[i], i);
}

TEST(apng_parallel_for, a_body_that_throws_fails_the_call_not_the_process) {
    // Used to be able to end the process: an exception leaving a std::thread calls terminate.
    std::atomic<int> ran{0};
    EXPECT_THROW(apngopt::parallel_for(4, 64,
                                       [&](std::uint64_t i) {
                                           ++ran;
                                           if (i == 5) throw std::bad_alloc();
                                       }),
                 std::bad_alloc);
    EXPECT_GE(ran.load(), 1);
}

}  // namespace
