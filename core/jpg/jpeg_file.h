// Whole-file reading for the JPEG optimiser, which works on files held in memory.
#pragma once

#include <cstdint>
#include <vector>

// Reads the whole file into `bytes`. False when it cannot be opened or read, or is 4 GiB or
// larger (sizes are carried as 32-bit numbers). A failed allocation throws std::bad_alloc,
// which fails the file at the dispatcher.
[[nodiscard]] bool read_whole_file(const char* path, std::vector<std::uint8_t>& bytes);
