#include "core/jpg/encoder/quality_estimate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_encoder::estimate_quality;
using jpeg_encoder::find_quantizer;
using jpeg_encoder::quantizer_tables;
using jpeg_encoder::standard_luma_table;
using jpeg_test::bytes;

// Qualities across both halves of the scaling, 16-bit tables (10) and the all-ones table (100).
TEST(quality_estimate, lies_within_one_of_the_quality_cjpeg_was_given) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    const bytes ppm = jpeg_test::make_ppm(32, 32, jpeg_test::picture::colour);
    for (int quality : {10, 25, 50, 75, 85, 90, 95, 100}) {
        bytes jpeg = jpeg_test::run_cjpeg(ppm, {"-quality", std::to_string(quality)});
        ASSERT_FALSE(jpeg.empty());
        quantizer_tables tables;
        EXPECT_EQ(find_quantizer(jpeg.data(), jpeg.size(), tables), 2) << quality;
        int estimate = estimate_quality(tables.luma, standard_luma_table);
        EXPECT_LE(std::abs(estimate - quality), 1) << "made at " << quality << ", estimated " << estimate;
    }
}

TEST(quality_estimate, reads_only_the_tables_before_the_first_scan) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    const bytes ppm = jpeg_test::make_ppm(16, 16, jpeg_test::picture::grey);
    const bytes grey = jpeg_test::run_cjpeg(ppm, {"-grayscale", "-quality", "50"});
    ASSERT_FALSE(grey.empty());
    quantizer_tables tables;
    EXPECT_EQ(find_quantizer(grey.data(), grey.size(), tables), 1);  // a grey file has no chroma table
    EXPECT_EQ(tables.luma, standard_luma_table);
    EXPECT_EQ(tables.chroma, jpeg_encoder::quant_table {});
}

TEST(quality_estimate, survives_damaged_marker_walks) {
    // SOI, then a DQT segment whose table runs past the segment, or past the file.
    const bytes short_table = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x05, 0x00, 1, 2};
    const bytes past_file = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 1, 2, 3};
    const bytes bad_precision = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x20, 0};
    const bytes zero_length = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x00};
    const bytes not_jpeg = {'G', 'I', 'F', '8'};
    const bytes soi_only = {0xFF, 0xD8};
    for (const bytes* data : {&short_table, &past_file, &bad_precision, &zero_length, &not_jpeg, &soi_only}) {
        quantizer_tables tables;
        tables.luma.fill(7);
        EXPECT_EQ(find_quantizer(data->data(), data->size(), tables), 0);
        EXPECT_EQ(tables.luma, jpeg_encoder::quant_table {});  // zeroed, as the estimate expects
    }
    quantizer_tables tables;
    EXPECT_EQ(find_quantizer(nullptr, 0, tables), 0);
    EXPECT_EQ(estimate_quality(tables.luma, standard_luma_table), 100);
}

}  // namespace
