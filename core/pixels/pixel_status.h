// Result codes of the shared pixel components (resampling, sharpening, the pixel operations).
// These components never throw and never print: a bad buffer or a failed allocation comes back
// as one of these codes and fails only the file at hand.
#pragma once

#include <cstdint>

enum class pixel_status : std::uint8_t {
    ok,                // done, or nothing to do
    invalid_argument,  // the buffer is too short for the geometry, or the geometry is unusable
    out_of_memory,     // a work buffer could not be allocated; the pixels are unchanged
};
