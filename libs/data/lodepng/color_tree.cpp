/*
 * Builds and queries the palette lookup tree. build resets the pool to a lone root and calls
 * insert once per palette entry; insert and find walk the same eight slots chosen by child_slot,
 * so a colour is found exactly when its full path was created. Nodes refer to each other by pool
 * index, never by pointer.
 */
#include "lodepng/color_tree.h"

#include <algorithm>
#include <new>

#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

// The slot at one level is made from bit `level` of each channel; for r=1, g=0, b=1, a=1 at level
// 0 it is 8+0+2+1=11.
unsigned child_slot(unsigned char r, unsigned char g, unsigned char b, unsigned char a, int level) {
    return 8 * ((r >> level) & 1u) + 4 * ((g >> level) & 1u) + 2 * ((b >> level) & 1u) + ((a >> level) & 1u);
}

}  // namespace

unsigned color_tree::build(const color_mode& palette_mode) {
    // A 4-bit palette reaches only 2^4 = 16 entries; from 8 bits on, it reaches the full table.
    std::size_t reachable = palette_mode.bitdepth >= 8 ? max_palette_entries : std::size_t{1} << palette_mode.bitdepth;
    std::size_t entries = std::min({palette_mode.palettesize, reachable, max_palette_entries});
    // A missing palette leaves only the root, so every find returns -1.
    if (palette_mode.palette == nullptr) entries = 0;
    nodes_.clear();
    try {
        // Each entry adds at most one node per level below the root.
        nodes_.reserve(1 + entries * levels);
        nodes_.push_back(node{});
    } catch (const std::bad_alloc&) {
        return error_out_of_memory;
    }
    // The root must start with no children before the first insertion reads them.
    std::fill(std::begin(nodes_[0].child), std::end(nodes_[0].child), -1);
    nodes_[0].index = -1;
    for (std::size_t i = 0; i < entries; ++i) {
        const unsigned char* e = palette_mode.palette + i * palette_entry_bytes;
        insert(e[0], e[1], e[2], e[3], static_cast<int>(i));
    }
    return error_none;
}

void color_tree::insert(unsigned char r, unsigned char g, unsigned char b, unsigned char a, int index) {
    std::size_t current = 0;
    for (int level = 0; level < levels; ++level) {
        unsigned slot = child_slot(r, g, b, a, level);
        if (nodes_[current].child[slot] < 0) {
            // The pool was reserved for every node the palette can need: this never reallocates.
            nodes_.push_back(node{});
            node& fresh = nodes_.back();
            std::fill(std::begin(fresh.child), std::end(fresh.child), -1);
            fresh.index = -1;
            nodes_[current].child[slot] = static_cast<std::int32_t>(nodes_.size() - 1);
        }
        current = static_cast<std::size_t>(nodes_[current].child[slot]);
    }
    nodes_[current].index = index;
}

int color_tree::find(unsigned char r, unsigned char g, unsigned char b, unsigned char a) const {
    std::size_t current = 0;
    for (int level = 0; level < levels; ++level) {
        std::int32_t next = nodes_[current].child[child_slot(r, g, b, a, level)];
        // A missing child ends the walk early, because no palette entry was inserted along this
        // path.
        if (next < 0) return -1;
        current = static_cast<std::size_t>(next);
    }
    return nodes_[current].index;
}

}  // namespace lodepng
