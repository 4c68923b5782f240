// The encoder's growable output: a block from the C allocator, handed to the caller of
// `encode_buffer` when the encode ends. When an append needs more room the capacity becomes
// 1.5 times the size needed, or exactly that size when it is more than twice the old capacity,
// so a file written chunk by chunk is copied only a few times. Growth failures are error
// numbers: 77 when the size would overflow, 83 when the block cannot grow.
#pragma once

#include <cstddef>

namespace lodepng {

class output_buffer {
public:
    output_buffer() = default;
    output_buffer(const output_buffer&) = delete;
    output_buffer& operator=(const output_buffer&) = delete;
    ~output_buffer();

    // Makes room for `extra` more bytes; the content stays.
    [[nodiscard]] unsigned reserve_more(std::size_t extra);
    // Appends `size` bytes (after `reserve_more`, or growing as needed).
    [[nodiscard]] unsigned append(const unsigned char* bytes, std::size_t size);
    // Appends bytes written in place: the caller filled `size` bytes behind `end()` after a
    // `reserve_more` of at least that many.
    void commit(std::size_t size) { size_ += size; }

    [[nodiscard]] unsigned char* data() { return data_; }
    [[nodiscard]] unsigned char* end() { return data_ + size_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    // Hands the block (null when empty) to the caller, who frees it with free().
    [[nodiscard]] unsigned char* release();

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace lodepng
