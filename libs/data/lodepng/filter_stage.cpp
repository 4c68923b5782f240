/*
 * Builds the filtered scanlines for the encoder. `pre_process_scanlines` checks the colour mode
 * and takes the plain or Adam7 path. The plain path pads sub-byte rows to whole bytes; the Adam7
 * path copies each pass into one reused scratch buffer. Both call `filter_stage`, which handles
 * fixed types and predefined lists itself and sends every other code to `filter_chosen`. Each
 * output line is its type byte followed by `linebytes` filtered bytes; `row_mapping` ties a pass
 * line back to its image row.
 */
#include "lodepng/filter_stage.h"

#include <cstring>

#include "lodepng/adam7.h"
#include "lodepng/bit_access.h"
#include "lodepng/checked_size.h"
#include "lodepng/entropy_passes.h"
#include "lodepng/error_numbers.h"
#include "lodepng/filter_heuristics.h"
#include "lodepng/filter_scanline.h"
#include "lodepng/pair_trial.h"
#include "lodepng/transparent_cleaning.h"
#include "lodepng/zlib_trials.h"

namespace lodepng {

namespace {

void filter_fixed(unsigned char* out, const unsigned char* in, const filter_geometry& g, unsigned type) {
    const std::size_t linebytes = g.linebytes;
    for (std::size_t y = 0; y < g.h; ++y) {
        const unsigned char* line = in + y * linebytes;
        // Output lines are one byte longer than input lines because of the leading type byte.
        unsigned char* slot = out + y * (linebytes + 1);
        slot[0] = static_cast<unsigned char>(type);
        // The line above is taken from the unfiltered input, so `out` and `in` must be separate
        // buffers.
        filter_scanline(slot + 1, line, y == 0 ? nullptr : line - linebytes, linebytes, g.bytewidth, type);
    }
}

// Every line's entry must exist and name a filter type before anything is written.
bool predefined_usable(const encoder_settings& settings, const filter_geometry& g, const row_mapping& rows) {
    // Without a list, only an empty image can be filtered.
    if (settings.predefined_filters == nullptr) return g.h == 0;
    for (std::size_t y = 0; y < g.h; ++y) {
        std::size_t row = rows.first_row + y * rows.row_step;
        // Rejecting here means nothing is written for a list that would fail part way.
        if (row >= settings.predefined_filters_count || settings.predefined_filters[row] > filter_paeth) return false;
    }
    return true;
}

void filter_predefined(unsigned char* out, const unsigned char* in, const filter_geometry& g,
                       const unsigned char* filters, const row_mapping& rows) {
    const std::size_t linebytes = g.linebytes;
    for (std::size_t y = 0; y < g.h; ++y) {
        const unsigned char* line = in + y * linebytes;
        unsigned char* slot = out + y * (linebytes + 1);
        // Safe to index only because `predefined_usable` has checked every entry this loop reads.
        unsigned type = filters[rows.first_row + y * rows.row_step];
        slot[0] = static_cast<unsigned char>(type);
        filter_scanline(slot + 1, line, y == 0 ? nullptr : line - linebytes, linebytes, g.bytewidth, type);
    }
}

unsigned filter_chosen(unsigned char* out, const unsigned char* in, const filter_geometry& g, const color_mode& mode,
                       const encoder_settings& settings, bool grey_alpha_flag, const line_trial_tuning& tuning) {
    // Stays default-constructed unless the RGBA cleaning rule applies to this mode and setting.
    cleaning rgba;
    if (rgba_rule_applies(mode, settings.clean_transparent != 0)) {
        rgba.rule = cleaning_rule::rgba;
        rgba.grey_alpha_flag = grey_alpha_flag;
    }
    // An image the fingerprint recognised is filtered by the per-line trial, whatever chosen
    // strategy was asked for (codes not listed below included).
    if (tuning.trial) return filter_line_zlib_trial(out, in, g, rgba, tuning);
    switch (settings.filter_strategy) {
        case strategy_pair_trial_level4:
        case strategy_pair_trial_level77:
        case strategy_pair_trial_level0: {
            cleaning scanline;
            if (scanline_rule_applies(mode, settings.clean_transparent != 0)) {
                scanline.rule = cleaning_rule::scanline;
                // Offset of the alpha sample within a pixel: 8-bit RGBA gives 4 - 1 = 3, 16-bit
                // RGBA gives 8 - 2 = 6.
                scanline.alpha_offset = g.bytewidth - mode.bitdepth / 8;
            }
            // Maps each of the three codes to its own compression level constant.
            int level = settings.filter_strategy == strategy_pair_trial_level4    ? pair_trial_level_of_strategy5
                        : settings.filter_strategy == strategy_pair_trial_level77 ? pair_trial_level_of_strategy19
                                                                                  : pair_trial_level_of_strategy20;
            return filter_pair_trial(out, in, g, scanline, level);
        }
        case strategy_minimum_sum:
            return filter_minimum_sum(out, in, g, rgba);
        case strategy_entropy_passes:
            // Cleaning changes the lines a type is judged on, so the whole-image passes, which
            // filter every line once up front, give way to a per-line magnitude choice.
            if (rgba.rule == cleaning_rule::rgba) return filter_magnitude_sum(out, in, g, rgba);
            return filter_entropy_passes(out, in, g);
        case strategy_cumulative_zlib_trial:
            return filter_cumulative_zlib_trial(out, in, g, rgba);
        case strategy_integer_entropy:
            return filter_integer_entropy(out, in, g, rgba);
        case strategy_magnitude_runs:
            return filter_magnitude_runs(out, in, g, rgba);
        default:
            // Codes with no case here, such as 9 or 10, are refused.
            return error_bad_filter_strategy;
    }
}

// Rows of w * bpp bits, packed one after another in `in`, each padded to whole bytes in `out`
// (zero-filled, `linebytes` bytes per row): the inverse of the decoder's padding removal.
void add_padding_bits(unsigned char* out, const unsigned char* in, std::size_t row_bits, std::size_t linebytes,
                      unsigned h) {
    // The input bit position runs on across rows because the input has no padding, while each
    // output row restarts at a byte boundary. With w = 3 and bpp = 1, row 1 reads input bits 3..5
    // and writes output bits 8..10.
    std::size_t in_bit = 0;
    for (std::size_t y = 0; y < h; ++y) {
        std::size_t out_bit = y * linebytes * 8;
        for (std::size_t x = 0; x < row_bits; ++x) {
            // Only set bits are written, so the destination must start zeroed; `padded` is
            // allocated with the zero-fill flag.
            if (read_bit(in, in_bit++) != 0) write_bit(out, out_bit + x, 1);
        }
    }
}

unsigned pre_process_plain(malloc_buffer& out, const unsigned char* pixels, unsigned w, unsigned h,
                           const png_info& info, const encoder_settings& settings, bool grey_alpha_flag,
                           const line_trial_tuning& tuning, unsigned bpp) {
    filter_geometry g = make_filter_geometry(w, h, bpp);
    // Saturating sizes turn an overflowing image into a failed allocation rather than a short
    // buffer.
    if (!out.allocate(saturating_mul(h, saturating_add(g.linebytes, 1)))) return error_out_of_memory;
    std::size_t row_bits = static_cast<std::size_t>(w) * bpp;
    // Rows that end on a byte boundary need no padding: w = 4 at 2 bits is 8 bits per row.
    if (bpp >= 8 || row_bits % 8 == 0) {
        return filter_stage(out.data(), pixels, w, h, info.color, settings, grey_alpha_flag, tuning);
    }
    malloc_buffer padded;
    if (!padded.allocate(saturating_mul(h, g.linebytes), true)) return error_out_of_memory;
    add_padding_bits(padded.data(), pixels, row_bits, g.linebytes, h);
    return filter_stage(out.data(), padded.data(), w, h, info.color, settings, grey_alpha_flag, tuning);
}

// Copies the pixels of one Adam7 pass out of the image into rows padded to whole bytes.
void gather_pass(unsigned char* pass, const unsigned char* image, unsigned w, unsigned bpp, const adam7_passes& p,
                 int i) {
    std::size_t pass_linebytes = make_filter_geometry(p.width[i], 1, bpp).linebytes;
    for (std::size_t y = 0; y < p.height[i]; ++y) {
        std::size_t row = adam7_first_row[i] + y * adam7_row_step[i];
        for (std::size_t x = 0; x < p.width[i]; ++x) {
            std::size_t column = adam7_first_column[i] + x * adam7_column_step[i];
            // Index of the pixel in the whole unpadded image; for sub-byte pixels its first bit is
            // `pixel * bpp`.
            std::size_t pixel = row * w + column;
            if (bpp >= 8) {
                std::size_t bytes = bpp / 8;
                std::memcpy(pass + y * pass_linebytes + x * bytes, image + pixel * bytes, bytes);
                continue;
            }
            std::size_t out_bit = y * pass_linebytes * 8 + x * bpp;
            for (unsigned b = 0; b < bpp; ++b) {
                if (read_bit(image, pixel * bpp + b) != 0) write_bit(pass, out_bit + b, 1);
            }
        }
    }
}

unsigned pre_process_adam7(malloc_buffer& out, const unsigned char* pixels, unsigned w, unsigned h,
                           const png_info& info, const encoder_settings& settings, bool grey_alpha_flag,
                           const line_trial_tuning& tuning, unsigned bpp) {
    adam7_passes p = adam7_get_pass_values(w, h, bpp);
    // The last `filter_start` entry is the combined size of all passes' filtered lines.
    if (!out.allocate(p.filter_start[adam7_pass_count])) return error_out_of_memory;
    std::size_t largest_pass = 0;
    for (int i = 0; i < adam7_pass_count; ++i) {
        // The largest padded pass sizes the one scratch buffer that every pass reuses.
        std::size_t bytes = p.padded_start[i + 1] - p.padded_start[i];
        if (bytes > largest_pass) largest_pass = bytes;
    }
    malloc_buffer pass;
    if (!pass.allocate(largest_pass)) return error_out_of_memory;
    for (int i = 0; i < adam7_pass_count; ++i) {
        // An empty pass has no lines, so nothing is gathered or filtered for it.
        if (p.width[i] == 0 || p.height[i] == 0) continue;
        // Sub-byte passes are assembled bit by bit into zeroed rows, so their padding is zero.
        if (bpp < 8) std::memset(pass.data(), 0, p.padded_start[i + 1] - p.padded_start[i]);
        gather_pass(pass.data(), pixels, w, bpp, p, i);
        // Lets a predefined list be indexed by the real image row rather than the pass line.
        row_mapping rows{adam7_first_row[i], adam7_row_step[i]};
        // Each pass is filtered on its own, so its first line has no line above.
        if (unsigned error = filter_stage(out.data() + p.filter_start[i], pass.data(), p.width[i], p.height[i],
                                          info.color, settings, grey_alpha_flag, tuning, rows)) {
            return error;
        }
    }
    return error_none;
}

}  // namespace

unsigned filter_stage(unsigned char* out, const unsigned char* in, unsigned w, unsigned h, const color_mode& mode,
                      const encoder_settings& settings, bool grey_alpha_flag, const line_trial_tuning& tuning,
                      const row_mapping& rows) {
    unsigned bpp = bits_per_pixel(mode);
    // Rejects colour types above RGBA and modes whose bit count is zero before any geometry is
    // built.
    if (mode.colortype > color_rgba || bpp == 0) return error_bad_color_type;
    filter_geometry g = make_filter_geometry(w, h, bpp);
    // Codes 0..4 are themselves the filter type written on every line.
    if (settings.filter_strategy <= strategy_fixed_last) {
        filter_fixed(out, in, g, settings.filter_strategy);
        return error_none;
    }
    if (settings.filter_strategy == strategy_predefined) {
        if (!predefined_usable(settings, g, rows)) return error_bad_predefined_filters;
        filter_predefined(out, in, g, settings.predefined_filters, rows);
        return error_none;
    }
    return filter_chosen(out, in, g, mode, settings, grey_alpha_flag, tuning);
}

unsigned pre_process_scanlines(malloc_buffer& out, const unsigned char* pixels, unsigned w, unsigned h,
                               const png_info& info, const encoder_settings& settings, bool grey_alpha_flag,
                               const line_trial_tuning& tuning) {
    unsigned bpp = bits_per_pixel(info.color);
    // Checked before allocating; `filter_stage` repeats the check for each pass it filters.
    if (info.color.colortype > color_rgba || bpp == 0) return error_bad_color_type;
    // Interlace method 0 is plain; every other value takes the Adam7 path.
    if (info.interlace_method == 0) {
        return pre_process_plain(out, pixels, w, h, info, settings, grey_alpha_flag, tuning, bpp);
    }
    return pre_process_adam7(out, pixels, w, h, info, settings, grey_alpha_flag, tuning, bpp);
}

}  // namespace lodepng
