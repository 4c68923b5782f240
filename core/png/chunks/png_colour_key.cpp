/*
 * Detects a grey or RGB tRNS colour key naming a sample above what the IHDR bit depth can hold.
 * holds_key_beyond_depth walks the chunks, takes depth and colour type from the first chunk, which
 * must be a 13-byte IHDR, and hands each later tRNS to key_beyond_depth.
 */
#include "core/png/chunks/png_colour_key.h"

#include "core/png/chunks/png_chunk_walk.h"
#include "lodepng/byte_order.h"
#include "lodepng/color_mode.h"

namespace {

// The IHDR fields read here: bit depth and colour type, behind width and height.
constexpr std::uint32_t ihdr_length = 13;
constexpr std::uint32_t ihdr_bit_depth_at = 8;
constexpr std::uint32_t ihdr_colour_type_at = 9;
constexpr std::uint8_t samples_of_16_bits = 16;

}  // namespace

bool key_beyond_depth(std::uint8_t colour_type, std::uint8_t bit_depth, const std::uint8_t* trns,
                      std::uint32_t length) {
    // Every 16-bit value fits a 16-bit sample, so no key there lies beyond the depth.
    if (bit_depth >= samples_of_16_bits) return false;
    // Depth 1 gives 1, so a grey key of 255 is beyond it.
    const std::uint32_t max_sample = (1u << bit_depth) - 1;
    std::uint32_t samples = 0;
    // Palette or alpha types, or other lengths, leave zero samples and yield false.
    if (colour_type == lodepng::color_grey && length == grey_key_length) samples = 1;
    if (colour_type == lodepng::color_rgb && length == rgb_key_length) samples = 3;
    for (std::uint32_t k = 0; k < samples; ++k) {
        if (lodepng::read_be16(trns + 2 * k) > max_sample) return true;
    }
    return false;
}

bool holds_key_beyond_depth(std::span<const unsigned char> file) {
    bool header_read = false;
    std::uint8_t colour_type = 0;
    std::uint8_t bit_depth = 0;
    bool beyond = false;
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (!header_read) {
            // A file not opening with such an IHDR ends the walk and reports false.
            if (!c.is("IHDR") || c.length != ihdr_length) return false;
            bit_depth = c.data()[ihdr_bit_depth_at];
            colour_type = c.data()[ihdr_colour_type_at];
            header_read = true;
        } else if (c.is("tRNS")) {
            beyond = key_beyond_depth(colour_type, bit_depth, c.data(), c.length);
        }
        // Ends the walk at the first key beyond the depth, so a later tRNS cannot reset the
        // result.
        return !beyond;
    });
    return beyond;
}
