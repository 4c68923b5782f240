#include "core/records/memory_budget.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace {

// Reservations the calling thread holds, and its input share (see the rules in the header).
thread_local unsigned reservations_held = 0;
thread_local const memory_budget* input_budget = nullptr;
thread_local std::uint64_t input_bytes = 0;

}  // namespace

memory_budget::reservation::reservation(reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      input_(std::exchange(other.input_, false)) {}

memory_budget::reservation& memory_budget::reservation::operator=(reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        input_ = std::exchange(other.input_, false);
    }
    return *this;
}

memory_budget::reservation::~reservation() { release(); }

void memory_budget::reservation::release() {
    if (budget_ == nullptr) return;
    budget_->give_back(bytes_, input_);
    budget_ = nullptr;
    bytes_ = 0;
    input_ = false;
    if (reservations_held > 0) --reservations_held;
}

// Under the lock.
memory_budget::reservation memory_budget::grant(std::uint64_t bytes, bool input) {
    used_ += bytes;
    ++shares_;
    ++reservations_held;
    if (input) {
        input_budget = this;
        input_bytes = bytes;
    }
    return reservation(this, bytes, input);
}

memory_budget::reservation memory_budget::reserve(std::uint64_t expected, std::uint64_t least) {
    if (least > capacity_) return {};
    std::unique_lock<std::mutex> lock(mutex_);
    if (reservations_held == 1 && input_budget == this) return reserve_beside_input(expected, least, lock);
    const std::uint64_t bytes = std::min(expected, capacity_);
    auto fits = [&] { return bytes <= capacity_ - used_; };
    if (reservations_held > 0) {
        if (!fits()) return {};
    } else {
        // Every holder of a road's share finishes without waiting, so room comes back for as
        // long as one holds.
        released_.wait(lock, fits);
    }
    return grant(bytes, false);
}

memory_budget::reservation memory_budget::reserve_input(std::uint64_t bytes) {
    if (bytes > capacity_) return {};
    std::unique_lock<std::mutex> lock(mutex_);
    auto fits = [&] { return bytes <= capacity_ - used_; };
    if (reservations_held > 0) {
        if (!fits()) return {};
        return grant(bytes, false);
    }
    released_.wait(lock, fits);
    return grant(bytes, true);
}

// A road's share on a thread that holds only its input share: it waits holding that share,
// unless every share left is such a waiting input share, when nothing would ever come back; then
// the input share is lent for the wait and taken again together with the road's share.
memory_budget::reservation memory_budget::reserve_beside_input(std::uint64_t expected, std::uint64_t least,
                                                               std::unique_lock<std::mutex>& lock) {
    const std::uint64_t input = input_bytes;
    if (least > capacity_ - input) return {};
    const std::uint64_t bytes = std::min(expected, capacity_ - input);
    ++blocked_;
    bool lent = false;
    for (;;) {
        if (bytes + (lent ? input : 0) <= capacity_ - used_) break;
        if (!lent && blocked_ == shares_) {
            used_ -= input;
            --shares_;
            --blocked_;
            lent = true;
            released_.notify_all();
            continue;
        }
        released_.wait(lock);
    }
    if (lent) {
        used_ += input;
        ++shares_;
    } else {
        --blocked_;
    }
    return grant(bytes, false);
}

std::uint64_t memory_budget::in_use() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

void memory_budget::give_back(std::uint64_t bytes, bool input) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
        --shares_;
    }
    if (input && input_budget == this) {
        input_budget = nullptr;
        input_bytes = 0;
    }
    released_.notify_all();
}

memory_budget& pixel_memory_budget() {
    static memory_budget budget(platform::available_memory() / budget_share_denominator * budget_share_numerator);
    return budget;
}
