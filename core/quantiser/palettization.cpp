/*
 * Checks the image and buffer sizes, clamps the entry count and the dithering strength, then
 * builds the table of distinct colours, picks the palette from it and maps every pixel to an
 * entry. Pixels are diffused onto the palette or given their colour's nearest entry, and the
 * palette buffer is then written. A failed allocation in any of these steps comes back as the
 * out_of_memory status, never as an exception.
 */
#include "core/quantiser/palettization.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/quantiser/colour_table.h"
#include "core/quantiser/dither.h"
#include "core/quantiser/palette_remap.h"
#include "core/quantiser/palette_selection.h"

namespace {

// Colour numbers, counts and the per-pixel colour table are 32-bit: images stay below 2^32
// pixels (the engine's pixel counts are 32-bit as well).
constexpr std::uint64_t max_pixels = 0xFFFFFFFF;

// Strengths above 1 would amplify the error at every step.
constexpr float max_strength = 1.0f;

// Clamps the entry count to the allowed range: 0 becomes 1, 300 becomes 256, 16 stays 16.
unsigned clamped_entries(std::uint16_t max_entries) {
    return std::clamp<unsigned>(max_entries, 1, max_palette_entries);
}

std::vector<rgba_colour> palette_components(const colour_table& table, const palette_selection& selection) {
    std::vector<rgba_colour> palette;
    palette.reserve(selection.entries.size());
    for (std::uint32_t c : selection.entries) palette.push_back(table.colours[c]);
    return palette;
}

// Zeroes the whole buffer first, so the bytes after the last entry read 0; 3 entries leave bytes
// 12 to 1023 zero. With at most 256 entries, 4 x k stays below 1024.
void write_palette(const std::vector<rgba_colour>& palette, std::span<unsigned char, palette_buffer_bytes> out) {
    std::fill(out.begin(), out.end(), 0);
    for (std::size_t k = 0; k < palette.size(); ++k)
        std::copy(palette[k].begin(), palette[k].end(), out.begin() + 4 * k);
}

}  // namespace

palettization_result palettization(std::span<const unsigned char> pixels, std::span<unsigned char> indices,
                                   std::span<unsigned char, palette_buffer_bytes> palette, std::uint32_t width,
                                   std::uint32_t height, std::uint16_t max_entries, float strength) {
    // Two 32-bit factors cannot overflow 64 bits; the pixel limit then keeps x 4 in range too.
    const std::uint64_t pixel_count = std::uint64_t {width} * height;
    // Dividing the byte count by 4, rather than multiplying the pixel count, cannot overflow. A 3
    // x 2 image needs 24 bytes; 23 bytes give 5 whole pixels, fewer than 6, so the call is
    // refused.
    if (pixel_count == 0 || pixel_count > max_pixels || pixels.size() / 4 < pixel_count ||
        indices.size() < pixel_count)
        return {palettization_status::invalid_argument, 0};
    const unsigned entries = clamped_entries(max_entries);
    // A NaN or negative strength fails the test and turns dithering off; 2.5 is taken as 1.
    const float dither_strength = strength > 0.0f ? std::min(strength, max_strength) : 0.0f;

    try {
        colour_table table;
        build_colour_table(pixels.data(), static_cast<std::size_t>(pixel_count), table);
        palette_selection selection;
        select_palette(table, entries, selection);
        const std::vector<rgba_colour> chosen = palette_components(table, selection);

        // Only the first pixel_count bytes of a longer index buffer are written.
        const std::span<std::uint8_t> out_indices = indices.first(static_cast<std::size_t>(pixel_count));
        // Diffusion with a single entry could only pick that entry, so one entry takes the plain
        // mapping.
        if (dither_strength > 0.0f && chosen.size() > 1)
            dither_to_palette(table.colours, table.pixel_colours, out_indices, width, height, chosen, dither_strength);
        else
            remap_to_nearest_entries({table.pixel_colours, selection.nearest, out_indices});

        write_palette(chosen, palette);
        // At most 256 entries give 1024 bytes, which fits the 16-bit field.
        return {palettization_status::ok, static_cast<std::uint16_t>(4 * chosen.size())};
    } catch (const std::bad_alloc&) {
        return {palettization_status::out_of_memory, 0};
    }
}
