/*
 * Grows one block from the C allocator with realloc as bytes arrive and hands it to the caller on
 * release. Capacity changes only in `reserve_more`, and `append` goes through it, so a failed
 * growth leaves the size and content as they were.
 */
#include "lodepng/output_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "lodepng/checked_size.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

output_buffer::~output_buffer() { std::free(data_); }

unsigned output_buffer::reserve_more(std::size_t extra) {
    std::size_t needed = 0;
    if (__builtin_add_overflow(size_, extra, &needed)) return error_output_size_overflow;
    if (needed <= capacity_) return error_none;
    // needed - capacity_ > capacity_: more than twice the old capacity, without overflow.
    std::size_t grown = needed - capacity_ > capacity_ ? needed : saturating_add(needed, needed / 2);
    auto* block = static_cast<unsigned char*>(std::realloc(data_, grown));
    if (block == nullptr) return error_out_of_memory;
    data_ = block;
    capacity_ = grown;
    return error_none;
}

unsigned output_buffer::append(const unsigned char* bytes, std::size_t size) {
    if (unsigned error = reserve_more(size)) return error;
    if (size != 0) std::memcpy(data_ + size_, bytes, size);
    size_ += size;
    return error_none;
}

unsigned char* output_buffer::release() {
    size_ = 0;
    capacity_ = 0;
    return std::exchange(data_, nullptr);
}

}  // namespace lodepng
