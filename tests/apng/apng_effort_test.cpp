// What an effort level does to the file the lossless APNG optimiser writes: every frame's stream
// is the one that level's compressor makes of the frame's rows (bdeflate at the level's final
// level, or zopfli over them), and a canvas of exactly 390,600 pixels takes bdeflate level 9 from
// level 2 on. zlib inflates each written stream back to the rows, which are then compressed anew
// by each compressor in question; the fixtures are such that no two compressors agree on all
// frames, which each case checks, so a file made at the wrong level cannot pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/apng/apng.h"
#include "core/apng/ranking.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "tests/apng/apng_test_support.h"
#include "tests/lodepng/encode_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using apng_test::bytes;

// An animation of `frames` full-canvas frames of diagonal bands with a little noise, moved by
// `shift` pixels per frame: rows that compress well but not trivially, so that the compressors of
// the effort levels come out differently.
bytes banded_animation(std::uint32_t width, std::uint32_t height, std::uint32_t frames, std::uint32_t shift,
                       std::uint8_t colour_type, std::uint8_t bit_depth) {
    apng_test::animation_recipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.colour_type = colour_type;
    recipe.bit_depth = bit_depth;
    const std::uint32_t channels = apng_test::channels_of(colour_type);
    const std::uint32_t values = 1u << bit_depth;
    constexpr std::uint32_t noise_in_256 = 12;  // share of samples replaced by noise
    for (std::uint32_t f = 0; f < frames; ++f) {
        std::uint32_t noise = 12345;  // the same specks on every frame
        apng_test::frame_recipe frame;
        frame.width = width;
        frame.height = height;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                for (std::uint32_t c = 0; c < channels; ++c) {
                    std::uint32_t v = ((x + shift * f) / (4 + c) + y / 3 + c * 7) % values;
                    if ((noise >> 24) < noise_in_256) v = (noise >> 8) % values;
                    frame.samples.push_back(static_cast<std::uint16_t>(v));
                }
            }
        }
        recipe.frames.push_back(std::move(frame));
    }
    return apng_test::write_apng(recipe);
}

// Rewrites `input` through the optimiser at `png_level` and returns the file it wrote.
bytes optimised(const bytes& input, std::uint8_t png_level) {
    test_support::temp_folder folder;
    const std::string path = folder / "anim.png";
    test_support::write_file(path, input);
    default_flags flags{};
    default_flags_init(flags, 4);
    flags.lossless = true;
    image_context ctx{};
    image_context_init(ctx, flags, static_cast<std::uint32_t>(input.size()));
    ctx.png_level = png_level;
    std::vector<unsigned char> output;
    EXPECT_EQ(optimize_apng(path.c_str(), input, output, nullptr, nullptr, &ctx), result_ok);
    return test_support::read_file(path);
}

// Each frame's zlib stream as the file holds it: the IDAT data of the first frame, the fdAT data
// after the sequence number of every later one.
std::vector<bytes> frame_streams(const bytes& file) {
    constexpr std::size_t sequence_bytes = 4;
    std::vector<bytes> streams;
    for (const auto& c : apng_test::read_chunks(file)) {
        if (c.type == "fcTL") streams.emplace_back();
        if (streams.empty()) continue;
        if (c.type == "IDAT") streams.back().insert(streams.back().end(), c.data.begin(), c.data.end());
        if (c.type == "fdAT" && c.data.size() >= sequence_bytes) {
            streams.back().insert(streams.back().end(), c.data.begin() + sequence_bytes, c.data.end());
        }
    }
    return streams;
}

// A compressor an effort level may call for: bdeflate alone at `level`; or, with
// `zopfli_iterations` above 0, zopfli's stream where it is shorter than bdeflate's at `level`.
struct compressor {
    const char* name;
    int level;
    std::uint16_t zopfli_iterations;
};

constexpr compressor bdeflate_4{"bdeflate 4", 4, 0};
constexpr compressor bdeflate_7{"bdeflate 7", 7, 0};
constexpr compressor bdeflate_8{"bdeflate 8", 8, 0};
constexpr compressor bdeflate_9{"bdeflate 9", 9, 0};
constexpr compressor bdeflate_88{"bdeflate 88", 88, 0};
constexpr compressor zopfli_1{"zopfli, 1 iteration", 4, 1};
constexpr compressor zopfli_2{"zopfli, 2 iterations", 4, 2};

// The stream `c` makes of `rows`, without its two header bytes (the writer narrows the window
// field there to the image).
bytes stream_body(const compressor& c, const bytes& rows) {
    bytes stream;
    EXPECT_TRUE(apngopt::deflate_to_vector(rows.data(), rows.size(), stream, c.level)) << c.name;
    if (c.zopfli_iterations != 0) {
        constexpr std::uint32_t zopfli_level = 2;
        constexpr std::uint32_t zopfli_threads = 12;
        bytes zopfli;
        EXPECT_TRUE(apngopt::zopfli_to_vector(rows.data(), rows.size(), zopfli, zopfli_level, zopfli_threads,
                                              c.zopfli_iterations, 0))
            << c.name;
        if (zopfli.size() < stream.size()) stream = std::move(zopfli);
    }
    return stream.size() < 2 ? bytes{} : bytes(stream.begin() + 2, stream.end());
}

struct effort_case {
    const char* name;
    std::uint8_t png_level;
    compressor made_by;
};

// Every frame of the file written at the case's level is the stream of the case's compressor;
// and for each of `others`, some frame would have come out differently.
void expect_made_by(const bytes& input, const effort_case& c, const std::vector<compressor>& others) {
    SCOPED_TRACE(c.name);
    const bytes file = optimised(input, c.png_level);
    ASSERT_LT(file.size(), input.size());
    const std::vector<bytes> streams = frame_streams(file);
    ASSERT_FALSE(streams.empty());
    std::vector<bool> told_apart(others.size(), false);
    for (std::size_t k = 0; k < streams.size(); ++k) {
        const bytes rows = encode_support::inflate_zlib(streams[k]);  // the frame's filtered rows
        ASSERT_FALSE(rows.empty()) << "frame " << k;
        const bytes body(streams[k].begin() + 2, streams[k].end());
        EXPECT_TRUE(body == stream_body(c.made_by, rows))
            << "frame " << k << " is not what " << c.made_by.name << " makes of its rows";
        for (std::size_t o = 0; o < others.size(); ++o) {
            told_apart[o] = told_apart[o] || body != stream_body(others[o], rows);
        }
    }
    for (std::size_t o = 0; o < others.size(); ++o) {
        EXPECT_TRUE(told_apart[o]) << "the file does not tell " << c.made_by.name << " from " << others[o].name;
    }
}

// Every compressor of a list but `c`.
std::vector<compressor> all_but(const std::vector<compressor>& all, const compressor& c) {
    std::vector<compressor> others;
    for (const compressor& o : all) {
        if (std::string(o.name) != c.name) others.push_back(o);
    }
    return others;
}

TEST(apng_effort, each_level_writes_the_streams_of_its_compressor) {
    const bytes input = banded_animation(64, 48, 2, 3, 6, 8);
    const effort_case cases[] = {
        {"level 0", 0, bdeflate_7},  {"level 1", 1, bdeflate_8}, {"level 2", 2, bdeflate_88},
        {"level 3", 3, zopfli_1},    {"level 4", 4, zopfli_2},   {"no level", 0xFF, bdeflate_7},
    };
    // bdeflate 4 alone is what levels 3 and 4 would write without their zopfli pass.
    const std::vector<compressor> all = {bdeflate_4, bdeflate_7, bdeflate_8, bdeflate_88, zopfli_1, zopfli_2};
    for (const effort_case& c : cases) expect_made_by(input, c, all_but(all, c.made_by));
}

// One pixel row or column off 390,600, or a level below 2, keeps the table's level. A 1-bit grey
// canvas keeps the rows short; the second frame repeats the first.
TEST(apng_effort, a_canvas_of_390600_pixels_compresses_at_level_9_from_level_2) {
    struct canvas_case {
        std::uint32_t width, height;
        effort_case effort;
    };
    const canvas_case cases[] = {
        {651, 600, {"651 x 600 at level 2", 2, bdeflate_9}},
        {651, 600, {"651 x 600 at level 1", 1, bdeflate_8}},
        {650, 601, {"650 x 601 at level 2", 2, bdeflate_88}},
    };
    const std::vector<compressor> all = {bdeflate_8, bdeflate_9, bdeflate_88};
    for (const canvas_case& c : cases) {
        expect_made_by(banded_animation(c.width, c.height, 2, 0, 0, 1), c.effort, all_but(all, c.effort.made_by));
    }
}

}  // namespace
