// Candidate ranking and final compression: streams inflate with zlib to the filtered rows, equal
// sizes go to the lower slot, zopfli's stream replaces the winner's only when strictly shorter,
// losers give back their rows, and a failed compression fails the ranking.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/apng/ranking.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Sizes the buffer 16 bytes past `expected`, so a stream that inflates to slightly more still
// decodes and then fails the comparison on its length; any zlib error returns an empty vector,
// which never equals non-empty rows.
bytes inflate_all(const bytes& stream, std::size_t expected) {
    bytes out(expected + 16);
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return {};
    out.resize(size);
    return out;
}

// Deterministic for a seed: two slots filled from the same seed get identical rows and so streams
// of equal size. Every 61st byte is zero and the rest lie in 0..4.
bytes sample_rows(unsigned seed, std::size_t size) {
    std::mt19937 rng(seed);
    bytes rows(size);
    for (std::size_t i = 0; i < size; ++i) rows[i] = static_cast<std::uint8_t>(i % 61 == 0 ? 0 : rng() % 5);
    return rows;
}

// Only slots marked valid take part in ranking; rows alone are not enough, as the `invalid` case
// below shows.
void fill(apngopt::context& ctx, std::size_t slot, const bytes& rows) {
    ctx.slots[slot].filtered = rows;
    ctx.slots[slot].valid = 1;
}

TEST(apng_ranking, streams_inflate_to_the_rows_at_every_final_level) {
    const bytes rows = sample_rows(1, 5000);
    for (const int level : {4, 7, 8, 9, 88}) {
        bytes stream;
        ASSERT_TRUE(apngopt::deflate_to_vector(rows.data(), rows.size(), stream, level)) << level;
        // The returned stream must carry no spare capacity.
        EXPECT_EQ(stream.size(), stream.capacity());
        EXPECT_EQ(inflate_all(stream, rows.size()), rows) << level;
    }
    bytes stream;
    ASSERT_TRUE(apngopt::zopfli_to_vector(rows.data(), rows.size(), stream, 2, 12, 1, 0));
    // A zlib header of 0x78 0xDA: deflate with a 32 KiB window at the maximum-compression flag,
    // and 0x78DA is 998 × 31 as the header check requires.
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0xDA);
    EXPECT_EQ(inflate_all(stream, rows.size()), rows);
}

TEST(apng_ranking, equal_sizes_go_to_the_lower_slot_and_losers_give_back_their_rows) {
    apngopt::context ctx;
    ctx.threads = 8;
    const bytes rows = sample_rows(2, 3000);
    // Slot 9 is filled before slot 4, so the tie cannot be settled by fill order; slot 6's longer
    // rows make the larger stream.
    fill(ctx, 9, rows);
    fill(ctx, 4, rows);
    fill(ctx, 6, sample_rows(3, 9000));
    ASSERT_TRUE(apngopt::rank_candidates(ctx));
    EXPECT_EQ(apngopt::finalize_best(ctx), 4);
    EXPECT_FALSE(ctx.slots[4].filtered.empty()) << "the winner keeps its rows";
    EXPECT_TRUE(ctx.slots[9].filtered.empty());
    EXPECT_TRUE(ctx.slots[6].filtered.empty());
    EXPECT_FALSE(ctx.slots[9].compressed.empty()) << "losers keep their streams";
}

TEST(apng_ranking, zopfli_replaces_the_winner_only_when_strictly_shorter) {
    const bytes rows = sample_rows(4, 4000);
    bytes zopfli;
    ASSERT_TRUE(apngopt::zopfli_to_vector(rows.data(), rows.size(), zopfli, 2, 12, 1, 0));
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
        apngopt::context ctx;
        ctx.use_zopfli = true;
        fill(ctx, 0, rows);
        // A stand-in stream of zopfli's length, or one byte longer.
        ctx.slots[0].compressed.assign(zopfli.size() + extra, 0xAB);
        // Slot 0 is the only valid slot and so always wins; the two rounds decide only which
        // stream it keeps.
        EXPECT_EQ(apngopt::finalize_best(ctx), 0);
        if (extra == 0) {
            EXPECT_EQ(ctx.slots[0].compressed, bytes(zopfli.size(), 0xAB)) << "an equal length keeps the first stream";
        } else {
            EXPECT_EQ(ctx.slots[0].compressed, zopfli);
        }
    }
}

TEST(apng_ranking, nothing_to_rank_or_a_failed_compression_fails) {
    apngopt::context empty;
    EXPECT_FALSE(apngopt::rank_candidates(empty));
    EXPECT_EQ(apngopt::finalize_best(empty), -1);

    apngopt::context invalid;
    invalid.slots[3].filtered = sample_rows(5, 100);  // rows but not valid: takes no part
    EXPECT_FALSE(apngopt::rank_candidates(invalid));

    apngopt::context unsupported;
    unsupported.final_level = 50;  // no bdeflate level
    unsupported.threads = 8;
    fill(unsupported, 0, sample_rows(6, 100));
    fill(unsupported, 1, sample_rows(7, 100));
    // A level that cannot compress leaves no partial stream behind, so there is nothing for
    // `finalize_best` to pick.
    EXPECT_FALSE(apngopt::rank_candidates(unsupported));
    EXPECT_TRUE(unsupported.slots[0].compressed.empty());
    EXPECT_EQ(apngopt::finalize_best(unsupported), -1);
}

TEST(apng_ranking, thread_count_does_not_change_the_streams) {
    std::vector<bytes> per_threads;
    // The streams of all slots are joined and compared across 1, 2 and 8 threads, so how the work
    // is split may not change a single byte.
    for (const std::uint8_t threads : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{8}}) {
        apngopt::context ctx;
        ctx.threads = threads;
        // Each slot gets its own seed and size, for example slot 3 gets seed 13 and 2,300 bytes.
        for (std::size_t s = 0; s < apngopt::candidate_slot_count; ++s) fill(ctx, s, sample_rows(10 + s, 2000 + 100 * s));
        ASSERT_TRUE(apngopt::rank_candidates(ctx));
        bytes all;
        for (const auto& slot : ctx.slots) all.insert(all.end(), slot.compressed.begin(), slot.compressed.end());
        per_threads.push_back(all);
    }
    EXPECT_EQ(per_threads[0], per_threads[1]);
    EXPECT_EQ(per_threads[0], per_threads[2]);
}

}  // namespace
