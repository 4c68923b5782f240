/*
 * Decodes a PNG file into 8-bit RGBA pixels appended to the caller's buffer. Non-palette images go
 * straight to the codec. Palette images are first decoded as raw indices with colour conversion
 * off. Those indices are checked against the palette before the RGBA conversion, so an index past
 * the palette never reaches the pixels.
 */
#include "core/png/png_still_decode.h"

#include "core/records/codec_result.h"

namespace {

constexpr unsigned bits_per_byte = 8;

}  // namespace

bool indices_within_palette(std::span<const unsigned char> indices, const lodepng::color_mode& mode,
                            std::size_t pixel_count) {
    const unsigned depth = mode.bitdepth;
    if (depth == 0 || depth > bits_per_byte) return false;
    // Every index the depth can hold names an entry.
    if (mode.palettesize >= std::size_t{1} << depth) return true;
    const std::size_t per_byte = bits_per_byte / depth;
    // Rounds up: 10 pixels at depth 2 need 3 bytes.
    if (indices.size() < (pixel_count + per_byte - 1) / per_byte) return false;
    const unsigned mask = (1u << depth) - 1;
    for (std::size_t i = 0; i < pixel_count; ++i) {
        // Example at depth 2: pixel i%4==0 sits at shift 6 (top bits), i%4==3 at shift 0.
        const auto shift = static_cast<unsigned>(bits_per_byte - depth * (i % per_byte + 1));
        if (((indices[i / per_byte] >> shift) & mask) >= mode.palettesize) return false;
    }
    return true;
}

std::uint8_t decode_still_png(std::vector<unsigned char>& pixels, unsigned& width, unsigned& height,
                              lodepng::State& state, const std::vector<unsigned char>& input) {
    if (state.info_png.color.colortype != lodepng::color_palette) {
        return codec_result(lodepng::decode_png(pixels, width, height, state, input));
    }
    // The indices as stored, checked, then taken to RGBA as the decoder itself converts them.
    std::vector<unsigned char> indices;
    const unsigned convert = state.decoder.color_convert;
    // Conversion off yields the stored indices; the caller's setting is restored right after.
    state.decoder.color_convert = 0;
    const unsigned error = lodepng::decode_png(indices, width, height, state, input);
    state.decoder.color_convert = convert;
    state.info_raw = lodepng::color_mode{};
    if (error != 0) return codec_result(error);
    if (!indices_within_palette(indices, state.info_png.color, std::size_t{width} * height)) return result_failed;
    const std::size_t start = pixels.size();
    pixels.resize(start + lodepng::raw_image_size(width, height, state.info_raw));
    state.error = lodepng::convert_pixels(pixels.data() + start, indices.data(), state.info_raw, state.info_png.color,
                                          width, height);
    // A failed conversion drops the appended space, leaving `pixels` as it was.
    if (state.error != 0) pixels.resize(start);
    return codec_result(state.error);
}
