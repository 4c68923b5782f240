// The level table of bdeflate: which parser each level runs and how hard it searches. A level
// not listed here gets no compressor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

enum class bdeflate_parser_kind : std::uint8_t {
    greedy,        // first match found, hash chains
    lazy,          // one position of lookahead, hash chains
    literals,      // Huffman only: every byte a literal
    near_optimal,  // shortest path over cached binary-tree matches
};

struct bdeflate_level_params {
    int level;
    bdeflate_parser_kind parser;
    std::uint32_t nice_match_length;    // a match this long stops the search
    std::uint32_t max_search_depth;     // candidates examined per position
    std::uint32_t optimization_passes;  // shortest-path searches per block (near-optimal only)
};

// Longer searches buy ratio at the price of speed; 80, 88 and 89 are cheap near-optimal
// settings placed between 8 and 9. Level 0 is a compressing level (first match taken at once),
// not stored-only.
inline constexpr std::array<bdeflate_level_params, 18> bdeflate_levels = {{
    {0, bdeflate_parser_kind::greedy, 1, 1, 0},
    {1, bdeflate_parser_kind::greedy, 8, 2, 0},
    {2, bdeflate_parser_kind::greedy, 10, 6, 0},
    {3, bdeflate_parser_kind::greedy, 14, 12, 0},
    {4, bdeflate_parser_kind::greedy, 24, 24, 0},
    {5, bdeflate_parser_kind::lazy, 30, 20, 0},
    {6, bdeflate_parser_kind::lazy, 65, 40, 0},
    {7, bdeflate_parser_kind::lazy, 130, 100, 0},
    {8, bdeflate_parser_kind::near_optimal, 20, 10, 2},
    {9, bdeflate_parser_kind::near_optimal, 50, 30, 2},
    {10, bdeflate_parser_kind::near_optimal, 50, 30, 4},
    {11, bdeflate_parser_kind::near_optimal, 80, 60, 4},
    {12, bdeflate_parser_kind::near_optimal, 133, 100, 4},
    {13, bdeflate_parser_kind::near_optimal, 166, 133, 6},
    {77, bdeflate_parser_kind::literals, 0, 0, 0},
    {80, bdeflate_parser_kind::near_optimal, 13, 8, 2},
    {88, bdeflate_parser_kind::near_optimal, 26, 16, 2},
    {89, bdeflate_parser_kind::near_optimal, 34, 28, 2},
}};

// The row of `level`, or nothing when the level is not in the table.
[[nodiscard]] constexpr std::optional<bdeflate_level_params> bdeflate_find_level(int level) {
    for (const auto& row : bdeflate_levels)
        if (row.level == level) return row;
    return std::nullopt;
}

// The deepest search of any level; it sizes the match cache's slack.
inline constexpr std::uint32_t bdeflate_deepest_search = [] {
    std::uint32_t deepest = 0;
    for (const auto& row : bdeflate_levels)
        if (row.max_search_depth > deepest) deepest = row.max_search_depth;
    return deepest;
}();
