// Colour modes of the PNG codec: the record `color_mode` (colour type, bit depth, palette,
// colour key), the file description `png_info`, and the operations on them that the decoder,
// the encoder and the colour conversion share. A colour mode owns its palette table, which is
// always a full 256-entry table (1024 bytes) when present, so an index below 256 never reads
// outside it. Nothing here prints or throws; allocation failures are error numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lodepng {

// Colour types of the PNG format.
inline constexpr unsigned color_grey = 0;
inline constexpr unsigned color_rgb = 2;
inline constexpr unsigned color_palette = 3;
inline constexpr unsigned color_grey_alpha = 4;
inline constexpr unsigned color_rgba = 6;

// A palette holds at most this many entries of 4 bytes (R, G, B, A).
inline constexpr std::size_t max_palette_entries = 256;
inline constexpr std::size_t palette_entry_bytes = 4;
inline constexpr std::size_t palette_table_bytes = max_palette_entries * palette_entry_bytes;

struct color_mode {
    unsigned colortype = color_rgba;
    unsigned bitdepth = 8;
    unsigned char* palette = nullptr;  // owned; null or a table of 256 entries, R G B A each
    std::size_t palettesize = 0;       // entries in use, 0..256
    unsigned key_defined = 0;          // 1: pixels equal to the key are fully transparent
    unsigned key_r = 0;                // key samples, 0..65535; a grey key repeats its value
    unsigned key_g = 0;
    unsigned key_b = 0;

    color_mode() = default;
    ~color_mode();
    // Copies must be able to fail (the palette is allocated), so they go through
    // `color_mode_copy`; moves hand the palette over.
    color_mode(const color_mode&) = delete;
    color_mode& operator=(const color_mode&) = delete;
    color_mode(color_mode&& other) noexcept;
    color_mode& operator=(color_mode&& other) noexcept;
};

// The description of a PNG file as the decoder found it or the encoder should write it.
struct png_info {
    unsigned compression_method = 0;
    unsigned filter_method = 0;
    unsigned interlace_method = 0;  // 0 none, 1 Adam7
    color_mode color;
};

// Channels per pixel of a colour type; 0 for the unused types 1 and 5 and above 6.
[[nodiscard]] unsigned channel_count(unsigned colortype);
// Channels times bit depth; 0 for an unknown colour type.
[[nodiscard]] unsigned bits_per_pixel(const color_mode& mode);

// Releases the palette and sets the palette size to 0; the other fields stay.
void palette_clear(color_mode& mode);
// Appends one entry. The first entry allocates the 256-entry table (83 when that fails); an
// entry beyond the 256th is refused with 38 and changes nothing.
[[nodiscard]] unsigned palette_append(color_mode& mode, unsigned char r, unsigned char g, unsigned char b,
                                      unsigned char a);
// Deep copy of every field; the destination gets a table of its own when the source has
// entries. 83 when that table cannot be allocated (the destination then has no palette).
[[nodiscard]] unsigned color_mode_copy(color_mode& dest, const color_mode& source);

// Same colour type, bit depth, key (values compared only when defined) and palette entries.
[[nodiscard]] bool color_mode_equal(const color_mode& a, const color_mode& b);
// 0 for a combination the PNG format allows, 37 for a bit depth the colour type does not
// allow, 31 for an unknown colour type.
[[nodiscard]] unsigned check_color_validity(unsigned colortype, unsigned bitdepth);

// Bytes of a raw image of w x h pixels: rows are not padded, only the whole image is padded to
// a byte. 0 for an unknown colour type; SIZE_MAX when the size does not fit in 64 bits.
[[nodiscard]] std::size_t raw_image_size(unsigned w, unsigned h, const color_mode& mode);

// Releases the palette of the file's colour mode and resets every field to its default.
void release_png_info(png_info& info);

}  // namespace lodepng
