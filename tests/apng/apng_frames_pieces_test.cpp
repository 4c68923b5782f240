// The frame path's pieces in process: the colour reduction and key search per rule, delay
// arithmetic and frame merging, the writer's trial choice and file layout (every fdAT inflates,
// sequence numbers run 0..n, Pillow shows the frames given), the hostile-frame table of the
// decoder under a memory ceiling, and a failing compressor that must fail the file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/apng/frame_decode.h"
#include "core/apng/frame_path.h"
#include "core/apng/frame_reduction.h"
#include "core/apng/frame_writer.h"
#include "core/png/chunks/png_inspection.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "lodepng/lodepng.h"
#include "tests/apng/apng_test_support.h"
#include "tests/lodepng/memory_ceiling.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using apngframes::frame_delay;
using apngframes::frame_set;
using bytes = std::vector<std::uint8_t>;

// A set of RGBA frames of width x height, each pixel given by `pixel(frame, index)`.
template <class F>
frame_set rgba_frames(std::uint32_t width, std::uint32_t height, std::size_t count, F pixel) {
    frame_set fs;
    fs.width = width;
    fs.height = height;
    fs.colour_type = 6;
    fs.bytes_per_pixel = 4;
    for (std::size_t f = 0; f < count; ++f) {
        apngframes::apng_frame fr;
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
            const std::array<std::uint8_t, 4> p = pixel(f, i);
            fr.pixels.insert(fr.pixels.end(), p.begin(), p.end());
        }
        fs.frames.push_back(std::move(fr));
    }
    return fs;
}

std::array<std::uint8_t, 4> rgba(unsigned r, unsigned g, unsigned b, unsigned a) {
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
            static_cast<std::uint8_t>(a)};
}

// ---- colour reduction, one table per rule ---------------------------------------------------

struct rgba_case {
    const char* name;
    std::function<std::array<std::uint8_t, 4>(std::size_t, std::size_t)> pixel;
    std::uint8_t colour_type;
    std::uint32_t palette_count;
    std::uint32_t trns_count;
};

TEST(apng_frames_reduction, rgba_rule_table) {
    const std::vector<rgba_case> cases = {
        // 300 colours, binary alpha and every grid cell taken: no key is free, so RGBA stays.
        {"300 colours, grid full", [](std::size_t, std::size_t i) {
             if (i < 4096) return rgba((i / 256) * 16, ((i / 16) % 16) * 16, (i % 16) * 16, 255);
             return i % 2 ? rgba(1, 2, 3, 0) : rgba(i % 251, 7, 9, 255);
         }, 6, 0, 0},
        // More than 256 colours, binary alpha, a free grid cell: RGB with that key.
        {"300 colours, binary alpha", [](std::size_t, std::size_t i) {
             const std::size_t c = i % 300;
             return i % 7 == 0 ? rgba(0, 0, 0, 0) : rgba(c & 0xFF, c >> 8 ? 9 : 3, 5, 255);
         }, 2, 0, 6},
        // More than 256 grey+alpha values: grey+alpha.
        {"greys with 300 alphas", [](std::size_t, std::size_t i) { return rgba(i % 256, i % 256, i % 256, 1 + i % 254); }, 4, 0, 0},
        // 200 opaque greys and transparent pixels: grey with the first unused grey as key.
        {"200 greys and transparency", [](std::size_t, std::size_t i) {
             return i % 7 == 0 ? rgba(9, 9, 9, 0) : rgba(i % 200 + 3, i % 200 + 3, i % 200 + 3, 255);
         }, 0, 0, 2},
        // 100 colours without transparency: a palette of 101 with the added transparent entry first.
        {"100 opaque colours", [](std::size_t, std::size_t i) { return rgba(i % 100, 50, 200, 255); }, 3, 101, 1},
        // Translucent pixels and six colours: a palette of seven with the added transparent entry.
        {"translucent few colours", [](std::size_t, std::size_t i) { return rgba(i % 3 * 80, 0, 0, i % 2 ? 128 : 255); }, 3, 7, 0},
    };
    for (const rgba_case& c : cases) {
        SCOPED_TRACE(c.name);
        frame_set fs = rgba_frames(100, 50, 2, c.pixel);
        const frame_set before = fs;
        apngframes::reduce_frames_rgba(fs);
        EXPECT_EQ(fs.colour_type, c.colour_type);
        if (c.colour_type == 3) { EXPECT_EQ(fs.palette_count, c.palette_count); }
        if (c.trns_count != 0) { EXPECT_EQ(fs.trns_count, c.trns_count); }
        EXPECT_EQ(fs.frames[0].pixels.size(), std::size_t{100} * 50 * fs.bytes_per_pixel);
        // The reduction is lossless: every pixel maps back to what it was (alpha 0 aside).
        for (std::size_t f = 0; f < fs.frames.size(); ++f) {
            for (std::size_t i = 0; i < std::size_t{100} * 50; ++i) {
                const std::uint8_t* s = before.frames[f].pixels.data() + i * 4;
                const std::uint8_t* p = fs.frames[f].pixels.data() + i * fs.bytes_per_pixel;
                std::array<std::uint8_t, 4> back{};
                switch (fs.colour_type) {
                    case 0: back = rgba(p[0], p[0], p[0], fs.trns_count == 2 && p[0] == fs.trns[1] ? 0 : 255); break;
                    case 2: back = rgba(p[0], p[1], p[2], fs.trns_count == 6 && p[0] == fs.trns[1] && p[1] == fs.trns[3] && p[2] == fs.trns[5] ? 0 : 255); break;
                    case 3: back = rgba(fs.palette[p[0]][0], fs.palette[p[0]][1], fs.palette[p[0]][2], p[0] < fs.trns_count ? fs.trns[p[0]] : 255); break;
                    case 4: back = rgba(p[0], p[0], p[0], p[1]); break;
                    default: back = rgba(p[0], p[1], p[2], p[3]); break;
                }
                if (s[3] == 0) {
                    ASSERT_EQ(back[3], 0) << i;
                } else {
                    ASSERT_EQ(0, std::memcmp(back.data(), s, 4)) << i;
                }
            }
        }
    }
}

TEST(apng_frames_reduction, palette_sorted_by_alpha_then_use_then_colour) {
    // 100 colours and no transparent pixel: the added entry (100, 100, 100, 0) sorts first.
    frame_set fs = rgba_frames(10, 10, 1, [](std::size_t, std::size_t i) { return rgba(i, 2 * i, 0, 255); });
    apngframes::reduce_frames_rgba(fs);
    ASSERT_EQ(fs.colour_type, 3);
    ASSERT_EQ(fs.palette_count, 101u);
    EXPECT_EQ(fs.trns_count, 1u);
    EXPECT_EQ(fs.trns[0], 0);
    EXPECT_EQ(fs.palette[0][0], 100);
    // Equal alpha and use: ascending R decides.
    for (std::uint32_t k = 2; k < fs.palette_count; ++k) EXPECT_LT(fs.palette[k - 1][0], fs.palette[k][0]);
    // A strict weak order: irreflexive and asymmetric on equal alpha and count.
    const apngframes::palette_entry x{5, 1, 2, 3, 255};
    const apngframes::palette_entry y{5, 3, 2, 1, 255};
    EXPECT_FALSE(apngframes::palette_entry_before(x, x));
    EXPECT_NE(apngframes::palette_entry_before(x, y), apngframes::palette_entry_before(y, x));
    EXPECT_TRUE(apngframes::palette_entry_before({1, 0, 0, 0, 0}, {9, 0, 0, 0, 255}));
    EXPECT_TRUE(apngframes::palette_entry_before({9, 0, 0, 0, 255}, {1, 0, 0, 0, 255}));
}

frame_set rgb_frames(std::uint32_t count_colours, bool with_key_pixel) {
    frame_set fs;
    fs.width = 64;
    fs.height = 8;
    fs.colour_type = 2;
    fs.bytes_per_pixel = 3;
    fs.trns_count = 6;
    const std::uint8_t key[6] = {0, 7, 0, 7, 0, 7};
    std::memcpy(fs.trns, key, 6);
    apngframes::apng_frame f;
    for (std::uint32_t i = 0; i < 512; ++i) {
        const std::uint32_t c = i % count_colours;
        if (with_key_pixel && i == 0) {
            f.pixels.insert(f.pixels.end(), {7, 7, 7});
        } else {
            f.pixels.insert(f.pixels.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8), 100});
        }
    }
    fs.frames.push_back(f);
    return fs;
}

TEST(apng_frames_reduction, rgb_rule_table) {
    struct row {
        const char* name;
        frame_set frames;
        std::uint8_t colour_type;
    };
    std::vector<row> rows;
    rows.push_back({"key colour used and 256 other colours: 257 values stay RGB", rgb_frames(256, true), 2});
    rows.push_back({"50 colours: palette", rgb_frames(50, false), 3});
    frame_set grey = rgb_frames(1, false);
    for (std::size_t i = 0; i < 512; ++i) {
        const auto g = static_cast<std::uint8_t>(i % 200 + 10);
        std::memset(grey.frames[0].pixels.data() + i * 3, g, 3);
    }
    rows.push_back({"200 greys: grey with a free grey key", grey, 0});
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        apngframes::reduce_frames_rgb(r.frames);
        EXPECT_EQ(r.frames.colour_type, r.colour_type);
        if (r.colour_type == 0) {
            ASSERT_EQ(r.frames.trns_count, 2u);
            EXPECT_EQ(r.frames.trns[1], 0);  // 0 is the first grey no pixel has
        }
    }
}

TEST(apng_frames_reduction, grey_alpha_and_palette_rule_table) {
    // Grey+alpha with binary alpha becomes grey with a key.
    frame_set ga;
    ga.width = 16;
    ga.height = 1;
    ga.colour_type = 4;
    ga.bytes_per_pixel = 2;
    apngframes::apng_frame f;
    for (unsigned i = 0; i < 16; ++i) f.pixels.insert(f.pixels.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i % 4 ? 255 : 0)});
    ga.frames.push_back(f);
    frame_set translucent = ga;
    translucent.frames[0].pixels[1] = 77;
    apngframes::reduce_frames_grey_alpha(ga);
    EXPECT_EQ(ga.colour_type, 0);
    ASSERT_EQ(ga.trns_count, 2u);
    EXPECT_EQ(ga.trns[1], 0);  // grey 0 is transparent in the input, so it is free
    EXPECT_EQ(ga.frames[0].pixels[4], ga.trns[1]);
    apngframes::reduce_frames_grey_alpha(translucent);
    EXPECT_EQ(translucent.colour_type, 3);

    // A palette of opaque greys and one transparent entry becomes grey with a key.
    frame_set pal;
    pal.width = 4;
    pal.height = 1;
    pal.colour_type = 3;
    pal.bytes_per_pixel = 1;
    pal.palette_count = 3;
    const std::uint8_t entries[3][3] = {{0, 0, 0}, {10, 10, 10}, {200, 200, 200}};
    std::memcpy(pal.palette, entries, sizeof entries);
    pal.trns_count = 1;
    pal.trns[0] = 0;
    pal.frames.push_back({{0, 1, 2, 1}, {}});
    frame_set colour = pal;
    colour.palette[2][0] = 201;
    apngframes::reduce_frames_palette(pal);
    EXPECT_EQ(pal.colour_type, 0);
    EXPECT_EQ(pal.palette_count, 0u);
    ASSERT_EQ(pal.trns_count, 2u);
    EXPECT_EQ(pal.trns[1], 0);  // entry 0's black is transparent, so grey 0 is free
    EXPECT_EQ(pal.frames[0].pixels, (bytes{0, 10, 200, 10}));
    apngframes::reduce_frames_palette(colour);
    EXPECT_EQ(colour.colour_type, 3);
}

TEST(apng_frames_reduction, key_search_table) {
    frame_set grey;
    grey.width = 3;
    grey.height = 1;
    grey.colour_type = 0;
    grey.bytes_per_pixel = 1;
    grey.frames.push_back({{0, 1, 3}, {}});
    apngframes::find_frame_key(grey);
    ASSERT_EQ(grey.trns_count, 2u);
    EXPECT_EQ(grey.trns[1], 2);

    frame_set full = grey;
    full.trns_count = 0;
    full.width = 256;
    full.frames[0].pixels.resize(256);
    for (unsigned i = 0; i < 256; ++i) full.frames[0].pixels[i] = static_cast<std::uint8_t>(i);
    apngframes::find_frame_key(full);
    EXPECT_EQ(full.trns_count, 0u);

    frame_set rgb;
    rgb.width = 2;
    rgb.height = 1;
    rgb.colour_type = 2;
    rgb.bytes_per_pixel = 3;
    rgb.frames.push_back({{0, 0, 0, 0, 0, 16}, {}});
    apngframes::find_frame_key(rgb);
    ASSERT_EQ(rgb.trns_count, 6u);
    EXPECT_EQ((bytes(rgb.trns, rgb.trns + 6)), (bytes{0, 0, 0, 0, 0, 32}));
}

// ---- delays and merging -------------------------------------------------------------------

TEST(apng_frames_delays, sums_and_fits) {
    struct row {
        frame_delay a, b, sum;
    };
    const std::vector<row> rows = {
        {{1, 10}, {1, 10}, {2, 10}},     // equal denominators add the numerators
        {{2, 10}, {3, 10}, {5, 10}},
        {{10, 0}, {1, 10}, {1, 5}},      // 0 counts as 100 when the denominators differ
        {{1, 3}, {1, 6}, {1, 2}},        // reduced by the common divisor
        {{65535, 65535}, {65534, 65533}, {131067, 65533}},  // numerator past 16 bits: fitted
    };
    for (const row& r : rows) {
        const frame_delay s = apngframes::add_delays(r.a, r.b);
        EXPECT_EQ(s.num, r.sum.num) << r.a.num << "/" << r.a.den;
        EXPECT_EQ(s.den, r.sum.den) << r.a.num << "/" << r.a.den;
        const frame_delay f = apngframes::fit_delay(s);
        EXPECT_LE(f.num, 65535u);
        EXPECT_LE(f.den, 65535u);
        if (s.den != 0 && f.den != 0) {
            EXPECT_NEAR(double(f.num) / f.den, double(s.num) / s.den, 0.001 * double(s.num) / s.den + 1e-4);
        }
    }
    // Numerators past 16 bits over one denominator: 70,000/10 s stays 7,000 s.
    const frame_delay f = apngframes::fit_delay({70000, 10});
    EXPECT_EQ(double(f.num) / f.den, 7000.0);
}

TEST(apng_frames_delays, equal_neighbours_merge_into_the_later_frame) {
    frame_set fs = rgba_frames(2, 2, 5, [](std::size_t f, std::size_t) { return f < 3 ? rgba(1, 1, 1, 255) : rgba(f, 0, 0, 255); });
    fs.frames[0].delay = {1, 10};
    fs.frames[1].delay = {1, 10};
    fs.frames[2].delay = {3, 10};
    fs.frames[3].delay = {10, 0};
    fs.frames[4].delay = {1, 10};
    apngframes::merge_equal_frames(fs);
    ASSERT_EQ(fs.frames.size(), 3u);
    EXPECT_EQ(fs.frames[0].delay.num, 5u);
    EXPECT_EQ(fs.frames[0].delay.den, 10u);
    EXPECT_EQ(fs.frames[1].delay.num, 10u);
}

// ---- the writer ---------------------------------------------------------------------------

TEST(apng_frames_writer, trial_choice_keeps_the_lower_index_on_ties) {
    using apngframes::rect_trial;
    struct row {
        const char* name;
        std::array<std::pair<bool, std::uint64_t>, 6> trials;
        int winner;
    };
    const std::vector<row> rows = {
        {"only trial 0", {{{true, 50}, {false, 0}, {false, 0}, {false, 0}, {false, 0}, {false, 0}}}, 0},
        {"tie with background keeps none", {{{true, 50}, {false, 0}, {true, 50}, {false, 0}, {false, 0}, {false, 0}}}, 0},
        {"over strictly smaller", {{{true, 50}, {true, 49}, {true, 49}, {false, 0}, {false, 0}, {false, 0}}}, 1},
        {"previous smallest", {{{true, 50}, {true, 60}, {true, 55}, {true, 51}, {true, 20}, {true, 20}}}, 4},
        {"invalid small trials ignored", {{{true, 50}, {false, 1}, {false, 1}, {false, 1}, {false, 1}, {true, 3}}}, 5},
        {"none valid", {{{false, 0}, {false, 0}, {false, 0}, {false, 0}, {false, 0}, {false, 0}}}, -1},
    };
    for (const row& r : rows) {
        std::array<rect_trial, 6> t{};
        for (std::size_t i = 0; i < 6; ++i) {
            t[i].valid = r.trials[i].first;
            t[i].size = r.trials[i].second;
        }
        EXPECT_EQ(apngframes::choose_trial(t), r.winner) << r.name;
    }
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool inflates(const bytes& stream) {
    std::vector<std::uint8_t> out(1 << 20);
    uLongf size = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) == Z_OK;
}

// Frames of a palette animation with a transparent entry: a moving opaque square, a translucent
// square drawn over (blend over is not allowed for it), and a frame equal to its predecessor.
frame_set moving_square_frames() {
    frame_set fs;
    fs.width = 32;
    fs.height = 24;
    fs.colour_type = 3;
    fs.bytes_per_pixel = 1;
    fs.palette_count = 4;
    const std::uint8_t entries[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    std::memcpy(fs.palette, entries, sizeof entries);
    fs.trns_count = 4;
    const std::uint8_t alphas[4] = {0, 255, 255, 128};
    std::memcpy(fs.trns, alphas, 4);
    for (int f = 0; f < 5; ++f) {
        apngframes::apng_frame fr;
        fr.pixels.assign(32 * 24, 2);
        const int at = f == 4 ? 3 : f;
        for (int y = 4; y < 12; ++y) {
            for (int x = 4 + 3 * at; x < 12 + 3 * at; ++x) fr.pixels[y * 32 + x] = f == 3 ? 3 : 1;
        }
        fr.delay = {static_cast<std::uint64_t>(f + 1), 20};
        fs.frames.push_back(fr);
    }
    fs.frames[4].pixels = fs.frames[3].pixels;
    return fs;
}

TEST(apng_frames_writer, layout_sequence_numbers_and_frames_shown) {
    const frame_set fs = moving_square_frames();
    apngframes::writer_settings settings;
    settings.play_count = 7;
    bytes out;
    ASSERT_TRUE(apngframes::write_apng(fs, settings, apngframes::compressor_for_level(0, 1), out));
    const auto chunks = apng_test::read_chunks(out);
    std::uint32_t expected_sequence = 0;
    std::size_t fctl = 0;
    bytes frame_stream;
    std::vector<bytes> streams;
    for (const auto& c : chunks) {
        EXPECT_TRUE(c.crc_ok) << c.type;
        if (c.type == "acTL") {
            EXPECT_EQ(be32(c.data.data()), 5u);
            EXPECT_EQ(be32(c.data.data() + 4), 7u);
        }
        if (c.type == "fcTL" || c.type == "fdAT") {
            EXPECT_EQ(be32(c.data.data()), expected_sequence++) << c.type;
        }
        if (c.type == "fcTL") {
            ASSERT_EQ(c.data.size(), 26u);
            // The translucent square (frame 4) may not be drawn over the canvas.
            if (fctl == 3) { EXPECT_EQ(c.data[25], 0); }
            // The frame equal to its predecessor is a 1 x 1 rectangle.
            if (fctl == 4) {
                EXPECT_EQ(be32(c.data.data() + 4), 1u);
                EXPECT_EQ(be32(c.data.data() + 8), 1u);
            }
            if (fctl == 4) { EXPECT_EQ(c.data[24], 0); }  // the last frame's dispose op
            ++fctl;
        }
        if (c.type == "IDAT") streams.push_back(c.data);
        if (c.type == "fdAT") streams.emplace_back(c.data.begin() + 4, c.data.end());
    }
    EXPECT_EQ(fctl, 5u);
    ASSERT_EQ(streams.size(), 5u);
    for (const bytes& s : streams) EXPECT_TRUE(inflates(s));
    if (!apng_test::pillow_available()) GTEST_SKIP() << "Pillow missing";
    const auto shown = apng_test::pillow_compose(out);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->frames.size(), 5u);
    for (std::size_t f = 0; f < 5; ++f) {
        bytes expected;
        for (const std::uint8_t i : fs.frames[f].pixels) {
            expected.insert(expected.end(), {fs.palette[i][0], fs.palette[i][1], fs.palette[i][2], fs.trns[i]});
        }
        EXPECT_FALSE(apng_test::first_rgba_difference(expected.data(), shown->frames[f].data(), 32 * 24)) << f;
    }
}

TEST(apng_frames_writer, failed_compression_fails_the_write) {
    const frame_set fs = moving_square_frames();
    for (int fail_at : {0, 2}) {
        int calls = 0;
        const apngframes::frame_compressor failing = [&](std::span<const std::uint8_t> raw, bytes& out) {
            if (calls++ == fail_at) {
                out.clear();
                return false;
            }
            return apngframes::compressor_for_level(0, 1)(raw, out);
        };
        bytes out;
        // A frame that fails fails the file, with nothing written: never an fcTL with no data, nor
        // the previous frame's data again.
        EXPECT_FALSE(apngframes::write_apng(fs, {}, failing, out)) << fail_at;
        EXPECT_TRUE(out.empty());
    }
}

// A limit the file stays under leaves it byte for byte; one it reaches stops the writer before
// the frames after it are compressed, with nothing written.
TEST(apng_frames_writer, stops_where_the_file_reaches_its_size_limit) {
    const frame_set fs = moving_square_frames();
    int calls = 0;
    const apngframes::frame_compressor counting = [&](std::span<const std::uint8_t> raw, bytes& out) {
        ++calls;
        return apngframes::compressor_for_level(0, 1)(raw, out);
    };
    bytes whole;
    ASSERT_TRUE(apngframes::write_apng(fs, {}, counting, whole));
    const int calls_for_whole = calls;
    struct row {
        const char* name;
        std::uint64_t limit;
        bool written;
    };
    const row rows[] = {
        {"one byte above the file", whole.size() + 1, true},
        {"the file's size", whole.size(), false},
        {"below the first frame", 40, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        apngframes::writer_settings settings;
        settings.size_limit = r.limit;
        calls = 0;
        bytes out;
        ASSERT_TRUE(apngframes::write_apng(fs, settings, counting, out));
        if (r.written) {
            EXPECT_EQ(out, whole);
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
    // Stopped at the first frame: the later frames were never compressed.
    EXPECT_LT(calls, calls_for_whole);
}

// ---- the whole path with a failing compressor ----------------------------------------------

bytes two_frame_animation() {
    apng_test::animation_recipe recipe;
    recipe.width = 40;
    recipe.height = 30;
    recipe.colour_type = 2;
    for (int f = 0; f < 2; ++f) {
        apng_test::frame_recipe fr;
        fr.width = 40;
        fr.height = 30;
        for (int i = 0; i < 40 * 30; ++i) {
            fr.samples.insert(fr.samples.end(), {std::uint16_t(i % 40 * 6), std::uint16_t(f * 100), std::uint16_t(i / 40 * 8)});
        }
        recipe.frames.push_back(fr);
    }
    return apng_test::write_apng(recipe);
}

TEST(apng_frames_path, compressor_failure_fails_the_file_and_leaves_it) {
    test_support::temp_folder folder;
    const std::string path = folder / "anim.png";
    const bytes input = two_frame_animation();
    test_support::write_file(path, input);
    default_flags flags;
    default_flags_init(flags, 2);
    image_context ctx;
    image_context_init(ctx, flags, static_cast<std::uint32_t>(input.size()));
    lodepng::State state;
    ASSERT_EQ(inspect_png_chunks(input, state, &ctx), 0);
    ASSERT_TRUE(ctx.animated);
    const apngframes::frame_compressor failing = [](std::span<const std::uint8_t>, bytes&) { return false; };
    std::vector<unsigned char> out;
    EXPECT_EQ(apngframes::run_frame_path(path.c_str(), out, &ctx, &failing), result_failed);
    EXPECT_EQ(ctx.error, result_failed);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(test_support::read_file(path), input);
}

// ---- hostile frames -----------------------------------------------------------------------

bytes with_chunk_data(bytes file, const char* type, std::size_t at, std::initializer_list<std::uint8_t> values) {
    const auto pos = apng_test::find_chunk(file, type);
    if (!pos) return file;
    std::size_t i = *pos + 8 + at;
    for (const std::uint8_t v : values) file[i++] = v;
    return file;
}

struct hostile_case {
    const char* name;
    bytes file;
};

std::vector<hostile_case> hostile_cases() {
    const bytes good = two_frame_animation();
    std::vector<hostile_case> cases;
    {
        // fcTL with 20 data bytes: its fields would be read past the chunk.
        bytes f = good;
        const std::size_t at = *apng_test::find_chunk(f, "fcTL", *apng_test::find_chunk(f, "IDAT"));
        bytes data(f.begin() + at + 8, f.begin() + at + 8 + 20);
        bytes shorter = apng_test::png_chunk("fcTL", data);
        f.erase(f.begin() + at, f.begin() + at + 12 + 26);
        f.insert(f.begin() + at, shorter.begin(), shorter.end());
        cases.push_back({"short fcTL", f});
    }
    {
        bytes f = good;
        const bytes chunk = apng_test::png_chunk("tE5t", {1, 2, 3});
        const std::size_t at = *apng_test::find_chunk(f, "IDAT");
        f.insert(f.begin() + at, chunk.begin(), chunk.end());
        cases.push_back({"digit in a type", f});
    }
    {
        bytes f = good;
        const std::size_t at = *apng_test::find_chunk(f, "fdAT");
        f[at] = 0x00;
        f[at + 1] = 0x7F;  // a length far past the end
        cases.push_back({"chunk past the end", f});
    }
    {
        bytes f = good;
        f.resize(f.size() - 12);
        cases.push_back({"no IEND", f});
    }
    {
        bytes f = good;
        const std::size_t at = *apng_test::find_chunk(f, "fdAT");
        f[at] = 0;
        f[at + 1] = 0;
        f[at + 2] = 0;
        f[at + 3] = 2;  // fdAT shorter than its sequence number
        cases.push_back({"fdAT of 2 bytes", f});
    }
    {
        apng_test::animation_recipe recipe;
        recipe.width = 4;
        recipe.height = 4;
        recipe.colour_type = 6;
        recipe.bit_depth = 16;
        for (int k = 0; k < 2; ++k) {
            apng_test::frame_recipe fr;
            fr.width = 4;
            fr.height = 4;
            fr.samples.assign(4 * 4 * 4, std::uint16_t(30000 + k));
            recipe.frames.push_back(fr);
        }
        cases.push_back({"16-bit frames", apng_test::write_apng(recipe)});
    }
    {
        // A 16,385-pixel side in IHDR.
        cases.push_back({"16385 canvas", with_chunk_data(good, "IHDR", 0, {0, 0, 0x40, 0x01})});
    }
    {
        // Second fcTL at x = 2^32 - 8, width 40: x + width wraps to 32 in 32 bits.
        bytes f = good;
        const std::size_t at = *apng_test::find_chunk(f, "fcTL", *apng_test::find_chunk(f, "IDAT"));
        f[at + 8 + 12] = 0xFF;
        f[at + 8 + 13] = 0xFF;
        f[at + 8 + 14] = 0xFF;
        f[at + 8 + 15] = 0xF8;
        cases.push_back({"x near 2^32", f});
    }
    {
        // A frame whose compressed data is corrupt: libpng's error fails only this file.
        bytes f = good;
        const std::size_t at = *apng_test::find_chunk(f, "fdAT");
        const std::uint32_t length = be32(f.data() + at);
        // The frame's stream after its sequence number, all bits set: no valid zlib header.
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(at + 12), f.begin() + static_cast<std::ptrdiff_t>(at + 8 + length), 0xFF);
        cases.push_back({"corrupt frame data", f});
    }
    // libpng is fed the frames without their numbers, so the numbers are read before it: a repeated
    // fdAT, which libpng would read as the end of the frame's stream and ignore, and numbers out of
    // their count are refused.
    cases.push_back({"fdAT repeated", apng_test::with_chunk_twice(good, "fdAT")});
    cases.push_back({"sequence number skipped", apng_test::with_sequence_numbers(good, {0, 2, 3})});
    return cases;
}

apngframes::frame_admission within(std::uint64_t limit) {
    return [limit](std::uint64_t bytes) { return bytes <= limit; };
}

TEST(apng_frames_hostile, decoder_refuses_within_a_memory_ceiling) {
    for (const hostile_case& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        const std::optional<int> code = memory_ceiling::run_limited([&] {
            apngframes::snapshot_stack out;
            return apngframes::decode_frames(c.file, within(std::uint64_t{2} << 30), out) == apngframes::frame_status::ok ? 0 : 1;
        });
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 1);
    }
    // The untouched animation decodes.
    apngframes::snapshot_stack out;
    EXPECT_EQ(apngframes::decode_frames(two_frame_animation(), within(std::uint64_t{2} << 30), out), apngframes::frame_status::ok);
    EXPECT_EQ(out.count(), 2u);
}

TEST(apng_frames_hostile, memory_budget_refuses_before_allocating) {
    apngframes::snapshot_stack out;
    // 40 x 30 x 4 bytes a canvas, two frames: (2 x 4 + 4) canvases of 4,800 bytes.
    EXPECT_EQ(apngframes::frame_path_bytes(40, 30, 2), 57600u);
    EXPECT_EQ(apngframes::decode_frames(two_frame_animation(), within(57599), out), apngframes::frame_status::over_budget);
    EXPECT_EQ(apngframes::decode_frames(two_frame_animation(), within(57600), out), apngframes::frame_status::ok);
    EXPECT_EQ(apngframes::frame_path_bytes(16384, 16384, UINT64_MAX / 2), UINT64_MAX);
}

}  // namespace
