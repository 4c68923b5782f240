// The frame path's driver. Every frame of an animation goes through the still-PNG decisions
// together, as one stacked image, so that all frames share one mode, one quality and in mode 3
// one palette; the frames are then cut out again and written as difference rectangles.
#include "core/apng/frame_path.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>

#include "core/analysis/grey_under_profile.h"
#include "core/analysis/png_analysis.h"
#include "core/apng/apng.h"
#include "core/apng/apng_colour_chunks.h"
#include "core/apng/apng_limits.h"
#include "core/apng/apng_threads.h"
#include "core/apng/frame_decode.h"
#include "core/apng/frame_reduction.h"
#include "core/apng/frame_writer.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_inspection.h"
#include "core/png/chunks/png_kept_chunks.h"
#include "core/png/lossy/palette_reduction.h"
#include "core/png/lossy/residual_quantisation.h"
#include "core/png/png_modes.h"
#include "core/png/png_result.h"
#include "core/pixels/pixel_ops.h"
#include "core/pixels/resize.h"
#include "core/records/codec_result.h"
#include "core/records/memory_budget.h"
#include "lodepng/checked_size.h"
#include "lodepng/file_io.h"
#include "lodepng/lodepng.h"

namespace apngframes {

namespace {

using byte_vector = std::vector<unsigned char>;

// Effort levels from this one up (and "not given") keep a small palette's order as it is.
constexpr std::uint8_t palette_kept_level = 3;
constexpr std::uint32_t palette_kept_colours = 127;
// Up to this many colours transparent pixels are cleared to zero bytes: their colour is not
// seen, and a few shared values compress better.
constexpr std::uint32_t clear_transparent_colours = 1023;
// Default qualities when none was given: mode 3 and mode 2.
constexpr std::uint8_t default_palette_quality = 81;
constexpr std::uint8_t default_quality = 84;
// Mode 2 writes every row with the Average filter; the trials re-filter it.
constexpr unsigned filter_average_everywhere = 3;
// A resized RGBA frame loses its faint colour fringes (alpha up to this with R different from
// G), as a resized still image does.
constexpr unsigned char faint_alpha_limit = 5;
constexpr std::uint64_t delay_field_max = 65535;
// The snapshots are about a quarter of what the path needs at its peak (see frame_path_bytes):
// the least a file cannot do without.
constexpr std::uint64_t snapshot_share_of_need = 4;
constexpr std::uint64_t hundredths = 100;


// ---- steps ------------------------------------------------------------------------------

// Resamples and sharpens every frame on its own, so that no filter tap reaches into the
// neighbouring frames, and packs the smaller frames together at the start of the stack. Each
// frame gets the still rule's size, so that its longer side becomes the target whether it is
// wide or tall; frames within the target keep their size (the target is cleared).
bool resize_frames(byte_vector& stack, std::size_t frames, image_context& ctx) {
    const std::uint32_t frame_height = ctx.height / static_cast<std::uint32_t>(frames);
    const std::optional<target_size> size = still_size_for_target(ctx.width, frame_height, ctx.resize_target);
    if (!size) {
        ctx.resize_target = 0;
        return true;
    }
    // Asked for and not possible: the file fails as a still image does.
    if (size->width == 0 || size->height == 0) return false;
    const std::size_t old_bytes = std::size_t{ctx.width} * frame_height * rgba_bytes;
    const std::size_t new_bytes = std::size_t{size->width} * size->height * rgba_bytes;
    for (std::size_t i = 0; i < frames; ++i) {
        unsigned w = ctx.width;
        unsigned h = frame_height;
        std::span<unsigned char> frame(stack.data() + i * old_bytes, old_bytes);
        if (image_resize(frame, w, h, size->width, size->height, false, resize_sharpen_amount) != pixel_status::ok ||
            w != size->width || h != size->height) {
            return false;
        }
        std::memmove(stack.data() + i * new_bytes, frame.data(), new_bytes);
    }
    stack.resize(new_bytes * frames);
    for (std::size_t p = 0; p < stack.size(); p += rgba_bytes) {
        unsigned char* px = stack.data() + p;
        if (px[3] <= faint_alpha_limit && px[0] != px[1]) std::memset(px, 0, rgba_bytes);
    }
    ctx.width = size->width;
    ctx.height = static_cast<std::uint32_t>(size->height * frames);
    ctx.pixel_count = ctx.width * ctx.height;
    return true;
}

// The still-PNG analysis and transforms on the stacked pixels, in the still road's order.
bool run_still_steps(const byte_vector& input, byte_vector& stack, std::size_t frames, image_context& ctx) {
    lodepng::State stacked;
    stacked.info_png.color.colortype = lodepng::color_rgba;
    stacked.info_png.color.bitdepth = 8;
    colour_type_from_state(colour_type_of_file, stacked, &ctx);
    // The composed canvases can be transparent whatever the file's colour type says: "dispose to
    // background" clears a frame's rectangle to transparent black even in a grey or RGB animation
    // without tRNS. So the alpha is measured on the canvases, never taken as absent.
    ctx.run_alpha_statistics = true;
    alpha_statistics(stack.data(), &ctx);
    // Alphas of 251..254 are noise nobody sees: opaque frames encode smaller.
    if (ctx.mode == mode_automatic && ctx.near_opaque && flatten_alpha(stack, ctx) != pixel_status::ok) return false;
    check_grey(stack.data(), &ctx);
    // Grey frames under a colour description are converted first, as a still image is.
    const bool converted = convert_grey_first(input, stack, &ctx);
    choose_colour_type(stack.data(), stacked, &ctx);
    neighbour_statistics(stack.data(), &ctx);
    settle_alpha_mode(&ctx);
    settle_context_flags(&ctx);
    // Converted frames are sRGB whatever the grey rule says: the old colour chunks go.
    if (converted) ctx.to_srgb = true;
    if (ctx.resize_target != 0 && !resize_frames(stack, frames, ctx)) return false;
    if (ctx.to_srgb && !converted) convert_icc_to_srgb(input, stack, &ctx);
    // "-srgb" on colours no conversion takes to sRGB is a request not done: the file fails.
    if (ctx.colours_not_srgb) return false;
    if (ctx.mode == mode_automatic) choose_png_mode(&ctx);
    if (ctx.quality_not_given && !ctx.grey) {
        ctx.quality = ctx.mode == mode_palette ? default_palette_quality : default_quality;
        ctx.quality_not_given = false;
    }
    set_quantize_palette_size(&ctx);
    return true;
}

// Mode 2 and mode 3 encode the stack in stored blocks (it is only read back); the other modes
// leave `encoded` empty. Returns the file's result.
std::uint8_t encode_stack(byte_vector& stack, image_context& ctx, byte_vector& encoded, bool& refilter) {
    encoded.clear();
    if (ctx.mode == mode_residual_quantisation) {
        if (quantize_residuals(stack, ctx) != pixel_status::ok) return result_failed;
        lodepng::State state;
        state.encoder.compress.btype = 0;
        state.encoder.filter_strategy = filter_average_everywhere;
        const unsigned error = lodepng::encode_png(encoded, stack, ctx.width, ctx.height, state, {});
        if (error != 0) return codec_result(error);
        refilter = true;
    } else if (ctx.mode == mode_palette) {
        palettize_and_encode(encoded, stack, true, ctx);
        if (ctx.error != result_ok) return ctx.error;
    }
    return result_ok;
}

// Which pixels of each frame equal the same pixel of the frame before, one bit each, taken from
// the stack before the lossy modes change it.
std::vector<std::uint8_t> unchanged_pixels(const byte_vector& stack, std::size_t frames, std::size_t frame_pixels) {
    std::vector<std::uint8_t> bits((frames * frame_pixels + 7) / 8, 0);
    for (std::size_t k = 1; k < frames; ++k) {
        const unsigned char* now = stack.data() + k * frame_pixels * rgba_bytes;
        const unsigned char* before = now - frame_pixels * rgba_bytes;
        for (std::size_t i = 0; i < frame_pixels; ++i) {
            if (std::memcmp(now + i * rgba_bytes, before + i * rgba_bytes, rgba_bytes) == 0) {
                const std::size_t bit = k * frame_pixels + i;
                bits[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
            }
        }
    }
    return bits;
}

// The lossy modes quantise and dither the stack as one picture, so a pixel that stays the same
// from frame to frame comes out a little different in every frame (the error carried to it
// differs), and no frame could be written as a small rectangle of what changed. Such a pixel
// takes the value it got in the frame before: the same approximation of the same colour.
void keep_unchanged_pixels(frame_set& fs, const std::vector<std::uint8_t>& unchanged) {
    const std::size_t frame_pixels = std::size_t{fs.width} * fs.height;
    const std::uint32_t bpp = fs.bytes_per_pixel;
    for (std::size_t k = 1; k < fs.frames.size(); ++k) {
        std::uint8_t* now = fs.frames[k].pixels.data();
        const std::uint8_t* before = fs.frames[k - 1].pixels.data();
        for (std::size_t i = 0; i < frame_pixels; ++i) {
            const std::size_t bit = k * frame_pixels + i;
            if ((unchanged[bit / 8] >> (bit % 8)) & 1u) std::memcpy(now + i * bpp, before + i * bpp, bpp);
        }
    }
}

// Transparent pixels of few-coloured RGBA or grey+alpha frames become zero bytes.
void clear_transparent(frame_set& fs, std::uint32_t colour_count) {
    if (colour_count > clear_transparent_colours) return;
    if (fs.colour_type != lodepng::color_rgba && fs.colour_type != lodepng::color_grey_alpha) return;
    const std::uint32_t bpp = fs.bytes_per_pixel;
    for (apng_frame& f : fs.frames) {
        for (std::size_t p = 0; p < f.pixels.size(); p += bpp) {
            if (f.pixels[p + bpp - 1] == 0) std::memset(f.pixels.data() + p, 0, bpp);
        }
    }
}

void reduce_colours(frame_set& fs, const image_context& ctx, bool refilter) {
    switch (fs.colour_type) {
        case lodepng::color_rgba: reduce_frames_rgba(fs); break;
        case lodepng::color_rgb: reduce_frames_rgb(fs); break;
        case lodepng::color_grey_alpha: reduce_frames_grey_alpha(fs); break;
        case lodepng::color_palette:
            // A small palette made at a high effort level is already in its best order.
            if (ctx.colour_count <= palette_kept_colours && !refilter && ctx.png_level >= palette_kept_level) break;
            reduce_frames_palette(fs);
            break;
        default: break;
    }
}

bool grey_type(std::uint8_t t) { return t == lodepng::color_grey || t == lodepng::color_grey_alpha; }

std::uint64_t gcd64(std::uint64_t a, std::uint64_t b) { return std::gcd(a, b); }

frame_delay reduced(unsigned __int128 num, unsigned __int128 den) {
    if (den == 0) return {static_cast<std::uint64_t>(std::min<unsigned __int128>(num, UINT64_MAX)), 0};
    while (num > UINT64_MAX || den > UINT64_MAX) {
        num >>= 1;
        den >>= 1;
    }
    if (den == 0) den = 1;
    auto n = static_cast<std::uint64_t>(num);
    auto d = static_cast<std::uint64_t>(den);
    const std::uint64_t g = gcd64(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    return {n, d};
}

std::uint8_t frame_path(const char* path, byte_vector& output, image_context& ctx, const frame_compressor* given,
                        std::uint64_t held, std::uint64_t size_limit) {
    ctx.image_threads = apngopt::animation_threads(ctx.image_threads);
    bool refilter = false;

    byte_vector input;
    if (lodepng::read_whole_file(input, path) != lodepng::read_status::ok) return result_failed;
    if (input.size() > UINT32_MAX) return result_failed;
    ctx.input_size = static_cast<std::uint32_t>(input.size());

    // Every frame composed onto the full canvas, one snapshot after another: already the stack.
    // The animation waits for its share of the run's memory once its frame count is known, before
    // any canvas exists; one over the per-file limit, or whose snapshots alone exceed the run's
    // budget, fails here and stays as it is. The share is held until the file is done, and
    // counts the file the caller holds meanwhile.
    snapshot_stack stack;
    memory_budget::reservation memory;
    const frame_admission admit = [&memory, held](std::uint64_t bytes) {
        if (bytes > apngopt::canvas_memory_budget) return false;
        memory = pixel_memory_budget().reserve(lodepng::saturating_add(bytes, held),
                                               lodepng::saturating_add(bytes / snapshot_share_of_need, held));
        return static_cast<bool>(memory);
    };
    // A size asked for and not reached, or colours asked for in sRGB and still shown otherwise,
    // is a request not done: an animation that "-resize=" had to shrink, or whose colours "-srgb"
    // had to convert, and whose result is not written stays as it was and fails.
    // Asked of the canvas as the file gives it; "-srgb" is settled (and cleared where nothing
    // needs converting) by the still steps.
    const bool resize_asked = animation_resize_asked(ctx);
    const auto not_written = [&] {
        const bool srgb_not_done = ctx.to_srgb && !colours_shown_as_srgb(input);
        return resize_asked || srgb_not_done ? result_failed : result_ok;
    };
    const frame_status decoded = decode_frames(input, admit, stack);
    // Left as it is, without failing, as the lossless route leaves it.
    if (decoded == frame_status::key_out_of_range) return not_written();
    if (decoded != frame_status::ok || stack.count() == 0) return result_failed;
    const std::size_t frames = stack.count();
    const std::uint32_t canvas_height = stack.height;
    const std::uint64_t stacked_pixels = std::uint64_t{stack.width} * stack.height * frames;
    if (stacked_pixels > UINT32_MAX) return result_failed;
    ctx.width = stack.width;
    ctx.height = static_cast<std::uint32_t>(std::uint64_t{stack.height} * frames);
    ctx.pixel_count = static_cast<std::uint32_t>(stacked_pixels);
    ctx.channels = rgba_bytes;
    ctx.frame_count = static_cast<std::uint16_t>(std::min<std::size_t>(frames, UINT16_MAX));

    // One set of decisions for every frame.
    if (!run_still_steps(input, stack.pixels, frames, ctx)) return result_failed;
    const bool converted = ctx.to_srgb && !ctx.keep_icc;

    const bool lossy = ctx.mode == mode_residual_quantisation || ctx.mode == mode_palette;
    const std::size_t frame_pixels = std::size_t{ctx.width} * (ctx.height / frames);
    const std::vector<std::uint8_t> unchanged =
        lossy ? unchanged_pixels(stack.pixels, frames, frame_pixels) : std::vector<std::uint8_t>{};
    byte_vector encoded;
    if (const std::uint8_t e = encode_stack(stack.pixels, ctx, encoded, refilter); e != result_ok) return e;

    // Back into frames: from the stored-block PNG of the lossy modes, else from the stack.
    frame_set fs;
    const std::uint32_t frame_height = ctx.height / static_cast<std::uint32_t>(frames);
    if (!encoded.empty()) {
        byte_vector().swap(stack.pixels);
        if (!read_back_frames(encoded, stack.delays, std::min(canvas_height, frame_height), fs)) {
            return result_failed;
        }
        byte_vector().swap(encoded);
        if (std::size_t{fs.width} * fs.height == frame_pixels) keep_unchanged_pixels(fs, unchanged);
    } else {
        cut_rgba_stack(stack.pixels, ctx.width, frame_height, stack.delays, fs);
        byte_vector().swap(stack.pixels);
    }

    clear_transparent(fs, ctx.colour_count);
    merge_equal_frames(fs);
    reduce_colours(fs, ctx, refilter);
    find_frame_key(fs);
    for (apng_frame& f : fs.frames) f.delay = fit_delay(f.delay);

    const std::optional<byte_vector> chunks =
        apngcolour::carried_colour_chunks(input, grey_type(fs.colour_type), converted, ctx);
    if (!chunks) return not_written();
    writer_settings settings;
    settings.play_count = stack.play_count;
    settings.refilter = refilter;
    settings.colour_chunks = *chunks;
    settings.size_limit = size_limit;
    const frame_compressor compress = given != nullptr ? *given : compressor_for_level(ctx.png_level, apngopt::animation_zopfli_threads(ctx.image_threads));
    if (!write_apng(fs, settings, compress, output)) {
        output.clear();
        return result_failed;
    }
    // No smaller than the file the caller has: the metadata below would only add to it.
    if (output.empty()) return not_written();
    // The rest of the input's metadata, kept as a still keeps it at this strip level. An
    // animation that cannot hold what "-nostrip" keeps stays as it is.
    output = carry_metadata_chunks(input, output, ctx.strip_level, converted);
    if (output.empty()) return not_written();
    ctx.width = fs.width;
    ctx.height = fs.height;
    ctx.pixel_count = fs.width * fs.height;
    return not_written();
}

}  // namespace

frame_delay fit_delay(frame_delay d) {
    if (d.num <= delay_field_max && d.den <= delay_field_max) return d;
    // A denominator of 0 means hundredths of a second.
    if (d.den == 0) d.den = hundredths;
    const std::uint64_t larger = std::max(d.num, d.den);
    const std::uint64_t scale = (larger + delay_field_max - 1) / delay_field_max;
    frame_delay f{(d.num + scale / 2) / scale, (d.den + scale / 2) / scale};
    if (f.den == 0) f.den = 1;
    f.num = std::min(f.num, delay_field_max);
    f.den = std::min(f.den, delay_field_max);
    const std::uint64_t g = gcd64(f.num, f.den);
    if (g > 1) {
        f.num /= g;
        f.den /= g;
    }
    return f;
}

frame_delay add_delays(frame_delay a, frame_delay b) {
    // Equal denominators keep their unit: 1/10 + 1/10 + 3/10 is 5/10.
    if (a.den == b.den) {
        const unsigned __int128 sum = static_cast<unsigned __int128>(a.num) + b.num;
        if (sum <= UINT64_MAX) return {static_cast<std::uint64_t>(sum), a.den};
        return reduced(sum, a.den);
    }
    if (a.den == 0) a.den = hundredths;
    if (b.den == 0) b.den = hundredths;
    const unsigned __int128 num =
        static_cast<unsigned __int128>(a.num) * b.den + static_cast<unsigned __int128>(b.num) * a.den;
    const unsigned __int128 den = static_cast<unsigned __int128>(a.den) * b.den;
    return reduced(num, den);
}

void merge_equal_frames(frame_set& fs) {
    if (fs.frames.size() < 2) return;
    std::vector<apng_frame> kept;
    kept.reserve(fs.frames.size());
    for (apng_frame& f : fs.frames) {
        if (!kept.empty() && kept.back().pixels == f.pixels) {
            // The earlier frame goes; its time is added to the later one.
            f.delay = add_delays(kept.back().delay, f.delay);
            kept.back() = std::move(f);
        } else {
            kept.push_back(std::move(f));
        }
    }
    fs.frames = std::move(kept);
}

std::uint8_t build_frames(const char* path, std::vector<unsigned char>& output, image_context* ctx,
                          const frame_compressor* compressor, std::uint64_t held, std::uint64_t size_limit) {
    output.clear();
    std::uint8_t left = result_failed;
    try {
        left = frame_path(path, output, *ctx, compressor, held, size_limit);
    } catch (const std::bad_alloc&) {
        output.clear();
    } catch (const std::length_error&) {
        output.clear();
    } catch (const std::system_error&) {
        // A zopfli thread the system would not start.
        output.clear();
    }
    return left;
}

std::uint8_t run_frame_path(const char* path, std::vector<unsigned char>& output, image_context* ctx,
                            const frame_compressor* compressor) {
    const std::uint8_t left = build_frames(path, output, ctx, compressor, 0, UINT64_MAX);
    ctx->error = write_smaller_animation(path, output, left, ctx);
    if (ctx->error != result_ok) output.clear();
    return ctx->error;
}

}  // namespace apngframes

bool animation_resize_asked(const image_context& ctx) {
    return ctx.resize_target != 0 && still_size_for_target(ctx.width, ctx.height, ctx.resize_target).has_value();
}

