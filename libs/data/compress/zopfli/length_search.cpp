// Tighter limits flatten the code: a few long codes get shorter at the price of some short ones,
// which can shrink the header more than it grows the data. The search walks the limit down from
// 14 while that keeps paying, and stops at the first limit that costs more.
#include "zopfli/length_search.h"

#include <array>
#include <cstdint>

#include "zopfli/block_size.h"
#include "zopfli/code_lengths.h"
#include "zopfli/count_smoothing.h"
#include "zopfli/tree_encoding.h"

namespace {

// The header search every candidate is measured with: all option sets.
constexpr int exhaustive_tree_mode = 2;
// The tightest limit tried: 9 bits still code 512 symbols, more than the alphabet holds.
constexpr int tightest_limit = 9;

struct candidate {
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    std::uint64_t bits = 0;
};

zopfli_status measure(const zopfli_ll_counts& ll_counts, const zopfli_d_counts& d_counts,
                      const zopfli_ll_counts& ll_shape, const zopfli_d_counts& d_shape,
                      int maxbits, candidate* c) {
    ZOPFLI_TRY(zopfli_length_limited_code_lengths(ll_shape, maxbits, c->ll));
    ZOPFLI_TRY(zopfli_length_limited_code_lengths(d_shape, maxbits, c->d));
    std::uint64_t tree_bits = 0;
    ZOPFLI_TRY(zopfli_calculate_tree_size(c->ll, &c->d, exhaustive_tree_mode, &tree_bits, nullptr));
    c->bits = zopfli_block_symbol_cost(ll_counts, d_counts, c->ll, c->d) + tree_bits;
    return zopfli_status::ok;
}

}  // namespace

zopfli_status zopfli_search_final_lengths(const zopfli_ll_counts& ll_counts,
                                          const zopfli_d_counts& d_counts,
                                          zopfli_ll_lengths* ll_lengths,
                                          zopfli_d_lengths* d_lengths) {
    struct shape {
        zopfli_ll_counts ll;
        zopfli_d_counts d;
    };
    std::array<shape, 3> shapes = {{{ll_counts, d_counts}, {ll_counts, d_counts}, {ll_counts, d_counts}}};
    // Distance table first, as everywhere the counts are smoothed.
    ZOPFLI_TRY(zopfli_optimize_huffman_for_rle_exit(shapes[0].d));
    ZOPFLI_TRY(zopfli_optimize_huffman_for_rle_exit(shapes[0].ll));
    ZOPFLI_TRY(zopfli_optimize_huffman_for_rle(shapes[1].d));
    ZOPFLI_TRY(zopfli_optimize_huffman_for_rle(shapes[1].ll));

    candidate best;
    std::size_t best_shape = 0;
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        candidate c;
        ZOPFLI_TRY(measure(ll_counts, d_counts, shapes[s].ll, shapes[s].d, zopfli_max_code_bits, &c));
        // A later shape must be strictly cheaper.
        if (s == 0 || c.bits < best.bits) {
            best = c;
            best_shape = s;
        }
    }
    for (int maxbits = zopfli_max_code_bits - 1; maxbits >= tightest_limit; --maxbits) {
        candidate c;
        ZOPFLI_TRY(measure(ll_counts, d_counts, shapes[best_shape].ll, shapes[best_shape].d, maxbits, &c));
        if (c.bits < best.bits) {
            best = c;
        } else if (c.bits > best.bits) {
            break;
        }
    }
    *ll_lengths = best.ll;
    *d_lengths = best.d;
    return zopfli_status::ok;
}
