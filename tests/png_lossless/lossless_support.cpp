/*
 * Builds test images as packed RGBA bytes, runs the still-PNG road's analysis steps over one to
 * fill an image_context, and runs the lossless optimiser or a libpng writer on it. Each generator
 * starts from blank, whose bytes are all zero (transparent black), and writes pixels through put
 * or straight into the buffer. The noisy ones draw from a std::mt19937 seeded by the caller, so
 * one seed gives the same pixels on every run. optimise and optimise_to_beat hand the optimiser a
 * copy of the pixels, so whatever it does to its buffer leaves the test image as it was.
 */
#include "tests/png_lossless/lossless_support.h"

#include <algorithm>
#include <random>

#include "core/records/default_flags.h"
#include "core/analysis/png_analysis.h"
#include "core/png/chunks/png_inspection.h"
#include "core/png/png_modes.h"
#include "lodepng/lodepng.h"
#include "tests/lodepng/libpng_oracle.h"

namespace lossless_support {

namespace {

// std::size_t{width} widens the product before it is taken, so width * height * 4 is not worked
// out in 32 bits.
test_image blank(std::string name, std::uint32_t width, std::uint32_t height) {
    return {std::move(name), width, height, bytes(std::size_t {width} * height * 4, 0)};
}

// i counts pixels, not bytes; each pixel takes four bytes in R, G, B, A order. The casts keep only
// the low 8 bits, which is why callers mask with & 255 themselves.
void put(test_image& image, std::size_t i, unsigned r, unsigned g, unsigned b, unsigned a) {
    unsigned char* p = image.rgba.data() + i * 4;
    p[0] = static_cast<unsigned char>(r);
    p[1] = static_cast<unsigned char>(g);
    p[2] = static_cast<unsigned char>(b);
    p[3] = static_cast<unsigned char>(a);
}

// 40 and 30 give "40x30", the size part of each image's name.
std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

test_image noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    test_image image = blank("noise " + size_text(width, height), width, height);
    std::mt19937 generator(seed);
    // Every byte, alpha included, takes the top 8 bits of one 32-bit draw, so a noise image is
    // neither opaque nor of few colours.
    for (auto& byte : image.rgba) byte = static_cast<std::uint8_t>(generator() >> 24);
    return image;
}

test_image photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    test_image image = blank("photo-like " + size_text(width, height), width, height);
    std::mt19937 generator(seed);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // n, from 0 to 8, shifts each channel by a different multiple: at x = 10, y = 0 with n
            // = 2 the pixel is (32, 6, 20, 255).
            const unsigned n = generator() % 9;
            put(image, std::size_t {y} * width + x, (x * 3 + n) & 255, (y * 2 + n * 3) & 255, (x + y + n * 5) & 255,
                255);
        }
    return image;
}

test_image grey_graded_alpha(std::uint32_t width, std::uint32_t height) {
    test_image image = blank("grey with graded alpha " + size_text(width, height), width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned v = (x * 7 + y * 3) & 255;
            // Alpha rises from 0 in the first column to 255 in the last; at width 1 the divisor
            // becomes 1, so there is no division by zero and alpha stays 0.
            put(image, std::size_t {y} * width + x, v, v, v, (x * 255 / (width > 1 ? width - 1 : 1)) & 255);
        }
    return image;
}

test_image grey_opaque(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    test_image image = blank("grey " + size_text(width, height), width, height);
    std::mt19937 generator(seed);
    for (std::size_t i = 0; i < std::size_t {width} * height; ++i) {
        // i % width is the column, so grey rises by 2 a column plus noise from 0 to 22, wrapped to
        // 8 bits: column 5 with noise 3 gives 13.
        const unsigned v = (i % width * 2 + generator() % 23) & 255;
        put(image, i, v, v, v, 255);
    }
    return image;
}

test_image grey_shading(std::uint32_t width, std::uint32_t height, unsigned levels, std::uint32_t seed) {
    test_image image = blank("grey shading, " + std::to_string(levels) + " levels " + size_text(width, height), width,
                             height);
    std::mt19937 generator(seed);
    const unsigned span = width + height;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // The ramp runs from 0 towards levels along the diagonal x + y; the guard keeps an
            // empty image from dividing by zero.
            const unsigned ramp = (x + y) * levels / (span > 0 ? span : 1);
            // The noise of 0 to 2 is clamped to the top level and scaled to 0..255: with 4 levels,
            // span 100 and x + y = 60 the ramp is 2, giving 170 with noise 0 and 255 with noise 1
            // or 2.
            const unsigned v = std::min(levels - 1, ramp + static_cast<unsigned>(generator() % 3)) * 255 / (levels > 1 ? levels - 1 : 1);
            put(image, std::size_t {y} * width + x, v, v, v, 255);
        }
    return image;
}

test_image fully_transparent(std::uint32_t width, std::uint32_t height) {
    return blank("fully transparent " + size_text(width, height), width, height);
}

test_image palette_art(std::uint32_t width, std::uint32_t height, unsigned colours, unsigned translucent,
                       bool transparent) {
    test_image image = blank(std::to_string(colours) + " colours, " + std::to_string(translucent) + " translucent" +
                                 (transparent ? ", transparent " : " ") + size_text(width, height),
                             width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Blocks of 3 x 2 pixels, so that the rows repeat and the palette order matters.
            const unsigned c = (x / 3 + (y / 2) * 5) % colours;
            // The first `translucent` colour indices get alpha 40 + 3c, so c = 2 gives 46.
            unsigned alpha = c < translucent ? 40 + c * 3 : 255;
            // The last colour goes fully transparent even when it is also among the translucent
            // ones.
            if (transparent && c == colours - 1) alpha = 0;
            put(image, std::size_t {y} * width + x, c * 37 & 255, c * 91 & 255, (c * 13 + 7) & 255, alpha);
        }
    return image;
}

test_image transparent_hole(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    test_image image = noise(width, height, seed);
    image.name = "transparent hole " + size_text(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned char* p = image.rgba.data() + (std::size_t {y} * width + x) * 4;
            // The hole covers columns strictly between width / 4 and width / 2 in the rows below
            // height / 4: in a 100 x 100 image columns 26 to 49 of rows 26 to 99. Its RGB noise is
            // kept.
            p[3] = x > width / 4 && x < width / 2 && y > height / 4 ? 0 : 255;
        }
    return image;
}

image_context analysed_context(const test_image& image, std::uint8_t png_level, std::uint8_t image_threads) {
    default_flags flags {};
    default_flags_init(flags, image_threads);
    flags.lossless = true;
    flags.png_level = png_level;
    flags.image_threads = image_threads;
    image_context ctx {};
    // The size fields below are set after the init call, so they hold whatever init wrote for
    // them.
    image_context_init(ctx, flags, 0xFFFFFFFF);
    ctx.width = image.width;
    ctx.height = image.height;
    // The product is taken in 32 bits.
    ctx.pixel_count = image.width * image.height;
    ctx.channels = 4;
    ctx.image_threads = image_threads;

    // The road's analysis, in its order, on a file whose own colour type is RGBA.
    const lodepng::State file_state;
    const unsigned char* pixels = image.rgba.data();
    // alpha_statistics runs only where this step set run_alpha_statistics; the other steps always
    // run, in this order.
    colour_type_from_state(colour_type_of_file, file_state, &ctx);
    if (ctx.run_alpha_statistics) alpha_statistics(pixels, &ctx);
    check_grey(pixels, &ctx);
    choose_colour_type(pixels, file_state, &ctx);
    neighbour_statistics(pixels, &ctx);
    settle_alpha_mode(&ctx);
    settle_context_flags(&ctx);
    return ctx;
}

run_result optimise(const test_image& image, const image_context& ctx) {
    // The context is copied into the result and the optimiser gets that copy, so result.ctx shows
    // what it left while the caller's ctx stays unchanged.
    run_result result {0, {}, ctx, {}};
    bytes pixels = image.rgba;
    result.error = optimize_png_lossless(result.file, pixels.data(), &result.ctx, &result.steps);
    return result;
}

run_result optimise_to_beat(const test_image& image, const image_context& ctx, std::uint64_t size_to_beat) {
    run_result result {0, {}, ctx, {}};
    bytes pixels = image.rgba;
    // No step record is passed, so steps stays empty.
    result.error = optimize_png_lossless_to_beat(result.file, pixels.data(), &result.ctx, size_to_beat);
    return result;
}

bytes reference_file(const test_image& image) {
    libpng_oracle::image_recipe recipe;
    recipe.width = image.width;
    recipe.height = image.height;
    // Colour type 6 is PNG's 8-bit RGBA, the layout of test_image's bytes.
    recipe.color_type = 6;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const auto* row = image.rgba.data() + std::size_t {y} * image.width * 4;
        // Each row is width * 4 bytes cut from the packed buffer.
        recipe.rows.emplace_back(row, row + std::size_t {image.width} * 4);
    }
    return libpng_oracle::write_png(recipe);
}

}  // namespace lossless_support
