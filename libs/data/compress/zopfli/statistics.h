// Symbol statistics as a cost model: from the counts of one parse to the bits each symbol is
// worth, and the ways the iterated parse mixes one set of statistics into another. The costs
// are entropy estimates (what an ideal code would spend), not real code lengths, so that a
// symbol unused in one parse still has a finite price in the next. Pure functions on records;
// nothing is allocated, shared or kept.
#pragma once

#include <cstdint>
#include <span>

#include "zopfli/lz77_store.h"
#include "zopfli/symbol_stats.h"

// Entropy costs of one count table: log2(total / count) per used symbol (never negative); an
// unused symbol costs log2(total), or ln(table size) for an empty table, capped at 10 bits in
// the distance table of a large block.
void zopfli_calculate_entropy(std::span<const std::uint64_t> counts, std::span<float> costs);

// Both cost tables of `stats` from its counts.
void zopfli_calculate_costs(zopfli_symbol_stats* stats);

// Counts of store symbols [lstart, lend) (end-of-block count 1) and their entropy costs.
void zopfli_get_statistics(const zopfli_lz77_store& store, std::uint64_t lstart, std::uint64_t lend,
                           zopfli_symbol_stats* stats);

// b's costs := b x (1 - x) + a x, symbol by symbol; counts are left alone.
void zopfli_blend_costs(const zopfli_symbol_stats& a, zopfli_symbol_stats* b, float x);

// current's counts := current + last / 2 (truncated), end-of-block count 1, costs recomputed:
// the newest parse counts double, so the model moves towards it without forgetting the last.
void zopfli_add_weighted_counts(const zopfli_symbol_stats& last, zopfli_symbol_stats* current);
