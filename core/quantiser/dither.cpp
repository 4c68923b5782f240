#include "core/quantiser/dither.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "core/quantiser/palette_kdtree.h"

namespace {

// Floyd-Steinberg: 7/16 to the next pixel of the row, 3/16, 5/16 and 1/16 to the cells behind,
// below and ahead of it in the next row (behind and ahead in the direction of travel).
constexpr float weight_ahead = 7.0f / 16.0f;
constexpr float weight_below_behind = 3.0f / 16.0f;
constexpr float weight_below = 5.0f / 16.0f;
constexpr float weight_below_ahead = 1.0f / 16.0f;

// The most error a channel takes when it is applied; what is stored is never clamped.
constexpr float max_applied_error = 16.0f;

// One error cell: R, G, B, A.
using error_cell = std::array<float, rgba_channels>;

// A row of error cells for pixels 0 .. width - 1 at cells 1 .. width, with one spare cell at
// each end that takes the error diffused beyond the row and is never read.
class error_row {
public:
    explicit error_row(std::size_t width) : cells_(width + 2, error_cell {}) {}
    error_cell& at(std::ptrdiff_t x) { return cells_[static_cast<std::size_t>(x + 1)]; }
    void clear() { std::fill(cells_.begin(), cells_.end(), error_cell {}); }

private:
    std::vector<error_cell> cells_;
};

float applied(float error) { return std::clamp(error, -max_applied_error, max_applied_error); }

// The colour plus its carried error, rounded and clamped to a channel value.
rgba_colour adjusted_colour(const rgba_colour& c, const error_cell& e) {
    rgba_colour v {};
    for (int ch = 0; ch < rgba_channels; ++ch) {
        const float value = std::trunc(static_cast<float>(c[ch]) + 0.5f + applied(e[ch]));
        v[ch] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
    return v;
}

void diffuse(const error_cell& error, error_row& current, error_row& next, std::ptrdiff_t x, std::ptrdiff_t dir) {
    for (int ch = 0; ch < rgba_channels; ++ch) {
        const float e = error[ch];
        current.at(x + dir)[ch] += weight_ahead * e;
        next.at(x - dir)[ch] += weight_below_behind * e;
        next.at(x)[ch] += weight_below * e;
        next.at(x + dir)[ch] += weight_below_ahead * e;
    }
}

}  // namespace

void dither_to_palette(std::span<const rgba_colour> colours, std::span<const std::uint32_t> pixel_colours,
                       std::span<std::uint8_t> indices, std::size_t width, std::size_t height,
                       std::span<const rgba_colour> palette, float strength) {
    kd_tree tree;
    build_kd_tree(palette, tree);
    error_row current(width);
    error_row next(width);
    for (std::size_t y = 0; y < height; ++y) {
        const bool forward = y % 2 == 0;
        const std::ptrdiff_t dir = forward ? 1 : -1;
        for (std::size_t i = 0; i < width; ++i) {
            const auto x = static_cast<std::ptrdiff_t>(forward ? i : width - 1 - i);
            const std::size_t p = y * width + static_cast<std::size_t>(x);
            const rgba_colour v = adjusted_colour(colours[pixel_colours[p]], current.at(x));
            const unsigned k = kd_tree_nearest_entry(tree, v);
            indices[p] = static_cast<std::uint8_t>(k);
            error_cell error {};
            for (int ch = 0; ch < rgba_channels; ++ch)
                error[ch] = (static_cast<float>(v[ch]) - static_cast<float>(palette[k][ch])) * strength;
            diffuse(error, current, next, x, dir);
        }
        std::swap(current, next);
        next.clear();
    }
}
