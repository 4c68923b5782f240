/*
 * Chooses one output colour type for all frames of a frame set and rewrites their pixels into it.
 * Each reduce function scans every pixel of every frame once, counting distinct values in a
 * `colour_table` and noting the greys and key candidates in use. It then picks grey, grey+alpha,
 * RGB with a key or a palette, or leaves the frames as they are. `rewrite_pixels` converts in
 * place. `to_palette` sorts the collected entries with `palette_entry_before` and maps each pixel
 * through `find`. `find_frame_key` picks a key for grey or RGB frames that have no tRNS.
 */
#include "core/apng/frame_reduction.h"

#include "core/apng/apng_chunks.h"
#include "lodepng/color_mode.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <optional>
#include <vector>

namespace apngframes {

namespace {


// One cell per colour whose three channels are multiples of 16: the candidate keys of RGB.
constexpr std::size_t key_grid_cells = 4096;
// Sixteen steps per channel give 16 x 16 x 16 = 4096 grid cells.
constexpr unsigned key_grid_step = 16;

// For example, (32, 0, 240) is cell 2 x 256 + 0 x 16 + 15 = 527. The callers turn 527 back into
// 32, 0 and 240 with /256, (/16)%16 and %16, each times 16.
std::size_t grid_cell(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::size_t{r / key_grid_step} * 256 + std::size_t{g / key_grid_step} * 16 + b / key_grid_step;
}
// Only colours exactly on the grid mark a cell, so a key built from an unmarked cell cannot equal
// any recorded colour.
bool on_grid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return r % key_grid_step == 0 && g % key_grid_step == 0 && b % key_grid_step == 0;
}

// R goes in the low byte and A in the high one; `add` unpacks entries in the same order.
std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) | (std::uint32_t{a} << 24);
}

// The distinct RGBA values of the frames, up to one more than a palette holds, with their use
// counts. Open addressing over a table four times the largest entry count.
class colour_table {
public:
    // A slot holds an index into `values_` and `entries_`, or -1 when empty.
    colour_table() { slots_.fill(empty); }

    // Counts one use of `value`; false once more than `palette_limit` values were seen.
    bool add(std::uint32_t value) {
        if (overflow_) return false;
        // Fast path for a run of equal pixels: the index of the last value found or added is
        // cached.
        if (last_index_ >= 0 && value == last_value_) {
            ++entries_[static_cast<std::size_t>(last_index_)].count;
            return true;
        }
        std::size_t slot = hash(value);
        // Linear probing; the mask wraps the slot because `table_size` is a power of two.
        while (slots_[slot] != empty) {
            if (values_[slots_[slot]] == value) {
                remember(value, slots_[slot]);
                ++entries_[slots_[slot]].count;
                return true;
            }
            slot = (slot + 1) & (table_size - 1);
        }
        // The value after the 256th distinct one sets `overflow_` and is not stored. From then on
        // every call returns false, even for known values, and counts stop.
        if (size_ == palette_limit) {
            overflow_ = true;
            return false;
        }
        // `size_` is below 256 here, so the index fits in 16 bits.
        slots_[slot] = static_cast<std::int16_t>(size_);
        values_[size_] = value;
        entries_[size_] = palette_entry{1, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        remember(value, slots_[slot]);
        ++size_;
        return true;
    }

    // Returns the value's index in insertion order, not its palette position.
    [[nodiscard]] std::optional<std::uint32_t> find(std::uint32_t value) const {
        std::size_t slot = hash(value);
        while (slots_[slot] != empty) {
            if (values_[slots_[slot]] == value) return static_cast<std::uint32_t>(slots_[slot]);
            slot = (slot + 1) & (table_size - 1);
        }
        return std::nullopt;
    }

    [[nodiscard]] bool overflow() const { return overflow_; }
    [[nodiscard]] std::uint32_t size() const { return size_; }
    [[nodiscard]] const palette_entry& entry(std::uint32_t i) const { return entries_[i]; }

    // An entry that no pixel uses (the transparent one added for the key).
    void add_unused(palette_entry e) {
        // Does not look for an equal value or check for room; `to_palette` only calls it when
        // there is room and when no collected value has alpha 0.
        const std::uint32_t value = pack(e.r, e.g, e.b, e.a);
        std::size_t slot = hash(value);
        while (slots_[slot] != empty) slot = (slot + 1) & (table_size - 1);
        slots_[slot] = static_cast<std::int16_t>(size_);
        values_[size_] = value;
        entries_[size_] = e;
        ++size_;
    }

private:
    static constexpr std::size_t table_size = 1024;
    static constexpr std::int16_t empty = -1;
    // The 32-bit product wraps, and shifting by 22 leaves 10 bits, one slot of the 1024.
    static std::size_t hash(std::uint32_t v) { return (v * 2654435761u) >> 22; }
    void remember(std::uint32_t value, std::int16_t index) {
        last_value_ = value;
        last_index_ = index;
    }

    std::array<std::int16_t, table_size> slots_{};
    std::array<std::uint32_t, palette_limit> values_{};
    std::array<palette_entry, palette_limit> entries_{};
    std::uint32_t size_ = 0;
    bool overflow_ = false;
    std::uint32_t last_value_ = 0;
    // -1 means nothing is cached yet, so a first value of 0 is not taken for a hit.
    std::int16_t last_index_ = -1;
};

// Returns the lowest grey not set; nullopt only when all 256 are used.
std::optional<std::uint8_t> first_free_grey(const std::bitset<256>& used) {
    for (unsigned v = 0; v < 256; ++v) {
        if (!used[v]) return static_cast<std::uint8_t>(v);
    }
    return std::nullopt;
}

std::optional<std::size_t> first_free_cell(const std::bitset<key_grid_cells>& used) {
    for (std::size_t c = 0; c < key_grid_cells; ++c) {
        if (!used[c]) return c;
    }
    return std::nullopt;
}

void set_grey_key(frame_set& fs, std::uint8_t key) {
    // tRNS samples are 16 bits, high byte first, so the key's high byte is 0.
    fs.trns[0] = 0;
    fs.trns[1] = key;
    fs.trns_count = 2;
}

void set_rgb_key(frame_set& fs, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::uint8_t key[6] = {0, r, 0, g, 0, b};
    std::memcpy(fs.trns, key, sizeof key);
    fs.trns_count = 6;
}

// Rewrites every pixel of every frame in place into `new_bpp` bytes; the new size is never
// larger than the old, so writing front to back never overtakes reading.
template <class Map>
void rewrite_pixels(frame_set& fs, std::uint8_t new_type, Map map) {
    // At pixel 0, source and destination share an address. Every `map` therefore reads all the
    // bytes it needs before it writes.
    const std::uint32_t old_bpp = fs.bytes_per_pixel;
    const std::uint32_t new_bpp = lodepng::channel_count(new_type);
    const std::size_t pixels = std::size_t{fs.width} * fs.height;
    for (apng_frame& f : fs.frames) {
        std::uint8_t* p = f.pixels.data();
        for (std::size_t i = 0; i < pixels; ++i) map(p + i * old_bpp, p + i * new_bpp);
        // Shrinking drops the old tail once every pixel of the frame has moved forward.
        f.pixels.resize(pixels * new_bpp);
    }
    // Set only after every frame is rewritten; `for_each_pixel` steps by `bytes_per_pixel`.
    fs.colour_type = new_type;
    fs.bytes_per_pixel = new_bpp;
}

template <class Visit>
void for_each_pixel(const frame_set& fs, Visit visit) {
    const std::size_t pixels = std::size_t{fs.width} * fs.height;
    for (const apng_frame& f : fs.frames) {
        const std::uint8_t* p = f.pixels.data();
        for (std::size_t i = 0; i < pixels; ++i) visit(p + i * fs.bytes_per_pixel);
    }
}

// Sorts the collected entries, makes them the frames' palette and returns the new index of
// every collected entry.
std::array<std::uint8_t, palette_limit> install_palette(const colour_table& table, frame_set& fs) {
    // Indices into the table are sorted, not the entries, so that `new_index` can map each table
    // index to its palette position.
    std::vector<std::uint32_t> order(table.size());
    for (std::uint32_t i = 0; i < table.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return palette_entry_before(table.entry(x), table.entry(y));
    });
    std::array<std::uint8_t, palette_limit> new_index{};
    fs.palette_count = table.size();
    fs.trns_count = 0;
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        const palette_entry& e = table.entry(order[k]);
        new_index[order[k]] = static_cast<std::uint8_t>(k);
        fs.palette[k][0] = e.r;
        fs.palette[k][1] = e.g;
        fs.palette[k][2] = e.b;
        fs.trns[k] = e.a;
        // Entries with alpha below 255 sort first, so tRNS stops after the last one. For alphas 0,
        // 128, 255 and 255, `trns_count` is 2.
        if (e.a != 255) fs.trns_count = k + 1;
    }
    return new_index;
}

// Palette output of the collected values: a transparent entry (n, n, n, 0) is added for the
// writer's key when none exists and there is room.
template <class Value>
void to_palette(colour_table& table, bool has_transparent, frame_set& fs, Value value_of) {
    // Since no collected value has alpha 0, the added (n, n, n, 0) cannot repeat one. With a count
    // of 0 and alpha 0, it sorts to index 0.
    if (!has_transparent && table.size() < palette_limit) {
        const auto n = static_cast<std::uint8_t>(table.size());
        table.add_unused(palette_entry{0, n, n, n, 0});
    }
    const std::array<std::uint8_t, palette_limit> new_index = install_palette(table, fs);
    // `find` always succeeds here: no overflow happened, so every pixel's value was added.
    rewrite_pixels(fs, lodepng::color_palette, [&](const std::uint8_t* src, std::uint8_t* dst) {
        *dst = new_index[*table.find(value_of(src))];
    });
}

}  // namespace

// Alpha ascending, then use count descending, then R, G and B ascending.
bool palette_entry_before(const palette_entry& x, const palette_entry& y) {
    if (x.a != y.a) return x.a < y.a;
    if (x.count != y.count) return x.count > y.count;
    if (x.r != y.r) return x.r < y.r;
    if (x.g != y.g) return x.g < y.g;
    return x.b < y.b;
}

void reduce_frames_rgba(frame_set& fs) {
    colour_table table;
    bool transparent = false;
    bool translucent = false;
    bool all_grey = true;
    std::bitset<256> greys;
    std::bitset<key_grid_cells> grid;
    for_each_pixel(fs, [&](const std::uint8_t* p) {
        const std::uint8_t a = p[3];
        // A transparent pixel's colour is free, so it marks no grey and no grid cell and does not
        // break `all_grey`. Its full RGBA value still counts in the table.
        if (a == 0) {
            transparent = true;
        } else {
            if (a != 255) translucent = true;
            if (p[0] == p[1] && p[1] == p[2]) {
                greys.set(p[0]);
            } else {
                all_grey = false;
            }
            // Only opaque colours block a grid key; RGB with a key is chosen only when no pixel is
            // translucent.
            if (a == 255 && on_grid(p[0], p[1], p[2])) grid.set(grid_cell(p[0], p[1], p[2]));
        }
        (void)table.add(pack(p[0], p[1], p[2], a));
    });
    // More than 256 distinct RGBA values: grey+alpha if every visible pixel is grey, else RGB with
    // a key if no pixel is translucent, else RGBA stays.
    if (table.overflow()) {
        if (all_grey) {
            rewrite_pixels(fs, lodepng::color_grey_alpha, [](const std::uint8_t* s, std::uint8_t* d) {
                // For visible pixels all channels are equal; for transparent ones B is taken, and
                // their alpha stays 0.
                const std::uint8_t g = s[2];
                const std::uint8_t a = s[3];
                d[0] = g;
                d[1] = a;
            });
        } else if (!translucent) {
            const std::optional<std::size_t> cell = first_free_cell(grid);
            // With no free grid cell the frames stay RGBA.
            if (!cell) return;
            const auto kr = static_cast<std::uint8_t>((*cell / 256) * key_grid_step);
            const auto kg = static_cast<std::uint8_t>(((*cell / 16) % 16) * key_grid_step);
            const auto kb = static_cast<std::uint8_t>((*cell % 16) * key_grid_step);
            rewrite_pixels(fs, lodepng::color_rgb, [&](const std::uint8_t* s, std::uint8_t* d) {
                // Transparent pixels become the key colour; the rest keep their colour and drop
                // alpha.
                const bool clear = s[3] == 0;
                const std::uint8_t r = clear ? kr : s[0];
                const std::uint8_t g = clear ? kg : s[1];
                const std::uint8_t b = clear ? kb : s[2];
                d[0] = r;
                d[1] = g;
                d[2] = b;
            });
            set_rgb_key(fs, kr, kg, kb);
        }
        return;
    }
    // `table.size()` counts distinct RGBA values, transparent ones included.
    if (!translucent && all_grey && table.size() > grey_over_palette) {
        const std::optional<std::uint8_t> key = first_free_grey(greys);
        // A missing key means 256 opaque greys, so a transparent pixel would have overflowed the
        // table. `fill` is then never written.
        const std::uint8_t fill = key.value_or(0);
        rewrite_pixels(fs, lodepng::color_grey, [&](const std::uint8_t* s, std::uint8_t* d) { *d = s[3] == 0 ? fill : s[0]; });
        // Clears any earlier tRNS before the new key is set.
        fs.trns_count = 0;
        if (key) set_grey_key(fs, *key);
        return;
    }
    to_palette(table, transparent, fs, [](const std::uint8_t* s) { return pack(s[0], s[1], s[2], s[3]); });
}

void reduce_frames_rgb(frame_set& fs) {
    // The key's 16-bit samples are read by their low bytes, the 8-bit values.
    const bool has_key = fs.trns_count == 6;
    const std::uint8_t kr = fs.trns[1];
    const std::uint8_t kg = fs.trns[3];
    const std::uint8_t kb = fs.trns[5];
    const auto is_key = [&](const std::uint8_t* p) { return has_key && p[0] == kr && p[1] == kg && p[2] == kb; };
    colour_table table;
    bool key_used = false;
    bool all_grey = true;
    std::bitset<256> greys;
    for_each_pixel(fs, [&](const std::uint8_t* p) {
        // Key pixels count as transparent values and mark no grey, so the key's colour does not
        // block a grey key.
        if (is_key(p)) {
            key_used = true;
            (void)table.add(pack(p[0], p[1], p[2], 0));
            return;
        }
        if (p[0] == p[1] && p[1] == p[2]) {
            greys.set(p[0]);
        } else {
            all_grey = false;
        }
        (void)table.add(pack(p[0], p[1], p[2], 255));
    });
    // Too many colours: the frames stay RGB with their own tRNS.
    if (table.overflow()) return;
    if (all_grey && table.size() > grey_over_palette) {
        const std::optional<std::uint8_t> key = first_free_grey(greys);
        const std::uint8_t fill = key.value_or(0);
        rewrite_pixels(fs, lodepng::color_grey, [&](const std::uint8_t* s, std::uint8_t* d) { *d = is_key(s) ? fill : s[0]; });
        fs.trns_count = 0;
        if (key) set_grey_key(fs, *key);
        return;
    }
    // `key_used` tells `to_palette` that a transparent entry already exists.
    to_palette(table, key_used, fs,
               [&](const std::uint8_t* s) { return pack(s[0], s[1], s[2], is_key(s) ? 0 : 255); });
}

void reduce_frames_grey_alpha(frame_set& fs) {
    colour_table table;
    bool transparent = false;
    bool binary = true;
    std::bitset<256> greys;
    for_each_pixel(fs, [&](const std::uint8_t* p) {
        const std::uint8_t g = p[0];
        const std::uint8_t a = p[1];
        if (a == 0) transparent = true;
        if (a != 0 && a != 255) binary = false;
        // Only opaque greys block a key; a transparent pixel's grey is replaced.
        if (a == 255) greys.set(g);
        (void)table.add(pack(g, g, g, a));
    });
    if (table.overflow()) return;
    // Every alpha is 0 or 255, so a grey key alone is enough, whatever the number of values.
    if (binary) {
        const std::optional<std::uint8_t> key = first_free_grey(greys);
        const std::uint8_t fill = key.value_or(0);
        rewrite_pixels(fs, lodepng::color_grey, [&](const std::uint8_t* s, std::uint8_t* d) { *d = s[1] == 0 ? fill : s[0]; });
        fs.trns_count = 0;
        if (key) set_grey_key(fs, *key);
        return;
    }
    // Reached only for at most 256 values with some alpha between 0 and 255.
    to_palette(table, transparent, fs, [](const std::uint8_t* s) { return pack(s[0], s[0], s[0], s[1]); });
}

void reduce_frames_palette(frame_set& fs) {
    std::array<std::uint64_t, max_palette_entries> uses{};
    for_each_pixel(fs, [&](const std::uint8_t* p) { ++uses[*p]; });
    const auto alpha_of = [&](std::size_t i) -> std::uint8_t { return i < fs.trns_count ? fs.trns[i] : 255; };
    std::bitset<256> greys;
    for (std::size_t i = 0; i < max_palette_entries; ++i) {
        // Entries no pixel uses do not block the conversion.
        if (uses[i] == 0) continue;
        // An index past the palette shows as black to most viewers; it keeps the palette.
        if (i >= fs.palette_count) return;
        // Entries past `trns_count` are opaque.
        const std::uint8_t a = alpha_of(i);
        if (a == 0) continue;
        // Any used entry that is translucent or not grey keeps the palette.
        if (a != 255 || fs.palette[i][0] != fs.palette[i][1] || fs.palette[i][1] != fs.palette[i][2]) return;
        greys.set(fs.palette[i][0]);
    }
    const std::optional<std::uint8_t> key = first_free_grey(greys);
    std::array<std::uint8_t, max_palette_entries> grey_of{};
    // Transparent entries map to the key. Every used index lies below `palette_count`, which was
    // checked above.
    for (std::size_t i = 0; i < fs.palette_count; ++i) grey_of[i] = alpha_of(i) == 0 ? key.value_or(0) : fs.palette[i][0];
    rewrite_pixels(fs, lodepng::color_grey, [&](const std::uint8_t* s, std::uint8_t* d) { *d = grey_of[*s]; });
    fs.palette_count = 0;
    fs.trns_count = 0;
    if (key) set_grey_key(fs, *key);
}

void find_frame_key(frame_set& fs) {
    // Frames that already have a tRNS keep it; palette and alpha types are left alone.
    if (fs.trns_count != 0) return;
    if (fs.colour_type == lodepng::color_grey) {
        std::bitset<256> used;
        for_each_pixel(fs, [&](const std::uint8_t* p) { used.set(*p); });
        if (const auto key = first_free_grey(used)) set_grey_key(fs, *key);
    } else if (fs.colour_type == lodepng::color_rgb) {
        std::bitset<key_grid_cells> grid;
        for_each_pixel(fs, [&](const std::uint8_t* p) {
            if (on_grid(p[0], p[1], p[2])) grid.set(grid_cell(p[0], p[1], p[2]));
        });
        if (const auto cell = first_free_cell(grid)) {
            set_rgb_key(fs, static_cast<std::uint8_t>((*cell / 256) * key_grid_step),
                        static_cast<std::uint8_t>(((*cell / 16) % 16) * key_grid_step),
                        static_cast<std::uint8_t>((*cell % 16) * key_grid_step));
        }
    }
}

}  // namespace apngframes
