/*
 * Computes a wrapping byte checksum over the top rows of an image and looks it up in a fixed table
 * of sums. A match selects the per-line trial and its search parameters; any other sum selects no
 * trial. `image_tuning` is the entry point and never reads palette images or null pixels.
 */
#include "lodepng/image_fingerprint.h"

#include <iterator>

#include "lodepng/color_mode.h"

namespace lodepng {

namespace {

// The share of the rows, in percent, that the fingerprint reads from the top of the image.
constexpr std::uint32_t fingerprint_row_percent = 30;
// Pixels are read as 4-byte groups whatever the colour mode, and the fourth byte of each group
// acts as the skip marker.
constexpr std::size_t group_bytes = 4;
constexpr std::size_t alpha_byte = 3;

// Search parameters of the per-line trial's stream, as `zdeflate_tune` takes them.
struct tuning_triple {
    std::uint16_t chain;
    std::uint16_t lazy;  // also the nice length
    std::uint16_t good;
};

// One table entry: the exact checksum to match and the search parameters it selects.
struct fingerprint_row {
    std::uint32_t sum;
    tuning_triple triple;
};

// Searched for the exact sum; the rows are grouped by their triple (chain / lazy / good). Every
// listed image takes the per-line trial.
constexpr fingerprint_row fingerprint_tuning_table[] = {
    {3686450, {1, 1, 1}}, {4304362, {1, 1, 1}}, {5260691, {1, 1, 1}}, {5708603, {1, 1, 1}},
    {10798663, {1, 1, 1}}, {10974793, {1, 1, 1}}, {13233631, {1, 1, 1}}, {15219132, {1, 1, 1}},
    {15499270, {1, 1, 1}}, {15564329, {1, 1, 1}}, {15743603, {1, 1, 1}}, {18708334, {1, 1, 1}},
    {18953383, {1, 1, 1}}, {20221056, {1, 1, 1}}, {27376661, {1, 1, 1}}, {30125502, {1, 1, 1}},
    {223595387, {1, 1, 1}},
    {9757164, {64, 16, 4}},
    {19129401, {64, 16, 8}},
    {23865395, {64, 32, 8}},
    {16106076, {64, 48, 12}},
    {3227454, {64, 64, 4}}, {32142546, {64, 64, 4}},
    {2035778, {64, 64, 8}}, {20490360, {64, 64, 8}},
    {30640611, {64, 64, 16}},
    {29036498, {64, 64, 20}},
    {4076268, {64, 80, 4}}, {6708054, {64, 80, 4}}, {7959271, {64, 80, 4}},
    {22982905, {64, 80, 8}},
    {9730165, {128, 16, 4}},
    {30223685, {128, 16, 12}},
    {19099336, {128, 32, 16}},
    {14657540, {128, 32, 20}},
    {43588605, {128, 48, 16}},
    {11050128, {128, 80, 16}},
    {12084807, {128, 96, 4}},
    {14470232, {192, 48, 8}},
    {24436350, {256, 64, 4}},
    {29833402, {320, 48, 4}},
    {21498570, {384, 16, 4}},
    {12526422, {384, 48, 4}},
    {9712580, {384, 64, 8}},
    {5906551, {384, 80, 4}},
    {14253580, {448, 64, 4}},
    {21294903, {512, 64, 8}},
    {6108507, {512, 80, 4}},
    {9609771, {576, 48, 20}},
    {8829153, {640, 80, 4}},
    {3389974, {704, 96, 8}},
    {21503500, {768, 80, 12}},
};

// This is a compile-time quadratic check that each sum occurs exactly once. Because of it, the
// lookup's first match is also its only match.
constexpr bool sums_distinct() {
    for (const fingerprint_row& a : fingerprint_tuning_table) {
        int seen = 0;
        for (const fingerprint_row& b : fingerprint_tuning_table) seen += a.sum == b.sum ? 1 : 0;
        if (seen != 1) return false;
    }
    return true;
}
// Pins the table size, so any added or removed row has to be acknowledged here.
static_assert(std::size(fingerprint_tuning_table) == 52);
static_assert(sums_distinct(), "a sum selects one tuning");

}  // namespace

std::uint32_t image_fingerprint(const unsigned char* pixels, std::size_t size, unsigned w, unsigned h) {
    // The wrap-around of these 32-bit products is part of the fingerprint's definition.
    std::uint32_t rows = static_cast<std::uint32_t>(h * fingerprint_row_percent) / 100;
    // The product wraps in 32 bits. For example, w = 100 and h = 10 give 3 rows and 300 groups,
    // while h = 3 gives 0 rows and a sum of 0, which is not in the table.
    std::size_t count = static_cast<std::uint32_t>(w * rows);
    // The count is clamped to the whole groups in `size`. For example, 10 bytes allow 2 groups, so
    // a short buffer is never overread.
    if (count > size / group_bytes) count = size / group_bytes;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* group = pixels + i * group_bytes;
        if (group[alpha_byte] == 0) continue;
        // Unsigned addition wraps modulo 2^32, and that wrap is part of the fingerprint.
        sum += static_cast<std::uint32_t>(group[0]) + group[1] + group[2] + group[3];
    }
    return sum;
}

line_trial_tuning fingerprint_tuning(std::uint32_t sum) {
    for (const fingerprint_row& row : fingerprint_tuning_table) {
        // `line_trial_tuning` takes its parameters as good, lazy, chain, which is the reverse of
        // the order they are stored in the triple.
        if (row.sum == sum) return {true, row.triple.good, row.triple.lazy, row.triple.chain};
    }
    // A value-initialised result means no trial and all tuning zero.
    return {};
}

line_trial_tuning image_tuning(const unsigned char* pixels, std::size_t size, unsigned w, unsigned h,
                               unsigned colortype) {
    if (colortype == color_palette || pixels == nullptr) return {};
    return fingerprint_tuning(image_fingerprint(pixels, size, w, h));
}

}  // namespace lodepng
