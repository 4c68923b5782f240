/*
 * Compresses the candidate encodings held in ctx.slots and picks the smallest. rank_candidates
 * runs one bdeflate compression for each slot that is valid and has filtered bytes, spread over
 * ctx.pool. finalize_best, called after it, sorts the successful slots by compressed size and
 * frees the losers' filtered bytes. If ctx.use_zopfli is set, it then tries zopfli on the winner
 * and keeps that result only when it is strictly smaller. Both compressing helpers produce zlib
 * streams in a vector.
 */
#include "core/apng/ranking.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>

#include <libdeflate.h>

#include "bdeflate/bdeflate.h"
#include "core/apng/parallel_for.h"
#include "zopfli/deflate.h"
#include "zopfli/options.h"

namespace apngopt {

namespace {

// The zlib header of zopfli's streams: 32 KiB window, strongest level; the layout writer
// narrows the window later.
constexpr std::uint8_t zopfli_cmf = 0x78;
// 0x78DA is a multiple of 31 (31 x 998), as the zlib header check requires.
constexpr std::uint8_t zopfli_flg = 0xDA;
constexpr std::size_t adler_bytes = 4;

struct compressor_release {
    void operator()(bdeflate_compressor* c) const { bdeflate_free_compressor(c); }
};
struct buffer_release {
    void operator()(unsigned char* p) const { std::free(p); }
};

// A slot takes part only if it is marked valid and has filtered bytes to compress.
bool takes_part(const candidate_slot& slot) { return slot.valid != 0 && !slot.filtered.empty(); }

}  // namespace

bool deflate_to_vector(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out, int level) {
    const std::unique_ptr<bdeflate_compressor, compressor_release> compressor(bdeflate_alloc_compressor(level));
    if (!compressor) {
        out.clear();
        return false;
    }
    // out is sized to the bound first; shrink_to_fit afterwards gives back the unused capacity,
    // since every slot keeps its vector in ctx.
    out.resize(bdeflate_zlib_compress_bound(compressor.get(), length));
    const std::size_t size = bdeflate_zlib_compress(compressor.get(), data, length, out.data(), out.size());
    // A size of 0 means failure; out is left empty and without capacity.
    if (size == 0) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
    out.resize(size);
    out.shrink_to_fit();
    return true;
}

bool zopfli_to_vector(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out,
                      std::uint32_t level, std::uint32_t threads, std::uint32_t iterations,
                      std::uint8_t ignore_prior_stats) {
    Zopflioptions options{};
    zopfli_init_options(&options, level, threads, 1, static_cast<std::int32_t>(iterations), ignore_prior_stats);
    zopfli_bit_output bits;
    const zopfli_status status = zopfli_deflate(options, true, data, length, &bits);
    // The unique_ptr frees zopfli's buffer on every return path, including the failure just below.
    const std::unique_ptr<unsigned char, buffer_release> owned(bits.data);
    if (status != zopfli_status::ok || bits.data == nullptr || bits.size == 0) return false;

    // Adler-32 of the uncompressed data, starting from 1, is written big-endian after the deflate
    // bytes to close the zlib stream.
    const std::uint32_t adler = libdeflate_adler32(1, data, length);
    out.clear();
    out.reserve(2 + bits.size + adler_bytes);
    out.push_back(zopfli_cmf);
    out.push_back(zopfli_flg);
    out.insert(out.end(), bits.data, bits.data + bits.size);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return true;
}

bool rank_candidates(context& ctx) {
    // listed maps parallel item numbers to the participating slots, so the threads see only slots
    // with work.
    std::array<std::size_t, candidate_slot_count> listed{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < candidate_slot_count; ++i) {
        if (takes_part(ctx.slots[i])) listed[count++] = i;
    }
    if (count == 0) return false;

    std::atomic<std::uint32_t> failed{0};
    // A single item runs on the calling thread.
    const std::uint8_t threads = count == 1 ? std::uint8_t{1} : ctx.threads;
    parallel_for(ctx.pool, threads, count, [&](std::uint64_t item) {
        candidate_slot& slot = ctx.slots[listed[item]];
        // Each body writes only its own slot. A failure empties that slot's compressed data, so
        // finalize_best skips it, and sets the shared flag atomically.
        if (!deflate_to_vector(slot.filtered.data(), slot.filtered.size(), slot.compressed, ctx.final_level)) {
            slot.compressed.clear();
            failed.exchange(1);
        }
    });
    // False if any slot failed, even when others succeeded.
    return failed.load() == 0;
}

int finalize_best(context& ctx) {
    // Pairs of slot index and compressed size.
    std::array<std::pair<std::size_t, std::size_t>, candidate_slot_count> ranked{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < candidate_slot_count; ++i) {
        const candidate_slot& slot = ctx.slots[i];
        if (slot.valid != 0 && !slot.compressed.empty()) ranked[count++] = {i, slot.compressed.size()};
    }
    if (count == 0) return -1;

    // Stable insertion sort by size: equal sizes keep slot order, so the lower slot wins.
    for (std::size_t i = 1; i < count; ++i) {
        const auto entry = ranked[i];
        std::size_t j = i;
        for (; j > 0 && ranked[j - 1].second > entry.second; --j) ranked[j] = ranked[j - 1];
        ranked[j] = entry;
    }
    // For example, sizes 120, 100 and 100 in slots 0, 2 and 3 sort to slots 2, 3, 0, so slot 2
    // wins.
    const std::size_t best = ranked[0].first;
    for (std::size_t i = 1; i < count; ++i) {
        // Swapping with an empty vector releases the losers' filtered memory; the winner's bytes
        // stay for zopfli.
        std::vector<std::uint8_t>().swap(ctx.slots[ranked[i].first].filtered);
    }

    candidate_slot& winner = ctx.slots[best];
    if (ctx.use_zopfli && !winner.filtered.empty()) {
        std::vector<std::uint8_t> stream;
        if (zopfli_to_vector(winner.filtered.data(), winner.filtered.size(), stream, ctx.zopfli_level,
                             ctx.zopfli_threads, ctx.zopfli_iterations, ctx.zopfli_ignore_prior_stats) &&
            !stream.empty() && stream.size() < winner.compressed.size()) {
            winner.compressed = std::move(stream);
        }
    }
    return static_cast<int>(best);
}

}  // namespace apngopt
