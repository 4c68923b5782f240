// The input's chunks in the optimised file: which survive at each strip level, where they go,
// how colour-dependent chunks follow a new colour layout, and when the result is written.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/png/chunks/png_colour_chunks.h"
#include "core/png/png_pipeline.h"
#include "core/png/png_result.h"
#include "tests/core/png_corpus.h"
#include "tests/lodepng/libpng_oracle.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_check.h"
#include "tests/support/temp_folder.h"

namespace {

using png_builder::bytes;
using png_builder::chunk;

image_context context_for(std::size_t size, std::uint8_t strip, bool lossless, bool srgb) {
    default_flags flags{};
    default_flags_init(flags, 4);
    flags.strip_level = strip;
    flags.lossless = lossless;
    flags.quality_not_given = true;
    flags.to_srgb = srgb;
    image_context ctx{};
    image_context_init(ctx, flags, static_cast<std::uint32_t>(size));
    return ctx;
}

// The chunk types of a file in order, without those the encoder chooses to write or not
// (PLTE, tRNS) and with a run of IDAT chunks shown once.
std::string layout(const bytes& file) {
    std::string text;
    for (const std::string& type : png_check::list_chunks(file).types()) {
        if (type == "PLTE" || type == "tRNS") continue;
        if (type == "IDAT" && text.size() >= 4 && text.compare(text.size() - 4, 4, "IDAT") == 0) continue;
        text += (text.empty() ? "" : " ") + type;
    }
    return text;
}

std::size_t position_of(const std::vector<std::string>& types, const std::string& type) {
    return static_cast<std::size_t>(std::find(types.begin(), types.end(), type) - types.begin());
}

struct carry_row {
    const char* name;
    bool with_profile;
    std::uint8_t strip;
    bool srgb;
    const char* expected;
};

class png_chunk_carry : public ::testing::TestWithParam<carry_row> {};

TEST_P(png_chunk_carry, keeps_chunks_by_strip_level_at_their_places) {
    const carry_row& row = GetParam();
    std::vector<bytes> before_palette;
    if (row.with_profile) before_palette.push_back(png_corpus::iccp_chunk(png_corpus::linear_rgb_profile()));
    before_palette.push_back(chunk("gAMA", {0, 1, 0x86, 0xA0}));
    before_palette.push_back(chunk("tEXt", {'a', 0, '1'}));
    before_palette.push_back(chunk("npTc", {1, 2, 3}));
    const std::vector<bytes> after_palette = {chunk("bKGD", {1}), chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 0}),
                                              chunk("tEXt", {'c', 0, '3'})};
    const std::vector<bytes> after_data = {chunk("tIME", {7, 234, 12, 15, 1, 2, 3}), chunk("tEXt", {'b', 0, '2'})};
    const bytes input = png_corpus::stored_palette_png(40, 30, before_palette, after_palette, after_data);

    test_support::temp_folder folder;
    const std::string path = folder / "image.png";
    test_support::write_file(path, input);
    image_context ctx = context_for(input.size(), row.strip, !row.srgb, row.srgb);
    optimize_png(path.c_str(), &ctx);
    ASSERT_EQ(ctx.error, 0);

    const bytes output = test_support::read_file(path);
    ASSERT_LT(output.size(), input.size());
    ASSERT_TRUE(png_check::valid_png(output));
    EXPECT_EQ(layout(output), row.expected);
    if (!row.srgb) {
        EXPECT_TRUE(png_check::same_visible_pixels(input, output));
    }
    // Chunks that stood before the palette stay before it; bKGD stays after it.
    const std::vector<std::string> types = png_check::list_chunks(output).types();
    const std::size_t palette = position_of(types, "PLTE");
    for (const char* early : {"iCCP", "gAMA", "npTc"}) {
        if (position_of(types, early) < types.size()) { EXPECT_LT(position_of(types, early), palette) << early; }
    }
    if (palette < types.size() && position_of(types, "bKGD") < types.size()) {
        EXPECT_GT(position_of(types, "bKGD"), palette);
    }
}

INSTANTIATE_TEST_SUITE_P(
    core_png, png_chunk_carry,
    ::testing::Values(carry_row{"default_strip", false, strip_default, false, "IHDR gAMA IDAT IEND"},
                      carry_row{"nostrip", false, strip_none, false,
                                "IHDR gAMA tEXt npTc bKGD pHYs tEXt IDAT tIME tEXt IEND"},
                      // gAMA 1.0 shows the pixels far from sRGB: "-strip" keeps it as it keeps such a profile.
                      carry_row{"strip", false, strip_all, false, "IHDR gAMA IDAT IEND"},
                      carry_row{"profile_default_strip", true, strip_default, false,
                                "IHDR iCCP gAMA npTc IDAT IEND"},
                      carry_row{"profile_strip", true, strip_all, false, "IHDR iCCP gAMA IDAT IEND"},
                      // The profile is converted away, so the palette background no longer names a colour of the
                      // converted pixels and is dropped with gAMA.
                      carry_row{"profile_nostrip_srgb", true, strip_none, true,
                                "IHDR tEXt npTc pHYs tEXt IDAT tIME tEXt IEND"}),
    [](const auto& info) { return std::string(info.param.name); });

// "-srgb" converts the pixels through the profile exactly as Little CMS does, drops the
// profile, and keeps the picture unconverted (profile and all) when the profile is unusable.
TEST(core_png_srgb, converts_through_the_profile_or_keeps_it) {
    const bytes profile = png_corpus::linear_rgb_profile();
    for (bool usable : {true, false}) {
        SCOPED_TRACE(usable);
        const bytes chunk_bytes = png_corpus::iccp_chunk(usable ? profile : bytes(200, 7));
        const bytes input = png_corpus::stored_palette_png(40, 30, {chunk_bytes}, {});
        test_support::temp_folder folder;
        const std::string path = folder / "image.png";
        test_support::write_file(path, input);
        image_context ctx = context_for(input.size(), strip_default, false, true);
        optimize_png(path.c_str(), &ctx);
        ASSERT_EQ(ctx.error, 0);
        const bytes output = test_support::read_file(path);
        ASSERT_TRUE(png_check::valid_png(output));
        EXPECT_EQ(png_check::list_chunks(output).of_type("iCCP").size(), usable ? 0u : 1u);
        if (!usable) {
            EXPECT_TRUE(png_check::same_visible_pixels(input, output));
            continue;
        }
        auto expected = png_check::decode_rgba8(input);
        ASSERT_TRUE(expected);
        const auto actual = png_check::decode_rgba8(output);
        ASSERT_TRUE(actual);
        EXPECT_EQ(actual->pixels, png_corpus::shown_in_srgb(profile, expected->pixels));
    }
}

// The carry-over walks the chunks within bounds: bytes after IEND are never read as chunk headers
// past the end of the buffer. "-nostrip" keeps them, as they were, behind the new IEND.
TEST(core_png_carry, ignores_bytes_after_iend) {
    const bytes trailer = {0, 0, 0, 200, 't', 'E', 'X', 't', 'x'};
    bytes input = png_corpus::stored_palette_png(40, 30, {chunk("tEXt", {'a', 0, '1'})}, {});
    input.insert(input.end(), trailer.begin(), trailer.end());
    test_support::temp_folder folder;
    const std::string path = folder / "image.png";
    test_support::write_file(path, input);
    image_context ctx = context_for(input.size(), strip_none, true, false);
    optimize_png(path.c_str(), &ctx);
    ASSERT_EQ(ctx.error, 0);
    const bytes output = test_support::read_file(path);
    const auto [image, after_end] = png_corpus::split_at_end(output);
    EXPECT_EQ(after_end, trailer);
    EXPECT_TRUE(png_check::valid_png(image));
    EXPECT_EQ(layout(image), "IHDR tEXt IDAT IEND");
}

class core_png_save : public ::testing::Test {
protected:
    void SetUp() override { test_support::write_file(path, input); }

    std::uint8_t save(const bytes& output, image_context ctx) {
        std::vector<unsigned char> pixels(std::size_t{ctx.width} * ctx.height * 4);
        lodepng::color_mode mode;
        mode.colortype = lodepng::color_rgb;
        return save_png_result(path.c_str(), input, mode, output, pixels, &ctx);
    }

    image_context ctx = context_for(0, strip_default, true, false);
    bytes input = png_corpus::stored_rgb_png(8, 8, {png_corpus::iccp_chunk(png_corpus::srgb_profile())});
    test_support::temp_folder folder;
    std::string path = folder / "image.png";
};

TEST_F(core_png_save, writes_only_a_smaller_file_of_more_than_37_bytes) {
    ctx.keep_icc = false;
    EXPECT_EQ(save(bytes(input.size(), 1), ctx), 0);
    EXPECT_EQ(save(bytes(37, 1), ctx), 0);
    EXPECT_EQ(test_support::read_file(path), input);
    EXPECT_EQ(save(bytes(38, 1), ctx), 0);
    EXPECT_EQ(test_support::read_file(path), bytes(38, 1));
}

// "-srgb" that converts colours of another space into a file that is not smaller fails it, and the
// file stays as it was, as one whose asked size was not reached does: it never passes for done with
// its old colours, exit 0. One whose colours were sRGB already needs no new file to be done.
TEST_F(core_png_save, converted_colours_not_written_fail_unless_they_were_srgb) {
    ctx.to_srgb = true;
    ctx.keep_icc = false;
    for (bool srgb_already : {true, false}) {
        SCOPED_TRACE(srgb_already);
        const bytes profile = srgb_already ? png_corpus::srgb_profile() : png_corpus::linear_rgb_profile();
        input = png_corpus::stored_rgb_png(8, 8, {png_corpus::iccp_chunk(profile)});
        test_support::write_file(path, input);
        EXPECT_EQ(save(bytes(input.size(), 1), ctx), srgb_already ? 0 : 1);
        EXPECT_EQ(test_support::read_file(path), input);
    }
}

// An RGB profile in a grey file is invalid PNG. When the new file turned grey, a profile that
// shows greys as sRGB does is left out; any other would change the colours shown if dropped,
// so the input stays as it is.
TEST_F(core_png_save, grey_result_drops_a_neutral_rgb_profile_and_keeps_the_input_for_others) {
    libpng_oracle::image_recipe grey;
    grey.width = 8;
    grey.height = 8;
    grey.color_type = 0;
    grey.rows.assign(8, bytes(8, 128));
    const bytes output = libpng_oracle::write_png(grey);
    ctx.width = ctx.height = 8;
    for (bool neutral : {true, false}) {
        SCOPED_TRACE(neutral);
        const bytes profile = neutral ? png_corpus::srgb_profile() : png_corpus::linear_rgb_profile();
        input = png_corpus::stored_rgb_png(8, 8, {png_corpus::iccp_chunk(profile)});
        test_support::write_file(path, input);
        ASSERT_LT(output.size(), input.size());
        EXPECT_EQ(save(output, ctx), 0);
        EXPECT_EQ(test_support::read_file(path), neutral ? output : input);
    }
    // Without a profile to keep the grey file is written as it is.
    ctx.keep_icc = false;
    EXPECT_EQ(save(output, ctx), 0);
    EXPECT_EQ(test_support::read_file(path), output);
}

// Grey pixels in a 48 x 32 RGB file under an RGB profile, stored: any real encode is smaller,
// a grey file smallest.
bytes grey_rgb_png_under(const bytes& profile) {
    constexpr unsigned w = 48;
    constexpr unsigned h = 32;
    bytes raw;
    for (unsigned y = 0; y < h; ++y) {
        raw.push_back(0);
        for (unsigned x = 0; x < w; ++x) {
            const auto v = static_cast<std::uint8_t>((x * 37 + y * 91 + (x * y) % 13) & 0xFF);
            raw.insert(raw.end(), {v, v, v});
        }
    }
    return png_builder::png({png_builder::ihdr(w, h, 8, 2), png_corpus::iccp_chunk(profile),
                             chunk("IDAT", png_corpus::stored_zlib(raw)), chunk("IEND", {})});
}

// "-nostrip" keeps every chunk, the profile too, and a grey file cannot carry an RGB one: grey
// pixels under it keep a colour type that can (a palette or RGB), with the profile byte for
// byte, the same pixels and a smaller file. Below "-nostrip" a profile that shows greys as sRGB
// does goes and the file turns grey; any other keeps the input.
TEST(core_png_grey_pixels, keep_an_rgb_profile_at_nostrip_in_a_colour_type_that_carries_it) {
    struct row {
        const char* name;
        bool srgb_profile;
        std::uint8_t strip;
        bool lossless;
        bool written;
        bool profile_kept;
    };
    const row rows[] = {
        {"srgb_profile_at_nostrip", true, strip_none, true, true, true},
        {"srgb_profile_at_nostrip_automatic", true, strip_none, false, true, true},
        {"linear_profile_at_nostrip", false, strip_none, true, true, true},
        {"srgb_profile_by_default", true, strip_default, true, true, false},
        {"linear_profile_by_default", false, strip_default, true, false, true},
    };
    std::vector<bytes> outputs;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes profile = r.srgb_profile ? png_corpus::srgb_profile() : png_corpus::linear_rgb_profile();
        const bytes input = grey_rgb_png_under(profile);
        test_support::temp_folder folder;
        const std::string path = folder / "image.png";
        test_support::write_file(path, input);
        image_context ctx = context_for(input.size(), r.strip, r.lossless, false);
        optimize_png(path.c_str(), &ctx);
        EXPECT_EQ(ctx.error, 0);
        const bytes output = test_support::read_file(path);
        if (!r.written) {
            EXPECT_EQ(output, input);
            continue;
        }
        ASSERT_LT(output.size(), input.size());
        ASSERT_TRUE(png_check::valid_png(output));
        EXPECT_TRUE(png_check::same_visible_pixels(input, output));
        // IHDR: width, height (4 bytes each), bit depth, colour type.
        const unsigned colour_type = png_check::list_chunks(output).of_type("IHDR").front().data.at(9);
        const std::vector<png_check::chunk> kept = png_check::list_chunks(output).of_type("iCCP");
        if (r.profile_kept) {
            EXPECT_TRUE(colour_type == 2 || colour_type == 3 || colour_type == 6) << colour_type;
            ASSERT_EQ(kept.size(), 1u);
            const std::vector<png_check::chunk> own = png_check::list_chunks(input).of_type("iCCP");
            EXPECT_EQ(kept.front().data, own.front().data);
        } else {
            EXPECT_EQ(colour_type, 0u);
            EXPECT_TRUE(kept.empty());
        }
        outputs.push_back(output);
    }
    // Pillow reads every file written, profile and all.
    const auto loaded = png_check::pillow_loads(outputs);
    if (loaded) {
        EXPECT_EQ(*loaded, std::vector<bool>(outputs.size(), true));
    }
}

png_colour_layout palette_layout(std::vector<std::array<unsigned char, 4>> entries) {
    png_colour_layout l;
    l.colortype = lodepng::color_palette;
    l.bitdepth = 8;
    l.palette = std::move(entries);
    return l;
}
png_colour_layout plain_layout(unsigned type, unsigned depth) {
    png_colour_layout l;
    l.colortype = type;
    l.bitdepth = depth;
    return l;
}

struct translate_row {
    const char* name;
    const char* type;
    bytes data;
    png_colour_layout from;
    png_colour_layout to;
    std::optional<bytes> expected;  // empty: dropped
};

TEST(core_png_colour_chunks, follow_the_new_colour_layout_or_are_dropped) {
    const auto rgb_palette = palette_layout({{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}});
    const auto reordered = palette_layout({{0, 0, 255, 128}, {255, 0, 0, 255}, {0, 255, 0, 255}});
    const auto other = palette_layout({{255, 0, 0, 255}, {9, 9, 9, 255}, {0, 0, 255, 128}});
    const translate_row rows[] = {
        {"bkgd_index_to_rgb", "bKGD", {1}, rgb_palette, plain_layout(2, 8), bytes{0, 0, 0, 255, 0, 0}},
        {"bkgd_index_to_new_index", "bKGD", {1}, rgb_palette, reordered, bytes{2}},
        {"bkgd_index_missing_from_new_palette", "bKGD", {1}, rgb_palette, other, std::nullopt},
        {"bkgd_index_out_of_range", "bKGD", {3}, rgb_palette, plain_layout(2, 8), std::nullopt},
        {"bkgd_rgb16_to_rgb8", "bKGD", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, plain_layout(2, 16),
         plain_layout(6, 8), bytes{0, 0x12, 0, 0x56, 0, 0x9A}},
        {"bkgd_grey_rgb_to_grey", "bKGD", {0, 7, 0, 7, 0, 7}, plain_layout(2, 8), plain_layout(0, 8), bytes{0, 7}},
        {"bkgd_colour_to_grey", "bKGD", {0, 7, 0, 8, 0, 7}, plain_layout(2, 8), plain_layout(4, 8), std::nullopt},
        {"bkgd_grey_to_low_depth", "bKGD", {0, 85}, plain_layout(0, 8), plain_layout(0, 2), bytes{0, 1}},
        {"bkgd_grey_not_at_low_depth", "bKGD", {0, 100}, plain_layout(0, 8), plain_layout(0, 1), std::nullopt},
        {"bkgd_grey_to_palette", "bKGD", {0, 255}, plain_layout(0, 8),
         palette_layout({{0, 0, 0, 255}, {255, 255, 255, 0}, {255, 255, 255, 255}}), bytes{2}},
        {"sbit_rgb_to_grey", "sBIT", {5, 6, 5}, plain_layout(2, 8), plain_layout(0, 8), bytes{6}},
        {"sbit_rgb_to_rgba", "sBIT", {5, 6, 5}, plain_layout(2, 8), plain_layout(6, 8), bytes{5, 6, 5, 8}},
        {"sbit_rgba16_to_palette", "sBIT", {12, 12, 12, 16}, plain_layout(6, 16), rgb_palette, bytes{8, 8, 8}},
        {"sbit_grey_to_low_depth", "sBIT", {8}, plain_layout(0, 8), plain_layout(0, 4), bytes{4}},
        {"sbit_grey_alpha_to_rgb", "sBIT", {3, 7}, plain_layout(4, 8), plain_layout(2, 8), bytes{3, 3, 3}},
        {"sbit_zero_is_malformed", "sBIT", {0, 8, 8}, plain_layout(2, 8), plain_layout(2, 8), std::nullopt},
        {"hist_follows_reordering", "hIST", {0, 10, 0, 20, 0, 30}, rgb_palette, reordered, bytes{0, 30, 0, 10, 0, 20}},
        {"hist_without_a_palette", "hIST", {0, 10, 0, 20, 0, 30}, rgb_palette, plain_layout(6, 8), std::nullopt},
        {"hist_with_a_new_colour", "hIST", {0, 10, 0, 20, 0, 30}, rgb_palette, other, std::nullopt},
    };
    for (const translate_row& row : rows) {
        const bytes whole = chunk(row.type, row.data);
        png_chunk c{whole.data(), 0, static_cast<std::uint32_t>(row.data.size()), {}};
        std::copy(row.type, row.type + 5, c.type);
        const auto got = translate_colour_chunk(c, row.from, row.to);
        if (row.expected) {
            ASSERT_TRUE(got) << row.name;
            EXPECT_EQ(bytes(got->begin(), got->end()), *row.expected) << row.name;
        } else {
            EXPECT_FALSE(got) << row.name;
        }
    }
}

}  // namespace
