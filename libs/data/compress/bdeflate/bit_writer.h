// bdeflate's bit writer: bits go into a 64-bit buffer least significant first (the bit order of
// DEFLATE) and are stored 8 bytes at a time.
//
// The writer never writes past the output room: `end` lies 8 bytes before the end of the room,
// `next` never passes it, and a flush stores its 8 bytes at `next`. A writer whose `next`
// reached `end` has overflowed; it keeps accepting bits harmlessly and the caller reports 0.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bdeflate/bdeflate.h"

struct bdeflate_output_bitstream {
    std::uint64_t bitbuf = 0;  // bits not yet stored
    std::uint32_t bitcount = 0;
    std::uint8_t* begin = nullptr;
    std::uint8_t* next = nullptr;
    std::uint8_t* end = nullptr;  // 8 bytes before the end of the room
};

// Bytes at the end of the room that only a flush's 8-byte store may touch.
inline constexpr std::size_t bdeflate_reserved_output_bytes = bdeflate_room_reserve;

// A flush leaves up to 7 bits in the 64-bit buffer, so no more than 57 bits may be added before
// the next flush: a budget of a full 64 would push the top bits out of the buffer and lose them.
inline constexpr std::uint32_t bdeflate_bits_between_flushes = 64 - 7;

inline void bdeflate_store_le64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline void bdeflate_init_bitstream(bdeflate_output_bitstream& os, std::uint8_t* out,
                                    std::size_t room) {
    os.bitbuf = 0;
    os.bitcount = 0;
    os.begin = out;
    os.next = out;
    os.end = out + (room - bdeflate_reserved_output_bytes);
}

inline void bdeflate_add_bits(bdeflate_output_bitstream& os, std::uint32_t bits,
                              std::uint32_t count) {
    os.bitbuf |= static_cast<std::uint64_t>(bits) << os.bitcount;
    os.bitcount += count;
}

// Stores the whole bytes held and keeps the remaining 0-7 bits.
inline void bdeflate_flush_bits(bdeflate_output_bitstream& os) {
    bdeflate_store_le64(os.next, os.bitbuf);
    const std::uint32_t bytes = os.bitcount >> 3;
    os.next += std::min<std::size_t>(bytes, static_cast<std::size_t>(os.end - os.next));
    os.bitbuf = bytes >= 8 ? 0 : os.bitbuf >> (8 * bytes);
    os.bitcount &= 7;
}

// Moves to the next byte boundary (the partial byte was already stored by the flush).
inline void bdeflate_align_bitstream(bdeflate_output_bitstream& os) {
    bdeflate_flush_bits(os);
    if (os.bitcount != 0 && os.next != os.end) ++os.next;
    os.bitbuf = 0;
    os.bitcount = 0;
}

[[nodiscard]] inline bool bdeflate_overflowed(const bdeflate_output_bitstream& os) {
    return os.next == os.end;
}

// Writes the bits still held, padded with zero bits to a whole byte; the stream's length, or 0
// when it did not fit.
[[nodiscard]] inline std::size_t bdeflate_finish_bitstream(bdeflate_output_bitstream& os) {
    bdeflate_flush_bits(os);
    if (bdeflate_overflowed(os)) return 0;
    if (os.bitcount != 0) ++os.next;  // the partial byte is already in place
    return static_cast<std::size_t>(os.next - os.begin);
}
