// The PNG checker every end-to-end test relies on: it must tell a faithful rewrite from a
// changed picture or a damaged file, whatever colour type each side uses.
#include <gtest/gtest.h>

#include "tests/lodepng/libpng_oracle.h"
#include "tests/lodepng/png_builder.h"
#include "tests/support/png_check.h"

namespace {

using png_check::bytes;

// A 2 x 2 RGBA image whose last pixel is fully transparent with the given colour.
bytes rgba_png(std::uint8_t hidden_red, std::uint8_t last_alpha = 0) {
    libpng_oracle::image_recipe recipe;
    recipe.width = 2;
    recipe.height = 2;
    recipe.rows = {{10, 20, 30, 255, 40, 50, 60, 128}, {70, 80, 90, 255, hidden_red, 0, 0, last_alpha}};
    return libpng_oracle::write_png(recipe);
}

// The same picture as rgba_png(0) as a palette image with a tRNS chunk.
bytes palette_png() {
    libpng_oracle::image_recipe recipe;
    recipe.width = 2;
    recipe.height = 2;
    recipe.color_type = 3;
    recipe.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 99, 99, 99};
    recipe.palette_alpha = {255, 128, 255, 0};
    recipe.rows = {{0, 1}, {2, 3}};
    return libpng_oracle::write_png(recipe);
}

TEST(core_png_check, same_picture_in_another_colour_type_passes) {
    EXPECT_TRUE(png_check::same_visible_pixels(rgba_png(0), palette_png()));
    EXPECT_TRUE(png_check::smaller_or_untouched(rgba_png(0), rgba_png(0)));
}

TEST(core_png_check, colour_under_zero_alpha_is_ignored_but_alpha_is_not) {
    EXPECT_TRUE(png_check::same_visible_pixels(rgba_png(0), rgba_png(200)));
    EXPECT_FALSE(png_check::same_visible_pixels(rgba_png(0, 0), rgba_png(0, 1)));
    // A visible pixel of another colour.
    EXPECT_FALSE(png_check::same_visible_pixels(rgba_png(0, 1), rgba_png(200, 1)));
}

TEST(core_png_check, damaged_files_are_caught) {
    const bytes good = png_builder::small_rgb_png();
    ASSERT_TRUE(png_check::valid_png(good));

    bytes bad_crc = good;
    bad_crc[8 + 12] ^= 1;  // a byte of IHDR's data
    bytes trailing = good;
    trailing.push_back(0);
    bytes truncated(good.begin(), good.end() - 1);

    for (const bytes& file : {bad_crc, trailing, truncated}) EXPECT_FALSE(png_check::valid_png(file));
    EXPECT_EQ(png_check::list_chunks(trailing).problem, "1 bytes after IEND");
    EXPECT_FALSE(png_check::list_chunks(truncated).ends_at_iend);
}

TEST(core_png_check, lists_every_chunk_with_its_crc) {
    const bytes text = png_builder::chunk("tEXt", {'a', 0, 'b'});
    const png_check::chunk_list list = png_check::list_chunks(png_builder::small_rgb_png({text}));
    EXPECT_TRUE(list.ends_at_iend);
    EXPECT_EQ(list.types(), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
    ASSERT_EQ(list.of_type("tEXt").size(), 1u);
    EXPECT_EQ(list.of_type("tEXt")[0].data, (bytes{'a', 0, 'b'}));
    for (const png_check::chunk& c : list.chunks) EXPECT_TRUE(c.crc_ok) << c.type;
}

TEST(core_png_check, a_larger_or_changed_rewrite_fails) {
    const bytes input = rgba_png(0, 1);
    bytes larger = input;
    larger.insert(larger.end() - 12, {0, 0, 0, 0, 'p', 'r', 'V', 't', 0, 0, 0, 0});
    EXPECT_FALSE(png_check::smaller_or_untouched(input, larger));
    EXPECT_FALSE(png_check::smaller_or_untouched(input, bytes(input.begin(), input.end() - 4)));
}

}  // namespace
