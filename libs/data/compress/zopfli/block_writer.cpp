// Block writing in three stages: check the store against the input, plan the block (code
// lengths, header options, exact size), then reserve exactly that many bits and write them.
// The size is computed after the final lengths are fixed, from the same lengths, header options
// and symbols the writer then uses, so the reservation is never short.
#include "zopfli/block_writer.h"

#include <array>
#include <utility>

#include "zopfli/block_size.h"
#include "zopfli/code_lengths.h"
#include "zopfli/length_search.h"
#include "zopfli/short_match_refinement.h"
#include "zopfli/tree_encoding.h"

namespace {

// The header search of the final lengths when the writer searches lengths itself.
constexpr int exhaustive_tree_mode = 2;
// Longest code plus extra bits of one length: a 15-bit code and 5 extra bits fit easily.
constexpr std::uint32_t max_length_code_bits = 25;

using block_plan = zopfli_block_plan;

// The store must reproduce data[start, start + length) symbol by symbol.
zopfli_status check_store(const zopfli_lz77_store& store, std::uint64_t length,
                          const unsigned char* data, std::uint64_t start) {
    if (store.kind != zopfli_store_kind::full || length > UINT64_MAX - start) {
        return zopfli_status::internal_fault;
    }
    const std::uint64_t end = start + length;
    std::uint64_t pos = start;
    for (std::uint64_t i = 0; i < store.size; ++i) {
        const std::uint16_t litlen = store.litlens[i];
        const std::uint16_t dist = store.dists[i];
        if (dist == 0) {
            if (litlen >= 256 || pos >= end || data[pos] != litlen) return zopfli_status::internal_fault;
            ++pos;
            continue;
        }
        if (litlen < zopfli_min_match || litlen > zopfli_max_match) return zopfli_status::internal_fault;
        ZOPFLI_TRY(zopfli_verify_len_dist(data, end, pos, dist, litlen));
        pos += litlen;
    }
    return pos == end ? zopfli_status::ok : zopfli_status::internal_fault;
}

// Every symbol the block uses must have a code.
zopfli_status check_coded(const zopfli_ll_counts& ll_counts, const zopfli_d_counts& d_counts,
                          const block_plan& plan) {
    for (int s = 0; s < zopfli_num_ll; ++s) {
        if (ll_counts[s] != 0 && plan.ll[s] == 0) return zopfli_status::internal_fault;
    }
    for (int s = 0; s < zopfli_num_d; ++s) {
        if (d_counts[s] != 0 && plan.d[s] == 0) return zopfli_status::internal_fault;
    }
    return zopfli_status::ok;
}

zopfli_status plan_fixed(const zopfli_lz77_store& store, block_plan* plan) {
    zopfli_fixed_code_lengths(&plan->ll, &plan->d);
    double bits = 0;
    ZOPFLI_TRY(zopfli_calculate_block_size(store, 0, store.size, zopfli_btype_fixed, 0, &bits));
    plan->bits = static_cast<std::uint64_t>(bits);
    return zopfli_status::ok;
}

zopfli_status lengths_of(const zopfli_lz77_store& store, block_plan* plan) {
    zopfli_ll_counts ll_counts;
    zopfli_d_counts d_counts;
    zopfli_lz77_histogram(store, 0, store.size, &ll_counts, &d_counts);
    std::uint64_t data_bits = 0;
    return zopfli_get_dynamic_lengths(ll_counts, d_counts, &plan->ll, &plan->d, &data_bits);
}

// Alternates replacing short matches under the current lengths (even steps) with building new
// lengths for the new symbols (odd steps), until a replacement step changes nothing or the
// rounds are used up.
zopfli_status refine(const Zopflioptions& options, zopfli_lz77_store* store,
                     const unsigned char* data, std::uint64_t start, block_plan* plan) {
    for (std::int32_t k = 0; k < options.literal_refine_rounds; ++k) {
        if (k % 2 == 0) {
            zopfli_lz77_store refined;
            bool replaced = false;
            ZOPFLI_TRY(zopfli_replace_short_matches(*store, plan->ll, plan->d, data, start,
                                                    &refined, &replaced));
            if (!replaced) break;
            *store = std::move(refined);
        } else {
            ZOPFLI_TRY(lengths_of(*store, plan));
        }
    }
    return zopfli_status::ok;
}

zopfli_status plan_dynamic(const Zopflioptions& options, zopfli_lz77_store* store,
                           const unsigned char* data, std::uint64_t start, block_plan* plan) {
    ZOPFLI_TRY(lengths_of(*store, plan));
    ZOPFLI_TRY(refine(options, store, data, start, plan));

    zopfli_ll_counts ll_counts;
    zopfli_d_counts d_counts;
    zopfli_lz77_histogram(*store, 0, store->size, &ll_counts, &d_counts);
    const bool search = options.exact_tree_each_round != 0;
    if (search) ZOPFLI_TRY(zopfli_search_final_lengths(ll_counts, d_counts, &plan->ll, &plan->d));
    zopfli_patch_distance_codes(&plan->d);
    // The header options are searched for the final lengths, so the block's size and the header
    // written agree.
    std::uint64_t tree_bits = 0;
    ZOPFLI_TRY(zopfli_calculate_tree_size(plan->ll, &plan->d,
                                          search ? exhaustive_tree_mode : options.tree_mode,
                                          &tree_bits, &plan->tree));
    ZOPFLI_TRY(check_coded(ll_counts, d_counts, *plan));
    plan->bits = zopfli_block_header_bits + tree_bits +
                 zopfli_block_symbol_cost(ll_counts, d_counts, plan->ll, plan->d);
    return zopfli_status::ok;
}

// Bit-reversed codes (DEFLATE sends Huffman codes most-significant bit first into a
// least-significant-first stream) with, for lengths, their extra bits appended.
struct symbol_codes {
    std::array<std::uint32_t, zopfli_num_ll> ll{};
    std::array<std::uint32_t, zopfli_num_d> d{};
    std::array<std::uint32_t, zopfli_max_match + 1> length_code{};
    std::array<std::uint32_t, zopfli_max_match + 1> length_bits{};
};

zopfli_status build_codes(const block_plan& plan, symbol_codes* codes) {
    ZOPFLI_TRY(zopfli_lengths_to_symbols(plan.ll, zopfli_max_code_bits, codes->ll));
    ZOPFLI_TRY(zopfli_lengths_to_symbols(plan.d, zopfli_max_code_bits, codes->d));
    for (int s = 0; s < zopfli_num_ll; ++s) {
        codes->ll[s] = zopfli_bit_writer::reverse_bits(codes->ll[s], static_cast<int>(plan.ll[s]));
    }
    for (int s = 0; s < zopfli_num_d; ++s) {
        codes->d[s] = zopfli_bit_writer::reverse_bits(codes->d[s], static_cast<int>(plan.d[s]));
    }
    for (int len = zopfli_min_match; len <= zopfli_max_match; ++len) {
        const int s = zopfli_length_symbol(len);
        if (plan.ll[s] == 0) continue;
        const std::uint32_t bits = plan.ll[s] + static_cast<std::uint32_t>(zopfli_length_extra_bits(len));
        if (bits > max_length_code_bits) return zopfli_status::internal_fault;
        codes->length_code[len] =
            codes->ll[s] | static_cast<std::uint32_t>(zopfli_length_extra_bits_value(len)) << plan.ll[s];
        codes->length_bits[len] = bits;
    }
    return zopfli_status::ok;
}

}  // namespace

zopfli_status zopfli_plan_lz77_block(const Zopflioptions& options, int btype, zopfli_lz77_store* store,
                                     std::uint64_t length, const unsigned char* data, std::uint64_t start,
                                     zopfli_block_plan* plan) {
    if (btype != zopfli_btype_fixed && btype != zopfli_btype_dynamic) return zopfli_status::internal_fault;
    ZOPFLI_TRY(check_store(*store, length, data, start));
    if (btype == zopfli_btype_fixed) return plan_fixed(*store, plan);
    return plan_dynamic(options, store, data, start, plan);
}

zopfli_status zopfli_write_planned_block(int btype, bool final, const zopfli_lz77_store& store,
                                         const zopfli_block_plan& plan, zopfli_bit_output* out) {
    symbol_codes codes;
    ZOPFLI_TRY(build_codes(plan, &codes));
    zopfli_bit_writer w(out);
    ZOPFLI_TRY(w.reserve(plan.bits));
    w.write_bits(final ? 1u : 0u, 1);
    w.write_bits(static_cast<std::uint32_t>(btype) & 1u, 1);
    w.write_bits(static_cast<std::uint32_t>(btype) >> 1, 1);
    if (btype == zopfli_btype_dynamic) {
        std::uint64_t tree_bits = 0;
        ZOPFLI_TRY(zopfli_encode_tree(plan.ll, plan.d, plan.tree, &w, &tree_bits));
    }
    for (std::uint64_t i = 0; i < store.size; ++i) {
        const std::uint16_t litlen = store.litlens[i];
        const std::uint16_t dist = store.dists[i];
        if (dist == 0) {
            w.write_bits(codes.ll[litlen], static_cast<int>(plan.ll[litlen]));
            continue;
        }
        w.write_bits(codes.length_code[litlen], static_cast<int>(codes.length_bits[litlen]));
        const int ds = zopfli_dist_symbol(dist);
        const std::uint32_t extra = static_cast<std::uint32_t>(zopfli_dist_extra_bits_value(dist));
        w.write_bits(codes.d[ds] | extra << plan.d[ds],
                     static_cast<int>(plan.d[ds]) + zopfli_dist_extra_bits(dist));
    }
    w.write_bits(codes.ll[zopfli_end_of_block], static_cast<int>(plan.ll[zopfli_end_of_block]));
    return w.finish();
}

zopfli_status zopfli_add_lz77_block(const Zopflioptions& options, int btype, bool final,
                                    zopfli_lz77_store store, std::uint64_t length,
                                    const unsigned char* data, std::uint64_t start,
                                    zopfli_bit_output* out, std::uint64_t* block_bits) {
    block_plan plan;
    ZOPFLI_TRY(zopfli_plan_lz77_block(options, btype, &store, length, data, start, &plan));
    if (block_bits != nullptr) *block_bits = plan.bits;
    return zopfli_write_planned_block(btype, final, store, plan, out);
}
