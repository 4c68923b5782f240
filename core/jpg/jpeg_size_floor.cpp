#include "core/jpg/jpeg_size_floor.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A JPEG Huffman symbol is one byte: four bits of zero run, four of coefficient size.
constexpr int symbol_count = 256;
constexpr int end_of_block = 0x00;
constexpr int sixteen_zeros = 0xF0;
constexpr int longest_run = 15;
constexpr int bits_per_byte = 8;
// The symbols of part of the blocks have a floor of their own, which the blocks not yet
// counted can only raise: the count stops as soon as it reaches the size asked about, looked
// at after this many rows of blocks (a look costs some hundred logarithms).
constexpr JDIMENSION rows_between_checks = 16;

// The position in a block (row by row) of each coefficient in zig-zag order, the order in
// which the coding meets them: up and down the anti-diagonals from the DC term.
constexpr std::array<int, DCTSIZE2> zigzag_positions = [] {
    std::array<int, DCTSIZE2> positions {};
    int next = 0;
    for (int diagonal = 0; diagonal < 2 * DCTSIZE - 1; ++diagonal) {
        for (int step = 0; step <= diagonal; ++step) {
            const int row = diagonal % 2 == 0 ? diagonal - step : step;
            const int column = diagonal - row;
            if (row < DCTSIZE && column < DCTSIZE) positions[next++] = row * DCTSIZE + column;
        }
    }
    return positions;
}();
static_assert(zigzag_positions[1] == 1 && zigzag_positions[2] == DCTSIZE && zigzag_positions[3] == 2 * DCTSIZE);
static_assert(zigzag_positions[DCTSIZE2 - 2] == DCTSIZE2 - 2 && zigzag_positions[DCTSIZE2 - 1] == DCTSIZE2 - 1);

// The zig-zag index of each position in a block.
constexpr std::array<int, DCTSIZE2> zigzag_indices = [] {
    std::array<int, DCTSIZE2> indices {};
    for (int k = 0; k < DCTSIZE2; ++k) indices[zigzag_positions[k]] = k;
    return indices;
}();

// A row's coefficients that are not zero, as the eight bits `row_pattern` folds them: column c
// at bit 2 c for the first four columns, at bit 2 (c - 4) + 1 for the last four.
constexpr int pattern_bit(int column) { return column < 4 ? 2 * column : 2 * (column - 4) + 1; }

// For each row of a block and each pattern of it, those coefficients as bits of their zig-zag
// indices.
constexpr int row_patterns = 1 << DCTSIZE;
using row_masks = std::array<std::array<std::uint64_t, row_patterns>, DCTSIZE>;
constexpr row_masks zigzag_row_masks = [] {
    row_masks masks {};
    for (int row = 0; row < DCTSIZE; ++row) {
        for (int pattern = 0; pattern < row_patterns; ++pattern) {
            for (int column = 0; column < DCTSIZE; ++column) {
                if ((pattern >> pattern_bit(column)) & 1) {
                    masks[row][pattern] |= std::uint64_t {1} << zigzag_indices[row * DCTSIZE + column];
                }
            }
        }
    }
    return masks;
}();

// Four coefficients (`c[0]` in the lowest bits) as the lanes of one word.
static_assert(sizeof(JCOEF) == sizeof(std::uint16_t));
std::uint64_t lanes_of_four(const JCOEF* c) {
    std::uint64_t lanes = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&lanes, c, sizeof lanes);  // the same lanes, in one load
    } else {
        for (int i = 0; i < 4; ++i) lanes |= std::uint64_t {static_cast<std::uint16_t>(c[i])} << (16 * i);
    }
    return lanes;
}

// The top bit of each 16-bit lane that is not zero, without a branch: set by the lane's own top
// bit or by the carry out of its lower fifteen, which any other bit gives.
std::uint64_t nonzero_lane_tops(std::uint64_t lanes) {
    constexpr std::uint64_t low_bits = 0x7FFF7FFF7FFF7FFFull;
    constexpr std::uint64_t top_bits = 0x8000800080008000ull;
    return (((lanes & low_bits) + low_bits) | lanes) & top_bits;
}

// The eight coefficients of a row that are not zero, folded as `pattern_bit` says: the lane tops
// of the first four columns down to bits 0, 16, 32, 48, of the last four to 1, 17, 33, 49, then
// the four pairs together into the low byte (the shifts move no other bit there).
unsigned row_pattern(const JCOEF* row) {
    constexpr int lane_bits = 16;
    const std::uint64_t pairs = (nonzero_lane_tops(lanes_of_four(row)) >> (lane_bits - 1)) |
                                (nonzero_lane_tops(lanes_of_four(row + 4)) >> (lane_bits - 2));
    const std::uint64_t folded = pairs | (pairs >> (lane_bits - 2)) | (pairs >> (2 * lane_bits - 4)) |
                                 (pairs >> (3 * lane_bits - 6));
    return static_cast<unsigned>(folded & (row_patterns - 1));
}

// Bit k set for each coefficient at zig-zag index k that is not zero.
std::uint64_t nonzero_zigzag_mask(const JCOEF* block) {
    std::uint64_t mask = 0;
    for (int row = 0; row < DCTSIZE; ++row) mask |= zigzag_row_masks[row][row_pattern(block + row * DCTSIZE)];
    return mask;
}

// The size (bit count of the magnitude) of each coefficient value the range check lets through,
// indexed by the value plus `size_offset`.
constexpr int size_offset = 1024;
constexpr std::array<std::uint8_t, 2 * size_offset> coefficient_sizes = [] {
    std::array<std::uint8_t, 2 * size_offset> sizes {};
    for (int value = -size_offset; value < size_offset; ++value) {
        sizes[value + size_offset] = static_cast<std::uint8_t>(std::bit_width(static_cast<unsigned>(std::abs(value))));
    }
    return sizes;
}();

using symbol_counts = std::array<std::uint64_t, symbol_count>;

// Counts the AC symbols of one block; returns its magnitude bits.
std::uint64_t count_block(const JCOEF* block, symbol_counts& counts) {
    constexpr unsigned run_bits = 4;
    std::uint64_t magnitude_bits = 0;
    std::uint64_t ac = nonzero_zigzag_mask(block) & ~std::uint64_t {1};
    unsigned last = 0;
    while (ac != 0) {
        const auto k = static_cast<unsigned>(std::countr_zero(ac));
        ac &= ac - 1;
        const unsigned run = k - last - 1;
        counts[sixteen_zeros] += run >> run_bits;
        const unsigned size = coefficient_sizes[static_cast<std::size_t>(block[zigzag_positions[k]] + size_offset)];
        ++counts[((run & longest_run) << run_bits) | size];
        magnitude_bits += size;
        last = k;
    }
    if (last != DCTSIZE2 - 1) ++counts[end_of_block];
    return magnitude_bits;
}

// The fewest bits any prefix code takes for these symbols: their Shannon entropy.
double entropy_bits(const symbol_counts& counts) {
    double total = 0;
    for (std::uint64_t n : counts) total += static_cast<double>(n);
    double bits = 0;
    for (std::uint64_t n : counts) {
        if (n != 0) bits += static_cast<double>(n) * std::log2(total / static_cast<double>(n));
    }
    return bits;
}

// The floor under the AC symbols counted: their entropy, or one bit for each that codes a
// coefficient.
double symbol_floor_bits(const symbol_counts& counts, jpeg_coding coding) {
    if (coding == jpeg_coding::sequential) return entropy_bits(counts);
    std::uint64_t coefficient_symbols = 0;
    for (int symbol = 0; symbol < symbol_count; ++symbol) {
        if (symbol != end_of_block && symbol != sixteen_zeros) coefficient_symbols += counts[symbol];
    }
    return static_cast<double>(coefficient_symbols);
}

}  // namespace

bool jpeg_coding_reaches(j_decompress_ptr source, jvirt_barray_ptr* coefficients, jpeg_coding coding,
                         std::uint64_t bytes) {
    const double wanted_bits = static_cast<double>(bytes) * bits_per_byte;
    double done_bits = 0;  // of the components counted whole
    for (int ci = 0; ci < source->num_components; ++ci) {
        const jpeg_component_info& component = source->comp_info[ci];
        symbol_counts counts {};
        std::uint64_t fixed_bits = 0;
        auto floor_bits = [&] { return done_bits + static_cast<double>(fixed_bits) + symbol_floor_bits(counts, coding); };
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*source->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(source),
                                                                    coefficients[ci], row, 1, FALSE);
            for (JDIMENSION x = 0; x < component.width_in_blocks; ++x) {
                // A DC symbol of one bit at least.
                fixed_bits += 1 + count_block(blocks[0][x], counts);
            }
            if ((row + 1) % rows_between_checks == 0 && floor_bits() >= wanted_bits) return true;
        }
        done_bits = floor_bits();
        if (done_bits >= wanted_bits) return true;
    }
    return false;
}
