#include "core/apng/colour_reduction.h"
#include "lodepng/color_mode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

namespace apngopt {

namespace {

constexpr std::uint32_t max_palette_entries = 256;
constexpr std::uint8_t opaque = 255;

// One bit per 24-bit colour: colour (R, G, B) is bit R & 7 of byte (B << 16 | G << 8 | R) >> 3,
// so walking bytes and bits in order lists colours by ascending B << 16 | G << 8 | R.
class colour_bitmap {
public:
    static constexpr std::size_t bytes = std::size_t{1} << 21;

    colour_bitmap() : bits_(bytes, 0) {}

    void add(const unsigned char* rgb) {
        const std::uint32_t v = value_of(rgb);
        bits_[v >> 3] = static_cast<unsigned char>(bits_[v >> 3] | (1u << (v & 7)));
    }

    [[nodiscard]] std::uint64_t count() const {
        std::uint64_t n = 0;
        for (const unsigned char b : bits_) n += static_cast<unsigned>(std::popcount(b));
        return n;
    }

    // The first colour of the first byte that holds no colour: a colour no pixel has. Empty
    // when every byte holds one.
    [[nodiscard]] std::optional<std::array<unsigned char, 3>> unused_colour() const {
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i] == 0) {
                const std::uint32_t v = static_cast<std::uint32_t>(i) * 8;
                return std::array<unsigned char, 3>{static_cast<unsigned char>(v & 0xFF),
                                                    static_cast<unsigned char>((v >> 8) & 0xFF),
                                                    static_cast<unsigned char>(v >> 16)};
            }
        }
        return std::nullopt;
    }

    // Calls f(R, G, B) for every colour in bitmap order.
    template <class F>
    void for_each(F f) const {
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            unsigned b = bits_[i];
            while (b != 0) {
                const unsigned bit = static_cast<unsigned>(std::countr_zero(b));
                b &= b - 1;
                const std::uint32_t v = static_cast<std::uint32_t>(i) * 8 + bit;
                f(static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF),
                  static_cast<unsigned char>(v >> 16));
            }
        }
    }

    static std::uint32_t value_of(const unsigned char* rgb) {
        return std::uint32_t{rgb[2]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[0];
    }

private:
    std::vector<unsigned char> bits_;
};

// Pixel values to palette indices for at most 256 distinct values. 512 slots keep the table at
// most half full, so a probe sequence is short and always ends at a free slot.
class colour_hash {
public:
    // The index of `key`, a new one when it is not yet known; -1 when it would be the 257th.
    int insert(std::uint32_t key) {
        for (std::uint32_t s = home(key);; s = (s + 1) & (slot_count - 1)) {
            slot& e = slots_[s];
            if (!e.used) {
                if (count_ == max_palette_entries) return -1;
                e = {true, key, static_cast<std::uint8_t>(count_)};
                keys_[count_] = key;
                return static_cast<int>(count_++);
            }
            if (e.key == key) return e.index;
        }
    }

    // The index of a key known to be present.
    [[nodiscard]] std::uint8_t find(std::uint32_t key) const {
        std::uint32_t s = home(key);
        while (slots_[s].key != key || !slots_[s].used) s = (s + 1) & (slot_count - 1);
        return slots_[s].index;
    }

    [[nodiscard]] std::uint32_t count() const { return count_; }
    // Keys in the order they were numbered.
    [[nodiscard]] std::uint32_t key(std::uint32_t index) const { return keys_[index]; }

private:
    static constexpr std::uint32_t slot_count = 512;
    // The golden-ratio multiplicative hash of the folded key.
    static std::uint32_t home(std::uint32_t c) { return ((c ^ (c >> 16)) * 2654435761u) & (slot_count - 1); }

    struct slot {
        bool used = false;
        std::uint32_t key = 0;
        std::uint8_t index = 0;
    };
    std::array<slot, slot_count> slots_{};
    std::array<std::uint32_t, max_palette_entries> keys_{};
    std::uint32_t count_ = 0;
};

std::uint32_t rgba_word(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint32_t rgb_word(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

std::uint64_t pixels_of(const canvas_range& c) { return std::uint64_t{c.width} * c.height; }

// Calls f(pixel pointer) for every pixel of every canvas in scan order; stops early when f
// returns false. Returns false when stopped.
template <class F>
bool scan(const canvas_range& c, std::uint32_t bytes_per_pixel, F f) {
    const std::uint64_t n = pixels_of(c);
    for (std::uint32_t k = c.first; k <= c.last; ++k) {
        unsigned char* p = c.base + c.stride * k;
        for (std::uint64_t i = 0; i < n; ++i, p += bytes_per_pixel) {
            if (!f(p)) return false;
        }
    }
    return true;
}

// Rewrites every canvas from `from` bytes per pixel to `to` (fewer) bytes per pixel in place:
// pixel i's new bytes come from f(old pixel, new pixel). Front to back is safe because the new
// pixel never starts after the old one.
template <class F>
void narrow(const canvas_range& c, std::uint32_t from, std::uint32_t to, F f) {
    const std::uint64_t n = pixels_of(c);
    for (std::uint32_t k = c.first; k <= c.last; ++k) {
        unsigned char* canvas = c.base + c.stride * k;
        for (std::uint64_t i = 0; i < n; ++i) f(canvas + i * from, canvas + i * to);
    }
}

void reset_palette(context& ctx) {
    std::memset(ctx.palette, 0, sizeof ctx.palette);
    ctx.trns.fill(opaque);
    ctx.palette_count = 0;
    ctx.trns_count = 0;
}

void set_key_trns(context& ctx, const std::array<unsigned char, 3>& key) {
    reset_palette(ctx);
    ctx.trns[0] = 0;
    ctx.trns[1] = key[0];
    ctx.trns[2] = 0;
    ctx.trns[3] = key[1];
    ctx.trns[4] = 0;
    ctx.trns[5] = key[2];
    ctx.trns_count = 6;
}

apng_output_format format_of(const canvas_range& c, std::uint8_t colour_type, std::uint32_t bytes_per_pixel,
                             bool has_transparent, std::uint32_t transparent_value) {
    apng_output_format f{};
    f.colour_type = colour_type;
    f.bytes_per_pixel = bytes_per_pixel;
    f.row_bytes = c.width * bytes_per_pixel;
    f.canvas_size = std::uint64_t{f.row_bytes} * c.height;
    f.has_transparent = has_transparent;
    f.transparent_value = transparent_value;
    return f;
}

// Palette rule: the transparent entry first, then entries by falling use, unused ones dropped
// from the end of PLTE and opaque ones from the end of tRNS.
apng_output_format reduce_palette(context& ctx, const canvas_range& c) {
    std::array<std::uint64_t, max_palette_entries> uses{};
    scan(c, 1, [&](unsigned char* p) {
        ++uses[*p];
        return true;
    });
    for (std::uint32_t i = 0; i < max_palette_entries; ++i) {
        ctx.palette_ranks[i].index = i;
        ctx.palette_ranks[i].count = static_cast<std::uint32_t>(std::min<std::uint64_t>(uses[i], UINT32_MAX));
        ctx.palette_ranks[i].transparent = 0;
    }

    // A transparent entry lets cleared rectangles and the unchanged pixels of blend-over
    // candidates be painted; an index no pixel uses can serve when the palette has none.
    std::optional<std::uint32_t> transparent;
    for (std::uint32_t i = 0; i < std::min(ctx.trns_count, max_palette_entries); ++i) {
        if (ctx.trns[i] == 0) {
            transparent = i;
            break;
        }
    }
    if (!transparent) {
        for (std::uint32_t i = 0; i < max_palette_entries; ++i) {
            if (uses[i] == 0) {
                transparent = i;
                ctx.trns[i] = 0;
                break;
            }
        }
    }
    if (transparent) ctx.palette_ranks[*transparent].transparent = 1;

    std::stable_sort(std::begin(ctx.palette_ranks), std::end(ctx.palette_ranks),
                     [](const palette_rank& a, const palette_rank& b) {
                         if (a.transparent != b.transparent) return a.transparent > b.transparent;
                         return a.count > b.count;
                     });

    unsigned char palette[max_palette_entries][3];
    unsigned char alpha[max_palette_entries];
    std::array<std::uint8_t, max_palette_entries> position{};
    std::uint32_t palette_count = 0;
    std::uint32_t trns_count = 0;
    for (std::uint32_t p = 0; p < max_palette_entries; ++p) {
        const std::uint32_t old = ctx.palette_ranks[p].index;
        std::memcpy(palette[p], ctx.palette[old], 3);
        alpha[p] = ctx.trns[old];
        position[old] = static_cast<std::uint8_t>(p);
        if (uses[old] != 0) {
            palette_count = p + 1;
            if (alpha[p] != opaque) trns_count = p + 1;
        }
    }
    if (alpha[0] != opaque) trns_count = std::max<std::uint32_t>(trns_count, 1);

    std::memcpy(ctx.palette, palette, sizeof palette);
    std::memcpy(ctx.trns.data(), alpha, sizeof alpha);
    ctx.palette_count = palette_count;
    ctx.trns_count = trns_count;
    scan(c, 1, [&](unsigned char* p) {
        *p = position[*p];
        return true;
    });
    return format_of(c, lodepng::color_palette, 1, transparent.has_value(), 0);
}

// The canvases already hold one index per pixel; the first `hash.count()` palette entries
// become the hash's keys (R, G, B, A little-endian) in the hash's order.
void palette_from_hash(context& ctx, const colour_hash& hash) {
    reset_palette(ctx);
    for (std::uint32_t i = 0; i < hash.count(); ++i) {
        const std::uint32_t key = hash.key(i);
        ctx.palette[i][0] = static_cast<unsigned char>(key & 0xFF);
        ctx.palette[i][1] = static_cast<unsigned char>((key >> 8) & 0xFF);
        ctx.palette[i][2] = static_cast<unsigned char>((key >> 16) & 0xFF);
        ctx.trns[i] = static_cast<unsigned char>(key >> 24);
    }
    ctx.palette_count = hash.count();
    ctx.trns_count = hash.count();
}

// Grey rule: a key is the input's own, or the lowest grey value no pixel uses.
apng_output_format reduce_grey(context& ctx, const canvas_range& c, std::optional<std::uint8_t> key) {
    if (!key) {
        std::array<bool, 256> used{};
        scan(c, 1, [&](unsigned char* p) {
            used[*p] = true;
            return true;
        });
        for (std::uint32_t v = 0; v < used.size(); ++v) {
            if (!used[v]) {
                key = static_cast<std::uint8_t>(v);
                break;
            }
        }
    }
    reset_palette(ctx);
    if (key) {
        ctx.trns[0] = 0;
        ctx.trns[1] = *key;
        ctx.trns_count = 2;
    }
    return format_of(c, lodepng::color_grey, 1, key.has_value(), key.value_or(0));
}

apng_output_format reduce_grey_alpha(context& ctx, const canvas_range& c) {
    bool all_opaque = true;
    scan(c, 2, [&](unsigned char* p) {
        if (p[1] == 0) p[0] = 0;
        if (p[1] != opaque) all_opaque = false;
        return true;
    });
    if (all_opaque) {
        narrow(c, 2, 1, [](const unsigned char* from, unsigned char* to) { to[0] = from[0]; });
        return reduce_grey(ctx, c, std::nullopt);
    }
    reset_palette(ctx);
    return format_of(c, lodepng::color_grey_alpha, 2, true, 0);
}

// RGB rule: a palette when the colours and the key fit in 256 entries, else RGB with the key.
apng_output_format reduce_rgb(context& ctx, const canvas_range& c, std::optional<std::array<unsigned char, 3>> key) {
    std::optional<colour_bitmap> bitmap(std::in_place);
    std::uint32_t key_word = key ? rgb_word(key->data()) : 0;
    scan(c, 3, [&](unsigned char* p) {
        if (!key || rgb_word(p) != key_word) bitmap->add(p);
        return true;
    });
    if (!key) {
        key = bitmap->unused_colour();
        if (key) key_word = rgb_word(key->data());
    }
    const std::uint64_t entries = bitmap->count() + (key ? 1 : 0);

    if (entries <= max_palette_entries) {
        colour_hash hash;
        if (key) (void)hash.insert(rgb_word(key->data()));
        bitmap->for_each([&](unsigned char r, unsigned char g, unsigned char b) {
            const unsigned char rgb[3] = {r, g, b};
            (void)hash.insert(rgb_word(rgb) | std::uint32_t{opaque} << 24);
        });
        bitmap.reset();
        // The key went in with alpha 0, every colour with alpha 255; a pixel finds its entry
        // by its colour and the alpha its colour has.
        narrow(c, 3, 1, [&](const unsigned char* from, unsigned char* to) {
            const std::uint32_t w = rgb_word(from);
            to[0] = key && w == key_word ? std::uint8_t{0} : hash.find(w | std::uint32_t{opaque} << 24);
        });
        palette_from_hash(ctx, hash);
        return reduce_palette(ctx, c);
    }
    if (key) {
        set_key_trns(ctx, *key);
    } else {
        reset_palette(ctx);
    }
    return format_of(c, lodepng::color_rgb, 3, key.has_value(), key ? key_word : 0);
}

// Only transparent and opaque pixels: a palette with transparent black in front when the
// colours allow it, else RGB with a key colour that no opaque pixel has.
apng_output_format reduce_binary_alpha(context& ctx, const canvas_range& c) {
    std::optional<colour_bitmap> bitmap(std::in_place);
    bool black = false;
    scan(c, 4, [&](unsigned char* p) {
        if (p[3] == opaque) {
            bitmap->add(p);
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) black = true;
        }
        return true;
    });
    const std::uint64_t colours = bitmap->count();

    if (colours <= max_palette_entries - 1 && !black) {
        colour_hash hash;
        (void)hash.insert(0);  // transparent black, entry 0
        bitmap->for_each([&](unsigned char r, unsigned char g, unsigned char b) {
            const unsigned char rgba[4] = {r, g, b, opaque};
            (void)hash.insert(rgba_word(rgba));
        });
        bitmap.reset();
        narrow(c, 4, 1, [&](const unsigned char* from, unsigned char* to) {
            to[0] = from[3] == 0 ? std::uint8_t{0} : hash.find(rgba_word(from));
        });
        palette_from_hash(ctx, hash);
        return reduce_palette(ctx, c);
    }

    std::optional<std::array<unsigned char, 3>> key = std::array<unsigned char, 3>{0, 0, 0};
    if (black) key = bitmap->unused_colour();
    bitmap.reset();
    // Every byte of the bitmap holds a colour: no key of that form exists, and the alpha
    // channel stays.
    if (!key) {
        reset_palette(ctx);
        return format_of(c, lodepng::color_rgba, 4, true, 0);
    }
    narrow(c, 4, 3, [&](const unsigned char* from, unsigned char* to) {
        if (from[3] == 0) {
            to[0] = (*key)[0];
            to[1] = (*key)[1];
            to[2] = (*key)[2];
        } else {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    });
    set_key_trns(ctx, *key);
    return reduce_rgb(ctx, c, key);
}

apng_output_format reduce_rgba(context& ctx, const canvas_range& c) {
    bool any_not_opaque = false;
    bool any_translucent = false;
    scan(c, 4, [&](unsigned char* p) {
        if (p[3] == 0) {
            std::memset(p, 0, 4);
            any_not_opaque = true;
        } else if (p[3] != opaque) {
            any_not_opaque = true;
            any_translucent = true;
        }
        return true;
    });

    if (!any_not_opaque) {
        narrow(c, 4, 3, [](const unsigned char* from, unsigned char* to) { std::memmove(to, from, 3); });
        return reduce_rgb(ctx, c, std::nullopt);
    }
    if (!any_translucent) return reduce_binary_alpha(ctx, c);

    colour_hash hash;
    const bool fits = scan(c, 4, [&](unsigned char* p) { return hash.insert(rgba_word(p)) >= 0; });
    if (fits) {
        narrow(c, 4, 1, [&](const unsigned char* from, unsigned char* to) { to[0] = hash.find(rgba_word(from)); });
        palette_from_hash(ctx, hash);
        return reduce_palette(ctx, c);
    }

    const bool all_grey = scan(c, 4, [](unsigned char* p) { return p[3] == 0 || (p[0] == p[1] && p[1] == p[2]); });
    if (all_grey) {
        narrow(c, 4, 2, [](const unsigned char* from, unsigned char* to) {
            to[0] = from[0];
            to[1] = from[3];
        });
        return reduce_grey_alpha(ctx, c);
    }
    reset_palette(ctx);
    return format_of(c, lodepng::color_rgba, 4, true, 0);
}

}  // namespace

apng_output_format reduce_colour_type(context& ctx, const canvas_range& canvases, std::uint8_t colour_type) {
    switch (colour_type) {
        case lodepng::color_grey: {
            // The decoder keeps a grey key as exactly two bytes, the second its 8-bit form.
            const std::optional<std::uint8_t> key =
                ctx.trns_count == 2 ? std::optional<std::uint8_t>(ctx.trns[1]) : std::nullopt;
            return reduce_grey(ctx, canvases, key);
        }
        case lodepng::color_rgb: {
            std::optional<std::array<unsigned char, 3>> key;
            if (ctx.trns_count == 6) key = std::array<unsigned char, 3>{ctx.trns[1], ctx.trns[3], ctx.trns[5]};
            return reduce_rgb(ctx, canvases, key);
        }
        case lodepng::color_palette:
            return reduce_palette(ctx, canvases);
        case lodepng::color_grey_alpha:
            return reduce_grey_alpha(ctx, canvases);
        default:
            return reduce_rgba(ctx, canvases);
    }
}

}  // namespace apngopt
