// Decoder behaviour beyond plain pixels: chunks it skips, checks it can be told to skip, the
// colour modes it can deliver, the size hints and the inflate's buffer growth.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lodepng/lodepng.h"
#include "tests/lodepng/png_builder.h"

namespace {

using namespace png_builder;

// error comes first, so decoded d{} value-initialises every member.
struct decoded {
    unsigned error;
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
};

// Keeps the caller's state, so tests can inspect info_png or decoder settings after the decode.
decoded decode(const bytes& file, lodepng::State& state) {
    decoded d{};
    d.error = lodepng::decode_png(d.pixels, d.w, d.h, state, file);
    return d;
}

// A default State. The tests expect small_rgb_png to come back as 8-bit RGBA this way.
decoded decode(const bytes& file) {
    lodepng::State state;
    return decode(file, state);
}

// The pixels of `small_rgb_png` as RGBA.
std::vector<unsigned char> small_rgb_pixels() {
    // 3 x 2 pixels, where each sample is y * 40 + (3x + c) * 25. For example, blue at (2, 1) is 40
    // + 8 * 25 = 240, and alpha is always 255.
    std::vector<unsigned char> out;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 3; ++c) out.push_back(static_cast<unsigned char>(y * 40 + (3 * x + c) * 25));
            out.push_back(255);
        }
    }
    return out;
}

TEST(png_decoder, skips_unknown_ancillary_chunks_and_checks_no_crc_after_them) {
    // Flipping the chunk's last byte breaks its CRC. The decode must still succeed with the plain
    // pixels.
    bytes bad_key = chunk("tRNS", {0, 1, 0, 2, 0, 3});
    bad_key.back() ^= 1;
    decoded d = decode(small_rgb_png({chunk("tEXt", {'k', 0, 'v'}), bad_key}));
    ASSERT_EQ(d.error, 0u);
    EXPECT_EQ(d.pixels, small_rgb_pixels());
}

TEST(png_decoder, ignores_bytes_after_iend) {
    bytes file = small_rgb_png();
    // 14 trailing bytes after IEND.
    file.insert(file.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    decoded d = decode(file);
    ASSERT_EQ(d.error, 0u);
    EXPECT_EQ(d.pixels, small_rgb_pixels());
}

TEST(png_decoder, grey_with_a_trns_of_wrong_length_has_no_key) {
    // A grey tRNS must be 2 bytes, and this one is 4. The IDAT is filter byte 0 and two samples of
    // 9, which come back as 9, 9, 9, 255 each.
    bytes file = png({ihdr(2, 1, 8, 0), chunk("tRNS", {0, 9, 0, 9}), chunk("IDAT", zlib_stream({0, 9, 9})),
                      chunk("IEND", {})});
    lodepng::State state;
    decoded d = decode(file, state);
    ASSERT_EQ(d.error, 0u);
    EXPECT_EQ(state.info_png.color.key_defined, 0u);
    EXPECT_EQ(d.pixels, (std::vector<unsigned char>{9, 9, 9, 255, 9, 9, 9, 255}));
}

TEST(png_decoder, can_be_told_to_skip_crc_and_adler_checks) {
    bytes file = small_rgb_png();
    // Offset 29 is the 8-byte signature plus IHDR's length, type and 13 data bytes. The final 12
    // bytes are IEND, so IDAT's CRC ends at size - 13, and the last Adler-32 byte sits four bytes
    // earlier.
    file[29] ^= 1;               // IHDR's CRC
    file[file.size() - 13] ^= 1;  // IDAT's CRC
    file[file.size() - 17] ^= 1;  // the stream's Adler-32, just before IDAT's CRC
    lodepng::State strict;
    // 57 while CRCs are checked, then 58 once only the Adler-32 still fails. Ignoring both gives
    // the original pixels.
    EXPECT_EQ(decode(file, strict).error, 57u);
    lodepng::State no_crc;
    no_crc.decoder.ignore_crc = 1;
    EXPECT_EQ(decode(file, no_crc).error, 58u);
    lodepng::State lenient;
    lenient.decoder.ignore_crc = 1;
    lenient.decoder.decompress.ignore_adler32 = 1;
    decoded d = decode(file, lenient);
    ASSERT_EQ(d.error, 0u);
    EXPECT_EQ(d.pixels, small_rgb_pixels());
}

struct raw_mode_case {
    unsigned colortype;
    unsigned bitdepth;
    unsigned expected;
};

TEST(png_decoder, delivers_rgb_rgba_and_8_bit_modes_only) {
    // 56 marks modes the decoder refuses to deliver. Grey and grey with alpha at 8 bits, palette
    // 8, and RGB or RGBA at 8 or 16 bits are accepted.
    const raw_mode_case cases[] = {
        {0, 16, 56}, {4, 16, 56}, {0, 4, 56}, {3, 2, 56}, {2, 4, 56}, {5, 8, 56},
        {0, 8, 0},   {4, 8, 0},   {3, 8, 0},  {2, 16, 0}, {6, 16, 0}, {2, 8, 0},
    };
    for (const raw_mode_case& c : cases) {
        lodepng::State state;
        state.info_raw.colortype = c.colortype;
        state.info_raw.bitdepth = c.bitdepth;
        std::vector<unsigned char> out = {1};
        unsigned w = 0, h = 0;
        EXPECT_EQ(lodepng::decode_png(out, w, h, state, small_rgb_png()), c.expected)
            << "type " << c.colortype << " depth " << c.bitdepth;
        // On refusal, the output keeps only its one byte. On success, the image follows it; for
        // example, rgb16 adds 3 * 2 * 6 = 36 bytes, making 37.
        std::size_t expected_size = c.expected == 0 ? 1 + lodepng::raw_image_size(3, 2, state.info_raw) : 1;
        EXPECT_EQ(out.size(), expected_size);
    }
}

TEST(png_decoder, appends_to_what_the_output_holds) {
    lodepng::State state;
    std::vector<unsigned char> out = {7, 8};
    unsigned w = 0, h = 0;
    // The default output is appended after 7 and 8, which stay in front.
    ASSERT_EQ(lodepng::decode_png(out, w, h, state, small_rgb_png()), 0u);
    std::vector<unsigned char> expected = {7, 8};
    for (unsigned char v : small_rgb_pixels()) expected.push_back(v);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(state.error, 0u);
}

// A flat RGBA image compresses to far less than a quarter of its size: the first buffer
// (four bytes per hinted pixel) is a row's filter bytes short and the inflate must grow it.
TEST(png_decoder, grows_the_inflate_buffer_whatever_the_hints_say) {
    constexpr unsigned side = 64;
    bytes raw = scanlines(side, 4 * side, 0, 0x33);
    bytes file = png({ihdr(side, side, 8, 6), chunk("IDAT", zlib_stream(raw)), chunk("IEND", {})});
    // From no hint through the true size to the largest 32-bit value, every hint must still yield
    // the exact stream.
    const std::uint32_t hints[][2] = {{0, 0}, {1, 1}, {side, side}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto& hint : hints) {
        unsigned char* out = nullptr;
        std::size_t size = 0;
        lodepng::set_inflate_size_hints(hint[0], hint[1]);
        bytes stream = zlib_stream(raw);
        // The output is allocated by the inflate and released by the caller with std::free.
        EXPECT_EQ(lodepng::inflate_zlib_stream(&out, &size, stream.data(), stream.size(), {}), 0u);
        EXPECT_EQ(size, raw.size());
        // The size check comes first, so std::equal never reads past a short output.
        EXPECT_TRUE(size == raw.size() && std::equal(raw.begin(), raw.end(), out));
        std::free(out);
        decoded d = decode(file);
        ASSERT_EQ(d.error, 0u);
        EXPECT_EQ(d.pixels, std::vector<unsigned char>(4 * side * side, 0x33));
    }
    // The last round sets both hints to the maximum, yet they read 64 afterwards. The decode of
    // the 64 x 64 file must therefore have stored its own size in them.
    EXPECT_EQ(lodepng::inflate_size_hint_width.load(), side);
    EXPECT_EQ(lodepng::inflate_size_hint_height.load(), side);
}

TEST(png_decoder, inspects_the_header_alone) {
    lodepng::State state;
    unsigned w = 0, h = 0;
    // Interlace method 1. The file ends after IHDR, and inspect_header needs nothing more.
    bytes file = png({ihdr(300, 200, 4, 3, 1)});
    ASSERT_EQ(lodepng::inspect_header(w, h, state, file.data(), file.size()), 0u);
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 200u);
    EXPECT_EQ(state.info_png.color.colortype, 3u);
    EXPECT_EQ(state.info_png.color.bitdepth, 4u);
    EXPECT_EQ(state.info_png.interlace_method, 1u);
    EXPECT_EQ(state.error, 0u);
}

TEST(png_decoder, replaces_the_palette_of_an_earlier_decode) {
    lodepng::State state;
    bytes first = png({ihdr(1, 1, 8, 3), chunk("PLTE", {1, 2, 3, 4, 5, 6}), chunk("IDAT", zlib_stream({0, 1})),
                       chunk("IEND", {})});
    ASSERT_EQ(decode(first, state).error, 0u);
    EXPECT_EQ(state.info_png.color.palettesize, 2u);
    // The same state decodes an RGB file next, and the palette must then be empty.
    decoded d = decode(small_rgb_png(), state);
    ASSERT_EQ(d.error, 0u);
    EXPECT_EQ(state.info_png.color.palettesize, 0u);
    EXPECT_EQ(state.info_png.color.colortype, 2u);
}

}  // namespace
