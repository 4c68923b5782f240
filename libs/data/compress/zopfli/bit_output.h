// The encoder's output: a heap byte buffer that grows by reallocation, its byte size, and the
// bits already used in its last byte. Bits go in least-significant first, as DEFLATE packs
// them. The buffer belongs to the caller, who starts from {nullptr, 0, 0} and releases it with
// std::free. The writer never writes past what was reserved for it.
#pragma once

#include <cstdint>

#include "zopfli/status.h"

struct zopfli_bit_output {
    unsigned char* data = nullptr;
    std::uint64_t size = 0;        // bytes touched
    std::uint8_t bit_pointer = 0;  // bits used in the last byte; 0: the next bit starts a byte
};

// Writes bits into room reserved up front: `reserve` grows the buffer once by exactly the bits a
// block needs, then every write is a bounds-checked OR into zeroed bytes.
class zopfli_bit_writer {
public:
    explicit zopfli_bit_writer(zopfli_bit_output* out) : out_(out) {}

    // Makes room for `bits` more bits and zeroes the new bytes.
    zopfli_status reserve(std::uint64_t bits);

    // Appends the `count` (0..32) low bits of `value`, least-significant first.
    void write_bits(std::uint32_t value, int count);
    // Appends a Huffman code of `length` bits, most-significant bit first.
    void write_huffman(std::uint32_t code, int length) {
        write_bits(reverse_bits(code, length), length);
    }

    // Bits written since the writer was made.
    [[nodiscard]] std::uint64_t written() const { return position_ - first_bit_; }
    // Sets the output's size and bit pointer to the bits written; fails when a write was refused
    // for lack of reserved room (nothing past the reservation was touched).
    zopfli_status finish();

    static std::uint32_t reverse_bits(std::uint32_t code, int length) {
        std::uint32_t r = 0;
        for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
        return r;
    }

private:
    zopfli_bit_output* out_;
    std::uint64_t first_bit_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t limit_ = 0;  // bit position the reservation ends at
    bool overflow_ = false;
};
