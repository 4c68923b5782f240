/*
 * Decides an image kind from a file's leading bytes alone, so the dispatcher can choose a
 * pipeline.
 */
#include "core/engine/file_functions.h"

image_kind sniff_image_kind(const char* path) {
    constexpr std::size_t sniff_bytes = 12;
    unsigned char head[sniff_bytes] = {};
    const std::int64_t got = platform::read_file_head(path, head, sniff_bytes);
    // Fewer than three bytes can match no signature.
    if (got < 3) return kind_none;
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N') return kind_png;
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return kind_jpeg;
    if (head[0] == 'R' && head[1] == 'I' && head[2] == 'F') return kind_webp;
    return kind_none;
}
