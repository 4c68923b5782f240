#include "core/jpg/jpeg_image_statistics.h"

#include <algorithm>

namespace {

constexpr std::uint64_t full_percent = 100;
// A pixel counts as a saturated blue edge when its blue sample exceeds red plus green by more
// than this margin (and by more than each of them alone).
constexpr int blue_margin = 50;
constexpr int blue_excess_threshold = 1;

struct neighbour_counts {
    std::uint64_t equal = 0;
    std::uint64_t different = 0;
    std::uint64_t edge_risk = 0;
};

// A blue pixel followed by a red- or green-dominated one bleeds under halved chroma; a dark
// one after it bleeds twice as badly.
std::uint64_t edge_risk(const std::uint8_t* p, const std::uint8_t* c) {
    auto excess = static_cast<std::int16_t>(int {p[2]} - p[0] - p[1] - blue_margin);
    if (p[2] <= std::max(p[0], p[1]) || excess <= blue_excess_threshold) return 0;
    std::uint64_t risk = 0;
    if (c[0] > std::max(c[1], c[2]) || c[1] > std::max(c[0], c[2])) ++risk;
    if (int {c[0]} + c[1] + c[2] < p[2]) ++risk;
    return risk;
}

}  // namespace

void measure_jpeg_statistics(std::span<const std::uint8_t> pixels, image_context& ctx) {
    const std::size_t step = ctx.channels;
    const std::uint64_t n = ctx.pixel_count;
    if (step < 3 || n == 0 || pixels.size() / step < n) return;

    neighbour_counts counts;
    const std::uint8_t* data = pixels.data();
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint8_t* c = data + k * step;
        if (c[0] != c[1] || c[0] != c[2]) ctx.grey = false;
        if (k == 0) continue;
        const std::uint8_t* p = c - step;
        if (p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) {
            ++counts.equal;
        } else {
            ++counts.different;
        }
        counts.edge_risk += edge_risk(p, c);
    }
    ctx.edge_risk_pixels = counts.edge_risk;
    ctx.equal_percent = std::min(full_percent, counts.equal * full_percent / n);
    ctx.differ_percent = std::min(full_percent, counts.different * full_percent / n);
    ctx.photo_like = ctx.equal_percent < ctx.differ_percent;
    // A grey picture has no colours for a profile to correct.
    if (ctx.grey) ctx.to_srgb = false;
}
