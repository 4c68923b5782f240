// The APNG decoder on real animations (assembled from the sprite sheets Debian's gnome-icon-theme
// ships) and on the lossless optimiser's crafted set, against a composition that takes each
// frame's pixels from Pillow and applies the format's dispose and integer blend ops itself, so
// translucent pixels blended over a visible canvas are checked too.
#include <gtest/gtest.h>

#include <cstring>

#include "core/apng/apng_decoder.h"
#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/apng/apng_test_support.h"

namespace {

using apng_test::bytes;

bytes canvas_rgba(const apngopt::decoded_apng& d, std::uint32_t index) {
    const std::size_t pixels = std::size_t{d.width} * d.height;
    bytes out(pixels * 4);
    if (d.colour_type == 4) {
        const std::uint8_t* n = d.native_canvases.data() + index * pixels * 2;
        for (std::size_t i = 0; i < pixels; ++i) {
            out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = n[2 * i];
            out[4 * i + 3] = n[2 * i + 1];
        }
    } else {
        std::memcpy(out.data(), d.rgba_canvases.data() + index * pixels * 4, pixels * 4);
    }
    return out;
}

void expect_canvases_match(const std::vector<apng_lossless::named_animation>& animations) {
    std::vector<bytes> files;
    for (const auto& a : animations) files.push_back(a.file);
    const auto composed = apng_lossless::compose_frames(files);
    ASSERT_EQ(composed.size(), animations.size());
    for (std::size_t k = 0; k < animations.size(); ++k) {
        const auto& name = animations[k].name;
        apngopt::context ctx;
        apngopt::decoded_apng d;
        const bytes& file = animations[k].file;
        ASSERT_EQ(apngopt::decode_apng(ctx, file.data(), file.data() + file.size(), d), apngopt::decode_result::ok) << name;
        ASSERT_TRUE(composed[k].has_value()) << name;
        ASSERT_EQ(composed[k]->frames.size(), d.frame_count) << name;
        const std::size_t pixels = std::size_t{d.width} * d.height;
        for (std::uint32_t f = 0; f < d.frame_count; ++f) {
            const bytes ours = canvas_rgba(d, f + 1);
            const auto diff = apng_test::first_rgba_difference(ours.data(), composed[k]->frames[f].data(), pixels);
            EXPECT_FALSE(diff.has_value()) << name << " frame " << f << " pixel " << diff.value_or(0);
        }
    }
}

TEST(apng_decoder_real, sprite_sheet_animations_compose_as_the_format_says) {
    const auto animations = apng_lossless::sprite_sheet_animations();
    if (animations.empty()) GTEST_SKIP() << "gnome-icon-theme or Pillow is not installed";
    expect_canvases_match(animations);
}

TEST(apng_decoder_real, crafted_animations_compose_as_the_format_says) {
    if (!apng_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    expect_canvases_match(apng_lossless::crafted_animations());
}

}  // namespace
