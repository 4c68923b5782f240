// A k-d tree over a palette of up to 256 RGBA entries, for the nearest-entry searches of
// dithering, where every pixel's adjusted colour is new. Each inner node splits its entries at
// the median of the channel with the widest spread; leaves of up to 8 entries are scanned. The
// search is exact: the entry at the smallest squared RGBA distance, the lowest entry number
// among equals, the same answer as a scan of the whole palette.
//
// Plain data of fixed size: building and searching never allocate, print or throw.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/quantiser/palette_selection.h"
#include "core/quantiser/rgba_colour.h"

// Ranges this small are cheaper to scan than to split further.
inline constexpr unsigned kd_leaf_entries = 8;

// Only a range above kd_leaf_entries is split, into halves of at least 4 entries, so a leaf
// holds at least 4 (unless the whole palette is one leaf): at most 64 leaves, 127 nodes.
inline constexpr unsigned kd_min_leaf_entries = (kd_leaf_entries + 1) / 2;
inline constexpr unsigned kd_max_nodes = 2 * (max_palette_entries / kd_min_leaf_entries) - 1;
static_assert(kd_max_nodes == 127);

struct kd_node {
    bool leaf;
    std::uint8_t axis;   // inner node: 0 R, 1 G, 2 B, 3 A
    std::uint8_t split;  // inner node: the median entry's value on that axis
    std::uint16_t first, end;  // leaf: a range of the entry list
    std::uint16_t left, right; // inner node: children
};

struct kd_tree {
    std::array<rgba_colour, max_palette_entries> palette;  // components by entry number
    std::array<std::uint8_t, max_palette_entries> order;   // entry numbers, grouped by leaf
    std::array<kd_node, kd_max_nodes> nodes;               // node 0 is the root
    std::uint16_t node_count;
};

// Builds the tree over `palette` (1 to max_palette_entries entries).
void build_kd_tree(std::span<const rgba_colour> palette, kd_tree& tree);

// Builds the node for the entry list's range [first, end) and returns its number.
std::uint16_t kd_tree_build(kd_tree& tree, unsigned first, unsigned end);

// Refines `best_entry` and `best_distance` with the entries under `node` nearer to `q` than
// the best so far (or as near, with a lower entry number). Start from the root with entry 0
// and unmeasured_distance.
void kd_tree_nearest(const kd_tree& tree, std::uint16_t node, const rgba_colour& q, unsigned& best_entry,
                     std::int32_t& best_distance);

// The nearest entry to `q`, searched from the root.
[[nodiscard]] unsigned kd_tree_nearest_entry(const kd_tree& tree, const rgba_colour& q);
