// The file result that a PNG codec error number leaves in `image_context::error`.
#pragma once

#include <cstdint>

#include "core/records/image_context.h"

// The low byte of the codec's error number; a non-zero number whose low byte is 0 (a
// compressor hook may return any number) fails the file with result_failed rather than read
// as success.
[[nodiscard]] constexpr std::uint8_t codec_result(unsigned error) {
    if (error == 0) return result_ok;
    const auto low = static_cast<std::uint8_t>(error & 0xFFu);
    return low != 0 ? low : result_failed;
}
static_assert(codec_result(0) == result_ok && codec_result(83) == 83 && codec_result(256) == result_failed);
