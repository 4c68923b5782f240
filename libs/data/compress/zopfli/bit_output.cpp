// Output growth and bit packing.
#include "zopfli/bit_output.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// One write takes at most a 32-bit value.
constexpr int max_write_bits = 32;

}  // namespace

zopfli_status zopfli_bit_writer::reserve(std::uint64_t bits) {
    constexpr std::uint64_t most_bytes = std::numeric_limits<std::uint64_t>::max() / 8 - 1;
    if (out_->size > most_bytes || bits / 8 > most_bytes - out_->size) return zopfli_status::out_of_memory;
    // Bits in use: whole bytes, less the unused top of a partly used last byte.
    const std::uint64_t used = out_->size * 8 - (out_->bit_pointer != 0 ? 8 - out_->bit_pointer : 0);
    const std::uint64_t total = used + bits;
    // Exactly the bytes the bits touch: the writer refuses anything beyond them.
    const std::uint64_t bytes = (total + 7) / 8;
    if (bytes > SIZE_MAX) return zopfli_status::out_of_memory;
    if (bytes > out_->size) {
        void* grown = std::realloc(out_->data, static_cast<std::size_t>(bytes));
        if (grown == nullptr) return zopfli_status::out_of_memory;
        out_->data = static_cast<unsigned char*>(grown);
        std::memset(out_->data + out_->size, 0, static_cast<std::size_t>(bytes - out_->size));
    }
    first_bit_ = used;
    position_ = used;
    limit_ = total;
    overflow_ = false;
    return zopfli_status::ok;
}

void zopfli_bit_writer::write_bits(std::uint32_t value, int count) {
    if (count == 0) return;
    if (count < 0 || count > max_write_bits) {
        overflow_ = true;
        return;
    }
    if (overflow_ || limit_ - position_ < static_cast<std::uint64_t>(count)) {
        overflow_ = true;
        return;
    }
    const std::uint64_t mask = (std::uint64_t{1} << count) - 1;
    std::uint64_t v = (value & mask) << (position_ % 8);
    // Only the bytes the new bits land in are touched; all of them lie before the limit.
    const std::uint64_t last = (position_ + static_cast<std::uint64_t>(count) - 1) / 8;
    for (std::uint64_t byte = position_ / 8; byte <= last; ++byte, v >>= 8) {
        out_->data[byte] |= static_cast<unsigned char>(v & 0xFFu);
    }
    position_ += static_cast<std::uint64_t>(count);
}

zopfli_status zopfli_bit_writer::finish() {
    if (overflow_) return zopfli_status::internal_fault;
    out_->size = (position_ + 7) / 8;
    out_->bit_pointer = static_cast<std::uint8_t>(position_ % 8);
    return zopfli_status::ok;
}
