// A sub-block parsed optimally for a cost model and written as one block inflates back to its
// input, through zlib and libdeflate, with the block's size exact.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/block_writer.h"
#include "zopfli/optimal_parse.h"

namespace {

using zopfli_test::bytes;

// One case names a sub-block. When start is above 0, the bytes before it are history that the
// sub-block's matches may refer to.
struct input {
    const char* name;
    bytes data;
    std::size_t start;  // the sub-block is data[start, end); the bytes before it are its window
    std::size_t end;
};

std::vector<input> inputs() {
    std::vector<input> v;
    // The size is read before the bytes are moved into the record.
    auto whole = [&](const char* name, bytes d) {
        const std::size_t n = d.size();
        v.push_back({name, std::move(d), 0, n});
    };
    // The empty input makes n = 0, so the path holds a single entry.
    whole("empty", {});
    whole("one byte", {0xAB});
    whole("random", zopfli_test::random_bytes(400, 3000));
    whole("four symbols", zopfli_test::random_bytes(401, 4000, 4));
    whole("runs", zopfli_test::run_heavy(402, 6000, 300, 3));
    whole("text", zopfli_test::text_like(403, 5000));
    whole("zeros", bytes(100000, 0));
    whole("repeated block", zopfli_test::repeated_block(404, 1000, 6));
    // Inserting 2000 bytes at 20000 makes 42000 bytes. The 6000-byte sub-block [35000, 41000) then
    // has 35000 bytes before it, more than the 32768-byte window.
    bytes mixed = zopfli_test::text_like(405, 40000);
    const bytes run(2000, 'r');
    mixed.insert(mixed.begin() + 20000, run.begin(), run.end());
    v.push_back({"inside a larger input", std::move(mixed), 35000, 41000});
    return v;
}

// Entropy costs of a parse's symbols: the kind of model the iterated parse feeds back.
zopfli_symbol_stats entropy_costs(const zopfli_lz77_store& store) {
    zopfli_symbol_stats stats;
    zopfli_lz77_histogram(store, 0, store.size, &stats.litlens, &stats.dists);
    auto fill = [](const auto& counts, auto& costs) {
        double total = 0;
        for (const auto c : counts) total += static_cast<double>(c);
        for (std::size_t s = 0; s < counts.size(); ++s) {
            // A symbol costs log2(total / count) bits, so one count in 8 costs 3 bits. Unused
            // symbols get 15 bits so that they stay codable.
            costs[s] = counts[s] == 0 ? 15.0f : static_cast<float>(std::log2(total / static_cast<double>(counts[s])));
        }
    };
    fill(stats.litlens, stats.ll_symbols);
    fill(stats.dists, stats.d_symbols);
    return stats;
}

// Every byte becomes a literal with distance 0. This writes the window bytes ahead of the
// sub-block.
zopfli_lz77_store literal_store(const bytes& data, std::size_t from, std::size_t to) {
    zopfli_lz77_store store;
    for (std::size_t i = from; i < to; ++i) EXPECT_EQ(zopfli_store_full_symbol(data[i], 0, &store), zopfli_status::ok);
    return store;
}

TEST(zopfli_round_trip, an_optimally_parsed_block_inflates_to_its_input) {
    for (const input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const std::size_t n = in.end - in.start;
        zopfli_lz77_store fixed;
        ASSERT_EQ(zopfli_lz77_optimal_fixed(in.data.data(), in.start, in.end, &fixed, 0, nullptr), zopfli_status::ok);
        // The fixed parse's histogram supplies the statistics model for the second run.
        const zopfli_symbol_stats stats = entropy_costs(fixed);
        for (const bool statistics_model : {false, true}) {
            // The run needs one path entry more than the sub-block's length.
            std::vector<std::uint32_t> path(n + 1);
            zopfli_lz77_store parsed;
            ASSERT_EQ(zopfli_lz77_optimal_run(in.data.data(), in.start, in.end, path,
                                              statistics_model ? &stats : nullptr, &parsed,
                                              zopfli_run_mode::search, nullptr, 0, nullptr),
                      zopfli_status::ok);
            for (const std::uint32_t level : {2u, 5u, 9u}) {
                const Zopflioptions o = zopfli_test::options_for_level(level);
                for (const int btype : {zopfli_btype_fixed, zopfli_btype_dynamic}) {
                    SCOPED_TRACE(testing::Message() << "statistics " << statistics_model << " level " << level
                                                    << " type " << btype);
                    zopfli_test::output_buffer buf;
                    std::uint64_t window_bits = 0;
                    // A non-final fixed block of literals carries the window bytes first, so the
                    // inflater holds them as history for the sub-block's back-references.
                    if (in.start > 0) {
                        ASSERT_EQ(zopfli_add_lz77_block(o, zopfli_btype_fixed, false,
                                                        literal_store(in.data, 0, in.start), in.start,
                                                        in.data.data(), 0, &buf.out, &window_bits),
                                  zopfli_status::ok);
                    }
                    zopfli_lz77_store copy;
                    // The block writer takes its store by move, and parsed is reused for every
                    // level and block type.
                    ASSERT_EQ(zopfli_lz77_store_copy(parsed, &copy), zopfli_status::ok);
                    double estimate = 0;
                    ASSERT_EQ(zopfli_calculate_block_size(copy, 0, copy.size, btype, o.tree_mode, &estimate),
                              zopfli_status::ok);
                    std::uint64_t bits = 0;
                    ASSERT_EQ(zopfli_add_lz77_block(o, btype, true, std::move(copy), n, in.data.data(), in.start,
                                                    &buf.out, &bits),
                              zopfli_status::ok);
                    // The buffer's bit count must be exactly the two blocks' reported sizes
                    // together.
                    EXPECT_EQ(buf.bits(), window_bits + bits);
                    if (btype == zopfli_btype_fixed) {
                        // For a fixed block, the size estimate must equal the bits written.
                        EXPECT_EQ(static_cast<double>(bits), estimate);
                    }
                    // Inflating yields the window block's bytes too, so the expected output is the
                    // whole prefix up to end.
                    const bytes expected(in.data.begin(), in.data.begin() + static_cast<std::ptrdiff_t>(in.end));
                    EXPECT_EQ(zopfli_test::inflate_with_zlib(buf.out.data, buf.out.size, in.end), expected);
                    EXPECT_EQ(zopfli_test::inflate_with_libdeflate(buf.out.data, buf.out.size, in.end), expected);
                }
            }
        }
    }
}

}  // namespace
