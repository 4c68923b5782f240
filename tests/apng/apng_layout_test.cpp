// The chunk layout writer: zlib window narrowing (every rewritten stream still inflates with
// zlib), IDAT/fdAT pieces at the 8,000,000-byte boundary, and CRCs and sequence numbers as an
// independent chunk walk (zlib's CRC-32) reads them back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/apng/apng_layout.h"
#include "tests/apng/apng_test_support.h"

namespace {

using apng_test::bytes;

[[nodiscard]] std::uint32_t be32(const bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

[[nodiscard]] bytes zlib_stream(const bytes& input, int window_bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Inflates with zlib, which refuses a header whose window is smaller than the distances used.
[[nodiscard]] bool zlib_inflates_to(const bytes& stream, const bytes& expected) {
    bytes out(expected.size() + 1);
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return false;
    out.resize(size);
    return out == expected;
}

struct header_case {
    const char* name;
    std::uint8_t cmf, flg;
    std::uint64_t raw_size;
    std::uint8_t want_cmf, want_flg;
};

TEST(apng_layout, narrows_the_zlib_window_to_the_image) {
    const header_case cases[] = {
        // 16 x 16 RGBA: (64 + 1) x 16 = 1,040 bytes fit a window of 2,048.
        {"rgba_16x16", 0x78, 0xDA, 1'040, 0x38, 0xCB},
        {"exactly_16k", 0x78, 0xDA, 16'384, 0x68, 0xDE},
        {"above_16k_unchanged", 0x78, 0xDA, 16'385, 0x78, 0xDA},
        // The window never goes below 256 bytes, the smallest zlib's inflate accepts.
        {"tiny_image", 0x78, 0xDA, 100, 0x08, 0xD7},
        // Never wider than the stream's own window.
        {"narrow_stream_kept", 0x28, 0xCF, 1'000'000, 0x28, 0xCF},
        // Not DEFLATE, or a window field beyond zlib's: left alone.
        {"not_deflate", 0x79, 0xDA, 100, 0x79, 0xDA},
        {"cinfo_8", 0x88, 0xDA, 100, 0x88, 0xDA},
    };
    for (const header_case& c : cases) {
        std::uint8_t stream[2] = {c.cmf, c.flg};
        apngopt::rewrite_zlib_header(stream, 2, c.raw_size);
        EXPECT_EQ(stream[0], c.want_cmf) << c.name;
        EXPECT_EQ(stream[1], c.want_flg) << c.name;
        // A rewritten header passes zlib's header check.
        if (c.want_cmf != c.cmf) {
            EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0) << c.name;
        }
    }
    // A one-byte stream is not touched.
    std::uint8_t one = 0x78;
    apngopt::rewrite_zlib_header(&one, 1, 100);
    EXPECT_EQ(one, 0x78);
}

TEST(apng_layout, rewritten_streams_still_inflate_with_zlib) {
    // Data of several sizes, each compressed with the full window and narrowed to its own size:
    // every back-reference stays within the narrowed window, so zlib still inflates it.
    for (const std::size_t size : {1u, 100u, 255u, 256u, 257u, 1'040u, 5'000u, 16'384u, 16'385u, 70'000u}) {
        bytes data(size);
        std::uint32_t seed = 12345u + static_cast<std::uint32_t>(size);
        for (std::size_t i = 0; i < size; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Repeats at every distance up to the size, so a too-narrow window would break it.
            data[i] = i >= 200 && (seed >> 16) % 3 == 0 ? data[(seed >> 8) % i] : static_cast<std::uint8_t>(seed >> 24);
        }
        bytes stream = zlib_stream(data, 15);
        apngopt::rewrite_zlib_header(stream.data(), stream.size(), size);
        EXPECT_TRUE(zlib_inflates_to(stream, data)) << size;
        EXPECT_EQ(stream[0], apngopt::narrowed_zlib_cmf(0x78, size)) << size;
    }
}

struct split_case {
    std::size_t stream_bytes;
    bool fdat;
    std::vector<std::uint32_t> lengths;
};

TEST(apng_layout, cuts_image_data_into_pieces_of_at_most_8000000_bytes) {
    const split_case cases[] = {
        {8'000'000, false, {8'000'000}},
        {8'000'001, false, {8'000'000, 1}},
        {8'000'000, true, {8'000'004}},
        {8'000'001, true, {8'000'004, 5}},
        {40'000'000, true, {8'000'004, 8'000'004, 8'000'004, 8'000'004, 8'000'004}},
        {0, true, {}},
    };
    for (const split_case& c : cases) {
        apngopt::context ctx;
        ctx.sequence = 7;
        bytes stream(c.stream_bytes);
        // A pattern whose period (4,099 bytes) divides no piece size, so a misplaced cut shows.
        bytes pattern(4'099);
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
        for (std::size_t at = 0; at < stream.size(); at += pattern.size()) {
            std::memcpy(stream.data() + at, pattern.data(), std::min(pattern.size(), stream.size() - at));
        }
        if (stream.size() >= 2) {
            stream[0] = 0x78;
            stream[1] = 0xDA;
        }
        const bytes original = stream;
        bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        // Raw size beyond 32 KiB: the header stays, so the pieces can be compared byte for byte.
        apngopt::write_image_data(ctx, out, c.fdat, stream.data(), stream.size(), 1u << 20);
        const auto chunks = apng_test::read_chunks(out);
        ASSERT_EQ(chunks.size(), c.lengths.size()) << c.stream_bytes;
        bytes joined;
        std::uint32_t sequence = 7;
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            EXPECT_EQ(chunks[k].type, c.fdat ? "fdAT" : "IDAT");
            EXPECT_EQ(chunks[k].data.size(), c.lengths[k]);
            EXPECT_TRUE(chunks[k].crc_ok) << k;
            std::size_t skip = 0;
            if (c.fdat) {
                EXPECT_EQ(be32(chunks[k].data, 0), sequence++);
                skip = 4;
            }
            joined.insert(joined.end(), chunks[k].data.begin() + static_cast<std::ptrdiff_t>(skip), chunks[k].data.end());
        }
        EXPECT_EQ(ctx.sequence, sequence);
        EXPECT_TRUE(joined == original) << c.stream_bytes;
    }
}

TEST(apng_layout, write_chunk_numbers_fdat_and_crcs_cover_type_and_data) {
    apngopt::context ctx;
    bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const std::uint8_t text[3] = {'a', 'b', 'c'};
    apngopt::write_chunk(ctx, out, "tEXt", text, 3);
    apngopt::write_chunk(ctx, out, "fdAT", text, 7);
    apngopt::write_chunk(ctx, out, "fdAT", nullptr, 4);
    apngopt::write_chunk(ctx, out, "IEND", nullptr, 0);
    const auto chunks = apng_test::read_chunks(out);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].data, (bytes{'a', 'b', 'c'}));
    EXPECT_EQ(chunks[1].data, (bytes{0, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(chunks[2].data, (bytes{0, 0, 0, 1}));
    EXPECT_TRUE(chunks[3].data.empty());
    for (const auto& c : chunks) EXPECT_TRUE(c.crc_ok) << c.type;
    EXPECT_EQ(ctx.sequence, 2u);
    // The IEND chunk's bytes are fixed by the format.
    const bytes iend(out.end() - 12, out.end());
    EXPECT_EQ(iend, (bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(apng_layout, sequence_numbers_of_a_three_frame_animation_run_through_fctl_and_fdat) {
    // fcTL chunks take their number from the same counter as the output step does.
    apngopt::context ctx;
    bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t stream[4] = {0x78, 0xDA, 0x03, 0x00};
    for (int frame = 0; frame < 3; ++frame) {
        bytes fctl;
        apngopt::append_u32(fctl, ctx.sequence++);
        fctl.resize(apngopt::fctl_length, 0);
        apngopt::write_chunk(ctx, out, "fcTL", fctl.data(), apngopt::fctl_length);
        apngopt::write_image_data(ctx, out, frame > 0, stream, sizeof stream, 1'040);
    }
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    for (const auto& c : apng_test::read_chunks(out)) {
        EXPECT_TRUE(c.crc_ok);
        if (c.type == "fcTL" || c.type == "fdAT") seen.emplace_back(c.type, be32(c.data, 0));
        if (c.type == "IDAT") seen.emplace_back(c.type, 0);
    }
    const std::vector<std::pair<std::string, std::uint32_t>> want = {
        {"fcTL", 0}, {"IDAT", 0}, {"fcTL", 1}, {"fdAT", 2}, {"fcTL", 3}, {"fdAT", 4}};
    EXPECT_EQ(seen, want);
}

}  // namespace
