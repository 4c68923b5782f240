/*
 * Decodes one frame's raw scanlines into its native-format and RGBA canvases, with one function
 * per PNG colour type. Each function walks f.raw row by row, skipping the byte that leads each
 * row, and extracts samples with sample_at. It writes each pixel through the strides of f.native
 * and f.rgba, and under blend_over it skips fully transparent source pixels so the canvas below
 * stays. Grey and RGB compare the raw sample against the key before widening it to 8 bits, while
 * palette, grey-alpha and RGBA hand their alpha to draw_pixel. unpack_rows_palette also clears
 * ctx.native_exact when any pixel was blended, and reports whether every index lay inside the
 * palette.
 */
#include "core/apng/frame_inflate.h"

#include <algorithm>

#include "core/apng/apng_blend.h"

namespace apngopt {
namespace {

// Sample `index` of a row of big-endian samples of `depth` bits (1, 2, 4, 8 or 16), packed from
// the most significant bit.
[[nodiscard]] inline std::uint32_t sample_at(const std::uint8_t* row, std::size_t index, unsigned depth) {
    // 8- and 16-bit samples are whole bytes; 16-bit ones are read big-endian, high byte first.
    if (depth == 8) return row[index];
    if (depth == 16) return std::uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
    // Sub-byte depths: with depth 2 and index 5, bit is 10, so the byte is row[1] and shift is 8 -
    // 2 - 2 = 4, giving (row[1] >> 4) & 3, the second sample of that byte counting from the top
    // bits.
    const std::size_t bit = index * depth;
    const unsigned shift = 8 - depth - static_cast<unsigned>(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

constexpr std::uint8_t opaque = 255;

// The + 1 steps over the byte that leads each raw row, so raw_stride must count that byte too.
[[nodiscard]] inline const std::uint8_t* raw_row(const frame_target& f, std::uint32_t r) {
    return f.raw + std::size_t{r} * f.raw_stride + 1;
}

}  // namespace

void unpack_rows_grey(const context& ctx, const frame_target& f) {
    // Any tRNS entry at all turns keying on; the comparison uses the sample at its own depth,
    // before sample_to_8bit widens it.
    const bool keyed = ctx.trns_count != 0;
    for (std::uint32_t r = 0; r < f.height; ++r) {
        const std::uint8_t* src = raw_row(f, r);
        std::uint8_t* native = f.native + std::size_t{r} * f.native_stride;
        std::uint8_t* rgba = f.rgba + std::size_t{r} * f.rgba_stride;
        for (std::uint32_t i = 0; i < f.width; ++i) {
            const std::uint32_t sample = sample_at(src, i, f.bit_depth);
            const bool transparent = keyed && sample == ctx.grey_key;
            // Under blend over a keyed pixel is left out entirely, so both canvases keep what was
            // drawn before; under source blend it is written with alpha 0.
            if (transparent && f.blend_over) continue;
            const std::uint8_t v = sample_to_8bit(sample, f.bit_depth);
            native[i] = v;
            std::uint8_t* px = rgba + std::size_t{i} * 4;
            px[0] = px[1] = px[2] = v;
            px[3] = transparent ? 0 : opaque;
        }
    }
}

void unpack_rows_rgb(const context& ctx, const frame_target& f) {
    const bool keyed = ctx.trns_count != 0;
    for (std::uint32_t r = 0; r < f.height; ++r) {
        const std::uint8_t* src = raw_row(f, r);
        std::uint8_t* native = f.native + std::size_t{r} * f.native_stride;
        std::uint8_t* rgba = f.rgba + std::size_t{r} * f.rgba_stride;
        for (std::uint32_t i = 0; i < f.width; ++i) {
            std::uint32_t s[3];
            for (unsigned c = 0; c < 3; ++c) s[c] = sample_at(src, std::size_t{i} * 3 + c, f.bit_depth);
            // The pixel is transparent only when all three channels match the key.
            const bool transparent = keyed && s[0] == ctx.rgb_key[0] && s[1] == ctx.rgb_key[1] && s[2] == ctx.rgb_key[2];
            if (transparent && f.blend_over) continue;
            std::uint8_t* n = native + std::size_t{i} * 3;
            std::uint8_t* px = rgba + std::size_t{i} * 4;
            for (unsigned c = 0; c < 3; ++c) px[c] = n[c] = sample_to_8bit(s[c], f.bit_depth);
            px[3] = transparent ? 0 : opaque;
        }
    }
}

bool unpack_rows_palette(context& ctx, const frame_target& f) {
    bool blended = false;
    std::uint32_t largest_index = 0;
    for (std::uint32_t r = 0; r < f.height; ++r) {
        const std::uint8_t* src = raw_row(f, r);
        std::uint8_t* native = f.native + std::size_t{r} * f.native_stride;
        std::uint8_t* rgba = f.rgba + std::size_t{r} * f.rgba_stride;
        for (std::uint32_t i = 0; i < f.width; ++i) {
            // Palette samples are at most 8 bits wide, so the narrowing keeps every value.
            const auto index = static_cast<std::uint8_t>(sample_at(src, i, f.bit_depth));
            // The highest index seen decides the return value: whether any pixel points past the
            // palette.
            largest_index = std::max<std::uint32_t>(largest_index, index);
            const std::uint8_t alpha = ctx.trns[index];
            // As with the keyed types, a zero alpha under blend over leaves both canvases
            // untouched at this pixel.
            if (f.blend_over && alpha == 0) continue;
            native[i] = index;
            // The native canvas always receives the index itself; blended records whether any
            // draw_pixel call reported a blend.
            blended |= draw_pixel(rgba + std::size_t{i} * 4, ctx.palette[index], alpha, 3, f.blend_over);
        }
    }
    // A blended colour is no palette entry: only the RGBA canvases still show the animation.
    if (blended) ctx.native_exact = 0;
    // True only when every index seen is below palette_count; a frame with no pixels leaves
    // largest_index at 0.
    return largest_index < ctx.palette_count;
}

void unpack_rows_grey_alpha(const context& /*ctx*/, const frame_target& f) {
    for (std::uint32_t r = 0; r < f.height; ++r) {
        const std::uint8_t* src = raw_row(f, r);
        std::uint8_t* native = f.native + std::size_t{r} * f.native_stride;
        for (std::uint32_t i = 0; i < f.width; ++i) {
            // Grey and alpha samples sit in pairs, at sample positions 2i and 2i + 1.
            const std::uint8_t grey = sample_to_8bit(sample_at(src, std::size_t{i} * 2, f.bit_depth), f.bit_depth);
            const std::uint8_t alpha = sample_to_8bit(sample_at(src, std::size_t{i} * 2 + 1, f.bit_depth), f.bit_depth);
            // Draws into the two-byte grey-alpha native canvas with a single colour channel.
            draw_pixel(native + std::size_t{i} * 2, &grey, alpha, 1, f.blend_over);
        }
    }
}

void unpack_rows_rgba(const context& /*ctx*/, const frame_target& f) {
    for (std::uint32_t r = 0; r < f.height; ++r) {
        const std::uint8_t* src = raw_row(f, r);
        std::uint8_t* rgba = f.rgba + std::size_t{r} * f.rgba_stride;
        for (std::uint32_t i = 0; i < f.width; ++i) {
            std::uint8_t colour[3];
            // Four samples per pixel: the first three are the colour handed to draw_pixel, the
            // fourth its alpha.
            for (unsigned c = 0; c < 3; ++c) colour[c] = sample_to_8bit(sample_at(src, std::size_t{i} * 4 + c, f.bit_depth), f.bit_depth);
            const std::uint8_t alpha = sample_to_8bit(sample_at(src, std::size_t{i} * 4 + 3, f.bit_depth), f.bit_depth);
            draw_pixel(rgba + std::size_t{i} * 4, colour, alpha, 3, f.blend_over);
        }
    }
}

}  // namespace apngopt
