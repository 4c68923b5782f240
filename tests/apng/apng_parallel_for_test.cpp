// The optimiser's parallel loop: every index runs once, threads are capped by the item count,
// a thread count of 1 runs in order on the calling thread, and a body's exception reaches the
// caller after every thread has finished; with a pool, the same on threads kept across loops.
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

// Each body waits until all three are running: only three threads at once can pass, and none
// of them is the caller's.
void expect_three_threads_at_once(apngopt::thread_pool* pool) {
    std::atomic<int> running{0};
    std::mutex lock;
    std::set<std::thread::id> ids;
    std::vector<int> runs(3, 0);
    apngopt::parallel_for(pool, 8, 3, [&](std::uint64_t i) {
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

TEST(apng_parallel_for, three_items_on_eight_threads_run_at_once_on_three_threads) {
    expect_three_threads_at_once(nullptr);
    apngopt::thread_pool pool;
    expect_three_threads_at_once(&pool);
    EXPECT_EQ(pool.started(), 3u);
}

TEST(apng_parallel_for, every_index_runs_exactly_once) {
    apngopt::thread_pool pool;
    for (apngopt::thread_pool* p : {static_cast<apngopt::thread_pool*>(nullptr), &pool}) {
        // Loops of every size one after another, as a file runs them: each index once per loop.
        for (std::size_t size : {1000u, 2u, 7u, 12u, 3u, 1u, 500u}) {
            std::vector<std::atomic<int>> runs(size);
            apngopt::parallel_for(p, 8, runs.size(), [&](std::uint64_t i) { runs[i].fetch_add(1); });
            for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        }
    }
}

TEST(apng_parallel_for, a_pool_keeps_its_threads_for_every_loop) {
    apngopt::thread_pool pool;
    std::mutex lock;
    std::set<std::thread::id> ids;
    for (int loop = 0; loop < 200; ++loop) {
        apngopt::parallel_for(&pool, 8, 2 + loop % 11, [&](std::uint64_t) {
            const std::lock_guard<std::mutex> hold(lock);
            ids.insert(std::this_thread::get_id());
        });
    }
    EXPECT_EQ(pool.started(), 8u);
    EXPECT_LE(ids.size(), 8u);
}

TEST(apng_parallel_for, threads_that_cannot_start_leave_their_share_to_the_caller) {
    for (std::size_t granted : {0u, 2u}) {
        SCOPED_TRACE(granted);
        apngopt::thread_pool pool(granted);
        std::vector<std::atomic<int>> runs(200);
        std::atomic<bool> caller_took_part{false};
        const auto caller = std::this_thread::get_id();
        apngopt::parallel_for(&pool, 8, runs.size(), [&](std::uint64_t i) {
            if (std::this_thread::get_id() == caller) caller_took_part = true;
            runs[i].fetch_add(1);
        });
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_EQ(pool.started(), granted);
        if (granted == 0) {
            EXPECT_TRUE(caller_took_part.load());
        }
    }
}

TEST(apng_parallel_for, a_loop_inside_a_body_runs_on_that_body_s_thread) {
    apngopt::thread_pool pool;
    std::vector<std::atomic<int>> runs(4 * 5);
    std::atomic<bool> same_thread{true};
    apngopt::parallel_for(&pool, 4, 4, [&](std::uint64_t outer) {
        const auto own = std::this_thread::get_id();
        apngopt::parallel_for(&pool, 4, 5, [&](std::uint64_t inner) {
            if (std::this_thread::get_id() != own) same_thread = false;
            runs[outer * 5 + inner].fetch_add(1);
        });
    });
    EXPECT_TRUE(same_thread.load());
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(pool.started(), 4u);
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
    // The call fails, the process goes on: an exception leaving a std::thread would call terminate.
    apngopt::thread_pool pool;
    for (apngopt::thread_pool* p : {static_cast<apngopt::thread_pool*>(nullptr), &pool}) {
        std::atomic<int> ran{0};
        EXPECT_THROW(apngopt::parallel_for(p, 4, 64,
                                           [&](std::uint64_t i) {
                                               ++ran;
                                               if (i == 5) throw std::bad_alloc();
                                           }),
                     std::bad_alloc);
        EXPECT_GE(ran.load(), 1);
    }
    // The pool serves the next loop as before.
    std::vector<std::atomic<int>> runs(64);
    apngopt::parallel_for(&pool, 4, runs.size(), [&](std::uint64_t i) { runs[i].fetch_add(1); });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
}

}  // namespace
