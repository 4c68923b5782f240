// The dispatcher's file queries: the image kind by a file's first bytes, and the platform's
// size, access and time calls. None of them throws.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

// Image kinds as decided by the first bytes of a file, never by its name.
enum image_kind : std::uint8_t {
    kind_none = 0,
    kind_png = 1,
    kind_jpeg = 2,
    kind_webp = 3,  // any RIFF container
};

// Reads up to the first 12 bytes: 0x89 'P' 'N' is PNG, 0xFF 0xD8 0xFF is JPEG, "RIF" is WebP;
// anything else, a file that cannot be opened or one shorter than three bytes, is kind_none.
[[nodiscard]] image_kind sniff_image_kind(const char* path);

// Size, existence, write access, modification time, and setting it back (access time = now).
using platform::file_exists;
using platform::file_mtime;
using platform::file_size;
using platform::file_writable;
using platform::restore_mtime;
