// A block from the C allocator that is released on every way out of the scope that owns it.
// The encoder hands its buffers across the C-style interfaces of the codec (the compressor
// hook, `encode_buffer`), which take and give blocks from malloc; this keeps them from leaking
// on the early returns of the error paths. Allocation failure is reported, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace lodepng {

class malloc_buffer {
public:
    malloc_buffer() = default;
    malloc_buffer(const malloc_buffer&) = delete;
    malloc_buffer& operator=(const malloc_buffer&) = delete;
    malloc_buffer(malloc_buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    malloc_buffer& operator=(malloc_buffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~malloc_buffer() { std::free(data_); }

    // Replaces the content by `size` uninitialised bytes (zeroed when `zeroed`); false when the
    // block cannot be had, or `size` is SIZE_MAX (a saturated size computation).
    [[nodiscard]] bool allocate(std::size_t size, bool zeroed = false) {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        if (size == SIZE_MAX) return false;
        // A block of at least one byte, so that an empty buffer still has an address.
        std::size_t bytes = size == 0 ? 1 : size;
        data_ = static_cast<unsigned char*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
        if (data_ == nullptr) return false;
        size_ = size;
        return true;
    }

    // Takes ownership of a block from the C allocator.
    void adopt(unsigned char* data, std::size_t size) {
        std::free(data_);
        data_ = data;
        size_ = size;
    }

    // Hands the block to the caller, who frees it with free().
    [[nodiscard]] unsigned char* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

    [[nodiscard]] unsigned char* data() { return data_; }
    [[nodiscard]] const unsigned char* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace lodepng
