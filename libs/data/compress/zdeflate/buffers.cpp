/*
 * Allocates the state and its buffers through the stream's zalloc and releases them through its
 * zfree. allocate_state places a value-initialised state in the allocated memory, so its buffer
 * pointers start null; allocate_buffers then sizes each buffer from the state's fields; free_state
 * releases whatever is non-null.
 */
#include "zdeflate/buffers.h"

#include <cstdlib>
#include <new>

namespace zdeflate_detail {

// Distance and code bytes of one buffered symbol.
constexpr std::size_t symbol_bytes = 3;
// Bytes of output area per buffered symbol: a fixed-code match takes at most 31 bits.
constexpr std::size_t output_bytes_per_symbol = 4;

voidpf default_alloc(voidpf, uInt items, uInt size) {
    // The count is widened to size_t before multiplying.
    return std::malloc(static_cast<std::size_t>(items) * size);
}

void default_free(voidpf, voidpf address) { std::free(address); }

std::size_t pending_area_size(unsigned lit_bufsize) {
    return output_bytes_per_symbol * lit_bufsize;
}

namespace {

[[nodiscard]] void* allocate(const z_stream& strm, std::size_t items, std::size_t size) {
    return strm.zalloc(strm.opaque, static_cast<uInt>(items), static_cast<uInt>(size));
}

}  // namespace

zdeflate_state* allocate_state(z_stream* strm) {
    void* memory = allocate(*strm, 1, sizeof(zdeflate_state));
    if (memory == nullptr) return nullptr;
    return new (memory) zdeflate_state{};
}

bool allocate_buffers(zdeflate_state& s) {
    const z_stream& strm = *s.strm;
    // The window takes two w_size-byte halves.
    s.window = static_cast<std::uint8_t*>(allocate(strm, s.w_size, 2));
    s.prev = static_cast<std::uint16_t*>(allocate(strm, s.w_size, sizeof(std::uint16_t)));
    s.head = static_cast<std::uint16_t*>(allocate(strm, s.hash_size, sizeof(std::uint16_t)));
    s.pending_size = pending_area_size(s.lit_bufsize);
    // One block: the output area, then bit_store_slack, then 3 bytes per buffered symbol.
    s.pending_buf = static_cast<std::uint8_t*>(
        allocate(strm, s.pending_size + bit_store_slack + symbol_bytes * s.lit_bufsize, 1));
    return s.window != nullptr && s.prev != nullptr && s.head != nullptr && s.pending_buf != nullptr;
}

void free_state(zdeflate_state* s) {
    z_stream& strm = *s->strm;
    // Null entries are skipped, so a state whose allocate_buffers failed partway can still be
    // released here.
    for (void* buffer : {static_cast<void*>(s->pending_buf), static_cast<void*>(s->head),
                         static_cast<void*>(s->prev), static_cast<void*>(s->window)})
        if (buffer != nullptr) strm.zfree(strm.opaque, buffer);
    strm.zfree(strm.opaque, s);
}

}  // namespace zdeflate_detail
