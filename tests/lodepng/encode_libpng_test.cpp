// Every file the encoder writes is read back by libpng, and pngcheck accepts it: every colour
// type and bit depth, with and without transparency, in several sizes and kinds of content,
// with every filter strategy, interlaced or not, stored or compressed. The pixels must come
// back unchanged, fully transparent ones aside, whose colour cleaning may replace. The per-line
// zlib trial, which only the image fingerprint selects, filters the same images through the
// filter stage with the tunings of the fingerprint table.
#include <gtest/gtest.h>

#include <random>

#include "lodepng/filter_stage.h"
#include "lodepng/lodepng.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/libpng_oracle.h"

namespace {

using namespace encode_support;

constexpr unsigned all_strategies[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 15, 19, 20, 21};

// good, lazy (and nice), chain: the smallest and a middle row of the fingerprint table.
const lodepng::line_trial_tuning line_trial_tunings[] = {{true, 1, 1, 1}, {true, 16, 64, 64}};

struct image_case {
    unsigned w, h;
    content kind;
};

// Odd widths leave sub-byte rows padded; one-pixel-wide images leave Adam7 passes empty.
const image_case image_cases[] = {
    {13, 11, content::noise}, {33, 17, content::gradient}, {9, 9, content::flat}, {1, 6, content::gradient},
    {1, 1, content::noise},
};

// Block type and filter strategy are independent stages. Under the sanitizers, where every
// encode costs some fifty times more, each image and interlace takes one block type only,
// alternating, so that every strategy still meets both.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool both_block_types_everywhere = false;
#else
constexpr bool both_block_types_everywhere = true;
#endif

bool block_type_runs(unsigned btype, unsigned image_index, unsigned interlace) {
    return both_block_types_everywhere || (btype == 2) == ((image_index + interlace) % 2 == 0);
}

std::vector<unsigned char> random_filter_types(unsigned rows, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> types(rows);
    for (auto& t : types) t = static_cast<unsigned char>(rng() % 5);
    return types;
}

class png_encodes_for_libpng : public testing::TestWithParam<sample_mode> {};

TEST_P(png_encodes_for_libpng, with_every_strategy_interlace_and_block_type) {
    const sample_mode& mode = GetParam();
    std::vector<bytes> files;
    unsigned seed = 0;
    for (const image_case& c : image_cases) {
        sample_image image = make_sample(mode, c.kind, c.w, c.h, ++seed);
        std::vector<unsigned char> predefined = random_filter_types(c.h, seed);
        for (unsigned strategy : all_strategies) {
            for (unsigned interlace = 0; interlace < 2; ++interlace) {
                for (unsigned btype : {0u, 2u}) {
                    if (!block_type_runs(btype, seed, interlace)) continue;
                    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " strategy " << strategy << " interlace "
                                                    << interlace << " btype " << btype);
                    lodepng::State state;
                    prepare_state(state, image);
                    state.info_png.interlace_method = interlace;
                    state.encoder.compress.btype = btype;
                    state.encoder.filter_strategy = strategy;
                    state.encoder.predefined_filters = predefined.data();
                    state.encoder.predefined_filters_count = predefined.size();
                    bytes file;
                    ASSERT_EQ(lodepng::encode_png(file, image.pixels, c.w, c.h, state, {}), 0u);
                    auto decoded = libpng_oracle::read_png(file, libpng_oracle::read_as::stored);
                    ASSERT_TRUE(decoded.has_value());
                    EXPECT_TRUE(same_visible_pixels(decoded->rows, image));
                    files.push_back(std::move(file));
                }
            }
        }
        for (unsigned interlace = 0; interlace < 2; ++interlace) {
            for (const lodepng::line_trial_tuning& tuning : line_trial_tunings) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " line trial, chain " << tuning.tune_chain
                                                << " interlace " << interlace);
                lodepng::State state;
                prepare_state(state, image);
                state.info_png.interlace_method = interlace;
                lodepng::malloc_buffer filtered;
                ASSERT_EQ(lodepng::pre_process_scanlines(filtered, image.pixels.data(), c.w, c.h, state.info_png,
                                                         state.encoder, false, tuning),
                          0u);
                bytes file = assemble_png(image, interlace, bytes(filtered.data(), filtered.data() + filtered.size()));
                auto decoded = libpng_oracle::read_png(file, libpng_oracle::read_as::stored);
                ASSERT_TRUE(decoded.has_value());
                EXPECT_TRUE(same_visible_pixels(decoded->rows, image));
                files.push_back(std::move(file));
            }
        }
    }
    check_result check = run_pngcheck(files);
    EXPECT_EQ(check.exit_code, 0) << check.output;
}

INSTANTIATE_TEST_SUITE_P(png_encoder, png_encodes_for_libpng, testing::ValuesIn(all_sample_modes),
                         [](const testing::TestParamInfo<sample_mode>& info) { return std::string(info.param.name); });

// Pixels given as 8-bit RGBA are converted into the file's colour mode on the way.
struct conversion_case {
    const char* name;
    sample_mode file_mode;
};

class png_encodes_converted : public testing::TestWithParam<conversion_case> {};

TEST_P(png_encodes_converted, from_rgba8_into_the_file_mode) {
    const conversion_case& c = GetParam();
    // The content is made in the file's mode and read as RGBA by libpng, so every colour of the
    // RGBA input exists in the file's mode.
    sample_image image = make_sample(c.file_mode, content::gradient, 21, 13, 5);
    bytes source;
    {
        lodepng::State state;
        prepare_state(state, image);
        ASSERT_EQ(lodepng::encode_png(source, image.pixels, image.w, image.h, state, {}), 0u);
    }
    auto rgba = libpng_oracle::read_png(source, libpng_oracle::read_as::rgba8);
    ASSERT_TRUE(rgba.has_value());
    std::vector<unsigned char> rgba_pixels;
    for (const auto& row : rgba->rows) rgba_pixels.insert(rgba_pixels.end(), row.begin(), row.end());

    lodepng::State state;
    prepare_state(state, image);
    state.info_raw = lodepng::color_mode();  // 8-bit RGBA
    bytes file;
    ASSERT_EQ(lodepng::encode_png(file, rgba_pixels, image.w, image.h, state, {}), 0u);
    auto decoded = libpng_oracle::read_png(file, libpng_oracle::read_as::rgba8);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rows, rgba->rows);
}

const conversion_case conversion_cases[] = {
    {"grey8", {"grey8", 0, 8, false}},          {"grey4", {"grey4", 0, 4, false}},
    {"rgb8", {"rgb8", 2, 8, false}},            {"palette8", {"palette8", 3, 8, true}},
    {"palette2", {"palette2", 3, 2, false}},    {"grey_alpha8", {"grey_alpha8", 4, 8, false}},
    {"rgba16", {"rgba16", 6, 16, false}},
};

INSTANTIATE_TEST_SUITE_P(png_encoder, png_encodes_converted, testing::ValuesIn(conversion_cases),
                         [](const testing::TestParamInfo<conversion_case>& info) { return std::string(info.param.name); });

}  // namespace
