// The dispatcher's file query: the image kind by a file's first bytes. The size, write access
// and times of the file a worker optimises come from its open input (platform::open_input),
// which sees the very file that is read and replaced. Nothing here throws.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Image kinds as decided by the first bytes of a file, never by its name.
enum image_kind : std::uint8_t {
    kind_none = 0,
    kind_png = 1,
    kind_jpeg = 2,
    kind_webp = 3,  // any RIFF container
};

// Reads up to the first 12 bytes (through the worker's open input when `path` is that file):
// 0x89 'P' 'N' is PNG, 0xFF 0xD8 0xFF is JPEG, "RIF" is WebP; anything else, a file that cannot
// be opened or one shorter than three bytes, is kind_none.
[[nodiscard]] image_kind sniff_image_kind(const char* path);
