// The decoder against libpng: fixtures of every colour type and bit depth, interlaced or not,
// with and without transparency, in every size from 1 x 1 to 17 x 17, are written by libpng
// and must decode to libpng's own pixels in every output mode the engine asks for.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lodepng/lodepng.h"
#include "tests/lodepng/libpng_oracle.h"

namespace {

using libpng_oracle::bytes;
using libpng_oracle::read_as;

// Which tRNS a fixture carries. With palette_alpha, alpha values are given to the first half of
// the palette entries plus one. With key, the first pixel's colour becomes the transparent one.
// The table pairs key only with grey and RGB, and palette_alpha only with palette types.
enum class transparency { none, palette_alpha, key };

// color_type is the PNG colour type number (0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA),
// and bit_depth is bits per sample.
struct fixture_kind {
    const char* name;
    int color_type;
    int bit_depth;
    transparency trns;
};

// 26 kinds, each run once plain and once with Adam7 by all_fixtures. Every colour type appears
// with each bit depth PNG allows for it.
const fixture_kind fixture_kinds[] = {
    {"grey1", 0, 1, transparency::none},       {"grey1_key", 0, 1, transparency::key},
    {"grey2", 0, 2, transparency::none},       {"grey2_key", 0, 2, transparency::key},
    {"grey4", 0, 4, transparency::none},       {"grey4_key", 0, 4, transparency::key},
    {"grey8", 0, 8, transparency::none},       {"grey8_key", 0, 8, transparency::key},
    {"grey16", 0, 16, transparency::none},     {"grey16_key", 0, 16, transparency::key},
    {"rgb8", 2, 8, transparency::none},        {"rgb8_key", 2, 8, transparency::key},
    {"rgb16", 2, 16, transparency::none},      {"rgb16_key", 2, 16, transparency::key},
    {"palette1", 3, 1, transparency::none},    {"palette1_alpha", 3, 1, transparency::palette_alpha},
    {"palette2", 3, 2, transparency::none},    {"palette2_alpha", 3, 2, transparency::palette_alpha},
    {"palette4", 3, 4, transparency::none},    {"palette4_alpha", 3, 4, transparency::palette_alpha},
    {"palette8", 3, 8, transparency::none},    {"palette8_alpha", 3, 8, transparency::palette_alpha},
    {"grey_alpha8", 4, 8, transparency::none}, {"grey_alpha16", 4, 16, transparency::none},
    {"rgba8", 6, 8, transparency::none},       {"rgba16", 6, 16, transparency::none},
};

// Samples per pixel. A palette index counts as one sample, as does any type not listed.
int channels(int color_type) { return color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1; }

// Samples of a palette image stay below the palette size, as libpng insists.
std::size_t palette_entries(int bit_depth) { return bit_depth == 8 ? 180 : std::size_t{1} << bit_depth; }

// Unpadded bits in one row. For example, grey2 at width 5 gives 5 * 1 * 2 = 10 bits, and rgb16 at
// width 3 gives 3 * 3 * 16 = 144.
std::uint32_t row_bits(const fixture_kind& kind, std::uint32_t w) { return w * channels(kind.color_type) * kind.bit_depth; }

libpng_oracle::image_recipe make_recipe(const fixture_kind& kind, bool interlaced, std::uint32_t w, std::uint32_t h) {
    // The seed depends on size, colour type and depth only, so a plain fixture and its Adam7 twin
    // share their pixels, and so do a kind and its keyed or alpha variant. For example, rgb8 at 3
    // x 2 seeds 393 + 14 + 34 + 8 = 449.
    std::mt19937 rng(w * 131 + h * 7 + static_cast<unsigned>(kind.color_type * 17 + kind.bit_depth));
    libpng_oracle::image_recipe recipe;
    recipe.width = w;
    recipe.height = h;
    recipe.bit_depth = kind.bit_depth;
    recipe.color_type = kind.color_type;
    recipe.interlaced = interlaced;
    // Rounded up to whole bytes. The padding bits are random too, but packed() drops them before
    // any comparison.
    std::size_t row_bytes = (row_bits(kind, w) + 7) / 8;
    for (std::uint32_t y = 0; y < h; ++y) {
        bytes row(row_bytes);
        for (auto& b : row) b = static_cast<std::uint8_t>(rng());
        // Sub-byte indices cannot exceed 2^depth - 1, which is the last of their 2^depth entries.
        // Only 8-bit indices are reduced below the 180 entries; for example, a byte of 200 becomes
        // 20.
        if (kind.color_type == 3 && kind.bit_depth == 8) {
            for (auto& b : row) b = static_cast<std::uint8_t>(b % palette_entries(8));
        }
        recipe.rows.push_back(row);
    }
    if (kind.color_type == 3) {
        std::size_t entries = palette_entries(kind.bit_depth);
        // Three random bytes (R, G, B) per entry.
        for (std::size_t i = 0; i < 3 * entries; ++i) recipe.palette.push_back(static_cast<std::uint8_t>(rng()));
        if (kind.trns == transparency::palette_alpha) {
            // Alpha for entries / 2 + 1 entries; for example, 3 of the 4 entries at depth 2.
            // file_mode treats the entries past them as opaque.
            for (std::size_t i = 0; i < entries / 2 + 1; ++i) recipe.palette_alpha.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    if (kind.trns == transparency::key) {
        // The key is the first pixel's colour, so that keyed pixels occur.
        const bytes& first = recipe.rows[0];
        // Grey keys take the first sample. At 16 bits it is the big-endian pair; below 8 bits it
        // is the top bits of the first byte, so grey2 with a first byte of 0xB4 gives 0xB4 >> 6 =
        // 2.
        if (kind.color_type == 0) {
            recipe.key_r = kind.bit_depth == 16 ? (first[0] << 8 | first[1]) : first[0] >> (8 - kind.bit_depth);
        } else {
            bool wide = kind.bit_depth == 16;
            // Channel c of the first pixel, read as a big-endian pair at 16 bits. Grey leaves
            // key_g and key_b unset.
            auto sample = [&](int c) { return wide ? (first[2 * c] << 8 | first[2 * c + 1]) : first[c]; };
            recipe.key_r = static_cast<std::uint16_t>(sample(0));
            recipe.key_g = static_cast<std::uint16_t>(sample(1));
            recipe.key_b = static_cast<std::uint16_t>(sample(2));
        }
    }
    return recipe;
}

// libpng's rows without their padding: the packed layout of a raw image.
bytes packed(const std::vector<bytes>& rows, std::uint32_t bits_per_row) {
    // The output starts zeroed, so only set bits are ORed in, most significant bit first. Two rows
    // of 10 bits fill 20 bits, or 3 bytes, and the second row starts at bit 2 of byte 1. Each row
    // must hold at least (bits_per_row + 7) / 8 bytes.
    bytes out((static_cast<std::size_t>(bits_per_row) * rows.size() + 7) / 8);
    std::size_t bit = 0;
    for (const bytes& row : rows) {
        for (std::uint32_t i = 0; i < bits_per_row; ++i, ++bit) {
            if ((row[i / 8] >> (7 - i % 8)) & 1) out[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
    return out;
}

struct requested_layout {
    read_as layout;
    unsigned colortype;
    unsigned bitdepth;
};

// Each fixture must match libpng in all four converted layouts.
constexpr requested_layout converted_layouts[] = {
    {read_as::rgba8, lodepng::color_rgba, 8},
    {read_as::rgb8, lodepng::color_rgb, 8},
    {read_as::rgba16, lodepng::color_rgba, 16},
    {read_as::rgb16, lodepng::color_rgb, 16},
};

// The colour mode the fixture was written in, as the decoder should report it.
void file_mode(lodepng::color_mode& mode, const libpng_oracle::image_recipe& recipe) {
    // The file's mode is rebuilt from the recipe alone, as the expectation for the decoder's
    // report. Entries beyond palette_alpha get alpha 255.
    mode.colortype = static_cast<unsigned>(recipe.color_type);
    mode.bitdepth = static_cast<unsigned>(recipe.bit_depth);
    for (std::size_t i = 0; i < recipe.palette.size() / 3; ++i) {
        std::uint8_t alpha = i < recipe.palette_alpha.size() ? recipe.palette_alpha[i] : 255;
        ASSERT_EQ(lodepng::palette_append(mode, recipe.palette[3 * i], recipe.palette[3 * i + 1], recipe.palette[3 * i + 2],
                                          alpha),
                  0u);
    }
    // key_r is set only for keyed fixtures. Grey sets nothing else, so green and blue take key_r's
    // value.
    if (recipe.key_r) {
        mode.key_defined = 1;
        mode.key_r = *recipe.key_r;
        mode.key_g = recipe.key_g.value_or(*recipe.key_r);
        mode.key_b = recipe.key_b.value_or(*recipe.key_r);
    }
}

// Writes one fixture through libpng and then checks three things in order. First, the four
// converted layouts against libpng's own reads. Second, a decode with conversion off, whose pixels
// and reported mode must equal the stored samples and the recipe's mode. Third, a decode asking
// for the file's mode, which must give the stored bytes.
void expect_same_decode(const fixture_kind& kind, bool interlaced, std::uint32_t w, std::uint32_t h) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    libpng_oracle::image_recipe recipe = make_recipe(kind, interlaced, w, h);
    bytes file = libpng_oracle::write_png(recipe);
    ASSERT_FALSE(file.empty());

    for (const requested_layout& request : converted_layouts) {
        auto expected = libpng_oracle::read_png(file, request.layout);
        ASSERT_TRUE(expected.has_value());
        lodepng::State state;
        state.info_raw.colortype = request.colortype;
        state.info_raw.bitdepth = request.bitdepth;
        std::vector<unsigned char> ours;
        unsigned ow = 0, oh = 0;
        ASSERT_EQ(lodepng::decode_png(ours, ow, oh, state, file), 0u) << int(request.layout);
        ASSERT_EQ(ow, w);
        ASSERT_EQ(oh, h);
        // The row width comes from lodepng's own view of the requested mode. For example, rgba16
        // at width 3 gives 3 * 64 = 192 bits, so all four layouts are whole bytes per row.
        std::uint32_t bits = w * lodepng::bits_per_pixel(state.info_raw);
        ASSERT_EQ(ours, packed(expected->rows, bits)) << "layout " << int(request.layout);
    }

    auto stored = libpng_oracle::read_png(file, read_as::stored);
    ASSERT_TRUE(stored.has_value());
    // The samples as stored, without padding. grey1 at width 5 keeps 5 bits per row.
    bytes stored_pixels = packed(stored->rows, row_bits(kind, w));
    lodepng::State reference;
    file_mode(reference.info_raw, recipe);

    // Handed over as stored: the file's samples and its colour mode, palette and key included.
    lodepng::State raw;
    // With conversion off, decode_png must also set info_raw to the file's mode, which the check
    // below compares against reference.
    raw.decoder.color_convert = 0;
    std::vector<unsigned char> ours;
    unsigned ow = 0, oh = 0;
    ASSERT_EQ(lodepng::decode_png(ours, ow, oh, raw, file), 0u);
    EXPECT_EQ(ours, stored_pixels);
    EXPECT_TRUE(lodepng::color_mode_equal(raw.info_raw, reference.info_raw));

    // Asked for the file's own mode: the same bytes, without conversion.
    lodepng::State same;
    // The copy brings the palette and key as well, and returns 0 on success.
    ASSERT_EQ(lodepng::color_mode_copy(same.info_raw, reference.info_raw), 0u);
    // decode_png appends to what the vector holds, so the earlier result is cleared first.
    ours.clear();
    ASSERT_EQ(lodepng::decode_png(ours, ow, oh, same, file), 0u);
    EXPECT_EQ(ours, stored_pixels);
}

struct fixture_param {
    fixture_kind kind;
    bool interlaced;
};

// gtest prints a parameter with this, using the same name the instantiation gives the test.
void PrintTo(const fixture_param& p, std::ostream* os) { *os << p.kind.name << (p.interlaced ? "_adam7" : ""); }

class decodes_like_libpng : public testing::TestWithParam<fixture_param> {};

TEST_P(decodes_like_libpng, in_every_size_and_output_mode) {
    const fixture_param& p = GetParam();
    // 17 x 17 = 289 sizes per fixture, covering every sub-byte padding and every Adam7 pass shape
    // up to 17 pixels.
    for (std::uint32_t w = 1; w <= 17; ++w) {
        for (std::uint32_t h = 1; h <= 17; ++h) {
#if defined(__SANITIZE_ADDRESS__)
            // Under the sanitizers every width and every height still occurs, in a third of the pairs.
            if ((w + 2 * h) % 3 != 0) continue;
#endif
            expect_same_decode(p.kind, p.interlaced, w, h);
            // Stops at the first fatal failure rather than repeating it for the remaining sizes.
            if (HasFatalFailure()) return;
        }
    }
}

// Each kind twice, plain then Adam7, giving 52 parameters.
std::vector<fixture_param> all_fixtures() {
    std::vector<fixture_param> out;
    for (const fixture_kind& kind : fixture_kinds) {
        out.push_back({kind, false});
        out.push_back({kind, true});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(fixtures, decodes_like_libpng, testing::ValuesIn(all_fixtures()),
                         [](const testing::TestParamInfo<fixture_param>& info) {
                             // Names contain only letters, digits and underscores, as gtest
                             // requires of test names.
                             return std::string(info.param.kind.name) + (info.param.interlaced ? "_adam7" : "");
                         });

}  // namespace
