// Huffman code construction: sort the used symbols by count, build the tree with two queues
// (leaves in sorted order, internal nodes in the order they are made), turn internal-node
// depths into counts of codewords per length, flattening too-deep subtrees as they are met,
// and hand the lengths out to the symbols, the least frequent taking the longest codes.
#include "bdeflate/huffman.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "bdeflate/deflate_constants.h"

namespace {

constexpr unsigned symbol_bits = 16;  // room for the symbol below the count in a sort key

// Used symbols, ascending by count, ties by ascending symbol value. Returns how many.
unsigned sort_used_symbols(unsigned num_symbols, const std::uint32_t counts[],
                           std::uint8_t lengths[], std::array<std::uint16_t, bdeflate_max_huffman_symbols>& sorted) {
    std::array<std::uint64_t, bdeflate_max_huffman_symbols> keys;
    unsigned used = 0;
    for (unsigned sym = 0; sym < num_symbols; ++sym) {
        lengths[sym] = 0;
        if (counts[sym] != 0) keys[used++] = (std::uint64_t{counts[sym]} << symbol_bits) | sym;
    }
    std::sort(keys.begin(), keys.begin() + used);
    for (unsigned i = 0; i < used; ++i) sorted[i] = static_cast<std::uint16_t>(keys[i]);
    return used;
}

// Number of codewords of each length for `used` (>= 2) symbols whose counts, sorted ascending,
// are given. Lengths reach at most `max_length`.
void count_codeword_lengths(unsigned used, unsigned max_length, const std::uint32_t counts[],
                            const std::array<std::uint16_t, bdeflate_max_huffman_symbols>& sorted,
                            std::array<unsigned, bdeflate_format::max_any_codeword_length + 1>& len_counts) {
    // Internal node k (made k-th) has frequency node_freq[k] and parent node_parent[k]; the
    // root is the last one made.
    std::array<std::uint32_t, bdeflate_max_huffman_symbols> node_freq;
    std::array<std::uint16_t, bdeflate_max_huffman_symbols> node_parent;
    std::array<std::uint16_t, bdeflate_max_huffman_symbols> node_depth;  // up to used - 1
    const unsigned num_nodes = used - 1;
    unsigned next_leaf = 0;
    unsigned next_node = 0;
    for (unsigned k = 0; k < num_nodes; ++k) {
        std::uint32_t freq = 0;
        for (int child = 0; child < 2; ++child) {
            // The lower-frequency head of the two queues; a leaf wins a tie.
            if (next_leaf < used &&
                (next_node >= k || counts[sorted[next_leaf]] <= node_freq[next_node])) {
                freq += counts[sorted[next_leaf++]];
            } else {
                node_parent[next_node] = static_cast<std::uint16_t>(k);
                freq += node_freq[next_node++];
            }
        }
        node_freq[k] = freq;
    }

    len_counts.fill(0);
    len_counts[1] = 2;  // the root's two children
    node_depth[num_nodes - 1] = 0;
    // Parents are made after their children, so walking down from the root visits every
    // parent first. Each internal node turns one codeword of its length into two one longer;
    // a node at or below the limit splits the longest codeword still shorter than the limit
    // instead, which keeps the code complete and within the limit.
    for (unsigned k = num_nodes - 1; k-- > 0;) {
        const unsigned depth = node_depth[node_parent[k]] + 1u;
        node_depth[k] = static_cast<std::uint16_t>(depth);
        unsigned len = depth;
        if (len >= max_length) {
            len = max_length - 1;
            while (len_counts[len] == 0) --len;
        }
        --len_counts[len];
        len_counts[len + 1] += 2;
    }
}

std::uint32_t reverse_bits(std::uint32_t codeword, unsigned length) {
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (codeword & 1);
        codeword >>= 1;
    }
    return reversed;
}

// Canonical codewords: shorter codes first, within one length by symbol value.
void assign_canonical_codewords(unsigned num_symbols, unsigned max_length,
                                const std::uint8_t lengths[], std::uint32_t codewords[]) {
    std::array<std::uint32_t, bdeflate_format::max_any_codeword_length + 2> next_code{};
    std::array<unsigned, bdeflate_format::max_any_codeword_length + 1> len_counts{};
    for (unsigned sym = 0; sym < num_symbols; ++sym) ++len_counts[lengths[sym]];
    len_counts[0] = 0;
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= max_length; ++len) {
        code = (code + len_counts[len - 1]) << 1;
        next_code[len] = code;
    }
    for (unsigned sym = 0; sym < num_symbols; ++sym) {
        const unsigned len = lengths[sym];
        codewords[sym] = len == 0 ? 0 : reverse_bits(next_code[len]++, len);
    }
}

}  // namespace

void bdeflate_make_huffman_code(unsigned num_symbols, unsigned max_length,
                                const std::uint32_t counts[], std::uint8_t lengths[],
                                std::uint32_t codewords[]) {
    std::array<std::uint16_t, bdeflate_max_huffman_symbols> sorted;
    const unsigned used = sort_used_symbols(num_symbols, counts, lengths, sorted);

    if (used == 1) {
        // A decoder needs a complete code; pair the symbol with another one.
        const unsigned sym = sorted[0];
        lengths[0] = 1;
        lengths[sym != 0 ? sym : 1] = 1;
    } else if (used >= 2) {
        std::array<unsigned, bdeflate_format::max_any_codeword_length + 1> len_counts;
        count_codeword_lengths(used, max_length, counts, sorted, len_counts);
        unsigned i = 0;
        for (unsigned len = max_length; len >= 1; --len)
            for (unsigned n = len_counts[len]; n > 0; --n) lengths[sorted[i++]] = static_cast<std::uint8_t>(len);
    }
    assign_canonical_codewords(num_symbols, max_length, lengths, codewords);
}
