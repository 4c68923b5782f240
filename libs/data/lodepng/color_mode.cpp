/*
 * Manages colour modes and answers questions about them. The move operations hand the heap palette
 * over; copying goes through color_mode_copy so that allocation failure can be reported. Tables
 * indexed by colour type give channel counts and allowed depths. Palette tables are always
 * calloc'd at the full 256 entries, so appends never reallocate and unused entries are zero.
 * raw_image_size uses saturating arithmetic, so an oversized image yields SIZE_MAX.
 */
#include "lodepng/color_mode.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "lodepng/checked_size.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

// Channels per colour type, indexed by the colour type 0..6; the unused types 1 and 5 have none.
constexpr unsigned channels_by_type[] = {1, 0, 3, 1, 2, 0, 4};

// Bit depths each colour type allows, as a bit set over the depths 1, 2, 4, 8, 16: bit d set
// means depth d is allowed. Indexed like `channels_by_type`; 0 marks an unknown type.
constexpr unsigned allowed_depths_by_type[] = {
    (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8) | (1u << 16),  // grey
    0,
    (1u << 8) | (1u << 16),                                      // RGB
    (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8),               // palette
    (1u << 8) | (1u << 16),                                      // grey + alpha
    0,
    (1u << 8) | (1u << 16),                                      // RGBA
};
// Seven, so any colour type of 7 or more is out of range for both tables.
constexpr unsigned known_type_count = sizeof(channels_by_type) / sizeof(channels_by_type[0]);
static_assert(sizeof(allowed_depths_by_type) == sizeof(channels_by_type));

// Zero-filled; a null result is reported by callers as error_out_of_memory.
unsigned char* allocate_palette_table() {
    return static_cast<unsigned char*>(std::calloc(palette_table_bytes, 1));
}

}  // namespace

// free(nullptr) does nothing, so a moved-from or palette-less mode is destroyed without effect.
color_mode::~color_mode() { std::free(palette); }

// The source loses its pointer and size so that only one object ever frees the table.
color_mode::color_mode(color_mode&& other) noexcept
    : colortype(other.colortype),
      bitdepth(other.bitdepth),
      palette(std::exchange(other.palette, nullptr)),
      palettesize(std::exchange(other.palettesize, 0)),
      key_defined(other.key_defined),
      key_r(other.key_r),
      key_g(other.key_g),
      key_b(other.key_b) {}

color_mode& color_mode::operator=(color_mode&& other) noexcept {
    // Without this check, a self-move would free the palette and then take the freed pointer back.
    if (this != &other) {
        std::free(palette);
        colortype = other.colortype;
        bitdepth = other.bitdepth;
        palette = std::exchange(other.palette, nullptr);
        palettesize = std::exchange(other.palettesize, 0);
        key_defined = other.key_defined;
        key_r = other.key_r;
        key_g = other.key_g;
        key_b = other.key_b;
    }
    return *this;
}

unsigned channel_count(unsigned colortype) {
    return colortype < known_type_count ? channels_by_type[colortype] : 0;
}

unsigned bits_per_pixel(const color_mode& mode) {
    // A bit depth above 16 is never valid; capping it keeps the product from wrapping.
    return mode.bitdepth > 16 ? 0 : channel_count(mode.colortype) * mode.bitdepth;
}

// Resetting the pointer keeps a later free or append from touching released memory.
void palette_clear(color_mode& mode) {
    std::free(mode.palette);
    mode.palette = nullptr;
    mode.palettesize = 0;
}

unsigned palette_append(color_mode& mode, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    // A full table of 256 entries refuses further entries unchanged.
    if (mode.palettesize >= max_palette_entries) return error_palette_too_big;
    if (mode.palette == nullptr) {
        mode.palette = allocate_palette_table();
        if (mode.palette == nullptr) return error_out_of_memory;
    }
    // Entry k starts at byte 4 * k; the third entry (palettesize 2) starts at byte 8.
    unsigned char* entry = mode.palette + mode.palettesize * palette_entry_bytes;
    entry[0] = r;
    entry[1] = g;
    entry[2] = b;
    entry[3] = a;
    ++mode.palettesize;
    return error_none;
}

unsigned color_mode_copy(color_mode& dest, const color_mode& source) {
    // Copying onto itself would otherwise free the source's palette in palette_clear.
    if (&dest == &source) return error_none;
    // Cleared first, so that on allocation failure the destination is left with no palette.
    palette_clear(dest);
    dest.colortype = source.colortype;
    dest.bitdepth = source.bitdepth;
    dest.key_defined = source.key_defined;
    dest.key_r = source.key_r;
    dest.key_g = source.key_g;
    dest.key_b = source.key_b;
    if (source.palette == nullptr || source.palettesize == 0) return error_none;
    dest.palette = allocate_palette_table();
    if (dest.palette == nullptr) return error_out_of_memory;
    // Capped so that a size field above 256 never copies past the table.
    std::size_t entries = source.palettesize < max_palette_entries ? source.palettesize : max_palette_entries;
    std::memcpy(dest.palette, source.palette, entries * palette_entry_bytes);
    dest.palettesize = entries;
    return error_none;
}

bool color_mode_equal(const color_mode& a, const color_mode& b) {
    if (a.colortype != b.colortype || a.bitdepth != b.bitdepth || a.key_defined != b.key_defined) return false;
    // Key values matter only when the key is defined.
    if (a.key_defined != 0 && (a.key_r != b.key_r || a.key_g != b.key_g || a.key_b != b.key_b)) return false;
    if (a.palettesize != b.palettesize) return false;
    // Empty palettes are equal whatever their pointers hold.
    if (a.palettesize == 0) return true;
    // With entries claimed but a missing table, two modes are equal only when both tables are
    // missing.
    if (a.palette == nullptr || b.palette == nullptr) return a.palette == b.palette;
    // The table never holds more than 256 entries, whatever the size field claims.
    std::size_t entries = a.palettesize < max_palette_entries ? a.palettesize : max_palette_entries;
    return std::memcmp(a.palette, b.palette, entries * palette_entry_bytes) == 0;
}

unsigned check_color_validity(unsigned colortype, unsigned bitdepth) {
    // Types 1 and 5 have a zero mask and give error_bad_color_type, as does any type of 7 or more.
    if (colortype >= known_type_count || allowed_depths_by_type[colortype] == 0) return error_bad_color_type;
    // The bound comes first so that 1u << bitdepth never shifts by 32 or more. Grey at depth 3 or
    // RGB at depth 4 misses its mask bit and gives error_bad_bit_depth.
    if (bitdepth > 16 || (allowed_depths_by_type[colortype] & (1u << bitdepth)) == 0) return error_bad_bit_depth;
    return error_none;
}

std::size_t raw_image_size(unsigned w, unsigned h, const color_mode& mode) {
    // A 3 x 3 one-bit grey image is 9 bits, which rounds up to 2 bytes. A product that saturates
    // to SIZE_MAX is passed through rather than rounded.
    std::size_t bits = saturating_mul(saturating_mul(w, h), bits_per_pixel(mode));
    return bits == SIZE_MAX ? SIZE_MAX : bytes_for_bits(bits);
}

void release_png_info(png_info& info) {
    // Move-assigning a fresh png_info frees the old palette through color_mode's move assignment.
    info = png_info{};
}

}  // namespace lodepng
