/*
 * Wraps libpng as the oracle. write_png copies the recipe's rows and hands libpng pointers to
 * them, collecting the written bytes through append_output. The readers feed libpng from a vector
 * through read_input. Every libpng error goes to error_jump, which longjmps back to the setjmp in
 * write_into or read_with; there the structs are destroyed and false is returned, so each public
 * function gives an empty result instead of a partial one. read_with reads up to the image data
 * and passes png and info to a callback, which may read on.
 */
#include "tests/lodepng/libpng_oracle.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace libpng_oracle {

namespace {

void quiet_warning(png_structp, png_const_charp) {}
// libpng's error handler must not return to its caller, so it jumps back to whichever setjmp was
// set last on this struct.
void error_jump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void append_output(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void no_flush(png_structp) {}

struct reader_input {
    const bytes* file;
    std::size_t position;
};

void read_input(png_structp png, png_bytep data, png_size_t size) {
    auto* in = static_cast<reader_input*>(png_get_io_ptr(png));
    // Because position only advances after this check, it never passes the file size, so the
    // subtraction cannot wrap. Comparing the remainder also avoids overflowing position + size.
    if (in->file->size() - in->position < size) png_error(png, "read past end");
    std::memcpy(data, in->file->data() + in->position, size);
    in->position += size;
}

// png_write_image takes non-const row pointers, which is why write_png passes pointers into its
// own copy of the recipe's rows.
bool write_into(bytes& out, const image_recipe& recipe, std::vector<png_bytep>& row_pointers) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, error_jump, quiet_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when a later libpng call in this function fails; that failure then
    // comes back here.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append_output, no_flush);
    png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bit_depth, recipe.color_type,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Every filter type is allowed, so the fixtures exercise the whole unfilter step.
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    std::vector<png_color> palette;
    // Entries are read in whole triples, and one or two trailing bytes are ignored: a 7-byte
    // palette gives 2 entries.
    for (std::size_t i = 0; i + 2 < recipe.palette.size(); i += 3) {
        palette.push_back({recipe.palette[i], recipe.palette[i + 1], recipe.palette[i + 2]});
    }
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // A palette alpha list takes precedence, and a colour key is written only when key_r is set.
    // key_r fills both gray and red, so one recipe field serves grey and RGB images; a missing
    // green or blue defaults to 0.
    if (!recipe.palette_alpha.empty()) {
        png_set_tRNS(png, info, recipe.palette_alpha.data(), static_cast<int>(recipe.palette_alpha.size()), nullptr);
    } else if (recipe.key_r) {
        png_color_16 key{};
        key.gray = key.red = *recipe.key_r;
        key.green = recipe.key_g.value_or(0);
        key.blue = recipe.key_b.value_or(0);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Except for stored, every layout is built the same way: expand palette, low-depth and tRNS
// samples, widen to 16 bits or strip to 8, turn grey into RGB, then add an opaque filler (0xFF or
// 0xFFFF) after the colour or strip alpha.
void request_layout(png_structp png, png_infop info, read_as layout) {
    if (layout == read_as::stored) return;
    bool wide = layout == read_as::rgba16 || layout == read_as::rgb16;
    bool alpha = layout == read_as::rgba8 || layout == read_as::rgba16;
    png_set_expand(png);
    if (wide) {
        png_set_expand_16(png);
    } else {
        png_set_strip_16(png);
    }
    png_set_gray_to_rgb(png);
    if (alpha) {
        png_set_add_alpha(png, wide ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    } else {
        png_set_strip_alpha(png);
    }
    (void)info;
}

// Opens `file`, reads its chunks up to the image data and calls `use(png, info)`, which may read
// on; false when libpng reports an error on the way.
template <typename Use>
bool read_with(const bytes& file, Use&& use) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_jump, quiet_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    reader_input input{&file, 0};
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &input, read_input);
    png_read_info(png, info);
    use(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool read_into(decoded& result, const bytes& file, read_as layout) {
    return read_with(file, [&](png_structp png, png_infop info) {
        request_layout(png, info, layout);
        // Interlace handling makes png_read_image run all Adam7 passes, so rows come out
        // deinterlaced. png_read_update_info must come after every transformation request, or
        // png_get_rowbytes would report the untransformed row size.
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        result.width = png_get_image_width(png, info);
        result.height = png_get_image_height(png, info);
        std::size_t row_bytes = png_get_rowbytes(png, info);
        result.rows.assign(result.height, bytes(row_bytes));
        std::vector<png_bytep> pointers;
        for (bytes& row : result.rows) pointers.push_back(row.data());
        png_read_image(png, pointers.data());
        png_read_end(png, nullptr);
    });
}

// 16-bit samples keep their high byte, and other depths scale to the full range. At depth 4,
// sample 10 gives 10 * 255 / 15 = 170; at depth 1, sample 1 gives 255.
std::uint8_t to_8_bits(unsigned sample, int bit_depth) {
    if (bit_depth == 16) return static_cast<std::uint8_t>(sample >> 8);
    return static_cast<std::uint8_t>(sample * 255 / ((1u << bit_depth) - 1));
}

std::optional<std::array<std::uint8_t, 3>> background_of(png_structp png, png_infop info) {
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background) == 0 || background == nullptr) return std::nullopt;
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        // An index at or past the palette's entry count yields no colour rather than a read beyond
        // PLTE.
        if (png_get_PLTE(png, info, &palette, &entries) == 0 || background->index >= entries) return std::nullopt;
        const png_color& c = palette[background->index];
        return std::array<std::uint8_t, 3>{c.red, c.green, c.blue};
    }
    if ((type & PNG_COLOR_MASK_COLOR) != 0) {
        return std::array<std::uint8_t, 3>{to_8_bits(background->red, depth), to_8_bits(background->green, depth),
                                           to_8_bits(background->blue, depth)};
    }
    const std::uint8_t grey = to_8_bits(background->gray, depth);
    return std::array<std::uint8_t, 3>{grey, grey, grey};
}

}  // namespace

std::optional<std::array<std::uint8_t, 3>> read_background(const bytes& file) {
    std::optional<std::array<std::uint8_t, 3>> result;
    // An error gives nullopt; a file without bKGD also gives nullopt, because result stays unset.
    if (!read_with(file, [&](png_structp png, png_infop info) { result = background_of(png, info); })) {
        return std::nullopt;
    }
    return result;
}

std::optional<colour_space> read_colour_space(const bytes& file) {
    colour_space space;
    // Each field is set only when libpng reports that chunk, so an absent chunk leaves it empty;
    // sRGB becomes false.
    const bool read = read_with(file, [&](png_structp png, png_infop info) {
        png_fixed_point gamma = 0;
        if (png_get_gAMA_fixed(png, info, &gamma) != 0) space.gamma = static_cast<std::uint32_t>(gamma);
        std::array<png_fixed_point, 8> c{};
        if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0) {
            std::array<std::uint32_t, 8> values{};
            for (std::size_t i = 0; i < c.size(); ++i) values[i] = static_cast<std::uint32_t>(c[i]);
            space.chromaticities = values;
        }
        int intent = 0;
        space.srgb = png_get_sRGB(png, info, &intent) != 0;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        // The profile bytes are copied out because read_with destroys the libpng structs that own
        // them once the callback returns.
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr) {
            space.profile = bytes(profile, profile + length);
        }
    });
    if (!read) return std::nullopt;
    return space;
}

bytes write_png(const image_recipe& recipe) {
    std::vector<bytes> rows = recipe.rows;
    std::vector<png_bytep> pointers;
    for (bytes& row : rows) pointers.push_back(row.data());
    bytes out;
    if (!write_into(out, recipe, pointers)) return {};
    return out;
}

std::optional<decoded> read_png(const bytes& file, read_as layout) {
    decoded result;
    if (!read_into(result, file, layout)) return std::nullopt;
    return result;
}

}  // namespace libpng_oracle
