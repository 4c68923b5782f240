#include "core/analysis/png_analysis.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "lodepng/color_mode.h"

namespace {

constexpr std::size_t rgba = 4;
constexpr unsigned char opaque = 255;

std::uint64_t percent_of(std::uint64_t count, std::uint32_t pixel_count) {
    return pixel_count == 0 ? 0 : count * 100 / pixel_count;
}

const unsigned char* pixel_at(const unsigned char* pixels, std::uint64_t index) {
    return pixels + index * rgba;
}

// ---- Grey ------------------------------------------------------------------------------

// Pixels tested between two looks at the running result: long enough for the inner loop to
// vectorise, short enough that a colour image is found out early.
constexpr std::size_t grey_run = 4096;

// True when a pixel of [first, first + count) that counts breaks R = G = B.
bool run_has_colour(const unsigned char* first, std::size_t count, bool every_pixel_counts) {
    unsigned colour = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = first + i * rgba;
        const unsigned counts = every_pixel_counts || p[3] != 0 ? 1u : 0u;
        colour |= counts & static_cast<unsigned>((p[0] != p[1]) | (p[0] != p[2]));
    }
    return colour != 0;
}

// ---- Colours ---------------------------------------------------------------------------

// A set of 32-bit RGBA values with room fixed at creation, open addressing. 0 marks an empty
// slot: (0, 0, 0, 0) is never counted, so it is never a key.
class colour_set {
public:
    explicit colour_set(std::uint64_t most_entries) {
        std::uint64_t slots = 16;
        while (slots < most_entries * 2) slots *= 2;  // at most half full: short probe runs
        table_.assign(slots, 0);
        mask_ = slots - 1;
    }

    void insert(std::uint32_t key) {
        std::uint64_t slot = hash(key) & mask_;
        while (table_[slot] != 0) {
            if (table_[slot] == key) return;
            slot = (slot + 1) & mask_;
        }
        table_[slot] = key;
        ++size_;
    }

    [[nodiscard]] std::uint64_t size() const { return size_; }

private:
    static std::uint64_t hash(std::uint32_t key) { return (std::uint64_t{key} * 0x9E3779B97F4A7C15ull) >> 32; }

    std::vector<std::uint32_t> table_;
    std::uint64_t mask_ = 0;
    std::uint64_t size_ = 0;
};

std::uint32_t colour_key(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// ---- Neighbours ------------------------------------------------------------------------

int colour_sum(const unsigned char* p) { return p[0] + p[1] + p[2]; }

bool same_colour(const unsigned char* p, const unsigned char* q) {
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// A different colour of nearly the same brightness: the mark of noise and soft gradients.
bool slightly_different(const unsigned char* p, const unsigned char* q) {
    constexpr int slight_sum_difference = 3;
    return !same_colour(p, q) && std::abs(colour_sum(p) - colour_sum(q)) <= slight_sum_difference;
}

// A reddish pixel beside a blue-dominant, green-dominant or darker one: where chroma
// subsampling of a lossy JPEG smears colour.
bool edge_risk(const unsigned char* p, const unsigned char* right) {
    constexpr unsigned char visible_alpha = 128;
    constexpr int red_excess = 51;
    const int r = p[0];
    const int g = p[1];
    const int b = p[2];
    if (p[3] < visible_alpha || r <= g || r <= b || r - g - b <= red_excess) return false;
    const bool blue = right[2] > right[0] && right[2] > right[1];
    const bool green = right[1] > right[0] && right[1] > right[2];
    return blue || green || colour_sum(right) < r;
}

// How far along the row and down the column a slightly different pixel is looked for.
constexpr std::uint32_t slight_reach = 4;

struct neighbour_counts {
    std::uint64_t equal = 0;
    std::uint64_t differ = 0;
    std::uint64_t slight = 0;
    std::uint64_t background = 0;
    std::uint64_t edge_risk = 0;
};

// One pixel's neighbourhood at (x, y).
void count_neighbours(const unsigned char* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                      std::uint32_t y, neighbour_counts& counts) {
    const std::uint64_t index = std::uint64_t{y} * width + x;
    const unsigned char* p = pixel_at(pixels, index);

    bool right_equal = false;
    bool right_differs = false;
    bool horizontal_slight = false;
    if (x + 1 < width) {
        const unsigned char* right = pixel_at(pixels, index + 1);
        right_equal = same_colour(p, right);
        right_differs = !right_equal;
        for (std::uint32_t k = 1; k <= slight_reach && x + k < width && !horizontal_slight; ++k) {
            horizontal_slight = slightly_different(p, pixel_at(pixels, index + k));
        }
        if (edge_risk(p, right)) ++counts.edge_risk;
    }

    if (y + 1 >= height) {  // last row: the row alone
        if (right_equal) ++counts.equal;
        if (horizontal_slight) ++counts.slight;
        return;
    }
    const unsigned char* below = pixel_at(pixels, index + width);
    const auto far_below_slight = [&] {
        for (std::uint32_t k = 2; k <= slight_reach && y + k < height; ++k) {
            if (slightly_different(p, pixel_at(pixels, index + std::uint64_t{k} * width))) return true;
        }
        return false;
    };
    if (same_colour(p, below)) {
        ++counts.equal;
        if (horizontal_slight || far_below_slight()) ++counts.slight;
    } else {
        if (right_equal) ++counts.equal;
        if (right_differs) ++counts.differ;
        if (horizontal_slight || slightly_different(p, below) || far_below_slight()) ++counts.slight;
    }
}

}  // namespace

void check_grey(const unsigned char* pixels, image_context* ctx) {
    const std::uint64_t total = ctx->pixel_count;
    for (std::uint64_t first = 0; first < total && ctx->grey; first += grey_run) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(grey_run, total - first));
        if (run_has_colour(pixel_at(pixels, first), count, ctx->no_alpha)) ctx->grey = false;
    }
}

void alpha_statistics(const unsigned char* pixels, image_context* ctx) {
    // Alphas above this count as nearly opaque: flattening them changes nothing one can see.
    constexpr unsigned char near_opaque_above = 250;
    // Black pixels this faint are the shadow fringes that lossy modes treat with care.
    constexpr unsigned char faint_black_below = 160;
    constexpr std::uint8_t least_non_opaque_percent = 3;

    std::uint64_t non_opaque = 0;
    std::uint64_t transparent = 0;
    std::uint64_t faint_black = 0;
    bool near = ctx->near_opaque;
    bool one_alpha = true;
    unsigned char first_alpha = 0;
    for (std::uint64_t i = 0; i < ctx->pixel_count; ++i) {
        const unsigned char* p = pixel_at(pixels, i);
        const unsigned char a = p[3];
        if (a == opaque) continue;
        if (non_opaque == 0) first_alpha = a;
        ++non_opaque;
        if (a == 0) ++transparent;
        if (a <= near_opaque_above) near = false;
        if (a != first_alpha) one_alpha = false;
        if (a != 0 && a < faint_black_below && p[0] == 0 && p[1] == 0 && p[2] == 0) ++faint_black;
    }

    ctx->alpha_pixels += non_opaque;
    ctx->black_translucent_pixels += faint_black;
    ctx->near_opaque = near;
    ctx->single_alpha_value = one_alpha && non_opaque != 0;
    ctx->transparent_percent = percent_of(transparent, ctx->pixel_count);
    if (ctx->alpha_pixels != 0) {
        const std::uint64_t share = percent_of(ctx->alpha_pixels, ctx->pixel_count);
        ctx->non_opaque_percent = share == 0 ? least_non_opaque_percent : static_cast<std::uint8_t>(share);
    }
}

void count_palette_transparency(const lodepng::LodePNGState& state, image_context* ctx) {
    const lodepng::color_mode& own = state.info_png.color;
    if (own.colortype != lodepng::color_palette || ctx->trns_length == 0) return;
    std::uint16_t translucent = 0;
    const std::size_t entries = own.palette == nullptr ? 0 : std::min(own.palettesize, lodepng::max_palette_entries);
    for (std::size_t i = 0; i < entries; ++i) {
        if (own.palette[i * lodepng::palette_entry_bytes + 3] != opaque) ++translucent;
    }
    ctx->trns_length = translucent;
}

void palette_fingerprint(fingerprint_source which, const lodepng::LodePNGState& state, image_context* ctx) {
    const lodepng::color_mode* source = nullptr;
    if (which == fingerprint_source::encoder_palette) {
        source = &state.output_mode;
    } else if (state.info_png.color.colortype == lodepng::color_palette) {
        source = &state.info_png.color;
    }
    if (source != nullptr) {
        const std::size_t entries =
            source->palette == nullptr ? 0 : std::min(source->palettesize, lodepng::max_palette_entries);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < entries; ++i) {
            const unsigned char* entry = source->palette + i * lodepng::palette_entry_bytes;
            if (entry[3] != 0) sum += std::uint32_t{entry[0]} + entry[1] + entry[2] + entry[3];
        }
        ctx->palette_fingerprint_count = static_cast<std::uint16_t>(entries);
        ctx->palette_fingerprint_sum = sum;
    }
    ctx->palette_fingerprint_valid = true;
}

void count_colours(const unsigned char* pixels, image_context* ctx) {
    // The lossy modes count only colours that show: fainter ones are dropped or merged anyway.
    constexpr unsigned char visible_alpha_above = 39;

    const std::uint64_t limit = ctx->colour_limit;
    // Never more colours than pixels: the sets are bounded by the image, whatever the limit.
    const std::uint64_t most = std::min<std::uint64_t>(limit + 1, std::uint64_t{ctx->pixel_count} + 1);
    colour_set all(most);
    colour_set visible(most);
    std::uint32_t previous = 0;  // a run of one value decides nothing new after its first pixel
    bool have_previous = false;
    for (std::uint64_t i = 0; i < ctx->pixel_count && all.size() <= limit; ++i) {
        const unsigned char* p = pixel_at(pixels, i);
        const std::uint32_t key = colour_key(p);
        if (have_previous && key == previous) continue;
        previous = key;
        have_previous = true;
        if (!ctx->colour_count_mode && p[3] == 0) continue;
        if (key == 0) continue;
        all.insert(key);
        if (p[3] > visible_alpha_above) visible.insert(key);
    }
    const std::uint64_t count = ctx->mode == mode_lossless ? all.size() : visible.size();
    ctx->colour_count = static_cast<std::uint32_t>(count);
}

void choose_colour_type(const unsigned char* pixels, const lodepng::LodePNGState& state, image_context* ctx) {
    // A palette PNG keeps its palette as the target; a palette suggested in a true-colour PNG
    // (more than a stray byte or two) is not taken.
    constexpr std::uint16_t stray_plte_bytes = 2;
    constexpr std::uint32_t grey_alpha_limit = 257;
    constexpr std::uint32_t grey_limit = 96;
    constexpr std::uint32_t palette_limit = 256;

    const lodepng::color_mode& own = state.info_png.color;
    if (ctx->plte_length > stray_plte_bytes) {
        ctx->plte_length = own.colortype == lodepng::color_palette
                               ? static_cast<std::uint16_t>(std::min(own.palettesize, lodepng::max_palette_entries))
                               : 0;
    }
    ctx->colour_count_mode = ctx->no_alpha;
    const bool has_alpha = ctx->alpha_pixels != 0;
    if (ctx->grey) {
        ctx->target_colour_type = !has_alpha || ctx->single_alpha_value ? lodepng::color_grey
                                                                         : lodepng::color_grey_alpha;
        ctx->colour_limit = has_alpha ? grey_alpha_limit : grey_limit;
    } else if (ctx->plte_length != 0) {
        ctx->target_colour_type = lodepng::color_palette;
        ctx->colour_limit = palette_limit;
    } else {
        ctx->target_colour_type = has_alpha && !ctx->single_alpha_value ? lodepng::color_rgba : lodepng::color_rgb;
    }

    count_colours(pixels, ctx);
    const bool fits_palette = ctx->colour_count >= 1 && ctx->colour_count <= lodepng::max_palette_entries;
    if (fits_palette && ctx->target_colour_type != lodepng::color_grey &&
        ctx->target_colour_type != lodepng::color_palette) {
        ctx->target_colour_type = lodepng::color_palette;
    }
}

void neighbour_statistics(const unsigned char* pixels, image_context* ctx) {
    constexpr int background_sum_difference = 9;
    constexpr std::uint32_t few_colours_most = 16;
    constexpr std::uint64_t photo_differ_excess = 72;
    constexpr std::uint64_t smooth_slight_percent = 95;

    ctx->slight_change_percent = 0;
    ctx->equal_percent = 0;
    ctx->differ_percent = 0;
    ctx->background_percent = 0;

    const std::uint32_t width = ctx->width;
    const std::uint32_t height = ctx->height;
    neighbour_counts counts;
    bool background_found = false;
    int background_sum = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = pixel_at(pixels, std::uint64_t{y} * width + x);
            if (p[3] != 0) {
                if (!background_found) {
                    background_found = true;
                    std::copy(p, p + 3, ctx->background_rgb);
                    background_sum = colour_sum(p);
                }
                if (std::abs(colour_sum(p) - background_sum) <= background_sum_difference) ++counts.background;
            }
            count_neighbours(pixels, width, height, x, y, counts);
        }
    }
    if (!background_found) std::fill(ctx->background_rgb, ctx->background_rgb + 3, 255);

    ctx->edge_risk_pixels += counts.edge_risk;
    ctx->slight_change_percent = percent_of(counts.slight, ctx->pixel_count);
    ctx->equal_percent = percent_of(counts.equal, ctx->pixel_count);
    ctx->differ_percent = percent_of(counts.differ, ctx->pixel_count);
    ctx->background_percent = percent_of(counts.background, ctx->pixel_count);

    if (ctx->colour_count >= 1 && ctx->colour_count <= few_colours_most) {
        ctx->few_colours = true;
        ctx->photo_like = false;
    }
    if (ctx->colour_count != 0 && ctx->colour_count >= ctx->colour_limit &&
        ctx->equal_percent < ctx->differ_percent &&
        ctx->differ_percent > ctx->transparent_percent + photo_differ_excess) {
        ctx->photo_like = true;
    }
    // Every pixel has a slightly different one nearby: a soft image whose alpha is not worth keeping.
    if (ctx->slight_change_percent > smooth_slight_percent) {
        ctx->no_alpha = true;
        ctx->alpha_mode = 0;
    }
}

void settle_alpha_mode(image_context* ctx) {
    if (ctx->alpha_pixels == 0) {
        ctx->alpha_mode = ctx->trns_length != 0 && !ctx->no_alpha ? 1 : 0;
    } else if (ctx->no_alpha) {
        ctx->alpha_mode = 0;
    } else if (ctx->trns_length > 0) {
        ctx->alpha_mode = 1;
    }
}

void settle_context_flags(image_context* ctx) {
    constexpr std::uint8_t strip_everything = 2;
    if (!ctx->has_icc) {
        ctx->to_srgb = false;
        ctx->keep_icc = false;
    } else if (ctx->to_srgb) {
        ctx->keep_icc = false;  // the profile is applied to the pixels, not carried
    }
    if (ctx->strip_level == strip_everything) ctx->keep_icc = false;
    if (ctx->grey) {
        ctx->to_grey = false;
        ctx->to_srgb = false;
        ctx->has_icc = false;
    }
    if (ctx->alpha_pixels == 0) ctx->single_alpha_value = false;
}

namespace {

// Bounds of the mode choice, in percent of the pixels unless named otherwise. They were tuned
// on sample images: "flat excess" is the equal share less the slight and differing shares.
constexpr std::int64_t busy_flat_excess_most = 50;     // at most this: level 1
constexpr std::uint32_t too_many_colours_above = 8191;  // counting may have stopped: level 2
constexpr std::uint64_t many_faint_black_above = 999;   // shadow fringes suffer from quantisation
constexpr std::uint32_t moderate_colours_most = 6899;   // the slight bound is wider up to here
constexpr std::uint32_t rich_colours_from = 7480;       // smooth but rich images stay at level 2
constexpr std::int64_t animated_flat_excess_above = 90;
constexpr std::uint64_t animated_differ_most = 4;
constexpr std::uint64_t animated_slight_most = 14;
constexpr std::int64_t smooth_flat_excess_above = 60;
constexpr std::int64_t very_smooth_flat_excess_above = 70;

// The smoothness level (1 to 4) of the mode choice: high for images with large flat areas
// and little noise, which residual quantisation handles well.
int smoothness_level(const image_context* ctx, std::int64_t flat_excess) {
    const std::uint64_t slight = ctx->slight_change_percent;
    const std::uint64_t differ = ctx->differ_percent;
    const std::uint32_t colours = ctx->colour_count;
    if (flat_excess <= busy_flat_excess_most) return 1;
    if (colours > too_many_colours_above || ctx->black_translucent_pixels > many_faint_black_above) return 2;
    const std::uint64_t slight_bound = colours <= moderate_colours_most ? 23 : 18;
    const std::uint64_t differ_bound = colours < rich_colours_from ? 29 : 26;
    const bool rich = colours >= rich_colours_from;
    if (ctx->animated && flat_excess > animated_flat_excess_above && differ <= animated_differ_most) {
        return slight <= animated_slight_most || (slight < slight_bound && !rich) ? 4 : 2;
    }
    if (flat_excess > smooth_flat_excess_above && slight < slight_bound && differ < differ_bound) {
        if (rich) return 2;
        return flat_excess > very_smooth_flat_excess_above ? 4 : 3;
    }
    return 2;
}

// The transparent share is taken off a moderate percentage: transparent areas are neither
// smooth nor busy.
std::uint64_t less_transparent(std::uint64_t percent, std::uint64_t transparent) {
    if (percent < 1 || percent > 69) return percent;
    return percent > transparent ? percent - transparent : 0;
}

}  // namespace

void choose_png_mode(image_context* ctx) {
    // An image mostly made of equal neighbours keeps its level; others drop one.
    constexpr std::int64_t flat_equal_above = 55;
    constexpr std::uint32_t many_colours_above = 6144;
    // Background shares: little, some, and a dominant one (which favours a palette).
    constexpr std::uint64_t little_background_most = 40;
    constexpr std::uint64_t some_background_most = 45;
    constexpr std::uint64_t dominant_background_above = 59;
    constexpr std::int64_t mostly_equal_above = 50;
    constexpr int residual_score_most = 2;  // scores up to this choose residual quantisation
    constexpr std::uint64_t smooth_slight_percent = 96;

    if (ctx->mode != mode_automatic) return;
    ctx->slight_change_percent = less_transparent(ctx->slight_change_percent, ctx->transparent_percent);
    ctx->differ_percent = less_transparent(ctx->differ_percent, ctx->transparent_percent);

    const auto slight = static_cast<std::int64_t>(ctx->slight_change_percent);
    const auto differ = static_cast<std::int64_t>(ctx->differ_percent);
    const auto equal = static_cast<std::int64_t>(ctx->equal_percent);
    const std::uint64_t background = ctx->background_percent;
    const std::uint32_t colours = ctx->colour_count;

    const int level = smoothness_level(ctx, equal - slight - differ);
    const int adjusted_level = equal > flat_equal_above ? level : level - 1;
    const bool many = colours > many_colours_above;
    bool palette = false;
    int score = 0;
    if (background <= little_background_most) {
        score = many ? adjusted_level - 1 : adjusted_level + 1;
    } else if (background <= some_background_most) {
        score = many ? adjusted_level : adjusted_level + 2;
    } else if (!many) {
        palette = true;
    } else if (equal <= mostly_equal_above) {
        score = background > dominant_background_above ? adjusted_level + 2 : adjusted_level + 1;
    } else if (background > dominant_background_above) {
        palette = true;
    } else {
        score = adjusted_level + 2;
    }
    ctx->mode = palette || score > residual_score_most ? mode_palette : mode_residual_quantisation;

    // Noise everywhere: neither lossy mode gains on it.
    if (ctx->slight_change_percent >= smooth_slight_percent) ctx->mode = mode_lossless;
    // Grey and palette-sized images are already small losslessly, unless they are resized.
    const bool palette_fits = colours >= 1 && colours <= lodepng::max_palette_entries;
    if (ctx->resize_target == 0 && (ctx->grey || palette_fits)) ctx->mode = mode_lossless;
}
