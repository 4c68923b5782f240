// The bit writer and the Huffman trees, driven directly: wide sends against a plain reference
// packer, length-limited trees against the Kraft equality, and the worst-case block against
// the pending buffer's output area.
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zdeflate/bit_writer.h"
#include "zdeflate/buffers.h"
#include "zdeflate/trees.h"
#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {
namespace {

// One bit per entry, least significant first, packed into bytes at the end.
class reference_packer {
public:
    void send(std::uint64_t value, unsigned length) {
        for (unsigned i = 0; i < length; ++i) bits_.push_back((value >> i) & 1);
    }
    void align() {
        while (bits_.size() % 8 != 0) bits_.push_back(false);
    }
    [[nodiscard]] std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(bits_.size() / 8);
        for (std::size_t i = 0; i < out.size() * 8; ++i)
            if (bits_[i]) out[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        return out;
    }

private:
    std::vector<bool> bits_;
};

TEST(zdeflate_bit_writer, keeps_every_bit_of_sends_up_to_its_widest) {
    // Sends of every width onto every fill level of the buffer: a writer that assumed the whole
    // 64 bits were free would drop the bits of a send that crosses the buffer's end.
    constexpr std::size_t area = 1 << 16;
    std::vector<std::uint8_t> pending(area + bit_store_slack);
    zdeflate_state s;
    s.pending_buf = pending.data();
    reference_packer reference;
    std::mt19937_64 rng(3);
    for (int round = 0; round < 2000; ++round) {
        const unsigned length = 1 + static_cast<unsigned>(rng() % max_send_bits);
        const std::uint64_t value = rng() & ((std::uint64_t{1} << length) - 1);
        zdeflate_send_bits(s, value, length);
        reference.send(value, length);
        if (rng() % 16 == 0) zdeflate_flush_bits(s);
        if (rng() % 64 == 0) {
            write_out_to_byte(s);
            reference.align();
        }
    }
    write_out_to_byte(s);
    reference.align();
    const std::vector<std::uint8_t> expected = reference.bytes();
    ASSERT_EQ(s.pending, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pending.begin()));
}

// Builds the literal/length tree of the frequencies given for the first symbols.
struct built_tree {
    std::vector<unsigned> lengths;
    std::int64_t opt_len = 0;
};

built_tree build_lit_len_tree(const std::vector<std::uint16_t>& freqs) {
    auto s = std::make_unique<zdeflate_state>();
    for (std::size_t n = 0; n < freqs.size(); ++n) s->dyn_ltree[n].freq = freqs[n];
    zdeflate_build_tree(*s, s->dyn_ltree.data(), s->l_max_code, lit_len_kind);
    built_tree t;
    for (unsigned n = 0; n < zdeflate_format::lit_len_codes; ++n) t.lengths.push_back(s->dyn_ltree[n].len);
    t.opt_len = s->opt_len;
    return t;
}

// Sum of 2^(15 - length) over the used symbols: 2^15 for a complete code.
std::uint64_t kraft_sum(const std::vector<unsigned>& lengths) {
    std::uint64_t sum = 0;
    for (unsigned len : lengths)
        if (len != 0) sum += std::uint64_t{1} << (zdeflate_format::max_code_bits - len);
    return sum;
}

TEST(zdeflate_huffman_tree, limits_a_deep_tree_to_15_bits_and_keeps_the_code_complete) {
    // Fibonacci frequencies give a tree as deep as it has symbols.
    std::vector<std::uint16_t> freqs = {1, 1};
    while (freqs.size() < 22) freqs.push_back(static_cast<std::uint16_t>(freqs[freqs.size() - 1] + freqs[freqs.size() - 2]));
    const built_tree t = build_lit_len_tree(freqs);
    EXPECT_EQ(*std::max_element(t.lengths.begin(), t.lengths.end()), zdeflate_format::max_code_bits);
    EXPECT_EQ(kraft_sum(t.lengths), std::uint64_t{1} << zdeflate_format::max_code_bits);
    std::int64_t cost = 0;
    for (std::size_t n = 0; n < freqs.size(); ++n) cost += std::int64_t{freqs[n]} * t.lengths[n];
    EXPECT_EQ(t.opt_len, cost);
}

TEST(zdeflate_huffman_tree, gives_a_lone_symbol_a_partner_and_both_one_bit) {
    const built_tree t = build_lit_len_tree({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    EXPECT_EQ(t.lengths[65], 1u);
    EXPECT_EQ(t.lengths[0], 1u);  // the partner
    EXPECT_EQ(kraft_sum(t.lengths), std::uint64_t{1} << zdeflate_format::max_code_bits);
    EXPECT_EQ(t.opt_len, 7);  // the partner costs nothing
}

TEST(zdeflate_pending_buffer, holds_the_largest_block_before_the_symbols_it_reads) {
    // The symbols sit where the output cannot reach them before they are read: inside the output
    // area, a block of expensive fixed-code matches could overwrite symbols not yet read. The
    // largest block any symbol buffer can produce: every symbol a match of 8 + 5 + 5 + 13 bits, the
    // end code, the header and the bits held from before.
    for (unsigned mem_level = 1; mem_level <= 9; ++mem_level) {
        const unsigned symbols = 1u << (mem_level + 6);
        const std::size_t largest_bits = 7 + 3 + std::size_t{31} * (symbols - 1) + 7;
        const std::size_t area = pending_area_size(symbols);
        EXPECT_LE((largest_bits + 7) / 8, area) << mem_level;
        zdeflate_state s;
        std::vector<std::uint8_t> buffer(area + bit_store_slack + 3 * symbols);
        s.pending_buf = buffer.data();
        s.pending_size = area;
        s.lit_bufsize = symbols;
        EXPECT_GE(reinterpret_cast<std::uint8_t*>(symbol_distances(s)), buffer.data() + area + bit_store_slack);
        EXPECT_EQ(symbol_codes(s) + symbols, buffer.data() + buffer.size());
    }
}

}  // namespace
}  // namespace zdeflate_detail
