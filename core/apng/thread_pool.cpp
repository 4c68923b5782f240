#include "core/apng/thread_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace apngopt {

thread_pool::~thread_pool() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::size_t thread_pool::started() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return threads_.size();
}

void thread_pool::run_in_order(std::uint64_t item_count, body_call call, void* body) {
    for (std::uint64_t i = 0; i < item_count; ++i) call(body, i);
}

void thread_pool::take_items(loop& l) noexcept {
    for (;;) {
        const std::uint64_t i = l.next_index.fetch_add(1, std::memory_order_relaxed);
        if (i >= l.item_count) return;
        try {
            l.call(l.body, i);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(l.failure_lock);
            if (!l.failure) l.failure = std::current_exception();
            // No further items: the loop's result is discarded anyway.
            l.next_index.store(l.item_count, std::memory_order_relaxed);
        }
    }
}

void thread_pool::grow(std::size_t wanted) {
    wanted = std::min(wanted, thread_limit_);
    try {
        if (threads_.capacity() < wanted) threads_.reserve(wanted);
        while (threads_.size() < wanted) threads_.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
        // The system refused a thread: the loop makes do with those there are.
    } catch (const std::bad_alloc&) {
    }
}

void thread_pool::worker() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    std::uint64_t seen = 0;  // the last loop this thread took part in, or saw full
    for (;;) {
        wake_.wait(hold, [&] { return stopping_ || (generation_ != seen && joined_ < wanted_); });
        if (stopping_) return;
        seen = generation_;
        ++joined_;
        loop* l = current_;
        hold.unlock();
        take_items(*l);
        hold.lock();
        if (++done_ == wanted_) finished_.notify_one();
    }
}

void thread_pool::run_loop(std::uint64_t workers, std::uint64_t item_count, body_call call, void* body) {
    loop l;
    l.call = call;
    l.body = body;
    l.item_count = item_count;
    std::unique_lock<std::mutex> hold(lock_);
    if (busy_ || workers == 0) {
        hold.unlock();
        run_in_order(item_count, call, body);
        return;
    }
    // Workers are only ever asked for up to the loop's thread count, a byte.
    grow(static_cast<std::size_t>(workers));
    const std::uint64_t usable = std::min<std::uint64_t>(workers, threads_.size());
    const bool short_of_threads = usable < workers;
    if (usable > 0) {
        busy_ = true;
        current_ = &l;
        wanted_ = usable;
        joined_ = 0;
        done_ = 0;
        ++generation_;
        hold.unlock();
        wake_.notify_all();
        // The share of the threads that could not be started is the calling thread's.
        if (short_of_threads) take_items(l);
        hold.lock();
        finished_.wait(hold, [&] { return done_ == wanted_; });
        current_ = nullptr;
        wanted_ = 0;
        busy_ = false;
        hold.unlock();
    } else {
        hold.unlock();
        take_items(l);
    }
    if (l.failure) std::rethrow_exception(l.failure);
}

}  // namespace apngopt
