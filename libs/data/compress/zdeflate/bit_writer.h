// The bit writer: a 64-bit buffer of bits, least significant first, stored into the pending
// buffer 8 bytes at a time, and the byte writes of the zlib wrapper and stored blocks.
//
// A send merges its bits above those held; when they do not all fit, the full 8 bytes are
// stored and the buffer keeps the bits that did not fit, so a send of up to 63 bits never
// loses any, whatever the buffer held. Callers merge at most one symbol per send (a whole
// match is 48 bits). Bytes written directly (`put_byte`) must follow a byte-aligned, empty
// buffer, or they would overtake held bits.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {

inline constexpr unsigned bit_buffer_bits = 64;
inline constexpr unsigned max_send_bits = bit_buffer_bits - 1;

inline void store_le64(std::uint8_t* at, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        for (unsigned i = 0; i < sizeof value; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Where the next pending byte goes: behind those still waiting to be copied out.
[[nodiscard]] inline std::uint8_t* pending_end(zdeflate_state& s) { return s.pending_buf + s.pending_out + s.pending; }

inline void put_byte(zdeflate_state& s, unsigned byte) {
    *pending_end(s) = static_cast<std::uint8_t>(byte);
    ++s.pending;
}

// 16 bits, least significant byte first (LEN and NLEN of a stored block).
inline void put_short_lsb(zdeflate_state& s, unsigned value) {
    put_byte(s, value & 0xFF);
    put_byte(s, (value >> 8) & 0xFF);
}

// 16 bits, most significant byte first (the zlib header and trailer).
inline void put_short_msb(zdeflate_state& s, unsigned value) {
    put_byte(s, (value >> 8) & 0xFF);
    put_byte(s, value & 0xFF);
}

// Sends the low `length` bits of `value` (no bits above them may be set).
inline void zdeflate_send_bits(zdeflate_state& s, std::uint64_t value, unsigned length) {
    const unsigned total = s.bi_valid + length;
    s.bi_buf |= value << s.bi_valid;
    if (total < bit_buffer_bits) {
        s.bi_valid = total;
        return;
    }
    // total >= 64 with length <= 63 means bi_valid >= 1, so the shift below is below 64.
    store_le64(pending_end(s), s.bi_buf);
    s.pending += sizeof s.bi_buf;
    s.bi_buf = value >> (bit_buffer_bits - s.bi_valid);
    s.bi_valid = total - bit_buffer_bits;
}

// Stores the whole bytes held; 0 to 7 bits stay.
inline void zdeflate_flush_bits(zdeflate_state& s) {
    const unsigned bytes = s.bi_valid >> 3;
    if (bytes == 0) return;
    store_le64(pending_end(s), s.bi_buf);
    s.pending += bytes;
    s.bi_buf >>= 8 * bytes;
    s.bi_valid &= 7;
}

// Stores everything held, the last byte padded with zero bits.
inline void write_out_to_byte(zdeflate_state& s) {
    const unsigned bytes = (s.bi_valid + 7) >> 3;
    if (bytes != 0) store_le64(pending_end(s), s.bi_buf);
    s.pending += bytes;
    s.bi_buf = 0;
    s.bi_valid = 0;
}

}  // namespace zdeflate_detail
