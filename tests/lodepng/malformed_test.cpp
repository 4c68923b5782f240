// Hostile and broken PNG files: each must give its error number, leave the output untouched,
// and stay within the memory ceiling (an unbounded allocation fails the case). The table also
// keeps the inputs that fuzzing found.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lodepng/lodepng.h"
#include "tests/lodepng/memory_ceiling.h"
#include "tests/lodepng/png_builder.h"

namespace {

using png_builder::bytes;
using namespace png_builder;

bytes raw_ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type, std::uint8_t compression,
               std::uint8_t filter, std::uint8_t interlace) {
    bytes data;
    put_be32(data, w);
    put_be32(data, h);
    data.insert(data.end(), {depth, type, compression, filter, interlace});
    return chunk("IHDR", data);
}

// A file with the given IHDR and one IDAT holding `scanline_data` compressed.
bytes with_idat(const bytes& header, const bytes& scanline_data, const std::vector<bytes>& before_idat = {}) {
    std::vector<bytes> chunks = {header};
    chunks.insert(chunks.end(), before_idat.begin(), before_idat.end());
    chunks.push_back(chunk("IDAT", zlib_stream(scanline_data)));
    chunks.push_back(chunk("IEND", {}));
    return png(chunks);
}

// A file with the given IHDR and one IDAT holding `stream` as it is.
bytes with_stream(const bytes& header, const bytes& stream) {
    return png({header, chunk("IDAT", stream), chunk("IEND", {})});
}

// Scanlines of the 3 x 2 RGB image of `small_rgb_png`.
bytes small_rgb_scanlines() { return scanlines(2, 9); }

bytes mutated(bytes file, std::size_t offset, std::uint8_t value) {
    file.at(offset) = value;
    return file;
}

bytes without_tail(bytes file, std::size_t count) {
    file.resize(file.size() - count);
    return file;
}

bytes zlib_with(std::uint8_t cmf, std::uint8_t flg) {
    bytes s = zlib_stream(small_rgb_scanlines());
    s[0] = cmf;
    s[1] = flg;
    return s;
}

bytes palette(std::size_t entries) {
    bytes data;
    for (std::size_t i = 0; i < entries; ++i) data.insert(data.end(), {std::uint8_t(i), 7, 9});
    return data;
}

// Offsets in every file built here: IHDR's CRC, the first chunk after IHDR and its type.
constexpr std::size_t ihdr_crc_offset = 29;
constexpr std::size_t second_chunk = 33;

struct malformed_case {
    const char* name;
    std::function<bytes()> file;
    unsigned expected;
};

const malformed_case malformed_cases[] = {
    {"empty_input", [] { return bytes{}; }, 48},
    {"shorter_than_header", [] { return without_tail(small_rgb_png(), small_rgb_png().size() - 32); }, 27},
    {"bad_signature", [] { return mutated(small_rgb_png(), 1, 'Q'); }, 28},
    {"ihdr_length_not_13", [] { return png({chunk("IHDR", bytes(14, 1)), chunk("IEND", {})}); }, 94},
    {"first_chunk_not_ihdr", [] { return png({chunk("IHDZ", bytes(13, 1)), chunk("IEND", {})}); }, 29},
    {"zero_width", [] { return with_idat(ihdr(0, 2, 8, 2), small_rgb_scanlines()); }, 93},
    {"bad_ihdr_crc", [] { return mutated(small_rgb_png(), ihdr_crc_offset, 0); }, 57},
    {"compression_method_1", [] { return with_idat(raw_ihdr(3, 2, 8, 2, 1, 0, 0), small_rgb_scanlines()); }, 32},
    {"filter_method_1", [] { return with_idat(raw_ihdr(3, 2, 8, 2, 0, 1, 0), small_rgb_scanlines()); }, 33},
    {"interlace_method_2", [] { return with_idat(raw_ihdr(3, 2, 8, 2, 0, 0, 2), small_rgb_scanlines()); }, 34},
    {"color_type_1", [] { return with_idat(ihdr(3, 2, 8, 1), small_rgb_scanlines()); }, 31},
    {"rgb_depth_4", [] { return with_idat(ihdr(3, 2, 4, 2), small_rgb_scanlines()); }, 37},
    {"palette_depth_16", [] { return with_idat(ihdr(3, 2, 16, 3), small_rgb_scanlines()); }, 37},
    // 2^28 pixels is one past the limit; 2^32 pixels would wrap to 0 in 32 bits.
    {"pixel_limit", [] { return with_idat(ihdr(16384, 16384, 8, 0), bytes(10)); }, 92},
    {"pixel_count_wraps", [] { return with_idat(ihdr(65536, 65536, 8, 0), bytes(10)); }, 92},
    {"ihdr_then_iend", [] { return png({ihdr(3, 2, 8, 2), chunk("IEND", {})}); }, 53},
    {"missing_iend", [] { return without_tail(small_rgb_png(), 12); }, 30},
    {"ends_inside_chunk_header", [] { return without_tail(small_rgb_png(), 5); }, 30},
    // Chunk walks do not trust the length field, which would have them read past the end of the
    // file.
    {"chunk_length_past_end",
     [] {
         bytes file = small_rgb_png();
         file[second_chunk + 2] = 0x10;  // IDAT claims about a megabyte
         return file;
     },
     64},
    {"chunk_length_above_2_31", [] { return mutated(small_rgb_png(), second_chunk, 0x80); }, 63},
    {"bad_idat_crc",
     [] {
         bytes file = small_rgb_png();
         file[file.size() - 13] ^= 1;  // last CRC byte of IDAT, just before IEND
         return file;
     },
     57},
    {"bad_crc_before_skipped_chunk",
     [] {
         bytes bad_key = chunk("tRNS", {0, 1, 0, 2, 0, 3});
         bad_key.back() ^= 1;
         return small_rgb_png({bad_key, chunk("tEXt", {'a', 0, 'b'})});
     },
     57},
    {"unknown_critical_chunk", [] { return small_rgb_png({chunk("XYZW", {1, 2})}); }, 69},
    {"second_ihdr", [] { return small_rgb_png({ihdr(3, 2, 8, 2)}); }, 69},
    // The palette size is set from the length only after this check, lest 257 entries be claimed
    // over a table of 256.
    {"plte_longer_than_256_entries",
     [] { return with_idat(ihdr(3, 2, 8, 3), scanlines(2, 3, 0, 1), {chunk("PLTE", palette(257))}); }, 38},
    {"trns_before_plte",
     [] {
         return with_idat(ihdr(3, 2, 8, 3), scanlines(2, 3, 0, 1),
                          {chunk("tRNS", {1}), chunk("PLTE", palette(4))});
     },
     38},
    {"trns_longer_than_palette",
     [] {
         return with_idat(ihdr(3, 2, 8, 3), scanlines(2, 3, 0, 1),
                          {chunk("PLTE", palette(2)), chunk("tRNS", {1, 2, 3})});
     },
     38},
    {"trns_in_rgba", [] { return with_idat(ihdr(1, 1, 8, 6), scanlines(1, 4), {chunk("tRNS", {0, 1})}); }, 42},
    {"trns_in_grey_alpha", [] { return with_idat(ihdr(1, 1, 8, 4), scanlines(1, 2), {chunk("tRNS", {0, 1})}); }, 42},
    // Refused: decoded as black pixels, it could be written back over the image by an encode.
    {"palette_image_without_plte", [] { return with_idat(ihdr(3, 2, 8, 3), scanlines(2, 3, 0, 1)); }, 106},
    {"palette_image_with_empty_plte",
     [] { return with_idat(ihdr(3, 2, 8, 3), scanlines(2, 3, 0, 1), {chunk("PLTE", {1, 2})}); }, 106},
    {"zlib_check_bits", [] { return with_stream(ihdr(3, 2, 8, 2), zlib_with(0x78, 0x9D)); }, 24},
    {"zlib_method_not_deflate", [] { return with_stream(ihdr(3, 2, 8, 2), zlib_with(0x79, 0x18)); }, 25},
    {"zlib_window_above_32k", [] { return with_stream(ihdr(3, 2, 8, 2), zlib_with(0x88, 0x1C)); }, 25},
    {"zlib_preset_dictionary", [] { return with_stream(ihdr(3, 2, 8, 2), zlib_with(0x78, 0xBB)); }, 26},
    {"zlib_stream_of_one_byte", [] { return with_stream(ihdr(3, 2, 8, 2), {0x78}); }, 53},
    {"zlib_header_only", [] { return with_stream(ihdr(3, 2, 8, 2), {0x78, 0xDA}); }, 95},
    {"truncated_deflate",
     [] {
         bytes s = zlib_stream(scanlines(40, 120, 1, 0x17));
         s.resize(s.size() / 2);
         return with_stream(ihdr(40, 40, 8, 2), s);
     },
     95},
    {"invalid_deflate_block_type", [] { return with_stream(ihdr(3, 2, 8, 2), {0x78, 0xDA, 0x07, 0, 0, 0, 0, 0}); }, 95},
    {"bad_adler",
     [] {
         bytes s = zlib_stream(small_rgb_scanlines());
         s.back() ^= 1;
         return with_stream(ihdr(3, 2, 8, 2), s);
     },
     58},
    {"fewer_scanline_bytes_than_header_says", [] { return with_idat(ihdr(3, 2, 8, 2), scanlines(2, 8)); }, 91},
    {"more_scanline_bytes_than_header_says", [] { return with_idat(ihdr(3, 2, 8, 2), scanlines(2, 10)); }, 91},
    {"interlaced_data_for_plain_size",
     [] { return with_idat(ihdr(9, 9, 8, 0, 1), scanlines(9, 9)); }, 91},
    {"filter_type_5", [] { return with_idat(ihdr(3, 2, 8, 2), scanlines(2, 9, 5)); }, 36},
    {"filter_type_5_in_adam7_pass", [] { return with_idat(ihdr(1, 1, 8, 0, 1), scanlines(1, 1, 5)); }, 36},
    // Bombs, which must stay under the ceiling: a cap from the compressed size alone (about 1032
    // times it) would let the inflate break it, and so would a large header's whole buffer given
    // before a byte is inflated.
    {"bomb_behind_one_pixel", [] { return with_stream(ihdr(1, 1, 8, 0), zero_bomb_stream(512u << 20)); }, 91},
    {"bomb_behind_sixteen_megapixels",
     [] { return with_stream(ihdr(4096, 4096, 8, 0), zero_bomb_stream(512u << 20)); }, 91},
    {"largest_header_with_tiny_stream", [] { return with_idat(ihdr(16383, 16384, 16, 6), bytes(64)); }, 91},
    // A row of 2^28 - 1 RGBA 16-bit pixels holds 2^34 bits: row sizes must not be 32-bit.
    {"widest_header_with_tiny_stream", [] { return with_idat(ihdr(268435455, 1, 16, 6), bytes(64)); }, 91},
    {"widest_interlaced_header_with_tiny_stream",
     [] { return with_idat(ihdr(268435455, 1, 16, 6, 1), bytes(64)); }, 91},
    {"tallest_interlaced_header_with_tiny_stream",
     [] { return with_idat(ihdr(1, 268435455, 16, 6, 1), bytes(64)); }, 91},
};

void PrintTo(const malformed_case& c, std::ostream* os) { *os << c.name; }

class malformed_png : public testing::TestWithParam<malformed_case> {};

TEST_P(malformed_png, gives_its_error_number_within_the_memory_ceiling) {
    const malformed_case& c = GetParam();
    bytes file = c.file();
    std::optional<int> result = memory_ceiling::run_limited([&file] {
        lodepng::State state;
        std::vector<unsigned char> out = {42};
        unsigned w = 0;
        unsigned h = 0;
        unsigned error = lodepng::decode_png(out, w, h, state, file);
        // Nothing may be appended on failure, and the state must hold the same number.
        if (out.size() != 1 || state.error != error) return 254;
        return static_cast<int>(error);
    });
    ASSERT_TRUE(result.has_value()) << "the decoder crashed or broke the memory ceiling";
    EXPECT_EQ(*result, static_cast<int>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(decoder, malformed_png, testing::ValuesIn(malformed_cases),
                         [](const testing::TestParamInfo<malformed_case>& info) { return info.param.name; });

}  // namespace
