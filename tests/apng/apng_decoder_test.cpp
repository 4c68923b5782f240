// The APNG decoder against Pillow: every canvas equals the frame Pillow composes from the same
// file (pixels of alpha 0 compared as transparent), over colour types, bit depths, palettes with
// translucent entries, keys, frames smaller than the canvas and every dispose and blend op; the
// native canvases agree with the RGBA ones while `native_exact` holds. Plus the decoder's own
// rules: first frame ops, keys at full precision, the integer over operation, filters.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "core/apng/apng_decoder.h"
#include "core/apng/apng_blend.h"
#include "core/apng/frame_inflate.h"
#include "tests/apng/apng_test_support.h"

namespace {

using apng_test::animation_recipe;
using apng_test::bytes;
using apng_test::frame_recipe;

// How the samples of a frame may use transparency: any alpha, or only fully transparent and
// fully opaque values (what blending "over" may meet for Pillow to compose it exactly: Pillow
// pastes through the alpha as a mask, which is not the format's over operation for translucent
// pixels).
enum class alpha_use { any, binary };

// Drives the APNG decoder with generated animations and compares every decoded canvas with the
// frames Pillow composes from the same file. A colour configuration sets the type, depth, palette,
// tRNS, allowed values and key. `make_animation` turns it into one fixed eight-frame sequence of
// dispose and blend ops, with samples drawn from a seeded generator and limited to what Pillow
// composes exactly. `expect_matches` decodes, checks sizes and frame counts, compares RGBA
// canvases, and, for the opaque-capable types while `native_exact` is set, checks the native
// canvases against them. Further tests pin exact decoder behaviour on hand-built files, the
// integer blend and `inflate_unfilter`.
struct colour_config {
    const char* name;
    std::uint8_t colour_type;
    std::uint8_t bit_depth;
    bytes palette;
    bytes trns;
    // Values of the palette or the grey key that a frame may draw; empty: any sample value.
    std::vector<std::uint16_t> opaque_values;       // for "over" frames
    std::vector<std::uint16_t> translucent_values;  // extra values for "source" frames
    // Pillow paints a disposed rectangle with value 0 of the image's mode, which is transparent
    // only where 0 is the transparent value; elsewhere the fixture avoids dispose op 1.
    bool background_is_zero = false;
    // The tRNS key of grey (1 sample) or RGB (3 samples). Pillow composes "over" through a mask
    // that ignores the key, so "over" frames of the fixtures never draw the key colour.
    std::vector<std::uint16_t> key = {};
};

// Largest sample value at a depth: 1 for 1-bit, 255 for 8-bit, 65,535 for 16-bit.
[[nodiscard]] std::uint32_t max_sample(std::uint8_t depth) { return depth == 16 ? 0xFFFFu : (1u << depth) - 1; }

std::vector<std::uint16_t> make_samples(std::mt19937& rng, const colour_config& c, std::uint32_t w, std::uint32_t h,
                                        alpha_use use) {
    const std::uint32_t channels = apng_test::channels_of(c.colour_type);
    const bool has_alpha = c.colour_type == 4 || c.colour_type == 6;
    const std::uint32_t top = max_sample(c.bit_depth);
    std::vector<std::uint16_t> s;
    s.reserve(std::size_t{w} * h * channels);
    for (std::uint32_t p = 0; p < w * h; ++p) {
        // With a value pool, each pixel is one sample taken from the pool: a palette index or a
        // grey value. Translucent values join the pool only for frames that may use any alpha.
        if (!c.opaque_values.empty()) {
            std::vector<std::uint16_t> pool = c.opaque_values;
            if (use == alpha_use::any) pool.insert(pool.end(), c.translucent_values.begin(), c.translucent_values.end());
            s.push_back(pool[rng() % pool.size()]);
            continue;
        }
        std::vector<std::uint16_t> pixel;
        do {
            pixel.clear();
            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                std::uint32_t v = rng() % (top + 1);
                // The alpha sample is forced to 0 or full in binary mode. In "any" mode this
                // happens two times in three, so many fully transparent and fully opaque pixels
                // still appear beside translucent ones.
                if (has_alpha && ch == channels - 1) {
                    if (use == alpha_use::binary || rng() % 3 != 0) v = (rng() % 2) ? top : 0;
                }
                pixel.push_back(static_cast<std::uint16_t>(v));
            }
        } while (use == alpha_use::binary && !c.key.empty() && pixel == c.key);
        s.insert(s.end(), pixel.begin(), pixel.end());
    }
    return s;
}

// The same sequence of frames for every colour configuration: every dispose op before frames of
// both blend ops, rectangles smaller than the canvas and at its edges.
animation_recipe make_animation(const colour_config& c, std::uint32_t seed) {
    // A fixed seed makes each configuration produce the same file on every run.
    std::mt19937 rng(seed);
    animation_recipe recipe;
    recipe.width = 9;
    recipe.height = 7;
    recipe.colour_type = c.colour_type;
    recipe.bit_depth = c.bit_depth;
    recipe.palette = c.palette;
    recipe.trns = c.trns;
    struct step {
        std::uint32_t x, y, w, h;
        std::uint8_t dispose, blend;
    };
    // Each step is x, y, width, height, dispose op, blend op inside the 9 × 7 canvas. Step 7 is
    // the single bottom-right pixel.
    const step steps[] = {
        {0, 0, 9, 7, 0, 0}, {2, 1, 5, 4, 1, 1}, {0, 3, 9, 4, 2, 0}, {4, 0, 5, 7, 0, 1},
        {1, 1, 2, 2, 2, 1}, {0, 0, 9, 1, 1, 0}, {8, 6, 1, 1, 0, 1}, {3, 2, 4, 3, 0, 0},
    };
    std::uint16_t delay = 3;
    for (const step& s : steps) {
        frame_recipe f;
        f.x = s.x;
        f.y = s.y;
        f.width = s.w;
        f.height = s.h;
        // Dispose op 1 becomes 0 where Pillow's 0-filled background would not be transparent.
        f.dispose = (s.dispose == 1 && !c.background_is_zero) ? 0 : s.dispose;
        f.blend = s.blend;
        // Delays run 3/100, 4/100 and so on, so each frame's delay differs from the others.
        f.delay_num = delay++;
        f.delay_den = 100;
        // Over frames (blend 1) get only binary alpha, and source frames may use any alpha.
        f.samples = make_samples(rng, c, s.w, s.h, s.blend == 1 ? alpha_use::binary : alpha_use::any);
        recipe.frames.push_back(std::move(f));
    }
    return recipe;
}

std::vector<colour_config> colour_configs() {
    bytes palette;
    // Sixteen distinct RGB entries, 48 bytes.
    for (int i = 0; i < 16; ++i) {
        palette.push_back(static_cast<std::uint8_t>(i * 16));
        palette.push_back(static_cast<std::uint8_t>(255 - i * 9));
        palette.push_back(static_cast<std::uint8_t>(i * 37));
    }
    // Entry 0 transparent, 1 and 2 translucent, the rest opaque.
    const bytes palette_trns = {0, 128, 40, 255, 255};
    // Leaves out entries 1 and 2, the translucent ones, so over frames draw only fully transparent
    // or opaque entries.
    const std::vector<std::uint16_t> opaque_or_clear = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The first four entries, for 2-bit palettes.
    const bytes four(palette.begin(), palette.begin() + 12);
    // Fields in order: name, colour type, depth, palette, tRNS, opaque values, translucent values,
    // background-is-zero, key. A key of 77 means value 0 is opaque, so that configuration avoids
    // dispose op 1.
    return {
        {"rgba8", 6, 8, {}, {}, {}, {}, true},
        {"rgba16", 6, 16, {}, {}, {}, {}, true},
        {"grey_alpha8", 4, 8, {}, {}, {}, {}, true},
        {"grey_alpha16", 4, 16, {}, {}, {}, {}, true},
        {"palette8_translucent", 3, 8, palette, palette_trns, opaque_or_clear, {1, 2}, true},
        {"palette4_translucent", 3, 4, palette, palette_trns, opaque_or_clear, {1, 2}, true},
        {"palette2", 3, 2, four, {0}, {0, 1, 2, 3}, {}, true},
        {"palette1", 3, 1, bytes(palette.begin(), palette.begin() + 6), {0}, {0, 1}, {}, true},
        {"palette8_opaque", 3, 8, palette, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}, false},
        {"grey8_key0", 0, 8, {}, {0, 0}, {}, {}, true, {0}},
        {"grey4_key0", 0, 4, {}, {0, 0}, {}, {}, true, {0}},
        {"grey2_key0", 0, 2, {}, {0, 0}, {}, {}, true, {0}},
        {"grey1_key0", 0, 1, {}, {0, 0}, {}, {}, true, {0}},
        {"grey8_key77", 0, 8, {}, {0, 77}, {}, {}, false, {77}},
        {"grey8_opaque", 0, 8, {}, {}, {}, {}, false},
        {"rgb8_key0", 2, 8, {}, {0, 0, 0, 0, 0, 0}, {}, {}, true, {0, 0, 0}},
        {"rgb8_key", 2, 8, {}, {0, 10, 0, 20, 0, 30}, {}, {}, false, {10, 20, 30}},
        {"rgb8_opaque", 2, 8, {}, {}, {}, {}, false},
        {"rgb16_opaque", 2, 16, {}, {}, {}, {}, false},
    };
}

// Canvas `index` of the decoded animation as RGBA: the RGBA set, or the grey+alpha canvases
// spread to four channels.
bytes rgba_canvas(const apngopt::decoded_apng& d, std::uint32_t index) {
    const std::size_t pixels = std::size_t{d.width} * d.height;
    bytes out(pixels * 4);
    // Grey-plus-alpha canvases come from the native set at two bytes per pixel and are spread to
    // RGBA here.
    if (d.colour_type == 4) {
        const std::uint8_t* n = d.native_canvases.data() + index * pixels * 2;
        for (std::size_t i = 0; i < pixels; ++i) {
            out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = n[2 * i];
            out[4 * i + 3] = n[2 * i + 1];
        }
        return out;
    }
    std::memcpy(out.data(), d.rgba_canvases.data() + index * pixels * 4, pixels * 4);
    return out;
}

// Native canvas `index` shown as RGBA through the context's palette, tRNS and keys.
bytes native_as_rgba(const apngopt::context& ctx, const apngopt::decoded_apng& d, std::uint32_t index) {
    const std::size_t pixels = std::size_t{d.width} * d.height;
    const std::uint32_t channels = apng_test::channels_of(d.colour_type);
    const std::uint8_t* n = d.native_canvases.data() + index * pixels * channels;
    bytes out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* px = out.data() + 4 * i;
        switch (d.colour_type) {
            case 3:
                // The native byte is a palette index; alpha comes from the same slot in tRNS.
                std::memcpy(px, ctx.palette[n[i]], 3);
                px[3] = ctx.trns[n[i]];
                break;
            case 0:
                px[0] = px[1] = px[2] = n[i];
                // A grey pixel is transparent only when it equals the key's low byte.
                px[3] = (ctx.trns_count != 0 && n[i] == ctx.trns[1]) ? 0 : 255;
                break;
            default:
                std::memcpy(px, n + 3 * i, 3);
                // Types 2 (and any other) read three bytes and match the key on each sample's low
                // byte.
                px[3] = (ctx.trns_count != 0 && px[0] == ctx.trns[1] && px[1] == ctx.trns[3] && px[2] == ctx.trns[5]) ? 0 : 255;
                break;
        }
    }
    return out;
}

void expect_matches(const std::string& name, const bytes& file, const std::optional<apng_test::pillow_frames>& pillow) {
    apngopt::context ctx;
    apngopt::decoded_apng decoded;
    ASSERT_EQ(apngopt::decode_apng(ctx, file.data(), file.data() + file.size(), decoded), apngopt::decode_result::ok)
        << name;
    ASSERT_TRUE(pillow.has_value()) << name;
    ASSERT_EQ(pillow->width, decoded.width) << name;
    ASSERT_EQ(pillow->height, decoded.height) << name;
    // Pillow counts a separate default image as its frame 0, as canvas 0 holds it.
    const std::uint32_t first = decoded.first_canvas;
    // With 8 frames, first 1 gives 8 Pillow frames and first 0 gives 9, default image included.
    ASSERT_EQ(pillow->frames.size(), decoded.frame_count + 1 - first) << name;
    const std::size_t pixels = std::size_t{decoded.width} * decoded.height;
    for (std::uint32_t k = 0; k < pillow->frames.size(); ++k) {
        const bytes ours = rgba_canvas(decoded, k + first);
        const auto diff = apng_test::first_rgba_difference(ours.data(), pillow->frames[k].data(), pixels);
        // Reports the first differing pixel with all four channels of ours and Pillow's red and
        // alpha.
        EXPECT_FALSE(diff.has_value()) << name << " frame " << k << " pixel " << diff.value_or(0) << ": ours "
                                       << int(ours[4 * diff.value_or(0)]) << "," << int(ours[4 * diff.value_or(0) + 1])
                                       << "," << int(ours[4 * diff.value_or(0) + 2]) << ","
                                       << int(ours[4 * diff.value_or(0) + 3]) << " pillow "
                                       << int(pillow->frames[k][4 * diff.value_or(0)]) << ","
                                       << int(pillow->frames[k][4 * diff.value_or(0) + 3]);
        // Types 4 and 6 have no palette or key to go through, and a native canvas is only meant to
        // match while the decoder keeps `native_exact` at 1.
        if (decoded.colour_type != 4 && decoded.colour_type != 6 && ctx.native_exact == 1) {
            const bytes native = native_as_rgba(ctx, decoded, k + first);
            EXPECT_FALSE(apng_test::first_rgba_difference(native.data(), ours.data(), pixels).has_value())
                << name << " native canvas " << k;
        }
    }
}

void expect_matches_pillow(const std::string& name, const bytes& file) {
    expect_matches(name, file, apng_test::pillow_compose(file));
}

class apng_decoder_pillow : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests need Pillow to compose the expected frames.
        if (!apng_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    }
};

TEST_F(apng_decoder_pillow, every_canvas_equals_the_frame_pillow_composes) {
    // Each configuration gets its own seed, 1, 2, 3 and so on, so the configurations draw
    // different samples.
    std::uint32_t seed = 1;
    const auto configs = colour_configs();
    std::vector<bytes> files;
    for (const colour_config& c : configs) files.push_back(apng_test::write_apng(make_animation(c, seed++)));
    // Composes all files in one Pillow call and returns a result per file in the same order.
    const auto composed = apng_test::pillow_compose_many(files);
    for (std::size_t k = 0; k < configs.size(); ++k) expect_matches(configs[k].name, files[k], composed[k]);
}

TEST_F(apng_decoder_pillow, frame_data_cut_into_many_chunks_composes_the_same) {
    const colour_config c = colour_configs()[0];
    animation_recipe recipe = make_animation(c, 99);
    // Splits the frame data into chunks of 7 bytes, so rows and the zlib stream cross chunk
    // boundaries.
    recipe.data_chunk_bytes = 7;
    expect_matches_pillow("rgba8_small_chunks", apng_test::write_apng(recipe));
}

TEST_F(apng_decoder_pillow, a_separate_default_image_stays_in_canvas_zero) {
    const colour_config c = colour_configs()[0];
    animation_recipe recipe = make_animation(c, 7);
    std::mt19937 rng(5);
    // Adds a full-size image before the first frame control, which keeps the default image out of
    // the animation.
    recipe.default_image = make_samples(rng, c, recipe.width, recipe.height, alpha_use::any);
    const bytes file = apng_test::write_apng(recipe);
    apngopt::context ctx;
    apngopt::decoded_apng d;
    ASSERT_EQ(apngopt::decode_apng(ctx, file.data(), file.data() + file.size(), d), apngopt::decode_result::ok);
    EXPECT_EQ(d.first_canvas, 0u);
    expect_matches_pillow("separate_default_image", file);
}

// Decodes a file that must succeed.
apngopt::decoded_apng decode_ok(apngopt::context& ctx, const bytes& file) {
    apngopt::decoded_apng d;
    EXPECT_EQ(apngopt::decode_apng(ctx, file.data(), file.data() + file.size(), d), apngopt::decode_result::ok);
    return d;
}

// A rectangle of one repeated pixel with `channels` samples each. Dispose and blend default to 0,
// none and source.
frame_recipe solid_frame(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t channels,
                       std::vector<std::uint16_t> pixel, std::uint8_t dispose = 0, std::uint8_t blend = 0) {
    frame_recipe f;
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
    f.dispose = dispose;
    f.blend = blend;
    for (std::uint32_t p = 0; p < w * h; ++p) {
        for (std::uint32_t c = 0; c < channels; ++c) f.samples.push_back(pixel[c]);
    }
    return f;
}

TEST(apng_decoder, first_fctl_before_idat_makes_the_default_image_frame_one) {
    // 4 × 3 RGBA at 8 bits.
    animation_recipe recipe{4, 3, 6, 8};
    recipe.frames.push_back(solid_frame(0, 0, 4, 3, 4, {1, 2, 3, 255}));
    recipe.frames.push_back(solid_frame(1, 1, 2, 1, 4, {9, 8, 7, 255}));
    recipe.frames[0].delay_num = 5;
    recipe.frames[0].delay_den = 7;
    apngopt::context ctx;
    const auto d = decode_ok(ctx, apng_test::write_apng(recipe));
    EXPECT_EQ(d.first_canvas, 1u);
    EXPECT_EQ(d.frame_count, 2u);
    // Three canvases (canvas 0 plus two frames) of 12 pixels × 4 bytes.
    ASSERT_EQ(d.rgba_canvases.size(), 3u * 4 * 3 * 4);
    // No native canvases are kept for RGBA.
    EXPECT_TRUE(d.native_canvases.empty());
    // Canvas 0, the first 48 bytes, stays zero because the default image is frame 1.
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(d.rgba_canvases[i], 0) << i;
    EXPECT_EQ(d.rgba_canvases[48], 1);
    // Delays hold a numerator and denominator per canvas, so canvas 1's pair sits at indices 2 and
    // 3.
    EXPECT_EQ(d.delays[2], 5);
    EXPECT_EQ(d.delays[3], 7);
}

TEST(apng_decoder, first_frame_dispose_previous_acts_as_background_and_blends_as_source) {
    animation_recipe recipe{2, 1, 6, 8};
    // The first frame asks for dispose previous and blend over, which the decoder treats as
    // background and source.
    recipe.frames.push_back(solid_frame(0, 0, 2, 1, 4, {10, 20, 30, 128}, 2, 1));
    // A transparent pixel drawn over does not change anything visible.
    recipe.frames.push_back(solid_frame(0, 0, 1, 1, 4, {0, 0, 0, 0}, 0, 1));
    apngopt::context ctx;
    const auto d = decode_ok(ctx, apng_test::write_apng(recipe));
    // Canvas 1: the first frame exactly (source, not blended over zero).
    EXPECT_EQ(bytes(d.rgba_canvases.begin() + 8, d.rgba_canvases.begin() + 16), (bytes{10, 20, 30, 128, 10, 20, 30, 128}));
    // Canvas 2: the first frame's rectangle cleared, the second frame drew nothing visible.
    EXPECT_EQ(bytes(d.rgba_canvases.begin() + 16, d.rgba_canvases.end()), bytes(8, 0));
}

TEST(apng_decoder, sixteen_bit_grey_key_is_compared_at_full_precision) {
    animation_recipe recipe{3, 1, 0, 16};
    // A 16-bit key, big-endian 0x1234.
    recipe.trns = {0x12, 0x34};
    frame_recipe f;
    f.width = 3;
    f.height = 1;
    f.samples = {0x1234, 0x1235, 0xFFFF};
    recipe.frames.push_back(f);
    apngopt::context ctx;
    const auto d = decode_ok(ctx, apng_test::write_apng(recipe));
    // The full 16-bit key is kept apart from the 8-bit copy.
    EXPECT_EQ(ctx.grey_key, 0x1234);
    EXPECT_EQ(ctx.trns[1], 0x12);
    EXPECT_EQ(ctx.transparent_fill, 0x12);
    // Samples keep their high byte: 0x1234 and 0x1235 both become 0x12, 0xFFFF becomes 0xFF. Grey
    // canvases are one byte per pixel, so canvas 1 starts at byte 3.
    EXPECT_EQ(bytes(d.native_canvases.begin() + 3, d.native_canvases.end()), (bytes{0x12, 0x12, 0xFF}));
    EXPECT_EQ(bytes(d.rgba_canvases.begin() + 12, d.rgba_canvases.end()),
              (bytes{0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255, 255, 255, 255, 255}));
}

TEST(apng_decoder, sixteen_bit_rgb_reduces_to_the_high_byte_and_keeps_the_key_exact) {
    animation_recipe recipe{1, 1, 2, 16};
    // Differs from the pixel only in the low byte of blue.
    recipe.trns = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBD};
    frame_recipe f;
    f.width = 1;
    f.height = 1;
    // Samples 0x1234, 0x5678, 0x9ABC. The key differs in blue's low byte, so the pixel is opaque.
    f.samples = {4660, 22136, 39612};
    recipe.frames.push_back(f);
    apngopt::context ctx;
    const auto d = decode_ok(ctx, apng_test::write_apng(recipe));
    EXPECT_EQ(bytes(d.rgba_canvases.begin() + 4, d.rgba_canvases.end()), (bytes{18, 86, 154, 255}));
    EXPECT_EQ(bytes(d.native_canvases.begin() + 3, d.native_canvases.end()), (bytes{18, 86, 154}));
    // The stored key is cut to the high bytes 0x12, 0x56, 0x9A in the low-byte slots, with the
    // high-byte slots 0.
    EXPECT_EQ(bytes(ctx.trns.begin(), ctx.trns.begin() + 6), (bytes{0, 0x12, 0, 0x56, 0, 0x9A}));
}

TEST(apng_decoder, one_bit_grey_key_draws_transparent_white_with_source_and_nothing_with_over) {
    animation_recipe recipe{2, 1, 0, 1};
    // Key is grey sample 1, which scales to 255 at 8 bits.
    recipe.trns = {0, 1};
    recipe.frames.push_back(solid_frame(0, 0, 2, 1, 1, {0}));
    frame_recipe second;
    second.width = 2;
    second.height = 1;
    second.samples = {1, 1};
    second.blend = 0;
    recipe.frames.push_back(second);
    second.blend = 1;
    recipe.frames.push_back(second);
    apngopt::context ctx;
    const auto d = decode_ok(ctx, apng_test::write_apng(recipe));
    // Each RGBA canvas is 2 × 4 = 8 bytes, so canvas 2 starts at byte 16.
    const std::uint8_t* c2 = d.rgba_canvases.data() + 2 * 8;
    EXPECT_EQ(bytes(c2, c2 + 4), (bytes{255, 255, 255, 0}));
    // Native canvases take 2 bytes each, so byte 4 is canvas 2's first pixel, the scaled key value
    // 255.
    EXPECT_EQ(d.native_canvases[4], 255);
    // The over frame leaves canvas 3 as canvas 2 was.
    EXPECT_EQ(bytes(c2 + 8, c2 + 16), bytes(c2, c2 + 8));
}

TEST(apng_decoder, palette_background_without_a_transparent_entry_clears_native_exact) {
    animation_recipe recipe{2, 2, 3, 8};
    recipe.palette = {10, 20, 30, 40, 50, 60};
    // The palette has no tRNS, so no entry is transparent.
    recipe.frames.push_back(solid_frame(0, 0, 2, 2, 1, {0}));
    // Dispose op 1 clears pixel 0 to transparent after this frame, which no palette entry can
    // show.
    recipe.frames.push_back(solid_frame(0, 0, 1, 1, 1, {1}, 1));
    recipe.frames.push_back(solid_frame(1, 1, 1, 1, 1, {1}));
    apngopt::context ctx;
    const auto d = decode_ok(ctx, apng_test::write_apng(recipe));
    EXPECT_EQ(ctx.native_exact, 0);
    // −1 marks that there is no native value to fill transparent pixels with.
    EXPECT_EQ(ctx.transparent_fill, -1);
    // The RGBA canvas still shows the cleared pixel.
    EXPECT_EQ(d.rgba_canvases[3 * 16 + 3], 0);
}

TEST(apng_decoder, over_blends_translucent_palette_entries_in_integers) {
    // Source 255, 0, 0 at alpha 128 onto 0, 0, 255 at alpha 255: t = 65,025, colour 128, 0, 127.
    std::uint8_t canvas[4] = {0, 0, 255, 255};
    const std::uint8_t source[3] = {255, 0, 0};
    // Arguments: source colour, source alpha, canvas pixel with alpha after its colour, colour
    // channel count.
    apngopt::blend_pixel_over(source, 128, canvas, 3);
    EXPECT_EQ(bytes(canvas, canvas + 4), (bytes{128, 0, 127, 255}));

    animation_recipe recipe{1, 1, 3, 8};
    recipe.palette = {0, 0, 255, 255, 0, 0};
    // Entry 0 opaque blue, entry 1 red at alpha 128.
    recipe.trns = {255, 128};
    recipe.frames.push_back(solid_frame(0, 0, 1, 1, 1, {0}));
    recipe.frames.push_back(solid_frame(0, 0, 1, 1, 1, {1}, 0, 1));
    apngopt::context ctx;
    const auto d = decode_ok(ctx, apng_test::write_apng(recipe));
    EXPECT_EQ(bytes(d.rgba_canvases.begin() + 8, d.rgba_canvases.end()), (bytes{128, 0, 127, 255}));
    // The blended colour is no palette entry, so the native canvases are no longer exact.
    EXPECT_EQ(ctx.native_exact, 0);
}

TEST(apng_decoder, grey_alpha_over_a_translucent_canvas_blends_grey_and_alpha) {
    std::uint8_t canvas[2] = {100, 50};
    const std::uint8_t grey = 200;
    apngopt::blend_pixel_over(&grey, 100, canvas, 1);
    // u = 25,500, w = 155 x 50 = 7,750, t = 33,250.
    EXPECT_EQ(canvas[0], (200u * 25'500 + 100u * 7'750) / 33'250);
    EXPECT_EQ(canvas[1], 33'250u / 255);
}

TEST(apng_decoder, opaque_colour_types_without_trns_always_blend_as_source) {
    animation_recipe recipe{1, 1, 2, 8};
    recipe.frames.push_back(solid_frame(0, 0, 1, 1, 3, {1, 2, 3}));
    // Blend over on RGB without tRNS still replaces the pixel, since every pixel is opaque.
    recipe.frames.push_back(solid_frame(0, 0, 1, 1, 3, {4, 5, 6}, 0, 1));
    apngopt::context ctx;
    const auto d = decode_ok(ctx, apng_test::write_apng(recipe));
    // Canvas 2 begins at byte 6 of 3-byte canvases.
    EXPECT_EQ(bytes(d.native_canvases.begin() + 6, d.native_canvases.end()), (bytes{4, 5, 6}));
}

bytes zlib_of(const bytes& data) {
    // Level 9 zlib stream with its Adler-32 trailer, sized to the compressed length.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

struct inflate_case {
    const char* name;
    bytes filtered;          // what the stream inflates to
    // Buffer size given to the inflater; output past it must fail.
    std::size_t raw_capacity;
    std::uint32_t rows;
    std::size_t row_bytes;
    bool ok;
    bytes unfiltered;  // the rows after unfiltering, filter bytes kept (when ok)
};

// Two bytes per pixel, so sub and the left inputs look two bytes back. For average, the second
// row's 1, 1, 1, 1 over 10, 20, 30, 40 gives 0 + 10/2 + 1 = 6, 11, then (6 + 30)/2 + 1 = 19 and
// (11 + 40)/2 + 1 = 26. For Paeth, left 0, up 10 and corner 0 choose up, so 10 + 1 = 11.
TEST(apng_inflate_unfilter, reverses_every_filter_and_checks_sizes) {
    // Two rows of 4 bytes, 2 bytes per pixel.
    const inflate_case cases[] = {
        {"none_and_up", {0, 1, 2, 3, 4, 2, 1, 1, 1, 1}, 10, 2, 4, true, {0, 1, 2, 3, 4, 2, 2, 3, 4, 5}},
        {"sub", {1, 1, 2, 3, 4, 0, 0, 0, 0, 0}, 10, 2, 4, true, {1, 1, 2, 4, 6, 0, 0, 0, 0, 0}},
        {"average", {0, 10, 20, 30, 40, 3, 1, 1, 1, 1}, 10, 2, 4, true, {0, 10, 20, 30, 40, 3, 6, 11, 19, 26}},
        {"paeth", {0, 10, 20, 30, 40, 4, 1, 1, 1, 1}, 10, 2, 4, true, {0, 10, 20, 30, 40, 4, 11, 21, 31, 41}},
        {"first_row_up_sees_zeros", {2, 5, 6, 7, 8}, 5, 1, 4, true, {2, 5, 6, 7, 8}},
        {"filter_type_5_fails", {0, 1, 2, 3, 4, 5, 0, 0, 0, 0}, 10, 2, 4, false, {}},
        {"fewer_bytes_than_rows_fail", {0, 1, 2, 3, 4, 0, 1, 2}, 10, 2, 4, false, {}},
        {"more_than_the_buffer_fails", bytes(11, 0), 10, 2, 4, false, {}},
        {"extra_bytes_that_fit_are_ignored", {0, 1, 2, 3, 4, 0, 5, 6, 7, 8, 99}, 12, 2, 4, true,
         {0, 1, 2, 3, 4, 0, 5, 6, 7, 8}},
    };
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_NE(d, nullptr);
    for (const inflate_case& c : cases) {
        const bytes stream = zlib_of(c.filtered);
        // The fill shows which bytes the call wrote.
        bytes raw(c.raw_capacity, 0xEE);
        const bool ok = apngopt::inflate_unfilter(d, raw.data(), raw.size(), stream.data(), stream.size(), c.rows,
                                                  c.row_bytes, 2);
        EXPECT_EQ(ok, c.ok) << c.name;
        // Compares output only where both the call and the case report success, up to the expected
        // length.
        if (ok && c.ok) {
            EXPECT_EQ(bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(c.unfiltered.size())), c.unfiltered) << c.name;
        }
    }
    // Empty data and a broken Adler-32 fail.
    bytes raw(10);
    const std::uint8_t nothing = 0;
    // A zero-length stream must fail.
    EXPECT_FALSE(apngopt::inflate_unfilter(d, raw.data(), raw.size(), &nothing, 0, 2, 4, 2));
    bytes stream = zlib_of({0, 1, 2, 3, 4, 0, 1, 2, 3, 4});
    // Flipping a bit in the last byte breaks the Adler-32 checksum.
    stream.back() ^= 1;
    EXPECT_FALSE(apngopt::inflate_unfilter(d, raw.data(), raw.size(), stream.data(), stream.size(), 2, 4, 2));
    libdeflate_free_decompressor(d);
}

}  // namespace
