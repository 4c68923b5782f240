/*
 * Builds a camera-like RGB picture in memory from a few sine waves plus noise from a linear
 * congruential generator, then compresses it at quality 90 into a buffer the JPEG library
 * allocates. A library error that returns to the setjmp makes encode_with_library give false, so
 * synthetic_jpeg returns an empty vector; the compressor is destroyed and the buffer freed on both
 * paths.
 */
#include "bench/jpeg/synthetic_jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/jpg/jpeg_error.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct encode_session {
    jpeg_error_trap trap;
    jpeg_compress_struct compressor;
    unsigned char* output;
    unsigned long size;
};

bool encode_with_library(encode_session* s, const bytes* rgb, unsigned width, unsigned height) {
    j_compress_ptr c = &s->compressor;
    if (setjmp(s->trap.jump) != 0) return false;
    jpeg_create_compress(c);
    jpeg_c_set_int_param(c, JINT_COMPRESS_PROFILE, JCP_FASTEST);
    jpeg_mem_dest(c, &s->output, &s->size);
    c->image_width = width;
    c->image_height = height;
    c->input_components = 3;
    c->in_color_space = JCS_RGB;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, 90, TRUE);
    jpeg_start_compress(c, TRUE);
    while (c->next_scanline < height) {
        auto row = const_cast<JSAMPROW>(rgb->data() + std::size_t {width} * 3 * c->next_scanline);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

}  // namespace

bytes synthetic_jpeg(unsigned width, unsigned height, bool grey) {
    bytes rgb(std::size_t {width} * height * 3);
    std::uint32_t noise = 1;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the jitter runs from -7.5 to +7.5.
            double jitter = static_cast<double>(noise >> 28) - 7.5;
            double base = 128 + 60 * std::sin(x * 0.011) * std::cos(y * 0.017) + 30 * std::sin((x + 2 * y) * 0.05);
            std::uint8_t* p = &rgb[(std::size_t {y} * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // Each channel's tint is shifted by 2.1 radians; with grey all three channels
                // match.
                double tint = grey ? 0 : 25 * std::sin(x * 0.004 + c * 2.1);
                p[c] = static_cast<std::uint8_t>(std::clamp(base + tint + jitter, 0.0, 255.0));
            }
        }
    }
    // Zeroed so that output stays null until jpeg_mem_dest sets it, and free is correct on every
    // path.
    encode_session session {};
    session.compressor.err = arm_jpeg_error_trap(session.trap);
    bool done = encode_with_library(&session, &rgb, width, height);
    jpeg_destroy_compress(&session.compressor);
    bytes jpeg;
    if (done) jpeg.assign(session.output, session.output + session.size);
    std::free(session.output);
    return jpeg;
}
