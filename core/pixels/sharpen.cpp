#include "core/pixels/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/parallel/parallel_rows.h"
#include "core/pixels/pixel_buffer.h"
#include "core/pixels/resample_weights.h"

namespace resize_detail {
namespace {

constexpr unsigned rgb = 3;
constexpr unsigned rgba = 4;
constexpr unsigned alpha = 3;  // index of alpha within an RGBA pixel
// The 3 × 3 binomial kernel's weights add up to 16.
constexpr int blur_shift = 4;

struct image_view {
    unsigned char* pixels;
    std::int32_t* sums;  // the horizontal 1-2-1 sums, same layout as the pixels
    std::size_t width;
    std::size_t height;
};

// Pass 1: horizontal 1-2-1 sums of each row, the edge pixel standing in for its missing
// neighbour. RGBA colours are summed premultiplied by their alpha (up to 4 × 65025).
template <unsigned channels>
void horizontal_sums(const image_view& image, unsigned first_row, unsigned end_row) {
    const std::size_t row_bytes = image.width * channels;
    for (std::size_t y = first_row; y < end_row; ++y) {
        const unsigned char* row = image.pixels + y * row_bytes;
        std::int32_t* sums = image.sums + y * row_bytes;
        for (std::size_t x = 0; x < image.width; ++x) {
            const unsigned char* l = row + (x > 0 ? x - 1 : x) * channels;
            const unsigned char* c = row + x * channels;
            const unsigned char* r = row + (x + 1 < image.width ? x + 1 : x) * channels;
            std::int32_t* out = sums + x * channels;
            if constexpr (channels == rgba) {
                for (unsigned k = 0; k < alpha; ++k) {
                    out[k] = l[k] * l[alpha] + 2 * c[k] * c[alpha] + r[k] * r[alpha];
                }
                out[alpha] = l[alpha] + 2 * c[alpha] + r[alpha];
            } else {
                for (unsigned k = 0; k < channels; ++k) out[k] = l[k] + 2 * c[k] + r[k];
            }
        }
    }
}

// value + (value − blur) × k, with the 64-bit product shifted back arithmetically.
std::int64_t unsharp(std::int64_t value, std::int64_t blur, std::int64_t k) {
    return value + (((value - blur) * k) >> weight_shift);
}

void sharpen_rgba_pixel(unsigned char* px, const std::int64_t* blur, std::int64_t k) {
    const std::int64_t a = px[alpha];
    std::int64_t sharp_alpha = unsharp(a, blur[alpha], k);
    if (sharp_alpha <= 0) {
        std::fill_n(px, rgba, static_cast<unsigned char>(0));
        return;
    }
    // Rounding half of the divisor; an alpha that overshoots 255 is cut back first.
    std::int64_t half = sharp_alpha >> 1;
    if (sharp_alpha > 255) {
        sharp_alpha = 255;
        half = 127;
    }
    for (unsigned c = 0; c < alpha; ++c) {
        const std::int64_t premultiplied = unsharp(std::int64_t{px[c]} * a, blur[c], k);
        const std::int64_t colour = (std::max<std::int64_t>(premultiplied, 0) + half) / sharp_alpha;
        px[c] = static_cast<unsigned char>(std::min<std::int64_t>(colour, 255));
    }
    px[alpha] = static_cast<unsigned char>(sharp_alpha);
}

// Pass 2: vertical 1-2-1 over pass 1's sums gives the blur; each pixel is pushed away from it.
// Reads only the sums and the pixel itself, so rows may be written in place in any order.
template <unsigned channels>
void unsharp_rows(const image_view& image, std::int64_t k, unsigned first_row, unsigned end_row) {
    const std::size_t row_bytes = image.width * channels;
    for (std::size_t y = first_row; y < end_row; ++y) {
        const std::int32_t* up = image.sums + (y > 0 ? y - 1 : y) * row_bytes;
        const std::int32_t* centre = image.sums + y * row_bytes;
        const std::int32_t* down = image.sums + (y + 1 < image.height ? y + 1 : y) * row_bytes;
        unsigned char* row = image.pixels + y * row_bytes;
        for (std::size_t x = 0; x < image.width; ++x) {
            const std::size_t at = x * channels;
            std::int64_t blur[channels];
            for (unsigned c = 0; c < channels; ++c) {
                blur[c] = (std::int64_t{up[at + c]} + 2 * std::int64_t{centre[at + c]} + down[at + c]) >> blur_shift;
            }
            if constexpr (channels == rgba) {
                sharpen_rgba_pixel(row + at, blur, k);
            } else {
                for (unsigned c = 0; c < channels; ++c) {
                    row[at + c] =
                        static_cast<unsigned char>(std::clamp<std::int64_t>(unsharp(row[at + c], blur[c], k), 0, 255));
                }
            }
        }
    }
}

template <unsigned channels>
void sharpen_passes(const image_view& image, std::int64_t k, unsigned hardware_threads) {
    const auto rows = static_cast<unsigned>(image.height);
    parallel_rows(
        rows, [&](unsigned first, unsigned end) { horizontal_sums<channels>(image, first, end); }, hardware_threads);
    // parallel_rows has joined every thread of pass 1: all sums are complete here.
    parallel_rows(
        rows, [&](unsigned first, unsigned end) { unsharp_rows<channels>(image, k, first, end); }, hardware_threads);
}

}  // namespace

pixel_status apply_sharpen(std::span<unsigned char> pixels, unsigned width, unsigned height, float amount,
                           unsigned channels, unsigned hardware_threads) {
    if (width == 0 || height == 0) return pixel_status::ok;
    if (!std::isfinite(amount) || std::fabs(amount) > max_sharpen_amount) return pixel_status::invalid_argument;
    const unsigned bytes_per_pixel = channels == rgba ? rgba : rgb;
    const std::optional<std::size_t> samples = pixel_buffer::element_count(width, height, bytes_per_pixel);
    if (!samples || *samples > pixels.size()) return pixel_status::invalid_argument;
    // Pass 1 writes every sum before pass 2 reads any.
    std::unique_ptr<std::int32_t[]> sums = pixel_buffer::allocate_uninitialised<std::int32_t>(*samples);
    if (!sums) return pixel_status::out_of_memory;

    const auto k = static_cast<std::int64_t>(std::trunc(amount * static_cast<float>(weight_one)));
    const image_view image{pixels.data(), sums.get(), width, height};
    if (bytes_per_pixel == rgba) {
        sharpen_passes<rgba>(image, k, hardware_threads);
    } else {
        sharpen_passes<rgb>(image, k, hardware_threads);
    }
    return pixel_status::ok;
}

}  // namespace resize_detail
