// Hostile and malformed animations: every one fails the decode with a result (never a crash,
// and never success), leaves the caller's header untouched, and allocates nothing large. The
// program replaces the global allocator to record the largest request made during a decode and
// to refuse any above a ceiling, so a size taken from the file on trust shows up as a failure
// here instead of an overcommitted allocation that the kernel ends the process for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/apng/apng_decoder.h"
#include "tests/apng/apng_test_support.h"

namespace {
std::atomic<std::size_t> largest_request{0};
// Far above what any case here may take, far below what a trusted size could ask for.
constexpr std::size_t allocation_ceiling = std::size_t{64} << 20;

void* counted_allocation(std::size_t size) {
    std::size_t seen = largest_request.load(std::memory_order_relaxed);
    while (size > seen && !largest_request.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (size > allocation_ceiling) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using apng_test::bytes;
using apngopt::decode_result;

constexpr std::size_t large_allocation = std::size_t{1} << 20;

void put_u32(bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth = 8, std::uint8_t type = 6, std::uint8_t interlace = 0) {
    bytes d;
    put_u32(d, w);
    put_u32(d, h);
    d.push_back(depth);
    d.push_back(type);
    d.push_back(0);
    d.push_back(0);
    d.push_back(interlace);
    return apng_test::png_chunk("IHDR", d);
}

bytes actl(std::uint32_t frames, std::uint32_t plays = 0) {
    bytes d;
    put_u32(d, frames);
    put_u32(d, plays);
    return apng_test::png_chunk("acTL", d);
}

// Frame controls and frame data are numbered by `file_of`.
bytes fctl(std::uint32_t w, std::uint32_t h, std::uint32_t x = 0, std::uint32_t y = 0, std::uint8_t dispose = 0,
           std::uint8_t blend = 0) {
    bytes d;
    put_u32(d, 0);
    put_u32(d, w);
    put_u32(d, h);
    put_u32(d, x);
    put_u32(d, y);
    d.push_back(0);
    d.push_back(1);
    d.push_back(0);
    d.push_back(10);
    d.push_back(dispose);
    d.push_back(blend);
    return apng_test::png_chunk("fcTL", d);
}

// Zlib stream of a w x h RGBA 8-bit frame (or `channels_of(type)` samples of `depth` bits).
bytes stream(std::uint32_t w, std::uint32_t h, std::uint8_t type = 6, std::uint8_t depth = 8, std::uint16_t value = 200) {
    std::vector<std::uint16_t> samples(std::size_t{w} * h * apng_test::channels_of(type), value);
    return apng_test::frame_stream(type, depth, w, h, samples);
}

bytes idat(const bytes& s) { return apng_test::png_chunk("IDAT", s); }
bytes fdat(const bytes& s) {
    bytes d;
    put_u32(d, 0);
    d.insert(d.end(), s.begin(), s.end());
    return apng_test::png_chunk("fdAT", d);
}
bytes iend() { return apng_test::png_chunk("IEND", {}); }

// `chunk` as its writer makes it: with sequence number `n` and the CRC of that.
bytes numbered(const bytes& chunk, std::uint32_t n) {
    const std::string type(chunk.begin() + 4, chunk.begin() + 8);
    bytes data(chunk.begin() + 8, chunk.end() - 4);
    bytes number;
    put_u32(number, n);
    std::copy(number.begin(), number.end(), data.begin());
    return apng_test::png_chunk(type.c_str(), data);
}

// The file of `chunks` in order, every fcTL and fdAT that holds a number numbered 0, 1, 2, ... as
// a writer numbers them, so that each case breaks the file only where it says. A chunk whose
// length field lies is left as it is.
bytes file_of(const std::vector<bytes>& chunks) {
    bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint32_t sequence = 0;
    for (const bytes& c : chunks) {
        const bool whole = c.size() >= 12 && be32(c.data()) + std::size_t{12} == c.size();
        const std::string type = c.size() >= 8 ? std::string(c.begin() + 4, c.begin() + 8) : "";
        const bytes chunk = whole && c.size() >= 16 && (type == "fcTL" || type == "fdAT") ? numbered(c, sequence++) : c;
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// A chunk with a length field of our choosing and `data` (which may be shorter than the field).
bytes raw_chunk(std::uint32_t length, const char* type, const bytes& data) {
    bytes out;
    put_u32(out, length);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, 0);
    return out;
}

// A valid two-frame 4 x 4 animation, the base most cases break in one place.
bytes two_frames() { return file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(stream(4, 4)), fctl(2, 2, 1, 1), fdat(stream(2, 2)), iend()}); }

struct refusal_case {
    const char* name;
    bytes file;
    decode_result expected;
};

std::vector<refusal_case> refusal_cases() {
    const bytes s44 = stream(4, 4);
    const bytes s22 = stream(2, 2);
    bytes bad_signature = two_frames();
    bad_signature[1] = 'Q';
    bytes bad_adler = two_frames();
    {
        const auto at = apng_test::find_chunk(bad_adler, "IDAT");
        bad_adler[*at + 8 + s44.size() - 1] ^= 0x55;
    }
    const bytes base = two_frames();
    bytes truncated = two_frames();
    truncated.resize(truncated.size() - 12);  // no IEND
    bytes cut_mid_chunk = two_frames();
    cut_mid_chunk.resize(cut_mid_chunk.size() - 20);
    std::vector<refusal_case> cases = {
        {"empty_file", {}, decode_result::malformed},
        {"wrong_signature", bad_signature, decode_result::malformed},
        {"ihdr_only_partly_there", bytes(base.begin(), base.begin() + 30), decode_result::malformed},
        {"interlaced", file_of({ihdr(4, 4, 8, 6, 1), actl(1), fctl(4, 4), idat(s44), iend()}), decode_result::malformed},
        {"width_zero", file_of({ihdr(0, 4), actl(1), fctl(4, 4), idat(s44), iend()}), decode_result::malformed},
        {"palette_of_16_bits", file_of({ihdr(4, 4, 16, 3), iend()}), decode_result::malformed},
        {"over_268435456_pixels", file_of({ihdr(16385, 16385), actl(1), fctl(16385, 16385), idat(s44), iend()}),
         decode_result::malformed},
        // Refused before (frames + 1) full canvases are allocated on the word of a 100-byte file.
        {"huge_canvas_in_a_tiny_file", file_of({ihdr(16384, 16384), actl(2), fctl(16384, 16384), idat(s44), iend()}),
         decode_result::malformed},
        {"num_frames_0", file_of({ihdr(4, 4), actl(0), fctl(4, 4), idat(s44), iend()}), decode_result::malformed},
        {"num_frames_100001", file_of({ihdr(4, 4), actl(100'001), fctl(4, 4), idat(s44), iend()}), decode_result::malformed},
        {"num_frames_beyond_the_file", file_of({ihdr(4, 4), actl(100'000), fctl(4, 4), idat(s44), iend()}),
         decode_result::malformed},
        {"actl_length_7", file_of({ihdr(4, 4), raw_chunk(7, "acTL", {0, 0, 0, 1, 0, 0, 0}), fctl(4, 4), idat(s44), iend()}),
         decode_result::malformed},
        // Refused: a second acTL would reset the canvas offsets but not the frame counter.
        {"second_actl", file_of({ihdr(4, 4), actl(2), actl(2), fctl(4, 4), idat(s44), fctl(2, 2), fdat(s22), iend()}),
         decode_result::malformed},
        {"actl_after_image_data", file_of({ihdr(4, 4), idat(s44), actl(1), fctl(4, 4), fdat(s44), iend()}),
         decode_result::malformed},
        {"fctl_length_25", file_of({ihdr(4, 4), actl(1), raw_chunk(25, "fcTL", bytes(25, 0)), idat(s44), iend()}),
         decode_result::malformed},
        {"fctl_x_plus_width_one_past", file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(s44), fctl(2, 2, 3, 0), fdat(s22), iend()}),
         decode_result::malformed},
        {"fctl_y_plus_height_one_past", file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(s44), fctl(2, 2, 0, 3), fdat(s22), iend()}),
         decode_result::malformed},
        {"fctl_x_wraps_around", file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(s44), fctl(2, 2, 0xFFFF'FFFFu, 0), fdat(s22), iend()}),
         decode_result::malformed},
        {"fctl_width_zero", file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(s44), fctl(0, 2), fdat(s22), iend()}),
         decode_result::malformed},
        // The frame counter refuses it before one canvas is written past both sets.
        {"more_frames_than_num_frames", file_of({ihdr(4, 4), actl(1), fctl(4, 4), idat(s44), fctl(2, 2), fdat(s22), iend()}),
         decode_result::malformed},
        // Refused: the first frame would go unfinished, leaving the next canvas zero.
        {"fctl_after_a_frame_without_data",
         file_of({ihdr(4, 4), actl(3), fctl(4, 4), idat(s44), fctl(2, 2), fctl(2, 2), fdat(s22), iend()}),
         decode_result::malformed},
        // Refused: the native (index 0) and RGBA (transparent) forms would disagree around it.
        {"first_frame_smaller_than_canvas", file_of({ihdr(4, 4), actl(1), fctl(2, 2), idat(s22), iend()}),
         decode_result::malformed},
        {"dispose_op_3", file_of({ihdr(4, 4), actl(2), fctl(4, 4, 0, 0, 3), idat(s44), fctl(2, 2), fdat(s22), iend()}),
         decode_result::malformed},
        {"blend_op_2", file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(s44), fctl(2, 2, 0, 0, 0, 2), fdat(s22), iend()}),
         decode_result::malformed},
        {"fdat_of_3_bytes", file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(s44), fctl(2, 2), raw_chunk(3, "fdAT", {0, 0, 0}), iend()}),
         decode_result::malformed},
        {"fdat_in_the_first_frame", file_of({ihdr(4, 4), actl(1), fctl(4, 4), fdat(s44), iend()}), decode_result::malformed},
        {"idat_in_a_later_frame", file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(s44), fctl(2, 2), idat(s22), iend()}),
         decode_result::malformed},
        {"plte_after_image_data", file_of({ihdr(4, 4), actl(1), fctl(4, 4), idat(s44), apng_test::png_chunk("PLTE", {1, 2, 3}), iend()}),
         decode_result::malformed},
        {"chunk_length_over_2_31", file_of({ihdr(4, 4), raw_chunk(0x8000'0000u, "tEXt", {}), iend()}), decode_result::malformed},
        {"chunk_longer_than_the_rest", file_of({ihdr(4, 4), actl(1), raw_chunk(1000, "tEXt", {1, 2, 3})}), decode_result::malformed},
        {"type_with_a_digit", file_of({ihdr(4, 4), actl(1), apng_test::png_chunk("tEX1", {}), fctl(4, 4), idat(s44), iend()}),
         decode_result::malformed},
        {"no_iend", truncated, decode_result::malformed},
        {"cut_inside_a_chunk", cut_mid_chunk, decode_result::malformed},
        {"frame_count_differs_at_iend", file_of({ihdr(4, 4), actl(3), fctl(4, 4), idat(s44), fctl(2, 2), fdat(s22), iend()}),
         decode_result::malformed},
        {"empty_frame_at_iend", file_of({ihdr(4, 4), actl(2), fctl(4, 4), idat(s44), fctl(2, 2), iend()}), decode_result::malformed},
        {"bad_adler32", bad_adler, decode_result::malformed},
        {"frame_stream_too_short", file_of({ihdr(4, 4), actl(1), fctl(4, 4), idat(stream(4, 3)), iend()}), decode_result::malformed},
        {"palette_without_plte", file_of({ihdr(4, 4, 8, 3), actl(1), fctl(4, 4), idat(stream(4, 4, 3, 8, 0)), iend()}),
         decode_result::malformed},
        {"palette_index_beyond_plte",
         file_of({ihdr(4, 4, 8, 3), apng_test::png_chunk("PLTE", {1, 2, 3, 4, 5, 6}), actl(1), fctl(4, 4),
                  idat(stream(4, 4, 3, 8, 2)), iend()}),
         decode_result::malformed},
        {"second_ihdr", file_of({ihdr(4, 4), ihdr(8, 8), actl(1), fctl(4, 4), idat(s44), iend()}), decode_result::malformed},
        // fcTL and fdAT share one count, 0, 1, 2, ... in file order, and the numbers are read: each
        // of these is refused. A repeated fdAT's copy lies after the end of its frame's zlib
        // stream, where the stream alone never shows it.
        {"fdat_repeated", apng_test::with_chunk_twice(base, "fdAT"), decode_result::malformed},
        {"frame_repeated_with_its_numbers",
         apng_test::with_sequence_numbers(file_of({ihdr(4, 4), actl(3), fctl(4, 4), idat(s44), fctl(2, 2, 1, 1), fdat(s22),
                                                   fctl(2, 2, 1, 1), fdat(s22), iend()}),
                                          {0, 1, 2, 1, 2}),
         decode_result::malformed},
        {"sequence_skips_a_number", apng_test::with_sequence_numbers(base, {0, 2, 3}), decode_result::malformed},
        {"sequence_numbers_swapped", apng_test::with_sequence_numbers(base, {0, 2, 1}), decode_result::malformed},
        {"sequence_starts_at_1", apng_test::with_sequence_numbers(base, {1, 2, 3}), decode_result::malformed},
    };
    // 8,192 x 8,192 RGBA with 7 frames: 8 canvases of 256 MiB are more than the budget. The file
    // holds enough compressed data for the first frame to be possible at all.
    {
        std::vector<bytes> big = {ihdr(8192, 8192), actl(7)};
        for (int k = 0; k < 7; ++k) big.push_back(fctl(8192, 8192));
        big.push_back(apng_test::png_chunk("tEXt", bytes(300'000, 'x')));
        cases.push_back({"canvases_beyond_the_budget", file_of(big), decode_result::over_budget});
    }
    return cases;
}

TEST(apng_refusals, every_hostile_file_fails_cleanly_and_allocates_nothing_large) {
    for (const refusal_case& c : refusal_cases()) {
        apngopt::context ctx;
        apngopt::decoded_apng header;
        largest_request = 0;
        const decode_result r = apngopt::decode_apng(ctx, c.file.data(), c.file.data() + c.file.size(), header);
        EXPECT_EQ(r, c.expected) << c.name;
        EXPECT_LT(largest_request.load(), large_allocation) << c.name;
        EXPECT_EQ(header.width, 0u) << c.name;
        EXPECT_EQ(header.colour_type, 6) << c.name;
        EXPECT_TRUE(header.rgba_canvases.empty() && header.native_canvases.empty() && header.delays.empty()) << c.name;
    }
}

TEST(apng_refusals, the_base_animation_and_its_tolerated_variants_decode) {
    const bytes s44 = stream(4, 4);
    const bytes s22 = stream(2, 2);
    struct accepted {
        const char* name;
        bytes file;
    };
    const accepted cases[] = {
        {"base", two_frames()},
        {"lowercase_unknown_chunk_skipped",
         file_of({ihdr(4, 4), actl(2), apng_test::png_chunk("prIv", {1}), fctl(4, 4), idat(s44),
                  apng_test::png_chunk("zzzz", {}), fctl(2, 2, 1, 1), fdat(s22), iend()})},
        {"crcs_ignored", [] {
             bytes f = two_frames();
             f[8 + 8 + 13] ^= 0xFF;  // IHDR CRC
             return f;
         }()},
    };
    for (const accepted& c : cases) {
        apngopt::context ctx;
        apngopt::decoded_apng header;
        EXPECT_EQ(apngopt::decode_apng(ctx, c.file.data(), c.file.data() + c.file.size(), header), decode_result::ok)
            << c.name;
        EXPECT_EQ(header.frame_count, 2u) << c.name;
    }
}

TEST(apng_refusals, num_frames_100000_is_accepted) {
    // 100,000 one-pixel frames: the largest frame count, with every frame present.
    std::vector<bytes> chunks = {ihdr(1, 1), actl(100'000), fctl(1, 1), idat(stream(1, 1))};
    const bytes s = stream(1, 1, 6, 8, 7);
    for (int k = 1; k < 100'000; ++k) {
        chunks.push_back(fctl(1, 1, 0, 0, 0, 0));
        chunks.push_back(fdat(s));
    }
    chunks.push_back(iend());
    const bytes file = file_of(chunks);
    apngopt::context ctx;
    apngopt::decoded_apng header;
    ASSERT_EQ(apngopt::decode_apng(ctx, file.data(), file.data() + file.size(), header), decode_result::ok);
    EXPECT_EQ(header.frame_count, 100'000u);
    EXPECT_EQ(header.rgba_canvases.size(), 100'001u * 4);
    EXPECT_EQ(header.rgba_canvases[100'000u * 4], 7);
}

}  // namespace
