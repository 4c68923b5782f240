// Copying a running stream: the branch a trial measures from.
//
// The window, chains and state travel; the symbols buffered in the pending buffer do not (they
// are the costly part and a trial only needs their counts, which are in the state), so a copy
// made while symbols are buffered is marked measure-only.
#include <algorithm>
#include <cstring>

#include "zdeflate/buffers.h"
#include "zdeflate/zdeflate.h"

using namespace zdeflate_detail;

namespace {

// A destination refilled without allocating must own buffers of the source's sizes, and the
// same allocator (its buffers are later released with the source's zfree).
[[nodiscard]] bool same_shape(const zdeflate_state& dest, const z_stream& dest_strm, const zdeflate_state& source,
                              const z_stream& source_strm) {
    return dest.w_size == source.w_size && dest.hash_size == source.hash_size &&
           dest.lit_bufsize == source.lit_bufsize && dest.pending_size == source.pending_size &&
           dest_strm.zalloc == source_strm.zalloc && dest_strm.zfree == source_strm.zfree &&
           dest_strm.opaque == source_strm.opaque;
}

// Member-wise copy of the state, keeping dest's back pointer and buffers.
void copy_state_fields(zdeflate_state& dest, const zdeflate_state& source) {
    z_stream* strm = dest.strm;
    std::uint8_t* window = dest.window;
    std::uint16_t* prev = dest.prev;
    std::uint16_t* head = dest.head;
    std::uint8_t* pending_buf = dest.pending_buf;
    dest = source;
    dest.strm = strm;
    dest.window = window;
    dest.prev = prev;
    dest.head = head;
    dest.pending_buf = pending_buf;
}

void copy_buffer_contents(zdeflate_state& dest, const zdeflate_state& source) {
    // Bytes past high_water were never written; dest takes source's high_water with them.
    std::memcpy(dest.window, source.window, std::min(source.high_water, source.window_size));
    std::memcpy(dest.prev, source.prev, std::size_t{source.w_size} * sizeof source.prev[0]);
    std::memcpy(dest.head, source.head, std::size_t{source.hash_size} * sizeof source.head[0]);
    // Bytes still waiting to be copied out are few and part of the stream: they travel too.
    std::memcpy(dest.pending_buf + source.pending_out, source.pending_buf + source.pending_out, source.pending);
    dest.measure_only = source.measure_only || source.last_lit != 0;
}

[[nodiscard]] int copy_into_new_state(z_stream* dest, const z_stream* source, const zdeflate_state& ss) {
    *dest = *source;
    dest->state = nullptr;
    zdeflate_state* ds = allocate_state(dest);
    if (ds == nullptr) return Z_MEM_ERROR;
    *ds = ss;
    ds->strm = dest;
    ds->window = nullptr;
    ds->prev = nullptr;
    ds->head = nullptr;
    ds->pending_buf = nullptr;
    dest->state = reinterpret_cast<internal_state*>(ds);
    if (!allocate_buffers(*ds)) {
        (void)zdeflate_end(dest);
        return Z_MEM_ERROR;
    }
    copy_buffer_contents(*ds, ss);
    return Z_OK;
}

}  // namespace

int zdeflate_copy(z_stream* dest, const z_stream* source, int allocate) {
    const zdeflate_state* ss = state_of(source);
    if (dest == nullptr || ss == nullptr || dest == source) return Z_STREAM_ERROR;
    if (allocate != 0) return copy_into_new_state(dest, source, *ss);

    zdeflate_state* ds = state_of(dest);
    if (ds == nullptr || !same_shape(*ds, *dest, *ss, *source)) return Z_STREAM_ERROR;
    internal_state* own_state = dest->state;
    *dest = *source;
    dest->state = own_state;
    copy_state_fields(*ds, *ss);
    copy_buffer_contents(*ds, *ss);
    return Z_OK;
}
