// Colour conversion: every input mode into every output mode, checked pixel by pixel against
// a reference that reads each sample at its bit position and widens it to 16 bits, and the
// corner cases of the readers and the palette lookup.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lodepng/lodepng.h"

namespace {

using bytes = std::vector<unsigned char>;

struct mode_case {
    const char* name;
    unsigned colortype;
    unsigned bitdepth;
    // When keyed is set, the test defines a colour key taken from pixel 0's samples.
    bool keyed;
};

// There are 22 input modes: every valid type and depth, with grey and RGB also tried with a key.
const mode_case input_modes[] = {
    {"grey1", 0, 1, false},     {"grey1_key", 0, 1, true},   {"grey2", 0, 2, false},
    {"grey2_key", 0, 2, true},  {"grey4", 0, 4, false},      {"grey4_key", 0, 4, true},
    {"grey8", 0, 8, false},     {"grey8_key", 0, 8, true},   {"grey16", 0, 16, false},
    {"grey16_key", 0, 16, true}, {"rgb8", 2, 8, false},      {"rgb8_key", 2, 8, true},
    {"rgb16", 2, 16, false},    {"rgb16_key", 2, 16, true},  {"palette1", 3, 1, false},
    {"palette2", 3, 2, false},  {"palette4", 3, 4, false},   {"palette8", 3, 8, false},
    {"grey_alpha8", 4, 8, false}, {"grey_alpha16", 4, 16, false}, {"rgba8", 6, 8, false},
    {"rgba16", 6, 16, false},
};

// Output modes never carry a key. Palette outputs get their tables from fill_output_palette.
const mode_case output_modes[] = {
    {"grey1", 0, 1, false},       {"grey2", 0, 2, false},        {"grey4", 0, 4, false},
    {"grey8", 0, 8, false},       {"grey16", 0, 16, false},      {"rgb8", 2, 8, false},
    {"rgb16", 2, 16, false},      {"palette1", 3, 1, false},     {"palette2", 3, 2, false},
    {"palette4", 3, 4, false},    {"palette8", 3, 8, false},     {"grey_alpha8", 4, 8, false},
    {"grey_alpha16", 4, 16, false}, {"rgba8", 6, 8, false},      {"rgba16", 6, 16, false},
};

constexpr unsigned width = 7;
constexpr unsigned height = 5;  // 35 pixels: sub-byte rows run on across bytes
constexpr std::size_t pixels = width * height;

// RGB has 3 channels, grey with alpha 2 and RGBA 4. Grey and palette have 1.
unsigned channels_of(unsigned type) { return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1; }

// The reference reads and writes samples one bit at a time, whatever their width.
unsigned get_sample(const bytes& raw, std::size_t index, unsigned bits) {
    unsigned v = 0;
    for (unsigned b = 0; b < bits; ++b) {
        std::size_t bit = index * bits + b;
        // Bits are read most significant first. For 2-bit samples, sample 1 is bits 2 and 3 of
        // byte 0, masked with 0x20 and 0x10.
        v = (v << 1) | ((raw[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
}

void put_sample(bytes& raw, std::size_t index, unsigned bits, unsigned v) {
    for (unsigned b = 0; b < bits; ++b) {
        std::size_t bit = index * bits + b;
        // Only one bits are ORed in, so the buffer must start zeroed and each sample may be
        // written only once.
        if ((v >> (bits - 1 - b)) & 1u) raw[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    }
}

struct colour16 {
    unsigned r, g, b, a;
};

// Pixel i as 16-bit RGBA: every sample scaled from its depth to the full 16-bit range.
colour16 reference_pixel(const lodepng::color_mode& m, const bytes& raw, std::size_t i) {
    unsigned c = channels_of(m.colortype);
    // full is the largest sample value. wide maps it to 65535: at 2 bits, 3 becomes 65535 and 1
    // becomes 21845. At 16 bits, 65535 * 65535 still fits in 32 bits.
    unsigned full = (1u << m.bitdepth) - 1;
    unsigned s[4] = {};
    for (unsigned k = 0; k < c; ++k) s[k] = get_sample(raw, i * c + k, m.bitdepth);
    auto wide = [&](unsigned v) { return v * 65535 / full; };
    switch (m.colortype) {
        case 0: {
            // Grey keys compare key_r only, while RGB keys need all three samples to match.
            bool keyed = m.key_defined && s[0] == m.key_r;
            return {wide(s[0]), wide(s[0]), wide(s[0]), keyed ? 0u : 65535u};
        }
        case 2: {
            bool keyed = m.key_defined && s[0] == m.key_r && s[1] == m.key_g && s[2] == m.key_b;
            return {wide(s[0]), wide(s[1]), wide(s[2]), keyed ? 0u : 65535u};
        }
        case 3: {
            // make_input draws indices below palettesize, so the converted images never reach this
            // branch.
            if (s[0] >= m.palettesize) return {0, 0, 0, 65535};
            const unsigned char* e = m.palette + 4 * s[0];
            // Multiplying by 257 widens 8 bits to 16: 255 becomes 65535 and 0x12 becomes 0x1212.
            return {e[0] * 257u, e[1] * 257u, e[2] * 257u, e[3] * 257u};
        }
        case 4: return {wide(s[0]), wide(s[0]), wide(s[0]), wide(s[1])};
        default: return {wide(s[0]), wide(s[1]), wide(s[2]), wide(s[3])};
    }
}

int last_palette_index(const lodepng::color_mode& m, colour16 p) {
    // The search runs from the last entry down, so a colour listed twice maps to its later index.
    // Only high bytes are compared, because palette entries hold 8 bits.
    for (int i = static_cast<int>(m.palettesize) - 1; i >= 0; --i) {
        const unsigned char* e = m.palette + 4 * i;
        if (e[0] == p.r >> 8 && e[1] == p.g >> 8 && e[2] == p.b >> 8 && e[3] == p.a >> 8) return i;
    }
    return -1;
}

bool same_mode(const lodepng::color_mode& a, const lodepng::color_mode& b) {
    if (a.colortype != b.colortype || a.bitdepth != b.bitdepth || a.key_defined != b.key_defined) return false;
    // Keys are compared only when they are defined, so leftover key values never make modes
    // differ.
    if (a.key_defined && (a.key_r != b.key_r || a.key_g != b.key_g || a.key_b != b.key_b)) return false;
    if (a.palettesize != b.palettesize) return false;
    return a.palettesize == 0 || std::equal(a.palette, a.palette + 4 * a.palettesize, b.palette);
}

bytes reference_convert(const lodepng::color_mode& out, const lodepng::color_mode& in, const bytes& raw) {
    // Identical modes copy the input unchanged, including the padding bits after the last sample.
    if (same_mode(out, in)) return raw;
    bytes result(lodepng::raw_image_size(width, height, out), 0);
    // 16-bit values survive only when both sides have 16 bits; otherwise the value passes 8 bits.
    bool keep16 = in.bitdepth == 16 && out.bitdepth == 16;
    for (std::size_t i = 0; i < pixels; ++i) {
        colour16 p = reference_pixel(in, raw, i);
        // If either side has fewer than 16 bits, each value is cut to 8 bits and widened again, so
        // 0x1234 becomes 0x1212.
        if (!keep16) p = {(p.r >> 8) * 257, (p.g >> 8) * 257, (p.b >> 8) * 257, (p.a >> 8) * 257};
        // Keeping the top out.bitdepth bits scales down: depth 1 keeps only bit 15, and depth 16
        // keeps all.
        unsigned shift = 16 - out.bitdepth;
        unsigned c = channels_of(out.colortype);
        unsigned values[4] = {p.r >> shift, p.g >> shift, p.b >> shift, p.a >> shift};
        if (out.colortype == 0) values[0] = p.r >> shift;
        // Grey with alpha writes alpha as its second sample, not green.
        if (out.colortype == 4) values[1] = p.a >> shift;
        // fill_output_palette put every colour of the image into the table, so the index is never
        // -1 here.
        if (out.colortype == 3) values[0] = static_cast<unsigned>(last_palette_index(out, p));
        for (unsigned k = 0; k < c; ++k) put_sample(result, i * c + k, out.bitdepth, values[k]);
    }
    return result;
}

// An input image whose pixels repeat `distinct` raw values (at most), so that any palette
// output can hold all its colours.
bytes make_input(const lodepng::color_mode& m, std::size_t distinct, std::mt19937& rng) {
    unsigned c = channels_of(m.colortype);
    std::vector<std::vector<unsigned>> pool(distinct, std::vector<unsigned>(c));
    // Palette inputs draw indices below their table size. Other inputs may draw any value their
    // depth allows.
    unsigned limit = m.colortype == 3 ? static_cast<unsigned>(m.palettesize) : 1u << m.bitdepth;
    for (auto& value : pool) {
        for (auto& s : value) s = static_cast<unsigned>(rng() % limit);
    }
    bytes raw(lodepng::raw_image_size(width, height, m), 0);
    for (std::size_t i = 0; i < pixels; ++i) {
        // The first pixel is always the key colour when there is one, so keyed pixels occur.
        const auto& value = pool[i == 0 ? 0 : rng() % distinct];
        for (unsigned k = 0; k < c; ++k) put_sample(raw, i * c + k, m.bitdepth, value[k]);
    }
    return raw;
}

void set_mode(lodepng::color_mode& m, const mode_case& wanted, std::mt19937& rng) {
    m.colortype = wanted.colortype;
    m.bitdepth = wanted.bitdepth;
    if (wanted.colortype == 3) {
        // Every palette input gets a full 2^depth table of random colours with random alpha.
        for (unsigned i = 0; i < (1u << wanted.bitdepth); ++i) {
            ASSERT_EQ(lodepng::palette_append(m, rng() & 255, rng() & 255, rng() & 255, rng() & 255), 0u);
        }
    }
}

// The output palette: the input's colours in order of appearance, then the first colour again
// when there is room (the later index must win).
void fill_output_palette(lodepng::color_mode& out, const lodepng::color_mode& in, const bytes& raw) {
    std::size_t room = std::size_t{1} << out.bitdepth;
    for (std::size_t i = 0; i < pixels; ++i) {
        colour16 p = reference_pixel(in, raw, i);
        // The low byte is dropped so colours are compared and appended at 8 bits, as palette
        // entries are stored.
        p = {p.r >> 8 << 8, p.g >> 8 << 8, p.b >> 8 << 8, p.a >> 8 << 8};
        if (last_palette_index(out, p) >= 0) continue;
        ASSERT_LT(out.palettesize, room);
        ASSERT_EQ(lodepng::palette_append(out, p.r >> 8, p.g >> 8, p.b >> 8, p.a >> 8), 0u);
    }
    // Repeating the first colour gives it two indices. Both the reference and the converter must
    // then choose the later one.
    if (out.palettesize < room) {
        const unsigned char* first = out.palette;
        ASSERT_EQ(lodepng::palette_append(out, first[0], first[1], first[2], first[3]), 0u);
    }
}

class png_converts : public testing::TestWithParam<mode_case> {};

TEST_P(png_converts, into_every_output_mode_like_the_reference) {
    const mode_case& input = GetParam();
    for (const mode_case& output : output_modes) {
        SCOPED_TRACE(std::string(input.name) + " -> " + output.name);
        // The seed is built from the input and output modes, so every pair of modes gets the same
        // data on each run.
        std::mt19937 rng(input.colortype * 100 + input.bitdepth * 10 + output.colortype * 3 + output.bitdepth);
        lodepng::color_mode in;
        lodepng::color_mode out;
        set_mode(in, input, rng);
        out.colortype = output.colortype;
        out.bitdepth = output.bitdepth;
        // A palette output needs room for every distinct colour. At depth 4, 15 values leave one
        // slot for the repeated first colour.
        std::size_t distinct = output.colortype == 3 ? std::min<std::size_t>(std::size_t{1} << output.bitdepth, 15) : 12;
        bytes raw = make_input(in, distinct, rng);
        if (input.keyed) {
            unsigned c = channels_of(in.colortype);
            in.key_defined = 1;
            // The key is pixel 0's own samples. Grey inputs use the same value for all three key
            // fields.
            in.key_r = get_sample(raw, 0, in.bitdepth);
            in.key_g = c == 3 ? get_sample(raw, 1, in.bitdepth) : in.key_r;
            in.key_b = c == 3 ? get_sample(raw, 2, in.bitdepth) : in.key_r;
        }
        if (output.colortype == 3) fill_output_palette(out, in, raw);
        // ASSERT failures inside helper functions only return from the helper, so the test has to
        // stop here itself.
        if (HasFatalFailure()) return;

        // The reference zero-fills padding. Any byte the converter leaves at 0xA5 therefore makes
        // the comparison fail.
        bytes converted(lodepng::raw_image_size(width, height, out), 0xA5);
        ASSERT_EQ(lodepng::convert_pixels(converted.data(), raw.data(), out, in, width, height), 0u);
        EXPECT_EQ(converted, reference_convert(out, in, raw));
    }
}

// Each input mode becomes its own test, named after it and running through all output modes.
INSTANTIATE_TEST_SUITE_P(colour_modes, png_converts, testing::ValuesIn(input_modes),
                         [](const testing::TestParamInfo<mode_case>& info) { return info.param.name; });

lodepng::color_mode mode_of(unsigned type, unsigned depth) {
    lodepng::color_mode m;
    m.colortype = type;
    m.bitdepth = depth;
    return m;
}

TEST(png_conversion, reads_sub_byte_grey_scaled_to_full_range) {
    lodepng::color_mode grey2 = mode_of(0, 2);
    const unsigned char in[] = {0b11011000};  // samples 3, 1, 2, 0
    // 2-bit samples scale by 255 / 3 = 85, so 3, 1, 2, 0 become 255, 85, 170, 0.
    unsigned char expected[] = {255, 85, 170, 0};
    for (int i = 0; i < 4; ++i) {
        unsigned char r, g, b, a;
        lodepng::get_pixel_color_rgba8(&r, &g, &b, &a, in, i, grey2);
        EXPECT_EQ(r, expected[i]);
        EXPECT_EQ(g, expected[i]);
        EXPECT_EQ(a, 255);
    }
}

TEST(png_conversion, keys_rgb16_on_all_three_full_samples) {
    lodepng::color_mode rgb16 = mode_of(2, 16);
    rgb16.key_defined = 1;
    rgb16.key_r = 0x1234;
    rgb16.key_g = 0x5678;
    rgb16.key_b = 0x9ABC;
    // The key, then a pixel that differs from it only in the low byte of blue.
    const unsigned char in[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBD};
    unsigned char out[8];
    ASSERT_EQ(lodepng::convert_pixels(out, in, mode_of(6, 8), rgb16, 2, 1), 0u);
    // Only the first pixel matches the key exactly, so a 16-bit key compares whole samples and not
    // just their high bytes.
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 255);
    // Converting to 8 bits keeps the high byte of red, 0x12.
    EXPECT_EQ(out[4], 0x12);
}

TEST(png_conversion, gives_indices_beyond_the_palette_black_transparent_only_for_8_bit_into_rgba) {
    lodepng::color_mode pal8 = mode_of(3, 8);
    lodepng::color_mode pal4 = mode_of(3, 4);
    ASSERT_EQ(lodepng::palette_append(pal8, 10, 20, 30, 40), 0u);
    ASSERT_EQ(lodepng::palette_append(pal4, 10, 20, 30, 40), 0u);
    const unsigned char index5 = 5;
    // A 4-bit index sits in the high nibble of its byte, so 0x50 is index 5.
    const unsigned char index5_packed = 0x50;
    unsigned char rgba[4];
    ASSERT_EQ(lodepng::convert_pixels(rgba, &index5, mode_of(6, 8), pal8, 1, 1), 0u);
    EXPECT_EQ(bytes(rgba, rgba + 4), (bytes{0, 0, 0, 0}));
    ASSERT_EQ(lodepng::convert_pixels(rgba, &index5_packed, mode_of(6, 8), pal4, 1, 1), 0u);
    // The same out-of-range index reads as opaque black from a 4-bit palette, unlike the
    // transparent black it gives at 8 bits.
    EXPECT_EQ(bytes(rgba, rgba + 4), (bytes{0, 0, 0, 255}));
    unsigned char r, g, b, a;
    lodepng::get_pixel_color_rgba8(&r, &g, &b, &a, &index5, 0, pal8);
    // Reading a single pixel of the 8-bit palette gives alpha 255, unlike the RGBA conversion
    // above it.
    EXPECT_EQ(a, 255);
}

TEST(png_conversion, copies_equal_sub_byte_modes_with_their_trailing_bits) {
    const unsigned char in[] = {0b10100111};  // three 1-bit pixels, then five trailing bits
    unsigned char out = 0;
    ASSERT_EQ(lodepng::convert_pixels(&out, in, mode_of(0, 1), mode_of(0, 1), 3, 1), 0u);
    // Because the modes are equal, the whole byte is copied, trailing bits included.
    EXPECT_EQ(out, in[0]);
}

TEST(png_conversion, keeps_only_red_for_grey_output) {
    const unsigned char in[] = {200, 10, 20};
    unsigned char out = 0;
    ASSERT_EQ(lodepng::convert_pixels(&out, in, mode_of(0, 8), mode_of(2, 8), 1, 1), 0u);
    // Grey output takes the red sample only. No weighting of green or blue is applied.
    EXPECT_EQ(out, 200);
}

TEST(png_conversion, maps_a_repeated_palette_colour_to_the_later_index_in_every_loop) {
    lodepng::color_mode pal8 = mode_of(3, 8);
    lodepng::color_mode pal2 = mode_of(3, 2);
    for (lodepng::color_mode* m : {&pal8, &pal2}) {
        ASSERT_EQ(lodepng::palette_append(*m, 1, 2, 3, 4), 0u);
        ASSERT_EQ(lodepng::palette_append(*m, 9, 9, 9, 9), 0u);
        ASSERT_EQ(lodepng::palette_append(*m, 1, 2, 3, 4), 0u);
    }
    const unsigned char rgba[] = {1, 2, 3, 4, 9, 9, 9, 9, 1, 2, 3, 4};
    unsigned char indices[3] = {};
    ASSERT_EQ(lodepng::convert_pixels(indices, rgba, pal8, mode_of(6, 8), 3, 1), 0u);
    // Colour 1,2,3,4 sits at indices 0 and 2, and both pixels holding it get 2.
    EXPECT_EQ(bytes(indices, indices + 3), (bytes{2, 1, 2}));
    unsigned char packed = 0;
    ASSERT_EQ(lodepng::convert_pixels(&packed, rgba, pal2, mode_of(6, 8), 3, 1), 0u);
    // Packed at 2 bits, the indices 10 01 10 are followed by two zero bits, giving 0b10011000.
    EXPECT_EQ(packed, 0b10011000);
}

}  // namespace
