// Colour quantiser timings on a 12-megapixel synthetic photo-like image: palette selection with
// plain mapping, the same with dithering, and the nearest-entry search that dithering runs per
// pixel, by the k-d tree and by a full scan of the palette. Prints one table.
//
//   build/release/bench/quantiser/quantiser_bench [width height entries]
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "core/quantiser/palette_kdtree.h"
#include "core/quantiser/palettization.h"

namespace {

// Best of this many runs, so that one disturbed run does not set the figure.
constexpr int runs = 2;

// Runs `work` `runs` times and returns the shortest wall time in seconds; whatever `work` writes
// keeps the value from its last run.
double seconds_of(const std::function<void()>& work) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Smooth light falling over broad shapes, with sensor-like noise and a translucent vignette:
// about as many distinct colours per megapixel as a real photograph.
std::vector<unsigned char> photo_like(std::uint32_t width, std::uint32_t height) {
    // A fixed seed gives the same image, and so the same palette and timings, on every run.
    std::mt19937 generator(12);
    std::vector<unsigned char> rgba(std::size_t {width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double light = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v) * std::cos(4.0 * v - 2.0 * u);
            // Only the top 35% of rows get a sky term, fading from 1 at the top edge to 0.65 at v
            // = 0.35 and then dropping to nothing.
            const double sky = v < 0.35 ? 1.0 - v : 0.0;
            // One noise value in [-3, 3] per pixel, shared by the three colour channels and by the
            // alpha of the vignette.
            const int noise = static_cast<int>(generator() % 7) - 3;
            auto channel = [&](double value) {
                return static_cast<unsigned char>(std::clamp(static_cast<int>(value * 255.0) + noise, 0, 255));
            };
            const double dx = u - 0.5, dy = v - 0.5;
            unsigned char* p = &rgba[(std::size_t {y} * width + x) * 4];
            p[0] = channel(0.2 + 0.7 * light * (1.0 - sky) + 0.3 * sky);
            p[1] = channel(0.15 + 0.6 * light * u + 0.4 * sky);
            p[2] = channel(0.1 + 0.5 * (1.0 - light) * v + 0.8 * sky);
            // Pixels more than about 0.447 (the square root of 0.2) from the centre, in units of
            // width and height, get alpha near 204 (0.8 × 255, plus noise); the rest stay opaque.
            p[3] = dx * dx + dy * dy > 0.2 ? channel(0.8) : 255;
        }
    return rgba;
}

std::size_t distinct_colours(const std::vector<unsigned char>& rgba) {
    // Each pixel packs into one key with red in the top byte, so (1, 2, 3, 255) becomes
    // 0x010203FF; sorting then std::unique leaves one key per distinct RGBA value.
    std::vector<std::uint32_t> keys(rgba.size() / 4);
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = std::uint32_t {rgba[4 * i]} << 24 | std::uint32_t {rgba[4 * i + 1]} << 16 |
                  std::uint32_t {rgba[4 * i + 2]} << 8 | rgba[4 * i + 3];
    std::sort(keys.begin(), keys.end());
    return static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// Checks every entry and keeps the first with the smallest squared distance; the strict < lets no
// later tie replace it.
unsigned scan_nearest(const std::vector<rgba_colour>& palette, const rgba_colour& q) {
    unsigned best = 0;
    std::int32_t best_distance = unmeasured_distance;
    for (unsigned e = 0; e < palette.size(); ++e) {
        const std::int32_t d = squared_distance(palette[e], q);
        if (d < best_distance) {
            best_distance = d;
            best = e;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Width and height are read only when both are given; a single argument leaves the 4000 x 3000
    // default.
    const std::uint32_t width = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 4000;
    const std::uint32_t height = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 3000;
    const auto entries = static_cast<std::uint16_t>(argc > 3 ? std::atoi(argv[3]) : 256);
    const std::size_t pixels = std::size_t {width} * height;

    const std::vector<unsigned char> rgba = photo_like(width, height);
    std::vector<unsigned char> indices(pixels);
    std::array<unsigned char, palette_buffer_bytes> palette_bytes {};
    std::printf("%u x %u pixels (%.1f MP), %zu distinct colours, %u entries asked\n\n", width, height,
                pixels / 1e6, distinct_colours(rgba), entries);

    palettization_result result {};
    // Both calls write the same `result`, indices and palette buffer; the dithered one runs last,
    // so its outcome is the one checked and used below.
    const double plain = seconds_of([&] {
        result = palettization(rgba, indices, palette_bytes, width, height, entries, 0.0f);
    });
    const double dithered = seconds_of([&] {
        result = palettization(rgba, indices, palette_bytes, width, height, entries, 0.75f);
    });
    if (result.status != palettization_status::ok) return 1;

    // The buffer holds 4 bytes per entry, so result.palette_bytes / 4 entries are copied out.
    std::vector<rgba_colour> palette(result.palette_bytes / 4);
    for (std::size_t k = 0; k < palette.size(); ++k)
        std::copy_n(palette_bytes.begin() + 4 * k, 4, palette[k].begin());
    std::vector<rgba_colour> queries(pixels);
    // Queries are built before timing, so both searches time only the lookups on the unquantised
    // pixels.
    for (std::size_t i = 0; i < pixels; ++i) std::copy_n(rgba.begin() + 4 * i, 4, queries[i].begin());
    kd_tree tree;
    build_kd_tree(palette, tree);
    std::uint64_t checksum_tree = 0, checksum_scan = 0;
    const double by_tree = seconds_of([&] {
        // Reset inside the lambda so each repeated run sums from zero and the two checksums stay
        // comparable.
        checksum_tree = 0;
        for (const rgba_colour& q : queries) checksum_tree += kd_tree_nearest_entry(tree, q);
    });
    const double by_scan = seconds_of([&] {
        checksum_scan = 0;
        for (const rgba_colour& q : queries) checksum_scan += scan_nearest(palette, q);
    });
    // A different sum means the tree and the scan chose different entries for at least one pixel.
    if (checksum_tree != checksum_scan) return 1;

    std::printf("%-44s %10s %12s\n", "step", "seconds", "ns / pixel");
    // Cost per pixel in nanoseconds: 0.6 s over 12,000,000 pixels prints 50.0.
    auto row = [&](const char* name, double s) { std::printf("%-44s %10.3f %12.1f\n", name, s, s * 1e9 / pixels); };
    row("palette selection + plain mapping", plain);
    row("palette selection + dithering (0.75)", dithered);
    row("nearest entry, k-d tree", by_tree);
    row("nearest entry, full scan", by_scan);
    std::printf("\n%zu entries; k-d tree %.1fx faster than the scan\n", palette.size(), by_scan / by_tree);
    return 0;
}
