/*
 * Converts raw pixel buffers between colour modes by routing every pixel through an intermediate
 * RGBA value. Per-mode reader functions give pixel i as 8-bit RGBA; reader_for picks one from the
 * colour type and depth, and read_loop turns that choice into a loop with a direct call.
 * pixel_writer stores an 8-bit RGBA value in any output mode, looking up palette indices in a
 * color_tree built from the output palette. convert_pixels chooses among a plain copy, a
 * full-precision 16-to-16 path, a direct RGB/RGBA read, a cached RGBA-to-palette path and the
 * generic reader/writer loop. The tree must be built before any palette path runs.
 */
#include "lodepng/color_convert.h"

#include <cstring>

#include "lodepng/bit_access.h"
#include "lodepng/byte_order.h"
#include "lodepng/color_tree.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

// The fields are in R, G, B, A byte order, which the memcpy in pixel_writer depends on; the
// static_assert after the writer checks the size.
struct rgba8 {
    unsigned char r, g, b, a;
};
// Used only where both modes have 16-bit samples, so no sample is narrowed to 8 bits on the way.
struct rgba16 {
    unsigned short r, g, b, a;
};

constexpr unsigned char opaque8 = 255;  // also the largest 8-bit sample
constexpr unsigned short opaque16 = 65535;

// Readers, one per colour type and depth. Each gives pixel i as 8-bit RGBA.

unsigned char key_alpha(const color_mode& m, bool matches) { return m.key_defined != 0 && matches ? 0 : opaque8; }

// At bitdepth 2, sample 2 becomes 2 * 255 / 3 = 170 and sample 3 becomes 255. The key is compared
// with the unscaled sample, so key_r holds a raw sample value.
rgba8 read_grey_low(const unsigned char* in, std::size_t i, const color_mode& m) {
    unsigned v = read_sample(in, i, m.bitdepth);
    // Scaled so that the largest sample becomes 255, as the format's sample depth scaling asks.
    auto scaled = static_cast<unsigned char>(v * opaque8 / ((1u << m.bitdepth) - 1));
    return {scaled, scaled, scaled, key_alpha(m, v == m.key_r)};
}
rgba8 read_grey8(const unsigned char* in, std::size_t i, const color_mode& m) {
    unsigned char v = in[i];
    return {v, v, v, key_alpha(m, v == m.key_r)};
}
// Only the high byte is kept (0x12FF reads as 0x12), but the key test compares the full 16-bit
// sample.
rgba8 read_grey16(const unsigned char* in, std::size_t i, const color_mode& m) {
    unsigned char high = in[2 * i];
    return {high, high, high, key_alpha(m, read_be16(in + 2 * i) == m.key_r)};
}
rgba8 read_rgb8(const unsigned char* in, std::size_t i, const color_mode& m) {
    const unsigned char* p = in + 3 * i;
    return {p[0], p[1], p[2], key_alpha(m, p[0] == m.key_r && p[1] == m.key_g && p[2] == m.key_b)};
}
// p[0], p[2] and p[4] are the high bytes of the big-endian samples; keying needs all three full
// 16-bit values to match.
rgba8 read_rgb16(const unsigned char* in, std::size_t i, const color_mode& m) {
    const unsigned char* p = in + 6 * i;
    bool keyed = read_be16(p) == m.key_r && read_be16(p + 2) == m.key_g && read_be16(p + 4) == m.key_b;
    return {p[0], p[2], p[4], key_alpha(m, keyed)};
}
// Returns `missing` for an index at or past palettesize, or when there is no table, so each caller
// decides how an out-of-range index looks.
rgba8 palette_entry(const color_mode& m, unsigned index, rgba8 missing) {
    if (index >= m.palettesize || m.palette == nullptr) return missing;
    const unsigned char* e = m.palette + static_cast<std::size_t>(index) * palette_entry_bytes;
    return {e[0], e[1], e[2], e[3]};
}
constexpr rgba8 opaque_black = {0, 0, 0, opaque8};
constexpr rgba8 transparent_black = {0, 0, 0, 0};
// The index comes from a packed sample of 1, 2 or 4 bits, so it is at most 15.
rgba8 read_palette_low(const unsigned char* in, std::size_t i, const color_mode& m) {
    return palette_entry(m, read_sample(in, i, m.bitdepth), opaque_black);
}
rgba8 read_palette8(const unsigned char* in, std::size_t i, const color_mode& m) {
    return palette_entry(m, in[i], opaque_black);
}
// Chosen only for RGBA output, where a transparent result can be stored; 3-byte RGB output would
// drop the alpha anyway.
rgba8 read_palette8_transparent_missing(const unsigned char* in, std::size_t i, const color_mode& m) {
    return palette_entry(m, in[i], transparent_black);
}
rgba8 read_grey_alpha8(const unsigned char* in, std::size_t i, const color_mode&) {
    const unsigned char* p = in + 2 * i;
    return {p[0], p[0], p[0], p[1]};
}
// Takes the high bytes of grey (p[0]) and alpha (p[2]).
rgba8 read_grey_alpha16(const unsigned char* in, std::size_t i, const color_mode&) {
    const unsigned char* p = in + 4 * i;
    return {p[0], p[0], p[0], p[2]};
}
rgba8 read_rgba8(const unsigned char* in, std::size_t i, const color_mode&) {
    const unsigned char* p = in + 4 * i;
    return {p[0], p[1], p[2], p[3]};
}
rgba8 read_rgba16(const unsigned char* in, std::size_t i, const color_mode&) {
    const unsigned char* p = in + 8 * i;
    return {p[0], p[2], p[4], p[6]};
}
// Reads no memory, so a mode with an unknown colour type never indexes into `in`.
rgba8 read_nothing(const unsigned char*, std::size_t, const color_mode&) { return opaque_black; }

using reader8 = rgba8 (*)(const unsigned char*, std::size_t, const color_mode&);

// The reader of a valid mode; unknown modes read as opaque black rather than outside the buffer.
reader8 reader_for(const color_mode& m) {
    // Depths are not checked here: any RGB depth other than 8 selects the 16-bit reader, so a mode
    // passed in should already satisfy check_color_validity.
    bool low = m.bitdepth < 8;
    switch (m.colortype) {
        case color_grey: return low ? read_grey_low : m.bitdepth == 8 ? read_grey8 : read_grey16;
        case color_rgb: return m.bitdepth == 8 ? read_rgb8 : read_rgb16;
        case color_palette: return low ? read_palette_low : read_palette8;
        case color_grey_alpha: return m.bitdepth == 8 ? read_grey_alpha8 : read_grey_alpha16;
        case color_rgba: return m.bitdepth == 8 ? read_rgba8 : read_rgba16;
        default: return read_nothing;
    }
}

// The reader is a template argument, so each instantiation calls it directly. Without alpha, the
// reader's alpha is dropped and `out` advances by 3 bytes per pixel.
template <reader8 read>
void read_loop(unsigned char* out, std::size_t n, bool has_alpha, const unsigned char* in, const color_mode& m) {
    if (has_alpha) {
        for (std::size_t i = 0; i < n; ++i, out += 4) {
            rgba8 p = read(in, i, m);
            out[0] = p.r;
            out[1] = p.g;
            out[2] = p.b;
            out[3] = p.a;
        }
    } else {
        for (std::size_t i = 0; i < n; ++i, out += 3) {
            rgba8 p = read(in, i, m);
            out[0] = p.r;
            out[1] = p.g;
            out[2] = p.b;
        }
    }
}

// Writers, one per output colour type and depth, taking pixel i as 8-bit RGBA.

struct pixel_writer {
    // Holds raw_image_size bytes for `mode`.
    unsigned char* out;
    const color_mode& mode;
    // Consulted only for palette output and must have been built from mode's palette.
    const color_tree* tree;

    // The first sample of each output byte sets the byte, later ones are ORed in, so trailing
    // bits of the last byte end up zero.
    void write_packed(std::size_t i, unsigned value) const {
        // Example at depth 2, i = 5: bit = 10, shift = 8 - 2 - 2 = 4, so the value lands in bits
        // 5..4 of byte 1. Pixels must be written in increasing i, because the first sample of a
        // byte overwrites it.
        std::size_t bit = i * mode.bitdepth;
        unsigned shift = 8 - mode.bitdepth - static_cast<unsigned>(bit & 7);
        auto bits = static_cast<unsigned char>(value << shift);
        if ((bit & 7) == 0) {
            out[bit >> 3] = bits;
        } else {
            out[bit >> 3] |= bits;
        }
    }
    // A negative find result, meaning the colour is not in the tree, becomes index 0.
    unsigned palette_index(rgba8 p) const {
        int index = tree->find(p.r, p.g, p.b, p.a);
        return index < 0 ? 0 : static_cast<unsigned>(index);
    }
    // An 8-bit value widened to 16 bits is the byte repeated (v * 257), so 255 stays full scale.
    void write_wide(unsigned char* p, unsigned char v) const { p[0] = p[1] = v; }

    void operator()(std::size_t i, rgba8 p) const {
        bool wide = mode.bitdepth == 16;
        switch (mode.colortype) {
            case color_grey:
                if (mode.bitdepth < 8) {
                    // The top bits of red are kept: at depth 2, red 200 gives 200 >> 6 = 3.
                    write_packed(i, p.r >> (8 - mode.bitdepth));
                } else if (wide) {
                    write_wide(out + 2 * i, p.r);
                } else {
                    out[i] = p.r;
                }
                return;
            case color_rgb:
                if (wide) {
                    write_wide(out + 6 * i, p.r);
                    write_wide(out + 6 * i + 2, p.g);
                    write_wide(out + 6 * i + 4, p.b);
                } else {
                    out[3 * i] = p.r;
                    out[3 * i + 1] = p.g;
                    out[3 * i + 2] = p.b;
                }
                return;
            case color_palette:
                if (mode.bitdepth < 8) {
                    // The index is packed as is, so it must fit in bitdepth bits.
                    write_packed(i, palette_index(p));
                } else {
                    out[i] = static_cast<unsigned char>(palette_index(p));
                }
                return;
            case color_grey_alpha:
                if (wide) {
                    write_wide(out + 4 * i, p.r);
                    write_wide(out + 4 * i + 2, p.a);
                } else {
                    out[2 * i] = p.r;
                    out[2 * i + 1] = p.a;
                }
                return;
            case color_rgba:
                if (wide) {
                    write_wide(out + 8 * i, p.r);
                    write_wide(out + 8 * i + 2, p.g);
                    write_wide(out + 8 * i + 4, p.b);
                    write_wide(out + 8 * i + 6, p.a);
                } else {
                    // Copies all four channels at once; valid because rgba8 is exactly R, G, B, A
                    // bytes.
                    std::memcpy(out + 4 * i, &p, 4);
                }
                return;
            // An unknown colour type leaves the output untouched.
            default:
                return;
        }
    }
};
static_assert(sizeof(rgba8) == 4);

// Every case reads big-endian 16-bit samples. Palette and unknown types fall to the default and
// read as opaque black. Keys are compared at full 16-bit precision.
rgba16 pixel_rgba16(const unsigned char* in, std::size_t i, const color_mode& m) {
    auto keyed = [&m](bool matches) { return m.key_defined != 0 && matches ? 0 : opaque16; };
    switch (m.colortype) {
        case color_grey: {
            auto v = static_cast<unsigned short>(read_be16(in + 2 * i));
            return {v, v, v, static_cast<unsigned short>(keyed(v == m.key_r))};
        }
        case color_rgb: {
            const unsigned char* p = in + 6 * i;
            auto r = static_cast<unsigned short>(read_be16(p));
            auto g = static_cast<unsigned short>(read_be16(p + 2));
            auto b = static_cast<unsigned short>(read_be16(p + 4));
            return {r, g, b, static_cast<unsigned short>(keyed(r == m.key_r && g == m.key_g && b == m.key_b))};
        }
        case color_grey_alpha: {
            auto v = static_cast<unsigned short>(read_be16(in + 4 * i));
            return {v, v, v, static_cast<unsigned short>(read_be16(in + 4 * i + 2))};
        }
        case color_rgba: {
            const unsigned char* p = in + 8 * i;
            return {static_cast<unsigned short>(read_be16(p)), static_cast<unsigned short>(read_be16(p + 2)),
                    static_cast<unsigned short>(read_be16(p + 4)), static_cast<unsigned short>(read_be16(p + 6))};
        }
        default:
            return {0, 0, 0, opaque16};
    }
}

// The high byte comes first, mirroring read_be16.
void write_be16(unsigned char* p, unsigned short v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Palette output never reaches here, because the validity check rejects 16-bit palettes. Grey
// targets keep red, and the output stride is channels * 2 bytes.
void convert_16_to_16(unsigned char* out, const unsigned char* in, const color_mode& mode_out,
                      const color_mode& mode_in, std::size_t n) {
    unsigned channels = channel_count(mode_out.colortype);
    for (std::size_t i = 0; i < n; ++i) {
        rgba16 p = pixel_rgba16(in, i, mode_in);
        unsigned char* o = out + i * channels * 2;
        switch (mode_out.colortype) {
            case color_grey: write_be16(o, p.r); break;
            case color_rgb: write_be16(o, p.r); write_be16(o + 2, p.g); write_be16(o + 4, p.b); break;
            case color_grey_alpha: write_be16(o, p.r); write_be16(o + 2, p.a); break;
            case color_rgba:
                write_be16(o, p.r); write_be16(o + 2, p.g); write_be16(o + 4, p.b); write_be16(o + 6, p.a);
                break;
            default: break;
        }
    }
}

// RGBA 8 into an 8-bit palette: neighbouring pixels often repeat, so the index of the last
// colour is kept instead of walking the tree again.
void convert_rgba8_to_palette8(unsigned char* out, const unsigned char* in, const color_tree& tree, std::size_t n) {
    // The i == 0 test forces a lookup for the first pixel, whatever `previous` starts as.
    std::uint32_t previous = 0;
    unsigned char index = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* p = in + 4 * i;
        // Packing all four bytes into one value lets a single comparison detect an unchanged RGBA
        // colour.
        std::uint32_t value = read_be32(p);
        if (i == 0 || value != previous) {
            int found = tree.find(p[0], p[1], p[2], p[3]);
            index = static_cast<unsigned char>(found < 0 ? 0 : found);
            previous = value;
        }
        out[i] = index;
    }
}

}  // namespace

// The mode is not validated here; an unknown colour type yields opaque black through read_nothing.
void get_pixel_color_rgba8(unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a,
                           const unsigned char* in, std::size_t i, const color_mode& mode) {
    rgba8 p = reader_for(mode)(in, i, mode);
    *r = p.r;
    *g = p.g;
    *b = p.b;
    *a = p.a;
}

// Meant for 16-bit modes; see pixel_rgba16 for what other types give.
void get_pixel_color_rgba16(unsigned short* r, unsigned short* g, unsigned short* b, unsigned short* a,
                            const unsigned char* in, std::size_t i, const color_mode& mode) {
    rgba16 p = pixel_rgba16(in, i, mode);
    *r = p.r;
    *g = p.g;
    *b = p.b;
    *a = p.a;
}

void read_pixels_rgba8(unsigned char* out, std::size_t n, unsigned has_alpha, const unsigned char* in,
                       const color_mode& mode) {
    bool alpha = has_alpha != 0;
    // Comparing the function pointer with each reader maps the runtime choice to a compile-time
    // template argument.
    reader8 read = reader_for(mode);
    // One loop per reader, so the pixel loop itself does not dispatch.
    if (read == read_grey_low) return read_loop<read_grey_low>(out, n, alpha, in, mode);
    if (read == read_grey8) return read_loop<read_grey8>(out, n, alpha, in, mode);
    if (read == read_grey16) return read_loop<read_grey16>(out, n, alpha, in, mode);
    if (read == read_rgb8) return read_loop<read_rgb8>(out, n, alpha, in, mode);
    if (read == read_rgb16) return read_loop<read_rgb16>(out, n, alpha, in, mode);
    if (read == read_palette_low) return read_loop<read_palette_low>(out, n, alpha, in, mode);
    if (read == read_palette8) {
        // An index beyond the palette is transparent only when the output has alpha.
        if (alpha) return read_loop<read_palette8_transparent_missing>(out, n, alpha, in, mode);
        return read_loop<read_palette8>(out, n, alpha, in, mode);
    }
    if (read == read_grey_alpha8) return read_loop<read_grey_alpha8>(out, n, alpha, in, mode);
    if (read == read_grey_alpha16) return read_loop<read_grey_alpha16>(out, n, alpha, in, mode);
    if (read == read_rgba8) return read_loop<read_rgba8>(out, n, alpha, in, mode);
    if (read == read_rgba16) return read_loop<read_rgba16>(out, n, alpha, in, mode);
    // Only read_nothing is left, for unknown colour types: every output pixel becomes opaque
    // black.
    read_loop<read_nothing>(out, n, alpha, in, mode);
}

unsigned convert_pixels(unsigned char* out, const unsigned char* in, const color_mode& mode_out,
                        const color_mode& mode_in, unsigned w, unsigned h) {
    // Computed in size_t so that w * h does not wrap in unsigned arithmetic.
    std::size_t n = static_cast<std::size_t>(w) * h;
    // Runs before the validity checks, so equal modes are copied byte for byte even if invalid. An
    // unknown type has a raw size of 0, so nothing is copied.
    if (color_mode_equal(mode_out, mode_in)) {
        std::memcpy(out, in, raw_image_size(w, h, mode_in));
        return error_none;
    }
    if (unsigned error = check_color_validity(mode_in.colortype, mode_in.bitdepth)) return error;
    if (unsigned error = check_color_validity(mode_out.colortype, mode_out.bitdepth)) return error;

    // Left empty unless the output is a palette; every palette path below uses it, so it is built
    // before any conversion.
    color_tree tree;
    if (mode_out.colortype == color_palette) {
        if (unsigned error = tree.build(mode_out)) return error;
    }
    // Both sides are 16-bit, so samples pass unchanged without an 8-bit step.
    if (mode_in.bitdepth == 16 && mode_out.bitdepth == 16) {
        convert_16_to_16(out, in, mode_out, mode_in, n);
    } else if (mode_out.bitdepth == 8 && (mode_out.colortype == color_rgba || mode_out.colortype == color_rgb)) {
        // Input of any mode is read straight into the RGB or RGBA output; 16-bit input keeps only
        // its high bytes.
        read_pixels_rgba8(out, n, mode_out.colortype == color_rgba ? 1 : 0, in, mode_in);
    } else if (mode_out.colortype == color_palette && mode_out.bitdepth == 8 && mode_in.colortype == color_rgba &&
               mode_in.bitdepth == 8) {
        // The commonest palette case skips the generic writer and reuses the index of repeated
        // colours.
        convert_rgba8_to_palette8(out, in, tree, n);
    } else {
        reader8 read = reader_for(mode_in);
        pixel_writer write{out, mode_out, &tree};
        // Pixels are written in increasing i, as write_packed requires for packed output.
        for (std::size_t i = 0; i < n; ++i) write(i, read(in, i, mode_in));
    }
    return error_none;
}

}  // namespace lodepng
