/*
 * Builds the filtered-row candidates for one frame. build_variant_candidates compares the canvas
 * to reach with a reference picture, which is optionally a copy with the previous frame's
 * rectangle cleared. It writes a difference image into the variant's scratch buffer, finds the
 * bounding rectangle of changed pixels and decides whether blend-over can reproduce the canvas. It
 * then calls filter_rect on the current canvas and, if over is allowed, on the difference image.
 * Each filter_rect call fills two adjacent slots of ctx.slots: plain type-0 rows built on the
 * pool, and per-row chosen filters built on the calling thread. The call reads ctx.trns and
 * ctx.pool and writes only the slots and the scratch buffer.
 */
#include "core/apng/candidates.h"

#include "core/apng/parallel_for.h"
#include "lodepng/color_mode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace apngopt {

namespace {

// The five PNG filter types, 0 to 4; every loop over types stops below this count.
constexpr std::uint32_t filter_types = 5;
// One flag per ordered byte pair, indexed first << 8 | second, so 256 x 256 entries.
constexpr std::size_t pair_table_size = 65536;

// The PNG Paeth predictor: p = a + b - c, and the neighbour nearest p wins, ties going to a and
// then to b. Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c is returned.
unsigned paeth(unsigned a, unsigned b, unsigned c) {
    const int p = static_cast<int>(a + b) - static_cast<int>(c);
    const int pa = std::abs(p - static_cast<int>(a));
    const int pb = std::abs(p - static_cast<int>(b));
    const int pc = std::abs(p - static_cast<int>(c));
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// The offset of the alpha byte within a pixel, or none for the types without alpha.
std::optional<std::uint32_t> alpha_offset_of(std::uint32_t bytes_per_pixel) {
    // Alpha is the last byte of a pixel: RGBA has 4 bytes per pixel, grey+alpha has 2. With 1 or 3
    // bytes there is no alpha channel.
    if (bytes_per_pixel == 4) return 3;
    if (bytes_per_pixel == 2) return 1;
    return std::nullopt;
}

// Distinct pairs of consecutive bytes: stands in for a trial compression of the row. The table's
// touched flags are cleared again by walking the same pairs.
std::uint32_t distinct_pairs(const unsigned char* row, std::size_t length, std::vector<unsigned char>& table) {
    if (length < 2) return 0;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i + 1 < length; ++i) {
        unsigned char& seen = table[std::size_t{row[i]} << 8 | row[i + 1]];
        // Adds one only the first time a pair appears in the row. Example: row 1,2,1,2 has pairs
        // (1,2),(2,1),(1,2), giving a count of 2.
        count += seen ^ 1u;
        seen = 1;
    }
    // The table must be all zeros on entry. Clearing only the touched flags restores that, so one
    // table serves every type and row without a 64 KiB clear.
    for (std::size_t i = 0; i + 1 < length; ++i) table[std::size_t{row[i]} << 8 | row[i + 1]] = 0;
    return count;
}

// Records the rectangle the slot's rows cover and marks the slot as filled.
void set_slot(candidate_slot& slot, const frame_rect& rect) {
    slot.x = rect.x;
    slot.y = rect.y;
    slot.width = rect.width;
    slot.height = rect.height;
    slot.valid = 1;
}

// Mode 1 on the calling thread: for each row the filter type whose output has the fewest
// distinct byte pairs; transparent pixels take the colour each type predicts first.
void filter_rows_by_pairs(candidate_slot& slot, const unsigned char* image, const frame_rect& rect,
                          std::uint32_t bpp, std::size_t stride) {
    const std::size_t n = std::size_t{rect.width} * bpp;
    const std::optional<std::uint32_t> alpha = alpha_offset_of(bpp);
    std::vector<unsigned char> table(pair_table_size, 0);
    std::vector<unsigned char> filtered(filter_types * n);
    // With alpha, the row bytes depend on the type being tried, so each type gets its own
    // predicted copy.
    std::vector<unsigned char> predicted(alpha ? filter_types * n : 0);
    // The predicted row chosen for the row above, which is what a decoder reconstructs as "above".
    // It starts as zeros for the first row.
    std::vector<unsigned char> previous(alpha ? n : 0, 0);
    // Without alpha, the source row above is used unchanged; null for the first row makes
    // filter_row read zeros.
    const unsigned char* previous_source = nullptr;

    for (std::uint32_t r = 0; r < rect.height; ++r) {
        const unsigned char* source = image + (std::size_t{rect.y} + r) * stride + std::size_t{rect.x} * bpp;
        std::uint32_t best = 0;
        std::uint32_t best_count = std::numeric_limits<std::uint32_t>::max();
        for (std::uint32_t type = 0; type < filter_types; ++type) {
            unsigned char* out = filtered.data() + type * n;
            if (alpha) {
                unsigned char* row = predicted.data() + type * n;
                std::memcpy(row, source, n);
                predict_transparent_pixels(row, previous.data(), n, bpp, *alpha, type);
                filter_row(out, row, previous.data(), n, bpp, type);
            } else {
                filter_row(out, source, previous_source, n, bpp, type);
            }
            // A later type must do strictly better; rows under two bytes keep type 0.
            const std::uint32_t count = distinct_pairs(out, n, table);
            if (n >= 2 && count < best_count) {
                best = type;
                best_count = count;
            }
            // A row under two bytes has no pairs to count, so only type 0 is tried.
            if (n < 2) break;
        }
        // Each output row is n + 1 bytes: the filter type byte, then the filtered bytes.
        unsigned char* dest = slot.filtered.data() + std::size_t{r} * (n + 1);
        dest[0] = static_cast<unsigned char>(best);
        std::memcpy(dest + 1, filtered.data() + best * n, n);
        if (alpha) {
            // The next row must be predicted and filtered against the bytes actually chosen here,
            // because those are what the decoder reconstructs.
            std::memcpy(previous.data(), predicted.data() + best * n, n);
        } else {
            previous_source = source;
        }
    }
}

// Fully transparent pixels are zeroed in all their bytes, so every invisible pixel has the same
// bytes.
void copy_row_mode0(unsigned char* dest, const unsigned char* source, std::size_t n, std::uint32_t bpp) {
    dest[0] = 0;
    std::memcpy(dest + 1, source, n);
    if (const auto alpha = alpha_offset_of(bpp)) {
        for (std::size_t i = 0; i < n; i += bpp) {
            if (dest[1 + i + *alpha] == 0) std::memset(dest + 1 + i, 0, bpp);
        }
    }
}

}  // namespace

void filter_row(unsigned char* out, const unsigned char* row, const unsigned char* previous, std::size_t length,
                std::uint32_t bpp, std::uint32_t type) {
    // The number of leading bytes with no left neighbour. The min keeps a row shorter than one
    // pixel in range.
    const std::size_t b = std::min<std::size_t>(bpp, length);
    switch (type) {
        case 1:
            for (std::size_t i = 0; i < b; ++i) out[i] = row[i];
            for (std::size_t i = b; i < length; ++i) out[i] = static_cast<unsigned char>(row[i] - row[i - bpp]);
            return;
        case 2:
            // Up against a zero row leaves the row unchanged.
            if (!previous) {
                std::memcpy(out, row, length);
                return;
            }
            for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(row[i] - previous[i]);
            return;
        case 3:
            if (!previous) {
                for (std::size_t i = 0; i < b; ++i) out[i] = row[i];
                // With no row above, Average predicts half the left byte.
                for (std::size_t i = b; i < length; ++i) out[i] = static_cast<unsigned char>(row[i] - (row[i - bpp] >> 1));
                return;
            }
            for (std::size_t i = 0; i < b; ++i) out[i] = static_cast<unsigned char>(row[i] - (previous[i] >> 1));
            for (std::size_t i = b; i < length; ++i) {
                out[i] = static_cast<unsigned char>(row[i] - ((unsigned{row[i - bpp]} + previous[i]) >> 1));
            }
            return;
        case 4:
            if (!previous) {
                // Above and above-left are zero: Paeth picks the left byte.
                for (std::size_t i = 0; i < b; ++i) out[i] = row[i];
                for (std::size_t i = b; i < length; ++i) out[i] = static_cast<unsigned char>(row[i] - row[i - bpp]);
                return;
            }
            // For the first pixel, left and above-left are zero, so Paeth(0, above, 0) yields
            // above.
            for (std::size_t i = 0; i < b; ++i) out[i] = static_cast<unsigned char>(row[i] - previous[i]);
            for (std::size_t i = b; i < length; ++i) {
                out[i] = static_cast<unsigned char>(row[i] - paeth(row[i - bpp], previous[i], previous[i - bpp]));
            }
            return;
        default:
            std::memcpy(out, row, length);
            return;
    }
}

void predict_transparent_pixels(unsigned char* row, const unsigned char* previous, std::size_t length,
                                std::uint32_t bpp, std::uint32_t alpha_offset, std::uint32_t type) {
    // Types outside 1 to 4 leave the row as it is.
    if (type == 0 || type >= filter_types) return;
    for (std::size_t i = 0; i + bpp <= length; i += bpp) {
        if (row[i + alpha_offset] != 0) continue;
        const bool first = i == 0;
        if (first && type == 1) continue;
        for (std::uint32_t j = 0; j < bpp; ++j) {
            if (j == alpha_offset) continue;
            // The first pixel reads left and above-left as zero, just as filter_row does.
            const unsigned left = first ? 0 : row[i - bpp + j];
            const unsigned above = previous[i + j];
            const unsigned above_left = first ? 0 : previous[i - bpp + j];
            unsigned value = 0;
            switch (type) {
                case 1: value = left; break;
                case 2: value = above; break;
                case 3: value = (left + above) >> 1; break;
                default: value = paeth(left, above, above_left); break;
            }
            // The row is written in place, so the next pixel's left neighbour is already the
            // predicted value, matching what the filter will subtract.
            row[i + j] = static_cast<unsigned char>(value);
        }
    }
}

void filter_rect(context& ctx, const unsigned char* image, const frame_rect& rect, std::uint32_t bpp,
                 std::size_t stride, std::uint32_t pair, std::uint8_t threads) {
    const std::size_t n = std::size_t{rect.width} * bpp;
    const std::size_t filtered_size = std::size_t{rect.height} * (n + 1);
    candidate_slot& plain = ctx.slots[2 * pair];
    candidate_slot& chosen = ctx.slots[2 * pair + 1];
    plain.filtered.resize(filtered_size);
    chosen.filtered.resize(filtered_size);

    // A single row gains nothing from splitting, so it runs on one thread.
    const std::uint8_t row_threads = rect.height == 1 ? std::uint8_t{1} : threads;
    // Each row writes its own n + 1 bytes. The vectors are resized beforehand, so no worker can
    // see them reallocate.
    parallel_for(ctx.pool, row_threads, rect.height, [&](std::uint64_t r) {
        const unsigned char* source = image + (std::size_t{rect.y} + r) * stride + std::size_t{rect.x} * bpp;
        copy_row_mode0(plain.filtered.data() + r * (n + 1), source, n, bpp);
    });
    set_slot(plain, rect);

    // The per-row choice depends on the row chosen above it, so it runs serially.
    filter_rows_by_pairs(chosen, image, rect, bpp, stride);
    set_slot(chosen, rect);
}

void clear_rect(unsigned char* canvas, const frame_rect& rect, std::uint32_t width, const apng_output_format& format) {
    const std::uint32_t bpp = format.bytes_per_pixel;
    const std::uint32_t t = format.transparent_value;
    // The stride is the full canvas width, not the rectangle's.
    const std::size_t stride = std::size_t{width} * bpp;
    for (std::uint32_t r = 0; r < rect.height; ++r) {
        unsigned char* p = canvas + (std::size_t{rect.y} + r) * stride + std::size_t{rect.x} * bpp;
        // The RGB key is stored as R in the low byte, then G, then B. Example: t = 0x00FF8000
        // paints R=0x00, G=0x80, B=0xFF.
        if (format.colour_type == lodepng::color_rgb) {
            for (std::uint32_t i = 0; i < rect.width; ++i, p += 3) {
                p[0] = static_cast<unsigned char>(t & 0xFF);
                p[1] = static_cast<unsigned char>((t >> 8) & 0xFF);
                p[2] = static_cast<unsigned char>((t >> 16) & 0xFF);
            }
        } else {
            std::memset(p, static_cast<int>(t & 0xFF), std::size_t{rect.width} * bpp);
        }
    }
}

variant_result build_variant_candidates(context& ctx, const frame_inputs& frame, const canvas_variant& variant,
                                        std::uint8_t threads) {
    const apng_output_format& f = frame.format;
    const std::uint32_t bpp = f.bytes_per_pixel;
    const std::uint32_t t = f.transparent_value;
    // The transparent value split into bytes in the same order, used to test and paint 1- and
    // 3-byte pixels.
    const std::array<unsigned char, 4> key = {static_cast<unsigned char>(t & 0xFF),
                                              static_cast<unsigned char>((t >> 8) & 0xFF),
                                              static_cast<unsigned char>((t >> 16) & 0xFF), 0};
    unsigned char* diff = variant.scratch->data();
    const unsigned char* reference = variant.reference;
    // The background variant compares against a copy with the previous frame's rectangle cleared.
    // The copy lives in the diff buffer itself, and each pixel's reference bytes are read before
    // the diff bytes at the same offset overwrite them.
    if (variant.clear) {
        std::memcpy(diff, variant.reference, f.canvas_size);
        clear_rect(diff, frame.pending, frame.width, f);
        reference = diff;
    }
    const unsigned char* current = frame.current;
    const bool palette = f.colour_type == lodepng::color_palette;

    // Blend op over draws a pixel only when it is opaque: a translucent one would be blended
    // with the canvas, a transparent one skipped, and the frame shown would not be the canvas.
    bool over = f.has_transparent;
    // The minimums stay at the maximum value when no pixel changes.
    std::uint32_t min_x = std::numeric_limits<std::uint32_t>::max(), max_x = 0;
    std::uint32_t min_y = std::numeric_limits<std::uint32_t>::max(), max_y = 0;
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        for (std::uint32_t x = 0; x < frame.width; ++x, i += bpp) {
            const unsigned char* c = current + i;
            const unsigned char* r = reference + i;
            bool changed = false;
            bool opaque = true;
            switch (bpp) {
                case 1:
                    changed = c[0] != r[0];
                    // A palette pixel is opaque when its entry's alpha is 255. A grey pixel counts
                    // as not opaque when it equals the key.
                    opaque = palette ? ctx.trns[c[0]] == 255 : !(f.has_transparent && c[0] == key[0]);
                    break;
                case 2:
                    // Two fully transparent pixels count as unchanged, whatever their grey value.
                    changed = (c[0] != r[0] || c[1] != r[1]) && !(c[1] == 0 && r[1] == 0);
                    opaque = c[1] == 255;
                    break;
                case 3:
                    changed = c[0] != r[0] || c[1] != r[1] || c[2] != r[2];
                    opaque = !(f.has_transparent && c[0] == key[0] && c[1] == key[1] && c[2] == key[2]);
                    break;
                default:
                    changed = std::memcmp(c, r, 4) != 0 && !(c[3] == 0 && r[3] == 0);
                    opaque = c[3] == 255;
                    break;
            }
            unsigned char* d = diff + i;
            if (changed) {
                std::memcpy(d, c, bpp);
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
                if (!opaque) over = false;
            } else if (bpp == 1 || bpp == 3) {
                std::memcpy(d, key.data(), bpp);
            } else {
                std::memset(d, 0, bpp);
            }
        }
    }

    variant_result result;
    if (min_x == std::numeric_limits<std::uint32_t>::max()) {
        // When nothing changed, a 1x1 rectangle at the origin is used, so the frame still has one
        // pixel to encode.
        result.change = {0, 0, 1, 1};
    } else {
        // Example: changes spanning x 3..5 on row 2 give {3, 2, 3, 1}.
        result.change = {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
    }
    result.over_allowed = over;
    const std::size_t stride = f.row_bytes;
    // The source candidates take the current canvas's own pixels inside the change rectangle. The
    // over candidates take the difference image in the next pair of slots.
    filter_rect(ctx, current, result.change, bpp, stride, variant.pair, threads);
    if (over) filter_rect(ctx, diff, result.change, bpp, stride, variant.pair + 1, threads);
    return result;
}

}  // namespace apngopt
