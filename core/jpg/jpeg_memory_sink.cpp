#include "core/jpg/jpeg_memory_sink.h"

#include <algorithm>
#include <cstdlib>

#include "core/jpg/jpeg_error.h"

namespace {

// Smallest first block: marker segments and tables alone take a few hundred bytes.
constexpr std::size_t min_first_capacity = 4096;

jpeg_memory_sink& sink_of(j_compress_ptr compressor) {
    return *reinterpret_cast<jpeg_memory_sink*>(compressor->dest);
}

// Grows the block to `capacity` bytes, of which the first `used` hold output; the library
// fails the object when that is not possible.
void grow(j_compress_ptr compressor, std::size_t capacity, std::size_t used) {
    jpeg_memory_sink& sink = sink_of(compressor);
    auto* grown = static_cast<unsigned char*>(std::realloc(sink.data, capacity));
    if (grown == nullptr) fail_jpeg_object(reinterpret_cast<j_common_ptr>(compressor), JERR_OUT_OF_MEMORY);
    sink.data = grown;
    sink.capacity = capacity;
    sink.manager.next_output_byte = grown + used;
    sink.manager.free_in_buffer = capacity - used;
}

[[noreturn]] void give_up(j_compress_ptr compressor) {
    sink_of(compressor).limit_reached = true;
    fail_jpeg_object(reinterpret_cast<j_common_ptr>(compressor), JERR_BUFFER_SIZE);
}

void init_destination(j_compress_ptr compressor) {
    jpeg_memory_sink& sink = sink_of(compressor);
    sink.size = 0;
    grow(compressor, sink.first_capacity, 0);
}

// Called when the block is full: doubles it, up to the limit. The whole block counts as
// written: the entropy coder calls this with its own copies of the output pointers, so the
// manager's `free_in_buffer` may be stale here.
boolean empty_output_buffer(j_compress_ptr compressor) {
    jpeg_memory_sink& sink = sink_of(compressor);
    if (sink.capacity >= sink.limit) give_up(compressor);
    grow(compressor, std::min(sink.capacity * 2, sink.limit), sink.capacity);
    return TRUE;
}

void term_destination(j_compress_ptr compressor) {
    jpeg_memory_sink& sink = sink_of(compressor);
    sink.size = sink.capacity - sink.manager.free_in_buffer;
    // An output that filled the block up to the limit has reached it.
    if (sink.size >= sink.limit) give_up(compressor);
}

}  // namespace

void install_memory_sink(j_compress_ptr compressor, jpeg_memory_sink* sink, std::size_t expected_size,
                         std::size_t limit) {
    sink->manager.init_destination = init_destination;
    sink->manager.empty_output_buffer = empty_output_buffer;
    sink->manager.term_destination = term_destination;
    sink->capacity = 0;
    sink->size = 0;
    sink->limit = limit;
    sink->limit_reached = false;
    sink->first_capacity = std::clamp(expected_size, min_first_capacity, std::max(limit, min_first_capacity));
    compressor->dest = &sink->manager;
}

void release_memory_sink(jpeg_memory_sink* sink) {
    std::free(sink->data);
    sink->data = nullptr;
    sink->capacity = 0;
    sink->size = 0;
}
