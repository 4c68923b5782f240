// The worker threads of the lossless APNG optimiser's parallel loop, kept for the length of one
// file so that its many short loops (a few rows, up to three frame variants, up to twelve
// candidate compressions, once per frame) do not each pay for starting and joining threads.
//
// It owns its threads: they are started on first need, as many as a loop asks for, wait between
// loops, and are joined by the destructor. One loop runs at a time: the calling thread hands out
// the loop and waits until every thread that took part has finished it. Items are handed out
// through one shared 64-bit atomic index, so no queue. Nothing is printed and nothing of ours is
// thrown: a body's exception (std::bad_alloc) stops the hand-out of further items and the first
// one is rethrown on the calling thread once the loop is over; a thread the system refuses to
// start leaves its share of the items to the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace apngopt {

class thread_pool {
public:
    thread_pool() = default;
    // A pool that starts at most `thread_limit` threads, as a system short of threads would
    // grant; the calling thread then takes the share of those missing.
    explicit thread_pool(std::size_t thread_limit) : thread_limit_(thread_limit) {}
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;
    ~thread_pool();

    // Runs `body(index)` once for every index 0 .. item_count - 1 on `workers` (at least 1) of
    // the pool's threads while the calling thread waits, and returns when all have run. A call
    // made while a loop is running (from inside a body) runs its items on the calling thread, in
    // order: loops are never nested on the pool.
    template <class Body>
    void run(std::uint64_t workers, std::uint64_t item_count, Body& body) {
        run_loop(workers, item_count, &call_body<Body>, &body);
    }

    // Threads started so far.
    [[nodiscard]] std::size_t started() const;

private:
    using body_call = void (*)(void* body, std::uint64_t index);
    template <class Body>
    static void call_body(void* body, std::uint64_t index) {
        (*static_cast<Body*>(body))(index);
    }

    // One loop as its threads share it.
    struct loop {
        body_call call = nullptr;
        void* body = nullptr;
        std::uint64_t item_count = 0;
        std::atomic<std::uint64_t> next_index{0};
        std::mutex failure_lock;
        std::exception_ptr failure;
    };

    void run_loop(std::uint64_t workers, std::uint64_t item_count, body_call call, void* body);
    static void run_in_order(std::uint64_t item_count, body_call call, void* body);
    // Takes items of `l` until none are left; records the first exception.
    static void take_items(loop& l) noexcept;
    // Starts threads until there are `wanted`; stops early when the system refuses one.
    void grow(std::size_t wanted);
    void worker() noexcept;

    mutable std::mutex lock_;
    std::condition_variable wake_;      // a loop was handed out, or the pool stops
    std::condition_variable finished_;  // the last thread of a loop is done
    std::size_t thread_limit_ = SIZE_MAX;
    std::vector<std::thread> threads_;
    loop* current_ = nullptr;
    std::uint64_t generation_ = 0;  // counts the loops handed out
    std::uint64_t wanted_ = 0;      // threads that take part in the current loop
    std::uint64_t joined_ = 0;      // of them, those that have taken it up
    std::uint64_t done_ = 0;        // of them, those that have finished it
    bool busy_ = false;
    bool stopping_ = false;
};

}  // namespace apngopt
