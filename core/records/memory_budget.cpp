#include "core/records/memory_budget.h"

#include <utility>

#include "platform/platform.h"

namespace {

// Reservations the calling thread holds (see the rule on waiting in the header).
thread_local unsigned reservations_held = 0;

}  // namespace

memory_budget::reservation::reservation(reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

memory_budget::reservation& memory_budget::reservation::operator=(reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

memory_budget::reservation::~reservation() { release(); }

void memory_budget::reservation::release() {
    if (budget_ == nullptr) return;
    budget_->give_back(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
    if (reservations_held > 0) --reservations_held;
}

memory_budget::reservation memory_budget::reserve(std::uint64_t expected, std::uint64_t least) {
    if (least > capacity_) return {};
    const std::uint64_t bytes = expected < capacity_ ? expected : capacity_;
    std::unique_lock<std::mutex> lock(mutex_);
    auto fits = [&] { return bytes <= capacity_ - used_; };
    if (reservations_held > 0) {
        if (!fits()) return {};
    } else {
        // Every holder finishes without waiting, so room comes back for as long as one holds.
        released_.wait(lock, fits);
    }
    used_ += bytes;
    ++reservations_held;
    return reservation(this, bytes);
}

std::uint64_t memory_budget::in_use() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

void memory_budget::give_back(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
    }
    released_.notify_all();
}

memory_budget& pixel_memory_budget() {
    static memory_budget budget(platform::available_memory() / budget_share_denominator * budget_share_numerator);
    return budget;
}
