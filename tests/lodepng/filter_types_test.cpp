// Filter-type extraction returns the filter byte of every scanline the encoder wrote, and a
// re-encode with those bytes filters as the earlier file did.
#include <gtest/gtest.h>

#include "lodepng/adam7.h"
#include "lodepng/lodepng.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/png_builder.h"

namespace {

using namespace encode_support;

bytes encode_sample(const sample_image& image, unsigned strategy, unsigned interlace,
                    const std::vector<unsigned char>* predefined = nullptr) {
    lodepng::State state;
    prepare_state(state, image);
    state.encoder.filter_strategy = strategy;
    state.info_png.interlace_method = interlace;
    if (predefined != nullptr) {
        state.encoder.predefined_filters = predefined->data();
        state.encoder.predefined_filters_count = predefined->size();
    }
    bytes file;
    EXPECT_EQ(lodepng::encode_png(file, image.pixels, image.w, image.h, state, {}), 0u);
    return file;
}

// The filter bytes of each pass, read from the inflated data with the pass geometry.
std::vector<bytes> filter_bytes_by_pass(const bytes& file, const sample_image& image, bool interlaced) {
    bytes filtered = inflate_idat(file);
    unsigned bpp = lodepng::channel_count(image.colortype) * image.bitdepth;
    std::vector<bytes> lists;
    if (!interlaced) {
        std::size_t stride = (image.w * bpp + 7) / 8 + 1;
        lists.emplace_back();
        for (std::size_t y = 0; y < image.h; ++y) lists[0].push_back(filtered[y * stride]);
        return lists;
    }
    lodepng::adam7_passes p = lodepng::adam7_get_pass_values(image.w, image.h, bpp);
    for (int i = 0; i < lodepng::adam7_pass_count; ++i) {
        lists.emplace_back();
        if (p.width[i] == 0) continue;
        std::size_t stride = (p.width[i] * bpp + 7) / 8 + 1;
        for (std::size_t y = 0; y < p.height[i]; ++y) lists[i].push_back(filtered[p.filter_start[i] + y * stride]);
    }
    return lists;
}

struct extraction_case {
    sample_mode mode;
    unsigned w, h;
    unsigned interlace;
};

TEST(png_filter_types, are_the_bytes_the_encoder_chose) {
    const extraction_case cases[] = {
        {{"rgba8", 6, 8, false}, 37, 23, 0}, {{"rgba8", 6, 8, false}, 37, 23, 1}, {{"grey2", 0, 2, false}, 19, 10, 0},
        {{"grey2", 0, 2, false}, 19, 10, 1}, {{"rgb16", 2, 16, false}, 5, 31, 1},  {{"palette4", 3, 4, false}, 1, 9, 1},
    };
    for (const extraction_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode.name << " " << c.w << "x" << c.h << " interlace " << c.interlace);
        sample_image image = make_sample(c.mode, content::noise, c.w, c.h, c.w);
        bytes file = encode_sample(image, 8, c.interlace);
        std::vector<bytes> expected = filter_bytes_by_pass(file, image, c.interlace != 0);
        std::vector<bytes> lists;
        ASSERT_EQ(lodepng::get_filter_types_interlaced(lists, file), 0u);
        EXPECT_EQ(lists, expected);

        bytes rows;
        ASSERT_EQ(lodepng::get_filter_types(rows, file, c.h), 0u);
        ASSERT_EQ(rows.size(), c.h);
        for (unsigned y = 0; y < c.h; ++y) {
            const bytes& source = c.interlace == 0 ? expected[0] : expected[y % 2 == 0 ? 5 : 6];
            std::size_t index = c.interlace == 0 ? y : y / 2;
            // A one-pixel-wide image has no pass 6: its even rows read as None.
            unsigned char want = index < source.size() ? source[index] : 0;
            EXPECT_EQ(rows[y], want) << "row " << y;
        }
    }
}

// Filter reuse on an interlaced image filters each pass with the entries of the rows it samples,
// not every pass with the entries at the start of the list, so the passes that hold the rows
// (6 and 7) filter exactly as the first file does.
TEST(png_filter_types, reused_on_an_interlaced_image_filter_its_passes_as_before) {
    sample_image image = make_sample({"rgb8", 2, 8, false}, content::gradient, 30, 20, 2);
    bytes first = encode_sample(image, 8, 1);
    std::vector<unsigned char> rows;
    ASSERT_EQ(lodepng::get_filter_types(rows, first, image.h), 0u);
    bytes again = encode_sample(image, 6, 1, &rows);
    std::vector<bytes> before, after;
    ASSERT_EQ(lodepng::get_filter_types_interlaced(before, first), 0u);
    ASSERT_EQ(lodepng::get_filter_types_interlaced(after, again), 0u);
    EXPECT_EQ(after[5], before[5]);
    EXPECT_EQ(after[6], before[6]);
    // The first pass samples rows 0 and 8, 16: it takes those rows' entries.
    EXPECT_EQ(after[0], (bytes{rows[0], rows[8], rows[16]}));
}

TEST(png_filter_types, read_a_plain_image_from_offset_0_at_every_row) {
    sample_image image = make_sample({"grey8", 0, 8, false}, content::noise, 6, 10, 3);
    std::vector<unsigned char> types = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0};
    bytes file = encode_sample(image, 6, 0, &types);
    bytes rows = {9, 9};  // replaced, not appended to
    ASSERT_EQ(lodepng::get_filter_types(rows, file, 10), 0u);
    EXPECT_EQ(rows, types);
}

TEST(png_filter_types, fail_on_a_chunk_type_with_a_zero_byte_and_leave_the_list) {
    using namespace png_builder;
    bytes good = png({ihdr(2, 1, 8, 0), chunk("IDAT", zlib_stream({0, 7, 7})), chunk("IEND", {})});
    bytes bad = png({ihdr(2, 1, 8, 0), chunk(std::string("tE\0t", 4), {1}), chunk("IDAT", zlib_stream({0, 7, 7})),
                     chunk("IEND", {})});
    bytes rows = {5};
    EXPECT_EQ(lodepng::get_filter_types(rows, bad, 1), 1u);
    EXPECT_EQ(rows, bytes{5});
    ASSERT_EQ(lodepng::get_filter_types(rows, good, 1), 0u);
    EXPECT_EQ(rows, bytes{0});
}

TEST(png_filter_types, end_quietly_on_a_few_bytes_after_iend_and_fail_on_bad_data) {
    using namespace png_builder;
    bytes file = png({ihdr(3, 2, 8, 0), chunk("IDAT", zlib_stream({1, 1, 1, 1, 2, 2, 2, 2})), chunk("IEND", {})});
    bytes trailing = file;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    bytes rows;
    ASSERT_EQ(lodepng::get_filter_types(rows, trailing, 2), 0u);
    EXPECT_EQ(rows, (bytes{1, 2}));

    bytes truncated_idat = png({ihdr(3, 2, 8, 0), chunk("IDAT", zlib_stream({1, 1, 1, 1, 2, 2, 2, 2}))});
    truncated_idat.resize(truncated_idat.size() - 6);
    EXPECT_EQ(lodepng::get_filter_types(rows, truncated_idat, 2), 1u);
    bytes corrupt = file;
    corrupt[8 + 25 + 8 + 2] ^= 0xFF;  // inside the deflate data
    EXPECT_EQ(lodepng::get_filter_types(rows, corrupt, 2), 1u);
    EXPECT_EQ(lodepng::get_filter_types(rows, bytes(20, 0), 2), 1u);
}

}  // namespace
