#include "core/jpg/jpeg_memory_source.h"

#include <algorithm>

#include "core/jpg/jpeg_error.h"

namespace {

// Bytes handed over per call. The fast Huffman path needs at least 512 bytes buffered per block
// of the coding unit (a whole unit's worst case); a quarter of that keeps every unit, even a
// one-block grey one, on the path that reports bad codes. The extra calls cost nothing against
// the decoding itself.
constexpr std::size_t slice_size = 128;

struct memory_source {
    jpeg_source_mgr manager;  // first member: the library hands back a pointer to it
    const JOCTET* next;       // the first byte not yet handed over
    const JOCTET* end;
};

constexpr JOCTET fake_end_of_image[] = {0xFF, JPEG_EOI};

memory_source& source_of(j_decompress_ptr decompressor) {
    return *reinterpret_cast<memory_source*>(decompressor->src);
}

void init_source(j_decompress_ptr /*decompressor*/) {}

boolean fill_input_buffer(j_decompress_ptr decompressor) {
    memory_source& source = source_of(decompressor);
    if (source.next == source.end) {
        // A file cut short: the warning fails the object through the error trap.
        WARNMS(decompressor, JWRN_JPEG_EOF);
        source.manager.next_input_byte = fake_end_of_image;
        source.manager.bytes_in_buffer = sizeof(fake_end_of_image);
        return TRUE;
    }
    const std::size_t count = std::min<std::size_t>(slice_size, static_cast<std::size_t>(source.end - source.next));
    source.manager.next_input_byte = source.next;
    source.manager.bytes_in_buffer = count;
    source.next += count;
    return TRUE;
}

// Skips the rest of a segment the library does not keep. A skip past the end leaves nothing
// buffered, so that the next read meets the end.
void skip_input_data(j_decompress_ptr decompressor, long count) {
    if (count <= 0) return;
    memory_source& source = source_of(decompressor);
    auto wanted = static_cast<std::size_t>(count);
    if (wanted <= source.manager.bytes_in_buffer) {
        source.manager.next_input_byte += wanted;
        source.manager.bytes_in_buffer -= wanted;
        return;
    }
    wanted -= source.manager.bytes_in_buffer;
    source.manager.bytes_in_buffer = 0;
    source.next += std::min<std::size_t>(wanted, static_cast<std::size_t>(source.end - source.next));
}

void term_source(j_decompress_ptr /*decompressor*/) {}

}  // namespace

void install_memory_source(j_decompress_ptr decompressor, const unsigned char* data, std::size_t size) {
    auto* source = static_cast<memory_source*>((*decompressor->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(decompressor), JPOOL_PERMANENT, sizeof(memory_source)));
    source->manager.init_source = init_source;
    source->manager.fill_input_buffer = fill_input_buffer;
    source->manager.skip_input_data = skip_input_data;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = term_source;
    source->manager.next_input_byte = nullptr;
    source->manager.bytes_in_buffer = 0;
    source->next = data;
    source->end = data + size;
    decompressor->src = &source->manager;
}
