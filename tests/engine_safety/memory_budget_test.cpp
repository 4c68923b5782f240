// The run-wide memory budget: what it grants, refuses and makes wait, with threads that share
// one budget (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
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

// A file's own bytes are reserved before it is read; a file larger than the budget is never
// read, and the road's share beside them must fit together with them.
TEST(memory_budget, counts_a_file_s_bytes_before_its_road_s_share) {
    struct row {
        const char* name;
        std::uint64_t file;
        std::uint64_t expected;
        std::uint64_t least;
        bool file_granted;
        bool road_granted;
        std::uint64_t road_bytes;
    };
    const row rows[] = {
        {"both_fit", 30, 50, 50, true, true, 50},
        {"file_larger_than_the_budget", 101, 0, 0, false, false, 0},
        {"file_exactly_the_budget", 100, 0, 0, true, true, 0},
        {"road_estimate_runs_alone_beside_the_file", 40, 250, 20, true, true, 60},
        {"road_least_does_not_fit_beside_the_file", 40, 250, 61, true, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        memory_budget budget(100);
        memory_budget::reservation file = budget.reserve_input(r.file);
        EXPECT_EQ(static_cast<bool>(file), r.file_granted);
        if (!file) continue;
        memory_budget::reservation road = budget.reserve(r.expected, r.least);
        EXPECT_EQ(static_cast<bool>(road), r.road_granted);
        EXPECT_EQ(road.bytes(), r.road_bytes);
        EXPECT_EQ(budget.in_use(), r.file + r.road_bytes);
    }
}

// A road's share waits while other files hold the budget, beside its file's bytes: refused at once,
// it would fail the file.
TEST(memory_budget, a_road_waits_beside_its_file_s_bytes) {
    memory_budget budget(100);
    std::atomic<bool> released {false};
    memory_budget::reservation other = budget.reserve(70);
    std::thread worker([&] {
        memory_budget::reservation file = budget.reserve_input(10);
        ASSERT_TRUE(file);
        memory_budget::reservation road = budget.reserve(30);
        EXPECT_TRUE(road);
        EXPECT_TRUE(released.load()) << "10 + 30 fit only once the other file is done";
        EXPECT_EQ(budget.in_use(), 40u);
    });
    released.store(true);
    other.release();
    worker.join();
    EXPECT_EQ(budget.in_use(), 0u);
}

// Four files whose bytes fill most of the budget, each waiting for a road's share that fits
// only beside one of them: none would ever go on if each kept its bytes counted while waiting.
TEST(memory_budget, files_waiting_beside_their_bytes_never_wait_for_each_other_for_ever) {
    constexpr int files = 4;
    memory_budget budget(100);
    std::latch all_read(files);
    std::atomic<int> done {0};
    std::vector<std::thread> workers;
    for (int w = 0; w < files; ++w) {
        workers.emplace_back([&] {
            memory_budget::reservation file = budget.reserve_input(20);
            ASSERT_TRUE(file);
            all_read.arrive_and_wait();
            memory_budget::reservation road = budget.reserve(50);
            EXPECT_TRUE(road);
            EXPECT_LE(budget.in_use(), 100u);
            ++done;
        });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(done.load(), files);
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
