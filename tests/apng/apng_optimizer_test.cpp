// The lossless APNG optimiser in process: what it writes back into the caller's record, and the
// same file bytes whatever the thread count of its loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/apng/apng.h"
#include "core/apng/apng_decoder.h"
#include "core/apng/apng_effort.h"
#include "core/apng/apng_limits.h"
#include "core/apng/apng_threads.h"
#include "core/apng/colour_reduction.h"
#include "core/apng/save_apng.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "platform/platform.h"
#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using apng_test::bytes;

// Starts from the default flags (initialised with 4), switches on lossless, sizes the record by
// the file's byte count, then overrides the PNG level and thread count; the tests read these same
// fields back after optimize_apng to see what it wrote into the caller's record.
image_context context_for(const bytes& file, std::uint8_t png_level, std::uint8_t threads) {
    default_flags flags{};
    default_flags_init(flags, 4);
    flags.lossless = true;
    image_context ctx{};
    image_context_init(ctx, flags, static_cast<std::uint32_t>(file.size()));
    ctx.png_level = png_level;
    ctx.image_threads = threads;
    return ctx;
}

TEST(apng_optimizer, raises_threads_and_reads_a_missing_level_as_0_in_the_callers_record) {
    const bytes input = apng_lossless::crafted_animations().front().file;
    struct row {
        std::uint8_t level, threads, want_level, want_threads;
    };
    // Raised to eight threads, or to the processors the run may use where it has fewer.
    const auto raised = static_cast<std::uint8_t>(std::min(platform::hardware_threads(), 8u));
    // Each row is input level and threads, then the expected level and threads. For example, on a
    // four-processor run raised is 4: 0xFF with one thread comes back as level 0 with 4 threads, 7
    // threads stay max(7, 4) = 7, and 12 threads stay 12, since the raise never lowers a count.
    const row rows[] = {{0xFF, 1, 0, raised}, {2, 7, 2, std::max<std::uint8_t>(7, raised)}, {4, 12, 4, 12}};
    for (const auto& r : rows) {
        test_support::temp_folder folder;
        const std::string path = folder / "anim.png";
        test_support::write_file(path, input);
        image_context ctx = context_for(input, r.level, r.threads);
        std::vector<unsigned char> output;
        // The optimiser rewrites the file at path in place, so the output vector stays empty and
        // ctx.output_size must match the size read back from disk.
        EXPECT_EQ(optimize_apng(path.c_str(), input, output, nullptr, nullptr, &ctx), result_ok);
        EXPECT_EQ(ctx.error, result_ok);
        EXPECT_EQ(ctx.png_level, r.want_level);
        EXPECT_EQ(ctx.image_threads, r.want_threads);
        EXPECT_TRUE(output.empty());
        const bytes after = test_support::read_file(path);
        EXPECT_LT(after.size(), input.size());
        EXPECT_EQ(ctx.output_size, after.size());
    }
}

// Decodes, reduces and rebuilds `file` with the given thread count for the optimiser's loops.
bytes rebuild(const bytes& file, std::uint8_t threads, std::uint8_t level) {
    apngopt::context ctx;
    apngopt::decoded_apng decoded;
    EXPECT_EQ(apngopt::decode_apng(ctx, file.data(), file.data() + file.size(), decoded), apngopt::decode_result::ok);
    // The effort for the level and canvas size sets the final level and the zopfli settings, which
    // are copied into the context before any reduction or save.
    const apngopt::apng_effort e = apngopt::apng_effort_for(level, decoded.width, decoded.height);
    ctx.final_level = e.final_level;
    ctx.use_zopfli = e.use_zopfli;
    ctx.zopfli_iterations = e.zopfli_iterations;
    ctx.threads = threads;
    // Works on the RGBA canvases for colour type 6, or for any type but grey-alpha (4) when the
    // context's native_exact is not 1; otherwise it works on the decoder's native canvases.
    const bool rgba = decoded.colour_type == 6 || (decoded.colour_type != 4 && ctx.native_exact != 1);
    std::vector<std::uint8_t>& set = rgba ? decoded.rgba_canvases : decoded.native_canvases;
    // The divisor assumes the set holds frame_count + 1 canvases of equal size. For example, 40 by
    // 30 RGBA with four frames gives 24000 bytes and a stride of 4800.
    const std::size_t stride = set.size() / (decoded.frame_count + 1);
    const apngopt::canvas_range range{set.data(), stride, 1, decoded.frame_count, decoded.width, decoded.height};
    const auto format = apngopt::reduce_colour_type(ctx, range, rgba ? std::uint8_t{6} : decoded.colour_type);
    apngopt::reduced_animation a{set.data(), stride, decoded.width, decoded.height, decoded.frame_count,
                                 decoded.play_count, decoded.delays.data()};
    bytes out;
    // A failed save is reported by the expectation, and the empty or partial bytes still return,
    // so the comparison in the caller fails too.
    EXPECT_TRUE(apngopt::save_apng(ctx, a, format, {}, out));
    return out;
}

TEST(apng_optimizer, thread_count_does_not_change_the_file) {
    const auto animations = apng_lossless::crafted_animations();
    // RGBA with every variant, a translucent palette, and the zopfli pass (level 3) once; kept
    // small for the thread checker.
    const std::pair<std::size_t, std::uint8_t> runs[] = {{2, 0}, {5, 0}, {0, 3}};
    // Each pick indexes crafted_animations; the bytes built with one thread are the reference that
    // the 2- and 8-thread builds must equal exactly.
    for (const auto& [pick, level] : runs) {
        const auto& a = animations.at(pick);
        const bytes one = rebuild(a.file, 1, level);
        EXPECT_EQ(rebuild(a.file, 2, level), one) << a.name << " level " << int(level);
        EXPECT_EQ(rebuild(a.file, 8, level), one) << a.name << " level " << int(level);
    }
}

// A frame whose candidates cannot be compressed stops the rebuild: no fcTL is left without its
// data in a file that would be written.
TEST(apng_optimizer, a_failed_compression_stops_the_rebuild) {
    const bytes file = apng_lossless::crafted_animations().front().file;
    apngopt::context ctx;
    apngopt::decoded_apng decoded;
    ASSERT_EQ(apngopt::decode_apng(ctx, file.data(), file.data() + file.size(), decoded), apngopt::decode_result::ok);
    ctx.final_level = 50;  // no bdeflate level
    const std::size_t stride = decoded.rgba_canvases.size() / (decoded.frame_count + 1);
    const apngopt::canvas_range range{decoded.rgba_canvases.data(), stride, 1, decoded.frame_count, decoded.width,
                                      decoded.height};
    const auto format = apngopt::reduce_colour_type(ctx, range, 6);
    apngopt::reduced_animation a{decoded.rgba_canvases.data(), stride, decoded.width, decoded.height,
                                 decoded.frame_count, decoded.play_count, decoded.delays.data()};
    bytes out;
    // Only the false result is checked; the out bytes are not inspected.
    EXPECT_FALSE(apngopt::save_apng(ctx, a, format, {}, out));
}

// Big-endian, as PNG stores lengths and sizes: 9000 is 0x00002328 and becomes 0, 0, 0x23, 0x28.
bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// 9,000 x 9,000 grey: the decoder's canvases would fit its budget, but the candidate search
// (scratch canvases and twelve candidates) would not. Refused from IHDR, and left as it is.
TEST(apng_optimizer, a_canvas_too_large_for_the_search_fails_and_stays) {
    bytes ihdr = be32(9000);
    const bytes h = be32(9000);
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    // Bit depth 8 and colour type 0 (grey), then compression, filter and interlace 0.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    // acTL data is the frame count (2) followed by the play count (0).
    bytes actl = be32(2);
    const bytes plays = be32(0);
    actl.insert(actl.end(), plays.begin(), plays.end());
    bytes input = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The IDAT's 64 zero bytes never need to be read, since the size is refused from IHDR.
    for (const bytes& c : {apng_test::png_chunk("IHDR", ihdr), apng_test::png_chunk("acTL", actl),
                           apng_test::png_chunk("IDAT", bytes(64, 0)), apng_test::png_chunk("IEND", {})}) {
        input.insert(input.end(), c.begin(), c.end());
    }
    test_support::temp_folder folder;
    const std::string path = folder / "huge.png";
    test_support::write_file(path, input);
    image_context ctx = context_for(input, 0, 8);
    std::vector<unsigned char> output;
    EXPECT_EQ(optimize_apng(path.c_str(), input, output, nullptr, nullptr, &ctx), result_failed);
    EXPECT_EQ(test_support::read_file(path), input);
    // These two checks pin the budget from both sides: the 9000 by 9000 search lies above it,
    // while the 4096 case lies below it.
    EXPECT_GT(apngopt::search_memory_bytes(std::uint64_t{9000} * 9000, 9000), apngopt::canvas_memory_budget);
    EXPECT_LT(apngopt::search_memory_bytes(std::uint64_t{4096} * 4096 * 4, 4096), apngopt::canvas_memory_budget);
}

TEST(apng_optimizer, a_file_that_fails_to_decode_fails_and_stays) {
    bytes input = apng_lossless::crafted_animations().front().file;
    // An IEND chunk is exactly 12 bytes: a zero length, its type and its CRC.
    input.resize(input.size() - 12);  // IEND gone
    test_support::temp_folder folder;
    const std::string path = folder / "anim.png";
    test_support::write_file(path, input);
    image_context ctx = context_for(input, 1, 8);
    std::vector<unsigned char> output;
    // A decode failure is returned as result_failed and also stored in ctx.error, and the file on
    // disk is left byte for byte as it was.
    EXPECT_EQ(optimize_apng(path.c_str(), input, output, nullptr, nullptr, &ctx), result_failed);
    EXPECT_EQ(ctx.error, result_failed);
    EXPECT_EQ(test_support::read_file(path), input);
    EXPECT_TRUE(output.empty());
}

}  // namespace
