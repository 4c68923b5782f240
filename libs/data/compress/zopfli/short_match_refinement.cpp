// Two passes over the store: the first decides every replacement and counts the symbols, the
// second writes them into arrays of exactly that size.
#include "zopfli/short_match_refinement.h"

namespace {

// A match's bits: its length code and extra bits, its distance code and extra bits.
std::uint32_t match_bits(int length, int dist, const zopfli_ll_lengths& ll_lengths,
                         const zopfli_d_lengths& d_lengths) {
    return ll_lengths[zopfli_length_symbol(length)] +
           static_cast<std::uint32_t>(zopfli_length_extra_bits(length)) +
           static_cast<std::uint32_t>(zopfli_dist_extra_bits(dist)) +
           d_lengths[zopfli_dist_symbol(dist)];
}

// True when the match's bytes, all of them with a literal code, are cheaper as literals.
bool cheaper_as_literals(const unsigned char* bytes, int length, int dist,
                         const zopfli_ll_lengths& ll_lengths, const zopfli_d_lengths& d_lengths) {
    // Only matches of 3 to 7 bytes are weighed; any other length keeps its match form.
    if (length < zopfli_refine_min_length || length > zopfli_refine_max_length) return false;
    std::uint32_t literal_bits = 0;
    for (int j = 0; j < length; ++j) {
        const std::uint32_t bits = ll_lengths[bytes[j]];
        // A byte whose literal code length is 0 has no code in this block, so the match has to
        // stay.
        if (bits == 0) return false;
        literal_bits += bits;
    }
    // The comparison is strict, so a tie keeps the match. For example, three literals of 8 bits
    // each cost 24 bits, and a match also costing 24 bits is not replaced.
    return literal_bits < match_bits(length, dist, ll_lengths, d_lengths);
}

}  // namespace

zopfli_status zopfli_replace_short_matches(const zopfli_lz77_store& store,
                                           const zopfli_ll_lengths& ll_lengths,
                                           const zopfli_d_lengths& d_lengths,
                                           const unsigned char* data, std::uint64_t start,
                                           zopfli_lz77_store* out, bool* replaced) {
    *replaced = false;
    // The store must be full-kind. `out` must differ from `store` because `out` is re-initialised
    // while `store` is still being read.
    if (store.kind != zopfli_store_kind::full || out == &store) return zopfli_status::internal_fault;
    std::uint64_t symbols = 0;
    std::uint64_t pos = start;
    for (std::uint64_t i = 0; i < store.size; ++i) {
        const int litlen = store.litlens[i];
        const int dist = store.dists[i];
        // A replaced match of length L counts as L literal symbols. For example, symbols literal,
        // 4-byte match (replaced), literal give 1 + 4 + 1 = 6.
        if (dist != 0 && cheaper_as_literals(data + pos, litlen, dist, ll_lengths, d_lengths)) {
            symbols += static_cast<std::uint64_t>(litlen);
            *replaced = true;
        } else {
            ++symbols;
        }
        // A literal covers one input byte and a match covers litlen bytes. Both passes advance
        // `pos` the same way, so they make identical decisions.
        pos += dist == 0 ? 1 : static_cast<std::uint64_t>(litlen);
    }
    if (!*replaced) return zopfli_status::ok;

    // The second pass repeats the first pass's decisions, so `o` ends exactly at `symbols` and
    // never writes past the reservation.
    zopfli_lz77_store_init(out, zopfli_store_kind::full);
    ZOPFLI_TRY(zopfli_lz77_store_reserve(out, symbols));
    std::uint64_t o = 0;
    pos = start;
    for (std::uint64_t i = 0; i < store.size; ++i) {
        const int litlen = store.litlens[i];
        const int dist = store.dists[i];
        if (dist != 0 && cheaper_as_literals(data + pos, litlen, dist, ll_lengths, d_lengths)) {
            for (int j = 0; j < litlen; ++j) {
                // A literal is stored as its byte value in litlens, with distance 0.
                out->litlens[o] = data[pos + static_cast<std::uint64_t>(j)];
                out->dists[o] = 0;
                ++o;
            }
        } else {
            out->litlens[o] = store.litlens[i];
            out->dists[o] = store.dists[i];
            ++o;
        }
        pos += dist == 0 ? 1 : static_cast<std::uint64_t>(litlen);
    }
    out->size = o;
    return zopfli_status::ok;
}
