// Checked sizes of pixel buffers and the allocation of the large work buffers. Every size that
// depends on the picture is computed here in 64 bits with overflow checks, so that an absurd
// geometry or a failed allocation becomes a status, never an exception or a wrapped-around
// size. Owns nothing; never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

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

// `count` uninitialised elements for a buffer that its user writes in full before reading it
// (zero-filling tens of megabytes on one thread would cost more than the pass that fills them).
// Null when the count is absurd or the allocation fails.
template <class T>
[[nodiscard]] std::unique_ptr<T[]> allocate_uninitialised(std::size_t count) noexcept {
    static_assert(std::is_trivially_default_constructible_v<T>);
    if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace pixel_buffer
