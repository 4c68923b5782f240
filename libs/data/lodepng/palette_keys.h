// The key-sorting palette orders: every entry gets a 64-bit sort key made of its old index, its
// alpha, its luma and chroma, its place in a chain and an opaque flag, and the entries are
// sorted by key. The chains (modes 2 and 3) link each entry to the nearest of those left, so
// that similar colours get neighbouring indices.
//
// Key bits: 0-7 old index (keeps every key distinct), 8-15 alpha, 16-23 V, 24-31 U, 32-39 Y,
// 40-47 place in a chain, 63 set for a fully opaque entry (so opaque entries sort last).
//
// Works on a stack array of at most 256 keys: never allocates, prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lodepng/encoder.h"

namespace lodepng {

// The luma and chroma bytes of an RGB colour, as the sort keys hold them.
struct yuv_bytes {
    unsigned y, u, v;
};
[[nodiscard]] yuv_bytes palette_yuv(unsigned r, unsigned g, unsigned b);

// Reorders the `n` RGBA entries at `palette` (n at most 256) by the key-sorting rule of
// `order.order_mode`: 1 (key sort, `descending` inverts the colour part), 2 (nearest-neighbour
// chain), 3 (weighted chain on the keys), 4 (translucent entries first); any other mode sorts
// by the plain keys.
void order_by_keys(unsigned char* palette, std::size_t n, const palette_order_settings& order);

}  // namespace lodepng
