// The lossless APNG optimiser's driver: decode every frame into full canvases, reduce the
// colour type once for all of them, rebuild the animation frame by frame from the smallest of
// each frame's candidates, and replace the file only when the result is smaller. Any failure
// leaves the file as it was and fails it; nothing is written before the whole new file exists.
#include "core/apng/apng.h"

#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/apng/apng_chunks.h"
#include "core/apng/apng_colour_chunks.h"
#include "core/apng/apng_decoder.h"
#include "core/apng/apng_effort.h"
#include "core/apng/apng_limits.h"
#include "core/apng/apng_srgb.h"
#include "core/apng/apng_threads.h"
#include "core/apng/colour_reduction.h"
#include "core/apng/save_apng.h"
#include "core/apng/thread_pool.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_kept_chunks.h"
#include "core/png/png_result.h"
#include "core/records/default_flags.h"
#include "core/records/memory_budget.h"
#include "lodepng/byte_order.h"
#include "lodepng/checked_size.h"
#include "lodepng/file_io.h"
#include "lodepng/color_mode.h"

namespace {

using byte_vector = std::vector<std::uint8_t>;

constexpr std::uint8_t max_effort_level = 4;
constexpr std::uint8_t max_lossless_bit_depth = 8;

void set_effort(apngopt::context& c, const image_context& ctx, std::uint32_t width, std::uint32_t height) {
    const apngopt::apng_effort e = apngopt::apng_effort_for(ctx.png_level, width, height);
    c.final_level = e.final_level;
    c.use_zopfli = e.use_zopfli;
    c.zopfli_iterations = e.zopfli_iterations;
    c.threads = ctx.image_threads;
    // The one zopfli compression of each frame's winner asks for the record's count.
    c.zopfli_threads = apngopt::animation_zopfli_threads(c.zopfli_threads);
}

// The canvas set to work on: RGBA when the native form cannot hold every frame exactly (or is
// RGBA already), the native one otherwise.
apngopt::canvas_range choose_canvases(const apngopt::context& c, apngopt::decoded_apng& d, std::uint8_t& colour_type) {
    apngopt::canvas_range range;
    range.first = 1;
    range.last = d.frame_count;
    range.width = d.width;
    range.height = d.height;
    const std::size_t pixels = std::size_t{d.width} * d.height;
    colour_type = d.colour_type;
    if (colour_type == lodepng::color_rgba || (colour_type != lodepng::color_grey_alpha && c.native_exact != 1)) {
        colour_type = lodepng::color_rgba;
        range.base = d.rgba_canvases.data();
        range.stride = pixels * 4;
    } else {
        range.base = d.native_canvases.data();
        range.stride = pixels * lodepng::channel_count(colour_type);
    }
    return range;
}

bool grey_output(std::uint8_t colour_type) { return colour_type == lodepng::color_grey || colour_type == lodepng::color_grey_alpha; }

// The new file, or no file: empty when the input stays as it is (result 0), `failed` when the
// file fails.
struct rebuilt {
    byte_vector file;
    bool failed = false;
};

// What the file will hold at its peak, from IHDR and acTL before anything is decoded: the
// canvases, and the candidate search's buffers at four bytes per pixel (the most any output
// takes). Empty when the chunks are not there (the decoder refuses such a file).
struct memory_need {
    std::uint64_t canvases = 0;
    std::uint64_t search = 0;
    std::uint64_t least_search = 0;  // the search at one byte per pixel
};
std::optional<memory_need> memory_need_of(std::span<const std::uint8_t> input) {
    const std::optional<apngopt::image_header> ihdr = apngopt::read_image_header(input);
    if (!ihdr) return std::nullopt;
    const std::uint32_t width = ihdr->width, height = ihdr->height;
    std::optional<std::uint32_t> frames;
    walk_png_chunks(input, [&](const png_chunk& chunk) {
        if (chunk.is("acTL") && chunk.length == apngopt::actl_length) frames = lodepng::read_be32(chunk.data());
        return !frames && !chunk.is("IDAT");
    });
    if (!frames || *frames == 0 || *frames > apngopt::max_animation_frames) return std::nullopt;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    memory_need need;
    need.canvases = apngopt::canvas_set_bytes(width, height, ihdr->colour_type, ihdr->bit_depth, std::uint64_t{*frames} + 1);
    need.search = apngopt::search_memory_bytes(pixels * 4, height);
    need.least_search = apngopt::search_memory_bytes(pixels, height);
    return need;
}

rebuilt rebuild(std::span<const std::uint8_t> input, const image_context& ctx, std::uint64_t held) {
    // Even at one byte per pixel the candidate search would outgrow the per-file budget.
    const std::optional<memory_need> need = memory_need_of(input);
    if (need && need->least_search > apngopt::canvas_memory_budget) return {{}, true};
    // The file waits for its share of the run's memory before it allocates its canvases, and
    // holds it until its buffers are gone; one whose canvases alone exceed the run's budget fails.
    memory_budget::reservation memory;
    if (need) {
        const std::uint64_t canvases = lodepng::saturating_add(need->canvases, held);
        memory = pixel_memory_budget().reserve(lodepng::saturating_add(canvases, need->search),
                                               lodepng::saturating_add(canvases, need->least_search));
        if (!memory) return {{}, true};
    }
    // One set of threads serves every loop of the file: most loops are short, and starting
    // threads for each would cost more than the work on small animations.
    apngopt::thread_pool pool;
    apngopt::context c;
    c.pool = &pool;
    apngopt::decoded_apng decoded;
    if (apngopt::decode_apng(c, input.data(), input.data() + input.size(), decoded) != apngopt::decode_result::ok) {
        return {{}, true};
    }
    // Samples above 8 bits cannot be kept by 8-bit canvases; the default image must be the first
    // frame, as the still road's inspection makes sure.
    if (decoded.bit_depth > max_lossless_bit_depth || decoded.first_canvas != 1 || decoded.frame_count == 0) {
        return {{}, true};
    }
    // Decoders differ on what such a file shows: it stays as it is.
    if (decoded.key_out_of_range) return {};
    set_effort(c, ctx, decoded.width, decoded.height);

    std::uint8_t colour_type = 0;
    const apngopt::canvas_range canvases = choose_canvases(c, decoded, colour_type);
    if (canvases.base == nullptr) return {{}, true};
    // "-srgb" (refused with "-l", so asked only of a palette animation of the other modes): the
    // colours as shown are converted, and the old description goes with them.
    const bool converted = ctx.to_srgb && apngopt::convert_canvases_to_srgb(input, c, canvases, colour_type, ctx);
    // Colours no conversion takes to sRGB stay as they are shown, and "-srgb" is not done.
    if (ctx.to_srgb && !converted && colours_beyond_conversion(input)) return {{}, true};
    const apngopt::apng_output_format format = apngopt::reduce_colour_type(c, canvases, colour_type);
    // The search's buffers come on top of the canvases; an animation whose frames are too large
    // for them is left as it is.
    if (apngopt::search_memory_bytes(format.canvas_size, decoded.height) > apngopt::canvas_memory_budget) {
        return {{}, true};
    }

    const auto chunks = apngcolour::carried_colour_chunks(
        input, grey_output(format.colour_type) && !grey_output(decoded.colour_type), converted, ctx);
    if (!chunks) return {};
    apngopt::reduced_animation animation;
    animation.canvases = canvases.base;
    animation.stride = canvases.stride;
    animation.width = decoded.width;
    animation.height = decoded.height;
    animation.frame_count = decoded.frame_count;
    animation.play_count = decoded.play_count;
    animation.delays = decoded.delays.data();
    rebuilt result;
    if (!apngopt::save_apng(c, animation, format, *chunks, result.file)) return {{}, true};
    // The rest of the input's metadata, kept as a still keeps it at this strip level; nothing
    // when the new file cannot hold what "-nostrip" keeps (the input then stays).
    result.file = carry_metadata_chunks(input, result.file, ctx.strip_level, converted);
    return result;
}

// The effort and threads the lossless route runs with, in the caller's record.
void settle_lossless_route(image_context& ctx) {
    ctx.image_threads = apngopt::animation_threads(ctx.image_threads);
    if (ctx.png_level > max_effort_level) ctx.png_level = 0;
}

// `rebuild` with the failures the file's own catch would otherwise see.
rebuilt rebuild_caught(std::span<const std::uint8_t> input, const image_context& ctx, std::uint64_t held) {
    try {
        return rebuild(input, ctx, held);
    } catch (const std::bad_alloc&) {
        return {{}, true};
    } catch (const std::system_error&) {
        // A thread the system would not start.
        return {{}, true};
    } catch (const std::length_error&) {
        return {{}, true};
    }
}

}  // namespace

std::uint8_t rebuild_apng(std::span<const unsigned char> input, image_context* ctx, std::uint64_t held,
                          std::vector<unsigned char>& file) {
    settle_lossless_route(*ctx);
    rebuilt result = rebuild_caught(input, *ctx, held);
    file = std::move(result.file);
    return result.failed ? result_failed : result_ok;
}

std::uint8_t optimize_apng(const char* path, const std::vector<unsigned char>& input, std::vector<unsigned char>& output,
                           lodepng::State* /*state*/, std::vector<unsigned char>* /*scratch*/, image_context* ctx) {
    output.clear();
    try {
        if (rebuild_apng(input, ctx, 0, output) != result_ok) {
            ctx->error = result_failed;
        } else if (output.size() > min_result_size && output.size() < input.size()) {
            // Written through a temporary file and a rename: a failed write leaves the input.
            if (lodepng::write_whole_file(output, path) != platform::write_status::ok) {
                ctx->error = result_failed;
            } else {
                ctx->output_size = static_cast<std::uint32_t>(output.size());
            }
        } else if (ctx->to_srgb && !colours_shown_as_srgb(input)) {
            // Left as it was, the animation still shows the colours "-srgb" was to convert.
            ctx->error = result_failed;
        }
    } catch (const std::bad_alloc&) {
        ctx->error = result_failed;
    }
    output.clear();
    output.shrink_to_fit();
    return ctx->error;
}
