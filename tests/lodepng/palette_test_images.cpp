/*
 * Builds the small test images from packed RGBA values, encodes them through lodepng with the
 * automatic colour choice, and writes and reads reference files through libpng so tests can
 * compare the two. Each encode goes through one local helper that fills the raw colour mode from
 * the image and installs the bdeflate hook. The caller's State is used if one is given, so the
 * chosen output mode can be read back. `same_visible` then compares the decoded rows while
 * ignoring the colour of fully transparent pixels.
 */
#include "tests/lodepng/palette_test_images.h"

#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/libpng_oracle.h"

namespace palette_test_images {

namespace {

// With no key, key_defined becomes 0 and the key channels keep whatever the mode already held.
void describe(lodepng::color_mode& mode, const raw_image& image) {
    mode.colortype = image.colortype;
    mode.bitdepth = image.bitdepth;
    mode.key_defined = image.key.has_value() ? 1 : 0;
    if (image.key) {
        mode.key_r = (*image.key)[0];
        mode.key_g = (*image.key)[1];
        mode.key_b = (*image.key)[2];
    }
}

// A caller's `given` state receives the chosen output mode and palette; otherwise a local state is
// used and dropped. A non-null `writable` picks the encode overload that takes a mutable buffer,
// which is how mode 36 may rewrite the pixels.
unsigned encode_with(bytes& out, const raw_image& image, std::vector<unsigned char>* writable,
                     const lodepng::palette_order_settings& order, lodepng::State* given, unsigned clean) {
    lodepng::State local;
    lodepng::State& state = given != nullptr ? *given : local;
    describe(state.info_raw, image);
    state.encoder.auto_convert = 1;
    state.encoder.clean_transparent = clean;
    state.encoder.compress.compress_callback = encode_support::bdeflate_hook;
    if (writable != nullptr) return lodepng::encode_png(out, *writable, image.w, image.h, state, order);
    return lodepng::encode_png(out, image.pixels, image.w, image.h, state, order);
}

}  // namespace

// Each value is written as four bytes with the high byte first, so R, G, B, A land in sample
// order. The number of values is not checked against w * h.
raw_image from_values(unsigned w, unsigned h, const std::vector<std::uint32_t>& values) {
    raw_image image{w, h, 6, 8, {}, {}};
    for (std::uint32_t v : values) {
        for (int shift = 24; shift >= 0; shift -= 8) image.pixels.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return image;
}

std::vector<std::uint32_t> values_of(const raw_image& image) {
    std::vector<std::uint32_t> values;
    // Steps in whole 4-byte pixels, so a trailing incomplete pixel is ignored.
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        const std::uint8_t* p = image.pixels.data() + i;
        values.push_back(rgba(p[0], p[1], p[2], p[3]));
    }
    return values;
}

void set_pixel(raw_image& image, std::size_t index, std::uint32_t value) {
    // `index` counts pixels, not bytes, and must be below the image's pixel count; the value is
    // written R first, as in `from_values`.
    for (int c = 0; c < 4; ++c) image.pixels[4 * index + c] = static_cast<std::uint8_t>(value >> (24 - 8 * c));
}

raw_image as_grey(const raw_image& image, bool keep_alpha) {
    // The grey sample is the input's red byte. Colour type 4 is grey plus alpha and 0 is grey
    // alone.
    raw_image grey{image.w, image.h, keep_alpha ? 4u : 0u, 8, {}, {}};
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        grey.pixels.push_back(image.pixels[i]);
        if (keep_alpha) grey.pixels.push_back(image.pixels[i + 3]);
    }
    return grey;
}

raw_image widened(const raw_image& image, bool true_16_bit) {
    raw_image wide{image.w, image.h, 6, 16, {}, {}};
    for (std::uint8_t v : image.pixels) {
        wide.pixels.push_back(v);
        // For v = 40 the second byte is 40 * 7 + 3 = 283, truncated to 27. Without `true_16_bit`
        // both bytes equal v, so the image loses nothing when reduced back to 8 bits.
        wide.pixels.push_back(true_16_bit ? static_cast<std::uint8_t>(v * 7 + 3) : v);
    }
    return wide;
}

std::uint32_t entry_value(const lodepng::color_mode& mode, std::size_t i) {
    // Entries are four bytes apiece in RGBA order, and `i` must be below the palette size.
    const unsigned char* e = mode.palette + 4 * i;
    return rgba(e[0], e[1], e[2], e[3]);
}

unsigned encode_auto(bytes& out, const raw_image& image, lodepng::palette_order_settings order, lodepng::State* state,
                     unsigned clean) {
    return encode_with(out, image, nullptr, order, state, clean);
}

unsigned encode_auto_mutable(bytes& out, raw_image& image, lodepng::palette_order_settings order,
                             lodepng::State* state) {
    // `clean_transparent` is fixed at 1, and the image's own pixel buffer is passed as the
    // writable one.
    return encode_with(out, image, &image.pixels, order, state, 1);
}

bytes encode_stored(const raw_image& image) {
    libpng_oracle::image_recipe recipe;
    recipe.width = image.w;
    recipe.height = image.h;
    recipe.bit_depth = static_cast<int>(image.bitdepth);
    recipe.color_type = static_cast<int>(image.colortype);
    if (image.key) {
        recipe.key_r = static_cast<std::uint16_t>((*image.key)[0]);
        // An RGB image keys all three channels. A grey image keys only the single value in
        // `key_r`.
        if (image.colortype == 2) {
            recipe.key_g = static_cast<std::uint16_t>((*image.key)[1]);
            recipe.key_b = static_cast<std::uint16_t>((*image.key)[2]);
        }
    }
    // Rows carry no padding, so each row is an equal share of the buffer; `h` must not be 0.
    std::size_t row_bytes = image.pixels.size() / image.h;
    for (unsigned y = 0; y < image.h; ++y) {
        auto start = image.pixels.begin() + static_cast<long>(y * row_bytes);
        recipe.rows.emplace_back(start, start + static_cast<long>(row_bytes));
    }
    return libpng_oracle::write_png(recipe);
}

std::optional<std::vector<bytes>> decode_rows(const bytes& file, bool wide) {
    // With `wide`, libpng expands every sample to 16 bits, so a pixel takes 8 bytes rather than 4.
    auto decoded = libpng_oracle::read_png(file, wide ? libpng_oracle::read_as::rgba16 : libpng_oracle::read_as::rgba8);
    if (!decoded) return std::nullopt;
    return decoded->rows;
}

bool same_visible(const std::vector<bytes>& a, const std::vector<bytes>& b, bool wide) {
    if (a.size() != b.size()) return false;
    // With `wide`, each sample spans 2 bytes and a pixel 8, with alpha at byte offsets 6 and 7.
    const std::size_t sample = wide ? 2 : 1, pixel = 4 * sample;
    for (std::size_t y = 0; y < a.size(); ++y) {
        if (a[y].size() != b[y].size()) return false;
        for (std::size_t x = 0; x + pixel <= a[y].size(); x += pixel) {
            bool transparent = true;
            for (std::size_t s = 0; s < sample; ++s) {
                if (a[y][x + 3 * sample + s] != b[y][x + 3 * sample + s]) return false;
                // A pixel counts as transparent only when every alpha byte of `b` is 0. Alpha has
                // already been checked equal, so `a` is transparent there too.
                if (b[y][x + 3 * sample + s] != 0) transparent = false;
            }
            if (transparent) continue;
            for (std::size_t s = 0; s < 3 * sample; ++s) {
                if (a[y][x + s] != b[y][x + s]) return false;
            }
        }
    }
    return true;
}

}  // namespace palette_test_images
