// Which PNG files the engine takes on, judged on header-only files (signature, chunk headers,
// no decodable image) under "-preview-check", which stops right after the inspection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/png/png_pipeline.h"
#include "tests/lodepng/png_builder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using png_builder::bytes;
using png_builder::chunk;
using png_builder::ihdr;

// Builds an fcTL chunk of 26 zero bytes whose last byte, the blend operation, is `blend`; the
// frame-count test below counts the fctl(1) chunks as blend-over frames.
bytes fctl(std::uint8_t blend) {
    bytes data(26, 0);
    data[25] = blend;
    return chunk("fcTL", data);
}
const bytes actl = chunk("acTL", bytes(8, 0));
const bytes fdat = chunk("fdAT", bytes(8, 0));
const bytes idat = chunk("IDAT", bytes(10, 0));
const bytes iend = chunk("IEND", {});
const bytes rgb_header = ihdr(4, 4, 8, 2);

// One file and its expected outcome: `result` is compared with ctx.error, `animated` with
// ctx.animated.
struct inspection_row {
    const char* name;
    bytes file;
    bool lossless;
    std::uint8_t result;
    bool animated;
    // Defaults to false so that rows which keep APNG handling on can list five fields.
    bool no_apng = false;
};

std::vector<inspection_row> inspection_rows() {
    // Each damaged file is built from a valid one and then altered after png_builder has written
    // it.
    bytes bad_ihdr_crc = png_builder::png({rgb_header, idat, iend});
    bad_ihdr_crc[8 + 8 + 12] ^= 0xFF;  // IHDR's CRC
    bytes zero_letter = chunk("tEXt", {'a'});
    // Zeroes the third letter of the chunk type, since the type starts behind the 4-byte length;
    // the row built from it expects result 1.
    zero_letter[6] = 0;
    bytes trailing = png_builder::png({rgb_header, idat, iend});
    // Ten bytes follow IEND; the row expects result 0, so bytes after the end do not stop the
    // inspection.
    trailing.insert(trailing.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    bytes cut = png_builder::png({rgb_header, chunk("IDAT", bytes(100, 0))});
    // The IDAT claims 100 data bytes, but dropping the last 40 removes its 4-byte CRC and 36 data
    // bytes, so the chunk runs past the end of the file.
    cut.resize(cut.size() - 40);
    return {
        {"plain_rgb", png_builder::png({rgb_header, idat, iend}), false, 0, false},
        {"one_by_the_largest_height", png_builder::png({ihdr(1, 268402689, 8, 2), idat, iend}), false, 0, false},
        {"above_the_pixel_limit", png_builder::png({ihdr(16384, 16384, 8, 2), idat, iend}), false, 1, false},
        {"zero_width", png_builder::png({ihdr(0, 4, 8, 2), idat, iend}), false, 1, false},
        {"sixteen_bits_lossless", png_builder::png({ihdr(4, 4, 16, 2), idat, iend}), true, 1, false},
        {"sixteen_bits_automatic", png_builder::png({ihdr(4, 4, 16, 2), idat, iend}), false, 0, false},
        {"no_iend", png_builder::png({rgb_header, idat}), false, 1, false},
        {"no_idat", png_builder::png({rgb_header, iend}), false, 1, false},
        {"idat_cut_short", cut, false, 1, false},
        {"type_with_a_zero_letter", png_builder::png({rgb_header, zero_letter, idat, iend}), false, 1, false},
        {"bytes_after_iend", trailing, false, 0, false},
        {"bad_ihdr_crc", bad_ihdr_crc, false, 57, false},
        {"not_a_png", bytes(60, 'x'), false, 1, false},
        {"complete_animation", png_builder::png({rgb_header, actl, fctl(0), idat, fctl(1), fdat, iend}), false, 0, true},
        {"first_frame_after_idat", png_builder::png({rgb_header, actl, idat, fctl(0), fdat, iend}), false, 1, true},
        {"animation_without_fdat", png_builder::png({rgb_header, actl, fctl(0), idat, iend}), false, 1, true},
        // Taken: the first IDAT need not follow its fcTL right away.
        {"chunk_between_first_fctl_and_idat",
         png_builder::png({rgb_header, actl, fctl(0), chunk("tEXt", {'a', 0, 'b'}), idat, fctl(1), fdat, iend}), false,
         0, true},
        // "-no-apng" leaves every animation alone, and does not fail one the optimiser could not
        // have rebuilt.
        {"first_frame_after_idat_without_apng", png_builder::png({rgb_header, actl, idat, fctl(0), fdat, iend}),
         false, 0, true, true},
        {"animation_without_fdat_without_apng", png_builder::png({rgb_header, actl, fctl(0), idat, iend}), false, 0,
         true, true},
        {"animation_without_iend_without_apng", png_builder::png({rgb_header, actl, fctl(0), idat, fdat}), false, 1,
         true, true},
    };
}

class png_inspection : public ::testing::TestWithParam<inspection_row> {};

// Writes the row's bytes to a temporary file, runs optimize_png on it in preview-check mode and
// compares the error and animation flag the inspection sets.
TEST_P(png_inspection, decides_before_decoding) {
    const inspection_row& row = GetParam();
    test_support::temp_folder folder;
    const std::string path = folder / "image.png";
    test_support::write_file(path, row.file);

    default_flags flags{};
    default_flags_init(flags, 4);
    flags.preview_check = true;
    flags.lossless = row.lossless;
    // Rows marked no_apng turn APNG handling off, matching the "-no-apng" rows above.
    flags.apng_enabled = !row.no_apng;
    image_context ctx{};
    // The context is given the input size as a 32-bit count.
    image_context_init(ctx, flags, static_cast<std::uint32_t>(row.file.size()));
    optimize_png(path.c_str(), &ctx);

    EXPECT_EQ(ctx.error, row.result);
    EXPECT_EQ(ctx.animated, row.animated);
    // Whatever the result, the file on disk must be byte for byte the input, because the preview
    // check stops before anything is written.
    EXPECT_EQ(test_support::read_file(path), row.file);
}

// Each case is named after its row; the names use only letters and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(core_png, png_inspection, ::testing::ValuesIn(inspection_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The frame data here is no real image data: with animations left alone the inspection's counts
// are all that is looked at (the APNG optimiser would fail such a file).
TEST(core_png_inspection, counts_frames_and_blend_over) {
    // Three frames: fctl(1) with the IDAT, then fctl(0) and fctl(1), each with an fdAT. Two of the
    // three fcTL chunks blend over, which gives blend_over_count 2.
    const bytes file = png_builder::png({rgb_header, actl, fctl(1), idat, fctl(0), fdat, fctl(1), fdat, iend});
    test_support::temp_folder folder;
    const std::string path = folder / "anim.png";
    test_support::write_file(path, file);
    default_flags flags{};
    default_flags_init(flags, 4);
    // Preview check is not set here, so the run goes past the inspection; with APNG handling off,
    // the animation is still left alone.
    flags.apng_enabled = false;
    image_context ctx{};
    image_context_init(ctx, flags, static_cast<std::uint32_t>(file.size()));
    optimize_png(path.c_str(), &ctx);
    EXPECT_EQ(ctx.error, 0);
    EXPECT_EQ(ctx.frame_count, 3);
    EXPECT_EQ(ctx.blend_over_count, 2);
    // The animation is left alone, so the file is unchanged even though no preview check stopped
    // the run.
    EXPECT_EQ(test_support::read_file(path), file);
}

}  // namespace
