// The encoder's colour step: what it demands of the caller's pixels before it orders a palette,
// how it orders a palette the caller gave, and that the grey-alpha flag of the filter stage
// comes from the image being encoded, not from whatever the State encoded before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lodepng/lodepng.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/palette_test_images.h"

namespace {

using encode_support::bytes;
using palette_test_images::raw_image;
using palette_test_images::rgba;

// w x h pixels cycling through `count` colours, every fourth one fully transparent.
raw_image cycling_colors(unsigned w, unsigned h, unsigned count) {
    std::vector<std::uint32_t> values(std::size_t{w} * h);
    for (std::size_t i = 0; i < values.size(); ++i) {
        unsigned c = static_cast<unsigned>(i % count);
        values[i] = rgba(30 * c, 255 - 20 * c, 7 * c, c % 4 == 3 ? 0 : 255);
    }
    return palette_test_images::from_values(w, h, values);
}

lodepng::palette_order_settings order_mode(unsigned mode) {
    lodepng::palette_order_settings order;
    order.order_mode = mode;
    return order;
}

// Pixels that are not RGBA8 are refused a palette order: read as four bytes each whatever their
// mode, they would be read past the end of a smaller buffer (which AddressSanitizer reports).
TEST(png_color_choice, refuses_a_palette_order_for_pixels_that_are_not_rgba8) {
    raw_image rgb{10, 10, 2, 8, {}, {}};
    for (std::size_t i = 0; i < 100; ++i) {
        for (int c = 0; c < 3; ++c) rgb.pixels.push_back(static_cast<std::uint8_t>(40 * (i % 5) + c));
    }
    for (unsigned mode : {1u, 3u, 5u, 12u, 30u, 36u}) {
        bytes file;
        EXPECT_EQ(palette_test_images::encode_auto(file, rgb, order_mode(mode)), 109u) << mode;
    }
    bytes file;
    EXPECT_EQ(palette_test_images::encode_auto(file, rgb, order_mode(0)), 0u);

    // A palette given with palette pixels: the same.
    lodepng::State state;
    state.encoder.use_given_palette = 1;
    state.encoder.compress.compress_callback = encode_support::bdeflate_hook;
    state.info_raw.colortype = state.info_png.color.colortype = 3;
    for (unsigned i = 0; i < 6; ++i) {
        ASSERT_EQ(lodepng::palette_append(state.info_raw, static_cast<unsigned char>(i * 9), 1, 2, 255), 0u);
        ASSERT_EQ(lodepng::palette_append(state.info_png.color, static_cast<unsigned char>(i * 9), 1, 2, 255), 0u);
    }
    std::vector<unsigned char> indices(64);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<unsigned char>(i % 6);
    EXPECT_EQ(lodepng::encode_png(file, indices, 8, 8, state, order_mode(23)), 109u);
}

// A given palette need not hold the image's colours: only the entries that exist, and no more
// than the image has colours, take part; the others keep their places.
TEST(png_color_choice, orders_only_the_entries_of_a_given_palette_that_the_image_can_use) {
    struct palette_case {
        unsigned entries;
        unsigned image_colors;
    } cases[] = {{5, 9}, {10, 6}, {256, 40}};
    for (const palette_case& c : cases) {
        raw_image image = cycling_colors(16, 16, c.image_colors);
        std::vector<std::uint32_t> given;
        for (unsigned i = 0; i < c.entries; ++i) given.push_back(rgba(255 - i, i, 3 * i, i % 3 == 0 ? 128 : 255));
        for (unsigned mode = 1; mode <= 36; ++mode) {
            lodepng::State state;
            state.encoder.use_given_palette = 1;
            state.info_png.color.colortype = 3;
            for (std::uint32_t v : given) {
                ASSERT_EQ(lodepng::palette_append(state.info_png.color, v >> 24, v >> 16, v >> 8, v), 0u);
            }
            bytes file;
            ASSERT_EQ(palette_test_images::encode_auto(file, image, order_mode(mode), &state), 0u)
                << c.entries << " entries, mode " << mode;
            ASSERT_EQ(state.output_mode.palettesize, c.entries);
            std::vector<std::uint32_t> written;
            for (std::size_t i = 0; i < c.entries; ++i) written.push_back(palette_test_images::entry_value(state.output_mode, i));
            const std::size_t ordered = std::min(c.entries, c.image_colors);
            EXPECT_TRUE(std::equal(written.begin() + static_cast<long>(ordered), written.end(),
                                   given.begin() + static_cast<long>(ordered)))
                << c.entries << " entries, mode " << mode;
            if (mode == 36) continue;  // recolours an entry instead of reordering
            EXPECT_TRUE(std::is_permutation(written.begin(), written.end(), given.begin()))
                << c.entries << " entries, mode " << mode;
        }
    }
}

// A grey image with many levels of alpha, and a coloured one with transparent holes.
raw_image grey_alpha_image() {
    std::vector<std::uint32_t> values;
    for (unsigned i = 0; i < 40 * 40; ++i) {
        unsigned g = (i * 7) % 256;
        values.push_back(rgba(g, g, g, i % 5 == 0 ? 0 : (i * 13) % 256));
    }
    return palette_test_images::from_values(40, 40, values);
}
raw_image colour_image() {
    std::vector<std::uint32_t> values;
    for (unsigned i = 0; i < 40 * 40; ++i) values.push_back(rgba(i % 256, (i * 3) % 256, (i / 7) % 256, i % 5 == 0 ? 0 : 255));
    return palette_test_images::from_values(40, 40, values);
}

// The file of `image` written as RGBA without the automatic choice, by a State that encoded
// `before` (with the automatic choice) first, or by a fresh one.
bytes as_rgba_after(const raw_image& image, const raw_image* before) {
    lodepng::State state;
    bytes file;
    if (before != nullptr) {
        EXPECT_EQ(palette_test_images::encode_auto(file, *before, {}, &state), 0u);
        file.clear();
    }
    state.encoder.auto_convert = 0;
    state.encoder.compress.compress_callback = encode_support::bdeflate_hook;
    state.info_png.color.colortype = 6;
    EXPECT_EQ(lodepng::encode_png(file, image.pixels, image.w, image.h, state, {}), 0u);
    return file;
}

// The flag comes from the image, not from the last mode the State chose: a file never depends on
// the State's history.
TEST(png_color_choice, grey_alpha_flag_comes_from_the_image_not_the_state_history) {
    const raw_image grey = grey_alpha_image(), colour = colour_image();
    struct history_case {
        const char* name;
        const raw_image& image;
        const raw_image& before;
    } cases[] = {
        {"colour after grey with alpha", colour, grey},
        {"grey with alpha after colour", grey, colour},
        {"grey with alpha after itself", grey, grey},
    };
    for (const history_case& c : cases) {
        EXPECT_TRUE(as_rgba_after(c.image, &c.before) == as_rgba_after(c.image, nullptr)) << c.name;
    }
}

}  // namespace
