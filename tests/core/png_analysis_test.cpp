// The image analysis: each measurement on small images built in code, each rule on contexts
// set up by hand, with the expected fields worked out from the pixels.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/analysis/png_analysis.h"
#include "lodepng/color_mode.h"
#include "lodepng/state.h"

namespace {

using rgba = std::array<unsigned char, 4>;

// Packed RGBA pixels of a width × height image.
struct image {
    // Row-major pixels, four bytes each; nothing checks that pixels holds width × height × 4
    // bytes.
    std::uint32_t width;
    std::uint32_t height;
    std::vector<unsigned char> pixels;
};

// Each colour's four bytes are appended in order, so the colour at index i is pixel i counted row
// by row.
image from_pixels(std::uint32_t width, std::uint32_t height, const std::vector<rgba>& colours) {
    image img {width, height, {}};
    for (const rgba& c : colours) img.pixels.insert(img.pixels.end(), c.begin(), c.end());
    return img;
}

image filled(std::uint32_t width, std::uint32_t height, rgba colour) {
    // The count is computed in std::size_t before the vector is sized.
    return from_pixels(width, height, std::vector<rgba>(std::size_t{width} * height, colour));
}

// Builds a context through the normal init path, then overwrites the size fields with the image's
// own. pixel_count is the 32-bit product of width and height.
image_context context_for(const image& img) {
    default_flags flags {};
    default_flags_init(flags, 8);
    image_context ctx {};
    image_context_init(ctx, flags, 1000);
    ctx.width = img.width;
    ctx.height = img.height;
    ctx.pixel_count = img.width * img.height;
    return ctx;
}

constexpr rgba grey10 {10, 10, 10, 255};
constexpr rgba grey200 {200, 200, 200, 255};
// Differs from grey10 only by 1 in red, so it is not grey and sits close to grey10.
constexpr rgba reddish {11, 10, 10, 255};  // slightly different from grey10

// ---- check_grey -------------------------------------------------------------------------

TEST(core_png_analysis, check_grey_clears_grey_at_a_counted_coloured_pixel) {
    // Each case gives the starting value of ctx.grey and the value expected after one call. A case
    // starting false must stay false, because the call only ever clears grey.
    struct grey_case {
        const char* name;
        image img;
        bool no_alpha;
        bool grey_before;
        bool grey_after;
    };
    image late_colour = filled(100, 60, grey10);  // the coloured pixel lies past the first run of pixels
    // Byte 1 of pixel 5000 is its green channel; in a 100-wide image, pixel 5000 is row 50, column
    // 0.
    late_colour.pixels[5000 * 4 + 1] = 11;
    const grey_case cases[] = {
        {"grey pixels", from_pixels(3, 1, {grey10, grey200, {0, 0, 0, 128}}), false, true, true},
        {"one coloured pixel", from_pixels(3, 1, {grey10, {10, 10, 11, 255}, grey200}), false, true, false},
        {"colour under alpha 0", from_pixels(2, 1, {grey10, {90, 10, 10, 0}}), false, true, true},
        {"colour under alpha 0, alpha dropped", from_pixels(2, 1, {grey10, {90, 10, 10, 0}}), true, true, false},
        {"colour under alpha 1", from_pixels(2, 1, {grey10, {90, 10, 10, 1}}), false, true, false},
        {"colour at pixel 5,000", late_colour, false, true, false},
        {"never set to grey", filled(2, 2, grey10), false, false, false},
    };
    // SCOPED_TRACE puts the case name on every failure reported inside this loop body.
    for (const grey_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_context ctx = context_for(c.img);
        ctx.no_alpha = c.no_alpha;
        // grey is set by hand here; the analysis only ever clears it.
        ctx.grey = c.grey_before;
        check_grey(c.img.pixels.data(), &ctx);
        EXPECT_EQ(ctx.grey, c.grey_after);
    }
}

// ---- alpha_statistics -------------------------------------------------------------------

TEST(core_png_analysis, alpha_statistics_counts_and_classifies_non_opaque_pixels) {
    // Percentages are of all pixels, truncated. In "only 252", 2 of 3 non-opaque pixels give 66.
    // In "faint black", 5 of 6 give 83, and 1 fully transparent of 6 gives a transparent share of
    // 16.
    struct alpha_case {
        const char* name;
        image img;
        bool near_opaque_before;
        std::uint64_t alpha_pixels;
        std::uint64_t transparent_percent;
        bool near_opaque;
        std::uint64_t black_translucent;
        bool single_alpha;
        std::uint8_t non_opaque_percent;
    };
    // One pixel of 200 is translucent; the case below expects a non-opaque share of 3, not the 0
    // that a truncated 1 × 100 / 200 would give.
    std::vector<rgba> one_in_200(200, grey10);
    one_in_200[17] = {10, 10, 10, 100};
    // near_opaque survives only when every non-opaque alpha lies in 251..254: 250 clears it, and a
    // value already cleared stays cleared. single_alpha is false when no pixel is non-opaque or
    // when two alphas differ. In "faint black", black at alpha 1 and 159 counts, while 0, 200 and
    // (0, 0, 1) do not.
    const alpha_case cases[] = {
        {"opaque", filled(2, 2, grey10), true, 0, 0, true, 0, false, 0},
        {"all transparent", filled(2, 2, {5, 6, 7, 0}), true, 4, 100, false, 0, true, 100},
        {"only 252", from_pixels(3, 1, {grey10, {1, 2, 3, 252}, {4, 5, 6, 252}}), true, 2, 0, true, 0, true, 66},
        {"251 and 254", from_pixels(2, 1, {{1, 2, 3, 251}, {1, 2, 3, 254}}), true, 2, 0, true, 0, false, 100},
        {"250 is visible", from_pixels(2, 1, {grey10, {1, 2, 3, 250}}), true, 1, 0, false, 0, true, 50},
        {"near-opaque cleared before", from_pixels(2, 1, {grey10, {1, 2, 3, 252}}), false, 1, 0, false, 0, true, 50},
        {"faint black", from_pixels(6, 1, {{0, 0, 0, 1}, {0, 0, 0, 159}, {0, 0, 0, 0}, {0, 0, 0, 200}, {0, 0, 1, 5},
                                           grey10}),
         true, 5, 16, false, 2, false, 83},
        {"one in 200 counts as 3 %", from_pixels(200, 1, one_in_200), true, 1, 0, false, 0, true, 3},
        {"transparent share truncated", from_pixels(3, 1, {{1, 1, 1, 0}, grey10, grey10}), true, 1, 33, false, 0, true,
         33},
    };
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_context ctx = context_for(c.img);
        ctx.near_opaque = c.near_opaque_before;
        alpha_statistics(c.img.pixels.data(), &ctx);
        EXPECT_EQ(ctx.alpha_pixels, c.alpha_pixels);
        EXPECT_EQ(ctx.transparent_percent, c.transparent_percent);
        EXPECT_EQ(ctx.near_opaque, c.near_opaque);
        EXPECT_EQ(ctx.black_translucent_pixels, c.black_translucent);
        EXPECT_EQ(ctx.single_alpha_value, c.single_alpha);
        EXPECT_EQ(int{ctx.non_opaque_percent}, int{c.non_opaque_percent});
    }
}

// ---- Palettes ---------------------------------------------------------------------------

void set_palette(lodepng::color_mode& mode, unsigned colortype, const std::vector<rgba>& entries) {
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    mode.colortype = colortype;
    for (const rgba& e : entries) ASSERT_EQ(lodepng::palette_append(mode, e[0], e[1], e[2], e[3]), 0u);
}

// Three of the sixteen entries are below 255 (at 0, 128 and 254). A palette image with a tRNS
// length gets 3. A zero length stays zero, and a non-palette type keeps its value.
TEST(core_png_analysis, palette_transparency_counts_the_entries_below_opaque) {
    std::vector<rgba> sixteen(16, rgba {1, 2, 3, 255});
    sixteen[0][3] = 0;
    sixteen[7][3] = 128;
    sixteen[15][3] = 254;
    struct transparency_case {
        const char* name;
        unsigned colortype;
        std::uint16_t trns_before;
        std::uint16_t trns_after;
    };
    const transparency_case cases[] = {
        {"palette with tRNS", lodepng::color_palette, 16, 3},
        {"palette without tRNS", lodepng::color_palette, 0, 0},
        {"RGB with tRNS", lodepng::color_rgb, 6, 6},
    };
    for (const transparency_case& c : cases) {
        SCOPED_TRACE(c.name);
        lodepng::State state;
        set_palette(state.info_png.color, c.colortype, sixteen);
        image_context ctx = context_for(filled(1, 1, grey10));
        // The starting tRNS length; the call may rewrite it.
        ctx.trns_length = c.trns_before;
        count_palette_transparency(state, &ctx);
        EXPECT_EQ(ctx.trns_length, c.trns_after);
    }
}

// The sum adds all four channels of each visible entry. From the file palette: 10+20+30+255 = 315
// and 100+0+0+5 = 105, while the alpha-0 entry adds nothing, yet the count is still 3. From the
// encoder palette: 4 × 255 = 1020 and 0+0+0+255 = 255.
TEST(core_png_analysis, palette_fingerprint_sums_the_visible_entries_of_the_chosen_palette) {
    const std::vector<rgba> file_palette {{10, 20, 30, 255}, {1, 1, 1, 0}, {100, 0, 0, 5}};
    const std::vector<rgba> encoder_palette {{255, 255, 255, 255}, {0, 0, 0, 255}};
    struct fingerprint_case {
        const char* name;
        fingerprint_source which;
        unsigned file_colortype;
        std::uint32_t sum;
        std::uint16_t count;
    };
    constexpr std::uint32_t old_sum = 777;
    constexpr std::uint16_t old_count = 9;
    const fingerprint_case cases[] = {
        {"file palette", fingerprint_source::file_palette, lodepng::color_palette, 315 + 105, 3},
        {"file without palette", fingerprint_source::file_palette, lodepng::color_rgb, old_sum, old_count},
        {"encoder palette", fingerprint_source::encoder_palette, lodepng::color_rgb, 1020 + 255, 2},
    };
    for (const fingerprint_case& c : cases) {
        SCOPED_TRACE(c.name);
        lodepng::State state;
        set_palette(state.info_png.color, c.file_colortype, file_palette);
        set_palette(state.output_mode, lodepng::color_palette, encoder_palette);
        image_context ctx = context_for(filled(1, 1, grey10));
        ctx.palette_fingerprint_sum = old_sum;
        ctx.palette_fingerprint_count = old_count;
        palette_fingerprint(c.which, state, &ctx);
        EXPECT_EQ(ctx.palette_fingerprint_sum, c.sum);
        EXPECT_EQ(ctx.palette_fingerprint_count, c.count);
        // Even the case that keeps the old sum and count must mark the fingerprint valid.
        EXPECT_TRUE(ctx.palette_fingerprint_valid);
    }
}

// ---- Colours ----------------------------------------------------------------------------

// `count` distinct opaque colours, then `tail` as they are.
std::vector<rgba> distinct_colours(unsigned count, std::vector<rgba> tail = {}) {
    // Colour i is (i mod 256, i / 256, 7, 255), so the first 65,536 colours are all distinct.
    std::vector<rgba> colours;
    for (unsigned i = 0; i < count; ++i) {
        colours.push_back({static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 7, 255});
    }
    colours.insert(colours.end(), tail.begin(), tail.end());
    return colours;
}

// The count runs one past the limit and then stops: limit 4 over 10 colours gives 5, while 300
// colours under a limit of 300 give exactly 300. Fully transparent pixels are skipped unless
// colour_count_mode is set, and all-zero pixels are never counted. In the automatic mode alpha 39
// is left out and 40 counted; lossless counts both. With three faint colours ahead of a limit of
// 2, the count comes out 0.
TEST(core_png_analysis, count_colours_counts_distinct_values_up_to_the_limit) {
    struct colour_case {
        const char* name;
        std::vector<rgba> pixels;
        std::uint8_t mode;
        bool count_transparent;
        std::uint32_t limit;
        std::uint32_t colours;
    };
    const colour_case cases[] = {
        {"repeats and zero", {grey10, grey10, grey200, {0, 0, 0, 0}, grey10, reddish}, mode_lossless, false, 100, 3},
        {"alpha tells colours apart", {grey10, {10, 10, 10, 128}}, mode_lossless, false, 100, 2},
        {"transparent skipped", {grey10, {5, 5, 5, 0}}, mode_lossless, false, 100, 1},
        {"transparent counted, zero never", {grey10, {5, 5, 5, 0}, {0, 0, 0, 0}}, mode_lossless, true, 100, 2},
        {"lossy counts alpha above 39", {{1, 2, 3, 39}, {1, 2, 3, 40}, grey10}, mode_automatic, false, 100, 2},
        {"lossless counts faint ones", {{1, 2, 3, 39}, {1, 2, 3, 40}, grey10}, mode_lossless, false, 100, 3},
        {"stops past the limit", distinct_colours(10), mode_lossless, false, 4, 5},
        {"lossy stops with the first set", distinct_colours(10), mode_palette, false, 4, 5},
        {"faint colours fill the limit", distinct_colours(0, {{1, 1, 1, 9}, {2, 2, 2, 9}, {3, 3, 3, 9}, grey10, grey200}),
         mode_automatic, false, 2, 0},
        {"exactly the limit", distinct_colours(300), mode_lossless, false, 300, 300},
        {"many colours", distinct_colours(5000), mode_lossless, false, 8192, 5000},
    };
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.name);
        const image img = from_pixels(static_cast<std::uint32_t>(c.pixels.size()), 1, c.pixels);
        image_context ctx = context_for(img);
        ctx.mode = c.mode;
        ctx.colour_count_mode = c.count_transparent;
        ctx.colour_limit = c.limit;
        count_colours(img.pixels.data(), &ctx);
        EXPECT_EQ(ctx.colour_count, c.colours);
    }
}

// A limit far above any table size; the call must still finish and count the 4 colours.
TEST(core_png_analysis, count_colours_with_an_absurd_limit_allocates_by_the_image) {
    const image img = from_pixels(4, 1, distinct_colours(4));
    image_context ctx = context_for(img);
    ctx.mode = mode_lossless;
    ctx.colour_limit = 0xFFFFFFFF;
    count_colours(img.pixels.data(), &ctx);
    EXPECT_EQ(ctx.colour_count, 4u);
}

// Colour types are PNG's: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. The expected limit
// follows the chosen path: 96 for plain grey, 257 for grey with alpha or with one alpha value, 256
// for a palette image and 8192 otherwise. The expected colour count shows the one-past-limit stop,
// as in 258 at limit 257 and 257 at limit 256.
TEST(core_png_analysis, choose_colour_type_aims_by_grey_palette_and_alpha) {
    struct type_case {
        const char* name;
        std::vector<rgba> pixels;
        bool grey;
        std::uint64_t alpha_pixels;
        bool single_alpha;
        bool no_alpha;
        unsigned own_type;
        unsigned own_palette_entries;
        std::uint16_t plte_length;
        // expected
        std::uint8_t type;
        std::uint32_t limit;
        std::uint16_t plte_after;
        std::uint32_t colours;
    };
    std::vector<rgba> grey40;
    for (unsigned char i = 0; i < 40; ++i) grey40.push_back({i, i, i, 255});
    std::vector<rgba> grey_alpha40;
    // Forty grey levels with alpha 100..139, each a distinct grey-alpha pair.
    for (unsigned char i = 0; i < 40; ++i) grey_alpha40.push_back({i, i, i, static_cast<unsigned char>(100 + i)});
    std::vector<rgba> grey_alpha300;
    for (unsigned i = 0; i < 300; ++i) {
        const auto v = static_cast<unsigned char>(i % 256);
        // Values 0..255 at alpha 200, then 0..43 again at alpha 100, which makes 300 distinct
        // pairs.
        grey_alpha300.push_back({v, v, v, static_cast<unsigned char>(i < 256 ? 200 : 100)});
    }
    std::vector<rgba> rgba300 = distinct_colours(300);
    // Even first bytes stay opaque and odd ones get alpha 128, so half of the 300, that is 150,
    // are non-opaque; this matches alpha_pixels below.
    for (rgba& p : rgba300) p[3] = static_cast<unsigned char>(p[0] % 2 == 0 ? 255 : 128);

    // A palette image keeps plte_length set to its own entry count (16), and any other type drops
    // a suggested palette to 0. Dropping alpha makes the transparent pixel count as a third
    // colour.
    const type_case cases[] = {
        {"grey with 40 colours keeps grey", grey40, true, 0, false, false, 0, 0, 0, 0, 96, 0, 40},
        {"RGB with 40 colours gets a palette", distinct_colours(40), false, 0, false, false, 2, 0, 0, 3, 8192, 0, 40},
        {"RGB with 300 colours", distinct_colours(300), false, 0, false, false, 2, 0, 0, 2, 8192, 0, 300},
        {"RGBA with 300 colours", rgba300, false, 150, false, false, 6, 0, 0, 6, 8192, 0, 300},
        {"one alpha is a key", rgba300, false, 150, true, false, 6, 0, 0, 2, 8192, 0, 300},
        {"grey with one alpha", grey40, true, 5, true, false, 4, 0, 0, 0, 257, 0, 40},
        {"few grey-alpha colours become a palette", grey_alpha40, true, 40, false, false, 4, 0, 0, 3, 257, 0, 40},
        {"grey-alpha with 300 colours", grey_alpha300, true, 300, false, false, 4, 0, 0, 4, 257, 0, 258},
        {"palette PNG", distinct_colours(300), false, 0, false, false, 3, 16, 48, 3, 256, 16, 257},
        {"suggested palette dropped", distinct_colours(300), false, 0, false, false, 2, 0, 48, 2, 8192, 0, 300},
        {"alpha dropped counts transparent pixels", distinct_colours(2, {{5, 6, 7, 0}}), false, 0, false, true, 2, 0, 0,
         3, 8192, 0, 3},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.name);
        const image img = from_pixels(static_cast<std::uint32_t>(c.pixels.size()), 1, c.pixels);
        image_context ctx = context_for(img);
        ctx.mode = mode_lossless;
        ctx.grey = c.grey;
        ctx.alpha_pixels = c.alpha_pixels;
        ctx.single_alpha_value = c.single_alpha;
        ctx.no_alpha = c.no_alpha;
        ctx.plte_length = c.plte_length;
        lodepng::State state;
        set_palette(state.info_png.color, c.own_type, std::vector<rgba>(c.own_palette_entries, grey10));
        choose_colour_type(img.pixels.data(), state, &ctx);
        EXPECT_EQ(int{ctx.target_colour_type}, int{c.type});
        EXPECT_EQ(ctx.colour_limit, c.limit);
        EXPECT_EQ(ctx.plte_length, c.plte_after);
        EXPECT_EQ(ctx.colour_count, c.colours);
        // colour_count_mode ends up equal to no_alpha in every case.
        EXPECT_EQ(ctx.colour_count_mode, c.no_alpha);
    }
}

// ---- neighbour_statistics ---------------------------------------------------------------

// Colours whose every right and lower neighbour differs by far (red steps of 37).
image busy_image(std::uint32_t width, std::uint32_t height) {
    // The channel products wrap modulo 256.
    std::vector<rgba> colours;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        colours.push_back({static_cast<unsigned char>(i * 37), static_cast<unsigned char>(i * 91), 5, 255});
    }
    return from_pixels(width, height, colours);
}

// Each pixel's red is one more than its left neighbour's; widths up to 256 keep every value
// distinct.
image red_ramp(std::uint32_t width) {
    std::vector<rgba> colours;
    for (std::uint32_t i = 0; i < width; ++i) colours.push_back({static_cast<unsigned char>(i), 0, 0, 255});
    return from_pixels(width, 1, colours);
}

// Percentages are of the pixel count, truncated. In "one row": one equal pair of 4 gives 25, one
// slight change gives 25, and 3 pixels near the grey10 background give 75. The background colour
// comes from the first visible pixel: (20, 30, 40) past a transparent red. With nothing visible it
// is white, and the background share is 0.
TEST(core_png_analysis, neighbour_statistics_measures_similarity_and_background) {
    struct neighbour_case {
        const char* name;
        image img;
        std::uint64_t equal;
        std::uint64_t differ;
        std::uint64_t slight;
        std::uint64_t background;
        rgba background_rgb;  // alpha unused
    };
    std::vector<rgba> column6(6, grey10);
    column6[5] = reddish;
    std::vector<rgba> row6 = column6;
    const neighbour_case cases[] = {
        {"flat 2x2", filled(2, 2, grey10), 75, 0, 0, 100, grey10},
        {"one row", from_pixels(4, 1, {grey10, reddish, reddish, {50, 50, 50, 255}}), 25, 0, 25, 75, grey10},
        {"checkerboard", from_pixels(2, 2, {{0, 0, 0, 255}, grey200, grey200, {0, 0, 0, 255}}), 0, 25, 0, 50,
         {0, 0, 0, 0}},
        {"background from the first visible pixel",
         from_pixels(3, 1, {{255, 0, 0, 0}, {20, 30, 40, 255}, {22, 30, 40, 255}}), 0, 0, 33, 66, {20, 30, 40, 0}},
        {"nothing visible", filled(2, 1, {9, 9, 9, 0}), 50, 0, 0, 0, {255, 255, 255, 0}},
        {"column reaches four rows down", from_pixels(1, 4, {grey10, grey10, grey10, reddish}), 50, 0, 75, 100, grey10},
        {"column reach ends at four", from_pixels(1, 6, column6), 66, 0, 66, 100, grey10},
        {"row reach ends at four", from_pixels(6, 1, row6), 66, 0, 66, 100, grey10},
    };
    for (const neighbour_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_context ctx = context_for(c.img);
        // A preset of 7 that no expected value uses shows a field the call leaves unwritten.
        ctx.slight_change_percent = ctx.equal_percent = ctx.differ_percent = ctx.background_percent = 7;
        neighbour_statistics(c.img.pixels.data(), &ctx);
        EXPECT_EQ(ctx.equal_percent, c.equal);
        EXPECT_EQ(ctx.differ_percent, c.differ);
        EXPECT_EQ(ctx.slight_change_percent, c.slight);
        EXPECT_EQ(ctx.background_percent, c.background);
        EXPECT_EQ(ctx.background_rgb[0], c.background_rgb[0]);
        EXPECT_EQ(ctx.background_rgb[1], c.background_rgb[1]);
        EXPECT_EQ(ctx.background_rgb[2], c.background_rgb[2]);
    }
}

// In these cases the red excess is red minus green plus blue: 151 - 100 = 51 adds nothing, while
// 152 - 100 = 52 adds one edge. The pixel also needs alpha of at least 128. Its right neighbour
// must be bluer, greener or darker, not a bright neutral. A reddish pixel in the last column, with
// no right neighbour, adds nothing.
TEST(core_png_analysis, neighbour_statistics_counts_reddish_edges) {
    struct edge_case {
        const char* name;
        rgba pixel;
        rgba right;
        std::uint64_t added;
    };
    const edge_case cases[] = {
        {"beside blue", {200, 50, 50, 255}, {10, 10, 200, 255}, 1},
        {"beside green", {200, 50, 50, 255}, {10, 200, 10, 255}, 1},
        {"beside darker", {200, 50, 50, 255}, {60, 20, 20, 255}, 1},
        {"beside neutral and bright", {200, 50, 50, 255}, {100, 100, 100, 255}, 0},
        {"red excess of 51", {151, 50, 50, 255}, {10, 10, 200, 255}, 0},
        {"red excess of 52", {152, 50, 50, 255}, {10, 10, 200, 255}, 1},
        {"alpha 127", {200, 50, 50, 127}, {10, 10, 200, 255}, 0},
        {"alpha 128", {200, 50, 50, 128}, {10, 10, 200, 255}, 1},
        {"right pixel is no edge", {10, 10, 200, 255}, {200, 50, 50, 255}, 0},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.name);
        const image img = from_pixels(2, 1, {c.pixel, c.right});
        image_context ctx = context_for(img);
        // Starting at 5 shows the count is added to, not reset.
        ctx.edge_risk_pixels = 5;
        neighbour_statistics(img.pixels.data(), &ctx);
        EXPECT_EQ(ctx.edge_risk_pixels, 5 + c.added);
    }
}

// 16 colours count as few and 17 do not. The photo rule needs the colour count at the limit: 8191
// under 8192 fails. On busy 10 × 10, a transparent share of 8 keeps the rule and 9 loses it.
// Nineteen of 20 ramp pixels have a right neighbour, which is 95 %, against 99 of 100 for the long
// ramp; only the long ramp drops alpha.
TEST(core_png_analysis, neighbour_statistics_rules_set_few_colours_photo_and_no_alpha) {
    struct rule_case {
        const char* name;
        image img;
        std::uint32_t colours;
        std::uint32_t limit;
        std::uint64_t transparent_percent;
        bool few;
        bool photo_set;  // the rule sets photo_like; otherwise it keeps its value, or few colours clear it
        bool no_alpha;
    };
    // busy 10x10: 81 % differ (the last column and row have no pair), 0 % equal.
    const rule_case cases[] = {
        {"16 colours are few", filled(2, 2, grey10), 16, 96, 0, true, false, false},
        {"17 colours are not", filled(2, 2, grey10), 17, 96, 0, false, false, false},
        {"busy at the limit is a photo", busy_image(10, 10), 8192, 8192, 8, false, true, false},
        {"transparency eats the margin", busy_image(10, 10), 8192, 8192, 9, false, false, false},
        {"below the limit", busy_image(10, 10), 8191, 8192, 0, false, false, false},
        {"ramp of 100 is smooth", red_ramp(100), 100, 8192, 0, false, false, true},
        {"ramp of 20 is 95 %", red_ramp(20), 20, 8192, 0, false, false, false},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with photo_like starting false and true, to tell a value the rule sets
        // from one it merely keeps.
        for (const bool photo_before : {false, true}) {
            image_context ctx = context_for(c.img);
            ctx.colour_count = c.colours;
            ctx.colour_limit = c.limit;
            ctx.transparent_percent = c.transparent_percent;
            ctx.few_colours = false;
            ctx.photo_like = photo_before;
            ctx.no_alpha = false;
            // Starting at 1 lets the check below see whether the smooth-image rule drops
            // alpha_mode to 0.
            ctx.alpha_mode = 1;
            neighbour_statistics(c.img.pixels.data(), &ctx);
            EXPECT_EQ(ctx.few_colours, c.few);
            // Expected: set by the rule, or true before and not cleared by few colours.
            const bool photo = c.photo_set || (photo_before && !c.few);
            EXPECT_EQ(ctx.photo_like, photo) << "photo_like before: " << photo_before;
            EXPECT_EQ(ctx.no_alpha, c.no_alpha);
            EXPECT_EQ(int{ctx.alpha_mode}, c.no_alpha ? 0 : 1);
        }
    }
}

// ---- Settling ---------------------------------------------------------------------------

TEST(core_png_analysis, settle_alpha_mode_keeps_transparency_only_where_it_exists) {
    // In these cases no_alpha forces 0. Otherwise a tRNS length forces 1, no alpha pixels and no
    // tRNS give 0, and alpha pixels without tRNS keep the starting value.
    struct mode_case {
        std::uint64_t alpha_pixels;
        std::uint16_t trns;
        bool no_alpha;
        std::uint8_t before;
        std::uint8_t after;
    };
    const mode_case cases[] = {
        {0, 0, false, 1, 0}, {0, 3, false, 0, 1}, {0, 3, true, 1, 0}, {5, 0, true, 1, 0},
        {5, 3, false, 0, 1}, {5, 0, false, 0, 0}, {5, 0, false, 1, 1},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alpha_pixels << " alpha pixels, tRNS " << c.trns << ", no_alpha "
                                        << c.no_alpha << ", before " << int{c.before});
        image_context ctx = context_for(filled(1, 1, grey10));
        ctx.alpha_pixels = c.alpha_pixels;
        ctx.trns_length = c.trns;
        ctx.no_alpha = c.no_alpha;
        ctx.alpha_mode = c.before;
        settle_alpha_mode(&ctx);
        EXPECT_EQ(int{ctx.alpha_mode}, int{c.after});
    }
}

// In these cases to_srgb survives only for a non-grey image with a profile. keep_icc needs a
// profile, no sRGB conversion and strip level 1; level 2 clears it. A grey image clears has_icc
// and to_grey. single_alpha_value is cleared when no pixel has alpha.
TEST(core_png_analysis, settle_context_flags_resolves_profile_and_grey_flags) {
    struct flags_in {
        bool has_icc;
        bool to_srgb;
        std::uint8_t strip_level;
        bool grey;
        std::uint64_t alpha_pixels;
    };
    struct flags_out {
        bool to_srgb;
        bool keep_icc;
        bool has_icc;
        bool to_grey;
        bool single_alpha;
    };
    struct settle_case {
        const char* name;
        flags_in in;
        flags_out out;
    };
    const settle_case cases[] = {
        {"no profile, nothing to convert", {false, true, 1, false, 5}, {false, false, false, true, true}},
        {"profile applied is not carried", {true, true, 1, false, 5}, {true, false, true, true, true}},
        {"profile carried", {true, false, 1, false, 5}, {false, true, true, true, true}},
        {"profile stripped", {true, false, 2, false, 5}, {false, false, true, true, true}},
        {"grey keeps its profile unconverted", {true, false, 1, true, 5}, {false, true, false, false, true}},
        {"grey to sRGB", {true, true, 1, true, 5}, {false, false, false, false, true}},
        {"opaque has no single alpha", {false, false, 1, false, 0}, {false, false, false, true, false}},
    };
    for (const settle_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_context ctx = context_for(filled(1, 1, grey10));
        ctx.has_icc = c.in.has_icc;
        ctx.to_srgb = c.in.to_srgb;
        ctx.strip_level = c.in.strip_level;
        ctx.grey = c.in.grey;
        ctx.alpha_pixels = c.in.alpha_pixels;
        // These three start true so that clearing them is visible.
        ctx.keep_icc = true;
        ctx.to_grey = true;
        ctx.single_alpha_value = true;
        settle_context_flags(&ctx);
        EXPECT_EQ(ctx.to_srgb, c.out.to_srgb);
        EXPECT_EQ(ctx.keep_icc, c.out.keep_icc);
        EXPECT_EQ(ctx.has_icc, c.out.has_icc);
        EXPECT_EQ(ctx.to_grey, c.out.to_grey);
        EXPECT_EQ(ctx.single_alpha_value, c.out.single_alpha);
    }
}

// ---- choose_png_mode --------------------------------------------------------------------

TEST(core_png_analysis, choose_png_mode_scores_the_statistics) {
    // Percentages go in as given, and the expected slight and differ values come after the call.
    struct stats {
        std::uint64_t slight;
        std::uint64_t differ;
        std::uint64_t equal;
        std::uint64_t background;
        std::uint64_t transparent;
        std::uint32_t colours;
        std::uint64_t black_translucent;
        bool animated;
    };
    struct mode_case {
        const char* name;
        stats in;
        std::uint8_t mode;
        std::uint64_t slight_after;
        std::uint64_t differ_after;
    };
    // A transparent share of 40 brings slight 30 and differ 20 down to 0, yet leaves 70 and 70 as
    // they are. Single steps flip the mode: 999 against 1000 faint black pixels, 256 against 257
    // colours, and 7,480 colours with or without animation.
    const mode_case cases[] = {
        {"transparency taken off both", {30, 20, 10, 30, 40, 7000, 0, false}, 2, 0, 0},
        {"percentages of 70 stay", {70, 70, 10, 30, 40, 7000, 0, false}, 2, 70, 70},
        {"lambda 1, score -1", {10, 10, 50, 30, 0, 7000, 0, false}, 2, 10, 10},
        {"smooth, few colours, little background", {5, 5, 80, 30, 0, 1000, 0, false}, 3, 5, 5},
        {"smooth, many colours, little background", {5, 5, 80, 30, 0, 7000, 0, false}, 2, 5, 5},
        {"very smooth, many colours", {5, 5, 90, 30, 0, 7000, 0, false}, 3, 5, 5},
        {"7,480 colours", {5, 5, 90, 30, 0, 7480, 0, false}, 2, 5, 5},
        {"7,480 colours animated", {5, 0, 100, 30, 0, 7480, 0, true}, 3, 5, 0},
        {"7,480 colours still", {5, 0, 100, 30, 0, 7480, 0, false}, 2, 5, 0},
        {"8,192 colours", {5, 5, 90, 42, 0, 8192, 0, false}, 2, 5, 5},
        {"999 faint black pixels", {5, 5, 90, 30, 0, 7000, 999, false}, 3, 5, 5},
        {"1,000 faint black pixels", {5, 5, 90, 30, 0, 7000, 1000, false}, 2, 5, 5},
        {"background 46, few colours", {5, 5, 80, 46, 0, 1000, 0, false}, 3, 5, 5},
        {"background 60, many colours, flat", {5, 5, 80, 60, 0, 7000, 0, false}, 3, 5, 5},
        {"background 60, many colours, busy", {20, 20, 50, 60, 0, 7000, 0, false}, 2, 20, 20},
        {"slight 96 is lossless", {96, 1, 99, 30, 0, 7000, 0, false}, 1, 96, 1},
        {"256 colours are lossless", {10, 10, 50, 30, 0, 256, 0, false}, 1, 10, 10},
        {"257 colours are not", {10, 10, 50, 30, 0, 257, 0, false}, 2, 10, 10},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_context ctx = context_for(filled(1, 1, grey10));
        ctx.mode = mode_automatic;
        ctx.grey = false;
        ctx.slight_change_percent = c.in.slight;
        ctx.differ_percent = c.in.differ;
        ctx.equal_percent = c.in.equal;
        ctx.background_percent = c.in.background;
        ctx.transparent_percent = c.in.transparent;
        ctx.colour_count = c.in.colours;
        ctx.black_translucent_pixels = c.in.black_translucent;
        ctx.animated = c.in.animated;
        choose_png_mode(&ctx);
        EXPECT_EQ(int{ctx.mode}, int{c.mode});
        EXPECT_EQ(ctx.slight_change_percent, c.slight_after);
        EXPECT_EQ(ctx.differ_percent, c.differ_after);
    }
}

// The same grey statistics give mode_lossless with no resize and mode_palette with a resize target
// of 100.
TEST(core_png_analysis, choose_png_mode_keeps_grey_lossless_unless_resized) {
    for (const std::uint16_t resize : {std::uint16_t{0}, std::uint16_t{100}}) {
        image_context ctx = context_for(filled(1, 1, grey10));
        ctx.mode = mode_automatic;
        ctx.grey = true;
        ctx.resize_target = resize;
        ctx.equal_percent = 80;
        ctx.slight_change_percent = 5;
        ctx.differ_percent = 5;
        ctx.background_percent = 30;
        ctx.colour_count = 1000;
        choose_png_mode(&ctx);
        EXPECT_EQ(int{ctx.mode}, resize == 0 ? int{mode_lossless} : int{mode_palette});
    }
}

// A mode already chosen is kept, and the transparent share of 40 leaves slight_change_percent at
// 30, where the automatic case above brings 30 down to 0.
TEST(core_png_analysis, choose_png_mode_leaves_a_chosen_mode_alone) {
    image_context ctx = context_for(filled(1, 1, grey10));
    ctx.mode = mode_lossless;
    ctx.slight_change_percent = 30;
    ctx.transparent_percent = 40;
    choose_png_mode(&ctx);
    EXPECT_EQ(ctx.mode, mode_lossless);
    EXPECT_EQ(ctx.slight_change_percent, 30u);
}

}  // namespace
