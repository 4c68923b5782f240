// Copies of running streams: a branch measures exactly what its source would write from the
// same point, the source is unaffected, and a copy is refused where it cannot be exact.
#include <gtest/gtest.h>

#include "corpus.h"
#include "stream_driver.h"
#include "zdeflate/zdeflate.h"

namespace zdeflate_test {
namespace {

// Output room of every call here: any finished stream of these inputs fits.
constexpr uInt ample_room = 1 << 20;

// Points the stream at the whole of `input` and at a fresh ample_room of output starting at
// out.data(), so each call overwrites what an earlier call left in `out`. The copy tests compare
// only total_out, and the round trips trim `out` with resize(total_out) after a single finishing
// call.
void feed(z_stream& strm, const bytes& input, bytes& out) {
    strm.next_in = const_cast<Bytef*>(input.data());
    strm.avail_in = static_cast<uInt>(input.size());
    out.resize(ample_room);
    strm.next_out = out.data();
    strm.avail_out = ample_room;
}

// Size of the stream that writes `prefix` without flushing, then `suffix` with a finish.
std::uint64_t written_size(const stream_params& p, const bytes& prefix, const bytes& suffix) {
    // The reference size. The prefix call is skipped when the prefix is empty, so a prefix of 0
    // gives the size of a stream of the suffix alone, and total_out sums the output of both calls.
    z_stream strm{};
    open_stream(strm, p);
    bytes out;
    if (!prefix.empty()) {
        feed(strm, prefix, out);
        EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_OK);
    }
    feed(strm, suffix, out);
    EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
    const std::uint64_t size = strm.total_out;
    EXPECT_EQ(zdeflate_end(&strm), Z_OK);
    return size;
}

TEST(zdeflate_stream_copy, branched_after_a_prefix_measures_what_the_source_would_write) {
    const bytes corpus = mixed_corpus(110000, 91);
    // The suffix is the corpus's last 30,000 bytes, so with the longest prefix of 80,000 the
    // stream covers all 110,000.
    const bytes suffix(corpus.begin() + 80000, corpus.end());
    // Raw and zlib streams, memory levels 1, 8 and 9, and windows of 9 and 15 bits; a strategy of
    // 0 is Z_DEFAULT_STRATEGY.
    const stream_params params[] = {{1, Z_RLE, 9, -15}, {2, 0, 8, -15}, {6, 0, 1, -9}, {9, Z_FILTERED, 9, 15}};
    const std::size_t prefixes[] = {0, 1, 1000, 40000, 80000};
    for (const stream_params& p : params) {
        for (std::size_t prefix_length : prefixes) {
            const bytes prefix(corpus.begin(), corpus.begin() + static_cast<long>(prefix_length));
            const std::uint64_t expected = written_size(p, prefix, suffix);
            for (stream_mode source_mode : {stream_mode::write, stream_mode::measure}) {
                SCOPED_TRACE(describe(p) + ", prefix " + std::to_string(prefix_length) +
                             (source_mode == stream_mode::write ? ", written source" : ", measured source"));
                z_stream source{};
                open_stream(source, p);
                bytes source_out;
                if (!prefix.empty()) {
                    feed(source, prefix, source_out);
                    ASSERT_EQ(source_mode == stream_mode::write ? zdeflate_write(&source, Z_NO_FLUSH)
                                                                : zdeflate_measure(&source, Z_NO_FLUSH),
                              Z_OK);
                }

                // A fresh copy, then a refill of the same destination, as trials reuse it.
                z_stream branch{};
                bytes branch_out;
                // Copying with 1 fills a destination that has no state. branch.total_out can equal
                // `expected` only if the copy starts from the source's count of the prefix's
                // output.
                ASSERT_EQ(zdeflate_copy(&branch, &source, 1), Z_OK);
                for (int round = 0; round < 2; ++round) {
                    if (round == 1) {
                        // Round 1 copies with 0 into the branch that round 0 finished, so the
                        // reused destination must take the source's whole state again, counters
                        // included, to measure the same size.
                        ASSERT_EQ(zdeflate_copy(&branch, &source, 0), Z_OK);
                    }
                    feed(branch, suffix, branch_out);
                    ASSERT_EQ(zdeflate_measure(&branch, Z_FINISH), Z_STREAM_END);
                    EXPECT_EQ(branch.total_out, expected) << "round " << round;
                }
                EXPECT_EQ(zdeflate_end(&branch), Z_OK);

                // The source goes on as if it had never been copied.
                feed(source, suffix, source_out);
                ASSERT_EQ(source_mode == stream_mode::write ? zdeflate_write(&source, Z_FINISH)
                                                            : zdeflate_measure(&source, Z_FINISH),
                          Z_STREAM_END);
                EXPECT_EQ(source.total_out, expected);
                EXPECT_EQ(zdeflate_end(&source), Z_OK);
            }
        }
    }
}

TEST(zdeflate_stream_copy, without_the_buffered_symbols_can_be_measured_but_not_written) {
    const bytes input = mixed_corpus(5000, 92);
    z_stream source{};
    open_stream(source, {6, 0, 8, -15});
    bytes out;
    feed(source, input, out);
    ASSERT_EQ(zdeflate_write(&source, Z_NO_FLUSH), Z_OK);  // symbols buffered, no block yet

    z_stream branch{};
    ASSERT_EQ(zdeflate_copy(&branch, &source, 1), Z_OK);
    bytes branch_out;
    feed(branch, input, branch_out);
    // Writing from the copy is refused with this message, yet the branch stays usable: measuring
    // the same finish still reaches Z_STREAM_END.
    EXPECT_EQ(zdeflate_write(&branch, Z_FINISH), Z_STREAM_ERROR);
    EXPECT_STREQ(branch.msg, "stream error");
    EXPECT_EQ(zdeflate_measure(&branch, Z_FINISH), Z_STREAM_END);

    // A reset stream has nothing from before: it writes again.
    ASSERT_EQ(zdeflate_reset(&branch), Z_OK);
    feed(branch, input, branch_out);
    ASSERT_EQ(zdeflate_write(&branch, Z_FINISH), Z_STREAM_END);
    branch_out.resize(branch.total_out);
    EXPECT_EQ(inflate_stream(branch_out, -15), input);
    EXPECT_EQ(zdeflate_end(&branch), Z_OK);
    // The source was never finished, and ending it returns Z_DATA_ERROR, as the next test also
    // expects of its unfinished source.
    EXPECT_EQ(zdeflate_end(&source), Z_DATA_ERROR);
}

TEST(zdeflate_stream_copy, into_an_existing_destination_needs_the_same_sizes) {
    z_stream source{};
    open_stream(source, {6, 0, 8, -15});
    // Each differs from the source's memory level 8 and 15-bit window in at least one size: memory
    // level 9, a 14-bit window, or memory level 1 with a 9-bit window.
    const stream_params others[] = {{6, 0, 9, -15}, {6, 0, 8, -14}, {6, 0, 1, -9}};
    for (const stream_params& p : others) {
        SCOPED_TRACE(describe(p));
        z_stream dest{};
        open_stream(dest, p);
        // Copying with 0 into a stream of other sizes fails, and the round trip below shows that
        // the refusal left dest able to write with its own parameters.
        EXPECT_EQ(zdeflate_copy(&dest, &source, 0), Z_STREAM_ERROR);
        // dest is left as it was, a stream of its own.
        const bytes input = mixed_corpus(3000, 93);
        bytes out;
        feed(dest, input, out);
        ASSERT_EQ(zdeflate_write(&dest, Z_FINISH), Z_STREAM_END);
        out.resize(dest.total_out);
        EXPECT_EQ(inflate_stream(out, p.window_bits), input);
        EXPECT_EQ(zdeflate_end(&dest), Z_OK);
    }
    // A zeroed z_stream has no state. Copying into it with 0 fails, as does copying from it,
    // passing null on either side, or copying a stream onto itself.
    z_stream no_state{};
    EXPECT_EQ(zdeflate_copy(&no_state, &source, 0), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_copy(&no_state, &no_state, 1), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_copy(nullptr, &source, 1), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_copy(&source, nullptr, 1), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_copy(&source, &source, 0), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_end(&source), Z_DATA_ERROR);
}

// An allocator that refuses after a number of allocations and counts what is still held.
struct limited_heap {
    // Allocations still to grant, counted down on every request, refused ones included.
    int allowed = 0;
    // Allocations taken and not yet freed; 0 after a failure means nothing was kept.
    int live = 0;
};

voidpf limited_alloc(voidpf opaque, uInt items, uInt size) {
    auto* heap = static_cast<limited_heap*>(opaque);
    // Post-decrement: with allowed 2 the first two requests succeed and the third gets nullptr;
    // allowed 0 refuses the first.
    if (heap->allowed-- <= 0) return nullptr;
    ++heap->live;
    return std::malloc(static_cast<std::size_t>(items) * size);
}

void limited_free(voidpf opaque, voidpf address) {
    --static_cast<limited_heap*>(opaque)->live;
    std::free(address);
}

TEST(zdeflate_allocation_failure, leaves_the_stream_ended_and_releases_what_was_taken) {
    // A state and four buffers: every one of them may be the one that fails.
    constexpr int allocations_per_stream = 5;
    // allowed runs from 0 to 4, so each of the five allocations in turn is the first one refused.
    for (int allowed = 0; allowed < allocations_per_stream; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        limited_heap heap{allowed};
        z_stream strm{};
        strm.zalloc = limited_alloc;
        strm.zfree = limited_free;
        strm.opaque = &heap;
        // 8 is Z_DEFLATED and 0 the default strategy. Init must fail with no state and with every
        // granted block returned.
        EXPECT_EQ(zdeflate_init2(&strm, 6, 8, 15, 8, 0, zdeflate_version, sizeof(z_stream)), Z_MEM_ERROR);
        EXPECT_EQ(strm.state, nullptr);
        EXPECT_EQ(heap.live, 0);
        if (allowed > 0) {
            EXPECT_STREQ(strm.msg, "insufficient memory");
        }
    }
    for (int allowed = 0; allowed < allocations_per_stream; ++allowed) {
        SCOPED_TRACE("copy, allocations allowed: " + std::to_string(allowed));
        // The source gets all five allocations, then the budget drops to `allowed`, so the refused
        // request is one of the copy's own.
        limited_heap heap{allocations_per_stream};
        z_stream source{};
        source.zalloc = limited_alloc;
        source.zfree = limited_free;
        source.opaque = &heap;
        ASSERT_EQ(zdeflate_init2(&source, 6, 8, -15, 8, 0, zdeflate_version, sizeof(z_stream)), Z_OK);
        heap.allowed = allowed;
        z_stream dest{};
        EXPECT_EQ(zdeflate_copy(&dest, &source, 1), Z_MEM_ERROR);
        EXPECT_EQ(dest.state, nullptr);
        // Still five live: the failed copy freed whatever it took, and the source's own blocks are
        // untouched.
        EXPECT_EQ(heap.live, allocations_per_stream);
        // The source still works.
        const bytes input = mixed_corpus(2000, 94);
        bytes out;
        feed(source, input, out);
        ASSERT_EQ(zdeflate_write(&source, Z_FINISH), Z_STREAM_END);
        out.resize(source.total_out);
        EXPECT_EQ(inflate_stream(out, -15), input);
        EXPECT_EQ(zdeflate_end(&source), Z_OK);
        EXPECT_EQ(heap.live, 0);
    }
}

}  // namespace
}  // namespace zdeflate_test
