// A heap array of plain elements whose allocations report failure instead of throwing. The
// encoder's buffers grow with the input (costs, paths, stores, output), so every allocation is
// sized with checked arithmetic and a failed one becomes a status, never an exception.
// Owns its block; moves, never copies.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

template <class T>
class heap_array {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved with realloc");

public:
    heap_array() = default;
    ~heap_array() { std::free(data_); }
    heap_array(const heap_array&) = delete;
    heap_array& operator=(const heap_array&) = delete;
    heap_array(heap_array&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    heap_array& operator=(heap_array&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    // Changes the element count to `count`, keeping the first min(old, new) elements; the new
    // ones are uninitialised. False (and the array unchanged) when the memory cannot be had.
    [[nodiscard]] bool resize(std::uint64_t count) {
        if (count == size_) return true;
        if (count == 0) {
            reset();
            return true;
        }
        if (count > SIZE_MAX / sizeof(T)) return false;
        void* grown = std::realloc(data_, static_cast<std::size_t>(count) * sizeof(T));
        if (grown == nullptr) return false;
        data_ = static_cast<T*>(grown);
        size_ = count;
        return true;
    }

    void reset() {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }

    [[nodiscard]] T* data() { return data_; }
    [[nodiscard]] const T* data() const { return data_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }
    T& operator[](std::uint64_t i) { return data_[i]; }
    const T& operator[](std::uint64_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::uint64_t size_ = 0;
};
