// The entry and the single-threaded path. On one thread each sub-block is written as soon as it
// is parsed, so only one parse is held at a time; the sub-blocks of a master block know their
// neighbours, so each hands its match finder to the next and the statistics record carries
// from one to the next.
#include "zopfli/deflate.h"

#include <algorithm>
#include <utility>

#include "zopfli/block_split.h"
#include "zopfli/block_writer.h"
#include "zopfli/sub_block_parse.h"
#include "zopfli/thread_stats.h"
#include "zopfli/threaded_deflate.h"

namespace {

// Where a sub-block sits among the sub-blocks of its master block.
std::uint8_t neighbour_kind(std::uint64_t k, std::uint64_t count) {
    std::uint8_t kind = 0;
    if (k > 0) kind |= zopfli_neighbour_before;
    if (k + 1 < count) kind |= zopfli_neighbour_after;
    return kind;
}

// An empty input is one fixed block holding only the end code: 10 bits.
zopfli_status write_empty(const Zopflioptions& options, bool final, zopfli_bit_output* out) {
    return zopfli_add_lz77_block(options, zopfli_btype_fixed, final, zopfli_lz77_store{}, 0, nullptr, 0, out);
}

zopfli_status deflate_single_thread(const Zopflioptions& options, bool final, const unsigned char* in,
                                    std::uint64_t insize, zopfli_bit_output* out) {
    // One slot per call: a finder never outlives the call or crosses to another input.
    zopfli_finder_slot slot;
    bool first = true;
    zopfli_status status = zopfli_status::ok;
    for (std::uint64_t start = 0; start < insize && status == zopfli_status::ok;) {
        const std::uint64_t end = start + std::min(zopfli_master_block_size, insize - start);
        status = zopfli_deflate_part(options, final && end == insize, in, start, end, &first, &slot, out);
        start = end;
    }
    zopfli_finder_slot_clear(&slot);
    return status;
}

// Puts the output back as it was: the size, the bit pointer, and the unused top bits of a partly
// used last byte (later blocks OR their bits into it).
void restore_output(zopfli_bit_output* out, std::uint64_t size, std::uint8_t bit_pointer) {
    out->size = size;
    out->bit_pointer = bit_pointer;
    if (bit_pointer != 0) out->data[size - 1] &= static_cast<unsigned char>((1u << bit_pointer) - 1);
}

}  // namespace

zopfli_status zopfli_deflate_part(const Zopflioptions& options, bool final, const unsigned char* in,
                                  std::uint64_t start, std::uint64_t end, bool* first, zopfli_finder_slot* slot,
                                  zopfli_bit_output* out) {
    growable_array<std::uint64_t> points;
    growable_array<zopfli_symbol_stats> stats;
    ZOPFLI_TRY(zopfli_block_split(options, in, start, end, &points, &stats));
    if (stats.count != points.count + 1) return zopfli_status::internal_fault;
    for (std::uint64_t k = 0; k < stats.count; ++k) {
        const std::uint64_t sub_start = k == 0 ? start : points[k - 1];
        const std::uint64_t sub_end = k == points.count ? end : points[k];
        zopfli_lz77_store store;
        int block_type = zopfli_btype_dynamic;
        ZOPFLI_TRY(zopfli_parse_sub_block(options, in, sub_start, sub_end, stats[k], *first,
                                          neighbour_kind(k, stats.count), slot, &store, &block_type));
        *first = false;
        ZOPFLI_TRY(zopfli_add_lz77_block(options, block_type, final && k == points.count, std::move(store),
                                         sub_end - sub_start, in, sub_start, out));
        // The output only grows: past the limit, the rest of the input is not worth parsing.
        if (zopfli_past_size_limit(options, out->size)) return zopfli_status::over_limit;
    }
    return zopfli_status::ok;
}

zopfli_status zopfli_deflate(const Zopflioptions& options, bool final, const unsigned char* in, std::uint64_t insize,
                             zopfli_bit_output* out) {
    if (!zopfli_options_valid(options) || out->bit_pointer > 7 || (out->bit_pointer != 0 && out->size == 0) ||
        (in == nullptr && insize != 0)) {
        return zopfli_status::internal_fault;
    }
    // Statistics of an earlier call on this thread must not shape this one's output.
    zopfli_thread_stats_reset();
    const std::uint64_t size_before = out->size;
    const std::uint8_t bit_pointer_before = out->bit_pointer;
    zopfli_status status = zopfli_status::ok;
    if (insize == 0) {
        status = write_empty(options, final, out);
    } else if (options.threads < 2 || insize < static_cast<std::uint64_t>(options.min_split_length)) {
        status = deflate_single_thread(options, final, in, insize, out);
    } else {
        status = zopfli_deflate_threaded(options, final, in, insize, out);
    }
    zopfli_thread_stats_reset();
    if (status != zopfli_status::ok) restore_output(out, size_before, bit_pointer_before);
    return status;
}
