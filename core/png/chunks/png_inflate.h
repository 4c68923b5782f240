// Inflation of the zlib streams that ancillary chunks hold (a colour profile, compressed text),
// under a cap on what comes out, so that a hostile stream that inflates without end costs no
// more than the cap. Owns only the bytes it returns; never prints or throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// The bytes the zlib stream in `data` inflates to; empty when the stream is malformed, ends
// early, or would inflate to more than `cap` bytes.
[[nodiscard]] std::optional<std::vector<unsigned char>> inflate_capped(const unsigned char* data, std::size_t size,
                                                                       std::size_t cap);
