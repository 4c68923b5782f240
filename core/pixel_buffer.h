// Checked sizes and allocations of pixel and work buffers. Every size that depends on the
// picture is computed here in 64 bits with overflow checks, and every work buffer is allocated
// here, so that an absurd geometry or a failed allocation becomes a status, never an exception
// or a wrapped-around size. Owns nothing; never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pixel_buffer {

// a × b × c, or nothing when the product does not fit in 64 bits or in a std::size_t.
[[nodiscard]] inline std::optional<std::size_t> element_count(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t ab = 0;
    std::uint64_t abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
    if (abc > SIZE_MAX) return std::nullopt;
    return static_cast<std::size_t>(abc);
}

// True when a buffer of `available` bytes holds width × height pixels of `channels` bytes.
[[nodiscard]] inline bool holds(std::size_t available, std::uint64_t width, std::uint64_t height,
                                std::uint64_t channels) {
    std::optional<std::size_t> needed = element_count(width, height, channels);
    return needed && *needed <= available;
}

// Replaces `buffer` by `count` value-initialised (zero) elements. False, with `buffer` left
// empty, when the count exceeds what the library allows or the allocation fails.
template <class T>
[[nodiscard]] bool allocate_zeroed(std::vector<T>& buffer, std::size_t count) noexcept {
    std::vector<T>().swap(buffer);
    if (count > buffer.max_size()) return false;
    try {
        buffer.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace pixel_buffer
