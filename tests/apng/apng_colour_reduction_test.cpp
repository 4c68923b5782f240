// Colour-type reduction across frames: every rule's branch as one table. Each case builds the
// canvases directly, reduces them, expands the output form back to RGBA with the palette, tRNS
// or key the reduction left, and requires the very pictures it started from (pixels of alpha 0
// count as equal whatever their colour). Canvas 0 is not part of the animation and must not be
// touched.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/apng/colour_reduction.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using rgba = std::array<std::uint8_t, 4>;

// Checks `apngopt::reduce_colour_type`, which picks an output colour type for the animation
// canvases and rewrites them in place. Each case fills canvases 1..frames of a 16 × 16 animation
// in one input form and records what a viewer should see. After the call, `expand` reads each
// output pixel back to RGBA through the palette, tRNS or key left in the context. The table test
// compares the chosen type, the palette and tRNS sizes, and every pixel. The rule tests pin down
// entry order and key choice.
constexpr std::uint32_t width = 16;
constexpr std::uint32_t height = 16;
constexpr std::uint32_t frames = 2;
constexpr std::uint32_t pixels = width * height;
// Fill byte for every canvas; canvas 0 must still hold it after the reduction, which proves the
// call never wrote outside the range it was given.
constexpr std::uint8_t untouched = 0xEE;

struct animation {
    std::uint8_t colour_type = 6;
    std::uint32_t channels = 4;
    // Canvases follow one another with a stride of pixels × channels bytes, so canvas k starts at
    // byte k × pixels × channels.
    bytes canvases;             // frames + 1 canvases of the input form
    // Holds frames × pixels entries in scan order. Entry i belongs to canvas 1 + i / pixels.
    std::vector<rgba> shown;    // what a viewer shows, pixel by pixel over canvases 1..frames
    apngopt::context ctx;
};

// Fills canvases 1..frames from `pixel(i)` for the pixels i = 0 .. frames x pixels - 1 in scan
// order, each an RGBA value; `native(i, p)` writes the input form and returns what it shows.
animation make(std::uint8_t colour_type, std::uint32_t channels,
               const std::function<rgba(std::uint32_t, std::uint8_t*, apngopt::context&)>& pixel) {
    animation a;
    a.colour_type = colour_type;
    a.channels = channels;
    // Canvas 0 gets the fill byte as well and is never written, because the loop below starts one
    // canvas in.
    a.canvases.assign(std::size_t{frames + 1} * pixels * channels, untouched);
    for (std::uint32_t i = 0; i < frames * pixels; ++i) {
        // The offset (pixels + i) × channels skips canvas 0. Pixel i = 300 lands in canvas 2 at
        // pixel 44, since 256 + 300 = 556 = 2 × 256 + 44.
        a.shown.push_back(pixel(i, a.canvases.data() + (std::size_t{pixels} + i) * channels, a.ctx));
    }
    return a;
}

// Truecolour with alpha (type 6), four bytes per pixel, shown exactly as stored.
animation rgba_animation(const std::function<rgba(std::uint32_t)>& colour) {
    return make(6, 4, [&](std::uint32_t i, std::uint8_t* p, apngopt::context&) {
        const rgba c = colour(i);
        std::copy(c.begin(), c.end(), p);
        return c;
    });
}

// Indexed input (type 3). Entry e has colour (e, 255 − e, 7e mod 256), so the red channel names
// the original index. This lets tests follow entries after they are reordered.
animation palette_animation(std::uint32_t entries, const bytes& trns, const std::function<std::uint8_t(std::uint32_t)>& index) {
    return make(3, 1, [&, entries](std::uint32_t i, std::uint8_t* p, apngopt::context& ctx) {
        for (std::uint32_t e = 0; e < entries; ++e) {
            ctx.palette[e][0] = static_cast<std::uint8_t>(e);
            ctx.palette[e][1] = static_cast<std::uint8_t>(255 - e);
            ctx.palette[e][2] = static_cast<std::uint8_t>(e * 7);
        }
        ctx.palette_count = entries;
        // The alpha table covers only the first trns.size() entries. `expand` treats any later
        // entry as opaque.
        std::copy(trns.begin(), trns.end(), ctx.trns.begin());
        ctx.trns_count = static_cast<std::uint32_t>(trns.size());
        const std::uint8_t v = index(i);
        *p = v;
        // The shown alpha reads ctx.trns[v] directly, so an index past the given tRNS bytes takes
        // whatever that slot already holds.
        return rgba{ctx.palette[v][0], ctx.palette[v][1], ctx.palette[v][2], ctx.trns[v]};
    });
}

// Grey input (type 0). A key is stored the way PNG stores a 16-bit grey tRNS sample, with the high
// byte 0 and the key in byte 1.
animation grey_animation(std::optional<std::uint8_t> key, const std::function<std::uint8_t(std::uint32_t)>& grey) {
    return make(0, 1, [&](std::uint32_t i, std::uint8_t* p, apngopt::context& ctx) {
        if (key) {
            ctx.trns[0] = 0;
            ctx.trns[1] = *key;
            ctx.trns_count = 2;
        }
        const std::uint8_t v = grey(i);
        *p = v;
        // A pixel equal to the key is what a viewer shows as transparent; every other value is
        // opaque.
        return rgba{v, v, v, static_cast<std::uint8_t>(key && v == *key ? 0 : 255)};
    });
}

// Grey plus alpha (type 4), two bytes per pixel, shown with the grey copied into all three colour
// channels.
animation grey_alpha_animation(const std::function<std::array<std::uint8_t, 2>(std::uint32_t)>& ga) {
    return make(4, 2, [&](std::uint32_t i, std::uint8_t* p, apngopt::context&) {
        const auto v = ga(i);
        p[0] = v[0];
        p[1] = v[1];
        return rgba{v[0], v[0], v[0], v[1]};
    });
}

// RGB input (type 2). The optional key fills six tRNS bytes as three 16-bit samples, each with
// high byte 0.
animation rgb_animation(std::optional<std::array<std::uint8_t, 3>> key,
                        const std::function<std::array<std::uint8_t, 3>(std::uint32_t)>& colour) {
    return make(2, 3, [&](std::uint32_t i, std::uint8_t* p, apngopt::context& ctx) {
        if (key) {
            // Big-endian 16-bit red, green and blue, so the 8-bit key values sit at odd offsets 1,
            // 3 and 5.
            const std::uint8_t t[6] = {0, (*key)[0], 0, (*key)[1], 0, (*key)[2]};
            std::copy(t, t + 6, ctx.trns.begin());
            ctx.trns_count = 6;
        }
        const auto c = colour(i);
        std::copy(c.begin(), c.end(), p);
        // Only a pixel matching all three key samples shows as transparent.
        return rgba{c[0], c[1], c[2], static_cast<std::uint8_t>(key && c == *key ? 0 : 255)};
    });
}

// What a viewer shows for pixel `p` of the output form.
rgba expand(const apngopt::context& ctx, const apngopt::apng_output_format& f, const std::uint8_t* p) {
    switch (f.colour_type) {
        case 0: {
            // A grey key counts only with exactly two tRNS bytes, and the 8-bit value is compared
            // with the low byte.
            const bool key = ctx.trns_count == 2 && p[0] == ctx.trns[1];
            return {p[0], p[0], p[0], static_cast<std::uint8_t>(key ? 0 : 255)};
        }
        case 2: {
            // An RGB key needs all six tRNS bytes and matches on the low byte of each sample.
            const bool key = ctx.trns_count == 6 && p[0] == ctx.trns[1] && p[1] == ctx.trns[3] && p[2] == ctx.trns[5];
            return {p[0], p[1], p[2], static_cast<std::uint8_t>(key ? 0 : 255)};
        }
        case 3: {
            // An index at or past the palette size would read an undefined entry, so it fails the
            // case.
            EXPECT_LT(p[0], ctx.palette_count);
            // Indices past the end of tRNS are opaque, as in PNG.
            const std::uint8_t a = p[0] < ctx.trns_count ? ctx.trns[p[0]] : 255;
            return {ctx.palette[p[0]][0], ctx.palette[p[0]][1], ctx.palette[p[0]][2], a};
        }
        case 4:
            return {p[0], p[0], p[0], p[1]};
        default:
            // Type 6 and anything unexpected are read as four stored bytes.
            return {p[0], p[1], p[2], p[3]};
    }
}

// One table row: the input to build, and the output colour type, palette size, tRNS size and
// presence of a transparent value the reduction must yield.
struct reduction_case {
    const char* name;
    std::function<animation()> build;
    std::uint8_t want_type;
    int want_palette_count;  // -1: not checked
    int want_trns_count;     // -1: not checked
    bool want_transparent;
};

// Keeps only the low 8 bits, so u8(300) = 44. The patterns below use this to wrap values into a
// byte.
std::uint8_t u8(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

// Counts worked through: the first row has red 0..199 opaque, so the palette holds 200 colours
// plus a transparent key entry, which makes 201 entries. Only that entry is non-opaque, so tRNS
// holds one byte.
const reduction_case cases[] = {
    // All opaque: RGB, then a palette whose entry 0 is the unused key with alpha 0.
    {"rgba_opaque_200_colours_become_palette_with_unused_key",
     [] { return rgba_animation([](std::uint32_t i) { return rgba{u8(i % 200), 50, 60, 255}; }); }, 3, 201, 1, true},
    // 255 colours and the key fill 256 entries; 256 colours and the key do not.
    {"rgba_opaque_255_colours_become_palette",
     [] { return rgba_animation([](std::uint32_t i) { return rgba{u8(i % 255), 1, 2, 255}; }); }, 3, 256, 1, true},
    {"rgba_opaque_256_colours_become_rgb_with_key",
     [] { return rgba_animation([](std::uint32_t i) { return rgba{u8(i % 256), 1, 2, 255}; }); }, 2, 0, 6, true},
    // Only alpha 0 and 255, no opaque black: transparent black in front.
    {"rgba_binary_alpha_100_colours",
     [] {
         return rgba_animation([](std::uint32_t i) {
             // Every seventh pixel is transparent, and the rest take red 10..109. That gives 100
             // opaque colours plus one transparent entry, 101 in all.
             return i % 7 == 0 ? rgba{9, 9, 9, 0} : rgba{u8(10 + i % 100), 20, 30, 255};
         });
     },
     3, 101, 1, true},
    // Opaque black forces the key search: the transparent pixels take 8, 0, 0.
    {"rgba_binary_alpha_with_opaque_black",
     [] {
         return rgba_animation([](std::uint32_t i) {
             if (i % 7 == 0) return rgba{0, 0, 0, 0};
             return i % 100 == 0 ? rgba{0, 0, 0, 255} : rgba{u8(10 + i % 100), 20, 30, 255};
         });
     },
     3, -1, 1, true},
    {"rgba_binary_alpha_300_colours_rgb_with_zero_key",
     [] {
         return rgba_animation([](std::uint32_t i) {
             // i % 300 reaches 299 over 512 pixels. Red is its low byte and green is 1 above 255,
             // which gives up to 300 opaque colours, too many for a palette. Blue is always 5, so
             // no opaque pixel is black.
             return i % 7 == 0 ? rgba{0, 0, 0, 0} : rgba{u8(i % 300), u8(i % 300 / 256), 5, 255};
         });
     },
     2, 0, 6, true},
    {"rgba_binary_alpha_300_colours_with_black",
     [] {
         return rgba_animation([](std::uint32_t i) {
             if (i % 7 == 0) return rgba{0, 0, 0, 0};
             // Pixel 1 is opaque black, so 0, 0, 0 cannot serve as the key for the transparent
             // pixels. The reduction must find another unused colour while keeping type 2.
             return i % 300 == 1 ? rgba{0, 0, 0, 255} : rgba{u8(i % 300), u8(i % 300 / 256), 5, 255};
         });
     },
     2, 0, 6, true},
    // Translucent values: a palette up to 256 of them, in scan order.
    {"rgba_translucent_256_values",
     [] { return rgba_animation([](std::uint32_t i) { return rgba{u8(i % 256), 0, 0, 128}; }); }, 3, 256, 256, false},
    {"rgba_translucent_257_values_stay_rgba",
     [] {
         // i runs to 511, so only pixel 256 takes the odd value. That gives 256 reds at alpha 128
         // plus 1, 2, 3 at alpha 200: 257 translucent values, one too many for a palette.
         return rgba_animation([](std::uint32_t i) { return i % 257 == 256 ? rgba{1, 2, 3, 200} : rgba{u8(i % 257), 0, 0, 128}; });
     },
     6, 0, 0, true},
    {"rgba_translucent_257_grey_values_become_grey_alpha",
     [] {
         return rgba_animation([](std::uint32_t i) {
             const std::uint32_t j = i % 257;
             if (i % 11 == 0) return rgba{40, 50, 60, 0};
             // j = 256 wraps to grey 0 with alpha 129, making 257 translucent grey pairs. Because
             // every colour is grey, grey plus alpha can hold them where a palette cannot.
             return rgba{u8(j), u8(j), u8(j), u8(j < 256 ? 128 : 129)};
         });
     },
     4, 0, 0, true},
    // No alpha-0 value: index 50, used by no pixel, becomes transparent and sorts to the front.
    {"rgba_translucent_50_values_get_unused_transparent_entry",
     [] { return rgba_animation([](std::uint32_t i) { return rgba{u8(i % 50), 9, 9, u8(100 + i % 50)}; }); }, 3, 51, 51,
     true},
    {"palette_all_256_used_without_alpha_0",
     [] { return palette_animation(256, {}, [](std::uint32_t i) { return u8(i); }); }, 3, 256, 0, false},
    {"palette_10_entries_without_trns",
     [] { return palette_animation(10, {}, [](std::uint32_t i) { return u8(i % 10); }); }, 3, 11, 1, true},
    {"palette_translucent_entries_kept",
     [] { return palette_animation(4, {0, 128, 255, 7}, [](std::uint32_t i) { return u8(i % 4); }); }, 3, 4, 4, true},
    {"grey_without_17_takes_key_17",
     [] { return grey_animation(std::nullopt, [](std::uint32_t i) { return u8(i % 256 == 17 ? 18 : i % 256); }); }, 0, 0,
     2, true},
    {"grey_using_every_value_has_no_key",
     [] { return grey_animation(std::nullopt, [](std::uint32_t i) { return u8(i); }); }, 0, 0, 0, false},
    {"grey_keeps_its_key",
     [] { return grey_animation(std::uint8_t{5}, [](std::uint32_t i) { return u8(i % 7); }); }, 0, 0, 2, true},
    {"grey_alpha_all_opaque_becomes_grey",
     [] { return grey_alpha_animation([](std::uint32_t i) { return std::array<std::uint8_t, 2>{u8(i % 100), 255}; }); },
     0, 0, 2, true},
    {"grey_alpha_translucent_stays",
     [] {
         return grey_alpha_animation([](std::uint32_t i) {
             return std::array<std::uint8_t, 2>{u8(i), u8(i % 3 == 0 ? 0 : 90)};
         });
     },
     4, 0, 0, true},
    {"rgb_key_becomes_palette_entry_0",
     [] {
         return rgb_animation(std::array<std::uint8_t, 3>{1, 2, 3}, [](std::uint32_t i) {
             return i % 4 == 0 ? std::array<std::uint8_t, 3>{1, 2, 3} : std::array<std::uint8_t, 3>{u8(i % 30), 7, 7};
         });
     },
     3, 31, 1, true},
    {"rgb_many_colours_keep_rgb_and_find_a_key",
     [] { return rgb_animation(std::nullopt, [](std::uint32_t i) { return std::array<std::uint8_t, 3>{0, u8(i), u8(i >> 8)}; }); },
     2, 0, 6, true},
};

class colour_reduction : public ::testing::TestWithParam<reduction_case> {};

TEST_P(colour_reduction, output_expands_to_the_input_frames) {
    const reduction_case& c = GetParam();
    animation a = c.build();
    // Bytes in one input canvas. The output keeps this distance between canvases even when its
    // pixels are smaller.
    const std::size_t stride = std::size_t{pixels} * a.channels;
    const apngopt::canvas_range range{a.canvases.data(), stride, 1, frames, width, height};
    // The reduction rewrites the canvases and may rewrite the palette and tRNS in a.ctx. The
    // returned format tells how to read them.
    const apngopt::apng_output_format f = apngopt::reduce_colour_type(a.ctx, range, a.colour_type);

    EXPECT_EQ(f.colour_type, c.want_type);
    // Bytes per pixel indexed by PNG colour type. Types 1 and 5 do not exist and map to 0.
    const std::uint32_t bpp[] = {1, 0, 3, 1, 2, 0, 4};
    EXPECT_EQ(f.bytes_per_pixel, bpp[f.colour_type]);
    EXPECT_EQ(f.row_bytes, width * f.bytes_per_pixel);
    EXPECT_EQ(f.canvas_size, std::uint64_t{f.row_bytes} * height);
    EXPECT_EQ(f.has_transparent, c.want_transparent);
    if (c.want_palette_count >= 0) {
        EXPECT_EQ(a.ctx.palette_count, static_cast<std::uint32_t>(c.want_palette_count));
    }
    if (c.want_trns_count >= 0) {
        EXPECT_EQ(a.ctx.trns_count, static_cast<std::uint32_t>(c.want_trns_count));
    }
    if (f.colour_type != 3) {
        // An output that is not indexed must carry no palette at all.
        EXPECT_EQ(a.ctx.palette_count, 0u) << "no PLTE beside a non-palette output";
    }
    if (f.colour_type == 4 || f.colour_type == 6) {
        // Types with an alpha channel carry no tRNS.
        EXPECT_EQ(a.ctx.trns_count, 0u);
    }

    // The transparent value shows as transparent.
    if (f.has_transparent) {
        const std::uint32_t t = f.transparent_value;
        // transparent_value packs the samples low byte first: a palette index or grey value in
        // byte 0, and for RGB red, green and blue in bytes 0, 1 and 2. A key of 8, 0, 0 packs to
        // 8.
        const std::uint8_t value[4] = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8),
                                       static_cast<std::uint8_t>(t >> 16), 0};
        EXPECT_EQ(expand(a.ctx, f, value)[3], 0);
    }
    // Stops at the first changed byte of canvas 0 and names its offset.
    for (std::size_t i = 0; i < stride; ++i) ASSERT_EQ(a.canvases[i], untouched) << "canvas 0, byte " << i;
    for (std::uint32_t i = 0; i < frames * pixels; ++i) {
        const std::uint32_t k = 1 + i / pixels;
        // Canvas k still starts at k × stride of the input form. Inside it, output pixels are
        // packed at the output's own bytes per pixel.
        const std::uint8_t* p = a.canvases.data() + k * stride + std::size_t{i % pixels} * f.bytes_per_pixel;
        const rgba got = expand(a.ctx, f, p);
        const rgba& want = a.shown[i];
        // Two fully transparent pixels count as equal whatever colour each carries.
        if (want[3] == 0 && got[3] == 0) continue;
        ASSERT_EQ(got, want) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(table, colour_reduction, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(colour_reduction_rules, opaque_black_gets_the_first_free_key_colour) {
    // Red 10 + i % 100 would give 10 only where i % 100 == 0, and those pixels are black. That
    // leaves 99 opaque colours, 11..109, plus black.
    animation a = rgba_animation([](std::uint32_t i) {
        if (i % 7 == 0) return rgba{0, 0, 0, 0};
        return i % 100 == 0 ? rgba{0, 0, 0, 255} : rgba{u8(10 + i % 100), 20, 30, 255};
    });
    const apngopt::canvas_range range{a.canvases.data(), std::size_t{pixels} * 4, 1, frames, width, height};
    const auto f = apngopt::reduce_colour_type(a.ctx, range, 6);
    ASSERT_EQ(f.colour_type, 3);
    // Entry 0 is the key 8, 0, 0 with alpha 0; black stays an opaque entry of its own.
    EXPECT_EQ(a.ctx.palette[0][0], 8);
    EXPECT_EQ(a.ctx.palette[0][1], 0);
    EXPECT_EQ(a.ctx.palette[0][2], 0);
    EXPECT_EQ(a.ctx.trns[0], 0);
    // The 99 colours, black and the key entry make 101.
    EXPECT_EQ(a.ctx.palette_count, 101u);
}

TEST(colour_reduction_rules, equal_use_counts_keep_the_input_order) {
    // Entries 0..3 used equally often, entry 2 transparent: it goes first, the others keep order.
    animation a = palette_animation(4, {255, 255, 0, 255}, [](std::uint32_t i) { return u8(i % 4); });
    // Indexed input stores one byte per pixel, so the stride equals the pixel count.
    const apngopt::canvas_range range{a.canvases.data(), pixels, 1, frames, width, height};
    const auto f = apngopt::reduce_colour_type(a.ctx, range, 3);
    ASSERT_EQ(f.colour_type, 3);
    // Red still equals each entry's original index (see palette_animation). Transparent entry 2
    // moves first, and 0, 1 and 3 follow in their old order.
    const std::uint8_t want_red[] = {2, 0, 1, 3};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(a.ctx.palette[p][0], want_red[p]) << p;
    // After reordering, only entry 0 is not opaque, so one tRNS byte is enough.
    EXPECT_EQ(a.ctx.trns_count, 1u);
}

TEST(colour_reduction_rules, rgb_key_takes_the_first_empty_bitmap_byte) {
    // Colours (0..7, 0, 0) fill the first bitmap byte: the key is 8, 0, 0.
    animation a = rgb_animation(std::nullopt, [](std::uint32_t i) {
        // The other pixels all have red 0, so red 0..7 with green and blue 0 is taken. The first
        // colour left free in that run is 8, 0, 0.
        return i < 8 ? std::array<std::uint8_t, 3>{u8(i), 0, 0} : std::array<std::uint8_t, 3>{0, u8(i), u8(i >> 8)};
    });
    const apngopt::canvas_range range{a.canvases.data(), std::size_t{pixels} * 3, 1, frames, width, height};
    const auto f = apngopt::reduce_colour_type(a.ctx, range, 2);
    ASSERT_EQ(f.colour_type, 2);
    // With the packing shown above, key 8, 0, 0 reads as 8.
    EXPECT_EQ(f.transparent_value, 8u);
    // The key's red sample is stored big-endian, so 8 is its low byte at offset 1.
    EXPECT_EQ(a.ctx.trns[1], 8);
}

}  // namespace
