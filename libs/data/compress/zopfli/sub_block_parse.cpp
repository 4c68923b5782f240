// The per-sub-block rule.
#include "zopfli/sub_block_parse.h"

#include <utility>

#include "zopfli/block_size.h"
#include "zopfli/block_writer.h"
#include "zopfli/iterated_parse.h"

namespace {

// A block of few symbols spends a large share of its bits on the tree header, which fixed codes
// do without: try them too.
zopfli_status try_fixed_codes(const Zopflioptions& options, const unsigned char* data, std::uint64_t start,
                              std::uint64_t end, zopfli_lz77_store* store, int* block_type) {
    // A second, separate parse of the same range under fixed-code costs, with no neighbour kind
    // and no finder slot, so it stands on its own.
    zopfli_lz77_store fixed;
    ZOPFLI_TRY(zopfli_lz77_optimal_fixed(data, start, end, &fixed, 0, nullptr));
    double dynamic_bits = 0;
    double fixed_bits = 0;
    ZOPFLI_TRY(zopfli_calculate_block_size(*store, 0, store->size, zopfli_btype_dynamic, options.tree_mode,
                                           &dynamic_bits));
    ZOPFLI_TRY(zopfli_calculate_block_size(fixed, 0, fixed.size, zopfli_btype_fixed, options.tree_mode, &fixed_bits));
    // Ties go to fixed codes: on equal bit counts the dynamic parse is replaced by the fixed one,
    // and the block type follows it.
    if (dynamic_bits >= fixed_bits) {
        *store = std::move(fixed);
        *block_type = zopfli_btype_fixed;
    }
    return zopfli_status::ok;
}

}  // namespace

zopfli_status zopfli_parse_sub_block(const Zopflioptions& options, const unsigned char* data, std::uint64_t start,
                                     std::uint64_t end, const zopfli_symbol_stats& stats, bool first,
                                     std::uint8_t neighbour_kind, zopfli_finder_slot* slot,
                                     zopfli_lz77_store* store, int* block_type) {
    // A range that ends before it starts is a misuse of this function, so it is reported as an
    // internal fault rather than parsed.
    if (end < start) return zopfli_status::internal_fault;
    const std::uint64_t length = end - start;
    // The test is inclusive: with a limit of 1000, a 1000-byte sub-block still takes the single
    // fixed-cost parse, and only 1001 bytes or more get the iterated one.
    if (length <= static_cast<std::uint64_t>(options.min_optimal_length)) {
        *block_type = zopfli_btype_fixed;
        return zopfli_lz77_optimal_fixed(data, start, end, store, neighbour_kind, slot);
    }
    *block_type = zopfli_btype_dynamic;
    ZOPFLI_TRY(zopfli_lz77_optimal(options, data, start, end, first, stats, neighbour_kind, slot, store));
    // Only a parse with fewer store entries than the limit pays for the second parse and the two
    // size estimates.
    if (store->size < static_cast<std::uint64_t>(options.alt_parse_symbol_limit)) {
        ZOPFLI_TRY(try_fixed_codes(options, data, start, end, store, block_type));
    }
    return zopfli_status::ok;
}
