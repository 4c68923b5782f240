// The filter stage: each filter type undoes exactly, the scores of the heuristic strategies,
// the entropy passes' tie rule, the layouts of padded and interlaced images, and the error
// numbers of the stage.
#include <gtest/gtest.h>

#include <random>

#include "lodepng/filter_heuristics.h"
#include "lodepng/filter_scanline.h"
#include "lodepng/filter_stage.h"
#include "lodepng/filter_tables.h"
#include "lodepng/lodepng.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/memory_ceiling.h"

namespace {

using bytes = std::vector<unsigned char>;

TEST(png_filter_scanline, every_type_and_pixel_width_unfilters_back) {
    std::mt19937 rng(11);
    constexpr std::size_t linebytes = 61;  // not a multiple of most pixel widths
    for (std::size_t bytewidth = 1; bytewidth <= 8; ++bytewidth) {
        for (unsigned type = 0; type < lodepng::filter_type_count; ++type) {
            for (bool first_line : {true, false}) {
                SCOPED_TRACE(testing::Message() << "bytewidth " << bytewidth << " type " << type << " first " << first_line);
                bytes line(linebytes), prev(linebytes), filtered(linebytes), back(linebytes);
                for (auto& b : line) b = static_cast<unsigned char>(rng());
                for (auto& b : prev) b = static_cast<unsigned char>(rng());
                const unsigned char* above = first_line ? nullptr : prev.data();
                lodepng::filter_scanline(filtered.data(), line.data(), above, linebytes, bytewidth, type);
                ASSERT_EQ(lodepng::unfilter_scanline(back.data(), filtered.data(), above, bytewidth, type, linebytes), 0u);
                EXPECT_EQ(back, line);
            }
        }
    }
}

struct filtered_image {
    unsigned error;
    bytes data;
};

filtered_image run_stage(const bytes& pixels, unsigned w, unsigned h, unsigned colortype, unsigned bitdepth,
                         unsigned strategy, unsigned interlace = 0) {
    lodepng::png_info info;
    info.color.colortype = colortype;
    info.color.bitdepth = bitdepth;
    info.interlace_method = interlace;
    lodepng::encoder_settings settings;
    settings.filter_strategy = strategy;
    lodepng::malloc_buffer out;
    unsigned error = lodepng::pre_process_scanlines(out, pixels.data(), w, h, info, settings, false, {});
    filtered_image result{error, {}};
    if (error == 0) result.data.assign(out.data(), out.data() + out.size());
    return result;
}

TEST(png_filter_stage, fixed_type_0_keeps_the_pixels_behind_each_type_byte) {
    bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    filtered_image f = run_stage(pixels, 2, 2, 6, 8, 0);
    ASSERT_EQ(f.error, 0u);
    EXPECT_EQ(f.data, (bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(png_filter_stage, pads_sub_byte_rows_to_whole_bytes) {
    // Three 1-bit pixels per row, packed across rows: 101 110 011 -> rows 101, 110, 011.
    bytes pixels = {0b10111001, 0b10000000};
    filtered_image f = run_stage(pixels, 3, 3, 0, 1, 0);
    ASSERT_EQ(f.error, 0u);
    EXPECT_EQ(f.data, (bytes{0, 0b10100000, 0, 0b11000000, 0, 0b01100000}));
}

TEST(png_filter_stage, gives_a_one_pixel_adam7_image_only_its_first_pass) {
    filtered_image f = run_stage({200, 100, 50, 255}, 1, 1, 6, 8, 0, 1);
    ASSERT_EQ(f.error, 0u);
    EXPECT_EQ(f.data, (bytes{0, 200, 100, 50, 255}));
}

TEST(png_filter_stage, refuses_unknown_strategies_and_colour_types) {
    bytes pixels(16, 7);
    EXPECT_EQ(run_stage(pixels, 2, 2, 6, 8, 9).error, 88u);
    EXPECT_EQ(run_stage(pixels, 2, 2, 6, 8, 22).error, 88u);
    EXPECT_EQ(run_stage(pixels, 2, 2, 7, 8, 0).error, 31u);
    EXPECT_EQ(run_stage(pixels, 2, 2, 1, 8, 0).error, 31u);
}

// Predefined filters are read with their length: a short list would be read past its end, and a
// value above 4 would leave the scanline's bytes unwritten in the file.
TEST(png_filter_stage, refuses_a_predefined_list_too_short_or_with_a_bad_type) {
    bytes pixels(3 * 4 * 3, 9);
    lodepng::png_info info;  // RGBA 8
    for (unsigned interlace : {0u, 1u}) {
        info.interlace_method = interlace;
        struct {
            bytes list;
            unsigned expected;
        } cases[] = {{{1, 2, 3}, 0}, {{1, 2}, 107}, {{1, 5, 3}, 107}, {{}, 107}};
        for (const auto& c : cases) {
            lodepng::encoder_settings settings;
            settings.filter_strategy = 6;
            settings.predefined_filters = c.list.empty() ? nullptr : c.list.data();
            settings.predefined_filters_count = c.list.size();
            lodepng::malloc_buffer out;
            EXPECT_EQ(lodepng::pre_process_scanlines(out, pixels.data(), 3, 3, info, settings, false, {}), c.expected)
                << "interlace " << interlace << " list of " << c.list.size();
        }
    }
}

TEST(png_filter_scores, minimum_sum_reads_residuals_as_signed) {
    bytes half(10, 0x80), minus_one(10, 0xFF);
    EXPECT_EQ(lodepng::minimum_sum_score(half.data(), half.size(), 1), 127u * 10);
    EXPECT_EQ(lodepng::minimum_sum_score(minus_one.data(), minus_one.size(), 1), 0u);
    EXPECT_EQ(lodepng::minimum_sum_score(minus_one.data(), minus_one.size(), 0), 255u * 10);
}

TEST(png_filter_scores, magnitude_runs_discount_runs_of_three_or_more) {
    bytes zeros(10, 0);
    EXPECT_EQ(lodepng::magnitude_runs_score(zeros.data(), zeros.size()), 2u * 2 + 8);
    bytes pair = {0, 0, 5};
    EXPECT_EQ(lodepng::magnitude_runs_score(pair.data(), pair.size()), 2u + 2 + lodepng::magnitude_cost[5]);
    EXPECT_EQ(lodepng::magnitude_sum_score(zeros.data(), zeros.size()), 2u * 10);
}

TEST(png_filter_scores, integer_entropy_counts_the_type_byte_and_grows_with_concentration) {
    bytes zeros(3, 0);
    // With the type byte 0, value 0 occurs four times: T(4) = 4 * 2 + 2 * (4 - 4) = 8.
    EXPECT_EQ(lodepng::integer_entropy_score(zeros.data(), zeros.size(), 0), 8u);
    // With type 1 the zeros occur three times and 1 once: T(3) + T(1) = 5 + 0.
    EXPECT_EQ(lodepng::integer_entropy_score(zeros.data(), zeros.size(), 1), 5u);
    EXPECT_EQ(lodepng::entropy_increment(70000), lodepng::entropy_weight(70001) - lodepng::entropy_weight(70000));
    EXPECT_EQ(lodepng::entropy_increment(65536), lodepng::entropy_weight(65537) - lodepng::entropy_weight(65536));
}

TEST(png_entropy_passes, take_up_over_an_equally_cheap_paeth) {
    // Two equal rows: Up and Paeth both leave only zeros in the second one.
    std::mt19937 rng(3);
    bytes row(48);
    for (auto& b : row) b = static_cast<unsigned char>(rng());
    bytes pixels = row;
    pixels.insert(pixels.end(), row.begin(), row.end());
    filtered_image f = run_stage(pixels, 48, 2, 0, 8, 8);
    ASSERT_EQ(f.error, 0u);
    EXPECT_EQ(f.data[49], 2u);
}

// The entropy passes keep five filtered copies of the image: an allocation that fails must
// come back as error 83, not end the process.
TEST(png_entropy_passes, report_exhausted_memory_as_error_83) {
    std::optional<int> result = memory_ceiling::run_limited([] {
        constexpr unsigned side = 8192;  // 64 MiB of grey pixels, 320 MiB of candidates
        bytes pixels(static_cast<std::size_t>(side) * side, 1);
        return static_cast<int>(run_stage(pixels, side, side, 0, 8, 8).error);
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 83);
}

}  // namespace
