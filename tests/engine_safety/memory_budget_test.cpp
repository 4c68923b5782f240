// The run-wide memory budget: what it grants, refuses and makes wait, with threads that share
// one budget (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/records/memory_budget.h"

namespace {

TEST(memory_budget, grants_refuses_and_runs_large_estimates_alone) {
    struct row {
        const char* name;
        std::uint64_t expected;
        std::uint64_t least;
        bool granted;
        std::uint64_t bytes;
    };
    const row rows[] = {
        {"fits", 60, 60, true, 60},
        {"exactly_the_capacity", 100, 100, true, 100},
        {"estimate_above_capacity_runs_alone", 250, 40, true, 100},
        {"pixels_alone_above_capacity", 250, 101, false, 0},
        {"nothing", 0, 0, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        memory_budget budget(100);
        memory_budget::reservation got = budget.reserve(r.expected, r.least);
        EXPECT_EQ(static_cast<bool>(got), r.granted);
        EXPECT_EQ(got.bytes(), r.bytes);
        EXPECT_EQ(budget.in_use(), r.bytes);
        got.release();
        EXPECT_EQ(budget.in_use(), 0u);
    }
}

// A thread that holds a share and asks for more must not wait: two such threads would wait for
// each other for ever.
TEST(memory_budget, a_holder_is_never_made_to_wait) {
    memory_budget budget(100);
    memory_budget::reservation first = budget.reserve(80);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.reserve(50)) << "does not fit now: refused at once";
    memory_budget::reservation small = budget.reserve(20);
    EXPECT_TRUE(small);
    EXPECT_EQ(budget.in_use(), 100u);
}

TEST(memory_budget, a_file_that_does_not_fit_waits_for_the_others) {
    memory_budget budget(100);
    std::atomic<bool> released {false};
    memory_budget::reservation held = budget.reserve(80);
    std::thread waiter([&] {
        memory_budget::reservation mine = budget.reserve(50);
        // 80 + 50 never fit together: this share comes only after the other was given back.
        EXPECT_TRUE(released.load());
        EXPECT_TRUE(mine);
    });
    released.store(true);
    held.release();
    waiter.join();
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(memory_budget, many_workers_never_hold_more_than_the_capacity) {
    constexpr std::uint64_t capacity = 100;
    memory_budget budget(capacity);
    std::atomic<std::uint64_t> held {0};
    std::atomic<std::uint64_t> most {0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                const std::uint64_t want = 10 + static_cast<std::uint64_t>((w * 7 + i) % 40);
                memory_budget::reservation r = budget.reserve(want);
                ASSERT_TRUE(r);
                const std::uint64_t now = held.fetch_add(want) + want;
                std::uint64_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                held.fetch_sub(want);
            }
        });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_LE(most.load(), capacity);
    EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
