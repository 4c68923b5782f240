#include "core/jpg/encoder/quality_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/jpg/jpeg_error.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_encoder::estimate_quality;
using jpeg_encoder::find_quantizer;
using jpeg_encoder::quantizer_tables;
using jpeg_encoder::standard_luma_table;
using jpeg_test::bytes;

// The luminance table of the JPEG standard (Annex K, table K.1), row by row, written out here
// so that the expected estimates depend on nothing of the code under test.
constexpr int k1_luminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

// The estimate as the encoder library makes it: every quality 0..100 in turn scales the standard
// table the usual way (5000/q below 50, 200 - 2q from 50 on, quality 0 as 1; entries rounded and
// held to 1..255); the source's entries are held to 1..255 as well; the squared differences are
// summed, and only a strictly smaller sum moves the estimate to a higher quality.
int library_estimate(const std::uint16_t luma[64]) {
    int best = 0;
    long best_error = std::numeric_limits<long>::max();
    for (int quality = 0; quality <= 100; ++quality) {
        int q = std::max(quality, 1);
        long scale = q < 50 ? 5000 / q : 200 - 2 * q;
        long error = 0;
        for (int i = 0; i < 64; ++i) {
            long expected = std::clamp((k1_luminance[i] * scale + 50) / 100, 1L, 255L);
            long entry = std::clamp(long {luma[i]}, 1L, 255L);
            error += (entry - expected) * (entry - expected);
        }
        if (error < best_error) {
            best_error = error;
            best = quality;
        }
    }
    return best;
}

struct header_session {
    jpeg_error_trap trap;
    jpeg_decompress_struct decompressor;
};

bool read_luma_table(header_session* s, const bytes* jpeg, std::uint16_t luma[64]) {
    if (setjmp(s->trap.jump) != 0) return false;
    jpeg_create_decompress(&s->decompressor);
    jpeg_mem_src(&s->decompressor, jpeg->data(), jpeg->size());
    jpeg_read_header(&s->decompressor, TRUE);
    const JQUANT_TBL* table = s->decompressor.quant_tbl_ptrs[0];
    if (table == nullptr) return false;
    // The library keeps its tables in natural order, as the standard's table is written above.
    std::copy(table->quantval, table->quantval + 64, luma);
    return true;
}

// The luminance table of `jpeg` as the JPEG library's decoder reads it.
bool library_luma_table(const bytes& jpeg, std::uint16_t luma[64]) {
    header_session session {};
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    bool read = read_luma_table(&session, &jpeg, luma);
    jpeg_destroy_decompress(&session.decompressor);
    return read;
}

bytes cjpeg_file(const std::string& program, const bytes& ppm, int quality) {
    return jpeg_test::run_program(program, ppm, {"-quality", std::to_string(quality)});
}

// Files made by both encoders at every quality of the lossy range (the JPEG library's own encoder
// scales tables tuned for photographs, which sit between the standard's steps), and a few low
// qualities whose tables need 16-bit entries. The estimate follows the library's, not a sum of
// absolute differences with ties given to the higher quality, which would estimate 90 for a file
// made at 92 by the JPEG library's encoder, where the library says 87, and re-encode it at the
// default target 90 instead of transcoding it.
TEST(quality_estimate, follows_the_library_estimate_on_files_of_both_encoders) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    const std::string debian_cjpeg = *jpeg_test::find_tool("cjpeg");
    const std::string library_cjpeg = MOZJPEG_CJPEG;
    const bytes ppm = jpeg_test::make_ppm(16, 16, jpeg_test::picture::colour);
    std::vector<int> qualities = {1, 5, 10, 25};
    for (int q = 50; q <= 99; ++q) qualities.push_back(q);
    int sixteen_bit_files = 0;
    for (const std::string* program : {&debian_cjpeg, &library_cjpeg}) {
        for (int quality : qualities) {
            bytes jpeg = cjpeg_file(*program, ppm, quality);
            ASSERT_FALSE(jpeg.empty()) << *program << " " << quality;
            std::uint16_t luma[64];
            ASSERT_TRUE(library_luma_table(jpeg, luma)) << *program << " " << quality;
            sixteen_bit_files += *std::max_element(luma, luma + 64) > 255 ? 1 : 0;

            quantizer_tables tables;
            EXPECT_EQ(find_quantizer(jpeg.data(), jpeg.size(), tables), 2) << *program << " " << quality;
            EXPECT_TRUE(std::equal(luma, luma + 64, tables.luma.begin())) << *program << " " << quality;
            EXPECT_EQ(estimate_quality(tables.luma, standard_luma_table), library_estimate(luma))
                << *program << " made at " << quality;
        }
    }
    EXPECT_GT(sixteen_bit_files, 0);  // the 16-bit rows mean something
}

TEST(quality_estimate, exact_and_saturated_tables) {
    struct {
        const char* name;
        std::uint16_t entry;  // every entry, or 0 for the standard table itself
        int expected;
    } const cases[] = {
        {"the standard table is quality 50", 0, 50},
        // Ones everywhere: quality 100 is the first to match exactly.
        {"all ones", 1, 100},
        // 255 everywhere, and 16-bit entries held to it: qualities 0 and 1 both scale to all
        // 255, and the tie keeps 0.
        {"all 255", 255, 0},
        {"16-bit entries", 1000, 0},
    };
    for (const auto& c : cases) {
        jpeg_encoder::quant_table table {};
        std::uint16_t luma[64];
        for (std::size_t i = 0; i < 64; ++i) {
            table[i] = c.entry == 0 ? standard_luma_table[i] : c.entry;
            luma[i] = table[i];
        }
        EXPECT_EQ(library_estimate(luma), c.expected) << c.name;
        EXPECT_EQ(estimate_quality(table, standard_luma_table), c.expected) << c.name;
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
