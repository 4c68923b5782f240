// The separable resampler: a horizontal pass over the old rows into 32-bit sums, a vertical pass
// over the new rows into bytes, both on precomputed tap tables with 64-bit accumulators, so no
// tap count can overflow them. RGBA is resampled premultiplied by alpha, so that transparent
// pixels lend no colour to their neighbours, and divided back at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/parallel/parallel_rows.h"
#include "core/pixels/pixel_buffer.h"
#include "core/pixels/resample_weights.h"
#include "core/pixels/resize.h"
#include "core/pixels/sharpen.h"

namespace {

constexpr unsigned rgb = 3;
constexpr unsigned rgba = 4;
constexpr unsigned alpha = 3;  // index of alpha within an RGBA pixel
constexpr std::int64_t weight_half = weight_one / 2;

struct resample_job {
    const unsigned char* source;
    std::int32_t* work;     // new width × old height sums
    unsigned char* output;  // new width × new height pixels
    std::size_t old_width;
    std::size_t new_width;
    const resample_weights* across;  // horizontal taps, one entry per new column
    const resample_weights* down;    // vertical taps, one entry per new row
};

// Horizontal pass: each new column of an old row is the weighted sum of its taps, shifted back
// to whole units without rounding (the vertical pass rounds once for both).
template <unsigned channels>
void resample_across(const resample_job& job, unsigned first_row, unsigned end_row) {
    const std::vector<std::uint32_t>& offsets = job.across->offsets;
    const resample_tap* taps = job.across->taps.data();
    for (std::size_t y = first_row; y < end_row; ++y) {
        const unsigned char* row = job.source + y * job.old_width * channels;
        std::int32_t* out = job.work + y * job.new_width * channels;
        for (std::size_t x = 0; x < job.new_width; ++x) {
            std::int64_t sum[channels] = {};
            for (std::uint32_t t = offsets[x]; t < offsets[x + 1]; ++t) {
                const unsigned char* px = row + std::size_t{taps[t].source} * channels;
                const std::int64_t w = taps[t].weight;
                if constexpr (channels == rgba) {
                    for (unsigned c = 0; c < alpha; ++c) sum[c] += w * (px[c] * px[alpha]);
                    sum[alpha] += w * px[alpha];
                } else {
                    for (unsigned c = 0; c < channels; ++c) sum[c] += w * px[c];
                }
            }
            for (unsigned c = 0; c < channels; ++c)
                out[x * channels + c] = static_cast<std::int32_t>(sum[c] >> weight_shift);
        }
    }
}

void store_rgba(unsigned char* px, const std::int64_t* sum) {
    const std::int64_t a = sum[alpha] >> weight_shift;
    if (a <= 0) {
        std::fill_n(px, rgba, static_cast<unsigned char>(0));
        return;
    }
    for (unsigned c = 0; c < alpha; ++c) {
        px[c] = static_cast<unsigned char>(std::min<std::int64_t>(((sum[c] >> weight_shift) + (a >> 1)) / a, 255));
    }
    px[alpha] = static_cast<unsigned char>(std::min<std::int64_t>(a, 255));
}

// Vertical pass: each new row is the weighted sum of its taps' rows of the horizontal sums.
template <unsigned channels>
void resample_down(const resample_job& job, unsigned first_row, unsigned end_row) {
    const std::vector<std::uint32_t>& offsets = job.down->offsets;
    const resample_tap* taps = job.down->taps.data();
    const std::size_t row_samples = job.new_width * channels;
    for (std::size_t y = first_row; y < end_row; ++y) {
        unsigned char* out = job.output + y * row_samples;
        for (std::size_t x = 0; x < job.new_width; ++x) {
            std::int64_t sum[channels] = {};
            for (std::uint32_t t = offsets[y]; t < offsets[y + 1]; ++t) {
                const std::int32_t* in = job.work + std::size_t{taps[t].source} * row_samples + x * channels;
                for (unsigned c = 0; c < channels; ++c) sum[c] += std::int64_t{taps[t].weight} * in[c];
            }
            if constexpr (channels == rgba) {
                store_rgba(out + x * channels, sum);
            } else {
                for (unsigned c = 0; c < channels; ++c) {
                    out[x * channels + c] = static_cast<unsigned char>(
                        std::clamp<std::int64_t>((sum[c] + weight_half) >> weight_shift, 0, 255));
                }
            }
        }
    }
}

template <unsigned channels>
void resample_passes(const resample_job& job, unsigned old_height, unsigned new_height, unsigned hardware_threads) {
    resize_detail::parallel_rows(
        old_height, [&](unsigned first, unsigned end) { resample_across<channels>(job, first, end); },
        hardware_threads);
    // Every thread of the horizontal pass has been joined: the sums are complete.
    resize_detail::parallel_rows(
        new_height, [&](unsigned first, unsigned end) { resample_down<channels>(job, first, end); }, hardware_threads);
}

// Resamples into `output`, which receives new width × new height × channels bytes; the
// caller's pixels are only read.
pixel_status resample(std::span<const unsigned char> pixels, unsigned width, unsigned height, unsigned new_width,
                      unsigned new_height, unsigned channels, std::unique_ptr<unsigned char[]>& output,
                      unsigned hardware_threads) {
    resample_weights across;
    resample_weights down;
    if (pixel_status s = make_resample_weights(across, new_width, width); s != pixel_status::ok) return s;
    if (pixel_status s = make_resample_weights(down, new_height, height); s != pixel_status::ok) return s;
    const std::optional<std::size_t> work_samples = pixel_buffer::element_count(new_width, height, channels);
    const std::optional<std::size_t> output_samples = pixel_buffer::element_count(new_width, new_height, channels);
    if (!work_samples || !output_samples) return pixel_status::invalid_argument;
    // Every column of every row has at least one tap, so the passes write both buffers in full.
    std::unique_ptr<std::int32_t[]> work = pixel_buffer::allocate_uninitialised<std::int32_t>(*work_samples);
    output = pixel_buffer::allocate_uninitialised<unsigned char>(*output_samples);
    if (!work || !output) return pixel_status::out_of_memory;
    const resample_job job{pixels.data(), work.get(), output.get(), width, new_width, &across, &down};
    if (channels == rgba) {
        resample_passes<rgba>(job, height, new_height, hardware_threads);
    } else {
        resample_passes<rgb>(job, height, new_height, hardware_threads);
    }
    return pixel_status::ok;
}

}  // namespace

pixel_status image_resize(std::span<unsigned char> pixels, unsigned& width, unsigned& height, unsigned new_width,
                          unsigned new_height, bool three_channels, float sharpen_amount, unsigned hardware_threads) {
    if (new_width == 0 || new_height == 0 || width == 0 || height == 0 || pixels.data() == nullptr)
        return pixel_status::ok;
    const unsigned channels = three_channels ? rgb : rgba;
    if (!pixel_buffer::holds(pixels.size(), width, height, channels) ||
        !pixel_buffer::holds(pixels.size(), new_width, new_height, channels)) {
        return pixel_status::invalid_argument;
    }
    std::unique_ptr<unsigned char[]> output;
    if (pixel_status s = resample(pixels, width, height, new_width, new_height, channels, output, hardware_threads);
        s != pixel_status::ok) {
        return s;
    }
    // Sharpening the new image before it is copied back keeps the caller's pixels untouched
    // when the sharpener's buffer cannot be had; the result is the same as sharpening in place.
    const std::span<unsigned char> resized(output.get(), std::size_t{new_width} * new_height * channels);
    if (pixel_status s =
            resize_detail::apply_sharpen(resized, new_width, new_height, sharpen_amount, channels, hardware_threads);
        s != pixel_status::ok) {
        return s;
    }
    std::memcpy(pixels.data(), resized.data(), resized.size());
    width = new_width;
    height = new_height;
    return pixel_status::ok;
}
