// The automatic mode and "-q=" through the engine as a process, beside "-l" on the same file: a
// lossy result is written only where it is strictly smaller than the exact one, so the file is
// never larger than "-l" makes it, and wherever it is not smaller it holds "-l"'s pixels (libpng
// decodes both). Where the exact file wins it is "-l"'s file byte for byte, and the preview shows
// what the run writes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/lodepng/png_builder.h"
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

// Filtered RGB rows of `rgba` (alpha dropped), filter type None.
bytes rgb_rows(unsigned width, unsigned height, const lossy_test::pixels& rgba) {
    bytes rows;
    for (unsigned y = 0; y < height; ++y) {
        rows.push_back(0);
        for (unsigned x = 0; x < width; ++x) {
            const unsigned char* px = lossy_test::pixel_at(rgba, width, x, y);
            rows.insert(rows.end(), px, px + 3);
        }
    }
    return rows;
}

// An RGB PNG of `rgba` whose image data zlib stores uncompressed (level 0) or packs at its
// strongest.
bytes rgb_png(unsigned width, unsigned height, const lossy_test::pixels& rgba, int zlib_level) {
    const bytes rows = rgb_rows(width, height, rgba);
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    bytes stream(size);
    if (compress2(stream.data(), &size, rows.data(), static_cast<uLong>(rows.size()), zlib_level) != Z_OK) return {};
    stream.resize(size);
    return png_builder::png({png_builder::ihdr(width, height, 8, 2), png_builder::chunk("IDAT", stream),
                             png_builder::chunk("IEND", {})});
}

template <class F>
lossy_test::pixels opaque_image(unsigned width, unsigned height, F colour) {
    lossy_test::pixels image;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const std::array<unsigned, 3> c = colour(x, y);
            image.insert(image.end(), {static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                                       static_cast<unsigned char>(c[2]), 255});
        }
    }
    return image;
}

// Pixel (x, y) = (4x, 4y, xy mod 256), stored: thousands of colours and smooth ramps, which the
// mode choice quantises, but one exact row predicts the next almost perfectly.
bytes pattern(unsigned width = 64, unsigned height = 64) {
    return rgb_png(width, height, opaque_image(width, height, [](unsigned x, unsigned y) {
        return std::array<unsigned, 3>{(4 * x) % 256, (4 * y) % 256, (x * y) % 256};
    }), 0);
}

// Anti-aliased text from a documentation screenshot (Debian's okular, its French manual's
// annotations.png, 96 x 64 from (440, 300)): a few hundred colours, which the mode choice
// reduces to a palette that costs more than the exact text.
bytes screenshot_text() { return read_file(FIXTURE_DIR "/screenshot-text-crop.png"); }

// Noise on ramps: nothing repeats exactly, and quantised residuals stay far smaller.
bytes photo_like(unsigned width = 96, unsigned height = 64) {
    return rgb_png(width, height, lossy_test::ramp_noise(width, height, 31, {255}), 9);
}

// An RGBA gradient like libpng's 8-bit RGBA test image, 256 x 256: fully transparent at the top
// left, red at the top right, green at the bottom right, blue at the bottom left, every pixel a
// blend of them; written with the Sub filter, with a Copyright text and a Licensing
// international text. Far more colours than a palette holds; the automatic mode's count of the
// colours that show sends it down another route through the optimiser than "-l" takes, to a
// smaller file that keeps every pixel, while "-l" leaves the input as it is.
constexpr unsigned gradient_side = 256;

unsigned gradient_sample(unsigned x, unsigned y, unsigned channel) {
    constexpr unsigned top = gradient_side - 1;
    switch (channel) {
    case 0: return x * (top - y) / top;
    case 1: return x * y / top;
    case 2: return (top - x) * y / top;
    default: return top - (top - x) * (top - y) / top;
    }
}

// The gradient at `depth` bits a sample (8, or 16 with each sample's byte repeated, so that its
// 8-bit reduction is the 8-bit image).
bytes rgba_gradient(unsigned depth) {
    const unsigned bytes_per_pixel = 4 * depth / 8;
    bytes rows;
    for (unsigned y = 0; y < gradient_side; ++y) {
        bytes row;
        for (unsigned x = 0; x < gradient_side; ++x) {
            for (unsigned c = 0; c < 4; ++c) {
                row.insert(row.end(), depth / 8, static_cast<unsigned char>(gradient_sample(x, y, c)));
            }
        }
        rows.push_back(1);  // Sub: each byte less the one a pixel to its left
        for (std::size_t i = 0; i < row.size(); ++i) {
            rows.push_back(static_cast<unsigned char>(row[i] - (i >= bytes_per_pixel ? row[i - bytes_per_pixel] : 0)));
        }
    }
    const std::string copyright = std::string("Copyright") + '\0' + "Copyright (c) the makers of this test";
    const std::string licensing = std::string("Licensing") + '\0' + '\0' + '\0' + '\0' + '\0' +
                                  "This image is free of any restrictions; it may be copied, changed and passed on.";
    using png_builder::chunk;
    return png_builder::png({png_builder::ihdr(gradient_side, gradient_side, static_cast<std::uint8_t>(depth), 6),
                             chunk("tEXt", bytes(copyright.begin(), copyright.end())),
                             chunk("iTXt", bytes(licensing.begin(), licensing.end())),
                             chunk("IDAT", png_builder::zlib_stream(rows)), chunk("IEND", {})});
}

// A photograph-like picture (ramps under noise) posterised to 256 of its own colours, with
// 8,744 more in its last rows, 400 x 300: past the colour-count limit, yet with no filter its
// rows pack far tighter than the smallest-sum filter packs them, and tighter than the lossy
// modes' files.
bytes posterised_photo() {
    constexpr unsigned width = 400, height = 300, extra_colours = 8744, palette_size = 256;
    constexpr double noise_deviation = 8;
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, noise_deviation);
    const auto sample = [](double v) { return std::clamp(static_cast<int>(v), 0, 255); };
    std::vector<std::array<int, 3>> photo(width * height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const double r = 128 + 90 * std::sin(x / 29.0 + y / 71.0) + noise(rng);
            const double g = 120 + 80 * std::cos(y / 33.0) * std::sin(x / 53.0) + noise(rng);
            const double b = 100 + 70 * std::sin((static_cast<double>(x) - static_cast<double>(y)) / 41.0) + noise(rng);
            photo[y * width + x] = {sample(r), sample(g), sample(b)};
        }
    }
    // The palette: pixels taken at even steps through the picture; each pixel takes the nearest.
    std::vector<std::array<int, 3>> palette;
    for (unsigned k = 0; k < palette_size; ++k) palette.push_back(photo[k * (width * height - 1) / (palette_size - 1)]);
    const auto distance = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
        return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    };
    constexpr unsigned first_extra = width * height - extra_colours;
    return rgb_png(width, height, opaque_image(width, height, [&](unsigned x, unsigned y) {
        const unsigned i = y * width + x;
        if (i >= first_extra) {
            const unsigned k = i - first_extra;
            return std::array<unsigned, 3>{k * 7 % 256, k / 256 * 13 % 256, k * 3 % 256};
        }
        const auto nearest = std::min_element(palette.begin(), palette.end(), [&](const auto& a, const auto& b) {
            return distance(a, photo[i]) < distance(b, photo[i]);
        });
        return std::array<unsigned, 3>{static_cast<unsigned>((*nearest)[0]), static_cast<unsigned>((*nearest)[1]),
                                       static_cast<unsigned>((*nearest)[2])};
    }), 9);
}

// Blocks of 48 flat colours: a palette keeps every pixel.
bytes palette_friendly() {
    return rgb_png(96, 64, opaque_image(96, 64, [](unsigned x, unsigned y) {
        const unsigned block = x / 16 + 6 * (y / 8);
        return std::array<unsigned, 3>{block * 5, 255 - block * 3, (block * 37) % 256};
    }), 9);
}

// What the run keeps: "-l"'s file; another file that keeps every pixel, smaller than "-l"'s; a
// lossy file smaller than "-l"'s.
enum class kept { lossless_file, smaller_exact, lossy };

struct exact_case {
    const char* name;
    bytes input;
    kept expected;
};

std::vector<exact_case> cases() {
    return {
        {"64 x 64 pattern, stored", pattern(), kept::lossless_file},
        {"screenshot text", screenshot_text(), kept::lossless_file},
        {"photo-like noise", photo_like(), kept::lossy},
        {"palette-friendly blocks", palette_friendly(), kept::lossless_file},
        {"RGBA gradient with text chunks", rgba_gradient(8), kept::smaller_exact},
        {"posterised photograph", posterised_photo(), kept::lossless_file},
    };
}

// Images of more than 1,048,576 pixels make their quick exact encodes on a thread of their own
// beside the lossy encode, and an opaque one of many colours runs the optimiser on a sample of
// its rows before the whole image: the choice must come out as it does one after the other, and
// the pattern, whose exact file wins, must still get it.
std::vector<exact_case> large_cases() {
    return {
        {"1025 x 1024 pattern, stored", pattern(1025, 1024), kept::lossless_file},
        {"1025 x 1024 photo-like noise", photo_like(1025, 1024), kept::lossy},
    };
}

const std::vector<std::vector<std::string>> lossy_runs = {{}, {"-q=70"}, {"-q=80"}};

bytes run_over_copy(const bytes& input, const std::vector<std::string>& switches,
                    const process_options& options = {}) {
    temp_folder folder;
    const std::string path = folder / "image.png";
    write_file(path, input);
    std::vector<std::string> args = switches;
    args.insert(args.end(), {"--", path});
    EXPECT_EQ(test_support::run_process(CORE_BINARY, args, options).exit_code, 0);
    return read_file(path);
}

std::string run_name(const std::vector<std::string>& switches) { return switches.empty() ? "default" : switches[0]; }

void expect_never_larger_than_lossless(const std::vector<exact_case>& table,
                                       const std::vector<std::vector<std::string>>& runs = lossy_runs) {
    for (const exact_case& c : table) {
        ASSERT_TRUE(png_check::valid_png(c.input)) << c.name;
        const bytes lossless = run_over_copy(c.input, {"-l"});
        for (const std::vector<std::string>& switches : runs) {
            SCOPED_TRACE(std::string(c.name) + ", " + run_name(switches));
            const bytes output = run_over_copy(c.input, switches);
            ASSERT_TRUE(png_check::valid_png(output));
            EXPECT_LE(output.size(), lossless.size());
            if (output.size() >= lossless.size()) {
                EXPECT_TRUE(png_check::same_visible_pixels(c.input, output));
            }
            if (c.expected == kept::lossless_file) {
                // The optimiser's file as "-l" writes it for the same pixels.
                EXPECT_EQ(output, lossless);
            } else if (c.expected == kept::smaller_exact) {
                EXPECT_LT(output.size(), lossless.size());
                EXPECT_TRUE(png_check::same_visible_pixels(c.input, output));
            } else {
                EXPECT_LT(output.size(), lossless.size());
                EXPECT_FALSE(png_check::same_visible_pixels(c.input, output));
            }
        }
    }
}

TEST(png_exact_or_lossy, never_larger_than_lossless_and_exact_where_not_smaller) {
    expect_never_larger_than_lossless(cases());
}

// A 16-bit file, which "-l" leaves as it is, takes the smaller file of its 8-bit reduction
// without "-l": the gradient's 16-bit form gives the 8-bit form's pixels in 8 bits.
TEST(png_exact_or_lossy, sixteen_bits_take_their_smaller_eight_bit_reduction) {
    const bytes input = rgba_gradient(16);
    ASSERT_TRUE(png_check::valid_png(input));
    for (const std::vector<std::string>& switches : lossy_runs) {
        SCOPED_TRACE(run_name(switches));
        const bytes output = run_over_copy(input, switches);
        ASSERT_TRUE(png_check::valid_png(output));
        EXPECT_LT(output.size(), input.size());
        constexpr std::size_t bit_depth_at = 24;  // in IHDR, after the signature and the chunk head
        EXPECT_EQ(output.at(bit_depth_at), 8);
        EXPECT_TRUE(png_check::same_visible_pixels(rgba_gradient(8), output));
    }
}

// The default quality alone: "-q=70" takes the same way through the sections, and the engine
// under ThreadSanitizer takes a minute over each large file.
TEST(png_exact_or_lossy, large_images_measure_the_exact_encode_beside_the_lossy_one) {
    expect_never_larger_than_lossless(large_cases(), {{}});
}

// The preview files are what the run writes: its file, and a picture of that file's pixels,
// the input's own where the exact file won.
TEST(png_exact_or_lossy, the_preview_shows_the_kept_result) {
    for (const exact_case& c : cases()) {
        for (const std::vector<std::string>& switches : lossy_runs) {
            SCOPED_TRACE(std::string(c.name) + ", " + run_name(switches));
            const bytes written = run_over_copy(c.input, switches);
            temp_folder exchange;
            process_options options;
            options.environment.emplace_back("LOCALAPPDATA", exchange.path());
            std::vector<std::string> preview = {"-preview"};
            preview.insert(preview.end(), switches.begin(), switches.end());
            EXPECT_EQ(run_over_copy(c.input, preview, options), c.input);
            const bytes result = read_file(exchange / "temp-result-png.png");
            const bytes picture = read_file(exchange / "temp-view.png");
            EXPECT_EQ(result, written);
            EXPECT_TRUE(png_check::same_visible_pixels(result, picture));
            EXPECT_EQ(png_check::same_visible_pixels(c.input, picture), c.expected != kept::lossy);
        }
    }
}

}  // namespace
