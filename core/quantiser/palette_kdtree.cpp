#include "core/quantiser/palette_kdtree.h"

#include <algorithm>

namespace {

// The channel whose values spread widest over the range; the first such channel on a tie.
std::uint8_t widest_axis(const kd_tree& tree, unsigned first, unsigned end) {
    std::uint8_t axis = 0;
    int widest = -1;
    for (int channel = 0; channel < rgba_channels; ++channel) {
        int low = 255, high = 0;
        for (unsigned i = first; i < end; ++i) {
            const int v = tree.palette[tree.order[i]][channel];
            low = std::min(low, v);
            high = std::max(high, v);
        }
        if (high - low > widest) {
            widest = high - low;
            axis = static_cast<std::uint8_t>(channel);
        }
    }
    return axis;
}

}  // namespace

void build_kd_tree(std::span<const rgba_colour> palette, kd_tree& tree) {
    std::copy(palette.begin(), palette.end(), tree.palette.begin());
    for (unsigned e = 0; e < palette.size(); ++e) tree.order[e] = static_cast<std::uint8_t>(e);
    tree.node_count = 0;
    kd_tree_build(tree, 0, static_cast<unsigned>(palette.size()));
}

std::uint16_t kd_tree_build(kd_tree& tree, unsigned first, unsigned end) {
    const std::uint16_t number = tree.node_count++;
    kd_node& node = tree.nodes[number];
    if (end - first <= kd_leaf_entries) {
        node = {true, 0, 0, static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(end), 0, 0};
        return number;
    }
    const std::uint8_t axis = widest_axis(tree, first, end);
    // After the partition no entry before the middle is greater on the axis and none after it
    // smaller: the search relies on exactly that to skip a side.
    const unsigned middle = (first + end) / 2;
    std::nth_element(tree.order.begin() + first, tree.order.begin() + middle, tree.order.begin() + end,
                     [&](std::uint8_t a, std::uint8_t b) { return tree.palette[a][axis] < tree.palette[b][axis]; });
    const std::uint8_t split = tree.palette[tree.order[middle]][axis];
    const std::uint16_t left = kd_tree_build(tree, first, middle);
    const std::uint16_t right = kd_tree_build(tree, middle, end);
    tree.nodes[number] = {false, axis, split, 0, 0, left, right};
    return number;
}

void kd_tree_nearest(const kd_tree& tree, std::uint16_t node_number, const rgba_colour& q, unsigned& best_entry,
                     std::int32_t& best_distance) {
    const kd_node& node = tree.nodes[node_number];
    if (node.leaf) {
        for (unsigned i = node.first; i < node.end; ++i) {
            const unsigned e = tree.order[i];
            const std::int32_t d = squared_distance(q, tree.palette[e]);
            if (d < best_distance || (d == best_distance && e < best_entry)) {
                best_distance = d;
                best_entry = e;
            }
        }
        return;
    }
    const int diff = static_cast<int>(q[node.axis]) - static_cast<int>(node.split);
    const bool left_first = diff <= 0;
    kd_tree_nearest(tree, left_first ? node.left : node.right, q, best_entry, best_distance);
    // Every entry on the other side is at least |diff| away on this axis alone. An entry at
    // exactly that distance can still win on its lower number, hence >= and not >.
    if (best_distance >= diff * diff)
        kd_tree_nearest(tree, left_first ? node.right : node.left, q, best_entry, best_distance);
}

unsigned kd_tree_nearest_entry(const kd_tree& tree, const rgba_colour& q) {
    unsigned best_entry = 0;
    std::int32_t best_distance = unmeasured_distance;
    kd_tree_nearest(tree, 0, q, best_entry, best_distance);
    return best_entry;
}
