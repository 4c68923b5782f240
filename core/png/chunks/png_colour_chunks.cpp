#include "core/png/chunks/png_colour_chunks.h"

#include <algorithm>
#include <limits>

#include "lodepng/byte_order.h"

namespace {

using rgba_entry = std::array<unsigned char, 4>;
constexpr std::uint32_t ihdr_data_bytes = 13;
constexpr unsigned max_sample_bits = 8;  // of the 8-bit samples every optimised file holds

bool has_colour(unsigned type) {
    return type == lodepng::color_rgb || type == lodepng::color_palette || type == lodepng::color_rgba;
}
bool has_alpha_channel(unsigned type) { return type == lodepng::color_grey_alpha || type == lodepng::color_rgba; }

// Bits a sample holds: palette entries are 8-bit whatever the index depth.
unsigned sample_bits(const png_colour_layout& layout) {
    return layout.colortype == lodepng::color_palette ? max_sample_bits : layout.bitdepth;
}

unsigned max_sample(unsigned bits) { return (1u << bits) - 1; }

// A sample of `bits` bits widened or narrowed to 8 bits the way the decoder does it: 16-bit
// samples keep their high byte, low depths are scaled to full range.
std::optional<unsigned> to_8_bits(unsigned value, unsigned bits) {
    if (value > max_sample(bits)) return std::nullopt;
    if (bits == 16) return value >> 8;
    return value * 255 / max_sample(bits);
}

// An 8-bit value at `bits` bits, only when that depth holds it exactly.
std::optional<unsigned> from_8_bits(unsigned value, unsigned bits) {
    if (bits == 16) return value * 257;
    const unsigned step = 255 / max_sample(bits);
    if (value % step != 0) return std::nullopt;
    return value / step;
}

void put_be16(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// bKGD: a palette index, a grey sample or three RGB samples, at the file's depth.
std::optional<std::array<unsigned, 3>> background_of(const png_chunk& chunk, const png_colour_layout& from) {
    const unsigned char* d = chunk.data();
    if (from.colortype == lodepng::color_palette) {
        if (chunk.length != 1 || d[0] >= from.palette.size()) return std::nullopt;
        const rgba_entry& e = from.palette[d[0]];
        return std::array<unsigned, 3>{e[0], e[1], e[2]};
    }
    if (has_colour(from.colortype)) {
        if (chunk.length != 6) return std::nullopt;
        auto r = to_8_bits(lodepng::read_be16(d), from.bitdepth);
        auto g = to_8_bits(lodepng::read_be16(d + 2), from.bitdepth);
        auto b = to_8_bits(lodepng::read_be16(d + 4), from.bitdepth);
        if (!r || !g || !b) return std::nullopt;
        return std::array<unsigned, 3>{*r, *g, *b};
    }
    if (chunk.length != 2) return std::nullopt;
    auto v = to_8_bits(lodepng::read_be16(d), from.bitdepth);
    if (!v) return std::nullopt;
    return std::array<unsigned, 3>{*v, *v, *v};
}

std::optional<std::vector<unsigned char>> translate_background(const png_chunk& chunk, const png_colour_layout& from,
                                                               const png_colour_layout& to) {
    const auto colour = background_of(chunk, from);
    if (!colour) return std::nullopt;
    const auto [r, g, b] = *colour;
    std::vector<unsigned char> out;
    if (to.colortype == lodepng::color_palette) {
        // Only an entry of exactly that colour says the same; an opaque one is preferred.
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < to.palette.size(); ++i) {
            const rgba_entry& e = to.palette[i];
            if (e[0] != r || e[1] != g || e[2] != b) continue;
            if (!found || (e[3] == 255 && to.palette[*found][3] != 255)) found = i;
        }
        if (!found) return std::nullopt;
        out.push_back(static_cast<unsigned char>(*found));
    } else if (has_colour(to.colortype)) {
        for (unsigned c : {r, g, b}) {
            auto v = from_8_bits(c, to.bitdepth);
            if (!v) return std::nullopt;
            put_be16(out, *v);
        }
    } else {
        auto v = from_8_bits(r, to.bitdepth);
        if (r != g || r != b || !v) return std::nullopt;
        put_be16(out, *v);
    }
    return out;
}

// sBIT: significant bits of each channel the colour type has (grey or R, G, B; then alpha).
std::optional<std::vector<unsigned char>> translate_significant_bits(const png_chunk& chunk,
                                                                     const png_colour_layout& from,
                                                                     const png_colour_layout& to) {
    const unsigned colour_channels = has_colour(from.colortype) ? 3 : 1;
    const unsigned channels = colour_channels + (has_alpha_channel(from.colortype) ? 1 : 0);
    if (chunk.length != channels) return std::nullopt;
    const unsigned limit = sample_bits(from);
    unsigned colour_bits[3] = {0, 0, 0};
    for (unsigned c = 0; c < channels; ++c) {
        const unsigned bits = chunk.data()[c];
        if (bits == 0 || bits > limit) return std::nullopt;
    }
    for (unsigned c = 0; c < 3; ++c) colour_bits[c] = chunk.data()[colour_channels == 3 ? c : 0];
    // Alpha that came from a colour key or tRNS is 0 or 255 (palette alpha: any 8-bit value).
    const unsigned alpha_bits = has_alpha_channel(from.colortype) ? chunk.data()[colour_channels] : max_sample_bits;

    // The pixels were decoded to 8 bits and the new depth holds them exactly, so no channel
    // has more significant bits than either depth.
    const unsigned out_limit = std::min(sample_bits(to), max_sample_bits);
    auto bound = [out_limit](unsigned bits) { return static_cast<unsigned char>(std::min(bits, out_limit)); };
    std::vector<unsigned char> out;
    if (has_colour(to.colortype)) {
        for (unsigned bits : colour_bits) out.push_back(bound(bits));
    } else {
        out.push_back(bound(std::max({colour_bits[0], colour_bits[1], colour_bits[2]})));
    }
    if (has_alpha_channel(to.colortype)) out.push_back(bound(alpha_bits));
    return out;
}

bool same_entry(const rgba_entry& a, const rgba_entry& b) {
    // Fully transparent entries show nothing, whatever colour they carry.
    return (a[3] == 0 && b[3] == 0) || a == b;
}

// hIST: one 16-bit frequency per palette entry. The new palette's entries take the
// frequencies of the old entries of the same colour.
std::optional<std::vector<unsigned char>> translate_histogram(const png_chunk& chunk, const png_colour_layout& from,
                                                              const png_colour_layout& to) {
    if (from.colortype != lodepng::color_palette || to.colortype != lodepng::color_palette) return std::nullopt;
    if (chunk.length != 2 * from.palette.size()) return std::nullopt;
    std::vector<unsigned char> out;
    for (const rgba_entry& entry : to.palette) {
        unsigned frequency = 0;
        bool matched = false;
        for (std::size_t i = 0; i < from.palette.size(); ++i) {
            if (!same_entry(entry, from.palette[i])) continue;
            matched = true;
            frequency = std::min(frequency + lodepng::read_be16(chunk.data() + 2 * i), 0xFFFFu);
        }
        if (!matched) return std::nullopt;
        put_be16(out, frequency);
    }
    return out;
}

}  // namespace

png_colour_layout colour_layout_of(const lodepng::color_mode& mode) {
    png_colour_layout layout;
    layout.colortype = mode.colortype;
    layout.bitdepth = mode.bitdepth;
    for (std::size_t i = 0; i < mode.palettesize && mode.palette != nullptr; ++i) {
        const unsigned char* e = mode.palette + i * lodepng::palette_entry_bytes;
        layout.palette.push_back({e[0], e[1], e[2], e[3]});
    }
    return layout;
}

std::optional<png_colour_layout> colour_layout_of(std::span<const unsigned char> file) {
    std::optional<png_colour_layout> layout;
    walk_png_chunks(file, [&](const png_chunk& chunk) {
        if (chunk.is("IHDR")) {
            if (chunk.length != ihdr_data_bytes) return false;
            layout.emplace();
            layout->bitdepth = chunk.data()[8];
            layout->colortype = chunk.data()[9];
            if (lodepng::check_color_validity(layout->colortype, layout->bitdepth) != 0) {
                layout.reset();
                return false;
            }
        } else if (layout && chunk.is("PLTE")) {
            const std::size_t entries = std::min<std::size_t>(chunk.length / 3, lodepng::max_palette_entries);
            for (std::size_t i = 0; i < entries; ++i) {
                const unsigned char* e = chunk.data() + 3 * i;
                layout->palette.push_back({e[0], e[1], e[2], 255});
            }
        } else if (layout && chunk.is("tRNS") && layout->colortype == lodepng::color_palette) {
            const std::size_t entries = std::min<std::size_t>(chunk.length, layout->palette.size());
            for (std::size_t i = 0; i < entries; ++i) layout->palette[i][3] = chunk.data()[i];
        }
        return !chunk.is("IDAT");
    });
    return layout;
}

std::optional<std::array<unsigned char, 3>> background_colour(const png_chunk& chunk, const png_colour_layout& from) {
    if (!chunk.is("bKGD")) return std::nullopt;
    const auto colour = background_of(chunk, from);
    if (!colour) return std::nullopt;
    return std::array<unsigned char, 3>{static_cast<unsigned char>((*colour)[0]), static_cast<unsigned char>((*colour)[1]),
                                        static_cast<unsigned char>((*colour)[2])};
}

bool depends_on_colour_layout(const png_chunk& chunk) {
    return chunk.is("bKGD") || chunk.is("sBIT") || chunk.is("hIST");
}

std::optional<std::vector<unsigned char>> translate_colour_chunk(const png_chunk& chunk, const png_colour_layout& from,
                                                                 const png_colour_layout& to) {
    if (chunk.is("bKGD")) return translate_background(chunk, from, to);
    if (chunk.is("sBIT")) return translate_significant_bits(chunk, from, to);
    if (chunk.is("hIST")) return translate_histogram(chunk, from, to);
    return std::nullopt;
}
