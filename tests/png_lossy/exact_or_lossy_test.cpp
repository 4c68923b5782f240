// The automatic mode and "-q=" through the engine as a process, beside "-l" on the same file: a
// lossy result is written only where it is strictly smaller than the exact one, so the file is
// never larger than "-l" makes it, and wherever it is not smaller it holds "-l"'s pixels (libpng
// decodes both). Where the exact file wins it is "-l"'s file byte for byte, and the preview shows
// what the run writes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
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

// Blocks of 48 flat colours: a palette keeps every pixel.
bytes palette_friendly() {
    return rgb_png(96, 64, opaque_image(96, 64, [](unsigned x, unsigned y) {
        const unsigned block = x / 16 + 6 * (y / 8);
        return std::array<unsigned, 3>{block * 5, 255 - block * 3, (block * 37) % 256};
    }), 9);
}

enum class kept { exact, lossy };

struct exact_case {
    const char* name;
    bytes input;
    kept expected;
};

std::vector<exact_case> cases() {
    return {
        {"64 x 64 pattern, stored", pattern(), kept::exact},
        {"screenshot text", screenshot_text(), kept::exact},
        {"photo-like noise", photo_like(), kept::lossy},
        {"palette-friendly blocks", palette_friendly(), kept::exact},
    };
}

// Images of more than 1,048,576 pixels make their quick exact encodes on a thread of their own
// beside the lossy encode; the choice must come out as it does one after the other.
std::vector<exact_case> large_cases() {
    return {
        {"1025 x 1024 pattern, stored", pattern(1025, 1024), kept::exact},
        {"1025 x 1024 photo-like noise", photo_like(1025, 1024), kept::lossy},
    };
}

const std::vector<std::vector<std::string>> lossy_runs = {{}, {"-q=70"}};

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
            if (c.expected == kept::exact) {
                // The optimiser's file as "-l" writes it for the same pixels.
                EXPECT_EQ(output, lossless);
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
            EXPECT_EQ(png_check::same_visible_pixels(c.input, picture), c.expected == kept::exact);
        }
    }
}

}  // namespace
