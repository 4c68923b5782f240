// A bounds-checked walk over the chunks of a PNG file held in memory, shared by the chunk
// inspection, the chunk carry-over of the result writer and the colour-profile reader. Every
// chunk handed out lies wholly inside the buffer (length field, type, data and CRC), so a
// visitor may read its data and copy it whole; the walk ends after IEND, at the first chunk
// that would run past the end (a truncated file), or when the visitor asks it to. Bytes after
// IEND are never read as chunks: `bytes_after_end` hands them out whole. Allocates nothing,
// never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "lodepng/chunks.h"

struct png_chunk {
    const unsigned char* start;  // the length field
    std::size_t offset;          // of the length field within the file
    std::uint32_t length;        // of the data
    char type[5];                // the type letters, zero-terminated (shorter when a letter is zero)

    [[nodiscard]] std::string_view type_text() const { return {type, std::strlen(type)}; }
    [[nodiscard]] bool is(const char* letters) const { return std::strcmp(type, letters) == 0; }
    [[nodiscard]] const unsigned char* data() const { return lodepng::chunk_data(start); }
    // Length field, type, data and CRC.
    [[nodiscard]] std::size_t whole_size() const { return std::size_t{length} + lodepng::chunk_overhead; }
    // The type bytes as stored.
    [[nodiscard]] const unsigned char* type_bytes() const { return start + lodepng::chunk_length_bytes; }
    // Every type byte an ASCII letter, as the format asks of every chunk.
    [[nodiscard]] bool letters_only() const {
        for (std::size_t i = 0; i < lodepng::chunk_type_bytes; ++i) {
            const unsigned char c = type_bytes()[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
        }
        return true;
    }
    // A critical chunk, one no reader may skip: bit 5 of its first type letter is clear.
    [[nodiscard]] bool critical() const { return !lodepng::chunk_ancillary(start); }
    // The stored CRC is that of type and data: the chunk is as its writer made it.
    [[nodiscard]] bool crc_intact() const { return lodepng::chunk_crc_matches(start); }
};

// Calls `visit(chunk)` for every chunk from the end of the signature in file order, IEND
// included; a visitor that returns false ends the walk. Returns true when the walk reached
// IEND.
template <typename Visit>
bool walk_png_chunks(std::span<const unsigned char> file, Visit&& visit) {
    std::size_t pos = lodepng::png_signature_size;
    while (pos < file.size() && file.size() - pos >= lodepng::chunk_overhead) {
        png_chunk chunk{file.data() + pos, pos, lodepng::chunk_length(file.data() + pos), {}};
        // Compared with what remains, so a hostile length can neither overflow nor read past
        // the end.
        if (chunk.length > file.size() - pos - lodepng::chunk_overhead) return false;
        lodepng::chunk_type(chunk.type, chunk.start);
        if (!visit(static_cast<const png_chunk&>(chunk))) return false;
        if (chunk.is("IEND")) return true;
        pos += chunk.whole_size();
    }
    return false;
}

// Whatever follows the first IEND chunk (appended data, a second file, padding); empty when the
// walk does not reach IEND.
[[nodiscard]] inline std::span<const unsigned char> bytes_after_end(std::span<const unsigned char> file) {
    std::size_t end = file.size();
    const bool reached = walk_png_chunks(file, [&](const png_chunk& c) {
        if (c.is("IEND")) end = c.offset + c.whole_size();
        return true;
    });
    return reached ? file.subspan(end) : std::span<const unsigned char>{};
}
