// The level table: one row of search parameters and block function per level 0..9.
//
// Level 1 is a thorough lazy level, as strong as level 9 with a shorter chain budget, not a
// fast one; level 0 searches like its row but writes stored blocks. Read by reset (parameters)
// and by the compression step (function).
#pragma once

#include <array>
#include <cstdint>

#include "zdeflate/block_functions.h"

namespace zdeflate_detail {

struct zdeflate_config {
    std::uint16_t good_length;  // a previous match this long quarters the chain budget
    std::uint16_t max_lazy;     // lazy: no search after a match this long; greedy: longest match hashed whole
    std::uint16_t nice_length;  // a match this long ends the search
    std::uint16_t max_chain;    // candidates examined per search
    block_function function;
};

inline constexpr int default_level = 6;
inline constexpr int max_level = 9;

inline constexpr std::array<zdeflate_config, max_level + 1> zdeflate_level_table = {{
    {16, 258, 258, 2048, zdeflate_slow},  // 0: stored blocks
    {16, 258, 258, 4096, zdeflate_slow},  // 1
    {4, 5, 16, 8, zdeflate_fast},         // 2
    {4, 6, 32, 32, zdeflate_fast},        // 3
    {4, 4, 16, 16, zdeflate_slow},        // 4
    {8, 16, 32, 32, zdeflate_slow},       // 5
    {8, 16, 128, 128, zdeflate_slow},     // 6
    {8, 32, 128, 256, zdeflate_slow},     // 7
    {32, 258, 258, 2048, zdeflate_slow},  // 8
    {32, 258, 258, 4096, zdeflate_slow},  // 9
}};

}  // namespace zdeflate_detail
