#include "core/apng/apng_srgb.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/png/chunks/png_colour_space.h"
#include "lodepng/color_mode.h"

namespace apngopt {
namespace {

constexpr std::size_t rgba_bytes = 4;

// The still road's conversion of `pixels` RGBA pixels in place; false when nothing was
// converted.
bool convert_rgba(std::span<const std::uint8_t> file, std::span<std::uint8_t> pixels, const image_context& ctx) {
    if (pixels.size() / rgba_bytes > UINT32_MAX) return false;
    image_context run = ctx;
    run.pixel_count = static_cast<std::uint32_t>(pixels.size() / rgba_bytes);
    convert_icc_to_srgb(file, pixels, &run);
    return run.to_srgb;
}

// Points every index of an entry that repeats an earlier entry (colour and alpha) at that
// earlier one, so the reduction counts one colour once; the entries left unused go with the
// unused ones.
void merge_equal_entries(context& c, const canvas_range& canvases) {
    std::array<std::uint8_t, palette_capacity> to{};
    bool merged = false;
    for (std::uint32_t i = 0; i < c.palette_count; ++i) {
        to[i] = static_cast<std::uint8_t>(i);
        for (std::uint32_t j = 0; j < i; ++j) {
            if (std::memcmp(c.palette[i], c.palette[j], 3) == 0 && c.trns[i] == c.trns[j]) {
                to[i] = static_cast<std::uint8_t>(j);
                merged = true;
                break;
            }
        }
    }
    if (!merged) return;
    const std::size_t pixels = std::size_t{canvases.width} * canvases.height;
    for (std::uint32_t k = canvases.first; k <= canvases.last; ++k) {
        std::uint8_t* canvas = canvases.base + canvases.stride * k;
        for (std::size_t p = 0; p < pixels; ++p) canvas[p] = to[canvas[p]];
    }
}

}  // namespace

bool convert_canvases_to_srgb(std::span<const std::uint8_t> file, context& c, const canvas_range& canvases,
                              std::uint8_t colour_type, const image_context& ctx) {
    if (colour_type == lodepng::color_palette) {
        std::vector<std::uint8_t> entries(std::size_t{c.palette_count} * rgba_bytes);
        for (std::uint32_t i = 0; i < c.palette_count; ++i) {
            std::memcpy(&entries[i * rgba_bytes], c.palette[i], 3);
            entries[i * rgba_bytes + 3] = c.trns[i];
        }
        if (!convert_rgba(file, entries, ctx)) return false;
        for (std::uint32_t i = 0; i < c.palette_count; ++i) std::memcpy(c.palette[i], &entries[i * rgba_bytes], 3);
        merge_equal_entries(c, canvases);
        return true;
    }
    if (colour_type != lodepng::color_rgba || canvases.last < canvases.first) return false;
    // Canvases first..last lie one after another; the decoder's memory budget keeps their pixels
    // far below the 32-bit count the conversion takes.
    const std::size_t canvas_bytes = std::size_t{canvases.width} * canvases.height * rgba_bytes;
    const std::size_t count = std::size_t{canvases.last} - canvases.first + 1;
    if (canvases.stride != canvas_bytes) return false;
    return convert_rgba(file, {canvases.base + canvases.stride * canvases.first, canvas_bytes * count}, ctx);
}

}  // namespace apngopt
