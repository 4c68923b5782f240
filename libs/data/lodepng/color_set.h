// A small set of 8-bit RGBA colours, each held as one 32-bit value, that numbers the colours in
// the order they were first added. The colour statistics and the palette orderings count the
// distinct colours of an image with it: at most 257 are ever needed (256 fit a palette, one
// more says "too many"), so the set is a fixed open-addressing table on the stack, needs no
// allocation and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lodepng {

// The 32-bit value of the RGBA pixel at `p`: R in the high byte, A in the low one.
[[nodiscard]] inline std::uint32_t rgba_value(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

class color_set {
public:
    // More colours than this are never counted.
    static constexpr std::size_t capacity = 257;

    color_set() { std::memset(slot_used_, 0, sizeof(slot_used_)); }

    // Adds the colour when it is new and the set is not full; true when it was added.
    bool insert(std::uint32_t value) {
        std::size_t slot = first_slot(value);
        while (slot_used_[slot] != 0) {
            if (values_[slot] == value) return false;
            slot = (slot + 1) & (slots - 1);
        }
        if (size_ == capacity) return false;
        slot_used_[slot] = 1;
        values_[slot] = value;
        ++size_;
        return true;
    }

    [[nodiscard]] std::size_t size() const { return size_; }

private:
    // Four times the capacity, rounded up to a power of two: probe runs stay short.
    static constexpr std::size_t slots = 2048;
    static_assert((slots & (slots - 1)) == 0 && slots >= 4 * capacity);

    static std::size_t first_slot(std::uint32_t value) {
        // Fibonacci hashing: the top bits of the product spread neighbouring colours apart.
        return static_cast<std::size_t>((value * 2654435761u) >> 21) & (slots - 1);
    }

    std::uint32_t values_[slots];
    unsigned char slot_used_[slots];
    std::size_t size_ = 0;
};

}  // namespace lodepng
