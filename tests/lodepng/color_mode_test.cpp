// The codec state's defaults and the colour-mode operations: validity, equality, raw sizes,
// palette growth and deep copies.
#include <gtest/gtest.h>

#include "lodepng/lodepng.h"

namespace {

// The default colour mode is RGBA at 8 bits, with no palette table and no colour key.
void expect_rgba8_without_palette(const lodepng::color_mode& m) {
    EXPECT_EQ(m.colortype, 6u);
    EXPECT_EQ(m.bitdepth, 8u);
    EXPECT_EQ(m.palette, nullptr);
    EXPECT_EQ(m.palettesize, 0u);
    EXPECT_EQ(m.key_defined, 0u);
}

TEST(png_state, starts_with_error_1_and_rgba8_everywhere) {
    lodepng::State state;
    // A fresh State reports error 1 before anything has been encoded or decoded.
    EXPECT_EQ(state.error, 1u);
    expect_rgba8_without_palette(state.info_raw);
    expect_rgba8_without_palette(state.info_png.color);
    expect_rgba8_without_palette(state.output_mode);
    EXPECT_EQ(state.info_png.interlace_method, 0u);
    EXPECT_EQ(state.decoder.color_convert, 1u);
    EXPECT_EQ(state.decoder.ignore_crc, 0u);
    EXPECT_EQ(state.decoder.decompress.ignore_adler32, 0u);
    EXPECT_EQ(state.encoder.compress.btype, 2u);
    EXPECT_EQ(state.encoder.compress.minmatch, 3u);
    EXPECT_EQ(state.encoder.compress.nicematch, 128u);
    EXPECT_EQ(state.encoder.compress.lazymatching, 1u);
    EXPECT_EQ(state.encoder.compress.compress_callback, nullptr);
    EXPECT_EQ(state.encoder.auto_convert, 1u);
    EXPECT_EQ(state.encoder.clean_transparent, 1u);
    EXPECT_EQ(state.encoder.filter_strategy, 8u);
    EXPECT_EQ(state.encoder.predefined_filters, nullptr);
    EXPECT_EQ(state.encoder.use_given_palette, 0u);
}

struct validity_case {
    unsigned colortype;
    unsigned bitdepth;
    unsigned expected;
};

TEST(png_color_mode, validity_follows_the_format_table) {
    // Colour types 1, 5 and 7 give 31. A depth the type does not allow gives 37, and that includes
    // depths 0, 32 and 1<<31. Palette allows 1 and 8 but not 16, and grey with alpha and RGBA
    // allow 8 or 16 only.
    const validity_case cases[] = {
        {0, 1, 0},  {0, 2, 0},  {0, 4, 0},  {0, 8, 0},   {0, 16, 0}, {0, 3, 37},  {2, 8, 0},  {2, 16, 0},
        {2, 4, 37}, {3, 1, 0},  {3, 8, 0},  {3, 16, 37}, {4, 8, 0},  {4, 1, 37},  {6, 16, 0}, {6, 2, 37},
        {1, 8, 31}, {5, 8, 31}, {7, 8, 31}, {0, 32, 37}, {0, 0, 37}, {0, 1u << 31, 37},
    };
    for (const validity_case& c : cases) {
        EXPECT_EQ(lodepng::check_color_validity(c.colortype, c.bitdepth), c.expected)
            << "type " << c.colortype << " depth " << c.bitdepth;
    }
}

lodepng::color_mode mode_of(unsigned type, unsigned depth) {
    lodepng::color_mode m;
    m.colortype = type;
    m.bitdepth = depth;
    return m;
}

TEST(png_color_mode, raw_size_pads_only_the_whole_image) {
    // Nine 1-bit pixels are 9 bits, rounded up once to 2 bytes. Padding each 3-bit row would give
    // 3.
    EXPECT_EQ(lodepng::raw_image_size(3, 3, mode_of(0, 1)), 2u);
    // Six RGBA16 pixels at 8 bytes each make 48.
    EXPECT_EQ(lodepng::raw_image_size(3, 2, mode_of(6, 16)), 48u);
    // Colour type 5 is not valid, so the size is 0.
    EXPECT_EQ(lodepng::raw_image_size(3, 3, mode_of(5, 8)), 0u);
    // Sizes that 32 bits cannot hold, and one that 64 bits cannot: saturated, never wrapped.
    EXPECT_EQ(lodepng::raw_image_size(65536, 65536, mode_of(6, 16)), std::size_t{1} << 35);
    // The product exceeds 64 bits, so the result saturates at SIZE_MAX instead of wrapping.
    EXPECT_EQ(lodepng::raw_image_size(0xFFFFFFFFu, 0xFFFFFFFFu, mode_of(6, 16)), SIZE_MAX);
}

TEST(png_color_mode, equality_ignores_undefined_keys_but_not_palette_sizes) {
    lodepng::color_mode a = mode_of(2, 8);
    lodepng::color_mode b = mode_of(2, 8);
    // The red keys differ, but no key is defined yet, so they are ignored.
    a.key_r = 5;
    EXPECT_TRUE(lodepng::color_mode_equal(a, b));
    a.key_defined = b.key_defined = 1;
    // Once both keys are defined, the differing red key makes the modes unequal.
    EXPECT_FALSE(lodepng::color_mode_equal(a, b));
    b.key_r = 5;
    EXPECT_TRUE(lodepng::color_mode_equal(a, b));

    lodepng::color_mode p = mode_of(3, 8);
    lodepng::color_mode q = mode_of(3, 8);
    ASSERT_EQ(lodepng::palette_append(p, 1, 2, 3, 4), 0u);
    ASSERT_EQ(lodepng::palette_append(q, 1, 2, 3, 4), 0u);
    EXPECT_TRUE(lodepng::color_mode_equal(p, q));
    // The appended entry 0,0,0,0 matches the zero fill, so only palettesize (1 against 2) differs.
    ASSERT_EQ(lodepng::palette_append(q, 0, 0, 0, 0), 0u);
    // The table is zero-filled beyond the used entries: only the size tells these apart.
    EXPECT_FALSE(lodepng::color_mode_equal(p, q));
}

// A 257th entry is refused: it would be written past the 256-entry table.
TEST(png_color_mode, palette_refuses_a_257th_entry) {
    lodepng::color_mode m = mode_of(3, 8);
    for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(lodepng::palette_append(m, i & 255, 0, 0, 255), 0u);
    // Error 38 leaves the table as it was: still 256 entries, and the last one keeps red 255.
    EXPECT_EQ(lodepng::palette_append(m, 1, 1, 1, 1), 38u);
    EXPECT_EQ(m.palettesize, 256u);
    EXPECT_EQ(m.palette[255 * 4], 255);
}

TEST(png_color_mode, copy_is_deep_and_moves_hand_the_palette_over) {
    lodepng::color_mode source = mode_of(3, 4);
    source.key_defined = 1;
    source.key_r = 7;
    ASSERT_EQ(lodepng::palette_append(source, 9, 8, 7, 6), 0u);
    lodepng::color_mode copy;
    ASSERT_EQ(lodepng::color_mode_copy(copy, source), 0u);
    EXPECT_TRUE(lodepng::color_mode_equal(copy, source));
    EXPECT_NE(copy.palette, source.palette);
    // Writing to the source after the copy must not reach the copy, which proves the copy has its
    // own table.
    source.palette[0] = 1;
    EXPECT_EQ(copy.palette[0], 9);

    const unsigned char* table = copy.palette;
    // Moving takes the same table pointer and leaves the source with no palette and size 0.
    lodepng::color_mode moved(std::move(copy));
    EXPECT_EQ(moved.palette, table);
    EXPECT_EQ(copy.palette, nullptr);
    EXPECT_EQ(copy.palettesize, 0u);
}

}  // namespace
