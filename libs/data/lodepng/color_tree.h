// Lookup from an 8-bit RGBA colour to its palette index, used when pixels are converted to a
// palette mode. A 16-way tree of depth 8: the child taken at level k is made of bit k of R, G, B
// and A (8R + 4G + 2B + A, bit 0 first); the leaf after 8 levels holds the index. The nodes live
// in one pool sized for the palette before the first insertion, so building it allocates once
// and the whole tree is released with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lodepng/color_mode.h"

namespace lodepng {

class color_tree {
public:
    // Enters palette entries 0 .. min(palettesize, 2^bitdepth) - 1; a colour that appears twice
    // keeps the later index. Returns 0 or 83.
    [[nodiscard]] unsigned build(const color_mode& palette_mode);
    // The index of the colour, or -1 when the palette lacks it.
    [[nodiscard]] int find(unsigned char r, unsigned char g, unsigned char b, unsigned char a) const;

private:
    static constexpr int levels = 8;
    static constexpr int fanout = 16;
    struct node {
        std::int32_t child[fanout];  // pool index, -1 for none
        int index;                   // palette index at a leaf, -1 elsewhere
    };
    void insert(unsigned char r, unsigned char g, unsigned char b, unsigned char a, int index);
    std::vector<node> nodes_;
};

}  // namespace lodepng
