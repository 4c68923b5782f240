// Whole-file reading for the JPEG optimiser, which works on files held in memory. The file a
// worker optimises is read through the descriptor the dispatcher opened for it, never through
// its name again (platform::open_input).
#pragma once

#include <cstdint>
#include <vector>

// Reads the whole regular file into `bytes`. False, with `bytes` empty, when it cannot be
// opened or read, when its buffer cannot be had, or when it is 4 GiB or larger (sizes are
// carried as 32-bit numbers).
[[nodiscard]] bool read_whole_file(const char* path, std::vector<std::uint8_t>& bytes);
