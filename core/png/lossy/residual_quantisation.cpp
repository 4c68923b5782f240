#include "core/png/lossy/residual_quantisation.h"

#include <array>
#include <cstddef>
#include <memory>
#include <new>

#include "core/pixels/pixel_buffer.h"
#include "core/pixels/transparent_key.h"

namespace {

constexpr unsigned rgba = 4;
constexpr unsigned alpha = 3;
constexpr unsigned char transparent = 0;

// Indexed by the row's lowest quality, highest first; a quality takes the first row it reaches.
struct quality_row {
    unsigned min_quality;
    residual_quantiser quantiser;
};
constexpr std::array<quality_row, 12> quality_table{{
    {96, {2, 1, 32, 16}},
    {91, {3, 1, 32, 16}},
    {86, {4, 2, 32, 16}},
    {81, {5, 2, 8, 4}},
    {76, {6, 3, 8, 4}},
    {71, {7, 3, 8, 4}},
    {66, {8, 4, 8, 4}},
    {61, {9, 4, 8, 4}},
    {56, {10, 5, 8, 4}},
    {51, {11, 5, 8, 4}},
    {46, {12, 6, 8, 4}},
    {0, {13, 6, 8, 4}},
}};

// Alpha is always quantised to even residuals, whatever the quality: coarser steps would show
// as banding along soft edges.
constexpr std::int32_t alpha_step = 2;
constexpr std::int32_t alpha_bias = 1;

// Errors are kept in 1/256 of a channel step.
constexpr std::int32_t error_scale = 256;

// Each error row has two unused entries at either end, so that the kernel's reach of two
// pixels to either side never leaves the row; they stay 0.
constexpr std::size_t row_margin = 2;

using pixel_errors = std::array<std::int32_t, rgba>;

// The Sierra kernel, weights adding up to 32: two rows up (offsets -1..1), one row up (-2..2)
// and the current row (-2, -1).
constexpr std::array<std::int32_t, 3> weights_two_up{2, 3, 2};
constexpr std::array<std::int32_t, 5> weights_one_up{2, 4, 5, 4, 2};
constexpr std::array<std::int32_t, 2> weights_current{3, 5};
static_assert(2 + 3 + 2 + 2 + 4 + 5 + 4 + 2 + 3 + 5 == 32);
// The largest stored error is 255 x 256 in magnitude; 32 times that fits 32 bits with room.

class error_rows {
public:
    [[nodiscard]] bool allocate(std::size_t width) {
        entries_ = width + 2 * row_margin;
        storage_.reset(new (std::nothrow) pixel_errors[3 * entries_]());
        if (!storage_) return false;
        two_up_ = storage_.get();
        one_up_ = two_up_ + entries_;
        current_ = one_up_ + entries_;
        return true;
    }
    // The row just written becomes the row one up; the old row two up is reused (its stale
    // entries are overwritten before they are read, the margins were never written).
    void rotate() {
        pixel_errors* reused = two_up_;
        two_up_ = one_up_;
        one_up_ = current_;
        current_ = reused;
    }
    // Entry of pixel x in a row.
    [[nodiscard]] std::int32_t two_up(std::size_t x, int dx, unsigned c) const { return at(two_up_, x, dx)[c]; }
    [[nodiscard]] std::int32_t one_up(std::size_t x, int dx, unsigned c) const { return at(one_up_, x, dx)[c]; }
    [[nodiscard]] std::int32_t current(std::size_t x, int dx, unsigned c) const { return at(current_, x, dx)[c]; }
    void store(std::size_t x, unsigned c, std::int32_t error) { current_[x + row_margin][c] = error; }

private:
    static const pixel_errors& at(const pixel_errors* row, std::size_t x, int dx) {
        return row[static_cast<std::ptrdiff_t>(x + row_margin) + dx];
    }
    std::size_t entries_ = 0;
    std::unique_ptr<pixel_errors[]> storage_;
    pixel_errors* two_up_ = nullptr;
    pixel_errors* one_up_ = nullptr;
    pixel_errors* current_ = nullptr;
};

std::int32_t diffused_error(const error_rows& errors, std::size_t x, unsigned c, const residual_quantiser& q) {
    std::int32_t sum = 0;
    for (int k = 0; k < 3; ++k) sum += weights_two_up[k] * errors.two_up(x, k - 1, c);
    for (int k = 0; k < 5; ++k) sum += weights_one_up[k] * errors.one_up(x, k - 2, c);
    for (int k = 0; k < 2; ++k) sum += weights_current[k] * errors.current(x, k - 2, c);
    sum += sum >= 0 ? q.rounding : -q.rounding;
    // Both divisions round toward zero, as C++ integer division does.
    return sum / q.divisor / error_scale;
}

// Average-filter prediction of channel c at (x, y) from the values already written.
std::int32_t prediction(const unsigned char* pixels, std::size_t width, std::size_t x, std::size_t y, unsigned c) {
    const std::int32_t left = x > 0 ? pixels[(y * width + x - 1) * rgba + c] : 0;
    const std::int32_t up = y > 0 ? pixels[((y - 1) * width + x) * rgba + c] : 0;
    return (left + up) >> 1;
}

void quantise_pass(unsigned char* pixels, std::size_t width, std::size_t height, const residual_quantiser& colour,
                   error_rows& errors) {
    const residual_quantiser alpha_quantiser{alpha_step, alpha_bias, colour.divisor, colour.rounding};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            unsigned char* px = pixels + (y * width + x) * rgba;
            for (unsigned c = 0; c < rgba; ++c) {
                const residual_quantiser& q = c == alpha ? alpha_quantiser : colour;
                const std::int32_t d = diffused_error(errors, x, c, q);
                const std::int32_t v = px[c];
                // Extremes are kept exactly: pure black, pure white, full opacity.
                if (v == 0 || v == 255) {
                    errors.store(x, c, 0);
                    continue;
                }
                const std::int32_t p = prediction(pixels, width, x, y, c);
                const std::int32_t t = v + d - p + q.bias;
                const std::int32_t quantised = p + t - t % q.step;
                if (quantised >= 0 && quantised <= 255) {
                    px[c] = static_cast<unsigned char>(quantised);
                    errors.store(x, c, (v - quantised) * error_scale);
                } else {
                    errors.store(x, c, 0);
                }
            }
        }
        errors.rotate();
    }
}

// Gives every fully transparent pixel the Average prediction as its colour, so that its colour
// residuals are 0. Runs after the main pass: the predictions read the final values.
void predict_transparent(unsigned char* pixels, std::size_t width, std::size_t height) {
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            unsigned char* px = pixels + (y * width + x) * rgba;
            if (px[alpha] != transparent) continue;
            for (unsigned c = 0; c < alpha; ++c)
                px[c] = static_cast<unsigned char>(prediction(pixels, width, x, y, c));
        }
    }
}

}  // namespace

residual_quantiser residual_quantiser_for(unsigned quality) {
    for (const quality_row& row : quality_table) {
        if (quality >= row.min_quality) return row.quantiser;
    }
    return quality_table.back().quantiser;
}

pixel_status quantize_residuals(std::span<unsigned char> pixels, image_context& ctx) {
    if (!pixel_buffer::holds(pixels.size(), ctx.width, ctx.height, rgba) ||
        std::uint64_t{ctx.width} * ctx.height != ctx.pixel_count) {
        return pixel_status::invalid_argument;
    }
    if (ctx.quality_not_given) ctx.quality = default_residual_quality;
    const residual_quantiser quantiser = residual_quantiser_for(ctx.quality);
    if (ctx.width != 0 && ctx.height != 0) {
        error_rows errors;
        if (!errors.allocate(ctx.width)) return pixel_status::out_of_memory;
        quantise_pass(pixels.data(), ctx.width, ctx.height, quantiser, errors);
    }
    if (ctx.alpha_mode != 0 && !ctx.single_alpha_value) predict_transparent(pixels.data(), ctx.width, ctx.height);
    if (ctx.single_alpha_value) return pick_transparent_key_colour(pixels, ctx);
    return pixel_status::ok;
}
