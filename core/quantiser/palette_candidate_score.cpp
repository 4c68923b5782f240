#include "core/quantiser/palette_candidate_score.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Cell widths by cell_sizes index, and the bits each drops from every channel.
constexpr std::array<unsigned, cell_sizes> cell_width = {4, 8, 16};
constexpr std::array<unsigned, cell_sizes> cell_dropped_bits = {2, 3, 4};

// The cell code interleaves the four channels bit by bit, most significant first, in the order
// R, G, B, A: bit 7 of R is bit 31 of the code and bit 0 of A is bit 0. Dropping the lowest
// 4 x n bits leaves the cell 2^n wide on every axis, so the three cell sizes share one code.
constexpr std::array<std::uint32_t, 256> spread_bits = [] {
    std::array<std::uint32_t, 256> table {};
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned bit = 0; bit < 8; ++bit) table[v] |= ((v >> bit) & 1u) << (4 * bit);
    return table;
}();

std::uint32_t interleaved_code(const rgba_colour& c) {
    return spread_bits[c[0]] << 3 | spread_bits[c[1]] << 2 | spread_bits[c[2]] << 1 | spread_bits[c[3]];
}

std::uint32_t cell_code(std::uint32_t interleaved, std::size_t size) {
    return interleaved >> (rgba_channels * cell_dropped_bits[size]);
}

std::size_t cell_count(std::size_t size) {
    return std::size_t {1} << (32 - rgba_channels * cell_dropped_bits[size]);
}

// A squared RGBA distance times this, square-rooted, is a little under the per-channel
// difference (0.89 of it when all four channels differ alike): radii and distances are then
// compared in channel steps.
constexpr double distance_to_radius_scale = 0.2;

std::uint32_t radius_of(std::int64_t squared) {
    return static_cast<std::uint32_t>(std::sqrt(distance_to_radius_scale * static_cast<double>(squared)) + 0.5);
}

std::uint8_t cell_radius(const rgba_colour& c, std::size_t size) {
    const unsigned width = cell_width[size];
    std::int64_t sum = 0;
    for (int channel = 0; channel < rgba_channels; ++channel) {
        const unsigned offset = c[channel] % width;
        const std::int64_t to_far_edge = std::max(offset, width - 1 - offset);
        sum += to_far_edge * to_far_edge;
    }
    return static_cast<std::uint8_t>(radius_of(sum));
}

// Pixel sums per cell. The 4-wide table has 2^24 cells of which an image touches few: zeroed
// pages from calloc cost nothing until written, where a cleared vector would write all 64 MB.
struct free_deleter {
    void operator()(std::uint32_t* p) const { std::free(p); }
};
using cell_sums = std::unique_ptr<std::uint32_t[], free_deleter>;

cell_sums zeroed_cell_sums(std::size_t cells) {
    cell_sums sums(static_cast<std::uint32_t*>(std::calloc(cells, sizeof(std::uint32_t))));
    if (!sums) throw std::bad_alloc();
    return sums;
}

}  // namespace

std::vector<cell_neighbourhood> measure_cell_neighbourhoods(std::span<const rgba_colour> colours,
                                                            std::span<const std::uint32_t> counts,
                                                            std::span<const std::uint8_t> in_palette) {
    std::array<cell_sums, cell_sizes> sums;
    for (std::size_t s = 0; s < cell_sizes; ++s) sums[s] = zeroed_cell_sums(cell_count(s));
    // Sums stay within 32 bits: they add up pixels, and an image has fewer than 2^32.
    for (std::size_t j = 0; j < colours.size(); ++j) {
        if (in_palette[j]) continue;
        const std::uint32_t code = interleaved_code(colours[j]);
        for (std::size_t s = 0; s < cell_sizes; ++s) sums[s][cell_code(code, s)] += counts[j];
    }

    std::vector<cell_neighbourhood> out(colours.size(), cell_neighbourhood {});
    for (std::size_t j = 0; j < colours.size(); ++j) {
        if (in_palette[j]) continue;
        const std::uint32_t code = interleaved_code(colours[j]);
        std::uint32_t inner = counts[j];
        for (std::size_t s = 0; s < cell_sizes; ++s) {
            const std::uint32_t cell = sums[s][cell_code(code, s)];
            out[j].ring_count[s] = cell - inner;
            out[j].radius[s] = cell_radius(colours[j], s);
            inner = cell;
        }
    }
    return out;
}

std::uint64_t candidate_score(std::uint32_t count, std::int32_t distance, const cell_neighbourhood& neighbourhood) {
    const std::uint64_t reach = radius_of(distance);
    std::uint64_t score = std::uint64_t {count} * reach;
    for (std::size_t s = 0; s < cell_sizes; ++s) {
        const std::uint64_t radius = neighbourhood.radius[s];
        if (reach > radius) score += std::uint64_t {neighbourhood.ring_count[s]} * (reach - radius);
    }
    return score;
}
