// Largest first: the longest parses start early, so the last worker to finish is not stuck with
// a big block after the others ran out. The parses are held until the join, because the blocks
// must be written in input order and any of them may finish last.
#include "zopfli/threaded_deflate.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "zopfli/block_split.h"
#include "zopfli/deflate.h"
#include "zopfli/growable_array.h"
#include "zopfli/sub_block_parse.h"

namespace {

// The claim counter is 32-bit: it may run past the count by one per worker, so the count stays
// below half its range.
constexpr std::uint64_t max_blocks = std::uint64_t{1} << 31;

// Splits every master block into one list of points and one of statistics; each master block's
// end but the last becomes a point too, so no sub-block crosses a master-block boundary.
zopfli_status split_all(const Zopflioptions& options, const unsigned char* in, std::uint64_t insize,
                        growable_array<std::uint64_t>* points, growable_array<zopfli_symbol_stats>* stats) {
    for (std::uint64_t start = 0; start < insize;) {
        const std::uint64_t end = start + std::min(zopfli_master_block_size, insize - start);
        ZOPFLI_TRY(zopfli_block_split(options, in, start, end, points, stats));
        if (end < insize) ZOPFLI_TRY(points->push(end));
        start = end;
    }
    return stats->count == points->count + 1 ? zopfli_status::ok : zopfli_status::internal_fault;
}

zopfli_status make_blocks(const growable_array<std::uint64_t>& points, const growable_array<zopfli_symbol_stats>& stats,
                          std::uint64_t insize, object_array<BlockData>* blocks) {
    const std::uint64_t n = points.count + 1;
    if (n >= max_blocks) return zopfli_status::out_of_memory;
    ZOPFLI_TRY(blocks->create(n));
    for (std::uint64_t k = 0; k < n; ++k) {
        BlockData& b = (*blocks)[k];
        b.start = k == 0 ? 0 : points[k - 1];
        b.end = k == points.count ? insize : points[k];
        b.stats = &stats[k];
    }
    return zopfli_status::ok;
}

// Workers to start: no more than asked for, nor than there are blocks. The caller's count already
// follows the processors the run may use, which only the caller knows (an affinity, a cpuset).
std::uint64_t worker_count(const Zopflioptions& options, std::uint64_t blocks) {
    return std::min(static_cast<std::uint64_t>(options.threads), blocks);
}

// Starts up to `count` workers and joins them. Where a thread cannot be started the calling
// thread takes the rest of the claims itself; the claims decide nothing about the output.
zopfli_status run_workers(const Zopflioptions& options, const unsigned char* in, object_array<BlockData>* blocks,
                          std::span<const std::uint32_t> order, std::uint64_t count) {
    zopfli_worker_shared shared;
    object_array<std::thread> threads;
    ZOPFLI_TRY(threads.create(count));
    std::uint64_t started = 0;
    try {
        for (; started < count; ++started) {
            threads[started] = std::thread(zopfli_block_worker, std::cref(options), in, blocks, order, &shared);
        }
    } catch (const std::system_error&) {
        // The system has no thread to give: go on with those that run.
    } catch (const std::bad_alloc&) {
        // Nor memory for a thread's start-up record.
    }
    if (started < count) zopfli_block_worker(options, in, blocks, order, &shared);
    for (std::uint64_t k = 0; k < started; ++k) threads[k].join();
    // The first failed block in input order decides the status, whatever order they ran in
    // (a stream past the limit is dropped whichever way it is reported).
    for (const BlockData& b : *blocks) ZOPFLI_TRY(b.status);
    return zopfli_status::ok;
}

zopfli_status write_blocks(bool final, const object_array<BlockData>& blocks, zopfli_bit_output* out) {
    const std::uint64_t n = blocks.size();
    for (std::uint64_t k = 0; k < n; ++k) {
        const BlockData& b = blocks[k];
        ZOPFLI_TRY(zopfli_write_planned_block(b.block_type, final && k + 1 == n, b.store, b.plan, out));
    }
    return zopfli_status::ok;
}

// Whether `bits` of blocks make an output past the options' size limit.
bool bits_past_limit(const Zopflioptions& options, std::uint64_t bits) {
    constexpr std::uint64_t bits_per_byte = 8;
    return options.size_limit != 0 && bits / bits_per_byte > options.size_limit;
}

}  // namespace

void zopfli_sort_blocks_by_size(const object_array<BlockData>& blocks, std::span<std::uint32_t> order) {
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return blocks[a].end - blocks[a].start > blocks[b].end - blocks[b].start;
    });
}

void zopfli_block_worker(const Zopflioptions& options, const unsigned char* in, object_array<BlockData>* blocks,
                         std::span<const std::uint32_t> order, zopfli_worker_shared* shared) {
    for (;;) {
        // Once a parse failed, or the output is past the limit, the call fails: the other
        // blocks are not worth parsing.
        if (shared->stop.load(std::memory_order_relaxed)) return;
        const std::uint32_t k = shared->next.fetch_add(1);
        if (k >= order.size()) return;
        BlockData& b = (*blocks)[order[k]];
        int block_type = zopfli_btype_dynamic;
        b.status = zopfli_parse_sub_block(options, in, b.start, b.end, *b.stats, true, 0, nullptr, &b.store,
                                          &block_type);
        b.block_type = block_type;
        if (b.status == zopfli_status::ok) {
            b.status = zopfli_plan_lz77_block(options, block_type, &b.store, b.end - b.start, in, b.start, &b.plan);
        }
        if (b.status == zopfli_status::ok &&
            bits_past_limit(options, shared->planned_bits.fetch_add(b.plan.bits) + b.plan.bits)) {
            b.status = zopfli_status::over_limit;
        }
        if (b.status != zopfli_status::ok) shared->stop.store(true, std::memory_order_relaxed);
    }
}

zopfli_status zopfli_deflate_threaded(const Zopflioptions& options, bool final, const unsigned char* in,
                                      std::uint64_t insize, zopfli_bit_output* out) {
    // Workers must not carry statistics from block to block: which worker parses which block
    // would then shape the output.
    Zopflioptions worker_options = options;
    worker_options.use_thread_stats = 0;

    growable_array<std::uint64_t> points;
    growable_array<zopfli_symbol_stats> stats;
    ZOPFLI_TRY(split_all(worker_options, in, insize, &points, &stats));
    object_array<BlockData> blocks;
    ZOPFLI_TRY(make_blocks(points, stats, insize, &blocks));
    heap_array<std::uint32_t> order;
    if (!order.resize(blocks.size())) return zopfli_status::out_of_memory;
    const std::span<std::uint32_t> order_span(order.data(), order.size());
    zopfli_sort_blocks_by_size(blocks, order_span);
    ZOPFLI_TRY(run_workers(worker_options, in, &blocks, order_span, worker_count(worker_options, blocks.size())));
    return write_blocks(final, blocks, out);
}
