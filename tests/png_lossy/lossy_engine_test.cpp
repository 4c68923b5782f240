// The lossy PNG modes through the engine as a process: "-q=" lets the automatic mode choice
// pick a lossy mode, "-resize=" shrinks the image first, and the preview picture shows exactly
// what the result file holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/lodepng/libpng_oracle.h"
#include "tests/png_lossy/lossy_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::bytes;
using test_support::process_options;
using test_support::read_file;
using test_support::temp_folder;
using test_support::write_file;

int run_core(const std::vector<std::string>& args, const process_options& options = {}) {
    return test_support::run_process(CORE_BINARY, args, options).exit_code;
}

// An RGB PNG written by libpng (compressed by zlib) from RGBA pixels whose alpha is all 255.
bytes rgb_png(unsigned w, unsigned h, const lossy_test::pixels& rgba) {
    libpng_oracle::image_recipe recipe;
    recipe.width = w;
    recipe.height = h;
    recipe.color_type = 2;
    for (unsigned y = 0; y < h; ++y) {
        libpng_oracle::bytes row;
        for (unsigned x = 0; x < w; ++x) {
            const unsigned char* px = lossy_test::pixel_at(rgba, w, x, y);
            row.insert(row.end(), px, px + 3);
        }
        recipe.rows.push_back(row);
    }
    return libpng_oracle::write_png(recipe);
}

// Noise on ramps: thousands of colours and no flat areas, which the mode choice quantises
// residuals for (mode 2).
bytes noisy_photo(unsigned w, unsigned h) { return rgb_png(w, h, lossy_test::ramp_noise(w, h, 31, {255})); }

// Two thirds one flat background colour, the rest noisy ramps with a few thousand colours:
// the mode choice reduces it to a palette (mode 3).
bytes flat_background(unsigned w, unsigned h) {
    lossy_test::pixels image = lossy_test::ramp_noise(w, h, 32, {255});
    for (std::size_t i = 0; i < image.size() / 3 * 2; i += 4) image[i] = image[i + 1] = image[i + 2] = 200;
    return rgb_png(w, h, image);
}

struct lossy_case {
    const char* name;
    bytes input;
    bool palette;  // mode 3 writes a palette image, mode 2 true colour
};

std::vector<lossy_case> cases() {
    return {
        {"noise on ramps: residuals quantised", noisy_photo(96, 64), false},
        {"flat background: a palette", flat_background(96, 64), true},
    };
}

bool is_palette_image(const bytes& file) {
    const std::vector<png_check::chunk> ihdr = png_check::list_chunks(file).of_type("IHDR");
    return ihdr.size() == 1 && ihdr[0].data.size() == 13 && ihdr[0].data[9] == 3;
}

// Mean absolute difference per channel between two decoded pictures of the same size.
double mean_difference(const png_check::rgba_image& a, const png_check::rgba_image& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
    return a.pixels.empty() ? 0.0 : sum / static_cast<double>(a.pixels.size());
}

TEST(png_lossy_engine, a_quality_makes_the_file_smaller_and_close_to_the_original) {
    for (const lossy_case& c : cases()) {
        temp_folder folder;
        const std::string path = folder / "image.png";
        write_file(path, c.input);
        ASSERT_EQ(run_core({"-q=70", path}), 0) << c.name;
        const bytes output = read_file(path);
        ASSERT_TRUE(png_check::valid_png(output)) << c.name;
        EXPECT_LT(output.size(), c.input.size()) << c.name;
        EXPECT_EQ(is_palette_image(output), c.palette) << c.name;
        const std::optional<png_check::rgba_image> before = png_check::decode_rgba8(c.input);
        const std::optional<png_check::rgba_image> after = png_check::decode_rgba8(output);
        ASSERT_TRUE(before && after) << c.name;
        ASSERT_EQ(after->width, before->width) << c.name;
        ASSERT_EQ(after->height, before->height) << c.name;
        EXPECT_LT(mean_difference(*before, *after), 12.0) << c.name;
    }
}

// A lower quality quantises residuals in coarser steps: the file gets smaller.
TEST(png_lossy_engine, a_lower_quality_gives_a_smaller_residual_quantised_file) {
    const bytes input = noisy_photo(96, 64);
    std::vector<std::size_t> sizes;
    for (const char* quality : {"-q=95", "-q=70", "-q=30"}) {
        temp_folder folder;
        const std::string path = folder / "image.png";
        write_file(path, input);
        ASSERT_EQ(run_core({quality, path}), 0) << quality;
        sizes.push_back(read_file(path).size());
    }
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
}

TEST(png_lossy_engine, a_resize_target_becomes_the_longest_side) {
    for (const lossy_case& c : cases()) {
        temp_folder folder;
        const std::string path = folder / "image.png";
        write_file(path, c.input);
        ASSERT_EQ(run_core({"-q=80", "-resize=48", path}), 0) << c.name;
        const std::optional<png_check::rgba_image> after = png_check::decode_rgba8(read_file(path));
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(after->width, 48u) << c.name;
        EXPECT_EQ(after->height, 32u) << c.name;
    }
}

// The picture the desktop program shows is the result as written, lossy steps included; the
// input stays as it was. At 64 pixels the lossy results stay smaller than the exact encodings of
// the resized pixels.
TEST(png_lossy_engine, the_preview_picture_is_the_written_result) {
    for (const lossy_case& c : cases()) {
        for (const std::vector<std::string>& switches :
             {std::vector<std::string>{"-preview", "-q=60"}, std::vector<std::string>{"-preview", "-q=85", "-resize=64"}}) {
            temp_folder folder;
            temp_folder exchange;
            const std::string path = folder / "image.png";
            write_file(path, c.input);
            process_options options;
            options.environment.emplace_back("LOCALAPPDATA", exchange.path());
            std::vector<std::string> args = switches;
            args.push_back(path);
            ASSERT_EQ(run_core(args, options), 0) << c.name;
            EXPECT_EQ(read_file(path), c.input) << c.name;
            const bytes result = read_file(exchange / "temp-result-png.png");
            const bytes picture = read_file(exchange / "temp-view.png");
            ASSERT_TRUE(png_check::valid_png(result)) << c.name;
            EXPECT_EQ(is_palette_image(result), c.palette) << c.name;
            EXPECT_TRUE(png_check::same_visible_pixels(result, picture)) << c.name << " " << switches.back();
            // The lossy steps did change the picture.
            EXPECT_FALSE(png_check::same_visible_pixels(c.input, picture)) << c.name;
        }
    }
}

}  // namespace
