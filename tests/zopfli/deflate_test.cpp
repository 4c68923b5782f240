// The whole-buffer entry: streams that zlib and libdeflate inflate back for a table of inputs
// and settings, the exact empty stream, master blocks on a 12 MB input, the choice of the
// single-threaded path, independence from earlier calls, refused options, and the zlib format.
#include <gtest/gtest.h>

#include <zlib.h>

#include <thread>
#include <vector>

#include "tests/bdeflate/deflate_walker.h"
#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/deflate.h"
#include "zopfli/zlib_wrapper.h"

namespace {

using zopfli_test::bytes;

struct named_input {
    const char* name;
    bytes data;
};

std::vector<named_input> round_trip_inputs() {
    return {
        {"empty", {}},
        {"one byte", {0x5A}},
        {"shorter than a parse is worth", zopfli_test::text_like(700, 60)},
        {"just above the fixed-parse length", zopfli_test::text_like(701, 200)},
        {"random", zopfli_test::random_bytes(702, 3000)},
        {"text", zopfli_test::text_like(703, 20000)},
        {"runs", zopfli_test::run_heavy(704, 20000, 300, 3)},
        {"zeros", bytes(50000, 0)},
        {"mixed sections", zopfli_test::mixed_sections(705, 60000, 5000)},
    };
}

struct setting {
    std::uint32_t level;
    std::int32_t iterations;
    std::uint32_t threads;
    std::uint8_t ignore_prior_stats;
};

TEST(zopfli_deflate, streams_inflate_back_for_every_level_iteration_count_and_thread_count) {
    const setting settings[] = {
        {2, 1, 1, 0},  {2, 1, 3, 0},     {5, 2, 1, 0},     {5, 2, 3, 0}, {7, 1, 1, 0},
        {7, 3, 1, 0},  {7, 3, 3, 0},     {9, 2, 1, 0},     {9, 2, 3, 0}, {15, 1, 1, 0},
        {9, 3, 1, 1},  {10005, 2, 1, 0}, {10009, 1, 3, 0},
    };
    const std::vector<named_input> inputs = round_trip_inputs();
    for (const setting& s : settings) {
        Zopflioptions o{};
        zopfli_init_options(&o, s.level, s.threads, 1, s.iterations, s.ignore_prior_stats);
        for (const named_input& in : inputs) {
            SCOPED_TRACE(testing::Message() << in.name << ", level " << s.level << ", " << s.iterations
                                            << " iterations, " << s.threads << " threads, ignore "
                                            << int{s.ignore_prior_stats});
            const auto stream = zopfli_test::deflate(o, in.data);
            ASSERT_TRUE(stream.has_value());
            EXPECT_EQ(zopfli_test::inflate_with_zlib(stream->data(), stream->size(), in.data.size()), in.data);
            EXPECT_EQ(zopfli_test::inflate_with_libdeflate(stream->data(), stream->size(), in.data.size()), in.data);
        }
    }
}

TEST(zopfli_deflate, writes_the_empty_input_as_one_ten_bit_block) {
    for (const bool final : {true, false}) {
        zopfli_test::output_buffer buf;
        ASSERT_EQ(zopfli_deflate(zopfli_test::options(9, 4, 2), final, nullptr, 0, &buf.out), zopfli_status::ok);
        ASSERT_EQ(buf.out.size, 2u);
        EXPECT_EQ(buf.out.data[0], final ? 0x03 : 0x02);
        EXPECT_EQ(buf.out.data[1], 0x00);
        EXPECT_EQ(buf.out.bit_pointer, 2);
    }
}

TEST(zopfli_deflate, appends_to_a_stream_that_ends_inside_a_byte) {
    const bytes first = zopfli_test::text_like(710, 3000);
    const bytes second = zopfli_test::mixed_sections(711, 9000, 3000);
    for (const std::uint32_t threads : {1u, 2u}) {
        const Zopflioptions o = zopfli_test::options(5, threads, 2);
        zopfli_test::output_buffer buf;
        ASSERT_EQ(zopfli_deflate(o, false, first.data(), first.size(), &buf.out), zopfli_status::ok);
        ASSERT_NE(buf.out.bit_pointer, 0);
        // The second call's window starts afresh; the stream is still one stream.
        ASSERT_EQ(zopfli_deflate(o, true, second.data(), second.size(), &buf.out), zopfli_status::ok);
        bytes both = first;
        both.insert(both.end(), second.begin(), second.end());
        EXPECT_EQ(zopfli_test::inflate_with_zlib(buf.out.data, buf.out.size, both.size()), both) << threads;
    }
}

// A repeated random block that changes every 700,000 bytes to one over another quarter of the
// byte values: cheap to parse, and cut by the splitter where it changes.
bytes twelve_megabytes() {
    constexpr std::size_t change_every = 700000;
    constexpr unsigned quarter = 64;
    bytes data(12000000);
    bytes block;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % change_every == 0) {
            const auto k = static_cast<std::uint32_t>(i / change_every);
            block = zopfli_test::random_bytes(720 + k, 1000, quarter);
            for (auto& c : block) c = static_cast<unsigned char>(c + quarter * (k % 4));
        }
        data[i] = block[i % block.size()];
    }
    return data;
}

TEST(zopfli_deflate, keeps_blocks_inside_master_blocks_and_marks_only_the_last_final) {
    const bytes data = twelve_megabytes();
    for (const std::uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const auto stream = zopfli_test::deflate(zopfli_test::options(2, threads, 1), data);
        ASSERT_TRUE(stream.has_value());
        EXPECT_EQ(zopfli_test::inflate_with_libdeflate(stream->data(), stream->size(), data.size()), data);
        const auto blocks = bdeflate_test::walk_blocks(*stream);
        ASSERT_TRUE(blocks.has_value());
        EXPECT_GT(blocks->size(), 3u) << "the changes of the block were not cut";
        std::uint64_t pos = 0;
        for (std::size_t k = 0; k < blocks->size(); ++k) {
            const std::uint64_t end = pos + (*blocks)[k].decoded_length;
            // No block starts before a master-block boundary and ends after it.
            for (const std::uint64_t boundary : {5000000u, 10000000u}) {
                EXPECT_FALSE(pos < boundary && end > boundary) << "block " << k << " spans " << boundary;
            }
            EXPECT_EQ((*blocks)[k].final_block, k + 1 == blocks->size()) << k;
            pos = end;
        }
        EXPECT_EQ(pos, data.size());
    }
}

TEST(zopfli_deflate, parses_inputs_shorter_than_the_split_length_on_the_calling_thread) {
    // At level 7 one thread carries statistics and many do not: equal streams show the path.
    const bytes data = zopfli_test::text_like(730, 799);
    const auto one = zopfli_test::deflate(zopfli_test::options(7, 1, 3), data);
    const auto many = zopfli_test::deflate(zopfli_test::options(7, 8, 3), data);
    ASSERT_TRUE(one.has_value() && many.has_value());
    EXPECT_EQ(*one, *many);
}

TEST(zopfli_deflate, gives_the_same_stream_whatever_the_thread_compressed_before) {
    // Statistics carried from an earlier call on the same thread do not seed this call's parse: the
    // stream of b does not depend on whether a was compressed first.
    const bytes a = zopfli_test::run_heavy(740, 40000, 20, 6);
    const bytes b = zopfli_test::mixed_sections(741, 30000, 5000);
    // a leaves the thread's record filled (its parse iterates at a level that carries statistics);
    // b's single run does not start from it.
    const Zopflioptions for_a = zopfli_test::options(8, 1, 4);
    for (const std::int32_t iterations : {1, 4}) {
        const Zopflioptions o = zopfli_test::options(8, 1, iterations);
        std::optional<bytes> fresh;
        std::thread([&] { fresh = zopfli_test::deflate(o, b); }).join();
        ASSERT_TRUE(zopfli_test::deflate(for_a, a).has_value());
        const auto after_a = zopfli_test::deflate(o, b);
        ASSERT_TRUE(fresh.has_value() && after_a.has_value());
        EXPECT_EQ(*after_a, *fresh) << iterations << " iterations";
    }
}

TEST(zopfli_deflate, refuses_unsupported_options_and_leaves_the_output_alone) {
    const bytes data = zopfli_test::text_like(750, 4000);
    Zopflioptions o = zopfli_test::options(5, 1, 2);
    o.mode_flag = 0;
    zopfli_test::output_buffer buf;
    EXPECT_EQ(zopfli_deflate(o, true, data.data(), data.size(), &buf.out), zopfli_status::internal_fault);
    EXPECT_EQ(buf.out.size, 0u);
    EXPECT_EQ(buf.out.bit_pointer, 0);
}

TEST(zopfli_zlib_wrapper, writes_a_stream_zlib_accepts) {
    for (const named_input& in : round_trip_inputs()) {
        SCOPED_TRACE(in.name);
        zopfli_test::output_buffer buf;
        ASSERT_EQ(zopfli_zlib_compress(zopfli_test::options(5, 2, 2), in.data.data(), in.data.size(), &buf.out),
                  zopfli_status::ok);
        EXPECT_EQ(buf.out.bit_pointer, 0);
        ASSERT_GE(buf.out.size, 6u);
        EXPECT_EQ(buf.out.data[0], 0x78);
        EXPECT_EQ(buf.out.data[1], 0xDA);
        bytes back(in.data.size() + 1);
        uLongf back_size = back.size();
        ASSERT_EQ(uncompress(back.data(), &back_size, buf.out.data, buf.out.size), Z_OK);
        back.resize(back_size);
        EXPECT_EQ(back, in.data);
    }
}

TEST(zopfli_zlib_wrapper, writes_the_empty_input_exactly) {
    zopfli_test::output_buffer buf;
    ASSERT_EQ(zopfli_zlib_compress(zopfli_test::options(2, 1, 1), nullptr, 0, &buf.out), zopfli_status::ok);
    // Header, the 10-bit empty block padded to two bytes, Adler-32 of nothing (1).
    const bytes expected = {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(bytes(buf.out.data, buf.out.data + buf.out.size), expected);
}

}  // namespace
