// A compressor destination that collects the output in one growing malloc'd block, and gives up
// (a library error through the object's error exit) once the output would reach a limit: an
// output that cannot replace anything is not worth finishing. Plain data, so that it can live
// beside the library objects across their error jumps; the caller frees the block with
// release_memory_sink on every path.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

struct jpeg_memory_sink {
    jpeg_destination_mgr manager;  // first member: the library hands back a pointer to it
    unsigned char* data;
    std::size_t capacity;
    std::size_t size;   // bytes of output, valid after jpeg_finish_compress
    std::size_t limit;  // the output must stay below this many bytes
    std::size_t first_capacity;
    bool limit_reached;  // the sink gave up: the output would not have stayed below the limit
};

// Makes `sink` the destination of `compressor`. The first block is `expected_size` bytes (at
// most `limit`); the output must stay below `limit` bytes.
void install_memory_sink(j_compress_ptr compressor, jpeg_memory_sink* sink, std::size_t expected_size,
                         std::size_t limit);

// Frees the block; the sink can then be installed again.
void release_memory_sink(jpeg_memory_sink* sink);
