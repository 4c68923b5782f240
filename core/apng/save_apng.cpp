#include "core/apng/save_apng.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/apng/apng_layout.h"
#include "core/apng/candidates.h"
#include "core/apng/parallel_for.h"
#include "core/apng/ranking.h"
#include "lodepng/checked_size.h"

namespace apngopt {

namespace {

// Up to three pictures a frame can be drawn on: the previous canvas as it is, the same with the
// previous frame's rectangle cleared, and the canvas before the previous frame.
constexpr std::size_t max_variants = 3;
constexpr std::uint32_t pair_none = 0;
constexpr std::uint32_t pair_background = 2;
constexpr std::uint32_t pair_previous = 4;

// The frame held back until the next frame's winner names its dispose op.
struct pending_frame {
    frame_rect rect;
    std::uint8_t blend = 0;
    std::vector<std::uint8_t> stream;
    std::uint32_t index = 0;
};

unsigned char* canvas_at(const reduced_animation& a, std::uint32_t k) { return a.canvases + a.stride * k; }

void write_frame(context& ctx, const reduced_animation& a, pending_frame& frame, std::uint8_t dispose,
                 std::uint64_t raw_size, std::vector<std::uint8_t>& out) {
    frame_control fc;
    fc.width = frame.rect.width;
    fc.height = frame.rect.height;
    fc.x = frame.rect.x;
    fc.y = frame.rect.y;
    fc.delay_num = a.delays[2 * std::size_t{frame.index}];
    fc.delay_den = a.delays[2 * std::size_t{frame.index} + 1];
    fc.dispose = dispose;
    fc.blend = frame.blend;
    write_frame_control(ctx, out, fc);
    // The default image is the first frame: its data goes into IDAT, every later frame's into
    // fdAT.
    write_image_data(ctx, out, frame.index > 1, frame.stream.data(), frame.stream.size(), raw_size);
}

void empty_slots(context& ctx) {
    for (candidate_slot& slot : ctx.slots) {
        slot.valid = 0;
        std::vector<std::uint8_t>().swap(slot.filtered);
        std::vector<std::uint8_t>().swap(slot.compressed);
    }
}

// Ranks the slots and names the winner; -1 when some candidate could not be compressed.
int choose_winner(context& ctx) {
    if (!rank_candidates(ctx)) return -1;
    return finalize_best(ctx);
}

// Takes the winner of slot `w` as the frame to hold back.
void hold_back(context& ctx, int w, std::uint32_t index, pending_frame& pending) {
    candidate_slot& slot = ctx.slots[static_cast<std::size_t>(w)];
    pending.rect = {slot.x, slot.y, slot.width, slot.height};
    pending.blend = static_cast<std::uint8_t>((w >> 1) & 1);
    pending.stream = std::move(slot.compressed);
    pending.index = index;
}

// Makes canvas k - 1 the picture that frame k is drawn on, by applying the dispose op of frame
// k - 1 inside its rectangle.
void apply_dispose(const reduced_animation& a, const apng_output_format& format, std::uint32_t k,
                   const frame_rect& rect, std::uint8_t dispose) {
    unsigned char* canvas = canvas_at(a, k - 1);
    if (dispose == dispose_background) {
        clear_rect(canvas, rect, a.width, format);
    } else if (dispose == dispose_previous) {
        const unsigned char* before = canvas_at(a, k - 2);
        const std::size_t stride = format.row_bytes;
        const std::size_t row = std::size_t{rect.width} * format.bytes_per_pixel;
        for (std::uint32_t r = 0; r < rect.height; ++r) {
            const std::size_t at = (std::size_t{rect.y} + r) * stride + std::size_t{rect.x} * format.bytes_per_pixel;
            std::memcpy(canvas + at, before + at, row);
        }
    }
}

// Builds the candidates of frame k over its variants. With several variants on several threads
// each variant filters its rows on its own thread, so no loop runs inside another.
void build_frame_candidates(context& ctx, const reduced_animation& a, const apng_output_format& format,
                            std::uint32_t k, const frame_rect& pending_rect,
                            std::array<std::vector<unsigned char>, max_variants>& scratch) {
    const variant_pairs pairs = frame_variant_pairs(k, format.has_transparent);
    std::array<canvas_variant, max_variants> variants{};
    const std::size_t count = pairs.count;
    for (std::size_t v = 0; v < count; ++v) {
        const std::uint32_t pair = pairs.pair[v];
        // Each variant has a scratch canvas of its own: they may run at the same time.
        variants[v] = {pair, canvas_at(a, pair == pair_previous ? k - 2 : k - 1), &scratch[v], pair == pair_background};
    }

    frame_inputs frame;
    frame.current = canvas_at(a, k);
    frame.pending = pending_rect;
    frame.width = a.width;
    frame.height = a.height;
    frame.format = format;
    const bool spread = count > 1 && ctx.threads >= 2;
    const std::uint8_t filter_threads = spread ? std::uint8_t{1} : ctx.threads;
    parallel_for(ctx.pool, spread ? ctx.threads : std::uint8_t{1}, count, [&](std::uint64_t v) {
        (void)build_variant_candidates(ctx, frame, variants[v], filter_threads);
    });
}

}  // namespace

variant_pairs frame_variant_pairs(std::uint32_t k, bool has_transparent) {
    variant_pairs v;
    v.pair[v.count++] = pair_none;
    if (has_transparent) v.pair[v.count++] = pair_background;
    if (k >= 3) v.pair[v.count++] = pair_previous;
    return v;
}

std::uint64_t search_memory_bytes(std::uint64_t canvas_size, std::uint32_t height) {
    const std::uint64_t filtered = lodepng::saturating_add(canvas_size, height);
    return lodepng::saturating_add(lodepng::saturating_mul(max_variants, canvas_size),
                                   lodepng::saturating_mul(2 * candidate_slot_count, filtered));
}

bool save_apng(context& ctx, const reduced_animation& a, const apng_output_format& format,
               std::span<const std::uint8_t> colour_chunks, std::vector<std::uint8_t>& out) {
    if (a.frame_count == 0) return false;
    const std::uint64_t raw_size = (std::uint64_t{format.row_bytes} + 1) * a.height;
    out.reserve(static_cast<std::size_t>(raw_size / 2 + 1024));
    std::array<std::vector<unsigned char>, max_variants> scratch;
    for (auto& s : scratch) s.resize(static_cast<std::size_t>(format.canvas_size));

    write_header(ctx, out, a.width, a.height, format.colour_type);
    write_animation_control(ctx, out, a.frame_count, a.play_count);
    // The profile and the gamma chunks describe the pixels, which keep their values: they must
    // come along, in front of PLTE as the format asks.
    out.insert(out.end(), colour_chunks.begin(), colour_chunks.end());
    write_palette(ctx, out, &ctx.palette[0][0], ctx.palette_count, ctx.trns.data(), ctx.trns_count);

    // The first frame is the default image: the whole canvas, drawn with blend op source.
    empty_slots(ctx);
    const frame_rect whole{0, 0, a.width, a.height};
    filter_rect(ctx, canvas_at(a, 1), whole, format.bytes_per_pixel, format.row_bytes, pair_none, ctx.threads);
    int w = choose_winner(ctx);
    if (w < 0) return false;
    pending_frame pending;
    hold_back(ctx, w, 1, pending);
    pending.rect = whole;
    pending.blend = 0;

    for (std::uint32_t k = 2; k <= a.frame_count; ++k) {
        empty_slots(ctx);
        build_frame_candidates(ctx, a, format, k, pending.rect, scratch);
        w = choose_winner(ctx);
        if (w < 0 || pending.stream.empty()) return false;
        const auto dispose = static_cast<std::uint8_t>(w >> 2);
        write_frame(ctx, a, pending, dispose, raw_size, out);
        apply_dispose(a, format, k, pending.rect, dispose);
        hold_back(ctx, w, k, pending);
    }
    if (pending.stream.empty()) return false;
    write_frame(ctx, a, pending, 0, raw_size, out);
    empty_slots(ctx);
    write_chunk(ctx, out, "IEND", nullptr, 0);
    return true;
}

}  // namespace apngopt
