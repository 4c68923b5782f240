#include "lodepng/palette_keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lodepng/color_mode.h"
#include "lodepng/float_conversion.h"

namespace lodepng {

namespace {

constexpr unsigned alpha_shift = 8;
constexpr unsigned v_shift = 16;
constexpr unsigned u_shift = 24;
constexpr unsigned y_shift = 32;
constexpr unsigned chain_shift = 40;
constexpr std::uint64_t index_mask = 0xFF;
constexpr std::uint64_t alpha_mask = std::uint64_t{0xFF} << alpha_shift;
constexpr std::uint64_t opaque_bit = std::uint64_t{1} << 63;
// Bits 8 to 62: everything but the index and the opaque flag, what `descending` inverts.
constexpr std::uint64_t descending_mask = ~index_mask & ~opaque_bit;

enum order_rule : unsigned {
    rule_key_sort = 1,
    rule_nearest_chain = 2,
    rule_weighted_key_chain = 3,
    rule_translucent_first = 4,
};
enum alpha_rule_value : unsigned {
    alpha_opaque_last = 0,  // opaque entries after all others, alpha in the key
    alpha_only = 2,         // alpha in the key, no opaque flag
};

// The chain's first bound: a cost at or above it is never chosen, so when every cost is that
// high the next entry in array order follows.
constexpr std::uint32_t chain_cost_bound = 2147483647u;

using key_array = std::array<std::uint64_t, max_palette_entries>;

const unsigned char* entry_of(const unsigned char* palette, std::uint64_t key) {
    return palette + (key & index_mask) * palette_entry_bytes;
}

std::uint64_t opaque_flag(const unsigned char* entry) { return entry[3] == 255 ? opaque_bit : 0; }

std::uint64_t built_key(const unsigned char* palette, std::size_t index, const palette_order_settings& order) {
    const unsigned char* e = palette + index * palette_entry_bytes;
    std::uint64_t key = index;
    if (order.yuv_keys_off == 0) {
        yuv_bytes c = palette_yuv(e[0], e[1], e[2]);
        key |= std::uint64_t{c.y} << y_shift | std::uint64_t{c.u} << u_shift | std::uint64_t{c.v} << v_shift;
    }
    if (order.alpha_rule == alpha_opaque_last) key |= opaque_flag(e);
    if (order.alpha_rule == alpha_opaque_last || order.alpha_rule == alpha_only) {
        key |= std::uint64_t{e[3]} << alpha_shift;
    }
    return key;
}

int squared_difference(unsigned a, unsigned b) {
    int d = static_cast<int>(a) - static_cast<int>(b);
    return d * d;
}

std::uint32_t nearest_cost(const unsigned char* a, const unsigned char* b) {
    return static_cast<std::uint32_t>(squared_difference(a[0], b[0]) + squared_difference(a[1], b[1]) +
                                      squared_difference(a[2], b[2]) + 2 * squared_difference(a[3], b[3]));
}

std::uint32_t weighted_cost(const unsigned char* a, const unsigned char* b, const palette_order_settings& order) {
    auto sq = [&](int c) { return static_cast<float>(squared_difference(a[c], b[c])); };
    float alpha_blue = 2.0f * order.weight3 * sq(3) + order.weight2 * sq(2);
    float green_red = order.weight1 * sq(1) + order.weight0 * sq(0);
    return truncate_to_u32(alpha_blue + green_red);
}

// Links the keys into a chain that starts with keys[start]: each next place takes the entry of
// lowest cost to the one before it (the first on equal costs). Each key gets its place in the
// chain in bits 40-47, so that sorting keeps the chain order below the opaque flag.
template <typename cost_function>
void build_chain(key_array& keys, std::size_t n, std::size_t start, const unsigned char* palette, cost_function cost) {
    std::swap(keys[0], keys[start]);
    for (std::size_t p = 0; p + 1 < n; ++p) {
        keys[p] |= std::uint64_t{p} << chain_shift;
        const unsigned char* current = entry_of(palette, keys[p]);
        std::uint32_t best = chain_cost_bound;
        std::size_t choice = p + 1;
        for (std::size_t q = p + 1; q < n; ++q) {
            std::uint32_t c = cost(current, entry_of(palette, keys[q]));
            if (c < best) {
                best = c;
                choice = q;
            }
        }
        std::swap(keys[p + 1], keys[choice]);
    }
    keys[n - 1] |= std::uint64_t{n - 1} << chain_shift;
}

// Mode 3 starts from the entry of the smallest key, opaque flag aside (the largest with
// `descending`).
std::size_t chain_start(const key_array& keys, std::size_t n, bool descending) {
    std::size_t start = 0;
    for (std::size_t i = 1; i < n; ++i) {
        std::uint64_t candidate = keys[i] & ~opaque_bit;
        std::uint64_t held = keys[start] & ~opaque_bit;
        if (descending ? candidate > held : candidate < held) start = i;
    }
    return start;
}

void make_keys(key_array& keys, std::size_t n, const unsigned char* palette, const palette_order_settings& order) {
    switch (order.order_mode) {
        case rule_translucent_first:
        case rule_nearest_chain:
            for (std::size_t i = 0; i < n; ++i) keys[i] = i | opaque_flag(palette + i * palette_entry_bytes);
            break;
        case rule_key_sort:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint64_t key = built_key(palette, i, order);
                if (order.descending == 1) key ^= descending_mask;
                // The alpha goes in again: without `descending` mode 1 always sorts by alpha
                // below the colour, with it these bits end up all ones.
                keys[i] = key | std::uint64_t{palette[i * palette_entry_bytes + 3]} << alpha_shift;
            }
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) keys[i] = built_key(palette, i, order);
            break;
    }
}

}  // namespace

yuv_bytes palette_yuv(unsigned r, unsigned g, unsigned b) {
    double R = r, G = g, B = b;
    double y = 0.299 * R + 0.587 * G + 0.114 * B;
    double u = (-0.14713 * R + 0.436 * B + (111.18 - 0.28886 * G)) * 1.146788990825688;
    double v = (0.615 * R + 156.825 - (0.51499 * G + 0.10001 * B)) * 0.8130081300813008;
    return {truncate_to_byte(y), truncate_to_byte(u), truncate_to_byte(v)};
}

void order_by_keys(unsigned char* palette, std::size_t n, const palette_order_settings& order) {
    n = std::min(n, max_palette_entries);
    if (n < 2) return;
    key_array keys{};
    make_keys(keys, n, palette, order);
    if (order.order_mode == rule_nearest_chain) {
        build_chain(keys, n, 0, palette, nearest_cost);
    } else if (order.order_mode == rule_weighted_key_chain) {
        build_chain(keys, n, chain_start(keys, n, order.descending == 1), palette,
                    [&order](const unsigned char* a, const unsigned char* b) { return weighted_cost(a, b, order); });
    }
    std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
    unsigned char sorted[palette_table_bytes];
    for (std::size_t k = 0; k < n; ++k) {
        std::memcpy(sorted + k * palette_entry_bytes, entry_of(palette, keys[k]), palette_entry_bytes);
    }
    std::memcpy(palette, sorted, n * palette_entry_bytes);
}

}  // namespace lodepng
